// End-to-end conversions of the real FlashPix files written by other
// software: the PNG pixels against the stored tile bytes read independently
// with python3-olefile, the JPEG sample against libjpeg-turbo's decoding of
// the same tiles, and the deliberately broken sample failing cleanly.
#include "e2e_support.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace {

using e2e::Rgb;

#define SKIP_WITHOUT_SAMPLES()                                                     \
    do {                                                                           \
        if (!e2e::SamplesPresent())                                                \
            GTEST_SKIP() << "no real samples in " << e2e::SamplesDir();            \
        if (!e2e::HaveOlefile())                                                   \
            GTEST_SKIP() << "python3-olefile is not installed";                    \
    } while (0)

bool ConvertSample(const e2e::TempDir& dir, const std::string& name, Rgb* out,
                   const std::vector<std::string>& extra = {})
{
    std::vector<std::string> args = extra;
    args.push_back(e2e::Sample(name));
    args.push_back(dir.File(name + ".png"));
    e2e::RunResult r = e2e::RunFpxconv(dir, args);
    if (r.status != 0) {
        ADD_FAILURE() << name << ": fpxconv exit " << r.status << ": " << r.err;
        return false;
    }
    if (!e2e::ReadPng(dir.File(name + ".png"), out)) {
        ADD_FAILURE() << name << ": no readable PNG";
        return false;
    }
    return true;
}

// Every pixel of the full resolution as olefile reads it from the tiles.
bool StoredPixels(const e2e::TempDir& dir, const std::string& name, int width, int height,
                  std::vector<std::vector<int>>* pixels)
{
    std::vector<std::string> args = {e2e::SamplePixelsScript(), "pixel", e2e::Sample(name), "1"};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            args.push_back(std::to_string(x));
            args.push_back(std::to_string(y));
        }
    e2e::RunResult r = e2e::RunPython(dir, args);
    if (r.status != 0) {
        ADD_FAILURE() << "sample_pixels.py: " << r.status << " " << r.err;
        return false;
    }
    std::istringstream lines(r.out);
    pixels->clear();
    for (std::string line; std::getline(lines, line);) {
        std::istringstream values(line);
        std::vector<int> v;
        for (int b; values >> b;)
            v.push_back(b);
        pixels->push_back(v);
    }
    if (pixels->size() != size_t(width) * height) {
        ADD_FAILURE() << "sample_pixels.py gave " << pixels->size() << " pixels";
        return false;
    }
    return true;
}

struct SampleCase {
    const char* name;
    int channels;   // stored colour channels: 1 grey, 3 RGB
};
// Test names show the case name, not the bytes of the record.
void PrintTo(const SampleCase& c, std::ostream* os) { *os << c.name; }

const SampleCase kUncompressedSamples[] = {
    {"input_truecolor", 3}, {"input_256", 3}, {"input_bw", 1}, {"input_grayscale", 1},
    {"pillow_input_bw_one_band", 1}, {"pillow_input_bw_fill", 1},
};

class Samples : public ::testing::TestWithParam<SampleCase> {};

TEST_P(Samples, PixelsAreTheStoredTileBytes)
{
    SKIP_WITHOUT_SAMPLES();
    const SampleCase& k = GetParam();
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    Rgb got;
    ASSERT_TRUE(ConvertSample(dir, k.name, &got));
    ASSERT_EQ(got.width, 70);
    ASSERT_EQ(got.height, 46);
    std::vector<std::vector<int>> stored;
    ASSERT_TRUE(StoredPixels(dir, k.name, 70, 46, &stored));
    int wrong = 0;
    for (int y = 0; y < 46; ++y)
        for (int x = 0; x < 70; ++x) {
            const std::vector<int>& s = stored[size_t(y) * 70 + x];
            ASSERT_GE(int(s.size()), k.channels);
            for (int c = 0; c < 3; ++c) {
                int want = s[k.channels == 1 ? 0 : c];
                if (got.At(x, y)[c] != want && wrong++ < 5)
                    ADD_FAILURE() << k.name << " pixel (" << x << ", " << y << ") channel " << c << ": got "
                                  << int(got.At(x, y)[c]) << ", stored " << want;
            }
        }
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Real, Samples, ::testing::ValuesIn(kUncompressedSamples),
                         [](const ::testing::TestParamInfo<SampleCase>& i) { return std::string(i.param.name); });

// The single-colour tile of pillow_input_bw_fill is white (0xff), whatever
// size its table entry claims.
TEST(SampleFill, SingleColourTileIsWhite)
{
    SKIP_WITHOUT_SAMPLES();
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    std::vector<std::vector<int>> stored;
    ASSERT_TRUE(StoredPixels(dir, "pillow_input_bw_fill", 70, 46, &stored));
    ASSERT_EQ(stored[0], std::vector<int>{255});
    Rgb got;
    ASSERT_TRUE(ConvertSample(dir, "pillow_input_bw_fill", &got));
    for (int y = 0; y < 46; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(got.At(x, y)[0], 255) << x << ", " << y;
}

// Five channels claimed, one descriptor stored: the reader takes the one
// channel described, so the file converts exactly as its one-band twin (the
// same pixels) does, and --info shows the one channel.
TEST(SampleFiveBands, ConvertsAsItsOneBandTwin)
{
    if (!e2e::SamplesPresent())
        GTEST_SKIP() << "no real samples in " << e2e::SamplesDir();
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    for (const char* ext : {".png", ".emf"}) {
        std::string five = dir.File(std::string("five") + ext), one = dir.File(std::string("one") + ext);
        e2e::RunResult r = e2e::RunFpxconv(dir, {e2e::Sample("pillow_input_bw_five_bands"), five});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        ASSERT_EQ(e2e::RunFpxconv(dir, {e2e::Sample("pillow_input_bw_one_band"), one}).status, 0);
        std::string a = e2e::ReadText(five), b = e2e::ReadText(one);
        ASSERT_FALSE(a.empty());
        EXPECT_TRUE(a == b) << ext << " differs from the one-band sample's";
    }
    e2e::RunResult info = e2e::RunFpxconv(dir, {"--info", e2e::Sample("pillow_input_bw_five_bands")});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("colour space:    monochrome, 1 channel\n"), std::string::npos) << info.out;
}

// ---- The JPEG sample

struct JpegError {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

void OnJpegError(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

// libjpeg-turbo decodes the tile after its tables blob: integer IDCT, chroma
// replicated (no fancy upsampling), and YCbCr converted to RGB by libjpeg.
bool DecodeRgb(const fixture::Bytes& tables, const fixture::Bytes& tile, fixture::PixelImage* out)
{
    jpeg_decompress_struct d;
    JpegError err;
    d.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = OnJpegError;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, tables.data(), static_cast<unsigned long>(tables.size()));
    jpeg_read_header(&d, FALSE);
    jpeg_mem_src(&d, tile.data(), static_cast<unsigned long>(tile.size()));
    jpeg_read_header(&d, TRUE);
    d.jpeg_color_space = JCS_YCbCr;
    d.out_color_space = JCS_RGB;
    d.dct_method = JDCT_ISLOW;
    d.do_fancy_upsampling = FALSE;
    d.do_block_smoothing = FALSE;
    jpeg_start_decompress(&d);
    out->width = int(d.output_width);
    out->height = int(d.output_height);
    out->channels = 3;
    out->pixels.assign(size_t(out->width) * out->height * 3, 0);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = &out->pixels[size_t(d.output_scanline) * out->width * 3];
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return true;
}

// The filter's documented YCbCr-to-RGB conversion, in place on one tile's
// part of the picture: 16-bit fixed point, chroma centred on 127.5.
void ConvertYCbCr(Rgb* pic, int x0, int y0, int tileWidth, int tileHeight)
{
    auto clamp = [](int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
    for (int y = y0; y < pic->height && y < y0 + tileHeight; ++y)
        for (int x = x0; x < pic->width && x < x0 + tileWidth; ++x) {
            uint8_t* p = pic->At(x, y);
            int luma = p[0], cb = p[1], cr = p[2];
            p[0] = clamp(luma + ((91882 * cr - 11682187) >> 16));
            p[1] = clamp(luma + ((2908148 - 22552 * cb) >> 16) + ((5967255 - 46802 * cr) >> 16));
            p[2] = clamp(luma + ((116130 * cb - 14773807) >> 16));
        }
}

// The picture of resolution `res` of input_jpeg.fpx from its tiles and tables
// as olefile dumps them, decoded by libjpeg-turbo: to RGB by libjpeg itself
// (libjpegRgb), or to YCbCr samples then converted as the filter documents.
bool OraclePicture(const e2e::TempDir& dir, int res, bool libjpegRgb, Rgb* out)
{
    std::string dump = dir.File("dump" + std::to_string(res));
    ::mkdir(dump.c_str(), 0700);
    e2e::RunResult r =
        e2e::RunPython(dir, {e2e::SamplePixelsScript(), "dump", e2e::Sample("input_jpeg"), std::to_string(res), dump});
    if (r.status != 0) {
        ADD_FAILURE() << "sample_pixels.py dump: " << r.err;
        return false;
    }
    std::istringstream lines(r.out);
    int width = 0, height = 0, tiles = 0, tileWidth = 0, tileHeight = 0, channels = 0;
    lines >> width >> height >> tiles >> tileWidth >> tileHeight >> channels;
    if (width <= 0 || height <= 0 || tileWidth <= 0 || tileHeight <= 0 || channels != 3) {
        ADD_FAILURE() << "unexpected header: " << r.out;
        return false;
    }
    out->width = width;
    out->height = height;
    out->px.assign(size_t(width) * height * 3, 0);
    const int across = (width + tileWidth - 1) / tileWidth;
    for (int i = 0; i < tiles; ++i) {
        int index = -1, compression = -1, s0 = 0, s1 = 0, s2 = 0, s3 = 0, size = 0;
        lines >> index >> compression >> s0 >> s1 >> s2 >> s3 >> size;
        if (compression != 2 || s1 != 0x22 || s2 != 1) {
            ADD_FAILURE() << "tile " << i << ": compression " << compression << " sampling " << s1
                          << " conversion " << s2;
            return false;
        }
        fixture::Bytes tables = e2e::ReadBytes(dump + "/tables_" + std::to_string(s3) + ".bin");
        fixture::Bytes tile = e2e::ReadBytes(dump + "/tile_" + std::to_string(i) + ".bin");
        fixture::PixelImage decoded;
        bool decodedOk = libjpegRgb ? DecodeRgb(tables, tile, &decoded)
                                    : fixture::DecodeJpegOracle(tables, tile, &decoded, false);
        if (tables.empty() || !decodedOk || decoded.width != tileWidth || decoded.height != tileHeight ||
            decoded.channels != 3) {
            ADD_FAILURE() << "libjpeg cannot decode tile " << i << " with table set " << s3;
            return false;
        }
        const int x0 = (i % across) * tileWidth, y0 = (i / across) * tileHeight;
        for (int y = y0; y < height && y < y0 + tileHeight; ++y)
            for (int x = x0; x < width && x < x0 + tileWidth; ++x)
                for (int c = 0; c < 3; ++c)
                    out->At(x, y)[c] = decoded.At(x - x0, y - y0)[c];
        if (!libjpegRgb)
            ConvertYCbCr(out, x0, y0, tileWidth, tileHeight);
    }
    return true;
}

// Both resolutions (table set 1 in the small one, set 2 in the full one),
// against two oracles:
// - libjpeg's YCbCr samples put through the filter's own conversion: within
//   2 levels, and most values exact. libjpeg's integer IDCT transforms columns
//   first and the filter's rows first, each rounding between the passes, so a
//   sample may differ by one, which the conversion scales by up to 1.772.
// - libjpeg's own RGB: within 4 levels. Besides the IDCT rounding, the two
//   conversions differ by up to 2 (the filter centres chroma on 127.5 and
//   rounds its green-from-Cr term down), and a chroma step of one is scaled
//   by up to 1.772.
TEST(SampleJpeg, MatchesLibjpegDecodingOfTheSameTiles)
{
    SKIP_WITHOUT_SAMPLES();
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    struct Res { int number; const char* option; int width, height; };
    for (const Res& res : {Res{1, "full", 70, 46}, Res{0, "small", 35, 23}}) {
        Rgb got, samples, rgb;
        ASSERT_TRUE(ConvertSample(dir, "input_jpeg", &got, {"--resolution", res.option}));
        ASSERT_TRUE(OraclePicture(dir, res.number, false, &samples));
        ASSERT_TRUE(OraclePicture(dir, res.number, true, &rgb));
        ASSERT_EQ(samples.width, res.width);
        ASSERT_EQ(samples.height, res.height);
        int off = 0;
        EXPECT_EQ(e2e::FirstDifference(got, samples, 2), "") << res.option;
        e2e::FirstDifference(got, samples, 0, &off);
        EXPECT_LT(off, res.width * res.height * 3 / 10) << res.option << ": too many values off";
        EXPECT_EQ(e2e::FirstDifference(got, rgb, 4), "") << res.option;
        EXPECT_GT(e2e::MinPsnr(got, rgb), 40.0) << res.option;
    }
}

// The JPEG sample shows the same picture as the uncompressed true-colour one.
TEST(SampleJpeg, LooksLikeTheTrueColourSample)
{
    SKIP_WITHOUT_SAMPLES();
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    Rgb jpeg, truecolour;
    ASSERT_TRUE(ConvertSample(dir, "input_jpeg", &jpeg));
    ASSERT_TRUE(ConvertSample(dir, "input_truecolor", &truecolour));
    ASSERT_EQ(jpeg.width, truecolour.width);
    ASSERT_EQ(jpeg.height, truecolour.height);
    for (int c = 0; c < 3; ++c)
        EXPECT_GT(e2e::Psnr(jpeg, truecolour, c), 20.0) << "channel " << c;
}

}  // namespace
