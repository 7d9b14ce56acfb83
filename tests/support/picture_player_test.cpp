// The command-line host's metafile player: DIB variants the recorder does not
// write (top-down, source sub-rectangles), unknown records, hostile metafiles
// (every size and offset wrong in turn, random damage), the transparent
// background and the PNG, PDF and SVG files.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <random>

#include "emf_player.h"
#include "picture_test_util.h"

namespace {

using namespace pictest;
using emftest::Metafile;
using PicturePlayer = CountedTest;

// A 4 x 2 image in one band, recorded by the recorder, as bytes.
Metafile Recorded(const Image& im)
{
    Recorder rec(im.width, im.rows);
    // The placement maps the image one to one onto the frame: origin (0, 0), width along x, rows
    // down y. The single-entry band list sends all rows in one call.
    rec.WriteImage(im, {0, 0, (double)im.width, 0, 0, (double)im.rows}, {im.rows});
    return rec.Close();
}

// Returns just the player's verdict. Width, height and error text are dropped, so a test that
// cares about the size has to check the number of pixels.
bool Render(const std::vector<uint8_t>& bytes, std::vector<uint32_t>* pixels, bool white = true)
{
    int32_t w = 0, h = 0;
    std::string error;
    return RenderEmfToPixels(bytes.data(), bytes.size(), white, &w, &h, pixels, &error);
}

// Stores v low byte first whatever the host's byte order, with no alignment needed: (uint32_t)-2
// becomes FE FF FF FF. There is no bounds check, so the caller must have at + 4 <= b.size().
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = (uint8_t)(v >> (8 * i));
}

// Inserts a record before the record at offset, keeping nBytes and nRecords right.
std::vector<uint8_t> Insert(std::vector<uint8_t> b, size_t offset, const std::vector<uint8_t>& record)
{
    // b was taken by value, so the caller's metafile stays intact and can serve the next case.
    // Records from offset onwards move up by record.size(), which makes offsets taken earlier
    // stale for them.
    b.insert(b.begin() + (std::ptrdiff_t)offset, record.begin(), record.end());
    Put32(b, 48, (uint32_t)b.size());
    Put32(b, 52, emftest::U32(b.data() + 52) + 1);
    return b;
}

// The size field counts the 8-byte type and size prefix as well as the words: three words give a
// record of 20 bytes. Building from 32-bit words keeps the size a multiple of 4, as metafile
// records require.
std::vector<uint8_t> MakeRecord(uint32_t type, std::vector<uint32_t> words)
{
    std::vector<uint8_t> r(8 + 4 * words.size());
    Put32(r, 0, type);
    Put32(r, 4, (uint32_t)r.size());
    for (size_t i = 0; i < words.size(); ++i)
        Put32(r, 8 + 4 * i, words[i]);
    return r;
}

// Copies the bit pattern instead of converting the value: 1.0f gives 0x3F800000, where a cast
// would give 1. Transform records store their floats this way.
uint32_t FloatBits(float f)
{
    uint32_t v;
    memcpy(&v, &f, 4);
    return v;
}

TEST_F(PicturePlayer, TopDownDibsAndUnknownRecordsPlayAlike)
{
    Image im = MakeImage(4, 2, 24);
    Metafile m = Recorded(im);
    std::vector<uint32_t> want;
    ASSERT_TRUE(Render(m.bytes, &want));

    // The same band as a top-down DIB: height negated, rows reversed.
    std::vector<uint8_t> topDown = m.bytes;
    // The fixed part of the bitmap record is 80 bytes, followed by a 40-byte bitmap header. A
    // 24-bit DIB has no colour table here, so the pixels start at rec + 120.
    size_t rec = m.FirstOf(emftest::kStretchDiBits).offset, bmi = rec + 80, bits = bmi + 40;
    Put32(topDown, bmi + 8, (uint32_t)-2);
    const size_t stride = m.bands[0].Stride();
    // Swapping two rows reverses the whole image just because it has two. Each row is 4 pixels of
    // 3 bytes, 12 in all, which needs no padding.
    for (size_t i = 0; i < stride; ++i)
        std::swap(topDown[bits + i], topDown[bits + stride + i]);
    std::vector<uint32_t> got;
    ASSERT_TRUE(Render(topDown, &got));
    EXPECT_EQ(got, want);

    // A record this player does not know is stepped over.
    std::vector<uint8_t> unknown = Insert(m.bytes, rec, MakeRecord(0x7777, {1, 2, 3}));
    // The unknown record sits directly before the bitmap record, so a player that stopped at it or
    // misjudged its 20 bytes would lose the image.
    ASSERT_TRUE(Render(unknown, &got));
    EXPECT_EQ(got, want);
}

TEST_F(PicturePlayer, SourceRectangleOfABottomUpDibCountsFromItsBottomRow)
{
    Image im = MakeImage(4, 2, 24);
    Metafile m = Recorded(im);
    std::vector<uint8_t> b = m.bytes;
    size_t rec = m.FirstOf(emftest::kStretchDiBits).offset;
    // Columns 1 and 2 of the bottom row (image row 1) onto (0, 0)-(2, 1).
    Put32(b, rec + 32, 1);
    // Source y 0 means the lowest row, because a positive DIB height stores the rows bottom-up. A
    // player counting from the top would draw image row 0 here and fail the colour checks.
    Put32(b, rec + 36, 0);
    Put32(b, rec + 40, 2);
    Put32(b, rec + 44, 1);
    // The destination is made 2 x 1 like the source rectangle, so nothing is scaled. Its origin is
    // left at (0, 0) as recorded.
    Put32(b, rec + 72, 2);
    Put32(b, rec + 76, 1);
    std::vector<uint32_t> got;
    ASSERT_TRUE(Render(b, &got));
    EXPECT_EQ(got[0] & 0xFFFFFF, SourceRgb(im, 1, 1, {}));
    EXPECT_EQ(got[1] & 0xFFFFFF, SourceRgb(im, 2, 1, {}));
    // Pixel 2 lies just right of the 2 x 1 destination and pixel 4 is the first of the second row.
    // Both must stay white, which shows that the drawing was cut to the rectangle.
    EXPECT_EQ(got[2] & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(got[4] & 0xFFFFFF, 0xFFFFFFu);
}

struct Damage {
    const char* name;
    // Edits a copy of the intact metafile in place; rec is the byte offset of its bitmap record.
    // Cases that damage the header ignore rec.
    std::function<void(std::vector<uint8_t>&, size_t rec)> apply;
    bool playable;   // the header is still usable
    bool drawn;      // the band still shows
};

TEST_F(PicturePlayer, DamagedMetafilesAreRefusedOrSkippedSafely)
{
    Image im = MakeImage(4, 2, 24);
    Metafile m = Recorded(im);
    // Eight opaque white pixels are the 4 x 2 picture with its band left out.
    std::vector<uint32_t> intact, blank(8, 0xFFFFFFFFu);
    ASSERT_TRUE(Render(m.bytes, &intact));
    // Offsets below r are in the file header: 4 its size, 16 the right bound, 40 the signature, 48
    // nBytes. Those from r are in the bitmap record, and from r + 80 in its DIB header. The intact
    // record is 80 + 40 + 24 = 144 bytes, so a bits offset of 200 lies past its end, and 20 bytes
    // of bits fall short of two 12-byte rows.
    const Damage cases[] = {
        {"no signature", [](auto& b, size_t) { b[40] = 'X'; }, false, false},
        {"header larger than the file", [](auto& b, size_t) { Put32(b, 4, 1u << 20); }, false, false},
        {"header cut off", [](auto& b, size_t) { b.resize(60); }, false, false},
        {"bounds too large to render", [](auto& b, size_t) { Put32(b, 16, 1u << 30); }, false, false},
        {"record of size 0", [](auto& b, size_t r) { Put32(b, r + 4, 0); }, true, false},
        {"record past the end", [](auto& b, size_t r) { Put32(b, r + 4, 0x7FFFFFF0u); }, true, false},
        {"nBytes smaller than the header", [](auto& b, size_t) { Put32(b, 48, 8); }, true, true},
        {"bitmap info past the record", [](auto& b, size_t r) { Put32(b, r + 48, 0xFFFFFFF0u); }, true, false},
        {"bits past the record", [](auto& b, size_t r) { Put32(b, r + 56, 200); }, true, false},
        {"bits shorter than the rows", [](auto& b, size_t r) { Put32(b, r + 60, 20); }, true, false},
        {"huge DIB width", [](auto& b, size_t r) { Put32(b, r + 84, 0x7FFFFFFFu); }, true, false},
        {"negative DIB width", [](auto& b, size_t r) { Put32(b, r + 84, (uint32_t)-4); }, true, false},
        {"DIB height of INT_MIN", [](auto& b, size_t r) { Put32(b, r + 88, 0x80000000u); }, true, false},
        {"32-bit DIB", [](auto& b, size_t r) { b[r + 94] = 32; }, true, false},
        {"compressed DIB", [](auto& b, size_t r) { Put32(b, r + 96, 1); }, true, false},
        {"palette-index colours", [](auto& b, size_t r) { Put32(b, r + 64, 1); }, true, false},
        {"source wider than the DIB", [](auto& b, size_t r) { Put32(b, r + 40, 5); }, true, false},
        {"source above the DIB", [](auto& b, size_t r) { Put32(b, r + 36, (uint32_t)-1); }, true, false},
        {"zero destination", [](auto& b, size_t r) { Put32(b, r + 72, 0); }, true, false},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.name);
        std::vector<uint8_t> b = m.bytes;
        d.apply(b, m.FirstOf(emftest::kStretchDiBits).offset);
        std::vector<uint32_t> got;
        EXPECT_EQ(Render(b, &got), d.playable);
        if (d.playable) {
            // A band that is refused must leave the page wholly white, not partly drawn, and a
            // harmless fault must not change a single pixel. For unplayable cases the pixels are
            // not looked at.
            EXPECT_EQ(got, d.drawn ? intact : blank);
        }
    }
}

TEST_F(PicturePlayer, BadStateRecordsAreIgnored)
{
    Image im = MakeImage(4, 2, 24);
    Metafile m = Recorded(im);
    std::vector<uint32_t> intact;
    ASSERT_TRUE(Render(m.bytes, &intact));
    size_t rec = m.FirstOf(emftest::kStretchDiBits).offset;
    // Each of these goes in just before the bitmap, where obeying it could move, clip or lose the
    // image. The restore counts cover more levels than were saved, a positive count, and INT_MIN,
    // whose negation overflows.
    const std::vector<uint8_t> records[] = {
        MakeRecord(emftest::kRestoreDc, {(uint32_t)-100}),
        MakeRecord(emftest::kRestoreDc, {5}),
        MakeRecord(emftest::kRestoreDc, {0x80000000u}),
        MakeRecord(emftest::kSetWorldTransform, {0, 0, 0, 0, 0, 0}),   // singular
        MakeRecord(emftest::kSetWorldTransform, {FloatBits(NAN), 0, 0, FloatBits(1), 0, 0}),
        MakeRecord(emftest::kModifyWorldTransform, {FloatBits(1), 0, 0, FloatBits(1), 0, 0, 99}),
        MakeRecord(emftest::kSelectClipPath, {5}),                     // no path
        MakeRecord(emftest::kEndPath, {}),
        MakeRecord(emftest::kPolygon16, {0, 0, 0, 0, 1000}),           // count past the record
        MakeRecord(emftest::kSaveDc, {}),                              // left open at the end
    };
    for (const std::vector<uint8_t>& r : records) {
        // The trace shows the record type as a number, so the three restore cases carry the same
        // label, as do the two world transforms.
        SCOPED_TRACE(emftest::U32(r.data()));
        std::vector<uint32_t> got;
        ASSERT_TRUE(Render(Insert(m.bytes, rec, r), &got));
        EXPECT_EQ(got, intact);
    }
}

TEST_F(PicturePlayer, RandomDamageNeverEscapesTheBuffer)
{
    // Run under the sanitizers this shows any read outside the metafile.
    Image im = MakeImage(5, 3, 8);
    Recorder rec(5, 3);
    // A triangle cannot be reduced to a rectangular cut, so the metafile gets clip path records to
    // damage. The sheared placement and 8-bit pixels below add further record contents and a
    // colour table.
    PicturePoint outline[3] = {Pt(0, 3), Pt(5, 0), Pt(5, 3)};
    BeginPath(rec.context, 1);
    AddPolygon(rec.context, 3, outline);
    EndPath(rec.context);
    SelectClipPath(rec.context, 1, 2);
    rec.WriteImage(im, {1, 0, 3, 0, -1, 3}, {2, 1});
    Metafile m = rec.Close();
    // The fixed seed makes each run damage the same bytes, so a failing round can be reproduced.
    // Adding or removing a draw shifts the damage of the rounds after it.
    std::mt19937 random(12345);
    int played = 0;
    for (int round = 0; round < 1500; ++round) {
        std::vector<uint8_t> b = m.bytes;
        int flips = 1 + (int)(random() % 8);
        for (int i = 0; i < flips; ++i) {
            // Mostly the fields after the header, where sizes and offsets live.
            size_t at = 88 + random() % (b.size() - 88);
            // About a quarter of the writes are redirected into the first 88 bytes. The modulo
            // above needs a metafile longer than 88 bytes, so this must happen before any
            // truncation.
            if (random() % 4 == 0)
                at = random() % 88;
            b[at] = (uint8_t)random();
        }
        // About one round in eight is also cut to between 0 and size - 1 bytes, so an empty buffer
        // is possible too.
        if (random() % 8 == 0)
            b.resize(random() % b.size());
        std::vector<uint32_t> got;
        // Either answer is acceptable for a damaged file, so the result is counted and not
        // checked.
        played += Render(b, &got) ? 1 : 0;
    }
    // If no round played, the damage would have been stopped at the outset and the record handling
    // would have gone unexercised.
    EXPECT_GT(played, 0);
}

TEST_F(PicturePlayer, TransparentBackgroundLeavesUncoveredPixelsClear)
{
    Image im = MakeImage(4, 2, 24);
    Recorder rec(6, 2);
    // The image covers columns 1 to 4 of a frame 6 wide, leaving columns 0 and 5 bare.
    rec.WriteImage(im, {1, 0, 4, 0, 0, 2}, {2});
    Metafile m = rec.Close();
    std::vector<uint32_t> got;
    ASSERT_TRUE(Render(m.bytes, &got, /*white=*/false));
    ASSERT_EQ(got.size(), 12u);
    EXPECT_EQ(got[0], 0u);
    EXPECT_EQ(got[5], 0u);
    // Covered pixels must be fully opaque. Index 1 is device (1, 0), source (0, 0); index 10 is
    // row 1, column 4, source (3, 1).
    EXPECT_EQ(got[1], 0xFF000000u | SourceRgb(im, 0, 0, {}));
    EXPECT_EQ(got[10], 0xFF000000u | SourceRgb(im, 3, 1, {}));
}

// Binary mode keeps the bytes as written. A file that cannot be opened gives an empty string, so
// the content checks fail instead of crashing.
std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

TEST_F(PicturePlayer, WritesPngPdfAndSvgFiles)
{
    Image im = MakeImage(4, 2, 24);
    Metafile m = Recorded(im);
    std::string dir = testing::TempDir();
    std::string png = dir + "/player_test.png", pdf = dir + "/player_test.pdf", svg = dir + "/player_test.svg";
    std::string error;
    ASSERT_TRUE(WriteEmfAsPng(m.bytes.data(), m.bytes.size(), png.c_str(), true, &error)) << error;
    ASSERT_TRUE(WriteEmfAsPdf(m.bytes.data(), m.bytes.size(), pdf.c_str(), true, &error)) << error;
    ASSERT_TRUE(WriteEmfAsSvg(m.bytes.data(), m.bytes.size(), svg.c_str(), false, &error)) << error;

    cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
    // Cairo reports a failed load through the surface's status and not by a null pointer, so this
    // has to come before the size and pixels are used.
    ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
    ASSERT_EQ(cairo_image_surface_get_width(s), 4);
    ASSERT_EQ(cairo_image_surface_get_height(s), 2);
    const uint8_t* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(((const uint32_t*)(data + y * stride))[x] & 0xFFFFFF, SourceRgb(im, x, y, {}));
    // The pixel pointer belongs to the surface, so the comparison has to be finished before this.
    cairo_surface_destroy(s);

    EXPECT_EQ(ReadFile(pdf).substr(0, 5), "%PDF-");
    std::string text = ReadFile(svg);
    EXPECT_NE(text.find("<svg"), std::string::npos);
    // The page is sized in pixels, one user unit per pixel of the picture.
    EXPECT_NE(text.find("width=\"4px\" height=\"2px\" viewBox=\"0 0 4 2\""), std::string::npos)
        << text.substr(0, 300);
    std::remove(png.c_str());
    std::remove(pdf.c_str());
    std::remove(svg.c_str());

    // Forty bytes end right before the signature at offset 40, so the header is incomplete. The
    // writer must fail and leave an explanation in error.
    EXPECT_FALSE(WriteEmfAsPng(m.bytes.data(), 40, png.c_str(), true, &error));
    EXPECT_FALSE(error.empty());
}

} // namespace

namespace {

// The pixels of the bands CollectBands finds, drawn on white as fpxconv's
// PNG writer draws them.
std::vector<uint32_t> DrawBands(const EmfInfo& info, const std::vector<Band>& bands)
{
    std::vector<uint32_t> pixels((size_t)info.width * info.height, 0xFFFFFFFFu);
    for (const Band& b : bands)
        for (int32_t y = 0; y < b.dib.outHeight; ++y) {
            const int64_t py = b.y + y;
            // A row that would stick out at either side is dropped whole, not cut: Row fills
            // outWidth pixels, and the excess would land in a neighbouring row or outside the
            // vector.
            if (py < 0 || py >= info.height || b.x < 0 || b.x + b.dib.outWidth > info.width)
                continue;
            b.dib.Row(y, 0, b.dib.outWidth, pixels.data() + (size_t)py * info.width + b.x);
        }
    return pixels;
}

// fpxconv writes PNG rows straight from the bitmaps when a picture needs no
// drawing: upright pictures, and turned or sheared ones whose one bitmap is
// drawn through the outline of its pixels (a clip of level and upright edges
// only). Those rows are the player's pixels exactly; anything else (a
// slanted clip, two clips, a stretch) is left to the player.
TEST_F(PicturePlayer, BitmapRowsWithoutDrawingAreThePlayersPixels)
{
    struct Case {
        const char* name;
        int32_t frameW, frameH;
        Placement placement;
        bool region;   // a turned region outline as well
        bool rows;     // the picture's rows can be had without drawing
    };
    // The 150-degree case has the same four corners as the 30-degree one but starts from the
    // opposite corner, so the image is upside down in it. Scaling 12 x 10 to 24 x 20 is a stretch,
    // and the region adds a second clip; both must be declined.
    const Case cases[] = {
        {"upright", 12, 10, {0, 0, 12, 0, 0, 10}, false, true},
        {"sheared", 32, 20, {8, 0, 24, 0, -8, 20}, false, true},
        {"turned 30 degrees", 31, 29, {10, 0, 21, 12, -10, 17}, false, true},
        {"turned 150 degrees", 31, 29, {21, 29, -21, -12, 10, -17}, false, true},
        {"scaled twice", 24, 20, {0, 0, 24, 0, 0, 20}, false, false},
        {"turned under a region", 31, 29, {10, 0, 21, 12, -10, 17}, true, false},
    };
    for (int bits : {24, 8}) {
        Image im = MakeImage(12, 10, bits);
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.name) + (bits == 8 ? ", 8-bit" : ", 24-bit"));
            Recorder rec(k.frameW, k.frameH);
            if (k.region) {
                PicturePoint outline[4] = {rec.Dev(12, 2), rec.Dev(2, 14), rec.Dev(18, 27), rec.Dev(29, 12)};
                // The outline has to be selected before the image is written to clip it. Together
                // with the clip from the turned image itself this makes two.
                ASSERT_EQ(BeginPath(rec.context, 1), 0);
                ASSERT_EQ(AddPolygon(rec.context, 4, outline), 0);
                ASSERT_EQ(EndPath(rec.context), 0);
                ASSERT_EQ(SelectClipPath(rec.context, 1, 2), 0);
            }
            rec.WriteImage(im, k.placement, {4, 6});
            Metafile m = rec.Close();
            EmfInfo info;
            std::vector<Band> bands;
            // The answer is checked in both directions: claiming rows for a picture that needs
            // drawing fails just as declining a plain one does.
            ASSERT_EQ(CollectBands(m.bytes.data(), m.bytes.size(), &info, &bands), k.rows);
            if (!k.rows)
                continue;
            std::vector<uint32_t> played;
            ASSERT_TRUE(Render(m.bytes, &played));
            // Compares size, colour and alpha of the whole picture, so the white around a turned
            // image has to match as well as its pixels.
            EXPECT_EQ(DrawBands(info, bands), played);
        }
    }
}

} // namespace
