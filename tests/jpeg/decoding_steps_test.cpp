// The decoding stages on worked numbers: the bit reader at stuffed bytes and
// markers, symbol and block decoding, the inverse DCT and range limit,
// replication layouts, the opacity output mode, and progressive DC / AC
// first and refinement scans on hand-made streams.
#include "jpeg_test_support.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "jpeg/photo_ycc.h"
#include "render/colour.h"

using namespace jpegtest;

namespace {

MemoryHuffman FlatDc()
{
    const uint8_t bits[16] = {0, 0, 0, 16};
    return MemoryHuffman(bits, FlatDcValues());
}

MemoryHuffman FlatAc()
{
    const uint8_t bits[16] = {0, 0, 0, 0, 0, 0, 0, 255, 1};
    std::vector<uint8_t> values(256);
    for (int i = 0; i < 256; i++)
        values[i] = static_cast<uint8_t>(i);
    return MemoryHuffman(bits, values);
}

QuantTable Quant(uint16_t value)
{
    QuantTable q{};
    for (uint16_t& v : q.values)
        v = value;
    return q;
}

// A block of coefficients (natural order) given at zig-zag positions.
std::vector<int16_t> CoefficientBlock(std::initializer_list<std::pair<int, int>> zigzagValues)
{
    std::vector<int16_t> block(64, 0);
    for (auto [k, v] : zigzagValues)
        block[kNaturalOrder[k]] = static_cast<int16_t>(v);
    return block;
}

struct BlockRun {
    int32_t code;
    std::vector<int16_t> blocks;
    int16_t predictor;
};

// Decodes count blocks from bytes with the flat tables and one quantisation value.
BlockRun DecodeBlocks(const Bytes& data, int count, uint16_t quantValue, int16_t predictor = 0)
{
    MemoryHuffman dc = FlatDc(), ac = FlatAc();
    QuantTable q = Quant(quantValue);
    MemoryStream stream(data);
    BitReader reader;
    ResetBitReader(&reader, stream.handle);
    BlockRun run{0, std::vector<int16_t>(64 * count, 0x7777), predictor};
    run.code = DecodeBaselineBlocks(&reader, dc.table(), ac.table(), &q, run.blocks.data(), count, &run.predictor);
    return run;
}

}  // namespace

// ---------------------------------------------------------------- bit reader

TEST(JpegBits, StuffedByteGivesEightOnesAndMarkerEndsTheData)
{
    const Bytes data{0xFF, 0x00, 0x80, 0xFF, 0xD3, 0x55};
    MemoryStream stream(data);
    BitReader reader;
    ResetBitReader(&reader, stream.handle);
    EXPECT_EQ(ReceiveBits(&reader, 8), 0xFFu);
    EXPECT_EQ(ReadBit(&reader), 1u);
    EXPECT_EQ(ReceiveBits(&reader, 7), 0u);
    SettleBitReader(&reader);
    EXPECT_EQ(stream.Position(), 3) << "settled after the last byte a bit was taken from";
    EXPECT_EQ(reader.marker, 0) << "the marker loaded ahead is not met yet";
    EXPECT_EQ(ReceiveBits(&reader, 16), 0u) << "past a marker only zero bits come";
    SettleBitReader(&reader);
    EXPECT_EQ(reader.marker, 0xD3);
    EXPECT_EQ(stream.Position(), 5) << "both marker bytes consumed, nothing after";
    EXPECT_EQ(reader.exhausted, 0);
}

TEST(JpegBits, FillBytesBeforeAMarkerAndTheStreamEnd)
{
    const Bytes data{0xFF, 0xFF, 0xFF, 0xD9};
    MemoryStream stream(data);
    BitReader reader;
    ResetBitReader(&reader, stream.handle);
    EXPECT_EQ(ReceiveBits(&reader, 8), 0u);
    SettleBitReader(&reader);
    EXPECT_EQ(reader.marker, 0xD9);

    const Bytes one{0x5A};
    MemoryStream shortStream(one);
    ResetBitReader(&reader, shortStream.handle);
    EXPECT_EQ(ReceiveBits(&reader, 8), 0x5Au);
    EXPECT_FALSE(ReaderExhausted(&reader)) << "the end is met only by a bit past it";
    EXPECT_EQ(ReceiveBits(&reader, 4), 0u);
    EXPECT_TRUE(ReaderExhausted(&reader));
    SettleBitReader(&reader);
    EXPECT_EQ(reader.exhausted, 1);
}

TEST(JpegBits, SkipToMarkerAndRestart)
{
    // Data bytes, a stuffed byte, fill bytes, then RST2.
    const Bytes data{0x12, 0xFF, 0x00, 0x34, 0xFF, 0xFF, 0xD2, 0x99};
    int32_t marker = 0;
    uint32_t position = 0;
    EXPECT_EQ(SkipToMarker(data.data(), static_cast<uint32_t>(data.size()), &position, &marker), 0);
    EXPECT_EQ(marker, 0xD2);
    EXPECT_EQ(position, 7u);
    EXPECT_EQ(SkipToMarker(data.data(), static_cast<uint32_t>(data.size()), &position, &marker), 21)
        << "the bytes end first";
    EXPECT_EQ(position, 8u);

    // A reader that met the marker already resynchronises without reading.
    MemoryStream again(data);
    BitReader reader;
    ResetBitReader(&reader, again.handle);
    ReceiveBits(&reader, 40);
    EXPECT_EQ(RestartBitReader(&reader), 0);
    EXPECT_EQ(ReceiveBits(&reader, 8), 0x99u);
    SettleBitReader(&reader);
    EXPECT_EQ(reader.marker, 0);
    EXPECT_EQ(again.Position(), 8);

    // A marker other than RSTn found while resynchronising stays kept.
    const Bytes eoi{0x00, 0xFF, 0xD9};
    MemoryStream third(eoi);
    ResetBitReader(&reader, third.handle);
    EXPECT_EQ(RestartBitReader(&reader), 0);
    SettleBitReader(&reader);
    EXPECT_EQ(reader.marker, 0xD9);
}

// ---------------------------------------------------------------- symbols and blocks

TEST(JpegHuffman, SixteenBitCodesAndCodesThatMatchNothing)
{
    // One code of each length 1..15 and two of 16: the longest are 0xFFFE and 0xFFFF.
    uint8_t bits[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2};
    std::vector<uint8_t> values(17);
    for (int i = 0; i < 17; i++)
        values[i] = static_cast<uint8_t>(100 + i);
    MemoryHuffman h(bits, values);
    ASSERT_EQ(h.code, 0);

    struct Case {
        Bytes data;
        int32_t code;
        uint16_t symbol;
    } cases[] = {
        {{0x00}, 0, 100},                     // "0"
        {{0xBF}, 0, 101},                     // "10"
        {{0xFF, 0x00, 0xFE}, 0, 115},         // sixteen bits 0xFFFE
        {{0xFF, 0x00, 0xFF, 0x00}, 0, 116},   // sixteen ones
    };
    for (const Case& c : cases) {
        MemoryStream stream(c.data);
        BitReader reader;
        ResetBitReader(&reader, stream.handle);
        uint16_t symbol = 0;
        EXPECT_EQ(DecodeHuffman(&symbol, h.table(), &reader), c.code);
        EXPECT_EQ(symbol, c.symbol);
    }

    // A table whose only code is "0": sixteen ones match nothing.
    const uint8_t single[16] = {1};
    MemoryHuffman one(single, {7});
    ASSERT_EQ(one.code, 0);
    const Bytes ones{0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};
    MemoryStream stream(ones);
    BitReader reader;
    ResetBitReader(&reader, stream.handle);
    uint16_t symbol = 0;
    EXPECT_EQ(DecodeHuffman(&symbol, one.table(), &reader), -23);
    SettleBitReader(&reader);
    EXPECT_EQ(stream.Position(), 4) << "stops after 16 bits";
}

TEST(JpegHuffman, BaselineBlocksOnWorkedNumbers)
{
    struct Case {
        const char* name;
        Bytes data;
        int count;
        uint16_t quant;
        int32_t code;
        std::vector<std::vector<int16_t>> blocks;   // expected dequantised blocks
        int16_t predictor;
    };
    auto stream = [](auto write) {
        BitWriter w;
        write(&w);
        return w.Finish();
    };
    const Case cases[] = {
        {"category 11 bits 01111111111 give -1024",
         stream([](BitWriter* w) { PutDc(w, 11, 0x3FF); PutAc(w, 0x00); }), 1, 8, 0,
         {CoefficientBlock({{0, -1024 * 8}})}, -1024},
        {"category 0 keeps and stores the predictor",
         stream([](BitWriter* w) { PutBlock(w, 5); PutDc(w, 0, 0); PutAc(w, 0x00); }), 2, 3, 0,
         {CoefficientBlock({{0, 15}}), CoefficientBlock({{0, 15}})}, 5},
        {"ZRL skips sixteen, run and size place the value",
         stream([](BitWriter* w) { PutDc(w, 0, 0); PutAc(w, 0xF0); PutAc(w, 0x22); w->Put(0, 2); PutAc(w, 0x00); }), 1,
         2, 0, {CoefficientBlock({{19, -3 * 2}})}, 0},
        {"size 0 with run 3 ends the block too",
         stream([](BitWriter* w) { PutDc(w, 1, 1); PutAc(w, 0x01); w->Put(1, 1); PutAc(w, 0x30); PutBlock(w, 1); }), 2,
         1, 0, {CoefficientBlock({{0, 1}, {1, 1}}), CoefficientBlock({{0, 2}})}, 2},
        {"a dequantised value wraps at 16 bits",
         stream([](BitWriter* w) { PutDc(w, 0, 0); PutAc(w, 0x08); w->Put(200, 8); PutAc(w, 0x00); }), 1, 255, 0,
         {CoefficientBlock({{1, static_cast<int16_t>(200 * 255)}})}, 0},
        {"the 63rd coefficient ends the block without EOB",
         stream([](BitWriter* w) { PutDc(w, 0, 0); for (int i = 0; i < 3; i++) PutAc(w, 0xF0); PutAc(w, 0xE1); w->Put(1, 1);
                                   PutBlock(w, 2); }), 2, 1, 0,
         {CoefficientBlock({{63, 1}}), CoefficientBlock({{0, 2}})}, 2},
        {"a run past the block is refused",
         stream([](BitWriter* w) { PutDc(w, 0, 0); for (int i = 0; i < 3; i++) PutAc(w, 0xF0); PutAc(w, 0xF1); w->Put(1, 1); }),
         1, 1, -23, {}, 0},
    };
    for (const Case& c : cases) {
        BlockRun run = DecodeBlocks(c.data, c.count, c.quant);
        EXPECT_EQ(run.code, c.code) << c.name;
        if (c.code != 0)
            continue;
        EXPECT_EQ(run.predictor, c.predictor) << c.name;
        for (size_t b = 0; b < c.blocks.size(); b++)
            EXPECT_EQ(std::vector<int16_t>(run.blocks.begin() + 64 * b, run.blocks.begin() + 64 * (b + 1)), c.blocks[b])
                << c.name << " block " << b;
    }

    // A DC table with the symbol 16, which no category has.
    const uint8_t bits[16] = {1};
    MemoryHuffman dc(bits, {16});
    MemoryHuffman ac = FlatAc();
    QuantTable q = Quant(1);
    const Bytes zero{0x00};
    MemoryStream z(zero);
    BitReader reader;
    ResetBitReader(&reader, z.handle);
    int16_t predictor = 0;
    std::vector<int16_t> block(64);
    EXPECT_EQ(DecodeBaselineBlocks(&reader, dc.table(), ac.table(), &q, block.data(), 1, &predictor), -23);
}

// ---------------------------------------------------------------- transform

TEST(JpegTransform, InverseDctWorkedBlocks)
{
    std::vector<int16_t> block(64, 0);
    block[0] = 8;
    InverseDct(block.data());
    EXPECT_EQ(block, std::vector<int16_t>(64, 1)) << "DC 8: rows of 32, then 1 everywhere";

    std::fill(block.begin(), block.end(), 0);
    InverseDct(block.data());
    EXPECT_EQ(block, std::vector<int16_t>(64, 0));

    block[0] = -1024;
    InverseDct(block.data());
    EXPECT_EQ(block, std::vector<int16_t>(64, -128));
    EXPECT_EQ(RangeLimit(block[0]), 0);
}

TEST(JpegTransform, InverseDctStaysWithinOneLevelOfTheExactTransform)
{
    std::mt19937 random(1180);
    std::uniform_int_distribution<int> value(-256, 255);
    std::uniform_int_distribution<int> sparse(0, 3);
    int worst = 0;
    for (int n = 0; n < 300; n++) {
        int16_t coefficients[64];
        for (int i = 0; i < 64; i++)
            coefficients[i] = static_cast<int16_t>(n % 2 && sparse(random) ? 0 : value(random));
        std::vector<int16_t> block(coefficients, coefficients + 64);
        InverseDct(block.data());
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++) {
                double sum = 0;
                for (int v = 0; v < 8; v++)
                    for (int u = 0; u < 8; u++) {
                        double cu = u ? 1 : std::sqrt(0.5), cv = v ? 1 : std::sqrt(0.5);
                        sum += cu * cv * coefficients[8 * v + u] * std::cos((2 * x + 1) * u * M_PI / 16) *
                               std::cos((2 * y + 1) * v * M_PI / 16);
                    }
                int exact = static_cast<int>(std::lround(sum / 4));
                worst = std::max(worst, std::abs(exact - block[8 * y + x]));
            }
    }
    EXPECT_LE(worst, 1);
}

namespace {

// The transform exactly as defined, in 32-bit integers: one 8-point pass from
// x0..x7 to y0..y7 before rounding. Written out from the definition on its
// own (13-bit constants, even and odd parts) so that it shares nothing with
// the decoder's code. For inputs of 16 bits no sum leaves 32 bits: each
// output is at most 61211 x 32768 + 131072 in magnitude.
void ExactPass(const int32_t x[8], int32_t y[8])
{
    // Even part.
    int32_t z1 = (x[2] + x[6]) * 4433;
    int32_t t2 = z1 - x[6] * 15137;
    int32_t t3 = z1 + x[2] * 6270;
    int32_t t0 = (x[0] + x[4]) * 8192;
    int32_t t1 = (x[0] - x[4]) * 8192;
    int32_t e10 = t0 + t3, e13 = t0 - t3, e11 = t1 + t2, e12 = t1 - t2;

    // Odd part.
    int32_t a0 = x[7], a1 = x[5], a2 = x[3], a3 = x[1];
    int32_t o1 = a0 + a3, o2 = a1 + a2, o3 = a0 + a2, o4 = a1 + a3;
    int32_t o5 = (o3 + o4) * 9633;
    a0 = a0 * 2446;
    a1 = a1 * 16819;
    a2 = a2 * 25172;
    a3 = a3 * 12299;
    o1 = o1 * -7373;
    o2 = o2 * -20995;
    o3 = o3 * -16069 + o5;
    o4 = o4 * -3196 + o5;
    a0 = a0 + o1 + o3;
    a1 = a1 + o2 + o4;
    a2 = a2 + o2 + o3;
    a3 = a3 + o1 + o4;

    y[0] = e10 + a3;
    y[7] = e10 - a3;
    y[1] = e11 + a2;
    y[6] = e11 - a2;
    y[2] = e12 + a1;
    y[5] = e12 - a1;
    y[3] = e13 + a0;
    y[4] = e13 - a0;
}

// The block transform as defined: rows (an all-zero-AC row becomes value 0 x 4,
// any other (y + 1024) >> 11), stored as 16 bits, then columns, always in
// full, (y + 131072) >> 18. False when a row output does not fit 16 bits: no
// valid stream gets there, and no particular wrap is defined for it.
bool ExactInverseDct(const int16_t in[64], int16_t out[64])
{
    int32_t x[8], y[8];
    for (int i = 0; i < 64; i++)
        out[i] = in[i];
    for (int row = 0; row < 8; row++) {
        int16_t* p = out + 8 * row;
        bool acZero = true;
        for (int i = 1; i < 8; i++)
            acZero = acZero && p[i] == 0;
        if (acZero) {
            int32_t dc = p[0] * 4;
            for (int i = 0; i < 8; i++)
                p[i] = static_cast<int16_t>(dc);
            continue;
        }
        for (int i = 0; i < 8; i++)
            x[i] = p[i];
        ExactPass(x, y);
        for (int i = 0; i < 8; i++) {
            int32_t v = (y[i] + 1024) >> 11;
            if (v < -32768 || v > 32767)
                return false;
            p[i] = static_cast<int16_t>(v);
        }
    }
    for (int column = 0; column < 8; column++) {
        for (int i = 0; i < 8; i++)
            x[i] = out[column + 8 * i];
        ExactPass(x, y);
        for (int i = 0; i < 8; i++)
            out[column + 8 * i] = static_cast<int16_t>((y[i] + 131072) >> 18);
    }
    return true;
}

}  // namespace

TEST(JpegTransform, InverseDctIsBitExact)
{
    // Kinds of block (natural order): dense, rows with only a DC value next to
    // full rows (the row shortcut), sparse, DC only, rows with one AC value at
    // any of positions 1..7 (no shortcut), and small values where rounding
    // decides. Magnitudes up to 2048; blocks whose row pass would leave 16
    // bits are drawn again.
    enum Kind { kDense, kDcRows, kSparse, kDcOnly, kSingleAcRows, kSmall, kKinds };
    const char* const names[kKinds] = {"dense", "DC-only rows", "sparse", "DC only", "single AC rows", "small"};
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> wide(-2048, 2048), small(-16, 16), chance(0, 7), position(1, 7);
    for (int n = 0; n < 6 * 4000; n++) {
        const Kind kind = static_cast<Kind>(n % kKinds);
        int16_t in[64] = {}, want[64];
        do {
            for (int row = 0; row < 8; row++) {
                int16_t* p = in + 8 * row;
                const bool dcRow = chance(random) < 4;
                const int single = position(random);
                for (int i = 0; i < 8; i++) {
                    int v = 0;
                    switch (kind) {
                    case kDense: v = wide(random); break;
                    case kDcRows: v = (i == 0 || !dcRow) ? wide(random) : 0; break;
                    case kSparse: v = chance(random) == 0 ? wide(random) : 0; break;
                    case kDcOnly: v = (row == 0 && i == 0) ? wide(random) : 0; break;
                    case kSingleAcRows: v = (i == 0 || i == single) ? wide(random) : 0; break;
                    default: v = small(random); break;
                    }
                    p[i] = static_cast<int16_t>(v);
                }
            }
        } while (!ExactInverseDct(in, want));
        int16_t got[64];
        std::copy(in, in + 64, got);
        InverseDct(got);
        for (int i = 0; i < 64; i++)
            ASSERT_EQ(got[i], want[i]) << names[kind] << " block " << n << ", sample " << i;
    }
}

TEST(JpegTransform, RangeLimit)
{
    const std::pair<int, int> cases[] = {{-2000, 0}, {-1153, 0}, {-1152, 0}, {-129, 0}, {-128, 0}, {-1, 127},
                                         {0, 128},   {127, 255}, {128, 255},  {255, 255}, {300, 255}, {32767, 255}};
    for (auto [v, want] : cases)
        EXPECT_EQ(RangeLimit(v), want) << v;
}

// ---------------------------------------------------------------- placement

TEST(JpegPlacement, ChooseReplication)
{
    struct Case {
        int h, v, hs, vs, mode;
    } cases[] = {
        {2, 2, 2, 2, 0}, {1, 1, 2, 2, 3}, {2, 1, 2, 1, 0}, {1, 1, 2, 1, 1}, {1, 2, 2, 2, 1}, {1, 2, 1, 2, 0},
        {2, 2, 1, 1, -23},   // a component larger than the MCU
        {1, 1, 1, 2, -23},   // vertical doubling alone has no mode
        {2, 2, 3, 3, -23},   // doubled rows would leave the MCU
        {1, 3, 2, 2, -23},   // 24 rows in a 16-row MCU
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseReplication(c.h, c.v, c.hs, c.vs), c.mode) << c.h << c.v << c.hs << c.vs;
}

TEST(JpegPlacement, OpacityModeComposesOntoBlack)
{
    std::vector<int16_t> tables(5 * 256);
    BuildPhotoYccTables(&tables[0], &tables[256], &tables[512], &tables[768], &tables[1024]);
    int16_t* const slots[5] = {&tables[0], &tables[256], &tables[512], &tables[768], &tables[1024]};

    // Y, C1, C2, opacity per pixel, and the RGB they give.
    struct Pixel {
        uint8_t y, c1, c2, a;
        uint8_t r, g, b;
    } pixels[] = {
        {200, 90, 90, 0, 0, 0, 0},             // transparent
        {100, 156, 137, 255, 136, 136, 136},   // opaque: the tables alone
        {50, 78, 69, 128, 67, 67, 66},         // half: y 99, c1 155, c2 137, times 128/255
        {255, 255, 255, 255, 255, 196, 255},   // red and blue above 255
        {0, 0, 0, 255, 0, 194, 0},             // red and blue below 0
        {200, 51, 51, 102, 131, 146, 113},     // y 500 limited to 255
    };
    const int count = sizeof(pixels) / sizeof(pixels[0]);
    std::vector<uint8_t> planeData(4 * count);
    for (int i = 0; i < count; i++) {
        planeData[i] = pixels[i].y;
        planeData[count + i] = pixels[i].c1;
        planeData[2 * count + i] = pixels[i].c2;
        planeData[3 * count + i] = pixels[i].a;
    }
    uint8_t* const planes[4] = {&planeData[0], &planeData[count], &planeData[2 * count], &planeData[3 * count]};
    std::vector<uint8_t> out(3 * count + 4, 0xCD);
    EmitMcuRow(planes, out.data(), kOutputOpacity, count, 3 * count, count, 1, slots);
    for (int i = 0; i < count; i++) {
        EXPECT_EQ(out[3 * i], pixels[i].r) << i;
        EXPECT_EQ(out[3 * i + 1], pixels[i].g) << i;
        EXPECT_EQ(out[3 * i + 2], pixels[i].b) << i;
    }
    EXPECT_EQ(out[3 * count], 0xCD);
}

// ---------------------------------------------------------------- progressive

namespace {

// A grey progressive frame of blocksAcross x 1 blocks with a flat table set.
struct ProgressiveFixture {
    FrameComponent component{1, 0x11, 0};
    FrameHeader frame{};
    ProgressiveGeometry geometry{};
    std::vector<int16_t> store;
    TableSet set;

    explicit ProgressiveFixture(int blocksAcross)
    {
        frame.lines = 8;
        frame.samplesPerLine = static_cast<uint16_t>(8 * blocksAcross);
        frame.componentCount = 1;
        frame.components = &component;
        EXPECT_EQ(FrameGeometry(&frame, &geometry), 0);
        store.assign(geometry.partValues, 0);
        StreamWriter w;
        w.FlatTables();
        w.Eoi();
        EXPECT_EQ(set.Parse(w.bytes), 0);
    }
    int32_t Scan(uint8_t ss, uint8_t se, uint8_t ahal, const Bytes& data)
    {
        ScanHeader scan{};
        scan.componentCount = 1;
        scan.scanComponents[0] = {1, 0x00};
        scan.spectralStart = ss;
        scan.spectralEnd = se;
        scan.approximation = ahal;
        MemoryStream stream(data);
        BitReader reader;
        ResetBitReader(&reader, stream.handle);
        JpegTables tables;
        EXPECT_EQ(LockJpegTables(&set.set, &tables), 0);
        int32_t code = DecodeProgressiveScan(&reader, store.data(), &frame, &geometry, &scan, &tables, 0);
        UnlockJpegTables(&set.set, &tables);
        return code;
    }
    int16_t At(int block, int zigzag) const { return store[64 * block + kNaturalOrder[zigzag]]; }
};

}  // namespace

TEST(JpegProgressive, EndOfBandRunOfSevenFrom0x20AndBits11)
{
    ProgressiveFixture f(8);
    BitWriter w;
    PutAc(&w, 0x01);   // block 0: +1 at position 1
    w.Put(1, 1);
    PutAc(&w, 0x20);   // EOBRUN 4 + 3 = 7: block 0 ends, blocks 1..6 get nothing
    w.Put(3, 2);
    PutAc(&w, 0x01);   // block 7: -1 at position 1, then its own EOB
    w.Put(0, 1);
    PutAc(&w, 0x00);
    ASSERT_EQ(f.Scan(1, 63, 0x00, w.Finish()), 0);
    EXPECT_EQ(f.At(0, 1), 1);
    for (int b = 1; b < 7; b++)
        for (int k = 0; k < 64; k++)
            ASSERT_EQ(f.At(b, k), 0) << b;
    EXPECT_EQ(f.At(7, 1), -1);

    // The same run in a scan of five blocks stays open at the end.
    ProgressiveFixture shorter(5);
    BitWriter v;
    PutAc(&v, 0x20);
    v.Put(3, 2);
    EXPECT_EQ(shorter.Scan(1, 63, 0x00, v.Finish()), 21);
}

TEST(JpegProgressive, DcFirstAndRefinement)
{
    ProgressiveFixture f(4);
    BitWriter first;
    for (int diff : {3, -2, 0, 5}) {   // predictors 3, 1, 1, 6; stored times 2 (Al 1)
        int cat = Category(diff);
        PutDc(&first, cat, MagnitudeBits(diff, cat));
    }
    ASSERT_EQ(f.Scan(0, 0, 0x01, first.Finish()), 0);
    EXPECT_EQ(f.At(0, 0), 6);
    EXPECT_EQ(f.At(1, 0), 2);
    EXPECT_EQ(f.At(2, 0), 2);
    EXPECT_EQ(f.At(3, 0), 12);

    BitWriter refine;   // Al 0: bit 0 set where the correction bit is 1
    for (int bit : {1, 0, 1, 1})
        refine.Put(bit, 1);
    ASSERT_EQ(f.Scan(0, 0, 0x10, refine.Finish()), 0);
    EXPECT_EQ(f.At(0, 0), 7);
    EXPECT_EQ(f.At(1, 0), 2);
    EXPECT_EQ(f.At(2, 0), 3);
    EXPECT_EQ(f.At(3, 0), 13);
}

TEST(JpegProgressive, AcRefinement)
{
    ProgressiveFixture f(1);
    f.store[kNaturalOrder[1]] = 2;
    f.store[kNaturalOrder[3]] = -2;
    f.store[kNaturalOrder[5]] = -4;
    BitWriter w;
    PutAc(&w, 0x11);   // new value after one zero: sign bit 1 gives +1
    w.Put(1, 1);
    w.Put(1, 1);       // correction of position 1: 2 becomes 3
    w.Put(0, 1);       // correction of position 3: stays -2
    PutAc(&w, 0x00);   // EOB: the rest of the band is refined only
    w.Put(1, 1);       // correction of position 5: -4 becomes -5
    ASSERT_EQ(f.Scan(1, 5, 0x10, w.Finish()), 0);
    EXPECT_EQ(f.At(0, 1), 3);
    EXPECT_EQ(f.At(0, 2), 0);
    EXPECT_EQ(f.At(0, 3), -2);
    EXPECT_EQ(f.At(0, 4), 1);
    EXPECT_EQ(f.At(0, 5), -5);
    for (int k = 6; k < 64; k++)
        EXPECT_EQ(f.At(0, k), 0);

    // A new value whose zero lies beyond the band is not stored.
    ProgressiveFixture g(1);
    g.store[kNaturalOrder[1]] = 2;
    BitWriter v;
    PutAc(&v, 0x21);   // two zeros to pass, but the band 1..2 has only one
    v.Put(1, 1);
    v.Put(0, 1);
    EXPECT_EQ(g.Scan(1, 2, 0x10, v.Finish()), 21);
    EXPECT_EQ(g.At(0, 2), 0);
    EXPECT_EQ(g.At(0, 3), 0);
}

// Refinement over several blocks: a ZRL passes sixteen zeros and corrects the
// nonzero coefficient among them, a band run refines the rest of its first
// block, reads nothing for a block with no nonzero band coefficient and
// corrects the others in zig-zag order; a bit on an odd coefficient (bit Al
// already set) leaves it.
TEST(JpegProgressive, RefinementRunsAcrossBlocks)
{
    ProgressiveFixture f(4);
    f.store[kNaturalOrder[2]] = 2;
    f.store[kNaturalOrder[20]] = -2;
    f.store[128 + kNaturalOrder[5]] = -8;
    f.store[128 + kNaturalOrder[63]] = 4;
    f.store[192 + kNaturalOrder[1]] = 6;
    f.store[192 + kNaturalOrder[2]] = 5;
    BitWriter w;
    PutAc(&w, 0xF0);   // zeros 1, 3..17
    w.Put(1, 1);       // position 2: 2 becomes 3
    PutAc(&w, 0x11);   // one zero (18) passed, +1 at 19
    w.Put(1, 1);
    PutAc(&w, 0x10);   // EOBRUN 2 + 1: blocks 0 to 2
    w.Put(1, 1);
    w.Put(1, 1);       // block 0, position 20: -2 becomes -3
    w.Put(1, 1);       // block 2, position 5: -8 becomes -9
    w.Put(0, 1);       // block 2, position 63: stays 4
    PutAc(&w, 0x00);   // block 3: EOB
    w.Put(1, 1);       // position 1: 6 becomes 7
    w.Put(1, 1);       // position 2: 5 stays
    ASSERT_EQ(f.Scan(1, 63, 0x10, w.Finish()), 0);
    const struct {
        int block, zigzag, value;
    } expected[] = {{0, 2, 3}, {0, 19, 1}, {0, 20, -3}, {2, 5, -9}, {2, 63, 4}, {3, 1, 7}, {3, 2, 5}};
    int nonzero = 0;
    for (int b = 0; b < 4; b++)
        for (int k = 0; k < 64; k++)
            nonzero += f.At(b, k) != 0;
    EXPECT_EQ(nonzero, 7);
    for (const auto& e : expected)
        EXPECT_EQ(f.At(e.block, e.zigzag), e.value) << e.block << " " << e.zigzag;
}

// The row conversion of PhotoYCC with opacity gives the bytes of the pixel
// one for every opacity with every value of each channel, under the real
// tables (which the AVX2 form computes from their terms) and under tables
// whose sums leave 0..255 on both sides, in both forms, with one opacity
// across the row and with the opacity changing from pixel to pixel.
TEST(JpegPhotoYccOpacity, RowGivesThePixelConversionsBytesForEveryOpacityAndChannelValue)
{
    const int32_t wasAvx2 = UseJpegAvx2(0);
    for (int form = 0; form < 2; form++) {
        UseJpegAvx2(form);
        std::vector<int16_t> real(5 * 256), skewed(5 * 256);
        BuildPhotoYccTables(&real[0], &real[256], &real[512], &real[768], &real[1024]);
        for (int k = 0; k < 5; k++)
            for (int i = 0; i < 256; i++)
                skewed[256 * k + i] = static_cast<int16_t>((i * (37 + 11 * k)) % 1400 - 600 + (k == 4 ? i * 3 : 0));
        for (const std::vector<int16_t>* tables : {&real, &skewed}) {
            int16_t* const t[5] = {const_cast<int16_t*>(&(*tables)[0]), const_cast<int16_t*>(&(*tables)[256]),
                                   const_cast<int16_t*>(&(*tables)[512]), const_cast<int16_t*>(&(*tables)[768]),
                                   const_cast<int16_t*>(&(*tables)[1024])};
            // Per opacity, three runs of 256 pixels: each channel takes every value
            // in one run, the other two vary against it.
            std::vector<uint8_t> y(768), c1(768), c2(768), opacity(768);
            for (int v = 0; v < 256; v++) {
                const uint8_t a = static_cast<uint8_t>(v), b = static_cast<uint8_t>(255 - v),
                              c = static_cast<uint8_t>(v * 7 + 3);
                y[v] = a, c1[v] = b, c2[v] = c;
                y[256 + v] = c, c1[256 + v] = a, c2[256 + v] = b;
                y[512 + v] = b, c1[512 + v] = c, c2[512 + v] = a;
            }
            int mismatches = 0;
            for (int changing = 0; changing < 2; changing++)
                for (int o = 0; o < 256; o++) {
                    for (int x = 0; x < 768; x++)
                        opacity[x] = static_cast<uint8_t>(changing ? o + x * 3 : o);
                    // The changing rows end 3 short: a part of 8 left to the pixel loop.
                    const uint32_t count = changing ? 765 : 768;
                    std::vector<uint8_t> row(3 * count), pixels(3 * count);
                    PhotoYccOpacityRow(y.data(), c1.data(), c2.data(), opacity.data(), t, row.data(), count);
                    for (uint32_t x = 0; x < count; x++)
                        PhotoYccOpacityPixel(y[x], c1[x], c2[x], opacity[x], t, &pixels[3 * x]);
                    mismatches += row != pixels;
                }
            EXPECT_EQ(mismatches, 0) << "form " << form;
        }
    }
    UseJpegAvx2(wasAvx2);
}

// A workspace's progressive stores: grown from the allocator the rest uses
// (so a failing allocation gives 27 and leaves no store), kept for a tile of
// the same size or smaller, zero-filled for every tile, and let go at release.
TEST(JpegProgressive, WorkspaceStoresGrowOnlyForALargerTile)
{
    LiveCounts counts;
    std::vector<uint64_t> storage(JpegWorkspaceBytes() / 8 + 1, 0);
    JpegWorkspace* ws = reinterpret_cast<JpegWorkspace*>(storage.data());
    auto geometry = [](uint16_t side) {
        FrameComponent components[3] = {{1, 0x22, 0}, {2, 0x11, 1}, {3, 0x11, 1}};
        FrameHeader frame{};
        frame.lines = frame.samplesPerLine = side;
        frame.componentCount = 3;
        frame.components = components;
        ProgressiveGeometry g{};
        EXPECT_EQ(FrameGeometry(&frame, &g), 0);
        return g;
    };
    const ProgressiveGeometry small = geometry(32), large = geometry(64);
    const size_t smallValues = static_cast<size_t>(small.partValues) * 3;
    ProgressiveStores stores{};
    const int32_t live = W32LiveGlobalBlocks();

    W32FailGlobalAllocAt(1);
    EXPECT_EQ(UseProgressiveStores(ws, &small, &stores), 27);
    W32FailGlobalAllocAt(0);
    EXPECT_EQ(stores.coefficients, nullptr);
    EXPECT_EQ(W32LiveGlobalBlocks(), live);

    ASSERT_EQ(UseProgressiveStores(ws, &large, &stores), 0);
    int16_t* const held = stores.coefficients;
    std::fill(held, held + static_cast<size_t>(large.partValues) * 3, int16_t{7});
    const int32_t before = W32GlobalAllocCalls();
    ASSERT_EQ(UseProgressiveStores(ws, &small, &stores), 0);
    EXPECT_EQ(W32GlobalAllocCalls(), before);   // the larger tile's stores serve
    EXPECT_EQ(stores.coefficients, held);
    EXPECT_TRUE(std::all_of(held, held + smallValues, [](int16_t v) { return v == 0; }));
    ReleaseJpegWorkspace(ws);
    counts.Check();
}
