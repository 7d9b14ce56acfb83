// Writes data/sample.fpx, the FlashPix file that `make demo` converts: a
// 640 x 480 picture of the Mandelbrot set stored as baseline JPEG tiles with
// the tables in the image description and YCbCr coding inside the tiles, the
// layout cameras and scanners wrote. Run by hand when the sample is to change.
#include <cmath>
#include <cstdio>

#include "fixture/fixture.h"

int main(int argc, char** argv)
{
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        std::fprintf(stderr, "usage: make_demo_sample [OUTPUT.fpx]   (default data/sample.fpx)\n");
        return 2;
    }
    const char* path = argc > 1 ? argv[1] : "data/sample.fpx";
    const int width = 640, height = 480;
    fixture::PixelImage image{width, height, 3, fixture::Bytes(size_t(width) * height * 3)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double cr = -2.2 + 3.2 * x / width, ci = -1.2 + 2.4 * y / height;
            double zr = 0, zi = 0;
            int n = 0;
            while (n < 200 && zr * zr + zi * zi < 256.0) {
                double t = zr * zr - zi * zi + cr;
                zi = 2 * zr * zi + ci;
                zr = t;
                ++n;
            }
            uint8_t* p = image.At(x, y);
            if (n == 200) {
                p[0] = 10, p[1] = 12, p[2] = 30;
                continue;
            }
            double smooth = n + 1 - std::log2(std::log2(zr * zr + zi * zi) / 2);
            double t = smooth / 40.0;
            p[0] = (uint8_t)(127.5 + 127.5 * std::sin(6.2831 * t + 0.0));
            p[1] = (uint8_t)(127.5 + 127.5 * std::sin(6.2831 * t + 2.1));
            p[2] = (uint8_t)(127.5 + 127.5 * std::sin(6.2831 * t + 4.2));
        }
    }
    fixture::ImageOptions options;
    options.layout = fixture::Layout::Rgb;
    options.compression = fixture::Compression::Jpeg;
    options.jpeg.quality = 92;
    options.jpeg.convertRgb = true;
    fixture::FpxSpec doc = fixture::MakeDocument(image, options);
    if (!fixture::WriteFpx(path, doc)) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return 1;
    }
    std::printf("wrote %s\n", path);
    return 0;
}
