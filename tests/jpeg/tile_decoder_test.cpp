// Whole tiles made by hand with flat Huffman tables: restart intervals and
// resynchronisation, tables defined in a tile changing its set, several
// scans one after the other, skipped segments, the output size limit, the
// opacity output mode and the scan limit.
#include "jpeg_test_support.h"

#include "render/colour.h"

using namespace jpegtest;

namespace {

// The set every hand-made tile selects: flat Huffman tables, quantisation 0 = q0.
struct FlatSet : TableSet {
    explicit FlatSet(uint8_t q0 = 1)
    {
        StreamWriter w;
        w.FlatTables();
        w.Dqt(0, q0);
        w.Eoi();
        EXPECT_EQ(Parse(w.bytes), 0);
    }
};

// A grey 64 x 16 tile of 16 MCUs whose MCU i has every sample 128 + i (DC
// 8 i with quantisation 1), restart markers every `interval` MCUs. With
// cutFirstInterval the data of MCU 0 stops after its DC code, so the bit
// reader runs into the first RST marker and must not skip another one.
Bytes RestartTile(int interval, bool cutFirstInterval = false)
{
    StreamWriter s;
    s.Soi();
    if (interval)
        s.Dri(static_cast<uint16_t>(interval));
    s.Sof(0xFFC0, 64, 16, {{1, 0x11, 0}});
    s.Sos({{1, 0x00}});
    BitWriter w;
    int predictor = 0;
    for (int i = 0; i < 16; i++) {
        if (interval && i > 0 && i % interval == 0) {
            s.Raw(w.Finish());
            w = BitWriter();
            s.Rst(i / interval - 1);
            predictor = 0;
        }
        if (i == 0 && cutFirstInterval)
            PutDc(&w, 0, 0);
        else
            PutBlock(&w, 8 * i - predictor);
        predictor = 8 * i;
    }
    s.Raw(w.Finish());
    s.Eoi();
    return s.bytes;
}

void ExpectMcuLevels(const Bytes& out)
{
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 64; x++)
            ASSERT_EQ(out[64 * y + x], 128 + (y / 8) * 8 + x / 8) << x << "," << y;
}

}  // namespace

TEST(JpegTile, RestartIntervalsResynchroniseAndResetPredictors)
{
    for (int interval : {0, 1, 4, 3}) {
        SCOPED_TRACE(interval);
        LiveCounts counts;
        {
            FlatSet set;
            Bytes out;
            ASSERT_EQ(DecodeTile(RestartTile(interval), &set.set, &out, 64 * 16, 0x11), 0);
            ExpectMcuLevels(out);
        }
        counts.Check();
    }
}

TEST(JpegTile, MarkerMetByTheBitReaderIsNotSkippedTwice)
{
    FlatSet set;
    Bytes out;
    ASSERT_EQ(DecodeTile(RestartTile(1, true), &set.set, &out, 64 * 16, 0x11), 0);
    ExpectMcuLevels(out);

    // The last block runs into EOI: the tile ends at that EOI.
    StreamWriter s;
    s.Soi();
    s.Sof(0xFFC0, 8, 8, {{1, 0x11, 0}});
    s.Sos({{1, 0x00}});
    BitWriter w;
    PutDc(&w, 4, 8);
    s.Raw(w.Finish());
    s.Eoi();
    ASSERT_EQ(DecodeTile(s.bytes, &set.set, &out, 64, 0x11), 0);
    EXPECT_EQ(out[0], 129);
}

TEST(JpegTile, QuantTableDefinedInATileChangesTheSetForLaterTiles)
{
    auto tile = [](bool withDqt) {
        StreamWriter s;
        s.Soi();
        if (withDqt)
            s.Dqt(0, 16);
        s.Sof(0xFFC0, 8, 8, {{1, 0x11, 0}});
        s.Sos({{1, 0x00}});
        BitWriter w;
        PutBlock(&w, 8);
        s.Raw(w.Finish());
        s.Eoi();
        return s.bytes;
    };
    LiveCounts counts;
    {
        FlatSet set;
        Bytes out;
        ASSERT_EQ(DecodeTile(tile(false), &set.set, &out, 64, 0x11), 0);
        EXPECT_EQ(out[0], 129);   // DC 8 x 1
        ASSERT_EQ(DecodeTile(tile(true), &set.set, &out, 64, 0x11), 0);
        EXPECT_EQ(out[0], 144);   // DC 8 x 16
        ASSERT_EQ(DecodeTile(tile(false), &set.set, &out, 64, 0x11), 0);
        EXPECT_EQ(out[63], 144) << "the next tile of the set uses the replaced table";
        EXPECT_EQ(W32LiveGlobalBlocks() - counts.global, 3) << "two Huffman tables and one quantisation table";
    }
    counts.Check();
}

TEST(JpegTile, ScansFollowOneAnotherAndSegmentsAreSkipped)
{
    // Three single-component scans of a 0x11 frame write three planes in turn;
    // each plane is dequantised with the table of the component its scan names.
    StreamWriter s;
    s.Soi();
    s.Segment(0xFFE0, {'J', 'F', 'I', 'F', 0, 0xFF, 0xD9, 0xFF, 0xC0});
    s.Segment(0xFFFE, {'h', 'i'});
    s.Dqt(1, 2);
    s.Dqt(2, 4);
    s.Segment(0xFFCC, {0x00, 0x11});   // DAC: skipped by its length
    s.Sof(0xFFC0, 8, 8, {{1, 0x11, 0}, {2, 0x11, 1}, {3, 0x11, 2}});
    for (uint8_t id : {1, 2, 3}) {
        s.Sos({{id, 0x00}});
        BitWriter w;
        PutBlock(&w, 8);
        s.Raw(w.Finish());
    }
    s.Eoi();
    FlatSet set;
    Bytes out;
    ASSERT_EQ(DecodeTile(s.bytes, &set.set, &out, 3 * 64, 0x11), 0);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 64), Bytes(64, 129));
    EXPECT_EQ(Bytes(out.begin() + 64, out.begin() + 128), Bytes(64, 130));
    EXPECT_EQ(Bytes(out.begin() + 128, out.begin() + 192), Bytes(64, 132));
    EXPECT_EQ(out[192], 0xCD);
}

TEST(JpegTile, OutputThatDoesNotFitIsNotWritten)
{
    // 50 x 40 under 0x22 writes the whole 64 x 48 MCU area: 9216 bytes.
    StreamWriter s;
    s.Soi();
    s.Sof(0xFFC0, 50, 40, {{1, 0x22, 0}, {2, 0x11, 0}, {3, 0x11, 0}});
    s.Sos({{1, 0x00}, {2, 0x00}, {3, 0x00}});
    BitWriter w;
    for (int mcu = 0; mcu < 12; mcu++)
        for (int block = 0; block < 6; block++)
            PutBlock(&w, 0);
    s.Raw(w.Finish());
    s.Eoi();
    FlatSet set;
    Bytes out;
    ASSERT_EQ(DecodeTile(s.bytes, &set.set, &out, 64 * 48 * 3, 0x22), 0);
    EXPECT_EQ(out[64 * 48 * 3 - 1], 128);
    EXPECT_EQ(DecodeTile(s.bytes, &set.set, &out, 64 * 48 * 3 - 1, 0x22), 27);
    EXPECT_EQ(out, Bytes(64 * 48 * 3 - 1 + 16, 0xCD));
}

TEST(JpegTile, OpacityModeTurnsFourPlanesIntoRgb)
{
    // Y 100, C1 156, C2 137, opacity 255: DC-only blocks, quantisation 8.
    StreamWriter s;
    s.Soi();
    s.Sof(0xFFC0, 8, 8, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}, {4, 0x11, 0}});
    s.Sos({{1, 0x00}, {2, 0x00}, {3, 0x00}, {4, 0x00}});
    BitWriter w;
    for (int diff : {-28, 28, 9, 127})
        PutBlock(&w, diff);
    s.Raw(w.Finish());
    s.Eoi();
    std::vector<int16_t> tables(5 * 256);
    BuildPhotoYccTables(&tables[0], &tables[256], &tables[512], &tables[768], &tables[1024]);
    int16_t* const slots[5] = {&tables[0], &tables[256], &tables[512], &tables[768], &tables[1024]};
    FlatSet set(8);
    Bytes out;
    ASSERT_EQ(DecodeTile(s.bytes, &set.set, &out, 192, 0x11, slots, 1), 0);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 192), Bytes(192, 136));
    // Without the opacity mode the same scan interleaves its first three planes.
    ASSERT_EQ(DecodeTile(s.bytes, &set.set, &out, 192, 0x11), 0);
    EXPECT_EQ(out[0], 100);
    EXPECT_EQ(out[1], 156);
    EXPECT_EQ(out[2], 137);
}

TEST(JpegTile, ScanCountIsBounded)
{
    // A progressive 8 x 8 grey tile: one DC first scan, then DC refinements.
    auto tile = [](int refinements) {
        StreamWriter s;
        s.Soi();
        s.Sof(0xFFC2, 8, 8, {{1, 0x11, 0}});
        s.Sos({{1, 0x00}}, 0, 0, 0x01);
        s.Raw({0x0F});
        for (int i = 0; i < refinements; i++) {
            s.Sos({{1, 0x00}}, 0, 0, 0x10);
            s.Raw({0x7F});
        }
        s.Eoi();
        return s.bytes;
    };
    FlatSet set;
    Bytes out;
    EXPECT_EQ(DecodeTile(tile(kMaxScansPerTile - 1), &set.set, &out, 64, 0x11), 0);
    EXPECT_EQ(out[0], 128);
    // The scan past the bound fails; the scans before it stand.
    EXPECT_EQ(DecodeTile(tile(kMaxScansPerTile), &set.set, &out, 64, 0x11), kJpegPartial);
}

// The walk that lets a tile be read in bands answers true only for one
// baseline frame covering the output exactly in MCUs and a first scan of
// every component: anything that could leave part of the output unwritten,
// or that the walk does not know, is refused.
TEST(JpegTile, FillsOutputOnlyForOneBaselineFrameAndAScanOfEveryComponent)
{
    using Build = void (*)(StreamWriter*);
    struct Case {
        const char* name;
        Build build;
        int32_t sampling, bytesPerPixel;
        bool fills;
    } cases[] = {
        {"grey", [](StreamWriter* s) { s->Sof(0xFFC0, 64, 16, {{1, 0x11, 0}}); s->Sos({{1, 0x00}}); }, 0x11, 1, true},
        {"padded to the MCU", [](StreamWriter* s) { s->Sof(0xFFC0, 60, 10, {{1, 0x11, 0}}); s->Sos({{1, 0x00}}); },
         0x11, 1, true},
        {"tables and restarts first",
         [](StreamWriter* s) {
             s->FlatTables();
             s->Dqt(0, 1);
             s->Dri(2);
             s->Segment(0xFFE1, {1, 2, 3});
             s->Sof(0xFFC0, 64, 16, {{1, 0x11, 0}});
             s->Sos({{1, 0x00}});
         },
         0x11, 1, true},
        {"colour 2x2", [](StreamWriter* s) {
             s->Sof(0xFFC0, 64, 16, {{1, 0x22, 0}, {2, 0x11, 0}, {3, 0x11, 0}});
             s->Sos({{1, 0x00}, {2, 0x11}, {3, 0x11}});
         }, 0x22, 3, true},
        {"narrower frame", [](StreamWriter* s) { s->Sof(0xFFC0, 56, 16, {{1, 0x11, 0}}); s->Sos({{1, 0x00}}); },
         0x11, 1, false},
        {"shorter frame", [](StreamWriter* s) { s->Sof(0xFFC0, 64, 8, {{1, 0x11, 0}}); s->Sos({{1, 0x00}}); },
         0x11, 1, false},
        {"progressive", [](StreamWriter* s) { s->Sof(0xFFC2, 64, 16, {{1, 0x11, 0}}); s->Sos({{1, 0x00}}, 0, 0); },
         0x11, 1, false},
        {"end before a scan", [](StreamWriter* s) { s->Sof(0xFFC0, 64, 16, {{1, 0x11, 0}}); s->Eoi(); }, 0x11, 1,
         false},
        {"scan before a frame", [](StreamWriter* s) { s->Sos({{1, 0x00}}); }, 0x11, 1, false},
        {"one component of three", [](StreamWriter* s) {
             s->Sof(0xFFC0, 64, 16, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}});
             s->Sos({{1, 0x00}});
         }, 0x11, 3, false},
        {"grey frame, colour output", [](StreamWriter* s) { s->Sof(0xFFC0, 64, 16, {{1, 0x11, 0}}); s->Sos({{1, 0x00}}); },
         0x11, 3, false},
        {"two frames", [](StreamWriter* s) {
             s->Sof(0xFFC0, 64, 16, {{1, 0x11, 0}});
             s->Sof(0xFFC0, 64, 16, {{1, 0x11, 0}});
             s->Sos({{1, 0x00}});
         }, 0x11, 1, false},
        {"restart segment of another length", [](StreamWriter* s) {
             s->Segment(0xFFDD, {0, 2, 0});
             s->Sof(0xFFC0, 64, 16, {{1, 0x11, 0}});
             s->Sos({{1, 0x00}});
         }, 0x11, 1, false},
        {"no sampling factor", [](StreamWriter* s) { s->Sof(0xFFC0, 64, 16, {{1, 0x11, 0}}); s->Sos({{1, 0x00}}); },
         0x10, 1, false},
        {"cut inside the frame header", [](StreamWriter* s) {
             s->Sof(0xFFC0, 64, 16, {{1, 0x11, 0}});
             s->bytes.resize(s->bytes.size() - 4);
         }, 0x11, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamWriter s;
        s.Soi();
        c.build(&s);
        MemoryStream stream(s.bytes);
        ASSERT_NE(stream.handle, 0);
        EXPECT_EQ(JpegTileFillsOutput(stream.handle, c.sampling, 64, 16, c.bytesPerPixel), c.fills);
    }
}
