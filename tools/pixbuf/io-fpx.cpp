// The GdkPixbuf loader module for FlashPix images: buffers the file, imports
// it through the filter's exports as a memory image (the resolution chosen
// from the size the application asks for), plays the metafile with fpxconv's
// player and hands the pixels over as an RGB pixbuf. Failures are GErrors.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk-pixbuf/gdk-pixbuf-io.h>

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <ir_fpx.h>
#include <w32_metafile.h>
#include <zavpic32.h>

#include "emf_player.h"
#include "import_notes.h"
#include "picture_check.h"
#include "fpx/file_facts.h"
#include "fpx/reader_limits.h"

namespace {

// The compound-file reader addresses a memory image with 32-bit offsets.
constexpr size_t kMaxFileBytes = 0x7fffffff;
// A stored resolution more than this many times the asked size on a side (by
// area: its square) is not decoded: a thumbnail of a picture without a
// pyramid would decode all of it (gigabytes from a file of a few kilobytes).
constexpr int64_t kMaxSideFactor = 16;
// Below this many pixels a resolution is decoded whatever was asked: it costs
// a fraction of a second and well under 200 MiB.
constexpr int64_t kAlwaysDecodedPixels = int64_t(16) << 20;
// The smallest resolution is imported to learn how the stored transform
// places the picture only when it is no larger than this (real pyramids end
// at one tile).
constexpr int64_t kMaxProbePixels = int64_t(4) << 20;
// The resolution choice of the full size.
constexpr int32_t kFullSize = 2;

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
// option escape 84) as a framework host does, with a callback of its own so
// that loads on several threads each hear their own notices, and plays the
// picture.
bool ImportPicture(HGLOBAL image, int32_t choice, Picture* out, ImportNotes* notes, GError** error)
{
    HGLOBAL setup = CreateSetup(0, nullptr, nullptr, 0);
    if (!setup) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "FlashPix image: the filter could not set up its options");
        return false;
    }
    int16_t value = (int16_t)(choice >= kFpxStoredResolution ? choice - kFpxStoredResolution : choice);
    EscapeSetup(setup, choice >= kFpxStoredResolution ? kEscapeStoredResolution : kEscapeResolutionChoice, 2, &value,
                nullptr, 0);
    HostCallbackRecord callbacks{};
    callbacks.callback = RecordImportNotes;
    callbacks.pictureHandle = image;   // with an empty path: the memory image
    ImportRequest request{};
    request.setup = setup;
    request.callbacks = &callbacks;
    ImportNotes heard;
    ListenForImportNotes(&heard);
    int32_t code = ImportFile(0, "", "", "", &request);
    ListenForImportNotes(nullptr);
    DestroySetup(setup);
    HANDLE metafile = callbacks.pictureHandle == image ? 0 : callbacks.pictureHandle;
    if (notes)
        *notes = heard;
    if (code != 0 || !metafile) {
        if (metafile)
            DeleteEnhMetaFile(metafile);
        if (code == 0)
            code = kFpxMissing;
        g_set_error(error, GDK_PIXBUF_ERROR, ErrorCodeOf(code), "FlashPix image: %s",
                    code == kFpxNoMemory && heard.noArea ? "the stored placement has no area" : Describe(code));
        return false;
    }
    // Played from where the metafile holds its bytes, then deleted.
    const void* bits = nullptr;
    UINT size = 0;
    const bool held = W32GetEnhMetaFileBitsPointer(metafile, &bits, &size) && size > 0;
    if (held && !MetafileHoldsImage(static_cast<const uint8_t*>(bits), size)) {
        DeleteEnhMetaFile(metafile);
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "FlashPix image: %s",
                    "the picture holds no image");
        return false;
    }
    std::string why;
    cairo_surface_t* surface = held ? RenderEmfToImage(static_cast<const uint8_t*>(bits), size, true, &why) : nullptr;
    DeleteEnhMetaFile(metafile);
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

GdkPixbuf* ToPixbuf(const Picture& picture, int32_t level, int32_t levels, const ImportNotes& notes, GError** error)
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
    // Tiles that could not be decoded and show mid-grey, as "DAMAGED/TILES".
    if (notes.damagedTiles > 0) {
        char text[32];
        std::snprintf(text, sizeof text, "%d/%d", (int)notes.damagedTiles, (int)notes.tiles);
        gdk_pixbuf_set_option(pixbuf, "x-fpx-damaged-tiles", text);
    }
    return pixbuf;
}

// How the picture of each stored resolution comes out: its stored size when
// the smallest one imports at its stored size (no transform that scales or
// turns it), else the smallest's picture scaled by the resolution's stored
// width over the smallest's (the levels halve, and the transform places each
// the same way).
struct Placement {
    const std::vector<StoredSize>* levels;
    int32_t baseWidth, baseHeight;   // the smallest resolution's picture

    void SizeOf(size_t r, int* width, int* height) const
    {
        const StoredSize& first = (*levels)[0];
        if (baseWidth == first.width && baseHeight == first.height) {
            *width = (*levels)[r].width;
            *height = (*levels)[r].height;
            return;
        }
        double scale = (double)(*levels)[r].width / first.width;
        *width = std::max(1, (int)(baseWidth * scale + 0.5));
        *height = std::max(1, (int)(baseHeight * scale + 0.5));
    }

    // The smallest resolution whose picture is at least width x height; the
    // largest when none is.
    int32_t SmallestAtLeast(int width, int height) const
    {
        for (size_t r = 0; r < levels->size(); ++r) {
            int w = 0, h = 0;
            SizeOf(r, &w, &h);
            if (w >= width && h >= height)
                return (int32_t)r;
        }
        return (int32_t)levels->size() - 1;
    }
};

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
// and the smallest stored resolution whose picture is at least that big is
// imported (GdkPixbuf scales it the rest of the way). The picture sizes come
// from the stored sizes and, when it is small enough, an import of the
// smallest resolution, which shows how a stored transform places the picture
// (a transformed picture up to kAlwaysDecodedPixels is imported whole for its
// exact size instead).
// A resolution that would have to be decoded for a picture far smaller than
// it (kMaxSideFactor, above kAlwaysDecodedPixels) is refused in words before
// any of it is decoded.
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
    std::vector<StoredSize> levels(kMaxListedResolutions);
    const int32_t count = ReadStoredSizes(nullptr, bytes, size, levels.data());
    levels.resize((size_t)count);
    // Without readable stored sizes the full size stands for the one level.
    bool storedLevels = count > 0;
    if (!storedLevels) {
        FileInfoRecord info{};
        info.recordSize = sizeof info;
        if (GetFileInfo("", &info, image, 0) == 0 && info.imageWidth > 0 && info.imageHeight > 0) {
            StoredSize full;
            full.width = info.imageWidth;
            full.height = info.imageHeight;
            full.pixels = (int64_t)full.width * full.height;
            levels.push_back(full);
        }
    }
    auto choiceOf = [&](int32_t r) { return storedLevels ? kFpxStoredResolution + r : kFullSize; };
    Picture picture, probe;
    ImportNotes notes, probeNotes;
    int32_t level = 0;
    int width = 0, height = 0;
    bool probed = false;

    if (levels.empty()) {
        // Nothing known of the picture: the full-size import, which also tells
        // a bad file's reason, then the size request on its true size.
        if (!ImportPicture(image, kFullSize, &picture, &notes, error))
            goto done;
        width = picture.width;
        height = picture.height;
        if (!AskSize(sizeFunc, userData, &width, &height, error))
            goto done;
        pixbuf = ToPixbuf(picture, 0, 0, notes, error);
        goto done;
    }
    if (levels[0].pixels <= kMaxProbePixels) {
        if (!ImportPicture(image, choiceOf(0), &probe, &probeNotes, error))
            goto done;
        probed = true;
    }
    {
        Placement placement{&levels, probed ? probe.width : levels[0].width, probed ? probe.height : levels[0].height};
        const bool transformed = probed && (probe.width != levels[0].width || probe.height != levels[0].height);
        if (transformed && levels.back().pixels <= kAlwaysDecodedPixels) {
            // A transformed picture small enough to import whole gets its
            // exact size from that import (scaled sizes may be a pixel off).
            level = (int32_t)levels.size() - 1;
            if (!ImportPicture(image, choiceOf(level), &picture, &notes, error))
                goto done;
            width = picture.width;
            height = picture.height;
            if (!AskSize(sizeFunc, userData, &width, &height, error))
                goto done;
            pixbuf = ToPixbuf(picture, level, count, notes, error);
            goto done;
        }
        placement.SizeOf(levels.size() - 1, &width, &height);
        if (!AskSize(sizeFunc, userData, &width, &height, error))
            goto done;
        level = placement.SmallestAtLeast(width, height);
        if (level == 0 && probed) {
            picture = std::move(probe);
            notes = probeNotes;
        } else {
            const StoredSize& chosen = levels[(size_t)level];
            if (chosen.pixels > kAlwaysDecodedPixels &&
                chosen.pixels / kMaxSideFactor / kMaxSideFactor > (int64_t)width * height) {
                g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                            "FlashPix image: a %d x %d picture was asked for, and the nearest stored resolution "
                            "(%lld pixels) is more than %d times larger on a side; it is not decoded",
                            width, height, (long long)chosen.pixels, (int)kMaxSideFactor);
                goto done;
            }
            if (!ImportPicture(image, choiceOf(level), &picture, &notes, error))
                goto done;
        }
    }
    pixbuf = ToPixbuf(picture, level, count, notes, error);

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
    // gdk-pixbuf picks a loader by the type content sniffing gives. The
    // loader takes image/x-fpx only (fpx-mime.xml: the extension, and the
    // FlashPix directory entry in the sniffed bytes), never the compound
    // document type of its parent class, so that Office documents are not
    // offered as images; builds of gdk-pixbuf without the MIME database match
    // the signature instead.
    static gchar* mimeTypes[] = {(gchar*)"image/x-fpx", nullptr};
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
