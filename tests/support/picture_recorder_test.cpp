// The picture recorder end to end: pictures recorded through the support
// library's operations, parsed back from the metafile handed to the callback
// record and played through the command-line host's player.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "emf_player.h"
#include "picture_test_util.h"

namespace {

using namespace pictest;
using emftest::Band;
using emftest::I32;
using emftest::U32;
using emftest::Metafile;
using PictureRecorder = CountedTest;

std::vector<ZavPaletteEntry> GreyPalette()
{
    std::vector<ZavPaletteEntry> p(256);
    for (int i = 0; i < 256; ++i)
        p[i] = {i, i, i};
    return p;
}

std::vector<uint32_t> Play(const Metafile& m, int32_t* w, int32_t* h)
{
    std::vector<uint32_t> pixels;
    std::string error;
    EXPECT_TRUE(RenderEmfToPixels(m.bytes.data(), m.bytes.size(), true, w, h, &pixels, &error)) << error;
    return pixels;
}

// The four-point outline as the clip path of what follows.
void SelectClip(ZavHandle context, const PicturePoint outline[4])
{
    EXPECT_EQ(BeginPath(context, 1), 0);
    EXPECT_EQ(AddPolygon(context, 4, outline), 0);
    EXPECT_EQ(EndPath(context), 0);
    EXPECT_EQ(SelectClipPath(context, 1, 2), 0);
}

// Every device pixel of the played picture: the source pixel the placement
// puts there, or white where the image does not reach.
void ExpectPlayedExactly(const Metafile& m, const Image& im, const Placement& p,
                         const std::vector<ZavPaletteEntry>& palette, int32_t frameW, int32_t frameH)
{
    int32_t w = 0, h = 0;
    std::vector<uint32_t> pixels = Play(m, &w, &h);
    ASSERT_EQ(w, frameW);
    ASSERT_EQ(h, frameH);
    int mismatches = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            int32_t sx, sy;
            uint32_t want = SourcePixelAt(p, im.width, im.rows, x, y, 0, &sx, &sy) ? SourceRgb(im, sx, sy, palette)
                                                                                  : 0xFFFFFF;
            uint32_t got = pixels[(size_t)y * w + x];
            if (got != (0xFF000000u | want) && ++mismatches <= 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << got << ", want " << want;
        }
}

// The records every picture with an image starts with: hosts that scale it smooth its bitmaps.
const std::vector<uint32_t> kHalftone = {emftest::kSetStretchBltMode, emftest::kSetBrushOrgEx};

std::vector<uint32_t> Types(std::initializer_list<std::vector<uint32_t>> parts)
{
    std::vector<uint32_t> t;
    for (const std::vector<uint32_t>& p : parts)
        t.insert(t.end(), p.begin(), p.end());
    return t;
}

// The bands of an image are gathered into one bitmap record holding every
// row, whatever bands the rows came in.
TEST_F(PictureRecorder, BandsOfAnImageBecomeOneDibWithCorrectHeader)
{
    Image im = MakeImage(5, 7, 24);
    Placement p = {0, 0, 5, 0, 0, 7};
    Metafile m;
    HostCallbackRecord record;
    {
        Recorder rec(5, 7, 25.4 / 96.0, /*flip=*/true);
        rec.WriteImage(im, p, {3, 3, 1});
        m = rec.Close();
        record = rec.record;
        EXPECT_EQ(GetObjectType(rec.metafile), (DWORD)OBJ_ENHMETAFILE);
        ExpectPlayedExactly(m, im, p, {}, 5, 7);
    }
    // The record carries the frame as given (top above bottom) and 96 units per inch.
    EXPECT_EQ(record.left, 0);
    EXPECT_EQ(record.top, 7);
    EXPECT_EQ(record.right, 5);
    EXPECT_EQ(record.bottom, 0);
    EXPECT_EQ(record.unitsPerInch, 96);

    EXPECT_EQ(m.Types(), Types({{emftest::kHeader}, kHalftone, {emftest::kStretchDiBits, emftest::kEof}}));
    EXPECT_EQ(U32(m.At(m.FirstOf(emftest::kSetStretchBltMode)) + 8), 4u);   // HALFTONE
    EXPECT_EQ(m.FirstOf(emftest::kSetBrushOrgEx).size, 16u);
    EXPECT_EQ(I32(m.At(m.FirstOf(emftest::kSetBrushOrgEx)) + 8), 0);
    EXPECT_EQ(I32(m.At(m.FirstOf(emftest::kSetBrushOrgEx)) + 12), 0);
    EXPECT_EQ(m.signature, 0x464D4520u);
    EXPECT_EQ(m.version, 0x10000u);
    EXPECT_EQ(m.bounds, (emftest::Rect{0, 0, 4, 6}));
    // 5 and 7 pixels at 25.4/96 mm: 132.29 and 185.21 hundredths of a
    // millimetre, rounded down so that hosts sizing the picture from the frame
    // never shrink it by a fraction of a pixel.
    EXPECT_EQ(m.frame, (emftest::Rect{0, 0, 132, 185}));
    EXPECT_EQ(m.nHandles, 1);
    EXPECT_EQ(m.nPalEntries, 0u);
    // The reference device: 20 x 15 inches at the display's 96 pixels per inch.
    EXPECT_EQ(m.deviceX, 1920);
    EXPECT_EQ(m.deviceY, 1440);
    EXPECT_EQ(m.millimetresX, 508);
    EXPECT_EQ(m.millimetresY, 381);

    ASSERT_EQ(m.bands.size(), 1u);
    const Band& b = m.bands[0];
    EXPECT_EQ(b.bits, 24u);
    EXPECT_EQ(b.dibWidth, 5);
    EXPECT_EQ(b.Rows(), 7);
    EXPECT_EQ(b.bitsBytes, 16u * 7u);   // 15 bytes padded to 16
    EXPECT_EQ(m.records[b.recordIndex].size, 80u + 40u + b.bitsBytes);
    EXPECT_EQ(b.usage, 0u);
    EXPECT_EQ(b.rop, 0x00CC0020u);
    EXPECT_EQ(b.xDest, 0);
    EXPECT_EQ(b.yDest, 0);
    EXPECT_EQ(b.cxDest, 5);
    EXPECT_EQ(b.cyDest, 7);
    EXPECT_EQ(b.bounds, (emftest::Rect{0, 0, 4, 6}));
    for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 5; ++x)
            ASSERT_EQ(b.Rgb(x, y), SourceRgb(im, x, y, {})) << x << "," << y;
    for (int32_t y = 0; y < 7; ++y)
        EXPECT_EQ(b.pixels[(size_t)y * 16 + 15], 0) << "row padding";
}

// Bands that do not go on from where the image's rows stand (another
// caller's order) end the gathering: the rows so far stay one record, the
// rest are recorded band by band; an image ended short keeps the rows it has.
TEST_F(PictureRecorder, BandsOutOfTurnAndShortImagesKeepEveryRowRecorded)
{
    Image im = MakeImage(4, 6, 24);
    {
        Recorder rec(4, 6);
        PicturePoint points[3] = {rec.Dev(0, 0), rec.Dev(4, 6), rec.Dev(4, 0)};
        int32_t size[2] = {4, 6};
        ASSERT_EQ(BeginImage(rec.context, points, size, -24, 1, 1, 3, 0), 0);
        // Rows 0-1 in turn, then rows 4-5 where rows 2-3 were due, then rows 2-3.
        auto band = [&](int32_t first, int32_t rows) {
            PicturePoint b[3] = {rec.Dev(0, first), rec.Dev(4, first + rows), rec.Dev(4, first)};
            int32_t s[2] = {4, rows};
            EXPECT_EQ(WriteImageRows(rec.context, b, s, -24, 1, im.Row(first)), 0);
        };
        band(0, 2);
        band(4, 2);
        band(2, 2);
        ASSERT_EQ(EndImage(rec.context), 0);
        Metafile m = rec.Close();
        ASSERT_EQ(m.bands.size(), 3u);
        EXPECT_EQ(m.bands[0].yDest, 0);
        EXPECT_EQ(m.bands[0].Rows(), 2);
        EXPECT_EQ(m.bands[1].yDest, 4);
        EXPECT_EQ(m.bands[2].yDest, 2);
        ExpectPlayedExactly(m, im, {0, 0, 4, 0, 0, 6}, {}, 4, 6);
    }
    for (bool turned : {false, true}) {
        SCOPED_TRACE(turned ? "quarter turn" : "upright");
        // Four of six rows, then the image ends: those rows, on their part of the image.
        Recorder rec(turned ? 6 : 4, turned ? 4 : 6);
        Placement p = turned ? Placement{6, 0, 0, 4, -6, 0} : Placement{0, 0, 4, 0, 0, 6};
        PicturePoint points[3] = {rec.Dev(p.d0x, p.d0y), rec.Dev(p.d0x + p.ux + p.vx, p.d0y + p.uy + p.vy),
                                  rec.Dev(p.d0x + p.ux, p.d0y + p.uy)};
        int32_t size[2] = {4, 6};
        ASSERT_EQ(BeginImage(rec.context, points, size, -24, 1, 1, 3, 0), 0);
        PicturePoint b[3] = {points[0], rec.Dev(p.d0x + p.ux + p.vx * 4 / 6, p.d0y + p.uy + p.vy * 4 / 6), points[2]};
        int32_t s[2] = {4, 4};
        ASSERT_EQ(WriteImageRows(rec.context, b, s, -24, 1, im.Row(0)), 0);
        ASSERT_EQ(EndImage(rec.context), 0);
        Metafile m = rec.Close();
        ASSERT_EQ(m.bands.size(), 1u);
        const Band& band = m.bands[0];
        EXPECT_EQ(turned ? band.dibWidth : band.Rows(), 4);
        EXPECT_EQ(turned ? band.cxDest : band.cyDest, 4);
        EXPECT_EQ(turned ? band.xDest : band.yDest, turned ? 2 : 0);
        int32_t w = 0, h = 0;
        std::vector<uint32_t> pixels = Play(m, &w, &h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                int32_t sx, sy;
                ASSERT_TRUE(SourcePixelAt(p, 4, 6, x, y, 0, &sx, &sy));
                uint32_t want = sy < 4 ? SourceRgb(im, sx, sy, {}) : 0xFFFFFF;
                EXPECT_EQ(pixels[(size_t)y * w + x], 0xFF000000u | want) << x << "," << y;
            }
    }
}

TEST_F(PictureRecorder, EightBitBandsCarryThePaletteAsColourTable)
{
    std::vector<ZavPaletteEntry> palette(256);
    for (int i = 0; i < 256; ++i)
        palette[i] = {i, 255 - i, (i * 7) & 255};
    Image im = MakeImage(6, 3, 8);
    Placement p = {0, 0, 6, 0, 0, 3};
    Recorder rec(6, 3);
    rec.SetPalette(palette);
    rec.WriteImage(im, p, {2, 1});
    Metafile m = rec.Close();
    ASSERT_EQ(m.bands.size(), 1u);
    for (const Band& b : m.bands) {
        EXPECT_EQ(b.bits, 8u);
        EXPECT_EQ(b.bitsBytes, 8u * (uint32_t)b.Rows());
        for (int i = 0; i < 256; ++i) {
            EXPECT_EQ(b.colours[4 * i], palette[i].blue);
            EXPECT_EQ(b.colours[4 * i + 1], palette[i].green);
            EXPECT_EQ(b.colours[4 * i + 2], palette[i].red);
            EXPECT_EQ(b.colours[4 * i + 3], 0);
        }
    }
    // The index bytes themselves, not only their colours, are kept.
    EXPECT_EQ(m.bands[0].pixels[4], im.Row(2)[4]);
    ExpectPlayedExactly(m, im, p, palette, 6, 3);
}

TEST_F(PictureRecorder, EightBitImageWithoutPaletteIsGrey)
{
    Image im = MakeImage(4, 2, 8);
    Placement p = {0, 0, 4, 0, 0, 2};
    Recorder rec(4, 2);
    rec.WriteImage(im, p, {2});
    Metafile m = rec.Close();
    ExpectPlayedExactly(m, im, p, GreyPalette(), 4, 2);
}

struct PlacementCase {
    const char* name;
    int32_t frameW, frameH;
    Placement placement;
};

// Axis-aligned and quarter-turned placements become one plain bitmap with
// positive extents: the recorder turns and mirrors the pixels itself.
TEST_F(PictureRecorder, AxisAlignedAndQuarterTurnedPlacementsArePlainBitmaps)
{
    const PlacementCase cases[] = {
        {"identity", 3, 2, {0, 0, 3, 0, 0, 2}},
        {"mirrored left to right", 3, 2, {3, 0, -3, 0, 0, 2}},
        {"mirrored top to bottom", 3, 2, {0, 2, 3, 0, 0, -2}},
        {"half turn", 3, 2, {3, 2, -3, 0, 0, -2}},
        {"scaled twice and moved", 8, 6, {1, 1, 6, 0, 0, 4}},
        {"quarter turn clockwise", 2, 3, {2, 0, 0, 3, -2, 0}},
        {"quarter turn anticlockwise", 2, 3, {0, 3, 0, -3, 2, 0}},
        {"quarter turn mirrored (transposed)", 2, 3, {0, 0, 0, 3, 2, 0}},
        {"quarter turn mirrored the other way", 2, 3, {2, 3, 0, -3, -2, 0}},
        {"quarter turn scaled", 4, 6, {0, 0, 0, 6, 4, 0}},
    };
    for (int bits : {24, 8}) {
        Image im = MakeImage(3, 2, bits);
        for (const PlacementCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (bits == 8 ? ", 8-bit" : ", 24-bit"));
            Recorder rec(c.frameW, c.frameH);
            rec.WriteImage(im, c.placement, {1, 1});
            Metafile m = rec.Close();
            EXPECT_EQ(m.Types(), Types({{emftest::kHeader}, kHalftone, {emftest::kStretchDiBits, emftest::kEof}}));
            for (const Band& b : m.bands) {
                EXPECT_GT(b.cxDest, 0);
                EXPECT_GT(b.cyDest, 0);
                EXPECT_EQ(b.cxSrc, b.dibWidth);
                EXPECT_EQ(b.cySrc, b.Rows());
            }
            ExpectPlayedExactly(m, im, c.placement, GreyPalette(), c.frameW, c.frameH);
        }
    }
}

// Bands that arrive out of turn are recorded each on its own: each band's
// bitmap must turn, mirror and cut its pixels as the gathered image would,
// whether a rectangular clip cuts on the source pixels' edges or through
// their middles (the image is drawn at twice its size).
TEST_F(PictureRecorder, BandsOnTheirOwnAreTurnedMirroredAndCutAsTheImage)
{
    const PlacementCase cases[] = {
        {"identity", 6, 4, {0, 0, 6, 0, 0, 4}},
        {"mirrored left to right", 6, 4, {6, 0, -6, 0, 0, 4}},
        {"mirrored top to bottom", 6, 4, {0, 4, 6, 0, 0, -4}},
        {"half turn", 6, 4, {6, 4, -6, 0, 0, -4}},
        {"quarter turn clockwise", 4, 6, {4, 0, 0, 6, -4, 0}},
        {"quarter turn anticlockwise", 4, 6, {0, 6, 0, -6, 4, 0}},
        {"quarter turn mirrored (transposed)", 4, 6, {0, 0, 0, 6, 4, 0}},
        {"quarter turn mirrored the other way", 4, 6, {4, 6, 0, -6, -4, 0}},
    };
    // Device pixels off each side (left, top, right, bottom); the cut on the
    // edges takes the image's first column off, upright or turned.
    struct Clip { const char* name; int32_t upright[4], turned[4]; };
    const Clip clips[] = {{"no clip", {0, 0, 0, 0}, {0, 0, 0, 0}},
                          {"cut through pixels", {1, 1, 1, 1}, {1, 1, 1, 1}},
                          {"cut on pixel edges", {2, 0, 0, 0}, {0, 2, 0, 0}}};
    for (int bits : {24, 8}) {
        Image im = MakeImage(3, 2, bits);
        for (const PlacementCase& c : cases)
            for (const Clip& clip : clips) {
                SCOPED_TRACE(std::string(c.name) + ", " + clip.name + (bits == 8 ? ", 8-bit" : ", 24-bit"));
                Recorder rec(c.frameW, c.frameH);
                const int32_t* off = c.frameW == 6 ? clip.upright : clip.turned;
                const int32_t left = off[0], top = off[1], right = c.frameW - off[2], bottom = c.frameH - off[3];
                const bool clipped = left > 0 || top > 0 || right < c.frameW || bottom < c.frameH;
                if (clipped) {
                    PicturePoint outline[4] = {rec.Dev(left, top), rec.Dev(left, bottom), rec.Dev(right, bottom),
                                               rec.Dev(right, top)};
                    SelectClip(rec.context, outline);
                }
                const Placement& p = c.placement;
                PicturePoint points[3] = {rec.Dev(p.d0x, p.d0y), rec.Dev(p.d0x + p.ux + p.vx, p.d0y + p.uy + p.vy),
                                          rec.Dev(p.d0x + p.ux, p.d0y + p.uy)};
                int32_t size[2] = {3, 2};
                ASSERT_EQ(BeginImage(rec.context, points, size, -bits, 1, 1, 3, 0), 0);
                for (int32_t row : {1, 0}) {   // the second row first: nothing is gathered
                    double ax = p.d0x + p.vx * row / 2, ay = p.d0y + p.vy * row / 2;
                    PicturePoint band[3] = {rec.Dev(ax, ay), rec.Dev(ax + p.ux + p.vx / 2, ay + p.uy + p.vy / 2),
                                            rec.Dev(ax + p.ux, ay + p.uy)};
                    int32_t bandSize[2] = {3, 1};
                    ASSERT_EQ(WriteImageRows(rec.context, band, bandSize, -bits, 1, im.Row(row)), 0);
                }
                ASSERT_EQ(EndImage(rec.context), 0);
                Metafile m = rec.Close();
                ASSERT_EQ(m.bands.size(), 2u);
                int32_t w = 0, h = 0;
                std::vector<uint32_t> pixels = Play(m, &w, &h);
                ASSERT_EQ(w, c.frameW);
                ASSERT_EQ(h, c.frameH);
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < w; ++x) {
                        int32_t sx, sy;
                        bool inside = x >= left && x < right && y >= top && y < bottom &&
                                      SourcePixelAt(p, 3, 2, x, y, 0, &sx, &sy);
                        EXPECT_EQ(pixels[(size_t)y * w + x] & 0xFFFFFF,
                                  inside ? SourceRgb(im, sx, sy, GreyPalette()) : 0xFFFFFFu)
                            << x << "," << y;
                    }
            }
    }
}

// Bilinear value of channel c (0 red, 1 green, 2 blue; 8-bit: the index) at
// source position (u, v) in pixels, edge pixels repeated: the oracle of the
// resampled placements, in plain doubles.
double Bilinear(const Image& im, double u, double v, int c)
{
    double sx = u - 0.5, sy = v - 0.5;
    int x0 = (int)std::floor(sx), y0 = (int)std::floor(sy);
    double fx = sx - x0, fy = sy - y0;
    auto at = [&](int x, int y) {
        x = std::clamp(x, 0, im.width - 1);
        y = std::clamp(y, 0, im.rows - 1);
        return (double)im.Row(y)[(size_t)x * im.bits / 8 + (im.bits == 8 ? 0 : c)];
    };
    double top = at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx;
    double bottom = at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx;
    return top * (1 - fy) + bottom * fy;
}

// Where the centre of device pixel (X, Y) lies in the source, in pixels.
void SourcePosition(const Placement& p, const Image& im, int32_t X, int32_t Y, double* u, double* v)
{
    double cx = X + 0.5 - p.d0x, cy = Y + 0.5 - p.d0y;
    double det = p.ux * p.vy - p.uy * p.vx;
    *u = (cx * p.vy - cy * p.vx) / det * im.width;
    *v = (p.ux * cy - p.uy * cx) / det * im.rows;
}

struct Recorded {
    Metafile m;
    int64_t predicted;   // ZavMeasurePicture once the image has begun
};

// im on the placement in bands of the given row counts, the band points
// computed (and truncated) as the filter does.
Recorded RecordImage(const Image& im, const Placement& p, int32_t frameW, int32_t frameH,
                     const std::vector<int32_t>& bands, const std::vector<ZavPaletteEntry>& palette = {})
{
    Recorder rec(frameW, frameH);
    if (!palette.empty())
        rec.SetPalette(palette);
    PicturePoint points[3] = {rec.Dev(p.d0x, p.d0y), rec.Dev(p.d0x + p.ux + p.vx, p.d0y + p.uy + p.vy),
                              rec.Dev(p.d0x + p.ux, p.d0y + p.uy)};
    int32_t size[2] = {im.width, im.rows};
    EXPECT_EQ(BeginImage(rec.context, points, size, -im.bits, 1, 1, 3, 0), 0);
    Recorded out;
    out.predicted = ZavMeasurePicture(rec.context);
    int32_t top = 0;
    for (int32_t r : bands) {
        double ax = p.d0x + p.vx * top / im.rows, ay = p.d0y + p.vy * top / im.rows;
        double bx = p.vx * r / im.rows, by = p.vy * r / im.rows;
        PicturePoint band[3] = {rec.Dev(ax, ay), rec.Dev(ax + p.ux + bx, ay + p.uy + by),
                                rec.Dev(ax + p.ux, ay + p.uy)};
        int32_t bandSize[2] = {im.width, r};
        EXPECT_EQ(ZavMeasureImageRows(rec.context, band, bandSize, -im.bits), 0);
        EXPECT_EQ(WriteImageRows(rec.context, band, bandSize, -im.bits, 1, im.Row(top)), 0);
        top += r;
    }
    EXPECT_EQ(EndImage(rec.context), 0);
    out.m = rec.Close();
    return out;
}

// The device pixels a metafile's clip path holds: the polygons between
// BEGINPATH and ENDPATH, pixel centres inside by the even-odd rule.
std::vector<int> ClipPixels(const Metafile& m, int32_t w, int32_t h)
{
    struct Edge {
        double x0, y0, x1, y1;
    };
    std::vector<Edge> edges;
    for (const emftest::Record& r : m.records) {
        if (r.type != emftest::kPolygon16 && r.type != emftest::kPolygon)
            continue;
        const uint8_t* p = m.At(r);
        const uint32_t n = U32(p + 24);
        auto at = [&](uint32_t i, double* x, double* y) {
            if (r.type == emftest::kPolygon16) {
                *x = (int16_t)(p[28 + 4 * i] | p[29 + 4 * i] << 8);
                *y = (int16_t)(p[30 + 4 * i] | p[31 + 4 * i] << 8);
            } else {
                *x = I32(p + 28 + 8 * i);
                *y = I32(p + 32 + 8 * i);
            }
        };
        for (uint32_t i = 0; i < n; ++i) {
            Edge e;
            at(i, &e.x0, &e.y0);
            at((i + 1) % n, &e.x1, &e.y1);
            edges.push_back(e);
        }
    }
    std::vector<int> inside((size_t)w * h, 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const double cx = x + 0.5, cy = y + 0.5;
            bool in = false;
            for (const Edge& e : edges)
                if ((e.y0 < cy) != (e.y1 < cy) && cx < e.x0 + (cy - e.y0) * (e.x1 - e.x0) / (e.y1 - e.y0))
                    in = !in;
            inside[(size_t)y * w + x] = in ? 1 : 0;
        }
    return inside;
}

// Turned and sheared placements are resampled by the recorder into one
// upright bitmap on the box of the pixels they cover, drawn through a clip
// path along those pixels' edges: no world transform, no seam, the same
// bytes however the rows are cut into bands, the bilinear value wherever the
// centre maps inside the image and nothing where it maps outside. The box's
// pixels outside the outline repeat the drawn pixel before them in their row.
TEST_F(PictureRecorder, TurnedAndShearedPlacementsAreResampledIntoOneClippedBitmap)
{
    struct Case {
        const char* name;
        int32_t frameW, frameH;
        Placement placement;
    };
    const Case cases[] = {
        {"sheared", 32, 20, {8, 0, 24, 0, -8, 20}},
        // 30 degrees at twice the size, corners truncated.
        {"turned 30 degrees", 31, 29, {10, 0, 21, 12, -10, 17}},
        {"turned 150 degrees, v pointing up", 31, 29, {21, 29, -21, -12, 10, -17}},
        {"turned and mirrored", 31, 29, {0, 17, 21, 12, 10, -17}},
    };
    std::vector<ZavPaletteEntry> grey = GreyPalette();
    for (int bits : {24, 8}) {
        Image im = MakeImage(12, 10, bits);
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.name) + (bits == 8 ? ", 8-bit" : ", 24-bit"));
            Recorded a = RecordImage(im, k.placement, k.frameW, k.frameH, {3, 3, 4});
            Recorded b = RecordImage(im, k.placement, k.frameW, k.frameH, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
            Recorded c = RecordImage(im, k.placement, k.frameW, k.frameH, {10});
            EXPECT_EQ(a.m.bytes, b.m.bytes) << "the band cut changes the picture";
            EXPECT_EQ(a.m.bytes, c.m.bytes) << "the band cut changes the picture";
            EXPECT_EQ(a.predicted, (int64_t)a.m.bytes.size());
            const Metafile& m = a.m;
            std::vector<uint32_t> types = m.Types();
            ASSERT_GE(types.size(), 11u);
            EXPECT_EQ(std::vector<uint32_t>(types.begin(), types.begin() + 5),
                      Types({{emftest::kHeader}, kHalftone, {emftest::kSaveDc, emftest::kBeginPath}}));
            EXPECT_EQ(std::vector<uint32_t>(types.end() - 5, types.end()),
                      (std::vector<uint32_t>{emftest::kEndPath, emftest::kSelectClipPath, emftest::kStretchDiBits,
                                             emftest::kRestoreDc, emftest::kEof}));
            for (size_t r = 5; r + 5 < types.size(); ++r)
                EXPECT_EQ(types[r], emftest::kPolygon16) << "record " << r;
            EXPECT_EQ(U32(m.At(m.FirstOf(emftest::kSelectClipPath)) + 8), 5u);   // RGN_COPY
            ASSERT_EQ(m.bands.size(), 1u);
            const Band& box = m.bands[0];
            ASSERT_EQ(box.cxDest, box.dibWidth);
            ASSERT_EQ(box.cyDest, box.Rows());
            ASSERT_TRUE(box.xDest >= 0 && box.yDest >= 0 && box.xDest + box.cxDest <= k.frameW &&
                        box.yDest + box.cyDest <= k.frameH);
            std::vector<int> covered = ClipPixels(m, k.frameW, k.frameH);
            for (int32_t y = 0; y < k.frameH; ++y)
                for (int32_t x = 0; x < k.frameW; ++x)
                    if (x < box.xDest || y < box.yDest || x >= box.xDest + box.cxDest || y >= box.yDest + box.cyDest)
                        covered[(size_t)y * k.frameW + x] = 0;
            for (int32_t y = 0; y < box.Rows(); ++y) {
                int32_t last = -1, first = -1;
                for (int32_t x = 0; x < box.dibWidth; ++x)
                    if (covered[(size_t)(box.yDest + y) * k.frameW + box.xDest + x] && first < 0)
                        first = x;
                for (int32_t x = 0; x < box.dibWidth; ++x) {
                    if (covered[(size_t)(box.yDest + y) * k.frameW + box.xDest + x]) {
                        last = x;
                        continue;
                    }
                    if (first < 0)
                        EXPECT_EQ(box.Rgb(x, y), 0u) << "a row drawn nowhere is cleared";
                    else
                        EXPECT_EQ(box.Rgb(x, y), box.Rgb(last >= 0 ? last : first, y)) << x << "," << y;
                }
            }
            int32_t w = 0, h = 0;
            std::vector<uint32_t> pixels = Play(m, &w, &h);
            ASSERT_EQ(w, k.frameW);
            ASSERT_EQ(h, k.frameH);
            int drawn = 0, worst = 0;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    double u, v;
                    SourcePosition(k.placement, im, x, y, &u, &v);
                    uint32_t got = pixels[(size_t)y * w + x] & 0xFFFFFF;
                    int n = covered[(size_t)y * w + x];
                    EXPECT_LE(n, 1) << x << "," << y;
                    bool inside = u >= 0 && u < im.width && v >= 0 && v < im.rows;
                    // Centres within a hair of the outline may fall either way.
                    bool sure = u > 1e-9 && u < im.width - 1e-9 && v > 1e-9 && v < im.rows - 1e-9;
                    if (!inside) {
                        EXPECT_EQ(n, 0) << x << "," << y;
                        EXPECT_EQ(got, 0xFFFFFFu) << x << "," << y;
                        continue;
                    }
                    if (!sure)
                        continue;
                    EXPECT_EQ(n, 1) << x << "," << y;
                    ++drawn;
                    for (int ch = 0; ch < 3; ++ch) {
                        double want = Bilinear(im, u, v, bits == 8 ? 0 : ch);
                        int have = (int)((got >> (16 - 8 * ch)) & 0xFF);
                        worst = std::max(worst, (int)std::lround(std::fabs(have - want) * 100));
                    }
                }
            EXPECT_GT(drawn, 100);
            EXPECT_LE(worst, 100) << "worst difference in hundredths of a level";
        }
    }
    // Palette indices are not blended: a non-grey palette gets the pixel under each centre.
    std::vector<ZavPaletteEntry> palette(256);
    for (int i = 0; i < 256; ++i)
        palette[i] = {i, 255 - i, (i * 7) & 255};
    Image im = MakeImage(12, 10, 8);
    const Placement p = {10, 0, 21, 12, -10, 17};
    Recorded r = RecordImage(im, p, 31, 29, {4, 6}, palette);
    int32_t w = 0, h = 0;
    std::vector<uint32_t> pixels = Play(r.m, &w, &h);
    int checked = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            double u, v;
            SourcePosition(p, im, x, y, &u, &v);
            if (u < 0.01 || v < 0.01 || u > im.width - 0.01 || v > im.rows - 0.01 || u - std::floor(u) < 0.01 ||
                v - std::floor(v) < 0.01)
                continue;
            EXPECT_EQ(pixels[(size_t)y * w + x] & 0xFFFFFF, SourceRgb(im, (int)u, (int)v, palette)) << x << "," << y;
            ++checked;
        }
    EXPECT_GT(checked, 100);
}

// A clip outline that is a rectangle on whole device pixels cuts the bands
// (no clip path); any other outline is a clip path restored after the image.
TEST_F(PictureRecorder, RectangularClipsCutTheBandsOtherOutlinesAreClipPaths)
{
    using namespace emftest;
    Image im = MakeImage(6, 4, 24);
    {
        SCOPED_TRACE("rectangle");
        Placement p = {0, 0, 6, 0, 0, 4};
        Recorder rec(6, 4);
        // Picture coordinates, y up: device rectangle x 1..5, y 1..3.
        PicturePoint outline[4] = {Pt(1, 3), Pt(1, 1), Pt(5, 1), Pt(5, 3)};
        EXPECT_EQ(BeginPath(rec.context, 1), 0);
        EXPECT_EQ(AddPolygon(rec.context, 4, outline), 0);
        EXPECT_EQ(EndPath(rec.context), 0);
        EXPECT_EQ(SelectClipPath(rec.context, 1, 2), 0);
        rec.WriteImage(im, p, {2, 2});
        // The cut ends with the image: a second one is drawn whole.
        rec.WriteImage(im, p, {4});
        Metafile m = rec.Close();
        ASSERT_EQ(m.Types(), Types({{kHeader}, kHalftone, {kStretchDiBits, kStretchDiBits, kEof}}));
        EXPECT_EQ(m.bands[0].bounds, (Rect{1, 1, 4, 2}));
        EXPECT_EQ(m.bands[1].bounds, (Rect{0, 0, 5, 3}));
        const Band& b = m.bands[0];
        EXPECT_EQ(b.dibWidth, 4);
        EXPECT_EQ(b.Rows(), 2);
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t x = 0; x < 4; ++x)
                EXPECT_EQ(b.Rgb(x, y), SourceRgb(im, 1 + x, 1 + y, {})) << x << "," << y;
    }
    {
        // At twice the size a cut through the middle of a source pixel keeps
        // one DIB pixel per device pixel: the source pixel under each centre.
        SCOPED_TRACE("rectangle through scaled pixels");
        Placement p = {0, 0, 12, 0, 0, 8};
        Recorder rec(12, 8);
        PicturePoint outline[4] = {Pt(3, 7), Pt(3, 2), Pt(10, 2), Pt(10, 7)};   // device x 3..10, y 1..6
        BeginPath(rec.context, 1);
        AddPolygon(rec.context, 4, outline);
        EndPath(rec.context);
        EXPECT_EQ(SelectClipPath(rec.context, 1, 2), 0);
        rec.WriteImage(im, p, {2, 2});
        Metafile m = rec.Close();
        ASSERT_EQ(m.Types(), Types({{kHeader}, kHalftone, {kStretchDiBits, kEof}}));
        int32_t w = 0, h = 0;
        std::vector<uint32_t> pixels = Play(m, &w, &h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                bool inside = x >= 3 && x < 10 && y >= 1 && y < 6;
                EXPECT_EQ(pixels[(size_t)y * w + x] & 0xFFFFFF, inside ? SourceRgb(im, x / 2, y / 2, {}) : 0xFFFFFFu)
                    << x << "," << y;
            }
    }
    {
        SCOPED_TRACE("diamond");
        Placement p = {0, 0, 6, 0, 0, 4};
        Recorder rec(6, 4);
        PicturePoint outline[4] = {Pt(3, 4), Pt(0, 2), Pt(3, 0), Pt(6, 2)};
        EXPECT_EQ(BeginPath(rec.context, 1), 0);
        EXPECT_EQ(AddPolygon(rec.context, 4, outline), 0);
        EXPECT_EQ(EndPath(rec.context), 0);
        EXPECT_EQ(SelectClipPath(rec.context, 1, 2), 0);
        rec.WriteImage(im, p, {2, 2});
        Metafile m = rec.Close();
        ASSERT_EQ(m.Types(), Types({{kHeader, kSaveDc, kBeginPath, kPolygon16, kEndPath, kSelectClipPath}, kHalftone,
                                    {kStretchDiBits, kRestoreDc, kEof}}));
        const uint8_t* poly = m.At(m.records[3]);
        EXPECT_EQ(ReadRect(poly + 8), (Rect{0, 0, 6, 4}));
        ASSERT_EQ(U32(poly + 24), 4u);
        const int16_t wantXy[8] = {3, 0, 0, 2, 3, 4, 6, 2};
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ((int16_t)(poly[28 + 2 * i] | poly[29 + 2 * i] << 8), wantXy[i]) << i;
        EXPECT_EQ(U32(m.At(m.records[5]) + 8), 5u);   // RGN_COPY
        EXPECT_EQ(I32(m.At(m.records[9]) + 8), -1);
    }
}

TEST_F(PictureRecorder, RowsLongerThan32767BytesAreAccepted)
{
    Image im = MakeImage(11000, 2, 24);   // 33000 bytes a row
    Recorder rec(11000, 2);
    rec.WriteImage(im, {0, 0, 11000, 0, 0, 2}, {2});
    Metafile m = rec.Close();
    ASSERT_EQ(m.bands.size(), 1u);
    EXPECT_EQ(m.bands[0].bitsBytes, 66000u);
    EXPECT_EQ(m.bands[0].Rgb(10999, 1), SourceRgb(im, 10999, 1, {}));
}

TEST_F(PictureRecorder, UnitsGiveUnitsPerInchAndFrame)
{
    struct Case {
        double millimetres;
        int32_t unitsPerInch;
        int32_t frameRight;   // 100 units wide
    };
    // Rounded down to whole hundredths of a millimetre: 2645.8 and 846.7.
    const Case cases[] = {{25.4 / 96.0, 96, 2645}, {25.4 / 300.0, 300, 846}, {0.1, 254, 1000}, {0, 0, 2645}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.millimetres);
        Recorder rec(100, 50, c.millimetres);
        Metafile m = rec.Close();
        EXPECT_EQ(rec.record.unitsPerInch, c.unitsPerInch);
        EXPECT_EQ(m.frame.right, c.frameRight);
        EXPECT_EQ(m.bounds, (emftest::Rect{0, 0, 99, 49}));
        EXPECT_EQ(m.Types(), (std::vector<uint32_t>{emftest::kHeader, emftest::kEof}));
    }
}

TEST_F(PictureRecorder, FrameWithNegativeCoordinatesMovesTheOrigin)
{
    // A frame from (-10, -5) to (-6, -2): the image's top-left at (-10, -2).
    Recorder rec(-1, -1);
    int32_t frame[4] = {-6, -5, -10, -2};
    ASSERT_EQ(SetPictureFrame(rec.context, frame), 0);
    Image im = MakeImage(4, 3, 24);
    PicturePoint points[3] = {Pt(-10, -2), Pt(-6, -5), Pt(-6, -2)};
    int32_t size[2] = {4, 3};
    ASSERT_EQ(BeginImage(rec.context, points, size, -24, 1, 1, 3, 0), 0);
    ASSERT_EQ(WriteImageRows(rec.context, points, size, -24, 1, im.Row(0)), 0);
    ASSERT_EQ(EndImage(rec.context), 0);
    Metafile m = rec.Close();
    EXPECT_EQ(m.bounds, (emftest::Rect{0, 0, 3, 2}));
    ASSERT_EQ(m.bands.size(), 1u);
    EXPECT_EQ(m.bands[0].xDest, 0);
    EXPECT_EQ(m.bands[0].yDest, 0);
    EXPECT_EQ(rec.record.left, -6);
    EXPECT_EQ(rec.record.right, -10);
    ExpectPlayedExactly(m, im, {0, 0, 4, 0, 0, 3}, {}, 4, 3);
}

// ------------------------------------------------------------ statuses

int32_t Pending(ZavHandle context, uint16_t values[2])
{
    int32_t pending = -1;
    GetPictureStatus(context, 1, &pending, values);
    return pending;
}

TEST_F(PictureRecorder, MisuseAnswersAStatusThatIsReportedOnceAndFirstWins)
{
    Recorder rec(4, 4);
    Image im = MakeImage(4, 1, 24);
    PicturePoint points[3] = {Pt(0, 4), Pt(4, 3), Pt(4, 4)};
    int32_t size[2] = {4, 1};
    uint16_t values[2] = {0, 0};

    EXPECT_EQ(Pending(rec.context, values), 0);
    EXPECT_EQ(WriteImageRows(rec.context, points, size, -24, 1, im.Row(0)), 22);   // no image begun
    EXPECT_EQ(EndPath(rec.context), 22);                                           // no path begun
    EXPECT_EQ(Pending(rec.context, values), 1);
    EXPECT_EQ(values[0], 22);
    EXPECT_EQ(values[1], 0);
    EXPECT_EQ(Pending(rec.context, values), 0);   // cleared once read

    ZavSetPendingStatus(rec.context, 302, 269);
    EXPECT_EQ(Pending(rec.context, values), 1);
    EXPECT_EQ(values[0], 302);
    EXPECT_EQ(values[1], 269);

    // The refused calls left nothing in the picture.
    Metafile m = rec.Close();
    EXPECT_EQ(m.Types(), (std::vector<uint32_t>{emftest::kHeader, emftest::kEof}));
}

TEST_F(PictureRecorder, CallsOutOfOrderOrWithBadArgumentsAreRefused)
{
    Image im = MakeImage(4, 2, 24);
    PicturePoint points[3] = {Pt(0, 2), Pt(4, 0), Pt(4, 2)};
    int32_t size[2] = {4, 2};
    int32_t frame[4] = {0, 0, 4, 2};
    struct Case {
        const char* name;
        int16_t (*call)(ZavHandle, const Image&, PicturePoint*, int32_t*);
        int16_t want;
    };
    const Case cases[] = {
        {"depth 16", [](ZavHandle c, const Image&, PicturePoint* p, int32_t* s) { return BeginImage(c, p, s, -16, 1, 1, 3, 0); }, 23},
        {"no rows", [](ZavHandle c, const Image&, PicturePoint* p, int32_t*) { int32_t s[2] = {4, 0}; return BeginImage(c, p, s, -24, 1, 1, 3, 0); }, 23},
        {"image in an image", [](ZavHandle c, const Image&, PicturePoint* p, int32_t* s) { BeginImage(c, p, s, -24, 1, 1, 3, 0); return BeginImage(c, p, s, -24, 1, 1, 3, 0); }, 22},
        {"band of another width", [](ZavHandle c, const Image& im, PicturePoint* p, int32_t* s) { BeginImage(c, p, s, -24, 1, 1, 3, 0); int32_t b[2] = {3, 1}; return WriteImageRows(c, p, b, -24, 1, im.Row(0)); }, 23},
        {"band of another depth", [](ZavHandle c, const Image& im, PicturePoint* p, int32_t* s) { BeginImage(c, p, s, -24, 1, 1, 3, 0); return WriteImageRows(c, p, s, -8, 1, im.Row(0)); }, 23},
        {"end with no image", [](ZavHandle c, const Image&, PicturePoint*, int32_t*) { return EndImage(c); }, 22},
        {"polygon outside a path", [](ZavHandle c, const Image&, PicturePoint* p, int32_t*) { return AddPolygon(c, 3, p); }, 22},
        {"clip with no path", [](ZavHandle c, const Image&, PicturePoint*, int32_t*) { return SelectClipPath(c, 1, 2); }, 22},
        {"polygon of no points", [](ZavHandle c, const Image&, PicturePoint* p, int32_t*) { BeginPath(c, 1); return AddPolygon(c, 0, p); }, 23},
        {"palette past 256", [](ZavHandle c, const Image&, PicturePoint*, int32_t*) { ZavPaletteEntry e[2] = {}; return SetPicturePalette(c, 255, 2, e); }, 23},
        {"units of no size", [](ZavHandle c, const Image&, PicturePoint*, int32_t*) { return SetPictureUnits(c, 1, 0.0); }, 23},
        {"frame wider than 31 bits", [](ZavHandle c, const Image&, PicturePoint*, int32_t*) { int32_t f[4] = {INT32_MIN, 0, INT32_MAX, 10}; return SetPictureFrame(c, f); }, 23},
        {"frame taller than 31 bits", [](ZavHandle c, const Image&, PicturePoint*, int32_t*) { int32_t f[4] = {0, INT32_MAX, 10, -1}; return SetPictureFrame(c, f); }, 23},
        {"frame moved after drawing", [](ZavHandle c, const Image& im, PicturePoint* p, int32_t* s) { BeginImage(c, p, s, -24, 1, 1, 3, 0); WriteImageRows(c, p, s, -24, 1, im.Row(0)); int32_t f[4] = {0, 0, 8, 8}; return SetPictureFrame(c, f); }, 22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder rec(4, 2);
        EXPECT_EQ(SetPictureFrame(rec.context, frame), 0);
        EXPECT_EQ(c.call(rec.context, im, points, size), c.want);
        uint16_t values[2];
        EXPECT_EQ(Pending(rec.context, values), 1);
        EXPECT_EQ(values[0], (uint16_t)c.want);
        EndImage(rec.context);
        rec.Close();
    }
}

TEST_F(PictureRecorder, OutputLifecycleIsEnforced)
{
    HostCallbackRecord record{};
    ZavHandle c = CreatePictureContext(0);
    ASSERT_NE(c, 0u);
    int32_t frame[4] = {0, 0, 2, 2};
    EXPECT_EQ(SetPictureFrame(c, frame), 22);            // no output yet
    EXPECT_EQ(ClosePictureOutput(c), 22);
    EXPECT_EQ(StartPictureOutput(c, ""), 22);
    EXPECT_EQ(OpenPictureOutput(c, "out", "drv", 0, 0, &record), 0);
    EXPECT_EQ(OpenPictureOutput(c, "out", "drv", 0, 0, &record), 22);
    EXPECT_EQ(SetPictureFrame(c, frame), 0);
    // Closed without FinishPicture: the picture is finished on the way.
    EXPECT_EQ(ClosePictureOutput(c), 0);
    EXPECT_EQ(GetObjectType(record.pictureHandle), (DWORD)OBJ_ENHMETAFILE);
    EXPECT_EQ(ClosePictureOutput(c), 22);
    EXPECT_EQ(FinishPicture(c), 22);
    EXPECT_EQ(DestroyPictureContext(c), 0);
    // A destroyed context refuses everything and its status check says so.
    EXPECT_NE(SetPictureFrame(c, frame), 0);
    EXPECT_NE(DestroyPictureContext(c), 0);
    int32_t pending = 0;
    uint16_t values[2] = {0, 0};
    GetPictureStatus(c, 1, &pending, values);
    EXPECT_EQ(pending, 1);
    EXPECT_NE(values[0], 0);
    EXPECT_EQ(DeleteEnhMetaFile(record.pictureHandle), TRUE);
}

TEST_F(PictureRecorder, DestroyingAContextMidImageReleasesEverything)
{
    Image im = MakeImage(64, 64, 24);
    // Upright, and turned with half its rows in (the resampler holds some).
    const PicturePoint placements[2][3] = {{Pt(0, 64), Pt(64, 0), Pt(64, 64)}, {Pt(20, 64), Pt(44, 0), Pt(64, 44)}};
    for (const auto& points : placements) {
        Recorder rec(64, 64);
        int32_t size[2] = {64, 64}, half[2] = {64, 32};
        ASSERT_EQ(BeginImage(rec.context, points, size, -24, 1, 1, 3, 0), 0);
        ASSERT_EQ(WriteImageRows(rec.context, points, half, -24, 1, im.Row(0)), 0);
        // The recorder's destructor destroys the context with no close: no metafile is made.
    }
}

TEST_F(PictureRecorder, PictureWithoutFrameTakesTheImageExtent)
{
    Image im = MakeImage(3, 2, 24);
    Recorder rec(-1, -1, 0);
    PicturePoint points[3] = {Pt(10, 22), Pt(13, 20), Pt(13, 22)};
    int32_t size[2] = {3, 2};
    ASSERT_EQ(BeginImage(rec.context, points, size, -24, 1, 1, 3, 0), 0);
    ASSERT_EQ(WriteImageRows(rec.context, points, size, -24, 1, im.Row(0)), 0);
    ASSERT_EQ(EndImage(rec.context), 0);
    Metafile m = rec.Close();
    EXPECT_EQ(m.bounds, (emftest::Rect{0, 0, 2, 1}));
    EXPECT_EQ(rec.record.left, 10);
    EXPECT_EQ(rec.record.top, 20);
    EXPECT_EQ(rec.record.right, 13);
    EXPECT_EQ(rec.record.bottom, 22);
    EXPECT_EQ(rec.record.unitsPerInch, 0);
    ExpectPlayedExactly(m, im, {0, 0, 3, 0, 0, 2}, {}, 3, 2);
}

TEST_F(PictureRecorder, FrameOfTheFullWidthIsKeptExactly)
{
    Recorder rec(-1, -1, 0);
    int32_t frame[4] = {-1, 0, INT32_MAX - 1, 10};
    ASSERT_EQ(SetPictureFrame(rec.context, frame), 0);
    Metafile m = rec.Close();
    EXPECT_EQ(m.bounds, (emftest::Rect{0, 0, INT32_MAX - 1, 9}));
}

TEST_F(PictureRecorder, ClipOutlineWithoutFrameKeepsTheImageFromMovingTheFrame)
{
    // The outline is placed against the unset frame; taking the frame from
    // the image afterwards would move the clip off the image.
    PicturePoint square[4] = {Pt(100, 100), Pt(110, 100), Pt(110, 110), Pt(100, 110)};
    PicturePoint points[3] = {Pt(100, 110), Pt(110, 100), Pt(110, 110)};
    int32_t size[2] = {10, 10};
    for (bool select : {true, false}) {
        SCOPED_TRACE(select ? "clip selected" : "outline only");
        Recorder rec(-1, -1, 0);
        ASSERT_EQ(BeginPath(rec.context, 1), 0);
        ASSERT_EQ(AddPolygon(rec.context, 4, square), 0);
        ASSERT_EQ(EndPath(rec.context), 0);
        if (select) {
            ASSERT_EQ(SelectClipPath(rec.context, 1, 2), 0);
        }
        EXPECT_EQ(BeginImage(rec.context, points, size, -24, 1, 1, 3, 0), 22);
        uint16_t values[2];
        EXPECT_EQ(Pending(rec.context, values), 1);
        EXPECT_EQ(values[0], 22);
        Metafile m = rec.Close();
        EXPECT_TRUE(m.bands.empty());
    }
}

// How a picture's room is had: grown as it is recorded, reserved as the bands
// predict it, or reserved too small (the rest grows); or reserved as
// predicted with every band that has a target written there in place
// (targets taken for all bands first, pixels written last band first, then
// committed in order; bands without a target go through WriteImageRows).
enum class Room { Grown, Predicted, TooSmall, InPlace };

// Writes rows rows of im from image row first at a band target, as the DIB
// holds them: blue, green, red, or the grey index.
void WriteAtTarget(const Image& im, int32_t first, int32_t rows, const ZavBandTarget& t)
{
    const int32_t bpp = im.bits / 8;
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* in = im.Row(first + y);
        uint8_t* out = t.top + (std::ptrdiff_t)y * t.rowStep;
        for (int32_t x = 0; x < im.width; ++x)
            for (int32_t k = 0; k < bpp; ++k)
                out[x * bpp + k] = in[x * bpp + bpp - 1 - k];
    }
}

struct RoomCase {
    const char* name;
    int32_t width, rows, bits;
    Placement p;
    std::vector<int32_t> bands;
    bool clip;
};

// Records c with its room had as asked; answers the metafile's bytes, and
// the prediction (what the context held, every band, the closing records).
std::vector<uint8_t> RecordWithRoom(const RoomCase& c, Room room, int64_t* predicted, int32_t* targeted = nullptr)
{
    const int32_t frame = 64;
    Image im = MakeImage(c.width, c.rows, c.bits);
    Recorder rec(frame, frame);
    if (c.bits == 8) {
        std::vector<ZavPaletteEntry> palette(256);
        for (int i = 0; i < 256; ++i)
            palette[i] = {i, 255 - i, i / 2};
        rec.SetPalette(palette);
    }
    if (c.clip) {
        PicturePoint outline[4] = {Pt(2, 60), Pt(2, 4), Pt(50, 4), Pt(50, 60)};
        SelectClip(rec.context, outline);
    }
    const Placement& p = c.p;
    PicturePoint points[3] = {rec.Dev(p.d0x, p.d0y), rec.Dev(p.d0x + p.ux + p.vx, p.d0y + p.uy + p.vy),
                              rec.Dev(p.d0x + p.ux, p.d0y + p.uy)};
    int32_t size[2] = {im.width, im.rows};
    EXPECT_EQ(BeginImage(rec.context, points, size, -im.bits, 1, 1, 3, 0), 0);
    std::vector<std::array<PicturePoint, 3>> bandPoints;
    int64_t total = ZavMeasurePicture(rec.context);
    int32_t top = 0;
    for (int32_t r : c.bands) {
        double ax = p.d0x + p.vx * top / im.rows, ay = p.d0y + p.vy * top / im.rows;
        double bx = p.vx * r / im.rows, by = p.vy * r / im.rows;
        bandPoints.push_back({rec.Dev(ax, ay), rec.Dev(ax + p.ux + bx, ay + p.uy + by), rec.Dev(ax + p.ux, ay + p.uy)});
        int32_t bandSize[2] = {im.width, r};
        total += ZavMeasureImageRows(rec.context, bandPoints.back().data(), bandSize, -im.bits);
        top += r;
    }
    *predicted = total;
    if (room == Room::Predicted || room == Room::InPlace) {
        EXPECT_EQ(ZavReservePicture(rec.context, total), 0);
    } else if (room == Room::TooSmall) {
        EXPECT_EQ(ZavReservePicture(rec.context, total / 2), 0);
    }
    std::vector<ZavBandTarget> targets(c.bands.size());
    std::vector<bool> given(c.bands.size(), false);
    if (room == Room::InPlace) {
        int64_t ahead = 0;
        for (size_t b = 0; b < c.bands.size(); ++b) {
            int32_t bandSize[2] = {im.width, c.bands[b]};
            int16_t status = ZavTargetImageRows(rec.context, ahead, bandPoints[b].data(), bandSize, -im.bits,
                                                &targets[b]);
            EXPECT_TRUE(status == 0 || status == 22) << status;
            given[b] = status == 0;
            int64_t measured = ZavMeasureImageRows(rec.context, bandPoints[b].data(), bandSize, -im.bits);
            if (given[b]) {
                EXPECT_EQ(targets[b].bytes, measured);
            }
            ahead += measured;
        }
        EXPECT_EQ(ZavPrepareImageRows(rec.context, 0, ahead), 0);
        for (size_t b = c.bands.size(); b-- > 0;) {
            int32_t first = 0;
            for (size_t k = 0; k < b; ++k)
                first += c.bands[k];
            if (given[b])
                WriteAtTarget(im, first, c.bands[b], targets[b]);
        }
        if (targeted)
            *targeted = (int32_t)std::count(given.begin(), given.end(), true);
    }
    top = 0;
    for (size_t b = 0; b < c.bands.size(); ++b) {
        int32_t bandSize[2] = {im.width, c.bands[b]};
        if (given[b])
            EXPECT_EQ(ZavCommitImageRows(rec.context, bandPoints[b].data(), bandSize, -im.bits), 0);
        else
            EXPECT_EQ(WriteImageRows(rec.context, bandPoints[b].data(), bandSize, -im.bits, 1, im.Row(top)), 0);
        top += c.bands[b];
    }
    uint16_t values[2];
    EXPECT_EQ(Pending(rec.context, values), 0) << "a status is pending: " << values[0];
    EXPECT_EQ(EndImage(rec.context), 0);
    return rec.Close().bytes;
}

// The picture's block is neither cleared nor copied: whether its room was
// reserved as predicted, grown or reserved too small, or its pixels written
// in place, the same bytes come out, the prediction is exact, and the row
// padding the pixels leave is zero. Only plain bands (upright, unmirrored,
// uncut) have targets; the rest go through WriteImageRows as before. Meanwhile glibc fills every new block with a non-zero byte, so a
// byte the records leave unwritten would show.
TEST_F(PictureRecorder, ReservedGrownOrShortRoomRecordsTheSameBytes)
{
#ifdef __GLIBC__
    mallopt(M_PERTURB, 0x5A);
#endif
    std::vector<RoomCase> cases;
    for (int32_t bits : {8, 24})
        for (int32_t width : {1, 2, 3, 5, 17}) {
            const double w = width, h = 9;
            cases.push_back({"plain", width, 9, bits, {10, 10, w, 0, 0, h}, {9}, false});
            cases.push_back({"plain in bands", width, 9, bits, {10, 10, w, 0, 0, h}, {1, 3, 5}, false});
            cases.push_back({"mirrored", width, 9, bits, {10 + w, 10, -w, 0, 0, h}, {4, 5}, false});
            cases.push_back({"quarter turn", width, 9, bits, {10 + h, 10, 0, w, -h, 0}, {2, 7}, false});
            cases.push_back({"sheared", width, 9, bits, {10, 10, w, 3, 4, h}, {9}, false});
            cases.push_back({"clipped", width, 9, bits, {10, 10, w, 0, 0, h}, {6, 3}, true});
        }
    for (const RoomCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", width " + std::to_string(c.width) + ", " + std::to_string(c.bits) +
                     " bits");
        int64_t predicted = 0;
        std::vector<uint8_t> grown = RecordWithRoom(c, Room::Grown, &predicted);
        EXPECT_EQ((int64_t)grown.size(), predicted);
        EXPECT_EQ(RecordWithRoom(c, Room::Predicted, &predicted), grown);
        EXPECT_EQ(RecordWithRoom(c, Room::TooSmall, &predicted), grown);
        int32_t targeted = -1;
        EXPECT_EQ(RecordWithRoom(c, Room::InPlace, &predicted, &targeted), grown);
        const bool plain = c.p.ux > 0 && c.p.uy == 0 && c.p.vx == 0 && c.p.vy > 0;
        EXPECT_EQ(targeted, plain ? (int32_t)c.bands.size() : 0);
        Metafile m;
        std::string error;
        ASSERT_TRUE(emftest::Parse(grown, &m, &error)) << error;
        ASSERT_FALSE(m.bands.empty());
        for (const Band& b : m.bands) {
            const uint32_t used = (uint32_t)b.dibWidth * b.bits / 8;
            for (int32_t row = 0; row < b.Rows(); ++row)
                for (uint32_t i = used; i < b.Stride(); ++i)
                    ASSERT_EQ(b.pixels[(size_t)row * b.Stride() + i], 0) << "row " << row << " byte " << i;
        }
    }
#ifdef __GLIBC__
    mallopt(M_PERTURB, 0);
#endif
}

TEST_F(PictureRecorder, ReservingAnswersItsStatusAndIsNeverPending)
{
    EXPECT_EQ(ZavReservePicture(0, 100), 21);
    Recorder rec(10, 10);
    EXPECT_EQ(ZavReservePicture(rec.context, -1), 23);
    EXPECT_EQ(ZavReservePicture(rec.context, (int64_t)ZAV_PICTURE_MAX_BYTES + 1), 23);
    EXPECT_EQ(ZavReservePicture(rec.context, 0), 0);   // less than it holds: nothing to do
    EXPECT_EQ(ZavReservePicture(rec.context, 4096), 0);
    uint16_t values[2];
    EXPECT_EQ(Pending(rec.context, values), 0);
    Metafile m = rec.Close();
    EXPECT_EQ(m.nBytes, 108u + 20u);   // header and end record, whatever was reserved
    EXPECT_EQ(ZavReservePicture(rec.context, 4096), 23) << "closed";
}

// No target where a band cannot be written as its rows come, or where the
// block could still move: a band the clip cuts, a picture not reserved or
// reserved without room for it (counting what is ahead of it), a lost one,
// no image open. None of the answers is made pending, and a commit with no
// target handed out is refused.
TEST_F(PictureRecorder, BandTargetsOnlyForPlainBandsInReservedRoom)
{
    Image im = MakeImage(6, 4, 24);
    int32_t size[2] = {im.width, im.rows};
    ZavBandTarget t{};
    uint16_t values[2];
    {
        Recorder rec(64, 64);
        PicturePoint points[3] = {rec.Dev(10, 10), rec.Dev(16, 14), rec.Dev(16, 10)};
        EXPECT_EQ(ZavTargetImageRows(rec.context, 0, points, size, -24, &t), 22) << "no image open";
        ASSERT_EQ(BeginImage(rec.context, points, size, -24, 1, 1, 3, 0), 0);
        EXPECT_EQ(ZavTargetImageRows(rec.context, 0, points, size, -24, &t), 22) << "not reserved";
        EXPECT_EQ(ZavCommitImageRows(rec.context, points, size, -24), 23) << "no target handed out";
        EXPECT_EQ(Pending(rec.context, values), 1);
        EXPECT_EQ(values[0], 23);
        // The image's bands count their pixel rows; the record's header is
        // counted with what the picture holds from the moment the image begins.
        const int64_t band = ZavMeasureImageRows(rec.context, points, size, -24);
        EXPECT_EQ(band, 4 * 20);
        const int64_t held = ZavMeasurePicture(rec.context) - 20;   // less the end record
        EXPECT_EQ(ZavReservePicture(rec.context, held + band + 20), 0);   // the picture as predicted
        EXPECT_EQ(ZavTargetImageRows(rec.context, 20, points, size, -24, &t), 22) << "rows past the image's";
        EXPECT_EQ(ZavTargetImageRows(rec.context, 10, points, size, -24, &t), 22) << "not on a row";
        EXPECT_EQ(ZavTargetImageRows(rec.context, -1, points, size, -24, &t), 23);
        EXPECT_EQ(ZavTargetImageRows(rec.context, 0, points, size, -8, &t), 23) << "other depth";
        EXPECT_EQ(ZavTargetImageRows(rec.context, 0, points, size, -24, nullptr), 23);
        int32_t wider[2] = {7, 4};
        EXPECT_EQ(ZavTargetImageRows(rec.context, 0, points, wider, -24, &t), 23) << "other width";
        EXPECT_EQ(ZavTargetImageRows(0, 0, points, size, -24, &t), 21);
        EXPECT_EQ(ZavPrepareImageRows(0, 0, 100), 21);
        EXPECT_EQ(ZavPrepareImageRows(rec.context, -1, 100), 23);
        EXPECT_EQ(ZavPrepareImageRows(rec.context, 0, -1), 23);
        EXPECT_EQ(ZavPrepareImageRows(rec.context, 0, (int64_t)1 << 40), 23);
        EXPECT_EQ(ZavPrepareImageRows(rec.context, 1 << 20, 1 << 20), 0) << "past the block: nothing to do";
        EXPECT_EQ(Pending(rec.context, values), 0);
        ASSERT_EQ(ZavTargetImageRows(rec.context, 0, points, size, -24, &t), 0);
        EXPECT_EQ(t.bytes, band);
        EXPECT_EQ(t.rowStep, -20);   // 18 bytes of pixels, padded; bottom-up
        WriteAtTarget(im, 0, im.rows, t);
        EXPECT_EQ(ZavCommitImageRows(rec.context, points, size, -24), 0);
        EXPECT_EQ(EndImage(rec.context), 0);
        // The image has ended: the next one grows the block again, and its
        // targets need room reserved anew.
        ASSERT_EQ(BeginImage(rec.context, points, size, -24, 1, 1, 3, 0), 0);
        EXPECT_EQ(ZavTargetImageRows(rec.context, 0, points, size, -24, &t), 22) << "second image not reserved";
        EXPECT_EQ(WriteImageRows(rec.context, points, size, -24, 1, im.Row(0)), 0) << "past the first reserve";
        EXPECT_EQ(EndImage(rec.context), 0);
        emftest::Metafile m = rec.Close();
        ASSERT_EQ(m.bands.size(), 2u);
        // The top row's first pixel, blue first, in the last DIB row.
        EXPECT_EQ(m.bands[0].pixels[3 * 20 + 0], im.Row(0)[2]);
        EXPECT_EQ(m.bands[0].pixels[3 * 20 + 2], im.Row(0)[0]);
    }
    {
        // A rectangular clip that cuts the band.
        Recorder rec(64, 64);
        PicturePoint outline[4] = {rec.Dev(12, 2), rec.Dev(12, 60), rec.Dev(50, 60), rec.Dev(50, 2)};
        ASSERT_EQ(BeginPath(rec.context, 1), 0);
        ASSERT_EQ(AddPolygon(rec.context, 4, outline), 0);
        ASSERT_EQ(EndPath(rec.context), 0);
        ASSERT_EQ(SelectClipPath(rec.context, 1, 2), 0);
        PicturePoint points[3] = {rec.Dev(10, 10), rec.Dev(16, 14), rec.Dev(16, 10)};
        ASSERT_EQ(BeginImage(rec.context, points, size, -24, 1, 1, 3, 0), 0);
        EXPECT_EQ(ZavReservePicture(rec.context, 4096), 0);
        EXPECT_EQ(ZavTargetImageRows(rec.context, 0, points, size, -24, &t), 22) << "cut";
        EXPECT_EQ(Pending(rec.context, values), 0);
        EXPECT_EQ(EndImage(rec.context), 0);
        rec.Close();
    }
    {
        // A lost picture.
        Recorder rec(64, 64);
        PicturePoint points[3] = {rec.Dev(10, 10), rec.Dev(16, 14), rec.Dev(16, 10)};
        ASSERT_EQ(BeginImage(rec.context, points, size, -24, 1, 1, 3, 0), 0);
        EXPECT_EQ(ZavReservePicture(rec.context, 4096), 0);
        ASSERT_EQ(ZavTargetImageRows(rec.context, 0, points, size, -24, &t), 0);
        int32_t tallSize[2] = {im.width, 300};
        PicturePoint tall[3] = {rec.Dev(10, 10), rec.Dev(16, 310), rec.Dev(16, 10)};
        std::vector<uint8_t> rows((size_t)20 * tallSize[1]);
        EXPECT_EQ(WriteImageRows(rec.context, tall, tallSize, -24, 1, rows.data()), 300) << "past the pinned block";
        EXPECT_EQ(ZavTargetImageRows(rec.context, 0, points, size, -24, &t), 22) << "lost";
        EXPECT_EQ(ZavCommitImageRows(rec.context, points, size, -24), 300);
        EXPECT_EQ(EndImage(rec.context), 0);
        EXPECT_EQ(ClosePictureOutput(rec.context), 300);
        EXPECT_FALSE(rec.record.pictureHandle);
    }
}

// Once a target is handed out the block stays where it is: a picture that
// passes its reserve is lost at once (where an unpinned one would grow), the
// pixels written at the target are still there, and no metafile comes out.
TEST_F(PictureRecorder, AppendPastAPinnedReserveFailsInsteadOfMoving)
{
    // Larger than the block's first growth, so that the room reserved is what it holds.
    Image im = MakeImage(600, 600, 24);
    Recorder rec(600, 600);
    PicturePoint points[3] = {rec.Dev(0, 0), rec.Dev(600, 600), rec.Dev(600, 0)};
    int32_t size[2] = {im.width, im.rows};
    ASSERT_EQ(BeginImage(rec.context, points, size, -24, 1, 1, 3, 0), 0);
    PicturePoint first[3] = {rec.Dev(0, 0), rec.Dev(600, 300), rec.Dev(600, 0)};
    PicturePoint second[3] = {rec.Dev(0, 300), rec.Dev(600, 600), rec.Dev(600, 300)};
    int32_t half[2] = {im.width, 300};
    const int64_t band = ZavMeasureImageRows(rec.context, first, half, -24);
    // Room for half of the image: its one record cannot go in, so no row has a place.
    ASSERT_EQ(ZavReservePicture(rec.context, ZavMeasurePicture(rec.context) + band), 0);
    ZavBandTarget t{};
    EXPECT_EQ(ZavTargetImageRows(rec.context, 0, first, half, -24, &t), 22) << "past the reserve";
    ASSERT_EQ(ZavReservePicture(rec.context, ZavMeasurePicture(rec.context) + 2 * band), 0);
    ASSERT_EQ(ZavTargetImageRows(rec.context, 0, first, half, -24, &t), 0);
    WriteAtTarget(im, 0, 300, t);
    const uint8_t* low = t.top + 299 * t.rowStep;   // the band's bottom row
    std::vector<uint8_t> placed(low, low + 3 * 1800);
    EXPECT_EQ(ZavCommitImageRows(rec.context, first, half, -24), 0);
    EXPECT_EQ(ZavReservePicture(rec.context, 64 << 20), 300) << "the block cannot grow any more";
    EXPECT_EQ(WriteImageRows(rec.context, second, half, -24, 1, im.Row(300)), 0);
    // Still the same block (a moved one would have been freed under it).
    EXPECT_TRUE(std::equal(placed.begin(), placed.end(), low));
    EXPECT_EQ(EndImage(rec.context), 0);
    // The image has ended: the next one no longer fits the pinned block's
    // room, and the block grows again.
    PicturePoint small[3] = {rec.Dev(0, 0), rec.Dev(600, 600), rec.Dev(600, 0)};
    ASSERT_EQ(BeginImage(rec.context, small, size, -24, 1, 1, 3, 0), 0);
    EXPECT_EQ(WriteImageRows(rec.context, small, size, -24, 1, im.Row(0)), 0);
    EXPECT_EQ(EndImage(rec.context), 0);
    Metafile m = rec.Close();
    ASSERT_EQ(m.bands.size(), 2u);
    ExpectPlayedExactly(m, im, {0, 0, 600, 0, 0, 600}, {}, 600, 600);
}

// A picture large enough for its block to be asked onto huge pages, its
// rows prepared a band ahead and written in place band by band, comes out as
// WriteImageRows records it.
TEST_F(PictureRecorder, LargePictureWrittenInPlaceMatchesWriteImageRows)
{
    const int32_t width = 2048, rows = 1536, band = 5;
    Image im = MakeImage(width, rows, 24);
    std::vector<uint8_t> bytes[2];
    for (int inPlace = 0; inPlace < 2; ++inPlace) {
        Recorder rec(width, rows);
        PicturePoint points[3] = {rec.Dev(0, 0), rec.Dev(width, rows), rec.Dev(width, 0)};
        int32_t size[2] = {width, rows};
        ASSERT_EQ(BeginImage(rec.context, points, size, -24, 1, 1, 3, 0), 0);
        std::vector<std::array<PicturePoint, 3>> bandPoints;
        std::vector<int32_t> counts;
        int64_t total = ZavMeasurePicture(rec.context);
        for (int32_t top = 0; top < rows; top += band) {
            int32_t r = std::min(band, rows - top);
            bandPoints.push_back({rec.Dev(0, top), rec.Dev(width, top + r), rec.Dev(width, top)});
            counts.push_back(r);
            int32_t bandSize[2] = {width, r};
            total += ZavMeasureImageRows(rec.context, bandPoints.back().data(), bandSize, -24);
        }
        ASSERT_GT(total, 8 << 20);
        ASSERT_EQ(ZavReservePicture(rec.context, total), 0);
        int32_t top = 0;
        for (size_t b = 0; b < counts.size(); ++b) {
            int32_t bandSize[2] = {width, counts[b]};
            if (inPlace) {
                ZavBandTarget t{};
                ASSERT_EQ(ZavTargetImageRows(rec.context, 0, bandPoints[b].data(), bandSize, -24, &t), 0);
                EXPECT_EQ(ZavPrepareImageRows(rec.context, t.bytes, t.bytes), 0);   // the next band's room
                WriteAtTarget(im, top, counts[b], t);
                ASSERT_EQ(ZavCommitImageRows(rec.context, bandPoints[b].data(), bandSize, -24), 0);
            } else {
                ASSERT_EQ(WriteImageRows(rec.context, bandPoints[b].data(), bandSize, -24, 1, im.Row(top)), 0);
            }
            top += counts[b];
        }
        EXPECT_EQ(EndImage(rec.context), 0);
        bytes[inPlace] = rec.Close().bytes;
        EXPECT_EQ((int64_t)bytes[inPlace].size(), total);
    }
    EXPECT_TRUE(bytes[0] == bytes[1]);
}

} // namespace
