// Differential test of the tile decoder: every tile of a broad table of
// encoder-made tiles (and their truncated, corrupted and padded variants), of
// the real samples and of any fuzz corpora goes through the product decoder
// and through the reference copy in reference_decoder/, each with its own
// table sets; result codes and every output byte (also what a failing decode
// leaves in the slot, and the bytes after it) must agree.
#include "jpeg_test_support.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "fixture/fixture.h"
#include "reference_decoder/reference_jpeg.h"
#include "render/reference_colour/reference_colour.h"

using namespace jpegtest;

namespace {

// Decodes that agreed, by result: 0, 21, 27, -23.
int g_results[4];

// Five PhotoYCC-like tables: negative and out-of-range entries included.
struct ConversionTables {
    int16_t values[5][256];
    int16_t* pointers[5];
    ConversionTables()
    {
        for (int t = 0; t < 5; t++) {
            for (int i = 0; i < 256; i++)
                values[t][i] = static_cast<int16_t>((i * (37 + 11 * t) + 91 * t) % 700 - 200);
            pointers[t] = values[t];
        }
    }
};

// The standard JPEG YCbCr tables, from the reference colour steps.
struct YCbCrTerms {
    int16_t t[4][256];
    YCbCrTerms() { reference_colour::BuildYCbCrTables(t[0], t[1], t[2], t[3]); }
};

// One run of tiles sharing table sets, as the render driver decodes them: a
// tile's own DHT / DQT segments change its set for the tiles after it.
class PairedDecoder {
public:
    explicit PairedDecoder(const std::vector<Bytes>& blobs)
    {
        product_.assign(blobs.size() + 1, JpegTableSet{});
        reference_.assign(blobs.size() + 1, JpegTableSet{});
        for (size_t i = 0; i < blobs.size(); i++) {
            MemoryStream a(blobs[i]), b(blobs[i]);
            int32_t codeA = ParseJpegTables(product_[i + 1].slots, product_[i + 1].slots + kQuantSlot, a.handle);
            int32_t codeB = reference_jpeg::ParseJpegTables(reference_[i + 1].slots,
                                                            reference_[i + 1].slots + kQuantSlot, b.handle);
            EXPECT_EQ(codeA, codeB) << "blob " << i;
        }
    }
    ~PairedDecoder()
    {
        ReleaseJpegTableSets(product_.data(), static_cast<int32_t>(product_.size()));
        reference_jpeg::ReleaseJpegTableSets(reference_.data(), static_cast<int32_t>(reference_.size()));
    }
    PairedDecoder(const PairedDecoder&) = delete;
    PairedDecoder& operator=(const PairedDecoder&) = delete;

    // Decodes tile (the bytes from the tile's start to its stream's end) with
    // set `set` through both; false (after reporting) when they differ. With
    // rgbRequest the product is asked for RGB: when it says it converted, the
    // reference's output goes through the reference YCbCr conversion (over
    // outSize / 3 pixels, as the render converts a slot) before the
    // comparison; expectRgb, unless -1, is whether it must have converted
    // when the decode succeeds.
    // A failing decode asked for RGB may have converted some rows: only the
    // bytes after outSize are compared then.
    // referenceTile, when given, is what the reference decodes instead (the
    // same tile without what it does not read).
    bool Decode(const Bytes& tile, size_t set, uint32_t outSize, int32_t samplingByte, int32_t convertOpacity,
                const std::string& what, int32_t rgbRequest = 0, int32_t expectRgb = -1,
                const Bytes* referenceTile = nullptr)
    {
        static ConversionTables tables;
        static const YCbCrTerms terms;
        if (set >= product_.size())
            set = 0;
        const uint8_t fill = static_cast<uint8_t>(0x5A + decodes_++);
        Bytes outA(outSize + 64, fill), outB(outSize + 64, fill);
        MemoryStream a(tile), b(referenceTile ? *referenceTile : tile);
        int32_t rgbDone = -1;
        int32_t codeA = DecodeJpegTile(a.handle, &product_[set], outA.data(), outSize, samplingByte, tables.pointers,
                                       convertOpacity, rgbRequest, &rgbDone);
        int32_t codeB = reference_jpeg::DecodeJpegTile(b.handle, &reference_[set], outB.data(), outSize,
                                                       samplingByte, tables.pointers, convertOpacity);
        // The reference knows no partial tiles and fails on what follows a
        // tile's last block: there the decoder keeps what it decoded (all of
        // it, or the part before the failure). Only the bytes past outSize
        // are compared then.
        if (codeB != 0 && codeA != codeB && (codeA == 0 || codeA == kJpegPartial)) {
            EXPECT_TRUE(std::equal(outA.begin() + outSize, outA.end(), outB.begin() + outSize)) << what;
            g_results[3]++;
            return true;
        }
        EXPECT_EQ(codeA, codeB) << what;
        if (codeA != codeB)
            return false;
        EXPECT_TRUE(rgbDone == 0 || (rgbDone == 1 && rgbRequest && codeA == 0)) << what << ": rgbDone " << rgbDone;
        if (expectRgb >= 0 && codeA == 0) {
            EXPECT_EQ(rgbDone, expectRgb) << what;
        }
        if (rgbDone == 1)
            reference_colour::ConvertYCbCr(static_cast<int32_t>(outSize / 3), 1, 0, outB.data(), terms.t[0],
                                           terms.t[1], terms.t[2], terms.t[3], rgbRequest & kJpegRgbComplement);
        if (rgbRequest && codeA != 0) {
            std::fill(outA.begin(), outA.begin() + outSize, 0);
            std::fill(outB.begin(), outB.begin() + outSize, 0);
        }
        if (outA != outB) {
            size_t first = 0;
            while (outA[first] == outB[first])
                first++;
            ADD_FAILURE() << what << ": output differs first at byte " << first << " of " << outSize << " (code "
                          << codeA << ")";
            return false;
        }
        g_results[codeA == 0 ? 0 : (codeA == 21 ? 1 : (codeA == 27 ? 2 : 3))]++;
        return true;
    }

private:
    std::vector<JpegTableSet> product_, reference_;
    int decodes_ = 0;
};

uint32_t Random(uint32_t* state)
{
    *state = *state * 1664525u + 1013904223u;
    return *state >> 8;
}

// Variants of a well-formed tile: the tile itself, truncations, corrupted
// bytes, fill bytes before every marker, an APP segment after SOI, deleted
// and inserted bytes.
std::vector<std::pair<std::string, Bytes>> Variants(const Bytes& tile, uint32_t seed, bool many)
{
    std::vector<std::pair<std::string, Bytes>> v;
    v.emplace_back("whole", tile);
    const int cuts = many ? 8 : 3;
    for (int i = 1; i <= cuts; i++) {
        size_t length = tile.size() * i / (cuts + 1);
        v.emplace_back("cut at " + std::to_string(length), Bytes(tile.begin(), tile.begin() + length));
    }
    v.emplace_back("last byte cut", Bytes(tile.begin(), tile.end() - 1));
    uint32_t state = seed;
    const int flips = many ? 10 : 3;
    for (int i = 0; i < flips; i++) {
        Bytes t = tile;
        int n = 1 + Random(&state) % 3;
        for (int k = 0; k < n; k++) {
            size_t at = Random(&state) % t.size();
            t[at] = static_cast<uint8_t>(i % 3 == 0 ? 0xFF : Random(&state));
        }
        v.emplace_back("corrupt " + std::to_string(i), t);
    }
    {
        Bytes t;
        for (size_t i = 0; i < tile.size(); i++) {
            if (i + 1 < tile.size() && tile[i] == 0xFF && tile[i + 1] != 0 && tile[i + 1] != 0xFF && i > 1)
                t.insert(t.end(), 1 + i % 3, 0xFF);
            t.push_back(tile[i]);
        }
        v.emplace_back("fill bytes", t);
    }
    {
        Bytes t(tile.begin(), tile.begin() + 2);
        Bytes app{0xFF, 0xE1, 0x00, 0x06, 'z', 0xFF, 0xD9, 0x00};
        t.insert(t.end(), app.begin(), app.end());
        t.insert(t.end(), tile.begin() + 2, tile.end());
        v.emplace_back("app segment", t);
    }
    if (many) {
        for (int i = 0; i < 3; i++) {
            Bytes t = tile;
            size_t at = t.size() / 2 + Random(&state) % (t.size() / 2);
            t.erase(t.begin() + at, t.begin() + std::min(t.size(), at + 1 + i));
            v.emplace_back("deleted " + std::to_string(i), t);
            Bytes u = tile;
            at = 2 + Random(&state) % (u.size() - 2);
            u.insert(u.begin() + at, static_cast<uint8_t>(i == 0 ? 0xFF : Random(&state)));
            v.emplace_back("inserted " + std::to_string(i), u);
        }
        // Garbage between the entropy-coded data and EOI.
        if (tile.size() > 4) {
            Bytes t(tile.begin(), tile.end() - 2);
            Bytes junk{0x12, 0x34, 0xFF, 0x00, 0xFF, 0xD9};
            t.insert(t.end(), junk.begin(), junk.end());
            v.emplace_back("junk before eoi", t);
        }
    }
    return v;
}

fixture::PixelImage TilePixels(int width, int height, int channels, int kind)
{
    return fixture::MakePixels(width, height, channels, [kind](int x, int y, int c) {
        switch (kind) {
        case 0:   // smooth gradients
            return (x * 3 + y * 2 + c * 60) & 0xFF;
        case 1:   // hard edges and noise
            return static_cast<int>(((x ^ y) & 8) * 30 + ((x * 7 + y * 13 + c * 5) * 2654435761u >> 24) % 40);
        default:  // extremes: black, white, saturated
            return ((x / 5 + y / 7 + c) % 3) * 127;
        }
    });
}

struct SamplingCase {
    const char* name;
    std::vector<std::pair<int, int>> factors;   // empty: 1 x 1 each
};

}  // namespace

TEST(JpegDifferential, EncoderTilesAndTheirVariants)
{
    const SamplingCase samplings[] = {
        {"1x1", {}},
        {"4:2:0", {{2, 2}, {1, 1}, {1, 1}, {2, 2}}},
        {"4:2:2", {{2, 1}, {1, 1}, {1, 1}, {2, 1}}},
        {"4:4:0", {{1, 2}, {1, 1}, {1, 1}, {1, 2}}},
        {"2x2 all", {{2, 2}, {2, 2}, {2, 2}, {2, 2}}},
        {"2x1 chroma 1x1, 2x2 last", {{2, 1}, {1, 1}, {1, 1}, {2, 2}}},
    };
    struct Shape {
        int width, height;
    };
    const Shape shapes[] = {{64, 64}, {37, 21}};
    int compared = 0;
    uint32_t seed = 1;
    for (int components = 1; components <= 4; components++)
        for (const SamplingCase& sampling : samplings)
            for (int progressive = 0; progressive < 2; progressive++)
                for (int restart : {0, 1, 3})
                    for (int inTile = 0; inTile < 2; inTile++)
                        for (const Shape& shape : shapes) {
                            fixture::JpegOptions o;
                            o.quality = (restart + inTile + components) % 2 ? 95 : 40;
                            o.progressive = progressive != 0;
                            o.restartInterval = restart;
                            o.tablesInTile = inTile != 0;
                            o.optimizeCoding = inTile && restart == 3;
                            for (int c = 0; c < components && !sampling.factors.empty(); c++)
                                o.sampling.push_back(sampling.factors[c]);
                            const int kind = (components + restart + progressive) % 3;
                            fixture::PixelImage pixels = TilePixels(shape.width, shape.height, components, kind);
                            Bytes tile = fixture::EncodeJpegTile(pixels, o);
                            if (tile.empty())
                                continue;   // a sampling the encoder refuses
                            std::vector<Bytes> blobs{fixture::EncodeJpegTables(components, o), Bytes{}};
                            const uint8_t samplingByte = fixture::JpegSamplingByte(components, o);
                            const uint32_t exact = static_cast<uint32_t>(
                                ((shape.width + 31) & ~31) * ((shape.height + 31) & ~31) * (components < 3 ? 1 : 3));
                            std::string name = std::to_string(components) + " components " + sampling.name +
                                               (progressive ? " progressive" : " baseline") + " restart " +
                                               std::to_string(restart) + (inTile ? " tables in tile" : "") + " " +
                                               std::to_string(shape.width) + "x" + std::to_string(shape.height);
                            const bool many = shape.width == 64 && (components == 3 || components == 1);
                            PairedDecoder decoder(blobs);
                            for (const auto& [variant, bytes] : Variants(tile, seed++, many)) {
                                std::string what = name + " / " + variant;
                                // Fill bytes before a marker decode as the tile without them.
                                const Bytes* reference = variant == "fill bytes" ? &tile : nullptr;
                                ASSERT_TRUE(decoder.Decode(bytes, 1, exact, samplingByte, components == 4, what, 0, -1,
                                                           reference));
                                // Asked for RGB: a baseline tile of three or four components
                                // whose scan fills the output exactly, or a progressive one of
                                // three, is converted by the decoder (the 37 x 21 tiles leave
                                // part of it: not converted).
                                const int32_t rgb = kJpegToRgb | (seed % 2 ? kJpegRgbComplement : 0);
                                const bool fills = (progressive ? components == 3 : components >= 3) &&
                                                   shape.width == 64;
                                ASSERT_TRUE(decoder.Decode(bytes, 1, exact, samplingByte, 0, what + " rgb", rgb,
                                                           variant == "whole" ? fills : -1, reference));
                                compared += 2;
                                if (variant != "whole")
                                    continue;
                                ASSERT_TRUE(decoder.Decode(bytes, 1, 2 * exact, samplingByte, 0,
                                                           what + " rgb double room", rgb, 0));
                                if (components == 4) {
                                    ASSERT_TRUE(decoder.Decode(bytes, 1, exact, samplingByte, 1,
                                                               what + " rgb with opacity", rgb, 0));
                                }
                                // Output modes and rooms around the one the tile needs.
                                ASSERT_TRUE(decoder.Decode(bytes, 1, exact, samplingByte, 0, what + " no opacity"));
                                ASSERT_TRUE(decoder.Decode(bytes, 1, exact / 2, samplingByte, components == 4,
                                                           what + " half room"));
                                ASSERT_TRUE(decoder.Decode(bytes, 1, 2 * exact, samplingByte, components == 4,
                                                           what + " double room"));
                                ASSERT_TRUE(decoder.Decode(bytes, 2, exact, samplingByte, 0, what + " empty set"));
                                for (int wrong : {0x11, 0x22, 0x21, 0x12, 0x44, 0x00, 0x1F}) {
                                    if (wrong != samplingByte) {
                                        ASSERT_TRUE(decoder.Decode(bytes, 1, exact, wrong, components == 4,
                                                                   what + " sampling byte " + std::to_string(wrong)));
                                    }
                                }
                                compared += 5;
                            }
                        }
    EXPECT_GT(compared, 10000);
    // Every result is represented, successes most of all.
    std::printf("agreed: %d decoded, %d malformed, %d no room, %d unsupported\n", g_results[0], g_results[1],
                g_results[2], g_results[3]);
    EXPECT_GT(g_results[0], 2000);
    EXPECT_GT(g_results[1], 1000);
    EXPECT_GT(g_results[2], 400);
    EXPECT_GT(g_results[3], 500);
}

TEST(JpegDifferential, HandMadeStreams)
{
    // Restart markers with fill bytes, a marker inside the data, a DNL where
    // data should be, and data that runs out inside a restart interval.
    const std::vector<Bytes> blobs;
    PairedDecoder decoder(blobs);
    auto make = [](int variant) {
        StreamWriter s;
        s.Soi();
        s.Dqt(0, 2);
        s.FlatTables();
        s.Sof(0xFFC0, 32, 8, {{1, 0x11, 0}});
        if (variant != 3)
            s.Dri(1);
        s.Sos({{1, 0x00}});
        for (int block = 0; block < 4; block++) {
            BitWriter w;
            PutBlock(&w, block * 3 - 5, {{1, 7}, {5, -3}, {63, 1}});
            s.Raw(w.Finish());
            if (variant == 1 && block == 1)
                s.Raw({0xFF, 0xFF, 0xFF});
            if (variant == 2 && block == 2)
                s.Raw({0xFF, 0xDC, 0x00, 0x04, 0x00, 0x08});
            if (block < 3 && variant != 4)
                s.Rst(block + (variant == 5 ? 1 : 0));
        }
        if (variant != 6)
            s.Eoi();
        return s.bytes;
    };
    for (int variant = 0; variant < 7; variant++)
        for (uint32_t room : {256u, 255u, 1024u})
            ASSERT_TRUE(decoder.Decode(make(variant), 0, room, 0x11, 0,
                                       "variant " + std::to_string(variant) + " room " + std::to_string(room)));
}

namespace {

// A Huffman table for hand-made streams: BITS, HUFFVAL and the canonical
// code of each symbol.
struct CodeTable {
    Bytes bits, values;
    uint32_t code[256] = {};
    int length[256] = {};
    CodeTable(Bytes countsPerLength, Bytes symbols) : bits(std::move(countsPerLength)), values(std::move(symbols))
    {
        uint32_t next = 0;
        size_t k = 0;
        for (int l = 1; l <= 16; l++) {
            for (int i = 0; i < bits[l - 1]; i++, k++) {
                code[values[k]] = next++;
                length[values[k]] = l;
            }
            next <<= 1;
        }
    }
    void Put(BitWriter* w, int symbol) const { w->Put(code[symbol], length[symbol]); }
    Bytes Part(uint8_t classAndDestination) const
    {
        Bytes p{classAndDestination};
        p.insert(p.end(), bits.begin(), bits.end());
        p.insert(p.end(), values.begin(), values.end());
        return p;
    }
};

template <typename T>
void Shuffle(std::vector<T>* v, uint32_t* state)
{
    for (size_t i = v->size(); i > 1; i--)
        std::swap((*v)[i - 1], (*v)[Random(state) % i]);
}

// A one-component tile of 16 blocks whose DC table has a code of every
// length 1..16 (categories 0..15 and the symbol 16, shuffled over the
// lengths) and whose AC table has the counts of the usual luminance table
// with its 162 symbols shuffled: codes and magnitude bits of every combined
// length meet the lookahead's width from both sides. Random symbols and
// magnitude bits; runs may pass the block's end and DC symbol 16 may come
// when `hostile`.
Bytes BoundaryTile(uint32_t seed, int restartInterval, bool hostile)
{
    uint32_t state = seed;
    Bytes dcSymbols;
    for (int i = 0; i <= 16; i++)
        dcSymbols.push_back(static_cast<uint8_t>(i));
    Shuffle(&dcSymbols, &state);
    CodeTable dc({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2}, dcSymbols);
    Bytes acSymbols{0x00, 0xF0};
    for (int run = 0; run < 16; run++)
        for (int size = 1; size <= 10; size++)
            acSymbols.push_back(static_cast<uint8_t>(run << 4 | size));
    Shuffle(&acSymbols, &state);
    CodeTable ac({0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 125}, acSymbols);

    StreamWriter s;
    s.Soi();
    s.Dqt(0, static_cast<uint8_t>(1 + seed % 5));
    Bytes dht = dc.Part(0x00);
    Bytes acPart = ac.Part(0x10);
    dht.insert(dht.end(), acPart.begin(), acPart.end());
    s.Segment(0xFFC4, dht);
    s.Sof(0xFFC0, 64, 16, {{1, 0x11, 0}});
    if (restartInterval)
        s.Dri(static_cast<uint16_t>(restartInterval));
    s.Sos({{1, 0x00}});
    BitWriter w;
    for (int block = 0; block < 16; block++) {
        if (restartInterval && block > 0 && block % restartInterval == 0) {
            s.Raw(w.Finish());
            w = BitWriter();
            s.Rst(block / restartInterval - 1);
        }
        int category = static_cast<int>(Random(&state) % (hostile ? 17 : 16));
        dc.Put(&w, category);
        if (category <= 15)
            w.Put(Random(&state), category);
        // Dense, sparse or empty blocks.
        const uint32_t density = Random(&state) % 3;
        for (int k = 1; k < 64;) {
            if (density == 0 || Random(&state) % 64 < density) {
                ac.Put(&w, 0x00);
                break;
            }
            int run = static_cast<int>(Random(&state) % (density == 1 ? 16 : 3));
            if (!hostile && k + run > 63)
                run = 63 - k;
            if (run == 15 && Random(&state) % 2 && (hostile || k + 16 <= 63)) {
                ac.Put(&w, 0xF0);
                k += 16;
                continue;
            }
            int size = 1 + static_cast<int>(Random(&state) % 10);
            ac.Put(&w, run << 4 | size);
            w.Put(Random(&state), size);
            k += run + 1;
        }
    }
    s.Raw(w.Finish());
    s.Eoi();
    return s.bytes;
}

}  // namespace

TEST(JpegDifferential, CodesAndValuesAroundTheLookaheadWidth)
{
    // Each tile whole, cut at every byte (the data ending inside a symbol or
    // its magnitude bits), with bytes corrupted and with 0xFF bytes inserted.
    const std::vector<Bytes> blobs;
    PairedDecoder decoder(blobs);
    for (uint32_t seed = 1; seed <= 24; seed++) {
        const int restart = seed % 4 == 0 ? 5 : 0;
        const bool hostile = seed % 3 == 0;
        Bytes tile = BoundaryTile(seed, restart, hostile);
        std::string name = "seed " + std::to_string(seed);
        size_t dataStart = 2;
        while (dataStart + 4 <= tile.size() && !(tile[dataStart] == 0xFF && tile[dataStart + 1] == 0xDA))
            dataStart += 2 + (tile[dataStart + 2] << 8 | tile[dataStart + 3]);
        dataStart += 2 + (tile[dataStart + 2] << 8 | tile[dataStart + 3]);
        ASSERT_LT(dataStart + 16, tile.size()) << name;
        const int decodedBefore = g_results[0];
        ASSERT_TRUE(decoder.Decode(tile, 0, 1024, 0x11, 0, name + " whole"));
        if (!hostile) {
            EXPECT_EQ(g_results[0], decodedBefore + 1) << name << ": a tile of valid symbols decodes";
        }
        for (size_t length = 0; length < tile.size(); length++)
            ASSERT_TRUE(decoder.Decode(Bytes(tile.begin(), tile.begin() + length), 0, 1024, 0x11, 0,
                                       name + " cut at " + std::to_string(length)));
        uint32_t state = seed * 7919;
        for (int i = 0; i < 40; i++) {
            Bytes t = tile;
            size_t at = dataStart + Random(&state) % (t.size() - dataStart);
            if (i % 2)
                t[at] = static_cast<uint8_t>(Random(&state));
            else
                t.insert(t.begin() + at, 0xFF);
            ASSERT_TRUE(decoder.Decode(t, 0, 1024, 0x11, 0, name + " changed " + std::to_string(i)));
        }
    }
}

namespace {

Bytes ReadStream(ZavHandle parent, const char* name)
{
    Bytes bytes;
    ZavHandle stream = OpenStream(parent, name);
    if (!stream)
        return bytes;
    int32_t size = StreamSize(stream);
    if (size > 0 && size < (64 << 20)) {
        bytes.resize(size);
        if (ReadBlock(stream, bytes.data(), size) != size)
            bytes.clear();
    }
    CloseStream(stream);
    return bytes;
}

uint32_t Le32(const Bytes& b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

// The JPEG tiles of every resolution of a FlashPix file's first image, each
// decoded from its offset to the end of its data stream, the table sets taken
// from the blobs of its image contents in the order they appear. Answers the
// number of tiles compared.
int CompareFileTiles(const Bytes& file, const std::string& name)
{
    int compared = 0;
    ZavSourceDescriptor descriptor{};
    const uint8_t* address = file.data();
    descriptor.words[0] = reinterpret_cast<uintptr_t>(&address);
    descriptor.words[1] = file.size();
    ZavHandle cf = OpenCompoundFile(name.c_str(), &descriptor);
    if (!cf)
        return 0;
    ZavHandle root = OpenStorage(cf, "Root Entry");
    ZavHandle store = root ? OpenStorage(root, "Data Object Store 000001") : 0;
    if (store) {
        Bytes contents = ReadStream(store, "\x05Image Contents");
        std::vector<Bytes> blobs;
        for (size_t i = 4; i + 1 < contents.size(); i++)
            if (contents[i] == 0xFF && contents[i + 1] == 0xD8 && Le32(contents, i - 4) <= contents.size() - i)
                blobs.emplace_back(contents.begin() + i, contents.begin() + i + Le32(contents, i - 4));
        PairedDecoder decoder(blobs);
        for (int r = 0; r < 16; r++) {
            char resolutionName[32];
            std::snprintf(resolutionName, sizeof resolutionName, "Resolution %04d", r);
            ZavHandle resolution = OpenStorage(store, resolutionName);
            if (!resolution)
                break;
            Bytes header = ReadStream(resolution, "Subimage 0000 Header");
            Bytes data = ReadStream(resolution, "Subimage 0000 Data");
            CloseStorage(resolution);
            if (header.size() < 64)
                continue;
            const uint32_t tileCount = Le32(header, 28 + 12), tileWidth = Le32(header, 28 + 16);
            const uint32_t tileHeight = Le32(header, 28 + 20), tableOffset = Le32(header, 28 + 28);
            const uint32_t entryLength = Le32(header, 28 + 32);
            if (tileWidth == 0 || tileWidth > 1024 || tileHeight == 0 || tileHeight > 1024 || entryLength < 16 ||
                entryLength > 64 || tableOffset > header.size() || tileCount > 100000)
                continue;
            const uint32_t room = tileWidth * tileHeight * 4;
            for (uint32_t t = 0; t < tileCount; t++) {
                const uint64_t entry = 28 + uint64_t(tableOffset) + uint64_t(entryLength) * t;
                if (entry + 16 > header.size())
                    break;
                if (Le32(header, entry + 8) != 2)
                    continue;
                const uint64_t offset = 28 + uint64_t(Le32(header, entry));
                if (offset >= data.size())
                    continue;
                const int32_t samplingByte = header[entry + 13];
                const size_t set = header[entry + 15];
                Bytes tile(data.begin() + offset, data.end());
                std::string what = name + " resolution " + std::to_string(r) + " tile " + std::to_string(t);
                for (int opacity = 0; opacity < 2; opacity++)
                    if (!decoder.Decode(tile, set, room, samplingByte, opacity, what))
                        goto done;
                // The tile as a marked tile of an RGB image: a slot of three bytes a pixel.
                if (!decoder.Decode(tile, set, tileWidth * tileHeight * 3, samplingByte, 0, what + " rgb",
                                    kJpegToRgb | (t % 2 ? kJpegRgbComplement : 0)))
                    goto done;
                compared++;
            }
        }
    }
done:
    if (store)
        CloseStorage(store);
    if (root)
        CloseStorage(root);
    CloseCompoundFile(cf);
    return compared;
}

// One input of the JPEG tile fuzz target: sampling byte, flags, blob length,
// blob, tile (the layout jpeg_tile_fuzz reads); decoded as the target does,
// then asked for RGB (complemented when flags bit 3 is set).
bool CompareTileFuzzInput(const Bytes& input, const std::string& name)
{
    if (input.size() < 4)
        return true;
    const int32_t samplingByte = input[0];
    const int32_t opacity = input[1] & 1;
    const uint32_t room = 4096u << ((input[1] >> 1) & 3);
    size_t blobLength = size_t(input[2]) << 8 | input[3];
    if (blobLength > input.size() - 4)
        blobLength = input.size() - 4;
    std::vector<Bytes> blobs{Bytes(input.begin() + 4, input.begin() + 4 + blobLength)};
    Bytes tile(input.begin() + 4 + blobLength, input.end());
    PairedDecoder decoder(blobs);
    if (!decoder.Decode(tile, 1, room, samplingByte, opacity, name))
        return false;
    // Then asked for RGB, as the render asks for a marked tile of three bytes
    // a pixel, in the room the first baseline frame's scan of three
    // components would fill (so the decoder converts when the tile decodes).
    const int32_t rgb = kJpegToRgb | ((input[1] >> 3) & 1 ? kJpegRgbComplement : 0);
    const uint32_t hs = (samplingByte >> 4) & 15, vs = samplingByte & 15;
    uint64_t filled = 64 * 64 * 3;
    for (size_t i = 0; hs && vs && i + 9 <= tile.size(); i++)
        if (tile[i] == 0xFF && tile[i + 1] == 0xC0) {
            const uint32_t lines = tile[i + 5] << 8 | tile[i + 6], samples = tile[i + 7] << 8 | tile[i + 8];
            const uint64_t width = (samples + 8 * hs - 1) / (8 * hs) * 8 * hs;
            const uint64_t height = (lines + 8 * vs - 1) / (8 * vs) * 8 * vs;
            if (width * height * 3 > 0 && width * height * 3 <= (1u << 22))
                filled = width * height * 3;
            break;
        }
    return decoder.Decode(tile, 1, static_cast<uint32_t>(filled), samplingByte, opacity, name + " rgb", rgb);
}

Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> files;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir))
            if (e->d_name[0] != '.')
                files.push_back(folder + "/" + e->d_name);
        closedir(dir);
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool IsCompoundFile(const Bytes& b)
{
    static const uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    return b.size() >= 512 && std::memcmp(b.data(), kSignature, 8) == 0;
}

}  // namespace

TEST(JpegDifferential, RealSamples)
{
    int files = 0, tiles = 0;
    for (const std::string& path : FilesIn(FPX_SAMPLES_DIR)) {
        if (path.size() < 4 || path.compare(path.size() - 4, 4, ".fpx") != 0)
            continue;
        LiveCounts counts;
        tiles += CompareFileTiles(ReadFile(path), path);
        counts.Check(path.c_str());
        files++;
    }
    if (files == 0)
        GTEST_SKIP() << "no sample files";
    EXPECT_GT(tiles, 0);
}

TEST(JpegDifferential, FixtureDocuments)
{
    // Whole documents (every resolution, tables in the blob or in the tiles).
    fixture::PixelImage pixels = TilePixels(150, 90, 3, 1);
    int tiles = 0;
    for (int variant = 0; variant < 4; variant++) {
        fixture::ImageOptions o;
        o.compression = fixture::Compression::Jpeg;
        o.tileSize = 32;
        o.jpeg.convertRgb = variant != 1;
        o.jpeg.progressive = variant == 2;
        o.jpeg.tablesInTile = variant == 3;
        o.jpeg.restartInterval = variant == 3 ? 2 : 0;
        tiles += CompareFileTiles(fixture::BuildFpx(fixture::MakeDocument(pixels, o)), "document " + std::to_string(variant));
    }
    EXPECT_GT(tiles, 20);
}

// Folders of fuzz corpora, separated by ':', in FPX_FUZZ_CORPORA (default: the
// corpus kept in fuzz/corpus/). Compound files are read as FlashPix files,
// anything else as an input of the JPEG tile fuzz target.
TEST(JpegDifferential, FuzzCorpora)
{
    const char* env = std::getenv("FPX_FUZZ_CORPORA");
    std::string folders = env ? env : FPX_SOURCE_DIR "/fuzz/corpus/import:" FPX_SOURCE_DIR "/fuzz/corpus/jpeg_tile";
    int files = 0;
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        for (const std::string& path : FilesIn(folders.substr(start, end - start))) {
            Bytes bytes = ReadFile(path);
            LiveCounts counts;
            if (IsCompoundFile(bytes))
                CompareFileTiles(bytes, path);
            else
                ASSERT_TRUE(CompareTileFuzzInput(bytes, path));
            counts.Check(path.c_str());
            files++;
        }
        start = end + 1;
    }
    if (files == 0)
        GTEST_SKIP() << "no fuzz corpora in " << folders;
    std::printf("compared the tiles of %d corpus files\n", files);
}

TEST(JpegDifferential, InverseDctPathsMatchTheReferenceOverTheWholeRange)
{
    // Random blocks of every magnitude, DC-only rows, and the extremes that
    // make the sums largest, through the vector path, the portable path and
    // the reference's 64-bit transform.
    uint32_t state = 12345;
    for (int n = 0; n < 20000; n++) {
        std::vector<int16_t> block(64);
        const int kind = n % 5;
        for (int i = 0; i < 64; i++) {
            uint32_t r = Random(&state);
            switch (kind) {
            case 0: block[i] = static_cast<int16_t>(r); break;
            case 1: block[i] = static_cast<int16_t>(static_cast<int32_t>(r % 2048) - 1024); break;
            case 2: block[i] = (r & 1) ? 32767 : -32768; break;
            case 3: block[i] = (i % 8 == 0) ? static_cast<int16_t>(r) : 0; break;
            default: block[i] = (r % 7 == 0) ? static_cast<int16_t>(static_cast<int32_t>(r % 512) - 256) : 0; break;
            }
        }
        std::vector<int16_t> vector = block, portable = block, reference = block;
        InverseDct(vector.data());
        InverseDctPortable(portable.data());
        reference_jpeg::InverseDct(reference.data());
        ASSERT_EQ(vector, reference) << "block " << n;
        ASSERT_EQ(portable, reference) << "block " << n;
    }
}

TEST(JpegDifferential, DcOnlyBlocksTakeTheFullTransformsSampleForEveryDc)
{
    // Every 16-bit DC through the reference's transform, 4 DC wrapping at 16
    // bits between the passes included.
    for (int32_t dc = -32768; dc <= 32767; dc++) {
        std::vector<int16_t> block(64, 0);
        block[0] = static_cast<int16_t>(dc);
        reference_jpeg::InverseDct(block.data());
        for (int k = 0; k < 64; k++)
            ASSERT_EQ(DcOnlySample(static_cast<int16_t>(dc)), reference_jpeg::RangeLimit(block[k])) << dc << " " << k;
    }
}

TEST(JpegDifferential, TransformIntoPlanesMatchesTheReferenceTransformAndPlacement)
{
    // Blocks of every magnitude, DC-only blocks, blocks with one AC value
    // anywhere (which must not take the DC-only shortcut), in each placement
    // mode at an odd address and row length, through the vector and the
    // portable path: the reference's transform, then its placement.
    struct Mode {
        int32_t mode, hs;
    } modes[] = {{kPlaceCopy, 1}, {kPlaceDoubleWidth, 2}, {kPlaceDoubleBoth, 2}};
    const uint32_t rowLength = 37;
    uint32_t state = 4242;
    for (int n = 0; n < 30000; n++) {
        std::vector<int16_t> block(64, 0);
        const int kind = n % 7;
        for (int i = 0; i < 64; i++) {
            uint32_t r = Random(&state);
            switch (kind) {
            case 0: block[i] = static_cast<int16_t>(r); break;
            case 1: block[i] = static_cast<int16_t>(static_cast<int32_t>(r % 2048) - 1024); break;
            case 2: block[i] = (r & 1) ? 32767 : -32768; break;
            case 3: block[i] = (r % 9 == 0) ? static_cast<int16_t>(static_cast<int32_t>(r % 512) - 256) : 0; break;
            default: break;
            }
        }
        if (kind >= 4)
            block[0] = static_cast<int16_t>(Random(&state));
        if (kind == 5)
            block[1 + Random(&state) % 63] = static_cast<int16_t>(Random(&state) % 2 ? 1 : -1);
        if (kind == 6)
            block[1 + Random(&state) % 63] = static_cast<int16_t>(Random(&state));
        std::vector<int16_t> transformed = block;
        reference_jpeg::InverseDct(transformed.data());
        for (const Mode& m : modes) {
            Bytes want(rowLength * 16 + 8, 0xEE), vector = want, portable = want;
            reference_jpeg::PlaceBlocks(want.data() + 3, transformed.data(), m.mode, 1, 1, rowLength, m.hs);
            const std::vector<int16_t> before = block;
            InverseDctPlace(block.data(), vector.data() + 3, rowLength, m.mode);
            InverseDctPlacePortable(block.data(), portable.data() + 3, rowLength, m.mode);
            ASSERT_EQ(vector, want) << "block " << n << " mode " << m.mode;
            ASSERT_EQ(portable, want) << "block " << n << " mode " << m.mode;
            ASSERT_EQ(block, before) << "the coefficients stay";
        }
    }
}

TEST(JpegDifferential, YCbCrToRgbIsTheReferenceConversionForEveryTriple)
{
    // All 2^24 (y, cb, cr) triples, both complements, vector (SSE2 and, where
    // the processor has it, SSSE3) and portable paths, against the reference
    // colour step on the interleaved samples; then every short count, for the
    // vector path's tail.
    const YCbCrTerms terms;
    const size_t count = 256 * 256;
    Bytes y(count), cb(count), cr(count), interleaved(3 * count), vector(3 * count), portable(3 * count);
    const int32_t was = UseJpegSsse3(0);
    for (int form = 0; form < 2; form++) {
        UseJpegSsse3(form);
        for (int invert = 0; invert < 2; invert++) {
            const uint8_t flip = invert ? 0xFF : 0;
            for (int blue = 0; blue < 256; blue++) {
                for (size_t i = 0; i < count; i++) {
                    y[i] = static_cast<uint8_t>(i);
                    cb[i] = static_cast<uint8_t>(blue);
                    cr[i] = static_cast<uint8_t>(i >> 8);
                    interleaved[3 * i] = y[i];
                    interleaved[3 * i + 1] = cb[i];
                    interleaved[3 * i + 2] = cr[i];
                }
                reference_colour::ConvertYCbCr(static_cast<int32_t>(count), 1, 0, interleaved.data(), terms.t[0],
                                               terms.t[1], terms.t[2], terms.t[3], invert);
                YCbCrToRgb(y.data(), cb.data(), cr.data(), vector.data(), count, flip);
                YCbCrToRgbPortable(y.data(), cb.data(), cr.data(), portable.data(), count, flip);
                ASSERT_EQ(vector, interleaved) << "cb " << blue << " invert " << invert << " form " << form;
                ASSERT_EQ(portable, interleaved) << "cb " << blue << " invert " << invert;
            }
        }
    }
    UseJpegSsse3(was);
    for (size_t n = 0; n <= 40; n++) {
        Bytes want(3 * n + 3, 0xCD), got = want;
        for (size_t i = 0; i < n; i++) {
            y[i] = static_cast<uint8_t>(i * 41 + 7);
            cb[i] = static_cast<uint8_t>(i * 97);
            cr[i] = static_cast<uint8_t>(255 - i * 13);
            want[3 * i] = y[i];
            want[3 * i + 1] = cb[i];
            want[3 * i + 2] = cr[i];
        }
        reference_colour::ConvertYCbCr(static_cast<int32_t>(n), 1, 0, want.data(), terms.t[0], terms.t[1], terms.t[2],
                                       terms.t[3], 1);
        YCbCrToRgb(y.data(), cb.data(), cr.data(), got.data(), n, 0xFF);
        ASSERT_EQ(got, want) << n << " pixels";
    }
}

TEST(JpegDifferential, HalfChromaRgbIsTheConversionOfDoubledChroma)
{
    // Chroma at half width, shared by one or two luma rows, against the
    // full-width conversion of the doubled chroma (exhaustively proven above),
    // for every count to 100 and then every triple, in each vector form:
    // SSE2, SSSE3, AVX2 (where the processor has them).
    uint32_t state = 99;
    const int32_t was = UseJpegSsse3(0), wasAvx2 = UseJpegAvx2(0);
    for (int form = 0; form < 3; form++) {
        UseJpegSsse3(form >= 1);
        UseJpegAvx2(form == 2);
        for (size_t n = 0; n <= 100; n++)
            for (int rows = 1; rows <= 2; rows++) {
                Bytes y0(n), y1(n), cb(n / 2 + 1), cr(n / 2 + 1), wide[2] = {Bytes(n), Bytes(n)};
                for (size_t i = 0; i < n; i++) {
                    y0[i] = static_cast<uint8_t>(Random(&state));
                    y1[i] = static_cast<uint8_t>(Random(&state));
                }
                for (size_t i = 0; i < cb.size(); i++) {
                    cb[i] = static_cast<uint8_t>(Random(&state));
                    cr[i] = static_cast<uint8_t>(Random(&state));
                }
                for (size_t i = 0; i < n; i++) {
                    wide[0][i] = cb[i / 2];
                    wide[1][i] = cr[i / 2];
                }
                const uint8_t flip = n % 3 ? 0 : 0xFF;
                Bytes want0(3 * n + 4, 0xCD), want1 = want0, got0 = want0, got1 = want0;
                YCbCrToRgbPortable(y0.data(), wide[0].data(), wide[1].data(), want0.data(), n, flip);
                if (rows == 2)
                    YCbCrToRgbPortable(y1.data(), wide[0].data(), wide[1].data(), want1.data(), n, flip);
                YCbCrToRgbHalfChroma(y0.data(), rows == 2 ? y1.data() : nullptr, cb.data(), cr.data(), got0.data(),
                                     rows == 2 ? got1.data() : nullptr, n, flip);
                ASSERT_EQ(got0, want0) << n << " pixels, form " << form;
                ASSERT_EQ(got1, want1) << n << " pixels, form " << form;
            }
    }
    // Every (y, cb, cr) once per form: rows of 256 chroma samples (all cr),
    // each under two luma rows of y 4 g .. 4 g + 3.
    Bytes cbRow(256), crRow(256), wideCb(512), wideCr(512), y0(512), y1(512);
    for (int form = 0; form < 3; form++) {
        UseJpegSsse3(form >= 1);
        UseJpegAvx2(form == 2);
        for (int blue = 0; blue < 256; blue++) {
            const uint8_t flip = blue % 2 ? 0xFF : 0;
            for (int i = 0; i < 256; i++) {
                cbRow[i] = static_cast<uint8_t>(blue);
                crRow[i] = static_cast<uint8_t>(i);
            }
            for (int i = 0; i < 512; i++) {
                wideCb[i] = cbRow[i / 2];
                wideCr[i] = crRow[i / 2];
            }
            for (int g = 0; g < 64; g++) {
                for (int i = 0; i < 512; i++) {
                    y0[i] = static_cast<uint8_t>(4 * g + i % 2);
                    y1[i] = static_cast<uint8_t>(4 * g + 2 + i % 2);
                }
                Bytes want0(3 * 512), want1(3 * 512), got0(3 * 512), got1(3 * 512);
                YCbCrToRgbPortable(y0.data(), wideCb.data(), wideCr.data(), want0.data(), 512, flip);
                YCbCrToRgbPortable(y1.data(), wideCb.data(), wideCr.data(), want1.data(), 512, flip);
                YCbCrToRgbHalfChroma(y0.data(), y1.data(), cbRow.data(), crRow.data(), got0.data(), got1.data(), 512,
                                     flip);
                ASSERT_EQ(got0, want0) << "cb " << blue << " luma group " << g << " form " << form;
                ASSERT_EQ(got1, want1) << "cb " << blue << " luma group " << g << " form " << form;
            }
        }
    }
    UseJpegSsse3(was);
    UseJpegAvx2(wasAvx2);
}

TEST(JpegDifferential, InterleavedOutputMatchesTheReferenceInBothVectorForms)
{
    // Rows of three planes interleaved, every width to 80, padded rows apart,
    // and with the second and third plane at half width, with the SSE2 and
    // (where the processor has it) the SSSE3 form.
    uint32_t state = 5;
    const int32_t was = UseJpegSsse3(0);
    for (int form = 0; form < 2; form++) {
        UseJpegSsse3(form);
        for (uint32_t width = 1; width <= 80; width++) {
            const uint32_t planeRow = width + 7, rows = 3;
            std::vector<Bytes> planeBytes(3, Bytes(planeRow * rows));
            for (Bytes& p : planeBytes)
                for (uint8_t& b : p)
                    b = static_cast<uint8_t>(Random(&state));
            uint8_t* const planes[4] = {planeBytes[0].data(), planeBytes[1].data(), planeBytes[2].data(), nullptr};
            Bytes got(3 * planeRow * rows + 8, 0xCD), want = got;
            EmitMcuRow(planes, got.data(), kOutputInterleaved, planeRow, 3 * planeRow, width, rows, nullptr);
            reference_jpeg::EmitMcuRow(planes, want.data(), reference_jpeg::kOutputInterleaved, planeRow, 3 * planeRow,
                                       width, rows, nullptr);
            ASSERT_EQ(got, want) << width << " pixels, form " << form;
            // The second and third plane at half width: the reference's
            // output of the doubled planes.
            Bytes half1(width / 2 + 1), half2(width / 2 + 1);
            for (uint32_t i = 0; i < half1.size(); i++) {
                half1[i] = static_cast<uint8_t>(Random(&state));
                half2[i] = static_cast<uint8_t>(Random(&state));
            }
            for (uint32_t i = 0; i < width; i++) {
                planeBytes[1][i] = half1[i / 2];
                planeBytes[2][i] = half2[i / 2];
            }
            Bytes halfGot(3 * width + 8, 0xCD), halfWant = halfGot;
            InterleaveHalfChroma(planeBytes[0].data(), half1.data(), half2.data(), halfGot.data(), width);
            reference_jpeg::EmitMcuRow(planes, halfWant.data(), reference_jpeg::kOutputInterleaved, planeRow,
                                       3 * planeRow, width, 1, nullptr);
            ASSERT_EQ(halfGot, halfWant) << width << " pixels at half width, form " << form;
        }
    }
    UseJpegSsse3(was);
}

TEST(JpegDifferential, TransformsInPairsMatchTheReferenceInBothForms)
{
    // Two blocks at once, directly and through the tile decoder's queue, of
    // different kinds (DC-only ones among them), modes and row lengths, with
    // and (where the processor has it) without AVX2: each as the reference
    // transforms and places it.
    const int32_t modes[3][2] = {{kPlaceCopy, 1}, {kPlaceDoubleWidth, 2}, {kPlaceDoubleBoth, 2}};
    uint32_t state = 31337;
    auto makeBlock = [&state](int kind) {
        std::vector<int16_t> block(64, 0);
        for (int i = 0; i < 64; i++) {
            uint32_t r = Random(&state);
            if (kind == 0)
                block[i] = static_cast<int16_t>(r);
            else if (kind == 1)
                block[i] = static_cast<int16_t>(static_cast<int32_t>(r % 2048) - 1024);
            else if (kind == 2)
                block[i] = (r & 1) ? 32767 : -32768;
        }
        if (kind == 3)
            block[0] = static_cast<int16_t>(Random(&state));
        if (kind == 4) {
            block[0] = static_cast<int16_t>(Random(&state));
            block[1 + Random(&state) % 63] = 1;
        }
        return block;
    };
    const int32_t was = UseJpegAvx2(0);
    for (int form = 0; form < 2; form++) {
        UseJpegAvx2(form);
        for (int n = 0; n < 6000; n++) {
            const std::vector<int16_t> a = makeBlock(n % 5), b = makeBlock((n / 5) % 5);
            const int32_t* ma = modes[n % 3];
            const int32_t* mb = modes[(n / 3) % 3];
            const uint32_t rowA = 40, rowB = 19 + n % 5;
            std::vector<int16_t> ta = a, tb = b;
            reference_jpeg::InverseDct(ta.data());
            reference_jpeg::InverseDct(tb.data());
            Bytes wantA(rowA * 16 + 8, 0xEE), wantB(rowB * 16 + 8, 0x11), gotA = wantA, gotB = wantB;
            reference_jpeg::PlaceBlocks(wantA.data() + 1, ta.data(), ma[0], 1, 1, rowA, ma[1]);
            reference_jpeg::PlaceBlocks(wantB.data() + 5, tb.data(), mb[0], 1, 1, rowB, mb[1]);
            InverseDctPlaceTwo(a.data(), gotA.data() + 1, rowA, ma[0], b.data(), gotB.data() + 5, rowB, mb[0]);
            ASSERT_EQ(gotA, wantA) << "pair " << n << " form " << form;
            ASSERT_EQ(gotB, wantB) << "pair " << n << " form " << form;
            // The same two through the queue the tile decoder uses.
            Bytes queuedA(wantA.size(), 0xEE), queuedB(wantB.size(), 0x11);
            TransformQueue queue = {};
            QueueTransform(&queue, a.data(), queuedA.data() + 1, rowA, ma[0]);
            QueueTransform(&queue, b.data(), queuedB.data() + 5, rowB, mb[0]);
            FlushTransforms(&queue);
            ASSERT_EQ(queuedA, wantA) << "queued pair " << n << " form " << form;
            ASSERT_EQ(queuedB, wantB) << "queued pair " << n << " form " << form;
        }
    }
    UseJpegAvx2(was);
}
