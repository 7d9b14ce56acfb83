// Raw deflate streams made continuable and joined: the join inflates to the
// pieces' bytes one after the other, for every libdeflate level and kind of
// block (stored, fixed, dynamic, long codes), and broken streams are refused.
#include <gtest/gtest.h>

#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "deflate_join.h"

namespace {

std::vector<uint8_t> Compress(const std::vector<uint8_t>& in, int level)
{
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    std::vector<uint8_t> out(libdeflate_deflate_compress_bound(c, in.size()));
    out.resize(libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

// Raw inflate of the whole stream; false unless it ends at its last byte.
bool Inflate(const std::vector<uint8_t>& in, size_t expected, std::vector<uint8_t>* out)
{
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return false;
    out->assign(expected + 1, 0);
    z.next_in = const_cast<uint8_t*>(in.data());
    z.avail_in = (uInt)in.size();
    z.next_out = out->data();
    z.avail_out = (uInt)out->size();
    int rc = inflate(&z, Z_FINISH);
    out->resize(z.total_out);
    bool ok = rc == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return ok;
}

// Pieces of varied content: noise (stored blocks at level 0, long codes),
// a few symbols (short codes), runs (matches), and empty and one-byte pieces.
std::vector<uint8_t> Piece(int kind, size_t n, std::mt19937* random)
{
    std::vector<uint8_t> p(n);
    for (size_t i = 0; i < n; ++i) {
        switch (kind % 4) {
        case 0: p[i] = (uint8_t)(*random)(); break;
        case 1: p[i] = (uint8_t)("ab"[(*random)() % 2]); break;
        case 2: p[i] = (uint8_t)(i / 700); break;
        default: p[i] = (uint8_t)(((*random)() % 64) * ((*random)() % 4)); break;
        }
    }
    return p;
}

TEST(DeflateJoin, JoinedPiecesInflateToTheirBytesAtEveryLevel)
{
    std::mt19937 random(7);
    const size_t sizes[] = {0, 1, 2, 5, 300, 70000, 200000};
    for (int level : {0, 1, 2, 6, 12}) {
        SCOPED_TRACE(level);
        std::vector<uint8_t> joined, expected;
        int kind = 0;
        for (size_t n : sizes)
            for (int k = 0; k < 4; ++k, ++kind) {
                std::vector<uint8_t> piece = Piece(kind, n, &random);
                std::vector<uint8_t> bytes = Compress(piece, level);
                ASSERT_TRUE(MakeDeflateContinuable(&bytes)) << "size " << n << " kind " << kind;
                joined.insert(joined.end(), bytes.begin(), bytes.end());
                expected.insert(expected.end(), piece.begin(), piece.end());
            }
        std::vector<uint8_t> last = Piece(1, 999, &random);
        std::vector<uint8_t> bytes = Compress(last, level);
        DeflateEnd end;
        ASSERT_TRUE(FindDeflateEnd(bytes.data(), bytes.size(), &end));
        EXPECT_LE(end.endBit, bytes.size() * 8);
        EXPECT_GT(end.endBit + 8, bytes.size() * 8);   // libdeflate pads to the byte only
        joined.insert(joined.end(), bytes.begin(), bytes.end());
        expected.insert(expected.end(), last.begin(), last.end());
        std::vector<uint8_t> got;
        ASSERT_TRUE(Inflate(joined, expected.size(), &got));
        EXPECT_TRUE(got == expected);
    }
}

TEST(DeflateJoin, BrokenStreamsAreRefusedAndLeftAsTheyWere)
{
    std::mt19937 random(3);
    const std::vector<uint8_t> good = Compress(Piece(3, 50000, &random), 6);
    std::vector<std::vector<uint8_t>> broken = {
        {},                                               // nothing
        {0x07},                                           // block type 3
        {0x00, 0x00, 0x00, 0x12, 0x34},                   // stored length without its complement
        {0x01, 0x05, 0x00, 0xFA, 0xFF, 'a'},              // stored block longer than the bytes
        std::vector<uint8_t>(good.begin(), good.begin() + (long)good.size() / 2),   // cut short
        std::vector<uint8_t>(64, 0xFF),                   // a dynamic header of nonsense
    };
    for (size_t i = 0; i < broken.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<uint8_t> bytes = broken[i];
        EXPECT_FALSE(MakeDeflateContinuable(&bytes));
        EXPECT_TRUE(bytes == broken[i]);
    }
}

} // namespace
