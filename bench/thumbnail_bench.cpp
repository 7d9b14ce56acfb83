// Times a 128-pixel thumbnail of a 4096 x 3072 FlashPix image through the
// GdkPixbuf loader (gdk_pixbuf_new_from_file_at_size, as a thumbnailer loads
// it): the file with its pyramid of resolutions against the same picture
// stored at full resolution only. Prints milliseconds per thumbnail.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <algorithm>
#include <vector>

#include "fixture/fixture.h"

namespace {

// Builds a deterministic three-channel test picture, so both documents hold the same pixels. The
// first two channels are slow sine waves and the third changes from pixel to pixel.
fixture::PixelImage Picture(int width, int height)
{
    // The cast makes the whole product size_t; the benchmark's picture takes 4096 * 3072 * 3 =
    // 37,748,736 bytes.
    fixture::PixelImage image{width, height, 3, fixture::Bytes(size_t(width) * height * 3)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = image.At(x, y);
            // The sine term stays within 120 of 127, so values run from 7 to 247 and the cast to a
            // byte cannot wrap.
            p[0] = (uint8_t)(127 + 120 * std::sin(x * 0.013 + y * 0.002));
            p[1] = (uint8_t)(127 + 120 * std::sin(y * 0.011));
            p[2] = (uint8_t)((x ^ y) & 0xff);
        }
    return image;
}

// Best and median milliseconds of repeats thumbnails of path.
bool Time(const std::string& path, int repeats, double* best, double* median)
{
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) {
        auto start = std::chrono::steady_clock::now();
        GError* error = nullptr;
        // The loader keeps the aspect ratio inside the 128 x 128 box, so a 4096 x 3072 picture
        // comes out as 128 x 96.
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_size(path.c_str(), 128, 128, &error);
        auto end = std::chrono::steady_clock::now();
        // One failed load ends the whole measurement and leaves best and median as the caller set
        // them.
        if (!pixbuf) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), error ? error->message : "no picture");
            if (error)
                g_error_free(error);
            return false;
        }
        g_object_unref(pixbuf);
        times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    // Sorting puts the fastest run first. For an even count the median is the upper of the two
    // middle values: index 25 of 50, index 2 of 5. At least one repeat is required.
    std::sort(times.begin(), times.end());
    *best = times.front();
    *median = times[times.size() / 2];
    return true;
}

} // namespace

int main()
{
    // A loaders cache of the system's loaders and the FlashPix one from this build.
    std::string cache = "/tmp/thumbnail_bench_loaders.cache";
    // The wildcard stays outside the quotes so that the shell expands it.
    std::string command = std::string("'") + FPX_QUERY_LOADERS + "' " + FPX_SYSTEM_LOADERS + "/*.so '" +
                          FPX_PIXBUF_MODULE + "' > " + cache;
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "cannot make the loaders cache\n");
        return 1;
    }
    // Must come before the first GdkPixbuf call, because the library reads its loaders list once,
    // on first use.
    setenv("GDK_PIXBUF_MODULE_FILE", cache.c_str(), 1);

    const int width = 4096, height = 3072;
    fixture::PixelImage picture = Picture(width, height);
    fixture::ImageOptions options;
    options.compression = fixture::Compression::Jpeg;
    options.jpeg.quality = 90;
    fixture::FpxSpec pyramid = fixture::MakeDocument(picture, options);
    // Changed only after the pyramid document is made, so the two differ in resolutions but share
    // the JPEG quality.
    options.resolutions = 1;
    fixture::FpxSpec single = fixture::MakeDocument(picture, options);
    const struct {
        const char* name;
        const fixture::FpxSpec* doc;
        int repeats;
    } runs[] = {{"pyramid", &pyramid, 50}, {"full_only", &single, 5}};
    std::printf("128-pixel thumbnail of a %d x %d JPEG FlashPix image (gdk_pixbuf_new_from_file_at_size)\n", width,
                height);
    int status = 0;
    for (const auto& run : runs) {
        std::string path = std::string("/tmp/thumbnail_bench_") + run.name + ".fpx";
        // Written before timing starts, so the figures cover loading only.
        if (!fixture::WriteFpx(path, *run.doc)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        double best = 0, median = 0;
        if (Time(path, run.repeats, &best, &median))
            std::printf("  %-10s %zu resolutions: %8.2f ms median, %8.2f ms best\n", run.name,
                        run.doc->images[0].resolutions.size(), median, best);
        else
            status = 1;
        unlink(path.c_str());
    }
    // Removed only after both runs.
    unlink(cache.c_str());
    return status;
}
