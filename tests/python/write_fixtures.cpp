// Writes the Python tests' FlashPix files into the folder given: colour and
// grey pictures with several stored resolutions (raw and JPEG tiles), a turned
// one, one with a damaged JPEG tile, a large single-colour one, and a compound
// file that holds no FlashPix image.
#include <cstdio>
#include <string>

#include "fixture/fixture.h"

namespace {

fixture::FpxSpec Picture(fixture::Layout layout, fixture::Compression compression)
{
    const int channels = fixture::LayoutChannels(layout);
    fixture::PixelImage px = fixture::MakePixels(130, 67, channels, [&](int x, int y, int c) {
        if (compression == fixture::Compression::Jpeg)
            return (x * 2 + y * 3 + c * 40) & 0xFF;
        return (x * 5 + y * 11 + c * 90 + ((x / 7 + y / 5) % 2) * 60) & 0xFF;
    });
    fixture::ImageOptions o;
    o.layout = layout;
    o.compression = compression;
    o.jpeg.quality = 90;
    return fixture::MakeDocument(px, o);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_fixtures FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    fixture::FpxSpec turned = Picture(fixture::Layout::Rgb, fixture::Compression::Raw);
    fixture::TransformSpec t;
    // A quarter turn counterclockwise, moved back by the image's height.
    t.affine = std::array<float, 16>{0, -1, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    turned.transforms.push_back(t);
    fixture::FpxSpec damaged = Picture(fixture::Layout::Rgb, fixture::Compression::Jpeg);
    fixture::Bytes& tile = damaged.images[0].resolutions.back().tiles[1].data;
    for (size_t i = tile.size() / 3; i < tile.size(); ++i)
        tile[i] = uint8_t(i * 37);
    fixture::FpxSpec large;
    large.images.push_back(fixture::MakeUniformImage(4096, 4096, 3, 140, 1));
    fixture::FpxSpec noImage = Picture(fixture::Layout::Rgb, fixture::Compression::Raw);
    noImage.images[0].store = false;

    const struct {
        const char* name;
        fixture::FpxSpec doc;
    } files[] = {
        {"rgb_raw", Picture(fixture::Layout::Rgb, fixture::Compression::Raw)},
        {"rgb_jpeg", Picture(fixture::Layout::Rgb, fixture::Compression::Jpeg)},
        {"grey_raw", Picture(fixture::Layout::Monochrome, fixture::Compression::Raw)},
        {"grey_jpeg", Picture(fixture::Layout::Monochrome, fixture::Compression::Jpeg)},
        {"ycc_opacity_jpeg", Picture(fixture::Layout::PhotoYccOpacity, fixture::Compression::Jpeg)},
        {"turned", turned},
        {"damaged", damaged},
        {"large_uniform", large},
        {"no_image", noImage},
    };
    for (const auto& f : files) {
        const std::string path = dir + "/" + f.name + ".fpx";
        if (!fixture::WriteFpx(path, f.doc)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
