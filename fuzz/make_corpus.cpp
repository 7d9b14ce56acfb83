// Seed corpora. For import_fuzz: small FlashPix files (40 x 30, 16 x 16 tiles)
// made with the test fixture writer, one per storage layout, tile compression
// and viewing transform, plus copies of any files named after the folder.
// Each is written three times, its last byte (padding) set to 0, 1 and 2 so
// that the target imports the smallest, middle and full-size resolution. With
// --tiles: inputs of the JPEG tile targets (jpeg_tile_fuzz, jpeg_differential_fuzz).
#include <array>
#include <cstdio>
#include <utility>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixture/fixture.h"

namespace {

// The pattern joins a gradient, an offset of 80 per channel and a checker of 8-pixel squares that
// adds 72, so neighbouring tiles and channels differ. Sums past 255 wrap: x = 39, y = 29, c = 2
// gives 234 + 116 + 160 + 72 = 582, stored as 70.
fixture::PixelImage Pixels(int channels)
{
    return fixture::MakePixels(40, 30, channels,
                               [](int x, int y, int c) { return (x * 6 + y * 4 + c * 80 + ((x ^ y) & 8) * 9) & 0xFF; });
}

// With 16-pixel tiles the 40 x 30 image needs 3 x 2 tiles at full size. The last column covers 8
// pixels and the last row 14, so every seed also exercises partly filled edge tiles.
fixture::ImageOptions Options(fixture::Layout layout, fixture::Compression compression)
{
    fixture::ImageOptions o;
    o.layout = layout;
    o.compression = compression;
    o.tileSize = 16;
    return o;
}

bool WriteVariants(const std::string& folder, std::string name, fixture::Bytes bytes)
{
    // An empty document counts as a failure, and back() below needs at least one byte.
    if (bytes.empty())
        return false;
    // Dropping the extension first lets the suffix go before it: rgb_raw.fpx becomes
    // rgb_raw_r0.fpx to rgb_raw_r2.fpx.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".fpx") == 0)
        name.resize(name.size() - 4);
    for (int choice = 0; choice < 3; choice++) {
        // The target reads this byte modulo 3 as its resolution choice. The byte is replaced
        // whatever it held, in copied files too; all others stay the same across the three
        // variants.
        bytes.back() = (uint8_t)choice;
        std::string path = folder + "/" + name + "_r" + std::to_string(choice) + ".fpx";
        if (!fixture::WriteFile(path, bytes)) {
            std::fprintf(stderr, "make_corpus: cannot write %s\n", path.c_str());
            return false;
        }
    }
    return true;
}

bool Write(const std::string& folder, const char* name, const fixture::FpxSpec& doc)
{
    return WriteVariants(folder, name, fixture::BuildFpx(doc));
}

bool Copy(const std::string& folder, const std::string& source)
{
    std::ifstream in(source, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration. A file that cannot be opened yields no bytes, so the empty test below catches
    // it as well.
    fixture::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t slash = source.find_last_of('/');
    if (bytes.empty()) {
        std::fprintf(stderr, "make_corpus: cannot read %s\n", source.c_str());
        return false;
    }
    // Only the part after the last slash names the copy, so FILE arguments need distinct base
    // names: a/x.fpx and b/x.fpx map to the same outputs.
    return WriteVariants(folder, slash == std::string::npos ? source : source.substr(slash + 1), bytes);
}

}  // namespace

// Inputs of the JPEG tile targets: sampling byte, flags, blob length, blob,
// tile, for encoder-made tiles of every component count and sampling,
// baseline and progressive, with and without restart markers.
bool WriteTileInputs(const std::string& folder)
{
    // One horizontal and vertical factor pair per component; the empty entry leaves o.sampling
    // unset. The fourth component repeats the first one's factors, and smaller component counts
    // use just the leading pairs.
    const std::vector<std::vector<std::pair<int, int>>> samplings = {
        {}, {{2, 2}, {1, 1}, {1, 1}, {2, 2}}, {{2, 1}, {1, 1}, {1, 1}, {2, 1}}};
    int n = 0;
    for (int components = 1; components <= 4; components++)
        for (const auto& sampling : samplings)
            for (int variant = 0; variant < 4; variant++) {
                fixture::JpegOptions o;
                // Bit 0 of the variant selects progressive, bit 1 a restart interval of 2. Variant
                // 3 has both and also carries its tables in the tile, so its blob is empty and its
                // length field 0.
                o.progressive = variant & 1;
                o.restartInterval = variant & 2 ? 2 : 0;
                o.tablesInTile = variant == 3;
                for (int c = 0; c < components && !sampling.empty(); c++)
                    o.sampling.push_back(sampling[c]);
                fixture::PixelImage pixels = fixture::MakePixels(
                    32, 32, components, [](int x, int y, int c) { return (x * 7 + y * 3 + c * 50 + ((x ^ y) & 4) * 20) & 0xFF; });
                fixture::Bytes tile = fixture::EncodeJpegTile(pixels, o);
                fixture::Bytes blob = o.tablesInTile ? fixture::Bytes{} : fixture::EncodeJpegTables(components, o);
                // A combination the encoder yields nothing for is skipped before n advances, so
                // file numbers stay consecutive.
                if (tile.empty())
                    continue;
                // The length is big-endian, as the targets read it: 0x0123 becomes 0x01, 0x23.
                // Flag bits 1-2 stay 0 for a room of 4096 bytes, exactly 32 x 32 x 4.
                fixture::Bytes input{fixture::JpegSamplingByte(components, o), (uint8_t)(components == 4 ? 1 : 0),
                                     (uint8_t)(blob.size() >> 8), (uint8_t)blob.size()};
                input.insert(input.end(), blob.begin(), blob.end());
                input.insert(input.end(), tile.begin(), tile.end());
                if (!fixture::WriteFile(folder + "/tile_" + std::to_string(n++), input))
                    return false;
            }
    return true;
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_corpus FOLDER [FILE...] | make_corpus --tiles FOLDER\n");
        return 2;
    }
    if (std::string(argv[1]) == "--tiles" && argc == 3)
        return WriteTileInputs(argv[2]) ? 0 : 1;
    const std::string folder = argv[1];
    using fixture::Compression;
    using fixture::Layout;
    // Results are gathered with &=, which does not short-circuit: one failed seed still lets the
    // later ones be written, and the exit code is then 1.
    bool ok = true;

    ok &= Write(folder, "rgb_raw.fpx", fixture::MakeDocument(Pixels(3), Options(Layout::Rgb, Compression::Raw)));
    ok &= Write(folder, "mono_raw.fpx",
                fixture::MakeDocument(Pixels(1), Options(Layout::Monochrome, Compression::Raw)));

    // The colour changes at x = 16, a tile edge, so each full-size tile has one colour: 0, 40, 80,
    // 120 in the left column, 9 in every channel elsewhere.
    fixture::ImageOptions single = Options(Layout::RgbOpacity, Compression::Raw);
    single.uniformAsSingleColour = true;
    ok &= Write(folder, "rgba_single.fpx",
                fixture::MakeDocument(fixture::MakePixels(40, 30, 4, [](int x, int, int c) { return x < 16 ? 40 * c : 9; }),
                                      single));

    fixture::ImageOptions baseline = Options(Layout::Rgb, Compression::Jpeg);
    baseline.jpeg.convertRgb = true;
    ok &= Write(folder, "jpeg_baseline.fpx", fixture::MakeDocument(Pixels(3), baseline));

    fixture::ImageOptions progressive = Options(Layout::Monochrome, Compression::Jpeg);
    progressive.jpeg.progressive = true;
    ok &= Write(folder, "jpeg_progressive.fpx", fixture::MakeDocument(Pixels(1), progressive));

    fixture::ImageOptions restart = Options(Layout::Rgb, Compression::Jpeg);
    restart.jpeg.restartInterval = 1;
    restart.jpeg.tablesInTile = true;
    ok &= Write(folder, "jpeg_restart.fpx", fixture::MakeDocument(Pixels(3), restart));

    ok &= Write(folder, "ycc_opacity.fpx",
                fixture::MakeDocument(Pixels(4), Options(Layout::PhotoYccOpacity, Compression::Raw)));

    fixture::FpxSpec blurred = fixture::MakeDocument(Pixels(3), Options(Layout::Rgb, Compression::Raw));
    fixture::TransformSpec blur;
    blur.filterValue = -2.0f;
    blur.aspectRatio = 1.25f;
    blur.region = std::array<float, 4>{0.1f, 0.1f, 1.0f, 0.8f};
    blur.contrast = 1.5f;
    blur.colorTwist = std::array<float, 16>{0.9f, 0.1f, 0, 0, 0, 1, 0, 0, 0, 0.2f, 0.8f, 0, 0, 0, 0, 1};
    blurred.transforms.push_back(blur);
    ok &= Write(folder, "transform_blur.fpx", blurred);

    fixture::FpxSpec sharpened = fixture::MakeDocument(Pixels(1), Options(Layout::Monochrome, Compression::Raw));
    fixture::TransformSpec sharpen;
    sharpen.filterValue = 3.0f;
    sharpen.affine = std::array<float, 16>{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 30, 0, 0, 1};
    sharpened.transforms.push_back(sharpen);
    ok &= Write(folder, "transform_sharpen.fpx", sharpened);

    // Placements at the edge of having no area: one coefficient 0 (refused),
    // a scale of a pixel (imported).
    const std::array<float, 16> flat = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The image is 30 rows high, so a scale of 1/30 leaves one row, whereas the 0 in flat's sixth
    // coefficient leaves no height.
    const std::array<float, 16> tiny = {1.0f / 30, 0, 0, 0, 0, 1.0f / 30, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (const auto& [name, affine] : {std::pair{"placement_flat.fpx", flat}, std::pair{"placement_tiny.fpx", tiny}}) {
        fixture::FpxSpec doc = fixture::MakeDocument(Pixels(3), Options(Layout::Rgb, Compression::Raw));
        fixture::TransformSpec t;
        t.affine = affine;
        doc.transforms.push_back(t);
        ok &= Write(folder, name, doc);
    }

    // Without FILE arguments this loop does nothing and the folder gets 33 files, three for each
    // of the 11 documents above.
    for (int i = 2; i < argc; i++)
        ok &= Copy(folder, argv[i]);
    return ok ? 0 : 1;
}
