// The GdkPixbuf loader module for FlashPix images: buffers the file, imports
// it through the filter's exports as a memory image (the resolution chosen
// from the size the application asks for), plays the metafile with fpxconv's
// player and hands the pixels over as an RGB pixbuf. Failures are GErrors.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk-pixbuf/gdk-pixbuf-io.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <ir_fpx.h>
#include <w32_metafile.h>
#include <zavpic32.h>

#include "emf_player.h"
#include "picture_check.h"
#include "property_reader.h"

namespace {

// The compound-file reader addresses a memory image with 32-bit offsets.
constexpr size_t kMaxFileBytes = 0x7fffffff;
// Resolutions looked at: every real pyramid has far fewer levels.
constexpr uint32_t kMaxLevels = 32;
// The resolution choice of the full size.
constexpr int32_t kFullSize = 2;

struct StoredSize {
    int32_t width = 0, height = 0;
};

// ---- reading the stored resolutions' sizes through the compound-file API

// The stored sizes of every resolution, index 0 the smallest; empty when they
// cannot be read, or when one is missing or not positive.
std::vector<StoredSize> ReadStoredSizes(const uint8_t* bytes, size_t size)
{
    std::vector<StoredSize> levels;
    const uint8_t* address = bytes;
    ZavSourceDescriptor source{};
    source.words[0] = (uintptr_t)&address;
    source.words[1] = size;
    ZavHandle file = OpenCompoundFile(nullptr, &source);
    if (!file)
        return levels;
    SetByteOrder(file, ZAV_LITTLE_ENDIAN);
    ZavHandle root = OpenStorage(file, "Root Entry");
    ZavHandle store = 0, contents = 0;
    char name[64];
    if (root) {
        std::snprintf(name, sizeof name, "Data Object Store %06d", (int)ImportedImageObject(root));
        store = OpenStorage(root, name);
    }
    if (store)
        contents = OpenStream(store, "\x05Image Contents");
    if (contents) {
        uint32_t countId = 0x01000000, count = 0;
        int32_t position = 0;
        LocatePropertyPositions(contents, 1, &countId, &position);
        if (ReadLongAt(contents, position, &count) && count > 0 && count <= kMaxLevels) {
            bool ok = true;
            for (uint32_t r = 0; r < count && ok; ++r) {
                const uint32_t ids[2] = {(r << 16) | 0x02000000, (r << 16) | 0x02000001};
                int32_t positions[2];
                uint32_t w = 0, h = 0;
                LocatePropertyPositions(contents, 2, ids, positions);
                ok = ReadLongAt(contents, positions[0], &w) && ReadLongAt(contents, positions[1], &h) && w > 0 &&
                     h > 0 && w <= INT32_MAX && h <= INT32_MAX;
                if (ok)
                    levels.push_back({(int32_t)w, (int32_t)h});
            }
            if (!ok)
                levels.clear();
        }
        CloseStream(contents);
    }
    if (store)
        CloseStorage(store);
    if (root)
        CloseStorage(root);
    CloseCompoundFile(file);
    return levels;
}

// ---- the import and the pixels

const char* Describe(int32_t code)
{
    switch (code) {
    case kFpxCannotOpen: return "the file is not a compound document";
    case kFpxNotDocument: return "not a FlashPix document, or a JPEG process the filter does not handle";
    case kFpxMissing: return "a required part of the image is missing or cannot be reached";
    case kFpxBadJpeg: return "malformed JPEG tables";
    case kFpxNoMemory: return "not enough memory";
    case kFpxStopped: return "the import was stopped";
    case kFpxNoPreferences: return "the filter could not set up its options";
    default: return "the image could not be imported";
    }
}

int ErrorCodeOf(int32_t code)
{
    if (code == kFpxNoMemory)
        return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
    if (code == kFpxCannotOpen || code == kFpxNotDocument)
        return GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
    return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
}

// A picture the import made: the metafile's pixels, composited on white as
// fpxconv writes its PNG.
struct Picture {
    cairo_surface_t* surface = nullptr;
    int32_t width = 0, height = 0;

    Picture() = default;
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    Picture(Picture&& other) noexcept { *this = std::move(other); }
    Picture& operator=(Picture&& other) noexcept
    {
        std::swap(surface, other.surface);
        std::swap(width, other.width);
        std::swap(height, other.height);
        return *this;
    }
    ~Picture()
    {
        if (surface)
            cairo_surface_destroy(surface);
    }
};

// Imports the memory image with resolution choice `choice` (a value of the
// option escape 84) and plays the picture.
bool ImportPicture(HGLOBAL image, int32_t choice, Picture* out, GError** error)
{
    HGLOBAL block = 0;
    GetFilterInfo(2, nullptr, &block, nullptr);
    if (!block) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "FlashPix image: the filter could not make its option block");
        return false;
    }
    int16_t value = (int16_t)choice;
    EscapeSetup(block, 84, 2, &value, nullptr, 0);
    SourceSpec source{};
    source.memoryHandle = image;
    PictureResult result{};
    int32_t code = ImportGR(0, &source, &result, block);
    FreeOptionBlock(block);
    if (code != 0 || !result.picture) {
        if (result.picture)
            DeleteEnhMetaFile(result.picture);
        if (code == 0)
            code = kFpxMissing;
        g_set_error(error, GDK_PIXBUF_ERROR, ErrorCodeOf(code), "FlashPix image: %s", Describe(code));
        return false;
    }
    // Played from where the metafile holds its bytes, then deleted.
    const void* bits = nullptr;
    UINT size = 0;
    const bool held = W32GetEnhMetaFileBitsPointer(result.picture, &bits, &size) && size > 0;
    if (held && !MetafileHoldsImage(static_cast<const uint8_t*>(bits), size)) {
        DeleteEnhMetaFile(result.picture);
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "FlashPix image: %s",
                    "the picture holds no image");
        return false;
    }
    std::string why;
    cairo_surface_t* surface = held ? RenderEmfToImage(static_cast<const uint8_t*>(bits), size, true, &why) : nullptr;
    DeleteEnhMetaFile(result.picture);
    if (!surface) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "FlashPix image: %s",
                    !held ? "the picture holds no metafile" : why.c_str());
        return false;
    }
    Picture picture;
    picture.surface = surface;
    picture.width = cairo_image_surface_get_width(surface);
    picture.height = cairo_image_surface_get_height(surface);
    *out = std::move(picture);
    return true;
}

GdkPixbuf* ToPixbuf(const Picture& picture, int32_t level, int32_t levels, GError** error)
{
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, picture.width, picture.height);
    if (!pixbuf) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "FlashPix image: not enough memory for a %d x %d picture", (int)picture.width,
                    (int)picture.height);
        return nullptr;
    }
    cairo_surface_flush(picture.surface);
    const uint8_t* data = cairo_image_surface_get_data(picture.surface);
    int sourceStride = cairo_image_surface_get_stride(picture.surface);
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    for (int32_t y = 0; y < picture.height; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(data + (size_t)y * sourceStride);
        guchar* out = pixels + (size_t)y * stride;
        // Opaque throughout (painted on white), so the premultiplied values are the colours.
        for (int32_t x = 0; x < picture.width; ++x) {
            uint32_t v = row[x];
            out[0] = (guchar)(v >> 16);
            out[1] = (guchar)(v >> 8);
            out[2] = (guchar)v;
            out += 3;
        }
    }
    // Which stored resolution the pixels come from, as "N/COUNT" (N from 0, the
    // smallest): for tools and tests that want to see the choice.
    if (levels > 0) {
        char text[32];
        std::snprintf(text, sizeof text, "%d/%d", (int)level, (int)levels);
        gdk_pixbuf_set_option(pixbuf, "x-fpx-resolution", text);
    }
    return pixbuf;
}

// The smallest stored resolution at least width x height; the largest when none is.
int32_t SmallestAtLeast(const std::vector<StoredSize>& levels, int32_t width, int32_t height)
{
    for (size_t r = 0; r < levels.size(); ++r)
        if (levels[r].width >= width && levels[r].height >= height)
            return (int32_t)r;
    return (int32_t)levels.size() - 1;
}

// Offers the natural size to the size callback, which may change it; false
// with the error set when it asks for a picture of no pixels.
bool AskSize(GdkPixbufModuleSizeFunc sizeFunc, gpointer userData, int* width, int* height, GError** error)
{
    if (sizeFunc)
        sizeFunc(width, height, userData);
    if (*width <= 0 || *height <= 0) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                    "FlashPix image: a picture of no pixels was asked for");
        return false;
    }
    return true;
}

// The whole load of a buffered file. The natural size handed to sizeFunc is the
// picture's size at full resolution; the application may answer a smaller size,
// and the smallest stored resolution at least that big is imported (GdkPixbuf
// scales it the rest of the way). A pyramid whose smallest picture does not
// come out at its stored size (a stored transform turns, crops or scales it)
// has no full-size picture size known in advance, so it is imported at full
// size and the size callback told the true size.
GdkPixbuf* LoadImage(const uint8_t* bytes, size_t size, GdkPixbufModuleSizeFunc sizeFunc, gpointer userData,
                     GError** error)
{
    if (size > kMaxFileBytes) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                    "FlashPix image: the file is larger than 2 GiB");
        return nullptr;
    }
    // The host's memory image: a movable block, as an office host hands it.
    HGLOBAL image = GlobalAlloc(GMEM_MOVEABLE, size > 0 ? size : 1);
    void* locked = image ? GlobalLock(image) : nullptr;
    if (!locked) {
        if (image)
            GlobalFree(image);
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "FlashPix image: not enough memory for the file");
        return nullptr;
    }
    if (size > 0)
        std::memcpy(locked, bytes, size);
    GlobalUnlock(image);

    GdkPixbuf* pixbuf = nullptr;
    std::vector<StoredSize> levels = ReadStoredSizes(bytes, size);
    const int32_t count = (int32_t)levels.size();
    int32_t level = count > 0 ? count - 1 : 0;
    Picture picture;
    bool imported = false;
    int width = 0, height = 0;

    if (count > 1) {
        FileInfoRecord info{};
        info.recordSize = sizeof info;
        Picture smallest;
        if (GetFileInfo("", &info, image, 0) == 0 && ImportPicture(image, kFpxStoredResolution, &smallest, nullptr) &&
            smallest.width == levels[0].width && smallest.height == levels[0].height) {
            width = info.imageWidth;
            height = info.imageHeight;
            if (!AskSize(sizeFunc, userData, &width, &height, error))
                goto done;
            level = SmallestAtLeast(levels, width, height);
            if (level == 0) {
                picture = std::move(smallest);
                imported = true;
            } else if (!ImportPicture(image, kFpxStoredResolution + level, &picture, error)) {
                goto done;
            } else {
                imported = true;
            }
        }
    }
    if (!imported) {
        // One resolution, sizes that cannot be read, or a transformed pyramid:
        // the full size (whatever a profile chooses), which is also what
        // tells a bad file's reason.
        level = count > 0 ? count - 1 : 0;
        if (!ImportPicture(image, kFullSize, &picture, error))
            goto done;
        width = picture.width;
        height = picture.height;
        if (!AskSize(sizeFunc, userData, &width, &height, error))
            goto done;
    }
    pixbuf = ToPixbuf(picture, level, count, error);

done:
    GlobalFree(image);
    return pixbuf;
}

// ---- the module's incremental interface (the file is buffered whole)

struct LoadContext {
    GdkPixbufModuleSizeFunc sizeFunc;
    GdkPixbufModulePreparedFunc preparedFunc;
    GdkPixbufModuleUpdatedFunc updatedFunc;
    gpointer userData;
    GByteArray* bytes;
};

gpointer BeginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError** error)
{
    LoadContext* context = g_new0(LoadContext, 1);
    context->sizeFunc = sizeFunc;
    context->preparedFunc = preparedFunc;
    context->updatedFunc = updatedFunc;
    context->userData = userData;
    context->bytes = g_byte_array_new();
    return context;
}

gboolean LoadIncrement(gpointer data, const guchar* buffer, guint size, GError** error)
{
    LoadContext* context = static_cast<LoadContext*>(data);
    if ((size_t)context->bytes->len + size > kMaxFileBytes) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                    "FlashPix image: the file is larger than 2 GiB");
        return FALSE;
    }
    g_byte_array_append(context->bytes, buffer, size);
    return TRUE;
}

gboolean StopLoad(gpointer data, GError** error)
{
    LoadContext* context = static_cast<LoadContext*>(data);
    GdkPixbuf* pixbuf = LoadImage(context->bytes->data, context->bytes->len, context->sizeFunc,
                                  context->userData, error);
    if (pixbuf) {
        if (context->preparedFunc)
            context->preparedFunc(pixbuf, nullptr, context->userData);
        if (context->updatedFunc)
            context->updatedFunc(pixbuf, 0, 0, gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf),
                                 context->userData);
        g_object_unref(pixbuf);
    }
    g_byte_array_unref(context->bytes);
    g_free(context);
    return pixbuf != nullptr;
}

} // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module)
{
    module->begin_load = BeginLoad;
    module->stop_load = StopLoad;
    module->load_increment = LoadIncrement;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info)
{
    // A compound document; whether it holds a FlashPix image only the import
    // can tell, so the signature's relevance stays below a certain match.
    static GdkPixbufModulePattern signature[] = {
        {(char*)"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", nullptr, 80},
        {nullptr, nullptr, 0},
    };
    // gdk-pixbuf picks a loader by the type content sniffing gives, and a
    // compound document whose directory lies past the sniffed bytes is only
    // "application/x-ole-storage" to it: the loader takes those too and
    // refuses, in words, the ones that hold no FlashPix image.
    static gchar* mimeTypes[] = {(gchar*)"image/x-fpx", (gchar*)"application/x-ole-storage", nullptr};
    static gchar* extensions[] = {(gchar*)"fpx", nullptr};
    info->name = (gchar*)"fpx";
    info->signature = signature;
    info->description = (gchar*)"FlashPix";
    info->mime_types = mimeTypes;
    info->extensions = extensions;
    info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = (gchar*)"MIT";
}

}
