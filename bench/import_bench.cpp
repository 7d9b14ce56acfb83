// Times whole imports through ImportGR: a large JPEG image (baseline and
// progressive) and a large uncompressed one, made with the fixture writer and
// imported from memory-backed files in /tmp. Prints milliseconds per import
// and megapixels per second.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <ir_fpx.h>
#include <zavpic32.h>

#include "fixture/fixture.h"

namespace {

fixture::PixelImage Picture(int width, int height)
{
    fixture::PixelImage image{width, height, 3, fixture::Bytes(size_t(width) * height * 3)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = image.At(x, y);
            p[0] = (uint8_t)(127 + 120 * std::sin(x * 0.013 + y * 0.002));
            p[1] = (uint8_t)(127 + 120 * std::sin(y * 0.011));
            p[2] = (uint8_t)((x ^ y) & 0xff);
        }
    return image;
}

void Run(const char* name, const fixture::FpxSpec& doc, int width, int height, int repeats)
{
    std::string path = std::string("/tmp/import_bench_") + name + ".fpx";
    if (!fixture::WriteFpx(path, doc)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return;
    }
    double best = 1e30;
    for (int i = 0; i < repeats; ++i) {
        SourceSpec source{};
        std::snprintf(source.path, sizeof source.path, "%s", path.c_str());
        PictureResult picture{};
        auto start = std::chrono::steady_clock::now();
        int16_t code = ImportGR(0, &source, &picture, 0);
        auto end = std::chrono::steady_clock::now();
        if (picture.picture)
            DeleteEnhMetaFile(picture.picture);
        if (code != 0) {
            std::fprintf(stderr, "%s: import failed with %d\n", name, code);
            return;
        }
        double ms = std::chrono::duration<double, std::milli>(end - start).count();
        if (ms < best)
            best = ms;
    }
    std::printf("%-22s %5d x %-5d %9.1f ms  %6.1f Mpixel/s\n", name, width, height, best,
                width * (double)height / best / 1000.0);
    std::remove(path.c_str());
}

} // namespace

int main()
{
    const int width = 2048, height = 1536;
    fixture::PixelImage image = Picture(width, height);
    fixture::ImageOptions options;
    options.resolutions = 1;
    options.compression = fixture::Compression::Jpeg;
    options.jpeg.quality = 90;
    options.jpeg.convertRgb = true;
    Run("jpeg-baseline", fixture::MakeDocument(image, options), width, height, 5);
    options.jpeg.progressive = true;
    Run("jpeg-progressive", fixture::MakeDocument(image, options), width, height, 5);
    options.compression = fixture::Compression::Raw;
    options.jpeg.progressive = false;
    Run("uncompressed", fixture::MakeDocument(image, options), width, height, 5);
    return 0;
}
