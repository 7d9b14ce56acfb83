// The FlashPix type as the desktop sees it: image/x-fpx by extension and by
// content, a sub-class of the compound document type; the loader registers
// that type only, so a compound document that holds no FlashPix image is not
// offered to it, and a FlashPix file without the extension still loads. The
// MIME database and loaders cache are the test setup's (XDG_DATA_HOME and
// GDK_PIXBUF_MODULE_FILE, set with the loader tests).
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include "e2e/e2e_support.h"

namespace {

fixture::Bytes Office()
{
    return fixture::WriteCompoundFile(fixture::Storage("", {fixture::Stream("WordDocument", fixture::Bytes(600, 1))}));
}

fixture::Bytes FlashPix()
{
    return fixture::BuildFpx(fixture::MakeDocument(fixture::MakePixels(40, 30, 3, [](int x, int y, int c) {
        return (x * 5 + y * 3 + c * 60) % 256;
    })));
}

// A file as a writer that puts the FAT first lays it out: the directory lies
// past the first 4 KB.
fixture::Bytes LateDirectory()
{
    return fixture::BuildFpx(fixture::MakeDocument(fixture::MakePixels(400, 300, 3, [](int x, int y, int c) {
        return (x + y + c * 60) % 256;
    })));
}

std::string Guess(const char* name, const fixture::Bytes& bytes)
{
    gboolean uncertain = FALSE;
    // gdk-pixbuf and the file managers sniff the first 4 KB.
    gchar* type = g_content_type_guess(name, bytes.empty() ? nullptr : bytes.data(),
                                       std::min<size_t>(bytes.size(), 4096), &uncertain);
    std::string mime = type ? type : "";
    g_free(type);
    return mime;
}

TEST(PixbufMime, TheTypeByNameAndByContent)
{
    const fixture::Bytes none;
    const struct {
        const char* what;
        const char* name;
        fixture::Bytes bytes;
        const char* want;
    } cases[] = {
        {"the extension alone", "picture.fpx", none, "image/x-fpx"},
        {"the extension in capitals", "PICTURE.FPX", none, "image/x-fpx"},
        {"FlashPix content without a name", nullptr, FlashPix(), "image/x-fpx"},
        {"FlashPix content under another extension", "picture.bin", FlashPix(), "image/x-fpx"},
        {"an Office document without a name", nullptr, Office(), "application/x-ole-storage"},
        // Past the sniffed bytes only the name tells (a viewer that asks GIO
        // with the name; gdk_pixbuf_new_from_file sniffs the bytes alone).
        {"a late directory by name", "picture.fpx", LateDirectory(), "image/x-fpx"},
        {"a late directory without a name", nullptr, LateDirectory(), "application/x-ole-storage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Guess(c.name, c.bytes), c.want);
    }
    EXPECT_TRUE(g_content_type_is_a("image/x-fpx", "application/x-ole-storage"));
    EXPECT_FALSE(g_content_type_is_a("application/x-ole-storage", "image/x-fpx"));
}

TEST(PixbufMime, TheLoaderRegistersImageXFpxOnly)
{
    GSList* formats = gdk_pixbuf_get_formats();
    int found = 0;
    for (GSList* f = formats; f; f = f->next) {
        auto* format = static_cast<GdkPixbufFormat*>(f->data);
        gchar** types = gdk_pixbuf_format_get_mime_types(format);
        gchar* name = gdk_pixbuf_format_get_name(format);
        std::vector<std::string> list(types, types + g_strv_length(types));
        if (std::string(name) == "fpx") {
            ++found;
            EXPECT_EQ(list, std::vector<std::string>{"image/x-fpx"});
        }
        g_free(name);
        g_strfreev(types);
    }
    g_slist_free(formats);
    EXPECT_EQ(found, 1);
}

TEST(PixbufMime, OfficeDocumentsAreNotImagesAndFlashPixNeedsNoExtension)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const struct {
        const char* file;
        fixture::Bytes bytes;
        bool image;
    } cases[] = {
        {"report.doc", Office(), false},
        {"report.fpx", Office(), false},
        {"picture", FlashPix(), true},
        {"picture.fpx", FlashPix(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::string path = dir.File(c.file);
        ASSERT_TRUE(fixture::WriteFile(path, c.bytes));
        GError* error = nullptr;
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
        if (c.image) {
            ASSERT_NE(pixbuf, nullptr) << (error ? error->message : "");
            EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 40);
            EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), 30);
        } else {
            EXPECT_EQ(pixbuf, nullptr);
            ASSERT_NE(error, nullptr);
            // Refused by gdk-pixbuf's type detection, not by the FlashPix loader.
            EXPECT_TRUE(g_error_matches(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNKNOWN_TYPE)) << error->message;
            EXPECT_EQ(std::string(error->message).find("FlashPix"), std::string::npos) << error->message;
        }
        if (pixbuf)
            g_object_unref(pixbuf);
        if (error)
            g_error_free(error);
    }
}

}  // namespace
