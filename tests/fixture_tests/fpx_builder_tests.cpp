// The FlashPix builder: the tree of storages and streams, the subimage header
// and data streams of whole images (pyramid, tiles, channel descriptors,
// single-colour and JPEG tiles), and the overrides for hostile documents.
#include <gtest/gtest.h>

#include <map>

#include "fixture/fixture.h"

namespace {

using fixture::Bytes;
using fixture::CfbNode;
using fixture::ImageOptions;
using fixture::Layout;

// Reads a little-endian value without a range check, so at + 3 must lie inside b.
uint32_t Get32(const Bytes& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Property ID -> value position (after the type word) in a property-set stream.
std::map<uint32_t, uint32_t> Properties(const Bytes& s)
{
    // Each stored position is past the type word, so callers find the value at at(id) and the type
    // at at(id) - 4.
    std::map<uint32_t, uint32_t> out;
    // The section's offset stands at byte 44, after the 28-byte stream header and the 16-byte
    // format ID. The section starts with its size and property count, followed by pairs of ID and
    // offset. Those offsets count from the section's start: with a section at 48, an offset of 24
    // puts the type word at 72 and the value at 76.
    const uint32_t section = Get32(s, 44);
    for (uint32_t i = 0, n = Get32(s, section + 4); i < n; ++i)
        out[Get32(s, section + 8 + 8 * i)] = section + Get32(s, section + 12 + 8 * i) + 4;
    return out;
}

struct TileEntry {
    int32_t offset, size, compression;
    std::array<uint8_t, 4> subtype;
};

// Reads the entries that are really present: the loop also stops at the end of the stream, so the
// result can be shorter than the stored tile count.
std::vector<TileEntry> TileTable(const Bytes& header)
{
    std::vector<TileEntry> t;
    // The nine header values start at byte 28. The tile count is the fourth and the table offset
    // the eighth, and that offset also counts from byte 28, so a value of 36 puts the table at
    // byte 64.
    const uint32_t count = Get32(header, 28 + 12), table = 28 + Get32(header, 28 + 28);
    for (uint32_t i = 0; i < count && table + 16 * i + 16 <= header.size(); ++i) {
        size_t p = table + 16 * i;
        t.push_back({int32_t(Get32(header, p)), int32_t(Get32(header, p + 4)), int32_t(Get32(header, p + 8)),
                     {header[p + 12], header[p + 13], header[p + 14], header[p + 15]}});
    }
    return t;
}

TEST(FpxBuilder, PyramidHalvesUntilOneTileHolds)
{
    struct Case {
        int w, h;
        // Odd sides round down when halved, so 65 becomes 32. A level is halved as long as either
        // side exceeds the tile, which is why 65 x 10 still gets a second level.
        std::vector<std::pair<int, int>> sizes;  // smallest first
    } cases[] = {
        {70, 46, {{35, 23}, {70, 46}}},   // the real samples' shape
        {64, 64, {{64, 64}}},
        {65, 10, {{32, 5}, {65, 10}}},
        {1024, 768, {{64, 48}, {128, 96}, {256, 192}, {512, 384}, {1024, 768}}},
    };
    for (const Case& c : cases) {
        fixture::PixelImage px = fixture::MakePixels(c.w, c.h, 1, [](int x, int y, int) { return x ^ y; });
        std::vector<std::pair<int, int>> sizes;
        for (const fixture::PixelImage& level : fixture::MakePyramid(px, 64))
            sizes.push_back({level.width, level.height});
        EXPECT_EQ(sizes, c.sizes) << c.w << "x" << c.h;
    }
    // 2 x 2 box average, rounded: (10 + 20 + 30 + 41 + 2) / 4 = 25.
    fixture::PixelImage px{2, 2, 1, {10, 20, 30, 41}};
    // A tile size of 1 forces the 2 x 2 image down to a single pixel, and front() is that smallest
    // level.
    EXPECT_EQ(fixture::MakePyramid(px, 1).front().pixels, Bytes{25});
}

TEST(FpxBuilder, RawImageTilesAndHeaderMatchThePixels)
{
    fixture::PixelImage px = fixture::MakePixels(100, 70, 3, [](int x, int y, int c) { return x * 3 + y * 5 + c * 70; });
    ImageOptions o;
    // CutTile gets the same pad value below, so the expected edge tiles are filled just as the
    // builder was told to fill its own.
    o.pad = 0x11;
    fixture::FpxSpec doc = fixture::MakeDocument(px, o);
    CfbNode root = fixture::BuildFpxTree(doc);
    std::vector<fixture::PixelImage> levels = fixture::MakePyramid(px, 64);
    // 100 x 70 halves to 50 x 35, which fits a single 64 x 64 tile. The loop below indexes both
    // levels, so the count must hold before going on.
    ASSERT_EQ(levels.size(), 2u);

    const Bytes& contents = root.Find("Data Object Store 000001/\x05Image Contents")->data;
    std::map<uint32_t, uint32_t> props = Properties(contents);
    // The value is the number of resolutions. In the 0x02 group the second byte of the ID is the
    // resolution index, smallest first: 0x02000000 is the width of the 50 x 35 level and
    // 0x02010001 the height of the 100 x 70 one.
    EXPECT_EQ(Get32(contents, props.at(0x01000000)), 2u);
    EXPECT_EQ(Get32(contents, props.at(0x01000002)), 100u);
    EXPECT_EQ(Get32(contents, props.at(0x02000000)), 50u);
    EXPECT_EQ(Get32(contents, props.at(0x02010001)), 70u);
    EXPECT_FALSE(props.count(0x03000002)) << "no JPEG tables, no table-set count";

    for (int r = 0; r < 2; ++r) {
        const std::string dir = "Data Object Store 000001/Resolution 000" + std::to_string(r);
        const Bytes& header = root.Find(dir + "/Subimage 0000 Header")->data;
        const Bytes& data = root.Find(dir + "/Subimage 0000 Data")->data;
        const fixture::PixelImage& level = levels[size_t(r)];
        // Rounds up, so a partly covered tile counts: 100 gives 163 / 64 = 2 and 70 gives 133 / 64
        // = 2, four tiles in all. The 50 x 35 level needs one.
        const uint32_t across = uint32_t(level.width + 63) / 64, down = uint32_t(level.height + 63) / 64;
        // In order: length of these nine values in bytes (9 x 4 = 36), width, height, tile count,
        // tile width and height, channels, table offset and bytes per table entry. The table
        // follows directly, so its offset is 36 too.
        const uint32_t expected[9] = {36, uint32_t(level.width), uint32_t(level.height), across * down, 64, 64, 3, 36, 16};
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(Get32(header, 28 + 4 * i), expected[i]) << "resolution " << r << " value " << i + 1;
        std::vector<TileEntry> tiles = TileTable(header);
        ASSERT_EQ(tiles.size(), across * down);
        for (uint32_t i = 0; i < tiles.size(); ++i) {
            EXPECT_EQ(tiles[i].compression, 0);
            // The size and range checks are ASSERTs because the copy below would otherwise run
            // past the end of data.
            ASSERT_EQ(tiles[i].size, 64 * 64 * 3);
            ASSERT_LE(size_t(28 + tiles[i].offset + tiles[i].size), data.size());
            // Tile offsets count from the end of the stream's 28-byte prefix, not from its first
            // byte.
            Bytes stored(data.begin() + 28 + tiles[i].offset, data.begin() + 28 + tiles[i].offset + tiles[i].size);
            // Tiles are numbered row by row: with two across, tile 3 is column 1, row 1.
            EXPECT_EQ(stored, fixture::CutTile(level, int(i % across), int(i / across), 64, 64, 0x11).pixels)
                << "resolution " << r << " tile " << i;
        }
    }
}

TEST(FpxBuilder, ChannelDescriptorsPerLayout)
{
    struct Case {
        Layout layout;
        std::vector<uint16_t> codes;
        bool uncalibrated;
        // The upper half of a descriptor is the colour space (1 monochrome, 2 PhotoYCC, 3 RGB)
        // with the top bit set when uncalibrated; the lower half is the channel code, 0x7FFE for
        // opacity. Code 2 of uncalibrated RGB is therefore 0x80030002.
        std::vector<uint32_t> descriptors;
    } cases[] = {
        {Layout::Monochrome, {}, true, {0x80010000}},
        {Layout::MonochromeOpacity, {}, true, {0x80010000, 0x80017FFE}},
        {Layout::PhotoYcc, {}, true, {0x80020000, 0x80020001, 0x80020002}},
        {Layout::PhotoYccOpacity, {}, true, {0x80020000, 0x80020001, 0x80020002, 0x80027FFE}},
        {Layout::Rgb, {}, false, {0x00030000, 0x00030001, 0x00030002}},
        {Layout::Rgb, {2, 1, 0}, true, {0x80030002, 0x80030001, 0x80030000}},
        {Layout::RgbOpacity, {}, true, {0x80030000, 0x80030001, 0x80030002, 0x80037FFE}},
    };
    for (const Case& c : cases) {
        const int channels = fixture::LayoutChannels(c.layout);
        fixture::PixelImage px = fixture::MakePixels(8, 8, channels, [](int x, int, int ch) { return x + ch; });
        ImageOptions o;
        o.layout = c.layout;
        // An empty list leaves the codes to the layout. The {2, 1, 0} case shows that given codes
        // are written in the order listed.
        o.channelCodes = c.codes;
        o.uncalibrated = c.uncalibrated;
        fixture::ImageSpec image = fixture::MakeImage(px, o);
        // 8 x 8 pixels fit in one tile, so the pyramid has a single level.
        ASSERT_EQ(image.resolutions.size(), 1u);
        EXPECT_EQ(image.resolutions[0].channels, c.descriptors) << int(c.layout);
        const Bytes contents = fixture::BuildImageContents(image);
        const uint32_t blob = Properties(contents).at(0x02000002);
        // A blob starts with its byte count, which does not include the count itself. Two words
        // precede the descriptors, so three channels give 8 + 12 = 20.
        EXPECT_EQ(Get32(contents, blob), 8u + 4u * channels) << "blob byte count";
        EXPECT_EQ(Get32(contents, blob + 4), 1u);
        EXPECT_EQ(Get32(contents, blob + 8), uint32_t(channels));
        EXPECT_EQ(Get32(contents, blob + 12), c.descriptors[0]);
    }
}

TEST(FpxBuilder, UniformTilesBecomeSingleColourAndJpegTilesNameTheirTables)
{
    // Left tile column uniform (grey 200), the rest a ramp; 100 x 40, one resolution.
    fixture::PixelImage px = fixture::MakePixels(100, 40, 3, [](int x, int, int c) { return x < 64 ? 200 - c : x + c; });
    ImageOptions o;
    o.compression = fixture::Compression::SingleColour;
    fixture::ImageSpec single = fixture::MakeImage(px, o);
    // back() is the full-size level, since levels run from smallest to largest. Two 64-pixel tiles
    // cover its width of 100.
    ASSERT_EQ(single.resolutions.back().tiles.size(), 2u);
    const fixture::TileSpec& flat = single.resolutions.back().tiles[0];
    EXPECT_EQ(flat.compression, fixture::kTileSingleColour);
    // The colour is kept in the subtype bytes, one per channel: 200 - c gives 200, 199 and 198,
    // and the fourth byte stays 0. That is why the tile needs no data.
    EXPECT_EQ(flat.subtype, (std::array<uint8_t, 4>{200, 199, 198, 0}));
    EXPECT_TRUE(flat.data.empty());
    // Asking for single-colour compression affects uniform tiles only; the ramp tile falls back to
    // raw.
    EXPECT_EQ(single.resolutions.back().tiles[1].compression, fixture::kTileRaw);

    o.compression = fixture::Compression::Jpeg;
    o.jpeg.convertRgb = true;
    o.tableSets = 2;
    // Table sets are numbered from 1, so index 2 means jpegTables[1].
    o.tableIndex = 2;
    fixture::ImageSpec jpeg = fixture::MakeImage(px, o);
    ASSERT_EQ(jpeg.jpegTables.size(), 2u);
    EXPECT_EQ(jpeg.jpegTables[0], jpeg.jpegTables[1]);
    const Bytes contents = fixture::BuildImageContents(jpeg);
    std::map<uint32_t, uint32_t> props = Properties(contents);
    EXPECT_EQ(Get32(contents, props.at(0x03000002)), 2u);
    // The second byte of the ID is the number of the table set, here 2. The property is a blob, so
    // its first word is the length of the tables.
    EXPECT_EQ(Get32(contents, props.at(0x03020001)), uint32_t(jpeg.jpegTables[1].size()));
    for (const fixture::TileSpec& t : jpeg.resolutions.back().tiles) {
        EXPECT_EQ(t.compression, fixture::kTileJpeg);
        // The last byte names the table set that the tile is to be decoded with, matching
        // tableIndex.
        EXPECT_EQ(t.subtype, (std::array<uint8_t, 4>{0, 0x22, 1, 2}));
        fixture::PixelImage out;
        // Tile data and tables are stored apart, so the decoder is handed both.
        EXPECT_TRUE(fixture::DecodeJpegOracle(jpeg.jpegTables[1], t.data, &out, true));
        // The right tile covers only 36 image columns but is still coded at the full tile width.
        EXPECT_EQ(out.width, 64);
    }
}

TEST(FpxBuilder, OverridesWriteHostileValuesAndLeaveOutParts)
{
    fixture::PixelImage px = fixture::MakePixels(100, 70, 1, [](int x, int y, int) { return x + y; });
    ImageOptions o;
    o.layout = Layout::Monochrome;
    fixture::FpxSpec doc = fixture::MakeDocument(px, o);
    fixture::ImageSpec& img = doc.images[0];
    // Index 1 is the full 100 x 70 level, which has four tiles; index 0 is the 50 x 35 one.
    fixture::ResolutionSpec& full = img.resolutions[1];
    // The overrides change only what the table says. The data stays laid out as for ordinary
    // tiles, which the checks at the end show: tile 1 keeps its usual offset, and the stream still
    // holds four whole tiles although tile 1 claims size 0.
    full.tiles[0].offset = 1 << 30;
    full.tiles[1].size = 0;
    full.tiles[2].compression = -1;
    full.tiles[3].subtype[3] = 9;
    // The header claims nine tiles, but only the four real entries are written.
    full.header.tileCount = 9;
    // The nine values end at 36, so an offset of 100 leaves 64 bytes between them and the table.
    full.header.tableOffset = 100;
    full.tileGap = 5;
    // kAbsent leaves the property out altogether instead of writing some value for it; 0x01000003
    // is looked for below and must be missing.
    img.fullHeight = fixture::kAbsent;
    img.resolutions[0].colourProperty = false;
    img.resolutions[0].dataStream = false;
    doc.summary.present = false;
    // Deliberately disagrees with the list of data objects, which holds two.
    doc.globalInfo.highestObject = 3;
    doc.globalInfo.transformNumber = fixture::kAbsent;
    doc.dataObjects = std::vector<fixture::DataObjectSpec>(2);
    (*doc.dataObjects)[1].number = 2;
    (*doc.dataObjects)[1].usable = 0u;
    (*doc.dataObjects)[1].usableType = fixture::kVtUi2;

    CfbNode root = fixture::BuildFpxTree(doc);
    EXPECT_EQ(root.Child("\x05SummaryInformation"), nullptr);
    EXPECT_EQ(root.Find("Data Object Store 000001/Resolution 0000/Subimage 0000 Data"), nullptr);
    EXPECT_NE(root.Find("Data Object Store 000001/Resolution 0000/Subimage 0000 Header"), nullptr);

    const Bytes& global = root.Child("\x05Global Info")->data;
    std::map<uint32_t, uint32_t> g = Properties(global);
    EXPECT_EQ(Get32(global, g.at(0x00010101)), 3u);
    EXPECT_FALSE(g.count(0x00010102));
    const Bytes& obj2 = root.Child("\x05" "Data Object 000002")->data;
    // Four bytes before the value is the type word, which shows that usableType replaced the type
    // as well as the value.
    EXPECT_EQ(Get32(obj2, Properties(obj2).at(0x00010100) - 4), uint32_t(fixture::kVtUi2));
    EXPECT_EQ(Get32(obj2, Properties(obj2).at(0x00010100)), 0u);
    EXPECT_NE(root.Child("\x05" "Data Object 000001"), nullptr);

    const Bytes& contents = root.Find("Data Object Store 000001/\x05Image Contents")->data;
    std::map<uint32_t, uint32_t> c = Properties(contents);
    EXPECT_TRUE(c.count(0x01000002));
    EXPECT_FALSE(c.count(0x01000003));
    // colourProperty was switched off for resolution 0 only, so resolution 1 must keep its own
    // property, 0x02010002.
    EXPECT_FALSE(c.count(0x02000002));
    EXPECT_TRUE(c.count(0x02010002));

    const Bytes& header = root.Find("Data Object Store 000001/Resolution 0001/Subimage 0000 Header")->data;
    EXPECT_EQ(Get32(header, 28 + 12), 9u);
    EXPECT_EQ(header.size(), 28u + 100u + 4u * 16u) << "four entries written at table offset 100";
    const size_t table = 28 + 100;
    EXPECT_EQ(Get32(header, table), uint32_t(1 << 30));
    EXPECT_EQ(Get32(header, table + 16 + 4), 0u);
    // The compression of -1 is written as its two's complement bit pattern.
    EXPECT_EQ(Get32(header, table + 32 + 8), 0xFFFFFFFFu);
    // The fourth entry starts at 3 x 16 = 48, and byte 15 is the last of its subtype bytes.
    EXPECT_EQ(header[table + 48 + 15], 9);
    // With a gap of 5 filler bytes before each tile, tile 1 starts at 5 + 4096 + 5.
    EXPECT_EQ(Get32(header, table + 16), 4106u);
    const Bytes& data = root.Find("Data Object Store 000001/Resolution 0001/Subimage 0000 Data")->data;
    // One channel gives 64 x 64 = 4096 bytes per tile. Each tile has a gap in front of it and none
    // follows the last.
    EXPECT_EQ(data.size(), 28u + 4u * (5u + 4096u));
    // The first byte after the 28-byte prefix belongs to the gap before tile 0, so it holds the
    // filler and not a pixel.
    EXPECT_EQ(data[28], 0xA5);
}

TEST(FpxBuilder, TransformsAndWriteToPath)
{
    fixture::PixelImage px = fixture::MakePixels(10, 10, 3, [](int, int, int c) { return c; });
    fixture::FpxSpec doc = fixture::MakeDocument(px);
    fixture::TransformSpec t;
    t.number = 4;
    t.aspectRatio = 2.0f;
    // The matrix is all zeros because only its type and element count are checked below.
    t.colorTwist = std::array<float, 16>{};
    doc.transforms.push_back(t);
    CfbNode root = fixture::BuildFpxTree(doc);
    const Bytes& global = root.Child("\x05Global Info")->data;
    EXPECT_EQ(Get32(global, Properties(global).at(0x00010102)), 4u) << "transform number follows the transform";
    const Bytes& tr = root.Child("\x05Transform 000004")->data;
    std::map<uint32_t, uint32_t> p = Properties(tr);
    // Only the two fields that were set become properties; the unset ones leave no trace.
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(Get32(tr, p.at(0x10000000)), 0x40000000u);  // 2.0f
    // 0x1004 is a vector (0x1000) of 32-bit floats (4). A vector value begins with its element
    // count, here 16, ahead of the elements.
    EXPECT_EQ(Get32(tr, p.at(0x10000004) - 4), 0x1004u);
    EXPECT_EQ(Get32(tr, p.at(0x10000004)), 16u);

    const std::string path = std::string(FPX_BINARY_DIR) + "/fixture_write_test.fpx";
    ASSERT_TRUE(fixture::WriteFpx(path, doc));
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // One byte more than expected, so that a file that is too long also shows up as a difference
    // instead of being cut to the right length.
    Bytes back(fixture::BuildFpx(doc).size() + 1);
    back.resize(std::fread(back.data(), 1, back.size(), f));
    std::fclose(f);
    // The file is removed before the comparison, so a mismatch does not leave it behind in the
    // build directory.
    std::remove(path.c_str());
    EXPECT_EQ(back, fixture::BuildFpx(doc));
}

}  // namespace
