// fpx-thumbnailer: the thumbnail made in a confined process, through
// bubblewrap or (where namespaces cannot be made, or when asked) under the
// seccomp filter alone; a decode that tries to open another file is refused
// it; a file claiming a huge picture is refused at once.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <chrono>
#include <cstring>

#include "e2e/e2e_support.h"

namespace {

std::string Thumbnailer() { return std::string(FPX_BINARY_DIR) + "/bin/fpx-thumbnailer"; }

// The thumbnailer under the environment env (sanitized builds keep leak
// checking off: it cannot read what it needs once confined).
e2e::RunResult Thumbnail(const e2e::TempDir& dir, const std::string& env, const std::string& input,
                         const std::string& output, int size = 128)
{
    return e2e::Run(dir, "env ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 " + env + " " +
                             e2e::Quote(Thumbnailer()) + " -s " + std::to_string(size) + " " + e2e::Quote(input) +
                             " " + e2e::Quote(output));
}

std::string Pyramid(const e2e::TempDir& dir)
{
    fixture::PixelImage px = fixture::MakePixels(1024, 768, 3, [](int x, int y, int c) { return (x * 2 + y * 3 + c * 40) & 0xFF; });
    std::string path = dir.File("pyramid.fpx");
    fixture::FpxSpec doc = fixture::MakeDocument(px);
    doc.cfb.fatLast = true;   // the directory right after the header, as real files have it, so content sniffing finds it
    EXPECT_TRUE(fixture::WriteFpx(path, doc));
    return path;
}

// True when bubblewrap can make its namespaces here (not inside every
// container).
bool NamespacesHere()
{
    return std::system("bwrap --unshare-all --ro-bind /usr /usr --symlink usr/lib /lib --symlink usr/lib64 /lib64 "
                       "--symlink usr/bin /bin --proc /proc --dev /dev -- /bin/true >/dev/null 2>&1") == 0;
}

// Every way of confining the decode makes the same thumbnail as the loader
// gives for the same size: bubblewrap where it can make its namespaces, the
// seccomp filter alone when asked, and when bubblewrap fails to start (here
// a bubblewrap that only fails).
TEST(Thumbnailer, ConfinedDecodeMakesTheThumbnail)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string input = Pyramid(dir);
    GdkPixbuf* want = gdk_pixbuf_new_from_file_at_size(input.c_str(), 128, 128, nullptr);
    ASSERT_NE(want, nullptr);
    const std::string alone = "fpx-thumbnailer: decoded under the seccomp filter alone\n";
    const struct { std::string env, report; } modes[] = {
        {"FPX_THUMBNAILER_SANDBOX=seccomp", alone},
        {"FPX_THUMBNAILER_BWRAP=/bin/false", alone},
        {"FPX_THUMBNAILER_SANDBOX=", NamespacesHere() ? "fpx-thumbnailer: decoded under bubblewrap and the seccomp filter\n"
                                                      : alone},
    };
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.env);
        const std::string out = dir.File("thumb.png");
        e2e::RunResult r = Thumbnail(dir, "FPX_THUMBNAILER_REPORT=1 " + mode.env, input, out);
        ASSERT_EQ(r.status, 0) << r.err;
#if defined(__SANITIZE_THREAD__)
        // ThreadSanitizer's runtime reads files the sandbox does not show
        // (its suppressions) before the decode begins: bubblewrap's run ends
        // early and the filter alone confines the decode.
        EXPECT_TRUE(r.err == mode.report || r.err == alone) << r.err;
#else
        EXPECT_EQ(r.err, mode.report);
#endif
        GdkPixbuf* got = gdk_pixbuf_new_from_file(out.c_str(), nullptr);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(gdk_pixbuf_get_width(got), 128);
        EXPECT_EQ(gdk_pixbuf_get_height(got), 96);
        EXPECT_STREQ(gdk_pixbuf_get_option(got, "tEXt::Thumb::Image::Width"), "128");
        const guchar *a = gdk_pixbuf_read_pixels(got), *b = gdk_pixbuf_read_pixels(want);
        int differ = 0;
        for (int y = 0; y < 96; ++y)
            differ += std::memcmp(a + y * gdk_pixbuf_get_rowstride(got), b + y * gdk_pixbuf_get_rowstride(want),
                                  128 * 3) != 0;
        EXPECT_EQ(differ, 0);
        g_object_unref(got);
    }
    g_object_unref(want);
}

// A decode that opens another file: unconfined (fpxconv through ImportFile)
// the probe reads it; in the thumbnailer, either way, it is refused, and the
// thumbnail is still made.
TEST(Thumbnailer, DecodeThatOpensAnotherFileIsRefusedIt)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string input = Pyramid(dir), secret = dir.File("secret.txt");
    ASSERT_TRUE(e2e::WriteBytes(secret, "the secret line\n"));
    std::string preload = FPX_TOOL_PRELOAD;
    preload += (preload.empty() ? "" : ":") + std::string(FPX_PROBE_LIBRARY);
    const std::string probe = "LD_PRELOAD=" + e2e::Quote(preload) + " FPX_PROBE_FILE=" + e2e::Quote(secret);
    e2e::RunResult open = e2e::Run(dir, "env ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 " + probe + " " +
                                            e2e::Quote(e2e::Fpxconv()) + " -q --framework " + e2e::Quote(input) + " " +
                                            e2e::Quote(dir.File("x.png")));
    ASSERT_EQ(open.status, 0) << open.err;
    EXPECT_NE(open.err.find("probe: opened: the secret line"), std::string::npos) << open.err;
    for (const char* mode : {"FPX_THUMBNAILER_SANDBOX=seccomp", "FPX_THUMBNAILER_SANDBOX="}) {
        SCOPED_TRACE(mode);
        e2e::RunResult r = Thumbnail(dir, probe + " " + mode, input, dir.File("thumb.png"));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("probe: refused: "), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("secret line"), std::string::npos) << r.err;
        EXPECT_TRUE(e2e::FileExists(dir.File("thumb.png")));
    }
}

// A few kilobytes claiming 16384 x 16384 pixels in one resolution: refused in
// words within a second, and no thumbnail file is left.
TEST(Thumbnailer, HugePictureIsRefusedAtOnce)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    fixture::FpxSpec doc;
    doc.images.push_back(fixture::MakeUniformImage(16384, 16384, 3, 90, 1, 4096));
    const std::string input = dir.File("huge.fpx"), out = dir.File("thumb.png");
    ASSERT_TRUE(fixture::WriteFpx(input, doc));
    auto start = std::chrono::steady_clock::now();
    e2e::RunResult r = Thumbnail(dir, "", input, out);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is more than 16 times larger on a side; it is not decoded"), std::string::npos) << r.err;
    EXPECT_FALSE(e2e::FileExists(out));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(seconds, 1.0);
#endif
}

}  // namespace
