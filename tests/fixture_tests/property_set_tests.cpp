// Byte layout of written property sets: header fields, the section's ID and
// offset pairs, value positions, each value type's encoding, and the hostile
// variants (duplicate IDs, moved sections, overridden offsets and counts).
#include <gtest/gtest.h>

#include "fixture/fixture.h"

namespace {

using fixture::Bytes;

// Builds property sets in memory with WritePropertySet and checks the returned bytes at fixed
// places. Get32 assembles a little-endian word byte by byte, so it needs four bytes from the given
// position but no alignment. Positions handed back through the second argument count from the
// start of the stream, while the offsets stored in the ID pairs count from the start of the
// section. The tests therefore add the section's start, 48 by default or 400 when moved, before
// they compare the two.
uint32_t Get32(const Bytes& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

TEST(PropertySet, EncodesEachValueType)
{
    struct Case {
        const char* what;
        fixture::Property p;
        uint32_t type;
        Bytes value;
    } cases[] = {
        {"i2", fixture::PropI2(1, -2), 2, {0xFE, 0xFF, 0, 0}},
        {"ui2", fixture::PropUi2(1, 0x1234), 18, {0x34, 0x12, 0, 0}},
        {"i4", fixture::PropI4(1, -3), 3, {0xFD, 0xFF, 0xFF, 0xFF}},
        {"ui4", fixture::PropUi4(1, 0x01020304), 19, {4, 3, 2, 1}},
        {"r4", fixture::PropR4(1, 1.0f), 4, {0, 0, 0x80, 0x3F}},
        {"blob", fixture::PropBlob(1, {1, 2, 3}), 65, {3, 0, 0, 0, 1, 2, 3, 0}},
        {"empty blob", fixture::PropBlob(1, {}), 65, {0, 0, 0, 0}},
        {"lpstr", fixture::PropLpstr(1, "abc"), 30, {4, 0, 0, 0, 'a', 'b', 'c', 0}},
        {"vector ui4", fixture::PropVectorUi4(1, {7, 8}), 0x1013, {2, 0, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0}},
        {"vector r4", fixture::PropVectorR4(1, {-2.0f}), 0x1004, {1, 0, 0, 0, 0, 0, 0, 0xC0}},
    };
    for (const Case& c : cases) {
        fixture::PropertySetSpec doc;
        doc.properties = {c.p};
        std::vector<uint32_t> pos;
        Bytes b = fixture::WritePropertySet(doc, &pos);
        ASSERT_EQ(pos.size(), 1u);
        EXPECT_EQ(pos[0], 48u + 16u) << c.what;  // section at 48, size + count + one pair
        EXPECT_EQ(Get32(b, pos[0]), c.type) << c.what;
        // Comparing up to the end of the buffer also proves the padding and that nothing follows
        // the value: a blob of 3 bytes takes 4 + 3 + 1 = 8 bytes after its type.
        EXPECT_EQ(Bytes(b.begin() + pos[0] + 4, b.end()), c.value) << c.what;
        EXPECT_EQ(Get32(b, 48), b.size() - 48) << c.what << ": section size";
    }
}

TEST(PropertySet, HeaderCarriesClassIdAtEightAndFormatIdAtTwentyEight)
{
    fixture::PropertySetSpec doc;
    doc.fmtid = fixture::kFmtidSummaryInformation;
    Bytes b = fixture::WritePropertySet(doc);
    const Bytes head = {0xFE, 0xFF, 0, 0, 3, 0, 0, 0};
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 8), head);
    const Bytes fmtid = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10, 0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};
    EXPECT_EQ(Bytes(b.begin() + 8, b.begin() + 24), fmtid) << "class id defaults to the format id";
    EXPECT_EQ(Get32(b, 24), 1u);
    EXPECT_EQ(Bytes(b.begin() + 28, b.begin() + 44), fmtid);

    // An explicit class ID replaces the default in its own field only, so the copy of the format
    // ID at 28 must not change with it.
    doc.classId = fixture::ClassId{9, 9, 9};
    b = fixture::WritePropertySet(doc);
    EXPECT_EQ(b[8], 9);
    EXPECT_EQ(b[11], 0);
    EXPECT_EQ(Bytes(b.begin() + 28, b.begin() + 44), fmtid) << "the format id stays";
}

TEST(PropertySet, MovedSectionDuplicateIdsAndOverrides)
{
    fixture::PropertySetSpec doc;
    doc.sectionOffset = 400;
    for (uint32_t id : {0x10000001u, 0x10000002u, 0x10000001u, 0x10000003u, 0x10000004u})
        doc.properties.push_back(fixture::PropUi4(id, id & 0xFF));
    // Changes only the offset stored in the fifth pair; a position is still reported for all five
    // values.
    doc.properties[4].offsetOverride = 0x7FFFFFF0u;
    std::vector<uint32_t> pos;
    Bytes b = fixture::WritePropertySet(doc, &pos);
    EXPECT_EQ(Get32(b, 44), 400u);
    EXPECT_EQ(Get32(b, 404), 5u);
    // Five pairs: the first value lies at offset 48 of the section, so at 448.
    ASSERT_EQ(pos.size(), 5u);
    EXPECT_EQ(pos[0], 448u);
    // Pair i has its ID at 408 + 8 * i and its offset at 412 + 8 * i, so the third pair adds 16
    // and the fifth adds 32.
    EXPECT_EQ(Get32(b, 412), 48u);
    // The duplicate ID is listed twice, each pair pointing at its own value.
    EXPECT_EQ(Get32(b, 408 + 16), 0x10000001u);
    EXPECT_EQ(400 + Get32(b, 412 + 16), pos[2]);
    // Each of these values takes 8 bytes, four for the type and four for the number.
    EXPECT_EQ(pos[2], pos[1] + 8);
    EXPECT_EQ(Get32(b, 412 + 32), 0x7FFFFFF0u);

    doc.countOverride = 1000;
    // The header field now says 3, but the section itself stays at 400: its count is still read at
    // 404.
    doc.sectionOffsetField = 3;
    b = fixture::WritePropertySet(doc);
    EXPECT_EQ(Get32(b, 44), 3u);
    EXPECT_EQ(Get32(b, 404), 1000u);
}

}  // namespace
