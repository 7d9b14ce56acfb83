// Image object search and the image description with its JPEG table sets.
#include <gtest/gtest.h>

#include "fixture/fixture.h"
#include "fpx/document.h"
#include "fpx_test_support.h"

namespace {

using fixture::Bytes;

// A document with one small RGB image; tests change the doc before building.
fixture::FpxSpec SmallDocument()
{
    // Each sample is the low byte of x + y + c, so neighbouring pixels and channels differ: the
    // last pixel (69, 45) holds 114, 115 and 116.
    fixture::PixelImage px = fixture::MakePixels(70, 46, 3, [](int x, int y, int c) { return (x + y + c) & 0xFF; });
    return fixture::MakeDocument(px);
}

// One row: what the document stores and what the search must report. The code is compared in every
// row, but n and t only where it is 0, so the zeros beside a 14 are placeholders.
struct SelectCase {
    const char* name;
    fixture::Field<uint32_t> highest;
    std::vector<std::pair<int, uint32_t>> objects;   // number, usable flag
    bool transformNumber;                            // 0x00010102 = 7 stored
    int32_t code, n, t;
};

// The search starts at the stored highest number and steps down to the first usable object. With 3
// stored, object 3 missing and 2 unusable, it ends at 1 and also reports the transform number 7.
TEST(SelectImageObjectTest, DownwardSearchAndTransformNumber)
{
    // 0xFFFFFFFF and 0x80000000 are -1 and -2^31 as signed numbers. Like 0 they leave nothing to
    // search, so a usable object 1 is still refused with 14, while an absent number does try
    // object 1.
    const SelectCase cases[] = {
        {"no highest number tries object 1 only", fixture::kAbsent, {{1, 0}, {2, 1}}, false, 14, 0, 0},
        {"no highest number, object 1 usable", fixture::kAbsent, {{1, 1}, {2, 1}}, true, 0, 1, 7},
        {"3 missing, 2 unusable, 1 usable: transform read", 3u, {{1, 1}, {2, 0}}, true, 0, 1, 7},
        {"2 usable: transform number not read", 3u, {{1, 1}, {2, 1}}, true, 0, 2, 0},
        {"none usable", 2u, {{1, 0}, {2, 0}}, true, 14, 0, 0},
        {"highest number 0", 0u, {{1, 1}}, false, 14, 0, 0},
        {"negative highest number", 0xFFFFFFFFu, {{1, 1}}, false, 14, 0, 0},
        // A number no name can hold is searched from the highest that can.
        {"highest number beyond any name, object 1 usable", 1000000u, {{1, 1}}, true, 0, 1, 7},
        {"highest number 2e9, object 999999 usable", 2000000000u, {{1, 1}, {999999, 1}}, false, 0, 999999, 0},
        {"object 12345, five digits", 12345u, {{1, 1}, {12345, 1}}, false, 0, 12345, 0},
        {"highest number 2e9, none usable", 2000000000u, {{1, 0}}, false, 14, 0, 0},
        {"highest number -2^31", 0x80000000u, {{1, 1}}, false, 14, 0, 0},
    };
    // Taken before the loop. Files and storages opened in an iteration are closed at its end, so
    // the final check sees only what SelectImageObject or the open and close calls left behind.
    fpxtest::LiveCounters counters;
    for (const SelectCase& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::FpxSpec doc = SmallDocument();
        doc.globalInfo.highestObject = c.highest;
        // The row where object 2 is chosen stores 7 as well and expects 0. This proves that the
        // number is passed over there, not merely missing.
        doc.globalInfo.transformNumber = c.transformNumber ? fixture::Field<uint32_t>(7u) : fixture::kAbsent;
        std::vector<fixture::DataObjectSpec> objects;
        for (auto [number, usable] : c.objects) {
            fixture::DataObjectSpec o;
            o.number = number;
            o.usable = usable;
            objects.push_back(o);
        }
        // The list is replaced as a whole, so an object the row does not name, such as 3 in the
        // third row, is missing from the file.
        doc.dataObjects = objects;
        // Declared before the root so that it is destroyed after it: the root storage must close
        // while its file is still open.
        fpxtest::OpenFile f(fixture::BuildFpx(doc));
        fpxtest::OpenRoot root(f.file);
        ASSERT_NE(root.root, 0u);
        // t starts at -1, a value no row expects, so an expected 0 has to be written by the call.
        // For n the starting 0 does the same, since every successful row expects 1 or more.
        int32_t n = 0, t = -1;
        EXPECT_EQ(SelectImageObject(root.root, &n, &t), c.code);
        if (c.code == 0) {
            EXPECT_EQ(n, c.n);
            EXPECT_EQ(t, c.t);
        }
    }
    counters.Check();
}

// Both documents end in 14, the same code as a search that finds nothing usable. A caller that
// does not want the transform number passes null for it, as done here.
TEST(SelectImageObjectTest, MissingGlobalInfoOrFlag)
{
    fpxtest::LiveCounters counters;
    {
        fixture::FpxSpec doc = SmallDocument();
        doc.globalInfo.present = false;
        fpxtest::OpenFile f(fixture::BuildFpx(doc));
        fpxtest::OpenRoot root(f.file);
        int32_t n = 0;
        EXPECT_EQ(SelectImageObject(root.root, &n, nullptr), 14);
    }
    {
        fixture::FpxSpec doc = SmallDocument();
        fixture::DataObjectSpec o;
        o.usable = fixture::kAbsent;   // a Data Object stream without the flag
        doc.dataObjects = std::vector<fixture::DataObjectSpec>{o};
        fpxtest::OpenFile f(fixture::BuildFpx(doc));
        fpxtest::OpenRoot root(f.file);
        int32_t n = 0;
        EXPECT_EQ(SelectImageObject(root.root, &n, nullptr), 14);
    }
    counters.Check();
}

// Reads the description of image object 1 of a document.
struct Description {
    // Declared first and so destroyed last: the destructor body closes the stream and storages
    // before this member closes the compound file beneath them.
    fpxtest::OpenFile file;
    ZavHandle root = 0, store = 0, contents = 0;
    ImageDescription d;
    int32_t code = -1;
    explicit Description(const fixture::FpxSpec& doc) : file(fixture::BuildFpx(doc))
    {
        // Starts from zeros, so a field the reader leaves alone shows as 0 in the checks and not
        // as a random value.
        std::memset(&d, 0, sizeof d);
        root = OpenStorage(file.file, "Root Entry");
        store = OpenStorage(root, "Data Object Store 000001");
        code = ReadImageDescription(store, &d, &contents);
    }
    ~Description()
    {
        // Runs after a refused read too, because table sets parsed before the failure are still
        // held by the description. A handle that is 0 was never obtained and is skipped below.
        ReleaseImageDescription(&d);
        if (contents)
            CloseStream(contents);
        if (store)
            CloseStorage(store);
        if (root)
            CloseStorage(root);
    }
};

// The highest resolution is an index, one less than the count: 3 gives 2, while an absent count
// and a count of 0 both give 0. Width and height count only as a pair, so a stored 300 without a
// height is dropped and 640 x 480 is reported.
TEST(ReadImageDescriptionTest, SizesAndResolutionCount)
{
    const struct {
        const char* name;
        fixture::Field<uint32_t> count, width, height;
        int32_t highest, fullWidth, fullHeight;
    } cases[] = {
        {"as stored", 3u, 300u, 200u, 2, 300, 200},
        {"width without height", 2u, 300u, fixture::kAbsent, 1, 640, 480},
        {"no resolution count", fixture::kAbsent, 70u, 46u, 0, 70, 46},
        {"a count of 0", 0u, 70u, 46u, 0, 70, 46},
    };
    fpxtest::LiveCounters counters;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::FpxSpec doc = SmallDocument();
        doc.images[0].resolutionCount = c.count;
        doc.images[0].fullWidth = c.width;
        doc.images[0].fullHeight = c.height;
        Description desc(doc);
        ASSERT_EQ(desc.code, 0);
        EXPECT_NE(desc.contents, 0u);
        EXPECT_EQ(desc.d.highestResolution, c.highest);
        EXPECT_EQ(desc.d.fullWidth, c.fullWidth);
        EXPECT_EQ(desc.d.fullHeight, c.fullHeight);
        // No table-set count: one empty set.
        EXPECT_EQ(desc.d.tableSetCount, 1);
        // Must hold before entry 0 is read below. An empty set is an existing entry whose slots
        // are all 0, not a null array.
        ASSERT_NE(desc.d.tableSets, nullptr);
        for (HGLOBAL slot : desc.d.tableSets[0].slots)
            EXPECT_EQ(slot, 0u);
    }
    counters.Check();
}

// Counts the tables a set holds; a slot of 0 means that no table was parsed into it.
size_t FilledSlots(const JpegTableSet& set)
{
    size_t n = 0;
    for (HGLOBAL slot : set.slots)
        n += slot != 0;
    return n;
}

// Blobs fill the entries from 1 upwards and entry 0 stays empty, so three blobs give a count of 4.
// Each block has its own scope, which releases its description before the final counter check.
TEST(ReadImageDescriptionTest, TableSetsParsedFromTheirBlobs)
{
    fpxtest::LiveCounters counters;
    fixture::JpegOptions jpeg;
    Bytes tables = fixture::EncodeJpegTables(3, jpeg);
    // A blob holding only a quantisation table for destination 0.
    Bytes dqt = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    // These 64 values complete the segment: its length 0x0043 is 67, which counts the two length
    // bytes, the destination byte and the values.
    for (int i = 0; i < 64; i++)
        dqt.push_back((uint8_t)(i + 1));
    dqt.push_back(0xFF);
    dqt.push_back(0xD9);
    {
        fixture::FpxSpec doc = SmallDocument();
        // The small blob sits between two full ones, so a set stored under the wrong number
        // changes the slot counts checked below.
        doc.images[0].jpegTables = {tables, dqt, tables};
        Description desc(doc);
        ASSERT_EQ(desc.code, 0);
        ASSERT_EQ(desc.d.tableSetCount, 4);
        EXPECT_EQ(FilledSlots(desc.d.tableSets[0]), 0u);
        EXPECT_GT(FilledSlots(desc.d.tableSets[1]), 2u);
        EXPECT_EQ(FilledSlots(desc.d.tableSets[2]), 1u);
        // Together with the count of 1 this pins the place: the quantisation table of destination
        // 0 goes to slot 8 and nowhere else.
        EXPECT_NE(desc.d.tableSets[2].slots[8], 0u);
        EXPECT_EQ(FilledSlots(desc.d.tableSets[3]), FilledSlots(desc.d.tableSets[1]));
        // The stream is handed back in little-endian order at a readable place.
        uint32_t word = 0;
        // Goes back to the start first, since the check needs the first word of the property set,
        // its byte-order mark.
        ASSERT_EQ(SeekStream(desc.contents, 0, 0), 0);
        // Fills only the low half of the zeroed variable on a little-endian host. The stored bytes
        // FE FF read as 0xFFFE in little-endian order; the wrong order would give 0xFEFF.
        ASSERT_EQ(ReadWords(desc.contents, (uint16_t*)&word, 1), 1);
        EXPECT_EQ(word, 0xFFFEu);
    }
    {
        // Count 2 but only the blob of set 2 stored: set 1 stays empty.
        fixture::FpxSpec doc = SmallDocument();
        doc.images[0].tableSetCount = 2u;
        // The set number sits in bits 16 to 23 of the property number: 2 << 16 combined with
        // 0x03000001 is 0x03020001.
        doc.images[0].extraProperties.push_back(fixture::PropBlob(0x03020001, dqt));
        Description desc(doc);
        ASSERT_EQ(desc.code, 0);
        ASSERT_EQ(desc.d.tableSetCount, 3);
        EXPECT_EQ(FilledSlots(desc.d.tableSets[1]), 0u);
        EXPECT_EQ(FilledSlots(desc.d.tableSets[2]), 1u);
    }
    {
        // Count 300: the 255 sets a tile can name (and the empty entry 0);
        // the blob of set 255 is read, that of set 256 (which would be
        // refused) is not.
        const Bytes bad256 = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x04, 0x00, 0x00, 0xFF, 0xD9};
        fixture::FpxSpec doc = SmallDocument();
        doc.images[0].tableSetCount = 300u;
        // Set 255 is the largest number those eight bits hold, which makes the property number
        // 0x03FF0001.
        doc.images[0].extraProperties.push_back(fixture::PropBlob(0x00FF0000 | 0x03000001, dqt));
        doc.images[0].extraProperties.push_back(fixture::PropBlob(0x01000000 | 0x03000001, bad256));
        Description desc(doc);
        ASSERT_EQ(desc.code, 0);
        ASSERT_EQ(desc.d.tableSetCount, 256);
        EXPECT_EQ(FilledSlots(desc.d.tableSets[255]), 1u);
    }
    {
        // Count 0: one empty entry, nothing parsed.
        fixture::FpxSpec doc = SmallDocument();
        doc.images[0].tableSetCount = 0u;
        // The blob of set 1 is present, so the empty result comes from the count of 0 and not from
        // a lack of data.
        doc.images[0].extraProperties.push_back(fixture::PropBlob(0x03010001, dqt));
        Description desc(doc);
        ASSERT_EQ(desc.code, 0);
        ASSERT_EQ(desc.d.tableSetCount, 1);
        EXPECT_EQ(FilledSlots(desc.d.tableSets[0]), 0u);
    }
    counters.Check();
}

TEST(ReadImageDescriptionTest, RefusedDescriptions)
{
    Bytes bad = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x04, 0x00, 0x00, 0xFF, 0xD9};   // a frame header among tables
    fixture::JpegOptions jpeg;
    Bytes tables = fixture::EncodeJpegTables(3, jpeg);
    const struct {
        const char* name;
        fixture::Field<uint32_t> count;
        std::vector<Bytes> blobs;
        bool contents;
        int32_t code;
    } cases[] = {
        {"no Image Contents", fixture::Field<uint32_t>(), {}, false, 14},
        {"negative table-set count", 0xFFFFFFFFu, {}, true, 21},
        {"an unexpected marker", fixture::Field<uint32_t>(), {tables, bad}, true, 21},
    };
    fpxtest::LiveCounters counters;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::FpxSpec doc = SmallDocument();
        doc.images[0].contentsStream = c.contents;
        doc.images[0].jpegTables = c.blobs;
        doc.images[0].tableSetCount = c.count;
        Description desc(doc);
        EXPECT_EQ(desc.code, c.code);
        // A refused read hands out no stream. Callers close the handle only when it is not 0, so a
        // stale value here would be closed by mistake.
        EXPECT_EQ(desc.contents, 0u);
        // Sets parsed before the failure stay for the release.
        if (c.blobs.size() == 2) {
            EXPECT_GT(FilledSlots(desc.d.tableSets[1]), 0u);
        }
    }
    counters.Check();
}

TEST(ReadImageDescriptionTest, TableSetArrayThatCannotBeHeldGives27)
{
    fpxtest::LiveCounters counters;
    {
        fixture::FpxSpec doc = SmallDocument();
        Bytes file = fixture::BuildFpx(doc);
        fpxtest::OpenFile f(file);
        fpxtest::OpenRoot root(f.file);
        ZavHandle store = OpenStorage(root.root, "Data Object Store 000001");
        ImageDescription d;
        ZavHandle contents = 0;
        // Armed only once the file, root and store are open, so that the first allocation counted
        // is the one made by ReadImageDescription.
        W32FailGlobalAllocAt(1);
        EXPECT_EQ(ReadImageDescription(store, &d, &contents), 27);
        // Disarmed straight after the call, so that no later allocation can be made to fail.
        W32FailGlobalAllocAt(0);
        EXPECT_EQ(contents, 0u);
        ReleaseImageDescription(&d);
        // No helper object owns this handle, so it is closed by hand while the root and the file
        // are still open.
        CloseStorage(store);
    }
    counters.Check();
}

}  // namespace
