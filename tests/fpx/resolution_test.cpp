// Resolution choice and size search, the resolution's description, the frame
// of the placed picture and the tile table.
#include <gtest/gtest.h>

#include <cstdio>

#include "fpx/resolution.h"
#include "fpx/viewing.h"
#include "fpx_test_support.h"
#include "render/frame.h"

namespace {

using fixture::Bytes;
using fixture::CfbNode;

// ---------------------------------------------------------------- frame

struct FrameCase {
    // Passed to SCOPED_TRACE, so a failed expectation names the placement it came from.
    const char* name;
    int32_t width, height;
    float a0, a1, a3, a4, a5, a7;   // a3 and a7 in image heights, as stored
    float aspectRatio;              // -1: from the resolution's size
    // Left, top, right, bottom of the frame in pixels, with left and top the smaller values: a
    // left-right mirror of 120 x 80 is expected as -120..0 by 0..80, not as reversed corners.
    int32_t want[4];
};

// Worked case, "half turn with translation": the size 120 x 80 gives the ratio 1.5, the
// translations 1.5 and 1 times the height become 120 and 80, so x' = 120 - x and y' = 80 - y, and
// the frame is 0, 0, 120, 80. A scale of 1.015 taken literally would give 609 x 406; the expected
// 600 x 400 shows that it is snapped to 1.
const FrameCase kFrameCases[] = {
    {"identity", 640, 480, 1, 0, 0, 0, 1, 0, -1, {0, 0, 640, 480}},
    {"scale 0.5 maps the corners", 600, 400, 0.5f, 0, 0, 0, 0.5f, 0, -1, {0, 0, 300, 200}},
    {"scale 1.015 counts as 1", 600, 400, 1.015f, 0, 0, 0, 1.015f, 0, -1, {0, 0, 600, 400}},
    {"scale 2 by the aspect rule", 600, 400, 2, 0, 0, 0, 2, 0, -1, {0, 0, 1200, 800}},
    // Mirrors frame the bounding box of the mapped corners, as turns do: the
    // corners (0, 0), (0, 800), (-1200, 800), (-1200, 0) of a left-right
    // mirror at scale 2 span x -1200..0 and y 0..800.
    {"mirrored and scaled", 600, 400, -2, 0, 0, 0, 2, 0, -1, {-1200, 0, 0, 800}},
    {"mirrored left to right", 120, 80, -1, 0, 0, 0, 1, 0, -1, {-120, 0, 0, 80}},
    {"mirrored top to bottom", 120, 80, 1, 0, 0, 0, -1, 0, -1, {0, -80, 120, 0}},
    {"half turn in place", 120, 80, -1, 0, 0, 0, -1, 0, -1, {-120, -80, 0, 0}},
    {"half turn with translation", 120, 80, -1, 0, 1.5f, 0, -1, 1, -1, {0, 0, 120, 80}},
    // A full turn worked out in single precision: cos just below 1, sin a
    // hair off 0. Mapping its corners would cut the width to 599.
    {"float noise on the identity", 600, 400, 0.99999994f, -1.7484555e-07f, 0, 1.7484555e-07f, 0.99999994f, 0, -1,
     {0, 0, 600, 400}},
    {"stored aspect ratio wins", 600, 400, 1, 0, 0, 0, 1, 0, 2.0f, {0, 0, 800, 400}},
    // A quarter turn brought back into positive coordinates: x' = -y + H, y' = x.
    {"quarter turn with translation", 600, 400, 0, -1, 1.0f, 1, 0, 0, -1, {0, 0, 400, 600}},
    {"quarter turn in place", 600, 400, 0, -1, 0, 1, 0, 0, -1, {-400, 0, 0, 600}},
    {"quarter turn scaled by 2", 600, 400, 0, -2, 0, 2, 0, 0, -1, {-800, 0, 0, 1200}},
    // Single-precision ratios a hair below the exact one still give whole widths.
    {"700 x 300", 700, 300, 1, 0, 0, 0, 1, 0, -1, {0, 0, 700, 300}},
    {"70 x 46", 70, 46, 1, 0, 0, 0, 1, 0, -1, {0, 0, 70, 46}},
    {"70 x 46 at half scale", 70, 46, 0.5f, 0, 0, 0, 0.5f, 0, -1, {0, 0, 35, 23}},
};

// Follows the order the functions depend on: defaults first, then the case's matrix and ratio,
// then CompleteView, then ComputeFrame. ComputeFrame is handed the height but not the width, so
// the width has to reach it through the view; with a stored ratio of 2 and a height of 400 it
// comes out as 800, whatever the pixel width was.
TEST(ComputeFrameTest, FrameOfEachPlacement)
{
    for (const FrameCase& c : kFrameCases) {
        SCOPED_TRACE(c.name);
        ViewParams v;
        InitViewParams(&v);
        v.affine[0] = c.a0;
        v.affine[1] = c.a1;
        v.affine[3] = c.a3;
        v.affine[4] = c.a4;
        v.affine[5] = c.a5;
        v.affine[7] = c.a7;
        // The table's -1 goes in as it is; CompleteView replaces it by width / height, while a
        // stored ratio such as 2 stays.
        v.aspectRatio = c.aspectRatio;
        // Has to run before ComputeFrame, because it turns the translations from image heights
        // into pixels: 1.5 at height 80 becomes 120.
        CompleteView(&v, c.width, c.height);
        // No case expects -1, so an entry that ComputeFrame leaves unwritten fails its comparison.
        int32_t frame[4] = {-1, -1, -1, -1};
        ComputeFrame(&v, c.height, frame);
        EXPECT_EQ(frame[0], c.want[0]);
        EXPECT_EQ(frame[1], c.want[1]);
        EXPECT_EQ(frame[2], c.want[2]);
        EXPECT_EQ(frame[3], c.want[3]);
    }
}

// A frame is refused with 27 when a side is 0 or when its size in hundredths of a millimetre goes
// beyond a signed 32-bit value. Reversed corners are accepted, so the sign of a side does not
// decide.
TEST(CheckFrameTest, EmptyAndOversizedFramesAreRefused)
{
    const double mm = 25.4 / 96.0;   // 26.46 hundredths of a millimetre per pixel
    struct Case { const char* name; int32_t frame[4]; int32_t want; };
    // The limit in numbers: 81000000 pixels x 26.4583 is 2143125000, just under 2^31 - 1 =
    // 2147483647, and passes. The tall frame has coordinates that each fit, but its height of
    // 100000000 pixels gives about 2645833333 and is refused, so the difference of the corners has
    // to be tested and not the corners alone.
    const Case cases[] = {
        {"ordinary", {0, 0, 640, 480}, 0},
        {"mirrored, corners reversed", {0, 0, -640, -480}, 0},
        {"empty across", {5, 0, 5, 480}, 27},
        {"empty down", {0, 7, 640, 7}, 27},
        {"widest whose size fits", {0, 0, 81000000, 1}, 0},
        {"2^31 - 1 wide", {0, 0, INT32_MAX, 480}, 27},
        {"tall beyond the header", {0, -50000000, 1, 50000000}, 27},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckFrame(c.frame, mm), c.want) << c.name;
}

// Both translations scale by the height: 0.25 x 400 = 100 and 0.5 x 400 = 200, where the width
// would have given 150 for the first. The values are exact in single precision, which is why plain
// equality is enough.
TEST(CompleteViewTest, FillsRatiosAndScalesTranslations)
{
    ViewParams v;
    InitViewParams(&v);
    v.affine[3] = 0.25f;
    v.affine[7] = 0.5f;
    CompleteView(&v, 600, 400);
    EXPECT_EQ(v.affine[3], 100.0f);
    EXPECT_EQ(v.affine[7], 200.0f);
    EXPECT_EQ(v.aspectRatio, 1.5f);
    EXPECT_EQ(v.regionWidth, 1.5f);

    // Given values stay; a size of 0 gives no division by zero.
    InitViewParams(&v);
    // Both ratios are set beforehand, so the 0 x 0 size that follows must not touch them.
    v.aspectRatio = 2.0f;
    v.regionWidth = 0.5f;
    CompleteView(&v, 0, 0);
    EXPECT_EQ(v.aspectRatio, 2.0f);
    EXPECT_EQ(v.regionWidth, 0.5f);
    // Needed again, since the ratio of 2 from the step above would otherwise count as given and
    // the division by the height of 0 would not come up.
    InitViewParams(&v);
    // With no stored ratio and a height of 0 there is nothing to divide by, and the ratio falls
    // back to 1.
    CompleteView(&v, 10, 0);
    EXPECT_EQ(v.aspectRatio, 1.0f);
}

// ---------------------------------------------------------------- choice

struct StoreFile {
    // A member is destroyed after the destructor's body has run, so the storages below are closed
    // while the file object still exists.
    fpxtest::OpenFile file;
    // 0 means not open; the destructor closes just the handles that are set.
    ZavHandle root = 0, store = 0;
    // The node has to be named "Data Object Store 000001", because it is opened again by that name
    // below the root. The constructor reports no failure itself, so the tests assert that store is
    // not 0 before they use it.
    explicit StoreFile(CfbNode storeNode) : file(fixture::WriteCompoundFile(fixture::Storage("", {storeNode})))
    {
        root = OpenStorage(file.file, "Root Entry");
        store = OpenStorage(root, "Data Object Store 000001");
    }
    ~StoreFile()
    {
        // The inner storage is closed before the root it was opened from.
        if (store)
            CloseStorage(store);
        if (root)
            CloseStorage(root);
    }
};

// One call of ChooseResolution: the resolution numbers present in the file, the arguments, and
// what must come back.
struct ChoiceCase {
    const char* name;
    std::vector<int> stored;
    // highest is the M of the case names. A choice of 0 asks for the smallest resolution, 1 for
    // the middle one, and any other value for the full size.
    int32_t highest, width, height, choice;
    // With a code other than 0 the test does not look at the wanted size, and r is -1, the value
    // it had before the call.
    int32_t code, r, wantWidth, wantHeight;
    int32_t storedOption = 0;   // ImportOptions.storedResolution: 1 + N, 0 not set
};

// Two rules are easy to confuse. The middle choice takes number M / 2 and halves the size M / 2
// times, so M 3 gives number 1 at 512 x 384, while stored number 1 of M 3 is halved M - N = 2
// times to 256 x 192. In "stored N missing", N is 2 and the estimate is 256 x 192; the size search
// gives 2, which is not stored, then 3, which is, and the estimate stays as it was.
const ChoiceCase kChoiceCases[] = {
    {"M 4, full size", {0, 1, 2, 3, 4}, 4, 1024, 768, 2, 0, 4, 1024, 768},
    {"M 4, smallest", {0, 1, 2, 3, 4}, 4, 1024, 768, 0, 0, 0, 64, 48},
    {"M 4, middle", {0, 1, 2, 3, 4}, 4, 1024, 768, 1, 0, 2, 256, 192},
    {"M 3, middle halves once", {0, 1, 2, 3}, 3, 1024, 768, 1, 0, 1, 512, 384},
    {"M 0 takes 0 whatever the choice", {0}, 0, 70, 46, 0, 0, 0, 70, 46},
    {"M 0, choice 1", {0}, 0, 70, 46, 1, 0, 0, 70, 46},
    {"a count of 0 or less counts as 0", {0}, -5, 70, 46, 2, 0, 0, 70, 46},
    {"missing 4: the size search gives 4, then 5", {5}, 4, 1024, 768, 2, 0, 5, 1024, 768},
    {"size search finds 4", {0, 4}, 6, 1024, 768, 2, 0, 4, 1024, 768},
    {"neither number of the search", {0, 1}, 4, 1024, 768, 2, 14, -1, 1024, 768},
    // A number beyond four digits counts as 9999; missing, the size search decides.
    {"a number beyond four digits", {0, 1, 4}, 10000, 1024, 768, 2, 0, 4, 1024, 768},
    {"19999, smallest", {0, 1}, 19999, 1024, 768, 0, 0, 0, 0, 0},
    {"19999 with only 0 and 1 stored", {0, 1}, 19999, 100, 70, 2, 0, 0, 100, 70},
    {"2^31 - 1 with nothing the search finds", {7}, INT32_MAX, 1024, 768, 2, 14, -1, 1024, 768},
    {"a thousand halvings end at 0 x 0", {0}, 1000, 1024, 768, 0, 0, 0, 0, 0},
    // The stored-resolution option 1 + N: stored number N, the estimate
    // halved M - N times, whatever the choice.
    {"stored 0 is the smallest", {0, 1, 2, 3, 4}, 4, 1024, 768, 2, 0, 0, 64, 48, 1},
    {"stored 1", {0, 1, 2, 3, 4}, 4, 1024, 768, 2, 0, 1, 128, 96, 2},
    {"stored 1 of M 3: halved twice", {0, 1, 2, 3}, 3, 1024, 768, 0, 0, 1, 256, 192, 2},
    {"stored M is the full size", {0, 1, 2, 3, 4}, 4, 1024, 768, 1, 0, 4, 1024, 768, 5},
    {"beyond the stored ones: the largest", {0, 1, 2, 3, 4}, 4, 1024, 768, 2, 0, 4, 1024, 768, 6},
    {"stored 65534: the largest", {0, 1, 2}, 2, 1024, 768, 0, 0, 2, 1024, 768, 65535},
    {"stored N of a single resolution", {0}, 0, 70, 46, 2, 0, 0, 70, 46, 4},
    {"stored N missing: the size search", {0, 1, 3, 4}, 4, 1024, 768, 2, 0, 3, 256, 192, 3},
    // The choice itself keeps its meaning: anything but 0 and 1 is the full size.
    {"choice 1000: full size", {0, 1, 2, 3, 4}, 4, 1024, 768, 1000, 0, 4, 1024, 768},
    {"choice 1001: full size", {0, 1, 2, 3, 4}, 4, 1024, 768, 1001, 0, 4, 1024, 768},
    {"far beyond: the largest", {0, 1, 2}, 2, 1024, 768, 32767, 0, 2, 1024, 768},
    {"just below 1000: full size", {0, 1, 2, 3, 4}, 4, 1024, 768, 999, 0, 4, 1024, 768},
    {"negative: full size", {0, 1, 2, 3, 4}, 4, 1024, 768, -1000, 0, 4, 1024, 768},
};

// Builds a compound file for each case with just the listed resolutions, so that a missing number
// forces the size search. The width and height go in as the full size and come back as the
// estimate for the resolution chosen.
TEST(ChooseResolutionTest, NumberEstimateAndSizeSearch)
{
    fpxtest::LiveCounters counters;
    for (const ChoiceCase& c : kChoiceCases) {
        SCOPED_TRACE(c.name);
        CfbNode store = fixture::Storage("Data Object Store 000001");
        for (int r : c.stored) {
            char name[32];
            // The number is padded to four digits, so 5 is stored as "Resolution 0005".
            std::snprintf(name, sizeof name, "Resolution %04d", r);
            store.Add(fixture::Storage(name, {fixture::Stream("x", Bytes(8, 0))}));
        }
        StoreFile f(store);
        ASSERT_NE(f.store, 0u);
        // r starts at -1, which is no resolution number, so the cases that end in 14 also check
        // that it is left alone.
        int32_t w = c.width, h = c.height, r = -1;
        ZavHandle resolution = 0;
        EXPECT_EQ(ChooseResolution(f.store, c.highest, &w, &h, c.choice, c.storedOption, &r, &resolution), c.code);
        EXPECT_EQ(r, c.r);
        if (c.code == 0) {
            EXPECT_EQ(w, c.wantWidth);
            EXPECT_EQ(h, c.wantHeight);
            EXPECT_NE(resolution, 0u);
            // On success the opened resolution belongs to the caller. It is closed here, before f
            // closes the store around it at the end of the loop body, so nothing of this case is
            // open when the counters are checked.
            CloseStorage(resolution);
        } else {
            EXPECT_EQ(resolution, 0u);
        }
    }
    counters.Check();
}

// The larger side is halved until it is below 64, and the number is the count of halvings less
// one, but at least 0. For 20 x 1024 the side goes 512, 256, 128, 64, 32: five halvings, number 4.
// A side of 63 needs none and gives 0, as does a negative size.
TEST(FindResolutionBySizeTest, HalvingsOfTheLargerSideLessOne)
{
    const struct {
        int32_t width, height, want;
    } cases[] = {{70, 46, 0}, {63, 10, 0}, {64, 64, 0}, {128, 20, 1}, {20, 1024, 4}, {-5, 0, 0}, {INT32_MAX, 1, 24}};
    std::vector<int> all;
    // Numbers 0 to 25 are all present, one more than the largest result wanted (24, for a side of
    // 2^31 - 1). The first number the search works out is therefore found, and its step to the
    // next number cannot hide a wrong result.
    for (int r = 0; r < 26; r++)
        all.push_back(r);
    CfbNode store = fixture::Storage("Data Object Store 000001");
    for (int r : all) {
        char name[32];
        std::snprintf(name, sizeof name, "Resolution %04d", r);
        store.Add(fixture::Storage(name, {fixture::Stream("x", Bytes(8, 0))}));
    }
    StoreFile f(store);
    ASSERT_NE(f.store, 0u);
    for (const auto& c : cases) {
        int32_t r = -1;
        ZavHandle resolution = 0;
        // An assertion rather than an expectation, because after a failure there would be no
        // resolution handle to close below.
        ASSERT_EQ(FindResolutionBySize(f.store, c.width, c.height, &r, &resolution), 0);
        EXPECT_EQ(r, c.want) << c.width << " x " << c.height;
        CloseStorage(resolution);
    }
}

// ---------------------------------------------------------------- description

Bytes Colour(int32_t blobCount, int32_t count, std::vector<uint32_t> descriptors)
{
    // The count is written as given and not taken from the descriptors, so that a case can claim
    // more than it stores: a count of 5 with one descriptor makes a blob of 12 bytes.
    Bytes b = fpxtest::Le32({blobCount, count});
    for (uint32_t d : descriptors) {
        Bytes one = fpxtest::Le32({(int32_t)d});
        b.insert(b.end(), one.begin(), one.end());
    }
    return b;
}

struct DescriptionCase {
    const char* name;
    std::vector<fixture::Property> props;
    // The property ids depend on r: 0x02000000 + r x 0x10000, plus 0 for the width, 1 for the
    // height and 2 for the colour blob. The height of resolution 1 is thus 0x02010001.
    int32_t r;
    int32_t colorBlobCount;
    int32_t channelCount;
    // Lists the channels in use; the test expects zeros in the remaining slots of the four.
    std::vector<ChannelDescriptor> channels;
    // 999 x 888 is the estimate the test passes in, so a case that wants it expects the size to be
    // left alone. The size is replaced when width and height are both stored; a width of 35 alone
    // changes nothing.
    int32_t width, height;
};

TEST(ReadResolutionDescriptionTest, ChannelsAndStoredSize)
{
    // A descriptor splits into two halves: 0x80030001 is channel code 1 with space code 0x8003.
    // The blob count is passed on unchecked, even as -3, while the channel count is held between 0
    // and 4 and to the descriptors the blob really contains.
    const DescriptionCase cases[] = {
        {"monochrome with size",
         {fixture::PropBlob(0x02010002, Colour(1, 1, {0x80010000})), fixture::PropI4(0x02010000, 70),
          fixture::PropI4(0x02010001, 46)},
         1, 1, 1, {{0x0000, 0x8001}}, 70, 46},
        {"three channels, width only keeps the estimate",
         {fixture::PropBlob(0x02000002, Colour(7, 3, {0x80030000, 0x80030001, 0x80030002})),
          fixture::PropI4(0x02000000, 35)},
         0, 7, 3, {{0, 0x8003}, {1, 0x8003}, {2, 0x8003}}, 999, 888},
        {"five channels are limited to four",
         {fixture::PropBlob(0x02000002, Colour(2, 5, {0x80010000, 0x2, 0x3, 0x4, 0x5}))},
         0, 2, 4, {{0, 0x8001}, {2, 0}, {3, 0}, {4, 0}}, 999, 888},
        {"a count beyond the blob's descriptors reads only those",
         {fixture::PropBlob(0x02000002, Colour(1, 5, {0x80010000})), fixture::PropI4(0x02000004, 0x33333333)},
         0, 1, 1, {{0, 0x8001}}, 999, 888},
        {"a negative count gives none", {fixture::PropBlob(0x02000002, Colour(-3, -1, {0x80010000}))}, 0, -3, 0, {},
         999, 888},
        {"no colour description", {fixture::PropI4(0x02000000, 5), fixture::PropI4(0x02000001, 6)}, 0, 0, 0, {}, 5, 6},
        {"other resolution's values are not used",
         {fixture::PropBlob(0x02000002, Colour(4, 1, {0x80010000})), fixture::PropI4(0x02000000, 5),
          fixture::PropI4(0x02000001, 6)},
         2, 0, 0, {}, 999, 888},
    };
    fpxtest::LiveCounters counters;
    for (const DescriptionCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes set = fpxtest::PropertySet(c.props, fixture::kFmtidImageContents);
        ZavHandle stream = ZavOpenMemoryStream(set.data(), (uint32_t)set.size());
        ASSERT_NE(stream, 0u);
        RenderRequest request;
        // Filled with a value no case expects, so that fields the function fails to set are
        // noticed. The cases without a usable colour description want zeros, which must therefore
        // have been written by the call.
        std::memset(&request, 0x7f, sizeof request);
        int32_t w = 999, h = 888;
        ReadResolutionDescription(stream, c.r, &request, &w, &h);
        CloseStream(stream);
        EXPECT_EQ(request.colorBlobCount, c.colorBlobCount);
        EXPECT_EQ(request.channelCount, c.channelCount);
        // Goes through all four slots and not just those in use, so leftovers of the 0x7f fill
        // beyond the channel count would fail.
        for (int i = 0; i < 4; i++) {
            ChannelDescriptor want = {0, 0};
            if (i < (int)c.channels.size())
                want = c.channels[i];
            EXPECT_EQ(request.channels[i].channelCode, want.channelCode) << i;
            EXPECT_EQ(request.channels[i].spaceCode, want.spaceCode) << i;
        }
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }
    counters.Check();
}

// ---------------------------------------------------------------- tile table

// "Subimage 0000 Header": the 28-byte prefix, nine values, gap bytes, then
// the entries (the table offset value must be 36 + gap). Entry i holds
// offset 1000 i, size 4096 + i, compression i % 3 and subtype bytes
// i, 0x22, 0x33 + i, 0x44.
Bytes Header(std::vector<int32_t> values, int32_t entries, int32_t gap = 0)
{
    // The prefix is filler; the tests seek past its 28 bytes before they call ReadTileTable.
    Bytes b(28, 0xAB);
    for (int32_t x : values) {
        Bytes one = fpxtest::Le32({x});
        b.insert(b.end(), one.begin(), one.end());
    }
    // The table offset counts from the end of the prefix: nine values take 36 bytes, so a gap of
    // 64 goes with an offset of 100.
    b.insert(b.end(), (size_t)gap, 0xEE);
    for (int32_t i = 0; i < entries; i++) {
        // Three 32-bit values and the four subtype bytes make an entry of 16 bytes. Each entry
        // differs from its neighbours, so one read from the wrong place shows.
        Bytes e = fpxtest::Le32({1000 * i, 4096 + i, i % 3});
        b.insert(b.end(), e.begin(), e.end());
        b.push_back((uint8_t)i);
        b.push_back(0x22);
        b.push_back((uint8_t)(0x33 + i));
        b.push_back(0x44);
    }
    return b;
}

struct TileTableCase {
    const char* name;
    // In order: header length, width, height, tile count, tile width, tile height, channels, table
    // offset and entry length. A case may give fewer to cut the header short.
    std::vector<int32_t> values;   // the nine header values
    int32_t entries, gap;          // entries stored after gap bytes
    int32_t code;
    // Entries the stream really held, which can be fewer than the tile count in the header.
    int32_t tilesRead;
};

TEST(ReadTileTableTest, HeaderValuesAndHostileCounts)
{
    // A short table and an impossible count are treated differently. Six entries claimed with two
    // stored give code 0 and two tiles read, but 1000 entries of 16 bytes claimed in a stream of
    // 80 bytes are refused with 14.
    const TileTableCase cases[] = {
        {"four entries", {40, 70, 46, 4, 64, 32, 3, 36, 16}, 4, 0, 0, 4},
        {"no tiles", {41, 70, 46, 0, 64, 32, 1, 36, 12}, 0, 0, 0, 0},
        {"a short table reads what is there", {40, 70, 46, 6, 64, 32, 3, 100, 16}, 2, 64, 0, 2},
        {"negative count", {40, 70, 46, -1, 64, 32, 3, 36, 16}, 1, 0, 14, 0},
        {"count beyond the stream", {40, 70, 46, 1000, 64, 32, 3, 36, 16}, 1, 0, 14, 0},
        {"absurd count", {40, 70, 46, 0x7fffffff, 64, 32, 3, 36, 16}, 1, 0, 14, 0},
        {"zero width", {40, 0, 46, 1, 64, 32, 3, 36, 16}, 1, 0, 14, 0},
        {"negative height", {40, 70, -46, 1, 64, 32, 3, 36, 16}, 1, 0, 14, 0},
        {"zero tile side", {40, 70, 46, 1, 64, 0, 3, 36, 16}, 1, 0, 14, 0},
        {"negative table offset", {40, 70, 46, 1, 64, 32, 3, -36, 16}, 1, 0, 14, 0},
        {"header cut short", {40, 70, 46, 1, 64}, 0, 0, 14, 0},
    };
    fpxtest::LiveCounters counters;
    for (const TileTableCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes header = Header(c.values, c.entries, c.gap);
        ZavHandle stream = ZavOpenMemoryStream(header.data(), (uint32_t)header.size());
        ASSERT_NE(stream, 0u);
        // ReadTileTable reads from the current position, so the stream has to stand just after the
        // prefix.
        ASSERT_EQ(SeekStream(stream, 28, 0), 28);
        RenderRequest request;
        std::memset(&request, 0, sizeof request);
        EXPECT_EQ(ReadTileTable(stream, &request), c.code);
        CloseStream(stream);
        EXPECT_EQ(request.tilesRead, c.tilesRead);
        if (c.code != 0) {
            // A refused table leaves no block behind, which is why the loop can go on without
            // freeing anything.
            EXPECT_EQ(request.tileTableHandle, 0u);
            continue;
        }
        ASSERT_NE(request.tileTableHandle, 0u);
        // The entries are reached through this pointer into the global block, which the call hands
        // over still locked.
        ASSERT_NE(request.tiles, nullptr);
        const int32_t got[9] = {request.headerLength, request.width,          request.height,
                                request.tileCount,    request.tileWidth,      request.tileHeight,
                                request.headerChannels, request.tableOffset, request.tableEntryLength};
        for (int i = 0; i < 9; i++)
            EXPECT_EQ(got[i], c.values[i]) << "header value " << i + 1;
        for (int32_t i = 0; i < c.tilesRead; i++) {
            EXPECT_EQ(request.tiles[i].offset, 1000 * i);
            EXPECT_EQ(request.tiles[i].size, 4096 + i);
            EXPECT_EQ(request.tiles[i].compression, i % 3);
            EXPECT_EQ(request.tiles[i].subtype[0], (uint8_t)i);
            EXPECT_EQ(request.tiles[i].subtype[1], 0x22);
            EXPECT_EQ(request.tiles[i].subtype[2], 0x33 + i);
            EXPECT_EQ(request.tiles[i].subtype[3], 0x44);
        }
        // Entries the stream did not hold stay zero.
        for (int32_t i = c.tilesRead; i < request.tileCount; i++)
            EXPECT_EQ(request.tiles[i].size, 0) << "entry " << i;
        // The caller owns the block and unlocks it before freeing it. This has to come after the
        // last look at request.tiles.
        GlobalUnlock(request.tileTableHandle);
        GlobalFree(request.tileTableHandle);
    }
    counters.Check();
}

// The header is the valid one of the first case above, so the failed allocation is the one thing
// that can cause the 27.
TEST(ReadTileTableTest, TableThatCannotBeHeldGives27)
{
    Bytes header = Header({40, 70, 46, 4, 64, 32, 3, 36, 16}, 4);
    fpxtest::LiveCounters counters;
    ZavHandle stream = ZavOpenMemoryStream(header.data(), (uint32_t)header.size());
    ASSERT_NE(stream, 0u);
    SeekStream(stream, 28, 0);
    RenderRequest request;
    std::memset(&request, 0, sizeof request);
    // Set after the stream is open, so that the allocation that fails is one made by
    // ReadTileTable.
    W32FailGlobalAllocAt(1);
    EXPECT_EQ(ReadTileTable(stream, &request), 27);
    // Switched off at once, so that no later allocation is affected.
    W32FailGlobalAllocAt(0);
    EXPECT_EQ(request.tileTableHandle, 0u);
    CloseStream(stream);
    counters.Check();
}

}  // namespace
