// The description of a file for hosts (fpx/file_facts): it agrees with what
// the import reads of the same file, reports unchecked tile values as such,
// and lists stored sizes with the pixels the subimage header states.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture/fixture.h"
#include "fpx/document.h"
#include "fpx/file_facts.h"
#include "fpx/reader_limits.h"
#include "fpx/resolution.h"
#include "fpx_test_support.h"

namespace {

// Builds an image whose left 64 columns are 200 in every channel. At the default 150 x 90 with
// 64-pixel tiles the full size has three tile columns and two rows: two uniform tiles and four
// with detail.
fixture::FpxSpec Document(fixture::Layout layout, fixture::Compression compression, int w = 150, int h = 90)
{
    fixture::ImageOptions o;
    o.layout = layout;
    o.compression = compression;
    // Lets the uniform tiles be stored as single colour, so one file mixes two kinds of tile and
    // the counts per kind can be told apart.
    o.uniformAsSingleColour = true;
    fixture::PixelImage px = fixture::MakePixels(w, h, fixture::LayoutChannels(layout), [](int x, int y, int c) {
        return x < 64 ? 200 : (x * 3 + y * 5 + c * 40) & 0xFF;   // the first tile column is uniform
    });
    return fixture::MakeDocument(px, o);
}

// The import's own reading of resolution r: size, channels, tile table.
struct ImportReading {
    // The space stays at -1 when the colour description yields no channel, which keeps that case
    // apart from a real code of 0.
    int32_t width = 0, height = 0, channels = 0, space = -1;
    int32_t tileWidth = 0, tileHeight = 0, tileCount = 0;
    int32_t counts[4] = {0, 0, 0, 0};   // raw, single colour, JPEG, other
};

// Takes size and channels from the Image Contents stream and the tile values from the resolution's
// subimage header, through the reader functions themselves. The result is a second reading to hold
// the facts against.
ImportReading ReadAsImport(ZavHandle store, ZavHandle contents, int32_t r)
{
    ImportReading out;
    RenderRequest request;
    // Zeroed because the table handle is tested at the end even when the header was missing and
    // ReadTileTable never ran; 0 then means there is nothing to free.
    std::memset(&request, 0, sizeof request);
    ReadResolutionDescription(contents, r, &request, &out.width, &out.height);
    out.channels = request.channelCount;
    if (request.channelCount > 0)
        out.space = request.channels[0].spaceCode & kSpaceLayoutMask;
    ZavHandle resolution = OpenResolution(store, r);
    ZavHandle header = resolution ? OpenStream(resolution, "Subimage 0000 Header") : 0;
    // Records the failure and goes on, so that whatever was opened is still closed below. A fatal
    // assertion is not possible in a function that returns a value.
    EXPECT_NE(header, 0u);
    // The seek to byte 28 has to come before the table is read. A position of 0 or more counts as
    // success for the seek, but only 0 does for ReadTileTable.
    if (header && SeekStream(header, 28, 0) >= 0 && ReadTileTable(header, &request) == 0) {
        out.tileWidth = request.tileWidth;
        out.tileHeight = request.tileHeight;
        out.tileCount = request.tileCount;
        EXPECT_EQ(request.tilesRead, request.tileCount);
        // Runs over the entries actually read, not the stated count, so it stays inside the table
        // even when the expectation above fails.
        for (int32_t t = 0; t < request.tilesRead; ++t) {
            int32_t c = request.tiles[t].compression;
            // Kinds 0, 1 and 2 index their own counter and everything else, negative values
            // included, goes to the last: 2 adds to JPEG, 7 or -1 to other.
            ++out.counts[c >= 0 && c <= 2 ? c : 3];
        }
    }
    // The tile table belongs to the caller and comes back locked, so it is unlocked and then
    // freed. Leaving it would show up in the global block counter.
    if (request.tileTableHandle) {
        GlobalUnlock(request.tileTableHandle);
        GlobalFree(request.tileTableHandle);
    }
    if (header)
        CloseStream(header);
    if (resolution)
        CloseStorage(resolution);
    return out;
}

// Reads each resolution twice, once through the facts and once through the import's functions, and
// compares field by field. A change to only one of the two readers shows up here.
TEST(FileFactsTest, AgreeWithTheImportsReading)
{
    struct Case {
        const char* name;
        fixture::FpxSpec doc;
    };
    std::vector<Case> cases;
    cases.push_back({"RGB, raw and single colour", Document(fixture::Layout::Rgb, fixture::Compression::Raw)});
    cases.push_back({"monochrome JPEG", Document(fixture::Layout::Monochrome, fixture::Compression::Jpeg)});
    cases.push_back({"PhotoYCC with opacity", Document(fixture::Layout::PhotoYccOpacity, fixture::Compression::Jpeg)});
    {
        // Global Info names object 3, which is missing; 2 is usable: the
        // import and the description both take 2.
        fixture::ImageOptions o;
        o.number = 2;
        fixture::FpxSpec doc = fixture::MakeDocument(
            fixture::MakePixels(40, 30, 3, [](int x, int y, int c) { return (x + y + c) & 0xFF; }), o);
        doc.globalInfo.highestObject = 3u;
        cases.push_back({"image object 2 by the downward search", doc});
    }
    fpxtest::LiveCounters counters;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fpxtest::OpenFile f(fixture::BuildFpx(c.doc));
        DocumentFacts facts;
        ASSERT_TRUE(OpenDocumentFacts(f.file, &facts));
        int32_t n = 0;
        // Repeats the import's selection on the root the facts hold open; null says the transform
        // number is not wanted.
        ASSERT_EQ(SelectImageObject(facts.root, &n, nullptr), 0);
        EXPECT_EQ(facts.imageObject, n);
        ASSERT_NE(facts.contents, 0u);
        int32_t highest = -1, fullWidth = 0, fullHeight = 0;
        ReadImageSize(facts.contents, &highest, &fullWidth, &fullHeight);
        // The reader reports the highest index, counted from 0, hence the one added to get the
        // count.
        EXPECT_EQ(facts.resolutionCount, highest + 1);
        EXPECT_EQ(facts.resolutionCount, (int32_t)c.doc.images[0].resolutions.size());
        for (int32_t r = 0; r < facts.resolutionCount; ++r) {
            SCOPED_TRACE("resolution " + std::to_string(r));
            ResolutionFacts got;
            ASSERT_TRUE(ReadResolutionFacts(&facts, r, &got));
            ImportReading want = ReadAsImport(facts.store, facts.contents, r);
            EXPECT_EQ(got.width, want.width);
            EXPECT_EQ(got.height, want.height);
            // Widened before multiplying, so that large sides cannot overflow 32 bits. The full
            // size here gives 150 * 90 = 13500.
            EXPECT_EQ(got.headerPixels, (int64_t)want.width * want.height);
            EXPECT_EQ(got.channels, want.channels);
            EXPECT_EQ(got.claimedChannels, want.channels);
            EXPECT_EQ(got.space, want.space);
            EXPECT_TRUE(got.tilesChecked);
            EXPECT_EQ(got.tileWidth, want.tileWidth);
            EXPECT_EQ(got.tileHeight, want.tileHeight);
            EXPECT_EQ(got.tileCount, want.tileCount);
            EXPECT_EQ(got.raw, want.counts[0]);
            EXPECT_EQ(got.singleColour, want.counts[1]);
            EXPECT_EQ(got.jpeg, want.counts[2]);
            EXPECT_EQ(got.other, want.counts[3]);
            // The full size has a uniform tile column beside detailed tiles.
            if (r == facts.resolutionCount - 1 && c.doc.images[0].number == 1) {
                // Resolutions run from smallest to largest, so the last is the full size. Image
                // object 2 is left out because its pixels have no uniform column.
                EXPECT_TRUE(got.singleColour > 0 && got.raw + got.jpeg > 0);
            }
        }
        // Must come before the end of the iteration, where f closes the file these handles belong
        // to.
        CloseDocumentFacts(&facts);
    }
    counters.Check();
}

// Tile values the import would not take are reported as unchecked; a
// resolution without its storage is not described; a colour description
// claiming more channels than it holds reports both counts.
TEST(FileFactsTest, UncheckedValuesAndMissingParts)
{
    fixture::FpxSpec base = Document(fixture::Layout::Rgb, fixture::Compression::Raw);
    // Each row changes only this last, full-size resolution, the one whose facts are then read.
    const int top = (int)base.images[0].resolutions.size() - 1;
    struct Case {
        const char* name;
        void (*change)(fixture::ResolutionSpec&);
        // described is the expected result of ReadResolutionFacts. The remaining values are
        // compared only when it is true, so those of the row without storage are unused.
        bool described, tilesChecked;
        int32_t claimed, channels;
    };
    // A bad tile value costs only the tilesChecked mark: size and channels are still reported. A
    // claim of 9 channels over 3 stored ones gives 9 and 3 and leaves the tiles checked.
    const Case cases[] = {
        {"as written", [](fixture::ResolutionSpec&) {}, true, true, 3, 3},
        {"tile side above the limit", [](fixture::ResolutionSpec& r) { r.header.tileWidth = kMaxTileSide + 1; },
         true, false, 3, 3},
        {"tile side 0", [](fixture::ResolutionSpec& r) { r.header.tileHeight = 0; }, true, false, 3, 3},
        {"more tiles than the table holds", [](fixture::ResolutionSpec& r) { r.header.tileCount = 1000; }, true,
         false, 3, 3},
        {"negative tile count", [](fixture::ResolutionSpec& r) { r.header.tileCount = -1; }, true, false, 3, 3},
        {"channel count beyond the blob", [](fixture::ResolutionSpec& r) { r.colourChannelCount = 9u; }, true, true,
         9, 3},
        {"no storage", [](fixture::ResolutionSpec& r) { r.storage = false; }, false, false, 0, 0},
    };
    fpxtest::LiveCounters counters;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each row, so that one row's change does not carry over into the next.
        fixture::FpxSpec doc = base;
        c.change(doc.images[0].resolutions[(size_t)top]);
        fpxtest::OpenFile f(fixture::BuildFpx(doc));
        DocumentFacts facts;
        // Opening succeeds in every row, even without the resolution's storage; that lack shows
        // only when the resolution itself is read.
        ASSERT_TRUE(OpenDocumentFacts(f.file, &facts));
        ResolutionFacts got;
        EXPECT_EQ(ReadResolutionFacts(&facts, top, &got), c.described);
        if (c.described) {
            EXPECT_EQ(got.tilesChecked, c.tilesChecked);
            EXPECT_EQ(got.claimedChannels, c.claimed);
            EXPECT_EQ(got.channels, c.channels);
            // The same in every described row: changes to the tile fields or the channel count
            // must not disturb the size.
            EXPECT_EQ(got.width, 150);
            EXPECT_EQ(got.height, 90);
        }
        CloseDocumentFacts(&facts);
    }
    counters.Check();
}

// The stored sizes, smallest first, each with the larger of its stated and
// its header's pixels; none when a size is missing or there are too many.
TEST(FileFactsTest, StoredSizes)
{
    // Halving 300 x 200 gives 150 x 100, 75 x 50 and then 37 x 25, where 37.5 is rounded down.
    fixture::FpxSpec base = Document(fixture::Layout::Rgb, fixture::Compression::Raw, 300, 200);
    // The rows index resolutions 0 and 1 and expect four sizes, so the test stops here if the
    // fixture stores another number.
    ASSERT_EQ(base.images[0].resolutions.size(), 4u);
    struct Case {
        const char* name;
        void (*change)(fixture::ImageSpec&);
        std::vector<StoredSize> want;
    };
    // An empty list means that a count of 0 is expected. One level more than the limit gives no
    // sizes at all, not a list cut to the limit.
    const Case cases[] = {
        {"as written", [](fixture::ImageSpec&) {}, {{37, 25, 925}, {75, 50, 3750}, {150, 100, 15000}, {300, 200, 60000}}},
        {"a header larger than its stated size",
         [](fixture::ImageSpec& i) {
             // Changes the header alone, so the stated size stays 37 x 25. Its 925 pixels give way
             // to 4000 * 3000 = 12000000, while width and height are still reported as stated.
             i.resolutions[0].header.width = 4000;
             i.resolutions[0].header.height = 3000;
         },
         {{37, 25, 12000000}, {75, 50, 3750}, {150, 100, 15000}, {300, 200, 60000}}},
        {"a missing height", [](fixture::ImageSpec& i) { i.resolutions[1].heightProperty = fixture::kAbsent; }, {}},
        {"no count", [](fixture::ImageSpec& i) { i.resolutionCount = fixture::kAbsent; }, {}},
        {"more levels than are listed",
         [](fixture::ImageSpec& i) { i.resolutionCount = (uint32_t)kMaxListedResolutions + 1; }, {}},
    };
    fpxtest::LiveCounters counters;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::FpxSpec doc = base;
        c.change(doc.images[0]);
        fixture::Bytes bytes = fixture::BuildFpx(doc);
        // ReadStoredSizes is given no array length, so the caller must provide room for
        // kMaxListedResolutions entries.
        StoredSize levels[kMaxListedResolutions];
        // Works on the bytes directly, with no file opened beforehand, so the counter check also
        // covers whatever the call opens for itself.
        int32_t count = ReadStoredSizes(nullptr, bytes.data(), bytes.size(), levels);
        // Fatal because the loop below indexes the expected list by this count.
        ASSERT_EQ(count, (int32_t)c.want.size());
        for (int32_t r = 0; r < count; ++r) {
            EXPECT_EQ(levels[r].width, c.want[(size_t)r].width) << r;
            EXPECT_EQ(levels[r].height, c.want[(size_t)r].height) << r;
            EXPECT_EQ(levels[r].pixels, c.want[(size_t)r].pixels) << r;
        }
    }
    counters.Check();
}

}  // namespace
