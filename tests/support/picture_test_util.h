// Helpers of the picture tests: a recorded picture driven through the
// support library's operations, test images with distinct pixels, and an
// independent oracle for where an image's pixels land on a parallelogram.
#ifndef TESTS_SUPPORT_PICTURE_TEST_UTIL_H
#define TESTS_SUPPORT_PICTURE_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <w32_test.h>
#include <windows.h>
#include <zavpic32.h>

#include "emf_parse.h"

namespace pictest {

struct LiveCounts {
    int32_t handles, global, local, gdi;
    bool operator==(const LiveCounts& o) const
    {
        return handles == o.handles && global == o.global && local == o.local && gdi == o.gdi;
    }
};
inline LiveCounts Live()
{
    return {ZavLiveHandles(), W32LiveGlobalBlocks(), W32LiveLocalBlocks(), W32LiveGdiObjects()};
}
inline std::ostream& operator<<(std::ostream& os, const LiveCounts& c)
{
    return os << "{handles " << c.handles << ", global " << c.global << ", local " << c.local << ", gdi " << c.gdi
              << "}";
}

// Every test leaves the live counters where it found them.
class CountedTest : public ::testing::Test {
protected:
    void SetUp() override { before_ = Live(); }
    void TearDown() override { EXPECT_EQ(Live(), before_); }
    LiveCounts before_{};
};

inline PicturePoint Pt(int32_t x, int32_t y) { return PicturePoint{x, 0, y, 0}; }

// A test image: width x rows pixels at 8 or 24 bits, rows padded to 4 bytes.
struct Image {
    int32_t width = 0, rows = 0, bits = 24;
    uint32_t stride = 0;
    std::vector<uint8_t> bytes;
    const uint8_t* Row(int32_t r) const { return bytes.data() + (size_t)r * stride; }
};

inline Image MakeImage(int32_t width, int32_t rows, int32_t bits)
{
    Image im;
    im.width = width;
    im.rows = rows;
    im.bits = bits;
    im.stride = (uint32_t)(((uint64_t)width * bits / 8 + 3) / 4 * 4);
    im.bytes.assign((size_t)im.stride * rows, 0);
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = im.bytes.data() + (size_t)y * im.stride + (size_t)x * bits / 8;
            if (bits == 8) {
                p[0] = (uint8_t)(x * 29 + y * 17 + 3);
            } else {
                p[0] = (uint8_t)(x * 37 + y * 11 + 5);   // red
                p[1] = (uint8_t)(x * 13 + y * 71 + 9);   // green
                p[2] = (uint8_t)(x * 3 + y * 5 + 200);   // blue
            }
        }
    return im;
}

// 0xRRGGBB of source pixel (x, y); 8-bit pixels through palette.
inline uint32_t SourceRgb(const Image& im, int32_t x, int32_t y, const std::vector<ZavPaletteEntry>& palette)
{
    const uint8_t* p = im.Row(y) + (size_t)x * im.bits / 8;
    if (im.bits == 8) {
        const ZavPaletteEntry& e = palette[p[0]];
        return (uint32_t)e.red << 16 | (uint32_t)e.green << 8 | (uint32_t)e.blue;
    }
    return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
}

// Where an image lands, in device units (y down): its top-left corner d0, the
// vector along a whole row u and the vector down all rows v.
struct Placement {
    double d0x, d0y, ux, uy, vx, vy;
};

// Which source pixel covers the centre of device pixel (X, Y), by inverting
// the placement; margin > 0 refuses centres closer than that to a source
// pixel's edge (in source pixels). False when none does.
inline bool SourcePixelAt(const Placement& p, int32_t width, int32_t rows, int32_t X, int32_t Y, double margin,
                          int32_t* sx, int32_t* sy)
{
    double cx = X + 0.5 - p.d0x, cy = Y + 0.5 - p.d0y;
    double det = p.ux * p.vy - p.uy * p.vx;
    double s = (cx * p.vy - cy * p.vx) / det;
    double t = (p.ux * cy - p.uy * cx) / det;
    double fx = s * width, fy = t * rows;
    if (fx < margin || fy < margin || fx > width - margin || fy > rows - margin)
        return false;
    if (margin > 0 && (fx - std::floor(fx) < margin || std::ceil(fx) - fx < margin || fy - std::floor(fy) < margin ||
                       std::ceil(fy) - fy < margin))
        return false;
    *sx = (int32_t)std::floor(fx);
    *sy = (int32_t)std::floor(fy);
    return *sx >= 0 && *sx < width && *sy >= 0 && *sy < rows;
}

// A picture recorded through the operations, as the filter drives them.
class Recorder {
public:
    // frameW x frameH picture units, frame given as (0, frameH, frameW, 0) when
    // flip, else (0, 0, frameW, frameH); millimetres 0 sends no units.
    Recorder(int32_t frameW, int32_t frameH, double millimetres = 25.4 / 96.0, bool flip = false)
        : frameH_(frameH)
    {
        context = CreatePictureContext(0);
        EXPECT_NE(context, 0u);
        EXPECT_EQ(OpenPictureOutput(context, "", "", 0, 0, &record), 0);
        EXPECT_EQ(StartPictureOutput(context, ""), 0);
        EXPECT_EQ(BeginPicture(context, "PICTURE 1"), 0);
        if (frameW >= 0) {
            int32_t frame[4] = {0, flip ? frameH : 0, frameW, flip ? 0 : frameH};
            EXPECT_EQ(SetPictureFrame(context, frame), 0);
        }
        if (millimetres > 0) {
            EXPECT_EQ(SetPictureUnits(context, 1, millimetres), 0);
        }
        EXPECT_EQ(BeginPictureBody(context), 0);
    }
    ~Recorder()
    {
        if (metafile)
            DeleteEnhMetaFile(metafile);
        if (context)
            DestroyPictureContext(context);
    }

    // Device point to picture point for this frame (origin at the frame's corner).
    PicturePoint Dev(double x, double y) const { return Pt((int32_t)x, (int32_t)(frameH_ - y)); }

    void SetPalette(const std::vector<ZavPaletteEntry>& palette)
    {
        EXPECT_EQ(SetPicturePalette(context, 0, (int32_t)palette.size(), palette.data()), 0);
    }

    // Begins im on the placement and writes it in bands of the given row counts.
    void WriteImage(const Image& im, const Placement& p, const std::vector<int32_t>& bands)
    {
        PicturePoint points[3] = {Dev(p.d0x, p.d0y), Dev(p.d0x + p.ux + p.vx, p.d0y + p.uy + p.vy),
                                  Dev(p.d0x + p.ux, p.d0y + p.uy)};
        int32_t size[2] = {im.width, im.rows};
        ASSERT_EQ(BeginImage(context, points, size, -im.bits, 1, 1, 3, 0), 0);
        int32_t top = 0;
        for (int32_t r : bands) {
            double ax = p.d0x + p.vx * top / im.rows, ay = p.d0y + p.vy * top / im.rows;
            double bx = p.vx * r / im.rows, by = p.vy * r / im.rows;
            PicturePoint band[3] = {Dev(ax, ay), Dev(ax + p.ux + bx, ay + p.uy + by), Dev(ax + p.ux, ay + p.uy)};
            int32_t bandSize[2] = {im.width, r};
            EXPECT_EQ(WriteImageRows(context, band, bandSize, -im.bits, 1, im.Row(top)), 0) << "band at " << top;
            top += r;
        }
        EXPECT_EQ(EndImage(context), 0);
    }

    // Finishes and closes the output; parses the metafile handed over.
    emftest::Metafile Close()
    {
        EXPECT_EQ(EndPictureBody(context), 0);
        EXPECT_EQ(FinishPicture(context), 0);
        EXPECT_EQ(ClosePictureOutput(context), 0);
        metafile = record.pictureHandle;
        emftest::Metafile m{};
        std::string error;
        EXPECT_TRUE(emftest::Parse(emftest::MetafileBytes(metafile), &m, &error)) << error;
        return m;
    }

    ZavHandle context = 0;
    HostCallbackRecord record{};
    HENHMETAFILE metafile = 0;

private:
    int32_t frameH_;
};

} // namespace pictest

#endif
