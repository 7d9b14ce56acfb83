// The fixtures of render_cases.h and their import.
#include "render_cases.h"

#include <array>
#include <cstring>
#include <memory>
#include <optional>

#include <w32_test.h>

#include "import_harness.h"

namespace rendercases {

// One import of the file image from a global block at the full resolution.
Outcome ImportAt(const Bytes& file, const char* threads, int32_t stopAtStep, int32_t failAllocationAt)
{
    ThreadSetting setting(threads);
    fpxtest::Import imp;
    imp.host.stopAtStep = stopAtStep;
    imp.host.confirmStop = true;
    imp.Load(file);

    Outcome out;
    const int32_t before = W32GlobalAllocCalls();
    W32FailGlobalAllocAt(failAllocationAt);
    out.code = imp.Run();
    W32FailGlobalAllocAt(0);
    out.allocations = W32GlobalAllocCalls() - before;
    out.use = LastRenderThreadUse();
    out.metafile = imp.Metafile();
    out.calls = imp.host.calls;
    return out;
}

int32_t ProgressSteps(const Outcome& o)
{
    int32_t n = 0;
    for (const Call& c : o.calls)
        n += c.kind == 0 && c.code == 0;
    return n;
}

namespace {

// 6 x 4 tiles of 64 (the last column and row partly outside the image).
constexpr int kWidth = 330, kHeight = 200;

fixture::PixelImage Photo(int channels)
{
    return fixture::MakePixels(kWidth, kHeight, channels, [](int x, int y, int c) {
        return (x * 7 + y * 3 + c * 50 + (x * y) % 17 + ((x / 9 + y / 13) % 3) * 40) & 0xff;
    });
}

// Flat blocks (single-colour tiles) beside textured ones.
fixture::PixelImage Patchwork()
{
    return fixture::MakePixels(kWidth, kHeight, 3, [](int x, int y, int c) {
        if ((x / 64 + y / 64) % 2 == 0)
            return 40 + 60 * c + (x / 64) * 10;
        return (x * 5 + y * 11 + c * 30) & 0xff;
    });
}

fixture::ImageOptions Jpeg(fixture::Layout layout = fixture::Layout::Rgb)
{
    fixture::ImageOptions o;
    o.layout = layout;
    o.compression = fixture::Compression::Jpeg;
    o.jpeg.quality = 80;
    o.jpeg.convertRgb = layout == fixture::Layout::Rgb || layout == fixture::Layout::RgbOpacity;
    return o;
}

fixture::ImageOptions Raw(fixture::Layout layout)
{
    fixture::ImageOptions o;
    o.layout = layout;
    return o;
}

fixture::ResolutionSpec& Full(fixture::FpxSpec& doc)
{
    return doc.images[0].resolutions.back();
}

}  // namespace

std::vector<Case> Cases()
{
    using fixture::Layout;
    std::vector<Case> cases;
    auto add = [&](const std::string& name, const fixture::FpxSpec& doc, bool parallel = true) {
        cases.push_back({name, fixture::BuildFpx(doc), parallel});
    };
    add("raw_rgb", fixture::MakeDocument(Photo(3), Raw(Layout::Rgb)));
    add("raw_mono", fixture::MakeDocument(Photo(1), Raw(Layout::Monochrome)));
    add("raw_rgb_opacity", fixture::MakeDocument(Photo(4), Raw(Layout::RgbOpacity)));
    add("raw_photoycc", fixture::MakeDocument(Photo(3), Raw(Layout::PhotoYcc)));
    add("raw_photoycc_opacity", fixture::MakeDocument(Photo(4), Raw(Layout::PhotoYccOpacity)));
    {
        fixture::ImageOptions o = Raw(Layout::Rgb);
        o.uniformAsSingleColour = true;
        add("single_colour_and_raw", fixture::MakeDocument(Patchwork(), o));
        o = Jpeg();
        o.uniformAsSingleColour = true;
        add("single_colour_and_jpeg", fixture::MakeDocument(Patchwork(), o));
    }
    add("jpeg_baseline", fixture::MakeDocument(Photo(3), Jpeg()));
    {
        fixture::ImageOptions o = Jpeg();
        o.jpeg.progressive = true;   // each tile carries the Huffman tables of its scans
        add("jpeg_progressive", fixture::MakeDocument(Photo(3), o));
        o = Jpeg();
        o.jpeg.restartInterval = 2;
        add("jpeg_restarts", fixture::MakeDocument(Photo(3), o));
        o = Jpeg();
        o.channelCodes = {2, 1, 0};   // stored blue, green, red; the YCbCr tiles end the reordering
        add("jpeg_reordered_channels", fixture::MakeDocument(Photo(3), o));
    }
    add("jpeg_mono", fixture::MakeDocument(Photo(1), Jpeg(Layout::Monochrome)));
    add("jpeg_rgb_opacity", fixture::MakeDocument(Photo(4), Jpeg(Layout::RgbOpacity)));
    add("jpeg_photoycc", fixture::MakeDocument(Photo(3), Jpeg(Layout::PhotoYcc)));
    add("jpeg_photoycc_opacity", fixture::MakeDocument(Photo(4), Jpeg(Layout::PhotoYccOpacity)));
    {
        // Damaged tiles in several rows: cut short, junk, an unknown compression.
        fixture::FpxSpec doc = fixture::MakeDocument(Photo(3), Jpeg());
        std::vector<fixture::TileSpec>& tiles = Full(doc).tiles;
        tiles[1].data.resize(tiles[1].data.size() / 2);
        tiles[8].data.assign(300, 0x5a);
        tiles[9].compression = 7;
        tiles[22].data.resize(40);
        add("damaged_tiles", doc);
    }
    {
        // A missing tile in the third row ends the import there with 14.
        fixture::FpxSpec doc = fixture::MakeDocument(Photo(3), Jpeg());
        Full(doc).tiles[15].compression = -1;
        add("absent_tile", doc);
    }
    {
        // Every tile carries its own (optimised) tables.
        fixture::ImageOptions o = Jpeg();
        o.jpeg.tablesInTile = true;
        o.jpeg.optimizeCoding = true;
        add("tables_in_every_tile", fixture::MakeDocument(Photo(3), o));
    }
    {
        // One tile in the second row defines tables of its own; every later
        // tile is decoded with them, as the serial path decodes it.
        fixture::FpxSpec doc = fixture::MakeDocument(Photo(3), Jpeg());
        fixture::JpegOptions own = Jpeg().jpeg;
        own.tablesInTile = true;
        own.optimizeCoding = true;
        fixture::TileSpec& tile = Full(doc).tiles[9];
        tile.data = fixture::EncodeJpegTile(fixture::CutTile(Photo(3), 3, 1, 64, 64), own);
        add("tables_defined_mid_image", doc);
    }
    {
        struct Filtered {
            const char* name;
            std::optional<float> filterValue, contrast;
            std::optional<std::array<float, 16>> twist;
        } filtered[] = {
            {"blur", -3.0f, {}, {}},
            {"sharpen", 2.0f, {}, {}},
            {"contrast", {}, 1.5f, {}},
            {"twist", {}, {}, std::array<float, 16>{0.8f, 0, 0, 0, 0, 1, 0, 0, 0, 0.5f, 1, 0, 20, 0, 0, 1}},
        };
        for (const Filtered& f : filtered) {
            fixture::FpxSpec doc = fixture::MakeDocument(Photo(3), Jpeg());
            fixture::TransformSpec t;
            t.filterValue = f.filterValue;
            t.contrast = f.contrast;
            t.colorTwist = f.twist;
            doc.transforms.push_back(t);
            add(std::string("filter_") + f.name, doc);
        }
    }
    {
        // Tiles that leave part of their slot as the tile row above left it
        // (JPEG tiles of no frame at all, a raw tile cut short at the end of
        // the stream), under colour steps that run again over what is left
        // (a gentle twist, so that a step run once too often shows);
        // a damaged tile among them. The rows are decoded into two strips in
        // turn, so what is left must come from the row above, not from the
        // row before that.
        const std::array<float, 16> twist{0.9f, 0.1f, 0, 6, 0, 1, 0.1f, 0, 0, 0, 0.8f, -4, 0, 0, 0, 1};
        const Bytes empty{0xff, 0xd8, 0xff, 0xd9};
        fixture::ImageOptions plain = Jpeg();
        plain.jpeg.convertRgb = false;   // no YCbCr step, which would saturate what is left
        fixture::FpxSpec doc = fixture::MakeDocument(Photo(3), plain);
        std::vector<fixture::TileSpec>& tiles = Full(doc).tiles;
        tiles[13].data = empty;
        tiles[19].data = empty;
        tiles[8].data.assign(300, 0x5a);
        fixture::TransformSpec t;
        t.colorTwist = twist;
        t.contrast = 1.3f;
        doc.transforms.push_back(t);
        add("stale_slots_coloured", doc);

        fixture::ImageOptions o = Raw(Layout::Rgb);
        o.channelCodes = {2, 1, 0};   // reordered on the workers, never ended (no YCbCr tiles)
        doc = fixture::MakeDocument(Photo(3), o);
        Full(doc).tiles.back().data.resize(64 * 3 * 3 + 10);   // the last row's 8 shown rows: 3 read
        fixture::TransformSpec c;
        c.contrast = 0.8f;
        doc.transforms.push_back(c);
        add("raw_reordered_cut_short", doc);

        // Tile 9 defines tables of its own, so the rest of its row is read
        // again on the calling thread; tile 10 of that row leaves its slot
        // as the row above left it, and the colour steps run once over it.
        doc = fixture::MakeDocument(Photo(3), plain);
        fixture::JpegOptions own = plain.jpeg;
        own.tablesInTile = true;
        own.optimizeCoding = true;
        Full(doc).tiles[9].data = fixture::EncodeJpegTile(fixture::CutTile(Photo(3), 3, 1, 64, 64), own);
        Full(doc).tiles[10].data = empty;
        fixture::TransformSpec w;
        w.colorTwist = twist;
        doc.transforms.push_back(w);
        add("tables_defined_mid_image_coloured", doc);

        // Channels stored blue, green, red, reordered until a YCbCr tile in
        // the third row ends it, under a blur: the rows finished before it
        // keep their order although the next row is looked at before they
        // are written.
        fixture::ImageOptions reordered = plain;
        reordered.channelCodes = {2, 1, 0};
        doc = fixture::MakeDocument(Photo(3), reordered);
        fixture::JpegOptions ycc = reordered.jpeg;
        ycc.convertRgb = true;
        ycc.sampling = {{1, 1}, {1, 1}, {1, 1}};
        fixture::TileSpec& marked = Full(doc).tiles[14];
        marked.data = fixture::EncodeJpegTile(fixture::CutTile(Photo(3), 2, 2, 64, 64), ycc);
        marked.subtype[2] = 1;
        fixture::TransformSpec b;
        b.filterValue = -2.0f;
        doc.transforms.push_back(b);
        add("filter_reordering_ended_mid_image", doc);
    }
    {
        // Placements whose bands are not all written in place: a clipping
        // region that cuts the bands of some tile rows and not others, a
        // mirror (no band in place), half size (bands of one row collapse and
        // record nothing).
        struct Placed {
            const char* name;
            std::optional<std::array<float, 16>> affine;
            std::optional<std::array<float, 4>> region;
        } placed[] = {
            {"clipped_region", {}, std::array<float, 4>{0.25f, 0.125f, 1.0f, 0.75f}},
            {"mirrored", std::array<float, 16>{-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {}},
            {"half_size", std::array<float, 16>{0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {}},
        };
        for (const Placed& k : placed) {
            fixture::FpxSpec doc = fixture::MakeDocument(Photo(3), Jpeg());
            fixture::TransformSpec t;
            t.affine = k.affine;
            t.region = k.region;
            doc.transforms.push_back(t);
            add(std::string("placed_") + k.name, doc);
        }
    }
    {
        // Tiles that carry their tables and stop part-way: a tile cut inside
        // its Huffman segment, one cut inside its scan, one whose Huffman
        // segment names a class that does not exist; each later tile decodes
        // with the tables the serial order leaves it.
        fixture::ImageOptions o = Jpeg();
        o.jpeg.tablesInTile = true;
        o.jpeg.optimizeCoding = true;
        fixture::FpxSpec doc = fixture::MakeDocument(Photo(3), o);
        std::vector<fixture::TileSpec>& tiles = Full(doc).tiles;
        auto segment = [](const Bytes& data, uint8_t marker) {
            for (size_t i = 2; i + 1 < data.size(); ++i)
                if (data[i] == 0xff && data[i + 1] == marker)
                    return i;
            return data.size();
        };
        tiles[2].data.resize(segment(tiles[2].data, 0xc4) + 30);
        tiles[7].data.resize(tiles[7].data.size() * 2 / 3);
        tiles[14].data[segment(tiles[14].data, 0xc4) + 4] = 0x27;
        add("tables_in_every_tile_damaged", doc);

        // PhotoYCC with opacity, and PhotoYCC, their tables in every tile.
        o = Jpeg(Layout::PhotoYccOpacity);
        o.jpeg.tablesInTile = true;
        add("photoycc_opacity_tables_in_every_tile", fixture::MakeDocument(Photo(4), o));
        o = Jpeg(Layout::PhotoYcc);
        o.jpeg.tablesInTile = true;
        add("photoycc_tables_in_every_tile", fixture::MakeDocument(Photo(3), o));

        // Progressive tiles with their quantisation tables too, some cut
        // part-way through their scans (decoded again up to the last whole
        // scan), one cut inside its first scan's header and one with a
        // Huffman segment between scans that cannot be read.
        o = Jpeg();
        o.jpeg.progressive = true;
        o.jpeg.tablesInTile = true;
        doc = fixture::MakeDocument(Photo(3), o);
        std::vector<fixture::TileSpec>& cut = Full(doc).tiles;
        cut[1].data.resize(cut[1].data.size() / 2);
        cut[8].data.resize(cut[8].data.size() * 4 / 5);
        cut[10].data.resize(segment(cut[10].data, 0xda) + 6);
        const size_t firstScan = segment(cut[16].data, 0xda);
        const size_t laterTables = segment(Bytes(cut[16].data.begin() + firstScan, cut[16].data.end()), 0xc4);
        if (firstScan + laterTables + 4 < cut[16].data.size())
            cut[16].data[firstScan + laterTables + 4] = 0x37;
        add("progressive_tables_in_tile_damaged", doc);
    }
    {
        // Tile rows whose strip the band limit (lowered in the tests) cuts
        // into bands of rows: single-colour and raw tiles of 256 x 256, the
        // last column and row partly outside the image, under placements
        // in place and not, with a damaged tile, colour steps and an opacity.
        auto tall = [](int channels) {
            return fixture::MakePixels(500, 600, channels, [](int x, int y, int c) {
                if ((x / 256 + y / 256) % 2 == 0)
                    return 30 + 70 * c + (x / 256) * 20 + (y / 256) * 9;
                return (x * 5 + y * 3 + c * 40 + (x * y) % 13) & 0xff;
            });
        };
        auto tallRaw = [](Layout layout) {
            fixture::ImageOptions o = Raw(layout);
            o.tileSize = 256;
            o.uniformAsSingleColour = true;
            return o;
        };
        add("tall_single_colour_and_raw", fixture::MakeDocument(tall(3), tallRaw(Layout::Rgb)));
        add("tall_raw_mono", fixture::MakeDocument(tall(1), tallRaw(Layout::Monochrome)));
        add("tall_raw_photoycc_opacity", fixture::MakeDocument(tall(4), tallRaw(Layout::PhotoYccOpacity)));
        fixture::FpxSpec doc = fixture::MakeDocument(tall(3), tallRaw(Layout::Rgb));
        Full(doc).tiles[3].compression = 0x7f;   // a compression no tile has: grey
        fixture::TransformSpec t;
        t.affine = std::array<float, 16>{-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        t.contrast = 1.2f;
        doc.transforms.push_back(t);
        add("tall_mirrored_damaged", doc);
        doc = fixture::MakeDocument(tall(3), tallRaw(Layout::Rgb));
        Full(doc).tiles.back().data.resize(256 * 3 * 40 + 7);   // cut short: read as a whole strip
        add("tall_raw_cut_short", doc);

        // Baseline JPEG tiles of 256 x 256 in two tile columns: plain; with
        // restart markers, a tile cut part-way through its scan, one that
        // defines tables of its own which every later tile decodes with, a
        // progressive tile among them; and one tile column alone (serial).
        auto tallJpeg = [](bool convertRgb) {
            fixture::ImageOptions o = Jpeg();
            o.tileSize = 256;
            o.jpeg.convertRgb = convertRgb;
            return o;
        };
        add("tall_jpeg", fixture::MakeDocument(tall(3), tallJpeg(true)));
        fixture::ImageOptions restarts = tallJpeg(false);
        restarts.jpeg.restartInterval = 3;
        doc = fixture::MakeDocument(tall(3), restarts);
        std::vector<fixture::TileSpec>& tiles = Full(doc).tiles;
        tiles[0].data.resize(tiles[0].data.size() * 3 / 5);
        fixture::JpegOptions own = restarts.jpeg;
        own.tablesInTile = true;
        own.optimizeCoding = true;
        tiles[3].data = fixture::EncodeJpegTile(fixture::CutTile(tall(3), 1, 1, 256, 256), own);
        fixture::JpegOptions progressive = restarts.jpeg;
        progressive.progressive = true;
        tiles[4].data = fixture::EncodeJpegTile(fixture::CutTile(tall(3), 0, 2, 256, 256), progressive);
        add("tall_jpeg_restarts_damaged_own_tables", doc);
        add("tall_jpeg_one_column", fixture::MakeDocument(fixture::MakePixels(250, 600, 3, [](int x, int y, int c) {
                                        return (x * 3 + y * 2 + c * 60 + (x * y) % 11) & 0xff;
                                    }),
                                                          tallJpeg(true)),
            false);
        // One tile column with restart markers: a tile cut part-way, then one
        // defining tables of its own, which the last tile decodes with.
        fixture::PixelImage column = fixture::MakePixels(250, 600, 3, [](int x, int y, int c) {
            return (x * 4 + y + c * 70 + (x * y) % 7) & 0xff;
        });
        doc = fixture::MakeDocument(column, restarts);
        std::vector<fixture::TileSpec>& cut = Full(doc).tiles;
        cut[0].data.resize(cut[0].data.size() * 3 / 5);
        cut[1].data = fixture::EncodeJpegTile(fixture::CutTile(column, 0, 1, 256, 256), own);
        add("tall_jpeg_one_column_damaged_own_tables", doc, false);
    }
    // One tile row, and one tile column: the serial path.
    add("one_tile_row", fixture::MakeDocument(fixture::MakePixels(330, 50, 3, [](int x, int y, int c) {
                            return (x + y + c) & 0xff;
                        }),
                                              Jpeg()),
        false);
    add("one_tile_column", fixture::MakeDocument(fixture::MakePixels(60, 200, 3, [](int x, int y, int c) {
                               return (x * 2 + y + c) & 0xff;
                           }),
                                                 Jpeg()),
        false);
    return cases;
}

}  // namespace rendercases
