// Stream reads over memory streams: item counts at the end of the data, byte
// order, record layouts of ReadFormatted, seeking and bad handles.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <w32_test.h>
#include <zavpic32.h>

namespace {

class StreamReads : public ::testing::Test {
protected:
    void SetUp() override
    {
        handles_ = ZavLiveHandles();
        globals_ = W32LiveGlobalBlocks();
        locals_ = W32LiveLocalBlocks();
        for (int i = 0; i < 64; ++i)
            data_.push_back(uint8_t(i + 1));
    }
    void TearDown() override
    {
        EXPECT_EQ(ZavLiveHandles(), handles_);
        EXPECT_EQ(W32LiveGlobalBlocks(), globals_);
        EXPECT_EQ(W32LiveLocalBlocks(), locals_);
    }
    int32_t handles_ = 0, globals_ = 0, locals_ = 0;
    std::vector<uint8_t> data_;   // 01 02 03 ... 40
};

TEST_F(StreamReads, ItemsAreWholeAndCountsExact)
{
    const uint8_t three[3] = {0x11, 0x22, 0x33};
    ZavHandle s = ZavOpenMemoryStream(three, 3);
    ASSERT_NE(s, 0u);
    EXPECT_EQ(StreamSize(s), 3);
    uint16_t words[4] = {};
    EXPECT_EQ(ReadWords(s, words, 4), 1);   // one whole word, one byte left
    EXPECT_EQ(words[0], 0x2211);
    EXPECT_EQ(TellStream(s), 2);
    uint32_t longs[2] = {};
    EXPECT_EQ(ReadLongs(s, longs, 1), 0);   // one byte cannot make a long
    EXPECT_EQ(TellStream(s), 2);
    uint8_t b[4] = {};
    EXPECT_EQ(ReadBytes(s, b, 4), 1);
    EXPECT_EQ(b[0], 0x33);
    EXPECT_EQ(ReadBytes(s, b, 1), 0);       // at the end
    EXPECT_EQ(ReadBlock(s, b, 4), 0);
    EXPECT_EQ(ReadBytes(s, b, 0), 0);
    EXPECT_EQ(CloseStream(s), 0);
}

TEST_F(StreamReads, ByteOrderAppliesToWordsLongsAndFloats)
{
    const uint8_t bytes[] = {0x12, 0x34, 0x12, 0x34, 0x56, 0x78, 0x3f, 0x80, 0x00, 0x00};
    ZavHandle s = ZavOpenMemoryStream(bytes, sizeof bytes);
    ASSERT_NE(s, 0u);
    uint16_t w = 0;
    uint32_t l = 0;
    float f = 0;
    EXPECT_EQ(ReadWords(s, &w, 1), 1);
    EXPECT_EQ(w, 0x3412);   // memory streams start little-endian
    EXPECT_EQ(SetByteOrder(s, ZAV_BIG_ENDIAN), 0);
    EXPECT_EQ(ReadLongs(s, &l, 1), 1);
    EXPECT_EQ(l, 0x12345678u);
    EXPECT_EQ(ReadFloats(s, &f, 1), 1);
    EXPECT_EQ(f, 1.0f);
    EXPECT_EQ(SeekStream(s, 0, 0), 0);
    EXPECT_EQ(SetByteOrder(s, ZAV_LITTLE_ENDIAN), 0);
    EXPECT_EQ(ReadWords(s, &w, 1), 1);
    EXPECT_EQ(w, 0x3412);
    EXPECT_EQ(SetByteOrder(s, 2), -1);      // no such order; the old one stays
    EXPECT_EQ(ReadWords(s, &w, 1), 1);
    EXPECT_EQ(w, 0x3412);
    EXPECT_EQ(CloseStream(s), 0);
}

TEST_F(StreamReads, SeekingFromStartAndCurrent)
{
    ZavHandle s = ZavOpenMemoryStream(data_.data(), (uint32_t)data_.size());
    ASSERT_NE(s, 0u);
    EXPECT_EQ(SeekStream(s, 10, 0), 10);
    EXPECT_EQ(SeekStream(s, 5, 1), 15);
    EXPECT_EQ(SeekStream(s, -3, 1), 12);
    uint8_t b = 0;
    EXPECT_EQ(ReadBytes(s, &b, 1), 1);
    EXPECT_EQ(b, 13);
    // Failures leave the position where it was.
    EXPECT_LT(SeekStream(s, -14, 1), 0);
    EXPECT_LT(SeekStream(s, -1, 0), 0);
    EXPECT_LT(SeekStream(s, 0, 2), 0);
    EXPECT_EQ(SeekStream(s, 0x7fffffff, 0), 0x7fffffff);
    EXPECT_LT(SeekStream(s, 1, 1), 0);      // beyond 0x7fffffff
    EXPECT_EQ(TellStream(s), 0x7fffffff);
    // Past the end is allowed; reads there deliver nothing.
    EXPECT_EQ(SeekStream(s, 100, 0), 100);
    EXPECT_EQ(ReadBytes(s, &b, 1), 0);
    EXPECT_EQ(TellStream(s), 100);
    EXPECT_EQ(CloseStream(s), 0);
}

// Every item reader past the end, on the empty stream (no data at all) and
// far past a short one: nothing delivered, nothing touched, no address formed
// outside the data (the sanitizer build traps on that).
TEST_F(StreamReads, ItemReadsPastTheEndDeliverNothing)
{
    ZavHandle empty = ZavOpenMemoryStream(nullptr, 0);
    ZavHandle shortStream = ZavOpenMemoryStream(data_.data(), 8);
    ASSERT_NE(empty, 0u);
    ASSERT_NE(shortStream, 0u);
    for (ZavHandle s : {empty, shortStream}) {
        EXPECT_EQ(SeekStream(s, 0x7ffffff0, 0), 0x7ffffff0);
        uint8_t bytes[4] = {9, 9, 9, 9};
        uint16_t words[2] = {9, 9};
        uint32_t longs[2] = {9, 9};
        float floats[2] = {9.0f, 9.0f};
        uint8_t record[8] = {9, 9, 9, 9, 9, 9, 9, 9};
        EXPECT_EQ(ReadBytes(s, bytes, 4), 0);
        EXPECT_EQ(ReadWords(s, words, 2), 0);
        EXPECT_EQ(ReadLongs(s, longs, 2), 0);
        EXPECT_EQ(ReadFloats(s, floats, 2), 0);
        EXPECT_EQ(ReadFormatted(s, "l", record, 2), 0);
        EXPECT_EQ(bytes[0], 9);
        EXPECT_EQ(words[0], 9);
        EXPECT_EQ(longs[0], 9u);
        EXPECT_EQ(floats[0], 9.0f);
        EXPECT_EQ(record[0], 9);
        EXPECT_EQ(TellStream(s), 0x7ffffff0);
    }
    EXPECT_EQ(CloseStream(empty), 0);
    EXPECT_EQ(CloseStream(shortStream), 0);
}

struct FormatCase {
    const char* format;
    int32_t recordBytes;
    // Expected first record, big-endian source 01 02 03 ...: each unit given
    // as (bytes, value) so the test checks the packing, not just the size.
    std::vector<std::pair<int, uint32_t>> units;
};

std::vector<std::pair<int, uint32_t>> Units(int bytes, int count, uint32_t firstByte)
{
    std::vector<std::pair<int, uint32_t>> out;
    for (int i = 0; i < count; ++i) {
        uint32_t v = 0;
        for (int k = 0; k < bytes; ++k)
            v = (v << 8) | (firstByte + i * bytes + k);
        out.push_back({bytes, v});
    }
    return out;
}

TEST_F(StreamReads, FormattedRecordsArePackedWithoutPadding)
{
    std::vector<FormatCase> cases = {
        {"4f", 16, Units(4, 4, 1)},
        {"16f", 64, Units(4, 16, 1)},
        {"2S", 4, Units(2, 2, 1)},
        {"9L", 36, Units(4, 9, 1)},
        {"3c", 3, Units(1, 3, 1)},
        {"2c", 2, Units(1, 2, 1)},
    };
    FormatCase group{"3L{4C}", 16, Units(4, 3, 1)};
    for (auto u : Units(1, 4, 13))
        group.units.push_back(u);
    cases.push_back(group);

    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.format);
        ZavHandle s = ZavOpenMemoryStream(data_.data(), (uint32_t)data_.size());
        ASSERT_NE(s, 0u);
        ASSERT_EQ(SetByteOrder(s, ZAV_BIG_ENDIAN), 0);
        std::vector<uint8_t> out(200, 0xee);
        int32_t fit = 64 / c.recordBytes;
        // Ask for one more record than the data holds: it is not counted.
        EXPECT_EQ(ReadFormatted(s, c.format, out.data(), fit + 1), fit);
        EXPECT_EQ(TellStream(s), fit * c.recordBytes);
        size_t at = 0;
        for (auto [bytes, value] : c.units) {
            uint32_t got = 0;
            if (bytes == 1) got = out[at];
            if (bytes == 2) { uint16_t v; memcpy(&v, &out[at], 2); got = v; }
            if (bytes == 4) { uint32_t v; memcpy(&v, &out[at], 4); got = v; }
            EXPECT_EQ(got, value) << "unit at byte " << at;
            at += bytes;
        }
        EXPECT_EQ((int32_t)at, c.recordBytes);
        // The second record follows the first directly (no padding).
        if (fit > 1) {
            EXPECT_EQ(out[c.recordBytes], c.recordBytes + c.units[0].first)
                << "low byte of the second record's first unit";
        }
        // Nothing is written past the records delivered.
        EXPECT_EQ(out[fit * c.recordBytes], 0xee);
        EXPECT_EQ(CloseStream(s), 0);
    }
}

TEST_F(StreamReads, FormattedRecordCutShortIsNotDelivered)
{
    ZavHandle s = ZavOpenMemoryStream(data_.data(), 20);
    ASSERT_NE(s, 0u);
    uint8_t out[32];
    memset(out, 0xee, sizeof out);
    EXPECT_EQ(SeekStream(s, 10, 0), 10);
    EXPECT_EQ(ReadFormatted(s, "3L{4C}", out, 1), 0);   // needs 16, 10 remain
    EXPECT_EQ(TellStream(s), 10);
    EXPECT_EQ(out[0], 0xee);
    EXPECT_EQ(ReadFormatted(s, "3c", out, 5), 3);        // 9 of the 10 bytes
    EXPECT_EQ(TellStream(s), 19);
    EXPECT_EQ(out[0], 11);
    EXPECT_EQ(out[8], 19);
    EXPECT_EQ(CloseStream(s), 0);
}

TEST_F(StreamReads, MalformedFormatsAreRefused)
{
    ZavHandle s = ZavOpenMemoryStream(data_.data(), (uint32_t)data_.size());
    ASSERT_NE(s, 0u);
    uint8_t out[64];
    for (const char* bad : {"", "3x", "2{C", "C}", "{}", "99999999L", "0L", "{{{{{C}}}}}"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(ReadFormatted(s, bad, out, 1), -1);
        EXPECT_EQ(TellStream(s), 0);
    }
    EXPECT_EQ(ReadFormatted(s, nullptr, out, 1), -1);
    // Nested and repeated groups are read as their flattened layout.
    EXPECT_EQ(ReadFormatted(s, "2{S{c}}", out, 2), 2);
    EXPECT_EQ(TellStream(s), 12);
    EXPECT_EQ(out[0], 1);   // little-endian word 0x0201
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(CloseStream(s), 0);
}

TEST_F(StreamReads, BadHandlesAndArgumentsAreRefused)
{
    ZavHandle s = ZavOpenMemoryStream(data_.data(), (uint32_t)data_.size());
    ASSERT_NE(s, 0u);
    uint8_t b[4];
    EXPECT_EQ(ReadBytes(s, b, -1), -1);
    EXPECT_EQ(ReadBytes(s, nullptr, 1), -1);
    EXPECT_EQ(CloseStream(s), 0);
    // A closed handle is dead for every operation.
    uint16_t w;
    uint32_t l;
    float f;
    for (ZavHandle h : {s, ZavHandle(0), ZavHandle(0x12345)}) {
        EXPECT_EQ(ReadBytes(h, b, 1), -1);
        EXPECT_EQ(ReadBlock(h, b, 1), -1);
        EXPECT_EQ(ReadWords(h, &w, 1), -1);
        EXPECT_EQ(ReadLongs(h, &l, 1), -1);
        EXPECT_EQ(ReadFloats(h, &f, 1), -1);
        EXPECT_EQ(ReadFormatted(h, "2c", b, 1), -1);
        EXPECT_LT(SeekStream(h, 0, 0), 0);
        EXPECT_LT(TellStream(h), 0);
        EXPECT_LT(StreamSize(h), 0);
        EXPECT_EQ(SetByteOrder(h, ZAV_BIG_ENDIAN), -1);
        EXPECT_NE(CloseStream(h), 0);
    }
    EXPECT_EQ(ZavOpenMemoryStream(nullptr, 4), 0u);
    ZavHandle empty = ZavOpenMemoryStream(nullptr, 0);
    ASSERT_NE(empty, 0u);
    EXPECT_EQ(ReadBytes(empty, b, 1), 0);
    EXPECT_EQ(CloseStream(empty), 0);
}

}  // namespace
