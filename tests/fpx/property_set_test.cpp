// Property value lookup and the Summary Information document test.
#include <gtest/gtest.h>

#include "fpx/property_set.h"
#include "fpx_test_support.h"

namespace {

using fixture::Bytes;

// The member order matters: bytes is set before stream, whose initialiser reads bytes.data(). The
// destructor body closes the stream before bytes is freed.
struct MemoryStream {
    Bytes bytes;
    ZavHandle stream = 0;
    explicit MemoryStream(Bytes b) : bytes(std::move(b)), stream(ZavOpenMemoryStream(bytes.data(), (uint32_t)bytes.size())) {}
    ~MemoryStream()
    {
        if (stream)
            CloseStream(stream);
    }
};

TEST(LocatePropertyValuesTest, PositionsFollowTheTypeWord)
{
    fixture::PropertySetSpec doc;
    doc.properties = {fixture::PropI4(0x01000002, 640), fixture::PropR4(0x10000000, 1.5f),
                       fixture::PropBlob(0x03010001, Bytes{1, 2, 3}), fixture::PropI2(0x00010100, 1),
                       fixture::PropI4(0x01000003, 480)};
    doc.sectionOffset = 400;
    std::vector<uint32_t> typeWords;
    MemoryStream s(fixture::WritePropertySet(doc, &typeWords));
    ASSERT_NE(s.stream, 0u);
    ASSERT_EQ(typeWords.size(), 5u);

    // Five pairs put the first value at offset 48 of a section at 400.
    const uint32_t ids[6] = {0x01000002, 0x99999999, 0x01000003, 0x03010001, 0x10000000, 0x00010100};
    int32_t positions[6];
    // The fill pattern is neither 0 nor a real position, so the 0 expected for the unknown
    // identifier 0x99999999 can only come from LocatePropertyValues.
    std::memset(positions, 0x55, sizeof positions);
    LocatePropertyValues(s.stream, 6, ids, positions);
    // The section starts with 8 bytes of size and count, then five pairs of 8 bytes: 400 + 8 + 40
    // = 448 is the type word, and the value follows 4 bytes later at 452.
    EXPECT_EQ(positions[0], 452);
    EXPECT_EQ(positions[1], 0);
    // The requests are in another order than the stored properties, so each result must follow its
    // identifier: request 2 is the fifth property, hence typeWords[4].
    EXPECT_EQ(positions[2], (int32_t)typeWords[4] + 4);
    EXPECT_EQ(positions[3], (int32_t)typeWords[2] + 4);
    EXPECT_EQ(positions[4], (int32_t)typeWords[1] + 4);
    EXPECT_EQ(positions[5], (int32_t)typeWords[3] + 4);

    // The positions address the values from the start of the stream.
    uint32_t value = 0;
    ASSERT_EQ(SeekStream(s.stream, positions[2], 0), positions[2]);
    ASSERT_EQ(ReadLongs(s.stream, &value, 1), 1);
    EXPECT_EQ(value, 480u);
}

TEST(LocatePropertyValuesTest, LastOccurrenceWinsAndFirstRequestIsFilled)
{
    fixture::PropertySetSpec doc;
    doc.properties = {fixture::PropR4(0x10000001, 1.0f), fixture::PropR4(0x10000000, 2.0f),
                       fixture::PropR4(0x10000001, 3.0f)};
    std::vector<uint32_t> typeWords;
    MemoryStream s(fixture::WritePropertySet(doc, &typeWords));
    // 0x10000001 is stored first and third, and requested first and third. Request 0 gets the
    // position of the third property, the later one; request 2 repeats an identifier already
    // served and gets 0.
    const uint32_t ids[3] = {0x10000001, 0x10000000, 0x10000001};
    int32_t positions[3];
    LocatePropertyValues(s.stream, 3, ids, positions);
    EXPECT_EQ(positions[0], (int32_t)typeWords[2] + 4);
    EXPECT_EQ(positions[1], (int32_t)typeWords[1] + 4);
    EXPECT_EQ(positions[2], 0);
}

TEST(LocatePropertyValuesTest, HostileCountsAndOffsets)
{
    // count and sectionField replace the header's own numbers while the two properties stay
    // intact. 48 is the section's real place, as the huge count still finds the value there.
    // 0xFFFFFFFF is -1 and 0xFFFFFFF0 is -16 when read as signed 32-bit numbers.
    const struct {
        const char* name;
        uint32_t count;
        uint32_t sectionField;
        bool found;
    } cases[] = {
        {"zero count scans nothing", 0, 48, false},
        {"negative count scans nothing", 0xFFFFFFFFu, 48, false},
        {"a huge count stops at the end of the stream", 0x7FFFFFFFu, 48, true},
        {"section beyond the stream", 2, 0x7FFFFFF0u, false},
        {"section offset beyond 32-bit positions", 2, 0xFFFFFFF0u, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::PropertySetSpec doc;
        doc.properties = {fixture::PropI4(0x01000000, 2), fixture::PropI4(0x01000002, 7)};
        doc.countOverride = c.count;
        doc.sectionOffsetField = c.sectionField;
        MemoryStream s(fixture::WritePropertySet(doc));
        const uint32_t ids[1] = {0x01000002};
        // Starting at -1 makes a result left unwritten fail in the cases where nothing may be
        // found.
        int32_t positions[1] = {-1};
        LocatePropertyValues(s.stream, 1, ids, positions);
        EXPECT_EQ(positions[0] != 0, c.found);
    }
}

Bytes SummaryFile(bool withStream, const fixture::ClassId& classId, size_t cut = 0)
{
    fixture::PropertySetSpec doc;
    // The format identifier is right in every file; only classId varies, so a -23 for a changed
    // byte shows that the class identifier is what gets compared.
    doc.fmtid = fixture::kFmtidSummaryInformation;
    doc.classId = classId;
    doc.properties = {fixture::PropI4(2, 1)};
    Bytes set = fixture::WritePropertySet(doc);
    // A cut of 0 keeps the whole set. With 14, only 6 bytes of the class identifier remain, since
    // it starts at byte 8 of the header.
    if (cut)
        set.resize(cut);
    fixture::CfbNode root = fixture::Storage("", {fixture::Stream("\x05" "Other", Bytes(16, 1))});
    if (withStream)
        root.Add(fixture::Stream("\x05" "SummaryInformation", set));
    return fixture::WriteCompoundFile(root);
}

TEST(CheckSummaryInformationTest, IdentifierDecidesByItsFirstTwelveBytes)
{
    fpxtest::LiveCounters counters;
    const fixture::ClassId good = fixture::kFmtidSummaryInformation;
    struct Case {
        const char* name;
        Bytes file;
        int32_t want;
    };
    std::vector<Case> cases;
    cases.push_back({"identifier in place", SummaryFile(true, good), 0});
    cases.push_back({"no Summary Information stream", SummaryFile(false, good), -23});
    cases.push_back({"stream too short for the identifier", SummaryFile(true, good, 14), -23});
    for (int i : {0, 5, 11}) {
        fixture::ClassId bad = good;
        bad[i] ^= 0x40;
        cases.push_back({"byte differs in 0..11", SummaryFile(true, bad), -23});
    }
    for (int i : {12, 15}) {
        fixture::ClassId other = good;
        other[i] ^= 0x40;
        cases.push_back({"byte differs in 12..15", SummaryFile(true, other), 0});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fpxtest::OpenFile f(c.file);
        ASSERT_NE(f.file, 0u);
        EXPECT_EQ(CheckSummaryInformation(f.file), c.want);
    }
    counters.Check();
}

}  // namespace
