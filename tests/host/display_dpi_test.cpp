// The picture at the display's pixels per inch: at 96, 120 and 144 the frame,
// the units per inch and the header's reference device all follow LOGPIXELSX,
// so the size the header's device gives the bounds is the frame's size (the
// picture plays back at its size), and the records are the same pixels.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <ir_fpx.h>
#include <w32_test.h>

#include "fixture/fixture.h"
#include "host_support.h"

namespace {

int32_t Le32(const std::vector<uint8_t>& b, size_t at)
{
    return (int32_t)((uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 |
                     (uint32_t)b[at + 3] << 24);
}

struct DisplayDpi {
    explicit DisplayDpi(int32_t dpi) { W32SetDisplayDpi(dpi); }
    ~DisplayDpi() { W32SetDisplayDpi(0); }
};

TEST(DisplayDpi, PictureFollowsThePixelsPerInch)
{
    hosttest::Counters start;
    fixture::PixelImage pixels =
        fixture::MakePixels(100, 70, 3, [](int x, int y, int c) { return (x * 3 + y * 5 + c * 70) & 0xff; });
    std::string path = hosttest::MakeTempDir("dpi") + "/doc.fpx";
    ASSERT_TRUE(fixture::WriteFpx(path, fixture::MakeDocument(pixels)));
    SourceSpec source;
    std::memset(&source, 0, sizeof source);
    CopyText(source.path, (int32_t)sizeof source.path, path.c_str());

    HGLOBAL block = CreateOptionBlock(0, 0, 0, 0);
    ASSERT_NE(block, 0u);
    ImportOptions options{};
    options.resolutionChoice = 2;   // full size
    ASSERT_EQ(OptionEscape(block, 42, (int32_t)sizeof options, &options, nullptr, 0), 0);

    std::vector<uint8_t> recordsAt96;
    for (int32_t dpi : {96, 120, 144}) {
        SCOPED_TRACE(dpi);
        DisplayDpi display(dpi);
        PictureResult result{};
        ASSERT_EQ(ImportGR(0, &source, &result, block), 0);
        ASSERT_NE(result.picture, 0u);
        EXPECT_EQ(result.unitsPerInch, dpi);
        UINT bytes = GetEnhMetaFileBits(result.picture, 0, nullptr);
        std::vector<uint8_t> emf(bytes);
        ASSERT_EQ(GetEnhMetaFileBits(result.picture, bytes, emf.data()), bytes);
        DeleteEnhMetaFile(result.picture);
        ASSERT_GE(emf.size(), 108u);

        // One picture pixel per image pixel at any resolution.
        EXPECT_EQ(Le32(emf, 16), 99);
        EXPECT_EQ(Le32(emf, 20), 69);
        // Frame in hundredths of a millimetre at the display's pixels per inch.
        const int32_t frameRight = Le32(emf, 32), frameBottom = Le32(emf, 36);
        EXPECT_EQ(frameRight, (int32_t)std::floor(100 * 2540.0 / dpi));
        EXPECT_EQ(frameBottom, (int32_t)std::floor(70 * 2540.0 / dpi));
        // Reference device: 20 x 15 inches of the same display.
        const int32_t deviceX = Le32(emf, 72), deviceY = Le32(emf, 76);
        EXPECT_EQ(deviceX, 20 * dpi);
        EXPECT_EQ(deviceY, 15 * dpi);
        EXPECT_EQ(Le32(emf, 80), 508);
        EXPECT_EQ(Le32(emf, 84), 381);
        EXPECT_EQ(Le32(emf, 100), 508000);
        EXPECT_EQ(Le32(emf, 104), 381000);
        // The bounds measured through the device give the frame: the size a
        // host plays the picture at is the size the frame says.
        EXPECT_NEAR(100.0 * 50800.0 / deviceX, frameRight, 1.0);
        EXPECT_NEAR(70.0 * 38100.0 / deviceY, frameBottom, 1.0);

        // Past the header, the records are the same at every resolution.
        std::vector<uint8_t> records(emf.begin() + 108, emf.end());
        if (dpi == 96)
            recordsAt96 = records;
        else
            EXPECT_TRUE(records == recordsAt96);
    }
    FreeOptionBlock(block);
    EXPECT_COUNTERS_BACK(start);
}

}  // namespace
