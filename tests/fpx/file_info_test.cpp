// The file-information query: record lengths, defaults, bit depth, memory
// images and the real samples.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "fixture/fixture.h"
#include "fpx_test_support.h"
#include "setup/file_info.h"

namespace {

using fixture::Bytes;

// Runs GetFileInfo on documents built in memory and checks its code, the record and the bytes
// around it. Document makes a valid specification, a test alters it, BuildFpx turns it into bytes,
// and Query passes those in a global memory block and keeps the record. Code 0 is success, 14
// means the file or a needed part of it could not be opened, and 17922 means the record or a size
// was refused. SetFileInfoField, which stores single fields, is also tested on its own.
fixture::FpxSpec Document(fixture::Layout layout = fixture::Layout::Rgb, int w = 70, int h = 46)
{
    fixture::ImageOptions o;
    o.layout = layout;
    fixture::PixelImage px = fixture::MakePixels(w, h, fixture::LayoutChannels(layout),
                                                 [](int x, int y, int c) { return (x + 2 * y + c) & 0xFF; });
    return fixture::MakeDocument(px, o);
}

// The query on a file image given as a memory block, into a record of
// recordSize bytes inside a larger buffer pre-filled with 0xAA.
struct Query {
    // Larger than the longest record asked for, 72 bytes, so a write past the record's end shows
    // as a changed 0xAA.
    uint8_t buffer[80];
    FileInfoRecord* record = (FileInfoRecord*)buffer;
    int32_t code = -1;
    Query(const Bytes& file, uint32_t recordSize)
    {
        std::memset(buffer, 0xAA, sizeof buffer);
        // The record starts with its own size, which must be in place before the call because it
        // limits what may be written.
        std::memcpy(buffer, &recordSize, 4);
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, file.size());
        std::memcpy(GlobalLock(memory), file.data(), file.size());
        // Unlocked before the query, which takes its own lock on the block.
        GlobalUnlock(memory);
        // The name is empty, so the file comes from the memory block. The block can be freed
        // straight after, as the checks read only the buffer.
        code = GetFileInfo("", record, memory, 0);
        GlobalFree(memory);
    }
    // Copies the bytes out, so any offset works whatever its alignment.
    int32_t At(size_t offset) const
    {
        int32_t v;
        std::memcpy(&v, buffer + offset, 4);
        return v;
    }
};

TEST(GetFileInfoTest, RecordLengthsDecideWhatIsWritten)
{
    Bytes file = fixture::BuildFpx(Document());
    fpxtest::LiveCounters counters;
    {
        Query q(file, 60);
        EXPECT_EQ(q.code, 0);
        // Clearing the record must spare its first four bytes, or the caller's size would be lost.
        EXPECT_EQ(q.record->recordSize, 60u);
        EXPECT_EQ(q.record->imageWidth, 70);
        EXPECT_EQ(q.record->imageHeight, 46);
        EXPECT_EQ(q.record->bitsPerPixel, 24);
        // 0x04 for the width, 0x08 for the height and 0x40 for the bits per pixel make 0x4C.
        EXPECT_EQ(q.record->validFlags, 0x4Cu);
        // Width at 16, height at 32 and bits at 44 are the only fields set before the flags at 56;
        // the rest must have changed from 0xAA to 0.
        for (size_t i = 4; i < 56; i++) {
            if ((i >= 16 && i < 20) || (i >= 32 && i < 36) || (i >= 44 && i < 48))
                continue;
            EXPECT_EQ(q.buffer[i], 0) << "byte " << i;
        }
        EXPECT_EQ(q.buffer[60], 0xAA);
    }
    {
        Query q(file, 72);   // bytes past the record's fields are cleared too
        EXPECT_EQ(q.code, 0);
        for (size_t i = 60; i < 72; i++)
            EXPECT_EQ(q.buffer[i], 0) << "byte " << i;
        EXPECT_EQ(q.buffer[72], 0xAA);
    }
    {
        Query q(file, 56);   // no validFlags
        EXPECT_EQ(q.code, 0);
        // The bits end at byte 48 and still fit in 56. A record without room for the flags is no
        // error.
        EXPECT_EQ(q.record->bitsPerPixel, 24);
        for (size_t i = 56; i < 60; i++)
            EXPECT_EQ(q.buffer[i], 0xAA) << "byte " << i;
    }
    {
        Query q(file, 36);   // width and height, then no room for the bits
        EXPECT_EQ(q.code, 17922);
        // Fields are stored one after another, and those written before the one that did not fit
        // keep their values.
        EXPECT_EQ(q.record->imageWidth, 70);
        EXPECT_EQ(q.record->imageHeight, 46);
        EXPECT_EQ(q.buffer[36], 0xAA);
    }
    {
        Query q(file, 20);   // the width only
        EXPECT_EQ(q.code, 17922);
        EXPECT_EQ(q.record->imageWidth, 70);
        EXPECT_EQ(q.buffer[20], 0xAA);
    }
    {
        Query q(file, 16);   // nothing fits
        EXPECT_EQ(q.code, 17922);
        // The 0 in place of 0xAA shows that the record is cleared before the first field fails.
        EXPECT_EQ(q.At(4), 0);
        EXPECT_EQ(q.buffer[16], 0xAA);
    }
    {
        Query q(file, 3);    // too short to be cleared
        EXPECT_EQ(q.code, 17922);
        EXPECT_EQ(q.buffer[4], 0xAA);
    }
    counters.Check();
}

TEST(GetFileInfoTest, SizesAndDepthFromTheDocument)
{
    // One document with the expected code; the sizes and depth count only when the code is 0.
    struct Case {
        const char* name;
        fixture::FpxSpec doc;
        int32_t code, width, height, bits;
    };
    std::vector<Case> cases;
    // An opacity channel does not add to the depth: the next case has two channels and still gives
    // 8.
    cases.push_back({"monochrome", Document(fixture::Layout::Monochrome), 0, 70, 46, 8});
    cases.push_back({"monochrome with opacity", Document(fixture::Layout::MonochromeOpacity), 0, 70, 46, 8});
    cases.push_back({"PhotoYCC", Document(fixture::Layout::PhotoYcc), 0, 70, 46, 24});
    {
        fixture::FpxSpec s = Document(fixture::Layout::Rgb, 300, 200);
        // The last resolution in the list is the full-size one. This is a reference into s, so the
        // two changes below reach the document.
        auto& full = s.images[0].resolutions.back();
        full.widthProperty = fixture::kAbsent;
        full.heightProperty = fixture::kAbsent;
        s.images[0].fullWidth = 301u;
        s.images[0].fullHeight = 201u;
        cases.push_back({"no per-resolution size: the full size", s, 0, 301, 201, 24});
        // The case above holds its own copy of s, so this change affects only the next one.
        s.images[0].fullHeight = fixture::kAbsent;
        cases.push_back({"nor a full height: 640 x 480", s, 0, 640, 480, 24});
    }
    {
        fixture::FpxSpec s = Document(fixture::Layout::Monochrome);
        // The picture is still monochrome. Without its colour description the query falls back to
        // 24 bits and does not look at the samples.
        s.images[0].resolutions.back().colourProperty = false;
        cases.push_back({"no colour description: 24 bits", s, 0, 70, 46, 24});
    }
    {
        // A stored count of 0 goes to the size search: 70 x 46 halves once, less one.
        fixture::FpxSpec s = Document();
        // The expected 35 x 23 is half of 70 x 46, the size of resolution 0.
        s.images[0].resolutionCount = 0u;
        cases.push_back({"count 0 searches by size", s, 0, 35, 23, 24});
        // The most negative count, too (no count - 1 taken of it).
        s.images[0].resolutionCount = 0x80000000u;
        cases.push_back({"count -2^31 searches by size", s, 0, 35, 23, 24});
    }
    {
        fixture::FpxSpec s = Document();
        // A stored width of 0 is refused; unlike a missing width, it is not replaced by the full
        // size.
        s.images[0].resolutions.back().widthProperty = 0u;
        cases.push_back({"a width of 0", s, 17922, 0, 0, 0});
    }
    {
        fixture::FpxSpec s = Document();
        s.images[0].store = false;
        cases.push_back({"no data object store", s, 14, 0, 0, 0});
    }
    {
        fixture::FpxSpec s = Document();
        s.globalInfo.present = false;
        cases.push_back({"no Global Info", s, 14, 0, 0, 0});
    }
    {
        fixture::FpxSpec s = Document();
        // Every level has to go, otherwise the size search could still find a smaller one.
        for (auto& r : s.images[0].resolutions)
            r.storage = false;
        cases.push_back({"no resolution storage", s, 14, 0, 0, 0});
    }
    {
        fixture::FpxSpec s = Document();
        // Taken as 9999, as the import takes it: missing, the size search
        // finds resolution 0 (70 halves once, less one).
        s.images[0].resolutionCount = 20000u;
        cases.push_back({"a resolution count beyond any name", s, 0, 35, 23, 24});
    }
    {
        // Monochrome is the low four bits of the colour space: 0x11 and 0x21
        // are monochrome, 0x12 is not.
        for (uint16_t space : {0x11, 0x21, 0x12}) {
            fixture::FpxSpec s = Document(fixture::Layout::Monochrome);
            s.images[0].resolutions.back().channels[0] = fixture::ChannelDescriptor(0x8000 | space, 0);
            cases.push_back({"colour space with high bits", s, 0, 70, 46, space == 0x12 ? 24 : 8});
        }
    }
    {
        // The query runs no document-type test.
        fixture::FpxSpec s = Document();
        s.summary.present = false;
        cases.push_back({"no Summary Information", s, 0, 70, 46, 24});
    }
    fpxtest::LiveCounters counters;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Query q(fixture::BuildFpx(c.doc), 60);
        EXPECT_EQ(q.code, c.code);
        if (c.code != 0)
            continue;
        EXPECT_EQ(q.record->imageWidth, c.width);
        EXPECT_EQ(q.record->imageHeight, c.height);
        EXPECT_EQ(q.record->bitsPerPixel, c.bits);
    }
    counters.Check();
}

TEST(GetFileInfoTest, OpenFormsAndTheMemoryLock)
{
    Bytes file = fixture::BuildFpx(Document(fixture::Layout::Monochrome));
    fpxtest::LiveCounters counters;
    // Shared by the blocks below, so each call is preceded by clearing it and setting its size
    // again.
    FileInfoRecord record;
    {
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, file.size());
        // The lock is kept on purpose, so the lock count is 1 when the query starts.
        std::memcpy(GlobalLock(memory), file.data(), file.size());
        // Held once by the test: the query's own lock must be given back.
        std::memset(&record, 0, sizeof record);
        record.recordSize = sizeof record;
        EXPECT_EQ(GetFileInfo(nullptr, &record, memory, 0), 0);
        EXPECT_EQ(record.bitsPerPixel, 8);
        // GlobalUnlock returns false when the count reaches 0. A lock left behind by the query
        // would make the count go from 2 to 1 and the call return true.
        EXPECT_FALSE(GlobalUnlock(memory));   // the count dropped from 1 to 0
        GlobalFree(memory);
    }
    {
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, 600);
        std::memset(GlobalLock(memory), 0x42, 600);
        std::memset(&record, 0, sizeof record);
        record.recordSize = sizeof record;
        EXPECT_EQ(GetFileInfo("", &record, memory, 0), 14);   // not a compound file
        // The lock must be given back on the failing path as well.
        EXPECT_FALSE(GlobalUnlock(memory));
        GlobalFree(memory);
    }
    {
        std::string path = std::string(FPX_BINARY_DIR) + "/fpx_file_info_test.fpx";
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
        std::memset(&record, 0, sizeof record);
        record.recordSize = sizeof record;
        EXPECT_EQ(GetFileInfo(path.c_str(), &record, 0, 0), 0);
        EXPECT_EQ(record.imageWidth, 70);
        std::remove(path.c_str());
        // The same path that worked before the removal now gives 14, and so does an empty name
        // with no memory block.
        EXPECT_EQ(GetFileInfo(path.c_str(), &record, 0, 0), 14);
        EXPECT_EQ(GetFileInfo("", &record, 0, 0), 14);
        // The file is already gone, so getting 17922 and not 14 shows that the record is checked
        // before the file is opened.
        EXPECT_EQ(GetFileInfo(path.c_str(), nullptr, 0, 0), 17922);
    }
    counters.Check();
}

TEST(SetFileInfoFieldTest, RoomAndValue)
{
    // A field needs room up to its last byte: the bits end at 48, so 48 is enough and 47 gives
    // 17921. Likewise 19 is one byte short for the width. Values of 0 or below give 17922. With a
    // size of 48 the value is accepted but no flag is set, because the flags lie past the record's
    // end. The query itself reports missing room as 17922, not 17921.
    const struct {
        uint32_t recordSize;
        FileInfoField field;
        int32_t value, code;
        uint32_t flags;
    } cases[] = {
        {60, kFileInfoWidth, 5, 0, 0x4},       {60, kFileInfoHeight, 5, 0, 0x8},
        {60, kFileInfoBitsPerPixel, 8, 0, 0x40}, {48, kFileInfoBitsPerPixel, 8, 0, 0},
        {47, kFileInfoBitsPerPixel, 8, 17921, 0}, {60, kFileInfoWidth, 0, 17922, 0},
        {60, kFileInfoHeight, -3, 17922, 0},   {19, kFileInfoWidth, 5, 17921, 0},
    };
    for (const auto& c : cases) {
        FileInfoRecord record;
        std::memset(&record, 0, sizeof record);
        // May be smaller than the real struct; only this number tells the function where the
        // record ends.
        record.recordSize = c.recordSize;
        EXPECT_EQ(SetFileInfoField(&record, c.field, c.value), c.code) << c.recordSize << " " << c.field;
        EXPECT_EQ(record.validFlags, c.flags) << c.recordSize << " " << c.field;
    }
}

TEST(GetFileInfoTest, RealSamples)
{
    const struct {
        const char* name;
        int32_t bits;
    } samples[] = {{"input_256.fpx", 24},          {"input_bw.fpx", 8},
                   {"input_grayscale.fpx", 8},     {"input_jpeg.fpx", 24},
                   {"input_truecolor.fpx", 24},    {"pillow_input_bw_fill.fpx", 8},
                   {"pillow_input_bw_five_bands.fpx", 8}, {"pillow_input_bw_one_band.fpx", 8}};
    std::string dir = FPX_SAMPLES_DIR;
    FILE* probe = std::fopen((dir + "/input_bw.fpx").c_str(), "rb");
    // One sample stands for the whole folder: without it the test is skipped, but once it is
    // there, a failure on another sample counts as an error.
    if (!probe)
        GTEST_SKIP() << "no samples in " << dir;
    std::fclose(probe);
    fpxtest::LiveCounters counters;
    for (const auto& s : samples) {
        FileInfoRecord record;
        std::memset(&record, 0, sizeof record);
        record.recordSize = sizeof record;
        EXPECT_EQ(GetFileInfo((dir + "/" + s.name).c_str(), &record, 0, 0), 0) << s.name;
        EXPECT_EQ(record.imageWidth, 70) << s.name;
        EXPECT_EQ(record.imageHeight, 46) << s.name;
        EXPECT_EQ(record.bitsPerPixel, s.bits) << s.name;
        EXPECT_EQ(record.validFlags, 0x4Cu) << s.name;
    }
    counters.Check();
}

}  // namespace
