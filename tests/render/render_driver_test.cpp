// The render driver over hand-laid data streams (28-byte prefix, then tiles)
// into a real picture context: bands and their rows, progress and stopping,
// colour layouts, filtering, and hostile geometry and tile tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <w32_test.h>
#include <zavpic32.h>

#include "context/filter_setup.h"
#include "context/worker_pool.h"
#include "fixture/tile_encoders.h"
#include "fpx/viewing.h"
#include "render/colour.h"
#include "render/render_driver.h"
#include "recording_sink.h"

namespace {

struct HostLog {
    std::vector<std::array<int32_t, 3>> calls;   // kind, code, value1
    std::vector<std::array<int32_t, 3>> failures;   // kind-3 code, first two message arguments
    std::vector<int32_t> progress;
    int32_t stopAtProgress = 0;                  // answer "stop" from this progress call on
};
HostLog gHost;

int32_t CALLBACK RecordHost(uint32_t, int32_t kind, int32_t code, int32_t value1, int32_t, int32_t, int32_t* args)
{
    gHost.calls.push_back({kind, code, value1});
    if (kind == kZavCallbackFailure)
        gHost.failures.push_back({code, args ? args[0] : -1, args ? args[1] : -1});
    if (kind == 0 && code == 0) {
        gHost.progress.push_back(value1);
        return gHost.stopAtProgress && (int32_t)gHost.progress.size() >= gHost.stopAtProgress;
    }
    return kind == 2;   // a stop asked for is confirmed
}

ChannelDescriptor Ch(uint16_t code, uint16_t space)
{
    return ChannelDescriptor{code, space};
}

class RenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        globals_ = W32LiveGlobalBlocks();
        locals_ = W32LiveLocalBlocks();
        handles_ = ZavLiveHandles();
        gHost = HostLog();
        data_.assign(28, 0xd7);
        std::memset(&request_, 0, sizeof request_);
    }
    void TearDown() override
    {
        EXPECT_EQ(W32LiveGlobalBlocks(), globals_);
        EXPECT_EQ(W32LiveLocalBlocks(), locals_);
        EXPECT_EQ(ZavLiveHandles(), handles_);
    }

    // Geometry and channels; the view gets the defaults of an untransformed image.
    void Image(int32_t width, int32_t height, int32_t tileWidth, int32_t tileHeight,
               std::vector<ChannelDescriptor> channels)
    {
        request_.width = width;
        request_.height = height;
        request_.tileWidth = tileWidth;
        request_.tileHeight = tileHeight;
        request_.channelCount = (int32_t)channels.size();
        for (size_t i = 0; i < channels.size() && i < 4; ++i)
            request_.channels[i] = channels[i];
        ViewParams& v = request_.view;
        v.aspectRatio = height > 0 ? (float)width / (float)height : 1.0f;
        v.regionWidth = v.aspectRatio;
        v.regionHeight = 1.0f;
        for (int i = 0; i < 4; ++i)
            v.affine[i * 5] = v.colorTwist[i * 5] = 1.0f;
        v.contrast = 1.0f;
        v.kernelSize = 7;
        bits_ = (channels.empty() || (channels[0].spaceCode & 15) != 1) ? 24 : 8;
        stride_ = (width * bits_ / 8 + 3) / 4 * 4;
    }
    void Raw(const std::vector<uint8_t>& bytes)
    {
        tiles_.push_back(TileEntry{(int32_t)data_.size() - 28, (int32_t)bytes.size(), 0, {0, 0, 0, 0}});
        data_.insert(data_.end(), bytes.begin(), bytes.end());
    }
    void Single(std::array<uint8_t, 4> colour) { tiles_.push_back(TileEntry{0, 0, 1, {colour[0], colour[1], colour[2], colour[3]}}); }
    void Other(int32_t compression) { tiles_.push_back(TileEntry{0, 0, compression, {0, 0, 0, 0}}); }

    int32_t Render(JpegTableSet* sets = nullptr, int32_t setCount = 0)
    {
        ZavHandle picture = CreatePictureContext(0);
        EXPECT_NE(picture, 0u);
        EXPECT_EQ(OpenPictureOutput(picture, "", "", 0, 0, nullptr), 0);
        EXPECT_EQ(StartPictureOutput(picture, ""), 0);
        BeginPicture(picture, "PICTURE 1");
        BeginPictureBody(picture);
        std::unique_ptr<FilterSetup> setup(new FilterSetup());
        HostCallbackRecord host;
        std::memset(&host, 0, sizeof host);
        host.callback = RecordHost;
        setup->pictureContext = picture;
        setup->hostCallbacks = &host;
        ZavHandle stream = ZavOpenMemoryStream(data_.data(), (uint32_t)data_.size());
        EXPECT_NE(stream, 0u);
        SetByteOrder(stream, ZAV_BIG_ENDIAN);
        SeekStream(stream, 28, 0);
        request_.tiles = tiles_.data();
        request_.tileCount = (int32_t)tiles_.size();
        request_.tilesRead = tilesRead_ >= 0 ? tilesRead_ : (int32_t)tiles_.size();
        ResetRecord(stride_);
        W32FailGlobalAllocAt(failAt_);
        PictureSinkContext pictureContext = {nullptr, setup.get()};
        const ImageSink pictureSink = PictureSink(&pictureContext);
        const ImageSink recording = RecordingSink(&pictureSink);
        int32_t code = RenderImageTo(stream, &request_, sets, setCount, setup.get(), &recording);
        W32FailGlobalAllocAt(0);
        CloseStream(stream);
        EndPictureBody(picture);
        FinishPicture(picture);
        ClosePictureOutput(picture);
        DestroyPictureContext(picture);
        return code;
    }

    // Every row the picture received, in image order.
    std::vector<uint8_t> Rows() const
    {
        std::vector<uint8_t> all;
        for (const RecordedBand& b : Recorded().bands)
            all.insert(all.end(), b.bytes.begin(), b.bytes.end());
        return all;
    }
    const uint8_t* Pixel(const std::vector<uint8_t>& rows, int32_t x, int32_t y) const
    {
        return &rows[(size_t)y * stride_ + (size_t)x * (bits_ / 8)];
    }
    std::vector<int32_t> BandSizes() const
    {
        std::vector<int32_t> sizes;
        for (const RecordedBand& b : Recorded().bands)
            sizes.push_back(b.rows);
        return sizes;
    }
    // The image was opened once and closed once, as the last picture call.
    bool EndsWithEndImage() const
    {
        const std::vector<std::string>& calls = Recorded().calls;
        return !calls.empty() && calls.back() == "EndImage" &&
               std::count(calls.begin(), calls.end(), "BeginImage") == 1 &&
               std::count(calls.begin(), calls.end(), "EndImage") == 1;
    }

    RenderRequest request_;
    std::vector<TileEntry> tiles_;
    std::vector<uint8_t> data_;
    int32_t tilesRead_ = -1;
    int32_t failAt_ = 0;          // the nth global allocation of the render fails
    int32_t bits_ = 24, stride_ = 0;
    int32_t globals_ = 0, locals_ = 0, handles_ = 0;
};

uint8_t OpaqueGreyYcc(int c)
{
    const uint8_t colour[4] = {128, 156, 137, 255};
    return colour[c];
}

std::vector<ChannelDescriptor> Rgb()
{
    return {Ch(0, 3), Ch(1, 3), Ch(2, 3)};
}

TEST_F(RenderTest, RgbImageInBandsWithProgress)
{
    Image(640, 480, 64, 64, Rgb());
    for (int t = 0; t < 8; ++t)
        for (int c = 0; c < 10; ++c)
            Single({(uint8_t)t, (uint8_t)c, 7, 0});
    ASSERT_EQ(Render(), 0);

    std::vector<int32_t> want;
    for (int t = 0; t < 7; ++t)
        want.insert(want.end(), {17, 17, 17, 13});
    want.insert(want.end(), {17, 15});
    EXPECT_EQ(BandSizes(), want);
    EXPECT_EQ(gHost.progress, (std::vector<int32_t>{12, 14, 16, 20, 25, 33, 50, 100}));
    EXPECT_EQ(Recorded().progress, gHost.progress);

    const SinkRecord& p = Recorded();
    EXPECT_EQ(p.calls.front(), "BeginImage");
    EXPECT_TRUE(EndsWithEndImage());
    // The size was predicted from the very bands then committed.
    EXPECT_TRUE(PredictedAsCommitted());
    EXPECT_GT(p.reserved, (int64_t)480 * stride_);
    EXPECT_EQ(p.imageBits, -24);
    EXPECT_EQ(p.imageSize[0], 640);
    EXPECT_EQ(p.imageSize[1], 480);
    EXPECT_TRUE(p.palette.empty());
    EXPECT_EQ(p.imagePoints[0].y, 480);
    EXPECT_EQ(p.imagePoints[1].x, 640);
    const RecordedBand& first = p.bands.front();
    EXPECT_EQ(first.points[0].y, 480);
    EXPECT_EQ(first.points[1].x, 640);
    EXPECT_EQ(first.points[1].y, 463);
    EXPECT_EQ(p.bands.back().points[1].y, 0);

    std::vector<uint8_t> rows = Rows();
    for (int y : {0, 63, 64, 300, 479})
        for (int x : {0, 63, 64, 639}) {
            const uint8_t* px = Pixel(rows, x, y);
            EXPECT_EQ(px[0], y / 64);
            EXPECT_EQ(px[1], x / 64);
            EXPECT_EQ(px[2], 7);
        }
}

TEST_F(RenderTest, StoredPixelLayouts)
{
    // Raw tiles of 4 x 2 pixels; the image is 5 x 2, so the second column gives one pixel.
    struct Case {
        const char* name;
        std::vector<ChannelDescriptor> channels;
        int32_t stored;            // bytes per stored pixel
        std::vector<int> pick;     // which stored bytes reach the picture, in order
    };
    const Case cases[] = {
        {"grey", {Ch(0, 1)}, 1, {0}},
        {"grey with opacity", {Ch(0, 1), Ch(0x7ffe, 1)}, 2, {0}},
        {"rgb", Rgb(), 3, {0, 1, 2}},
        {"rgb with opacity", {Ch(0, 3), Ch(1, 3), Ch(2, 3), Ch(0x7ffe, 3)}, 4, {0, 1, 2}},
        {"bgr", {Ch(2, 3), Ch(1, 3), Ch(0, 3)}, 3, {2, 1, 0}},
        {"other space", {Ch(0, 9), Ch(1, 9), Ch(2, 9)}, 3, {0, 1, 2}},
    };
    for (const Case& k : cases) {
        SetUp();
        tiles_.clear();
        Image(5, 2, 4, 2, k.channels);
        auto stored = [&](int x, int y, int b) { return (uint8_t)(x * 40 + y * 16 + b + 1); };
        for (int c = 0; c < 2; ++c) {
            std::vector<uint8_t> tile;
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 4; ++x)
                    for (int b = 0; b < k.stored; ++b)
                        tile.push_back(stored(c * 4 + x, y, b));
            Raw(tile);
        }
        ASSERT_EQ(Render(), 0) << k.name;
        std::vector<uint8_t> rows = Rows();
        ASSERT_EQ(rows.size(), (size_t)2 * stride_) << k.name;
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 5; ++x)
                for (size_t b = 0; b < k.pick.size(); ++b)
                    EXPECT_EQ(Pixel(rows, x, y)[b], stored(x, y, k.pick[b])) << k.name << " " << x << "," << y;
            for (int pad = 5 * (bits_ / 8); pad < stride_; ++pad)
                EXPECT_EQ(rows[(size_t)y * stride_ + pad], 0) << k.name << " padding";
        }
        TearDown();
    }
}

TEST_F(RenderTest, GreyImageGetsItsPaletteAndClipBeforeTheImage)
{
    Image(101, 3, 64, 64, {Ch(0, 1)});
    request_.view.regionTop = 0.5f;
    Single({9, 0, 0, 0});
    Single({200, 0, 0, 0});
    ASSERT_EQ(Render(), 0);
    const SinkRecord& p = Recorded();
    EXPECT_EQ(p.calls, (std::vector<std::string>{"ClipOutline", "Palette", "BeginImage", "Reserve", "CommitRows",
                                                  "EndImage"}));
    EXPECT_TRUE(PredictedAsCommitted());
    PicturePoint outline[4];
    ClipOutlinePoints(&request_.view, 3, outline);
    ASSERT_EQ(p.clipPoints.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(p.clipPoints[i].x == outline[i].x && p.clipPoints[i].y == outline[i].y) << i;
    ASSERT_EQ(p.palette.size(), 256u);
    EXPECT_EQ(p.palette[200].red, 200);
    EXPECT_EQ(p.palette[200].green, 200);
    EXPECT_EQ(p.palette[200].blue, 200);
    EXPECT_EQ(p.imageBits, -8);
    EXPECT_EQ(stride_, 104);
    std::vector<uint8_t> rows = Rows();
    EXPECT_EQ(Pixel(rows, 63, 2)[0], 9);
    EXPECT_EQ(Pixel(rows, 64, 2)[0], 200);
    EXPECT_EQ(Pixel(rows, 100, 2)[0], 200);
    EXPECT_EQ(rows[2 * 104 + 101], 0);
    EXPECT_EQ(rows[2 * 104 + 103], 0);
}

TEST_F(RenderTest, HostStopsAtTheThirdProgressStep)
{
    Image(64, 256, 64, 32, Rgb());
    for (int t = 0; t < 8; ++t)
        Single({(uint8_t)t, 0, 0, 0});
    gHost.stopAtProgress = 3;
    EXPECT_EQ(Render(), 61);
    EXPECT_EQ(RecordedRows(), 96);
    EXPECT_EQ(gHost.progress, (std::vector<int32_t>{12, 14, 16}));
    EXPECT_EQ(gHost.calls.back(), (std::array<int32_t, 3>{2, 61, 0}));
    EXPECT_TRUE(EndsWithEndImage());
}

TEST_F(RenderTest, MissingTileStopsAfterTheRowsAbove)
{
    Image(64, 96, 64, 32, Rgb());
    Single({1, 2, 3, 0});
    Other(-1);
    Single({1, 2, 3, 0});
    EXPECT_EQ(Render(), 14);
    EXPECT_EQ(RecordedRows(), 32);
    EXPECT_EQ(gHost.progress, (std::vector<int32_t>{33}));
    EXPECT_TRUE(EndsWithEndImage());
}

// No band the picture receives holds more than 32767 bytes of rows: rows of
// 8192 bytes (2730 RGB pixels and 2 of padding) go three to a band.
TEST_F(RenderTest, BandsHoldAtMost32767Bytes)
{
    Image(2730, 8, 64, 8, Rgb());
    for (int c = 0; c < 43; ++c)
        Single({1, 2, 3, 0});
    ASSERT_EQ(Render(), 0);
    EXPECT_EQ(BandSizes(), (std::vector<int32_t>{3, 3, 2}));
}

// A PhotoYCC image's JPEG tile whose conversion byte is set is not turned
// from YCbCr: that conversion belongs to RGB images. (128, 156, 137) is
// PhotoYCC grey 174; taken as YCbCr it would be a strong red.
TEST_F(RenderTest, ConversionByteLeavesPhotoYccTilesToThePhotoYccConversion)
{
    Image(8, 8, 8, 8, {Ch(0, 2), Ch(1, 2), Ch(2, 2)});
    fixture::PixelImage px = fixture::MakePixels(8, 8, 3, [](int, int, int c) { return OpaqueGreyYcc(c); });
    fixture::JpegOptions options;
    options.quality = 95;
    options.sampling = {{1, 1}, {1, 1}, {1, 1}};
    options.tablesInTile = true;
    std::vector<uint8_t> jpeg = fixture::EncodeJpegTile(px, options);
    ASSERT_FALSE(jpeg.empty());
    Raw(jpeg);
    tiles_.back().compression = 2;
    tiles_.back().subtype[1] = fixture::JpegSamplingByte(3, options);
    tiles_.back().subtype[2] = 1;
    JpegTableSet sets[1];
    std::memset(sets, 0, sizeof sets);
    ASSERT_EQ(Render(sets, 1), 0);
    ReleaseJpegTableSets(sets, 1);
    std::vector<uint8_t> rows = Rows();
    for (int b = 0; b < 3; ++b)
        EXPECT_NEAR(Pixel(rows, 4, 4)[b], 174, 4) << b;
}

// The notices the host received: code, damaged count.
std::vector<std::array<int32_t, 2>> Notices()
{
    std::vector<std::array<int32_t, 2>> out;
    for (const auto& call : gHost.calls)
        if (call[0] == kZavCallbackNotice)
            out.push_back({call[1], call[2]});
    return out;
}

TEST_F(RenderTest, DamagedTilesShowMidGreyWhateverTheColourSteps)
{
    // A 2 x 2 grid of tiles; the top-right one cannot be decoded (an unknown
    // compression, or JPEG data the decoder refuses: 0 bytes, or a stray
    // marker). It is exactly 128 after the colour twist, the PhotoYCC
    // conversion, the channel order and the contrast, for grey, RGB and
    // YCbCr-marked JPEG alike; the other tiles are unchanged. The host is told
    // one of four tiles was damaged; the import goes on.
    struct Case {
        const char* name;
        std::vector<ChannelDescriptor> channels;
        int32_t compression;
        std::vector<uint8_t> data;
        uint8_t marked;
        bool twist, contrast, filtered;
    };
    const std::vector<uint8_t> stray = {0xFF, 0xD8, 0xFF, 0x01, 0x00};
    const Case cases[] = {
        {"compression 3, grey with twist", {Ch(0, 1)}, 3, {}, 0, true, false, false},
        {"compression 0xFF, RGB with contrast", Rgb(), 0xFF, {}, 0, false, true, false},
        {"compression 0x80000002, PhotoYCC", {Ch(0, 2), Ch(1, 2), Ch(2, 2)}, (int32_t)0x80000002, {}, 0, false, false,
         false},
        {"empty JPEG tile, YCbCr-marked RGB", Rgb(), 2, {}, 1, false, false, false},
        {"broken JPEG tile, BGR order", {Ch(2, 3), Ch(1, 3), Ch(0, 3)}, 2, stray, 0, true, true, false},
        {"empty JPEG tile, filtered RGB", Rgb(), 2, {}, 1, false, false, true},
        {"compression 4, filtered grey", {Ch(0, 1)}, 4, {}, 0, false, true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        tiles_.clear();
        Image(16, 16, 8, 8, k.channels);
        if (k.twist)
            request_.view.colorTwist[3] = 10;
        if (k.contrast)
            request_.view.contrast = 2.0f;
        if (k.filtered) {
            request_.view.filterValue = -3.0f;
            request_.view.kernel[24] = 1.0f;   // the centre alone: the filter keeps each pixel
        }
        const std::array<uint8_t, 4> colour = {60, 90, 120, 0};
        Single(colour);
        Raw(k.data);
        tiles_.back().compression = k.compression;
        tiles_.back().subtype[2] = k.marked;
        Single(colour);
        Single(colour);
        JpegTableSet sets[1];
        std::memset(sets, 0, sizeof sets);
        ASSERT_EQ(Render(sets, 1), 0);
        ReleaseJpegTableSets(sets, 1);
        std::vector<uint8_t> rows = Rows();
        ASSERT_EQ(rows.size(), (size_t)16 * stride_);
        const int32_t bytes = bits_ / 8;
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 16; ++x)
                for (int32_t b = 0; b < bytes; ++b) {
                    uint8_t got = Pixel(rows, x, y)[b];
                    if (x >= 8 && y < 8)
                        ASSERT_EQ(got, 128) << "damaged tile at " << x << ", " << y;
                    else
                        ASSERT_EQ(got, Pixel(rows, x < 8 ? x : 15 - x, y < 8 ? 15 - y : y)[b]) << x << ", " << y;
                }
        // The untouched tiles are not grey themselves.
        EXPECT_NE(Pixel(rows, 3, 3)[0], 128);
        EXPECT_EQ(Notices(), (std::vector<std::array<int32_t, 2>>{{kFpxNoticeDamagedTiles, 1}}));
        TearDown();
    }
}

TEST_F(RenderTest, DamagedTileLeavesNothingStaleForItsNeighbours)
{
    // Tile row 0 holds a colour; the tile below it in the same slot cannot be
    // decoded. Blurred, the rows next to the damaged tile mix the colour above
    // with mid-grey, never with the stale colour the slot held.
    Image(8, 16, 8, 8, {Ch(0, 1)});
    ViewParams blur;
    InitViewParams(&blur);
    blur.filterValue = -5.0f;
    DeriveKernel(&blur);
    std::memcpy(request_.view.kernel, blur.kernel, sizeof blur.kernel);
    request_.view.kernelSum = blur.kernelSum;
    request_.view.kernelSize = blur.kernelSize;
    request_.view.filterValue = blur.filterValue;
    Single({200, 0, 0, 0});
    Other(3);
    ASSERT_EQ(Render(), 0);
    std::vector<uint8_t> rows = Rows();
    ASSERT_EQ(rows.size(), (size_t)16 * stride_);
    for (int32_t x = 0; x < 8; ++x) {
        EXPECT_EQ(Pixel(rows, x, 8)[0], 128);
        EXPECT_EQ(Pixel(rows, x, 15)[0], 128);
        // The row just above meets grey below it: darker than 200, lighter than 128.
        EXPECT_LT(Pixel(rows, x, 7)[0], 200);
        EXPECT_GT(Pixel(rows, x, 7)[0], 128);
    }
}

TEST_F(RenderTest, NoDecodableTileFailsWith14AfterTheNotice)
{
    for (int32_t compression : {3, 2}) {
        SCOPED_TRACE(compression);
        SetUp();
        tiles_.clear();
        Image(16, 8, 8, 8, Rgb());
        Raw({});
        tiles_.back().compression = compression;
        Raw({});
        tiles_.back().compression = compression;
        JpegTableSet sets[1];
        std::memset(sets, 0, sizeof sets);
        EXPECT_EQ(Render(sets, 1), kFpxMissing);
        ReleaseJpegTableSets(sets, 1);
        EXPECT_EQ(Notices(), (std::vector<std::array<int32_t, 2>>{{kFpxNoticeDamagedTiles, 2}}));
        // The failure message says why: no tile of the two decoded.
        EXPECT_EQ(gHost.failures, (std::vector<std::array<int32_t, 3>>{{kFpxMissing, kFpxDetailNoTileDecoded, 2}}));
        EXPECT_TRUE(EndsWithEndImage());
        TearDown();
    }
}

TEST_F(RenderTest, StopsBeforeAnyTileForLayoutsItCannotRender)
{
    struct Case {
        const char* name;
        std::vector<ChannelDescriptor> channels;
        int32_t width, height, tileWidth, tileHeight;
        int32_t want;
    };
    const Case cases[] = {
        {"colour space 0", {Ch(0, 0), Ch(1, 0), Ch(2, 0)}, 8, 8, 8, 8, -23},
        {"no channels", {}, 8, 8, 8, 8, -23},
        {"PhotoYCC with an RGB chroma", {Ch(0, 2), Ch(1, 2), Ch(2, 3)}, 8, 8, 8, 8, -23},
        {"RGB with a PhotoYCC green", {Ch(0, 3), Ch(1, 2), Ch(2, 3)}, 8, 8, 8, 8, -23},
        {"height 0", Rgb(), 8, 0, 8, 8, 14},
        {"width 0", Rgb(), 0, 8, 8, 8, 14},
        {"tile width 0", Rgb(), 8, 8, 0, 8, 14},
        {"negative tile height", Rgb(), 8, 8, 8, -8, 14},
    };
    for (const Case& k : cases) {
        SetUp();
        tiles_.clear();
        Image(k.width, k.height, k.tileWidth, k.tileHeight, k.channels);
        Single({1, 2, 3, 0});
        EXPECT_EQ(Render(), k.want) << k.name;
        EXPECT_EQ(Recorded().bands.size(), 0u) << k.name;
        EXPECT_TRUE(gHost.progress.empty()) << k.name;
        EXPECT_TRUE(EndsWithEndImage()) << k.name;
        TearDown();
    }
}

TEST_F(RenderTest, HostileTablesAndGeometryEndCleanly)
{
    struct Case {
        const char* name;
        int32_t width, height, tileWidth, tileHeight;
        int32_t tilesRead;                  // -1: all entries
        TileEntry tile;                     // every entry
        int32_t want;
        bool rows = false;                  // rows reach the picture before the code
    };
    const TileEntry single = {0, 0, 1, {1, 2, 3, 0}};
    const Case cases[] = {
        // A tile the table does not reach is damaged; the others stand.
        {"table shorter than the image", 16, 16, 8, 8, 3, single, 0, true},
        {"tile side beyond any tile", 16, 16, 10000, 8, -1, single, 27},
        // Eleven 8192 x 8192 tiles across exceed 32 bits; 81921-pixel rows do not.
        {"strip beyond 32 bits", 8192 * 10 + 1, 16, 8192, 8192, -1, single, 27},
        // 90000-byte rows, 30000 of them: only a tile row is held, yet the
        // picture could not hold them.
        {"raster beyond 32 bits", 30000, 30000, 64, 64, -1, single, 27},
        // Every tile damaged: no tile decoded, so the image fails.
        {"raw tile past the stream", 16, 16, 8, 8, -1, {1000, 192, 0, {0, 0, 0, 0}}, 14, true},
        {"raw tile before the stream", 16, 16, 8, 8, -1, {-100, 192, 0, {0, 0, 0, 0}}, 14, true},
        {"raw tile running past the stream", 16, 16, 8, 8, -1, {0, 192, 0, {0, 0, 0, 0}}, 14, true},
        {"JPEG tile naming no table set", 16, 16, 8, 8, -1, {0, 0, 2, {0, 0x11, 0, 3}}, 14},
        {"JPEG tile past the stream", 16, 16, 8, 8, -1, {5000, 10, 2, {0, 0x11, 0, 0}}, 14, true},
    };
    for (const Case& k : cases) {
        SetUp();
        tiles_.clear();
        Image(k.width, k.height, k.tileWidth, k.tileHeight, Rgb());
        data_.resize(28 + 40);
        // Four entries: a whole table for the 16 x 16 images, fewer than the huge ones need.
        for (int i = 0; i < 4; ++i)
            tiles_.push_back(k.tile);
        tilesRead_ = k.tilesRead;
        JpegTableSet sets[2];
        std::memset(sets, 0, sizeof sets);
        EXPECT_EQ(Render(sets, 2), k.want) << k.name;
        EXPECT_EQ(Recorded().bands.size() != 0, k.rows) << k.name;
        EXPECT_TRUE(EndsWithEndImage()) << k.name;
        TearDown();
    }
}

TEST_F(RenderTest, ShortRawTileKeepsTheRestOfItsSlot)
{
    Image(4, 2, 4, 2, Rgb());
    Raw({10, 11, 12, 13, 14, 15, 16});   // two pixels and a byte of 24 bytes
    ASSERT_EQ(Render(), 0);
    std::vector<uint8_t> rows = Rows();
    const uint8_t want[] = {10, 11, 12, 13, 14, 15, 16, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(rows.data(), want, sizeof want));
    EXPECT_EQ(rows[stride_], 0);
}

TEST_F(RenderTest, ShortPhotoYccOpacityTileKeepsTheSlotFromTheCutPixel)
{
    // Tile row 0 leaves grey 174 in the slot; tile row 1 holds one whole
    // transparent pixel (black) and three bytes of the next, which has no
    // opacity to be converted with: from it on the slot keeps its 174.
    Image(4, 2, 4, 1, {Ch(0, 2), Ch(1, 2), Ch(2, 2), Ch(0x7ffe, 2)});
    Single({128, 156, 137, 255});
    Raw({128, 156, 137, 0, 128, 156, 137});
    ASSERT_EQ(Render(), 0);
    std::vector<uint8_t> rows = Rows();
    for (int x = 0; x < 4; ++x)
        for (int b = 0; b < 3; ++b) {
            EXPECT_EQ(Pixel(rows, x, 0)[b], 174) << x;
            EXPECT_EQ(Pixel(rows, x, 1)[b], x == 0 ? 0 : 174) << x;
        }
}

TEST_F(RenderTest, RowsLongerThanABandGoOneByOne)
{
    struct Case { int32_t width; std::vector<int32_t> bands; };
    const Case cases[] = {
        {10922, {1, 1, 1}},   // 32768-byte rows
        {10921, {1, 1, 1}},   // 32764-byte rows
        {5000, {2, 1}},       // 15000-byte rows
    };
    for (const Case& k : cases) {
        SetUp();
        tiles_.clear();
        Image(k.width, 3, 8192, 4, Rgb());
        Single({1, 2, 3, 0});
        Single({4, 5, 6, 0});
        if (k.width <= 8192)
            tiles_.pop_back();
        ASSERT_EQ(Render(), 0) << k.width;
        EXPECT_EQ(BandSizes(), k.bands) << k.width;
        EXPECT_TRUE(PredictedAsCommitted()) << k.width;
        std::vector<uint8_t> rows = Rows();
        ASSERT_EQ(rows.size(), (size_t)3 * stride_);
        EXPECT_EQ(Pixel(rows, k.width - 1, 2)[2], k.width > 8192 ? 6 : 3);
        TearDown();
    }
}

TEST_F(RenderTest, PhotoYccComesOutAsRgbWithOrWithoutOpacity)
{
    // (128, 156, 137) is grey 174; with opacity 255 the same, with opacity 0 black.
    struct Case { const char* name; int32_t channels; bool raw; std::vector<uint8_t> stored; uint8_t want; };
    const Case cases[] = {
        {"three channels, raw", 3, true, {128, 156, 137}, 174},
        {"three channels, single colour", 3, false, {128, 156, 137}, 174},
        {"opacity, raw", 4, true, {128, 156, 137, 255}, 174},
        {"opacity, single colour", 4, false, {128, 156, 137, 255}, 174},
        {"transparent, raw", 4, true, {128, 156, 137, 0}, 0},
        {"transparent, single colour", 4, false, {128, 156, 137, 0}, 0},
    };
    for (const Case& k : cases) {
        SetUp();
        tiles_.clear();
        std::vector<ChannelDescriptor> channels = {Ch(0, 2), Ch(1, 2), Ch(2, 2)};
        if (k.channels == 4)
            channels.push_back(Ch(0x7ffe, 2));
        Image(3, 2, 4, 2, channels);
        if (k.raw) {
            std::vector<uint8_t> tile;
            for (int i = 0; i < 8; ++i)
                tile.insert(tile.end(), k.stored.begin(), k.stored.end());
            Raw(tile);
        } else {
            Single({k.stored[0], k.stored[1], k.stored[2], k.stored.size() > 3 ? k.stored[3] : (uint8_t)0});
        }
        ASSERT_EQ(Render(), 0) << k.name;
        std::vector<uint8_t> rows = Rows();
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                for (int b = 0; b < 3; ++b)
                    ASSERT_EQ(Pixel(rows, x, y)[b], k.want) << k.name << " " << x << "," << y;
        TearDown();
    }
}

TEST_F(RenderTest, ContrastAndWrappedTwistOnRgb)
{
    Image(2, 1, 2, 1, Rgb());
    request_.view.colorTwist[3] = 10;     // add 10 to luma
    request_.view.contrast = 2.0f;
    Single({100, 50, 20, 0});
    ASSERT_EQ(Render(), 0);
    uint8_t table[256];
    BuildContrastTable(2.0f, table);
    std::vector<uint8_t> rows = Rows();
    EXPECT_EQ(Pixel(rows, 1, 0)[0], table[109]);
    EXPECT_EQ(Pixel(rows, 1, 0)[1], table[60]);
    EXPECT_EQ(Pixel(rows, 1, 0)[2], table[29]);
    EXPECT_NEAR(request_.view.colorTwist[7], 10.0, 0.01);   // the request keeps the wrapped matrix
}

TEST_F(RenderTest, FilteredImageKeepsExactlyItsRows)
{
    // A flat image stays flat under a blur or a sharpen (whole weights keep
    // the quotients exact); rows of the tile below the image (255) must never
    // reach a filtered row.
    struct Case { int32_t width, height, tileHeight; float filterValue; };
    const Case cases[] = {
        {70, 46, 64, -3.0f}, {20, 200, 64, -3.0f}, {20, 3, 64, -3.0f}, {10, 128, 64, 2.0f}, {8, 5, 2, -3.0f},
    };
    for (const Case& k : cases) {
        SetUp();
        tiles_.clear();
        Image(k.width, k.height, 64, k.tileHeight, Rgb());
        ViewParams& v = request_.view;
        v.filterValue = k.filterValue;
        bool blur = k.filterValue < 0;
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx) {
                int ring = std::max(std::abs(dx), std::abs(dy));
                v.kernel[(3 + dy) * 7 + 3 + dx] = ring == 0 ? (blur ? 4.0f : 12.0f) : ring == 1 ? (blur ? 1 : -1) : 0;
            }
        v.kernelSize = 3;
        int32_t tilesAcross = (k.width + 63) / 64, tilesDown = (k.height + k.tileHeight - 1) / k.tileHeight;
        for (int t = 0; t < tilesDown; ++t)
            for (int c = 0; c < tilesAcross; ++c) {
                std::vector<uint8_t> tile;
                for (int y = 0; y < k.tileHeight; ++y)
                    for (int x = 0; x < 64 * 3; ++x)
                        tile.push_back(t * k.tileHeight + y < k.height ? 80 : 255);
                Raw(tile);
            }
        ASSERT_EQ(Render(), 0) << k.height;
        EXPECT_EQ(RecordedRows(), k.height) << k.height;
        EXPECT_EQ(Recorded().bands.back().points[1].y, 0) << k.height;
        EXPECT_TRUE(PredictedAsCommitted()) << k.height;
        std::vector<uint8_t> rows = Rows();
        ASSERT_EQ(rows.size(), (size_t)k.height * stride_);
        for (int y = 0; y < k.height; ++y)
            for (int x = 0; x < k.width; ++x)
                ASSERT_EQ(Pixel(rows, x, y)[1], 80) << k.width << "x" << k.height << " at " << x << "," << y;
        TearDown();
    }
}

TEST_F(RenderTest, FilteredPaddedGreyWithTwistAndContrast)
{
    // 101 grey pixels a row (rowPad 3) in 64 x 2 tiles, three rows, so the
    // kernel meets a tile column edge, a carried row and the replicated last
    // row. Stored p(x, y) = 10 + x + 40y; bytes outside the image are 255.
    // Kernel: 1 2 1 across, 1 below. Then +10 by the matrix, then contrast 0.5
    // (table: 30 -> 57, 118 -> 113, 131 -> 119, 132 -> 120, 199 -> 147).
    Image(101, 3, 64, 2, {Ch(0, 1)});
    ViewParams& v = request_.view;
    v.filterValue = -1.0f;
    v.kernelSize = 3;
    v.kernel[3 * 7 + 2] = 1;
    v.kernel[3 * 7 + 3] = 2;
    v.kernel[3 * 7 + 4] = 1;
    v.kernel[4 * 7 + 3] = 1;
    v.colorTwist[3] = 10;
    v.contrast = 0.5f;
    for (int t = 0; t < 2; ++t)
        for (int c = 0; c < 2; ++c) {
            std::vector<uint8_t> tile;
            for (int y = t * 2; y < t * 2 + 2; ++y)
                for (int x = c * 64; x < c * 64 + 64; ++x)
                    tile.push_back(x < 101 && y < 3 ? (uint8_t)(10 + x + 40 * y) : 255);
            Raw(tile);
        }
    ASSERT_EQ(Render(), 0);
    ASSERT_EQ(stride_, 104);
    std::vector<uint8_t> rows = Rows();
    ASSERT_EQ(rows.size(), (size_t)3 * 104);
    struct Want { int x, y; uint8_t value; };
    const Want wants[] = {
        {0, 0, 57},     // (2*10 + 11 + 50) / 4 = 20, +10 = 30
        {50, 1, 113},   // (99 + 200 + 101 + 140) / 5 = 108, +10 = 118
        {63, 1, 119},   // (112 + 226 + 114 + 153) / 5 = 121, +10 = 131
        {64, 1, 120},   // (113 + 228 + 115 + 154) / 5 = 122, +10 = 132
        {100, 2, 147},  // (189 + 380 + 190) / 4 = 189, +10 = 199
    };
    for (const Want& w : wants)
        EXPECT_EQ(Pixel(rows, w.x, w.y)[0], w.value) << w.x << "," << w.y;
    for (int y = 0; y < 3; ++y)
        for (int pad = 101; pad < 104; ++pad)
            EXPECT_EQ(rows[(size_t)y * 104 + pad], 0) << "row " << y << " byte " << pad;
}

TEST_F(RenderTest, ColourTwistWrappedOnlyForPixelsAlreadyRgb)
{
    // Luma + 10. PhotoYCC with an opacity becomes RGB with its tiles, so its
    // matrix is wrapped (grey 174 -> 184, each channel); three-channel
    // PhotoYCC takes the matrix unwrapped on Y, C1, C2 before conversion.
    for (bool opacity : {false, true}) {
        SetUp();
        tiles_.clear();
        std::vector<ChannelDescriptor> channels = {Ch(0, 2), Ch(1, 2), Ch(2, 2)};
        if (opacity)
            channels.push_back(Ch(0x7ffe, 2));
        Image(2, 1, 2, 1, channels);
        request_.view.colorTwist[3] = 10;
        float original[16];
        std::memcpy(original, request_.view.colorTwist, sizeof original);
        Single({128, 156, 137, 255});
        ASSERT_EQ(Render(), 0);
        std::vector<uint8_t> rows = Rows();
        EXPECT_EQ(std::memcmp(original, request_.view.colorTwist, sizeof original) != 0, opacity);
        if (opacity) {
            for (int b = 0; b < 3; ++b)
                EXPECT_NEAR(Pixel(rows, 1, 0)[b], 184, 1) << b;
        } else {
            int16_t t[5][256];
            uint8_t want[3] = {138, 156, 137};
            BuildPhotoYccTables(t[0], t[1], t[2], t[3], t[4]);
            ConvertPhotoYcc(1, 1, 0, want, t[0], t[1], t[2], t[3], t[4]);
            EXPECT_EQ((std::vector<uint8_t>(Pixel(rows, 1, 0), Pixel(rows, 1, 0) + 3)),
                      (std::vector<uint8_t>(want, want + 3)));
        }
        TearDown();
    }
}

// A JPEG tile of one flat colour, coded from RGB through the encoder's own
// YCbCr conversion and carrying its own tables.
std::vector<uint8_t> FlatJpegTile(int size, uint8_t r, uint8_t g, uint8_t b, uint8_t* samplingByte)
{
    fixture::PixelImage px = fixture::MakePixels(size, size, 3, [&](int, int, int c) { return c == 0 ? r : c == 1 ? g : b; });
    fixture::JpegOptions options;
    options.quality = 95;
    options.convertRgb = true;
    options.sampling = {{1, 1}, {1, 1}, {1, 1}};
    options.tablesInTile = true;
    *samplingByte = fixture::JpegSamplingByte(3, options);
    return fixture::EncodeJpegTile(px, options);
}

TEST_F(RenderTest, JpegColourConversionEndsTheReorderingAndMayComplement)
{
    // Channels stored blue, green, red. Tile row 0 is raw and reordered; tile
    // row 1 is a JPEG tile with its own colour conversion (not reordered);
    // tile row 2 is raw again and no longer reordered.
    for (bool invert : {false, true}) {
        SetUp();
        tiles_.clear();
        Image(8, 24, 8, 8, {Ch(invert ? 0x8002 : 2, 3), Ch(1, 3), Ch(0, 3)});
        std::vector<uint8_t> raw;
        for (int i = 0; i < 64; ++i)
            raw.insert(raw.end(), {10, 20, 30});
        uint8_t sampling = 0;
        std::vector<uint8_t> jpeg = FlatJpegTile(8, 200, 100, 50, &sampling);
        ASSERT_FALSE(jpeg.empty());
        Raw(raw);
        Raw(jpeg);
        tiles_.back().compression = 2;
        tiles_.back().subtype[1] = sampling;
        tiles_.back().subtype[2] = 1;
        tiles_.back().subtype[3] = 0;
        Raw(raw);
        JpegTableSet sets[1];
        std::memset(sets, 0, sizeof sets);
        ASSERT_EQ(Render(sets, 1), 0);
        ReleaseJpegTableSets(sets, 1);
        std::vector<uint8_t> rows = Rows();
        EXPECT_EQ((std::vector<uint8_t>(Pixel(rows, 5, 3), Pixel(rows, 5, 3) + 3)), (std::vector<uint8_t>{30, 20, 10}));
        const uint8_t want[3] = {200, 100, 50};
        for (int b = 0; b < 3; ++b)
            EXPECT_NEAR(Pixel(rows, 5, 12)[b], invert ? 255 - want[b] : want[b], 4) << "invert " << invert;
        EXPECT_EQ((std::vector<uint8_t>(Pixel(rows, 5, 20), Pixel(rows, 5, 20) + 3)), (std::vector<uint8_t>{10, 20, 30}));
        TearDown();
    }
}

TEST_F(RenderTest, JpegTileSmallerThanItsSlotKeepsTheSlotsOlderBytes)
{
    // Two tile columns; tile row 0 is raw (10, 20, 30); in tile row 1 column 0
    // is raw again and column 1 a JPEG tile of 8 x 8 samples in a 16 x 16
    // slot: its 192 bytes fill the slot's first 64 pixels (rows 16 to 19), and
    // the rest of the slot keeps the row above's bytes - which, for a tile
    // marked for the YCbCr conversion, the conversion turns like the rest. On
    // one thread and on the tile workers alike, complemented or not.
    int16_t t[4][256];
    BuildYCbCrTables(t[0], t[1], t[2], t[3]);
    for (const char* threads : {"1", "4"})
        for (int variant = 0; variant < 3; ++variant) {
            const bool marked = variant > 0, invert = variant == 2;
            SCOPED_TRACE(std::string(threads) + " threads, variant " + std::to_string(variant));
            setenv("FPX_THREADS", threads, 1);
            SetUp();
            tiles_.clear();
            Image(32, 32, 16, 16, {Ch(invert ? 0x8000 : 0, 3), Ch(1, 3), Ch(2, 3)});
            std::vector<uint8_t> raw;
            for (int i = 0; i < 256; ++i)
                raw.insert(raw.end(), {10, 20, 30});
            uint8_t sampling = 0;
            std::vector<uint8_t> jpeg = FlatJpegTile(8, 200, 100, 50, &sampling);
            ASSERT_FALSE(jpeg.empty());
            Raw(raw);
            Raw(raw);
            Raw(raw);
            Raw(jpeg);
            tiles_.back().compression = 2;
            tiles_.back().subtype[1] = sampling;
            tiles_.back().subtype[2] = marked;
            JpegTableSet sets[1];
            std::memset(sets, 0, sizeof sets);
            ASSERT_EQ(Render(sets, 1), 0);
            ReleaseJpegTableSets(sets, 1);
            if (std::string(threads) == "4" && WorkerThreadCount(0) >= 2) {
                EXPECT_GT(LastRenderThreadUse().threads, 1) << "the render took the serial path";
            }
            std::vector<uint8_t> older = {10, 20, 30};
            if (marked)
                ConvertYCbCr(1, 1, 0, older.data(), t[0], t[1], t[2], t[3], invert);
            std::vector<uint8_t> rows = Rows();
            const uint8_t want[3] = {200, 100, 50};
            for (int y = 16; y < 32; ++y)
                for (int x = 16; x < 32; ++x)
                    for (int b = 0; b < 3; ++b) {
                        if (y >= 20) {
                            ASSERT_EQ(Pixel(rows, x, y)[b], older[b]) << x << "," << y;
                        } else if (marked) {
                            ASSERT_NEAR(Pixel(rows, x, y)[b], invert ? 255 - want[b] : want[b], 4) << x << "," << y;
                        }
                    }
            TearDown();
        }
    unsetenv("FPX_THREADS");
}

TEST_F(RenderTest, MarkedJpegTilesShareOneConversionTableBlock)
{
    // Two JPEG tiles side by side, both, one or none marked for the YCbCr
    // conversion: the tables take one block, however many tiles ask for them.
    uint8_t sampling = 0;
    std::vector<uint8_t> jpeg = FlatJpegTile(8, 200, 100, 50, &sampling);
    ASSERT_FALSE(jpeg.empty());
    int32_t calls[3] = {0, 0, 0};
    for (int marked = 0; marked <= 2; ++marked) {
        SetUp();
        tiles_.clear();
        Image(16, 8, 8, 8, Rgb());
        for (int c = 0; c < 2; ++c) {
            Raw(jpeg);
            tiles_.back().compression = 2;
            tiles_.back().subtype[1] = sampling;
            tiles_.back().subtype[2] = c < marked;
        }
        JpegTableSet sets[1];
        std::memset(sets, 0, sizeof sets);
        int32_t before = W32GlobalAllocCalls();
        ASSERT_EQ(Render(sets, 1), 0);
        calls[marked] = W32GlobalAllocCalls() - before;
        ReleaseJpegTableSets(sets, 1);
        std::vector<uint8_t> rows = Rows();
        for (int c = 0; c < marked; ++c)
            EXPECT_NEAR(Pixel(rows, c * 8 + 3, 4)[0], 200, 4) << marked << " marked";
        TearDown();
    }
    EXPECT_EQ(calls[1], calls[0] + 1);
    EXPECT_EQ(calls[2], calls[0] + 1);
}

TEST_F(RenderTest, PhotoYccOpacityTilesAgreeWhateverTheirCompression)
{
    // A raw tile and a JPEG tile of the same premultiplied PhotoYCC colour
    // side by side: both come out as the same RGB (174 grey at full opacity).
    Image(16, 8, 8, 8, {Ch(0, 2), Ch(1, 2), Ch(2, 2), Ch(0x7ffe, 2)});
    std::vector<uint8_t> raw;
    for (int i = 0; i < 64; ++i)
        raw.insert(raw.end(), {128, 156, 137, 255});
    fixture::PixelImage px = fixture::MakePixels(8, 8, 4, [](int, int, int c) { return OpaqueGreyYcc(c); });
    fixture::JpegOptions options;
    options.quality = 95;
    options.sampling = {{1, 1}, {1, 1}, {1, 1}, {1, 1}};
    options.tablesInTile = true;
    std::vector<uint8_t> jpeg = fixture::EncodeJpegTile(px, options);
    ASSERT_FALSE(jpeg.empty());
    Raw(raw);
    Raw(jpeg);
    tiles_.back().compression = 2;
    tiles_.back().subtype[1] = fixture::JpegSamplingByte(4, options);
    JpegTableSet sets[1];
    std::memset(sets, 0, sizeof sets);
    ASSERT_EQ(Render(sets, 1), 0);
    ReleaseJpegTableSets(sets, 1);
    std::vector<uint8_t> rows = Rows();
    for (int b = 0; b < 3; ++b) {
        EXPECT_EQ(Pixel(rows, 3, 4)[b], 174);
        EXPECT_NEAR(Pixel(rows, 12, 4)[b], 174, 4);
    }
}

TEST_F(RenderTest, FailedAllocationsEndWith27AndReleaseEverything)
{
    // Filtered PhotoYCC with contrast: row buffer, three filter buffers,
    // contrast table, strip, damaged-tile marks and conversion tables are
    // eight blocks. Plain RGB (no filter, contrast exactly 1) needs only the
    // tile rows' measured bytes, the row buffer, the strip, the marks and the
    // table of the picture rows its pixels are placed at.
    struct Case { const char* name; bool full; int32_t blocks; };
    const Case cases[] = {{"filtered PhotoYCC with contrast", true, 8}, {"plain RGB", false, 5}};
    for (const Case& k : cases) {
        for (int32_t n = 1; n <= k.blocks + 1; ++n) {
            SetUp();
            tiles_.clear();
            if (k.full) {
                Image(8, 8, 8, 8, {Ch(0, 2), Ch(1, 2), Ch(2, 2)});
                request_.view.filterValue = -3.0f;
                request_.view.kernel[24] = 1.0f;
                request_.view.contrast = 0.5f;
            } else {
                Image(8, 8, 8, 8, Rgb());
            }
            Single({128, 156, 137, 0});
            failAt_ = n;
            int32_t code = Render();
            failAt_ = 0;
            EXPECT_EQ(code, n <= k.blocks ? 27 : 0) << k.name << ", allocation " << n;
            EXPECT_EQ(RecordedRows(), n <= k.blocks ? 0 : 8) << k.name << ", allocation " << n;
            EXPECT_TRUE(EndsWithEndImage());
            TearDown();
        }
    }
}

// The same on the tile workers: every allocation of a four-thread render of
// JPEG tiles that carry their own tables (strips, row blocks, the workers'
// table copies, the tables the tiles define) may fail, and whatever the
// render then answers, it ends its image and holds nothing afterwards.
TEST_F(RenderTest, FailedAllocationsOnTheTileWorkersReleaseEverything)
{
    uint8_t sampling = 0;
    std::vector<uint8_t> jpeg = FlatJpegTile(8, 200, 100, 50, &sampling);
    ASSERT_FALSE(jpeg.empty());
    setenv("FPX_THREADS", "4", 1);
    if (WorkerThreadCount(0) < 2) {
        unsetenv("FPX_THREADS");
        GTEST_SKIP() << "one processor: the render has no workers";
    }
    int32_t calls = 0;
    for (int32_t n = 0; n <= calls + 1; ++n) {
        SetUp();
        tiles_.clear();
        Image(32, 32, 8, 8, Rgb());
        for (int i = 0; i < 16; ++i) {
            Raw(jpeg);
            tiles_.back().compression = 2;
            tiles_.back().subtype[1] = sampling;
            tiles_.back().subtype[2] = i % 3 == 0;
        }
        JpegTableSet sets[1];
        std::memset(sets, 0, sizeof sets);
        int32_t before = W32GlobalAllocCalls();
        failAt_ = n;
        int32_t code = Render(sets, 1);
        failAt_ = 0;
        ReleaseJpegTableSets(sets, 1);
        if (n == 0) {
            ASSERT_EQ(code, 0);
            ASSERT_GT(LastRenderThreadUse().threads, 1) << "the render took the serial path";
            calls = W32GlobalAllocCalls() - before;
        } else {
            EXPECT_TRUE(code == 0 || code == 14 || code == 27) << "allocation " << n << ": " << code;
        }
        EXPECT_TRUE(EndsWithEndImage()) << "allocation " << n;
        TearDown();
    }
    unsetenv("FPX_THREADS");
    EXPECT_GT(calls, 16);
}

}  // namespace
