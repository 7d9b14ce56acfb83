// The metafile's size predicted before any tile is read: the prediction is
// the bytes the recorder then writes, over placements, clips, depths, odd
// sizes, band cuts and filtering; pictures past what a picture can hold are
// refused at once with 27 and a message naming their size and the limit.
#include <array>
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <ir_fpx.h>

#include "context/module.h"
#include "fixture/fixture.h"
#include "host_support.h"
#include "render/render_driver.h"

namespace {

int Pattern(int x, int y, int c) { return (x * 7 + y * 3 + c * 50) & 0xff; }

std::string WriteDocument(const std::string& tag, const fixture::FpxSpec& document)
{
    std::string path = hosttest::MakeTempDir(tag) + "/doc.fpx";
    EXPECT_TRUE(fixture::WriteFpx(path, document));
    return path;
}

// ImportFile as a framework host, with the recording callback; the picture's
// metafile bytes in *bytes (0 when none).
int32_t Import(const std::string& path, uint32_t* bytes)
{
    hosttest::ModuleProfileLock lock(false);   // another test may be writing the module's profile
    HGLOBAL setup = CreateSetup(FilterInstance(), nullptr, nullptr, 0);
    EXPECT_NE(setup, 0u);
    HostCallbackRecord callbacks{};
    callbacks.callback = hosttest::RecordingCallback;
    ImportRequest request{};
    request.setup = setup;
    request.callbacks = &callbacks;
    int32_t code = ImportFile(0, "", "", path.c_str(), &request);
    *bytes = 0;
    if (callbacks.pictureHandle) {
        *bytes = GetEnhMetaFileBits(callbacks.pictureHandle, 0, nullptr);
        DeleteEnhMetaFile(callbacks.pictureHandle);
    }
    DestroySetup(setup);
    return code;
}

struct SizeCase {
    const char* name;
    int width, height, channels;
    int tileSize;
    std::optional<std::array<float, 16>> affine;
    std::optional<std::array<float, 4>> region;
    std::optional<float> filterValue;
};

TEST(PictureSize, PredictionIsWhatTheRecorderWrites)
{
    using A = std::array<float, 16>;
    const SizeCase cases[] = {
        {"axis-aligned", 100, 70, 3, 64, {}, {}, {}},
        {"odd sizes", 101, 67, 3, 64, {}, {}, {}},
        {"monochrome, odd sizes", 37, 23, 1, 64, {}, {}, {}},
        {"quarter turn", 100, 70, 3, 64, A{0, -1, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {}, {}},
        {"mirrored", 100, 70, 3, 64, A{-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {}, {}},
        {"sheared", 100, 70, 3, 64, A{1, 0.25f, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {}, {}},
        {"half scale", 101, 67, 3, 64, A{0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {}, {}},
        {"clipped", 100, 70, 3, 64, {}, std::array<float, 4>{0.25f, 0.125f, 1.0f, 0.75f}, {}},
        // Resampled placements: the whole image counted from its start.
        {"turned 30 degrees", 200, 150, 3, 64, A{0.8660254f, -0.5f, 0, 0, 0.5f, 0.8660254f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {}, {}},
        {"turned 200 degrees, grey, scaled", 97, 61, 1, 16, A{-1.2216004f, 0.4446262f, 0, 0, -0.4446262f, -1.2216004f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {}, {}},
        {"turned and clipped by a path", 200, 150, 3, 64, A{0.8660254f, -0.5f, 0, 0, 0.5f, 0.8660254f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, std::array<float, 4>{0.25f, 0.125f, 1.0f, 0.75f}, {}},
        {"turned, filtered", 90, 50, 3, 16, A{0.8660254f, -0.5f, 0, 0, 0.5f, 0.8660254f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {}, -4.0f},
        // A rectangular clip cuts the bands, also through scaled pixels.
        {"scaled 1.5 and cut", 101, 67, 3, 64, A{1.5f, 0, 0, 0, 0, 1.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, std::array<float, 4>{0.2f, 0.1f, 1.1f, 0.8f}, {}},
        {"quarter turn, cut", 100, 70, 3, 64, A{0, -1, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, std::array<float, 4>{0.25f, 0.125f, 1.0f, 0.75f}, {}},
        // 900-byte rows: 36 rows a band, two bands and a bit per 64-row tile row.
        {"several bands per tile row", 300, 200, 3, 64, {}, {}, {}},
        // 33000-byte rows pass the band limit: one row a band.
        {"rows longer than a band", 11000, 5, 3, 64, {}, {}, {}},
        {"blurred, short tiles", 90, 50, 3, 16, {}, {}, -4.0f},
        // Two-row tiles: the filter finishes nothing after the first tile row,
        // so the filtered picture has one band fewer than tile rows.
        {"sharpened grey, two-row tiles", 45, 29, 1, 2, {}, {}, 6.0f},
    };
    for (const SizeCase& k : cases) {
        SCOPED_TRACE(k.name);
        fixture::ImageOptions o;
        o.layout = k.channels == 1 ? fixture::Layout::Monochrome : fixture::Layout::Rgb;
        o.tileSize = k.tileSize;
        o.resolutions = 1;
        fixture::FpxSpec doc = fixture::MakeDocument(fixture::MakePixels(k.width, k.height, k.channels, Pattern), o);
        fixture::TransformSpec t;
        t.affine = k.affine;
        t.region = k.region;
        t.filterValue = k.filterValue;
        doc.transforms.push_back(t);
        uint32_t bytes = 0;
        ASSERT_EQ(Import(WriteDocument("size", doc), &bytes), 0);
        ASSERT_GT(bytes, 0u);
        EXPECT_EQ(LastPredictedPictureBytes(), (int64_t)bytes);
    }
}

// A resolution of side x side RGB pixels in 64-pixel tiles that are all
// absent: rendering any tile row would end with 14, so a 27 shows that the
// import refused before it read a tile.
fixture::FpxSpec AbsentTiles(int side)
{
    fixture::ResolutionSpec r;
    r.width = r.height = side;
    r.tileWidth = r.tileHeight = 64;
    for (uint16_t c = 0; c < 3; ++c)
        r.channels.push_back(fixture::ChannelDescriptor(fixture::kSpaceRgb | fixture::kSpaceUncalibrated, c));
    int64_t across = (side + 63) / 64;
    fixture::TileSpec absent;
    absent.compression = -1;
    r.tiles.assign((size_t)(across * across), absent);
    fixture::ImageSpec image;
    image.resolutions.push_back(r);
    fixture::FpxSpec doc;
    doc.images.push_back(image);
    return doc;
}

TEST(PictureSize, PicturesPastTheLimitAreRefusedBeforeAnyTile)
{
    // The image is one bitmap of rows padded to 4 bytes: 18919 x 18919 RGB
    // takes 18919 x 56760 = 1,073,842,440 bytes of pixels, just over 1 GiB;
    // 18918 x 18918 (1,073,710,008 with its headers) just fits. 32767 x
    // 32767 is far over.
    for (int side : {18919, 32767}) {
        SCOPED_TRACE(side);
        hosttest::ContextSetup recorderScope;   // a fresh recorder
        uint32_t bytes = 0;
        EXPECT_EQ(Import(WriteDocument("large", AbsentTiles(side)), &bytes), kFpxNoMemory);
        EXPECT_GT(LastPredictedPictureBytes(), (int64_t)ZAV_PICTURE_MAX_BYTES);
        // No tile was read: no progress step came before the refusal.
        bool detailed = false;
        for (const hosttest::Call& call : hosttest::CurrentRecorder().calls) {
            EXPECT_FALSE(call.kind == 0 && call.code == 0) << "progress before the refusal";
            if (call.kind == 3 && call.hasArgs && call.args[0] == kFpxDetailPictureTooLarge) {
                detailed = true;
                EXPECT_EQ(call.code, kFpxNoMemory);
                EXPECT_EQ(call.args[1], side);
                EXPECT_EQ(call.args[2], side);
                EXPECT_EQ(call.args[3], 24);
                int64_t predicted = (int64_t)(uint32_t)call.args[4] | ((int64_t)call.args[5] << 32);
                EXPECT_EQ(predicted, LastPredictedPictureBytes());
                EXPECT_EQ((uint32_t)call.args[6], (uint32_t)ZAV_PICTURE_MAX_BYTES);
            }
        }
        EXPECT_TRUE(detailed);
    }
    // Just under the limit the same file imports as far as its first tile.
    uint32_t bytes = 0;
    EXPECT_EQ(Import(WriteDocument("under", AbsentTiles(18918)), &bytes), kFpxMissing);
    EXPECT_LE(LastPredictedPictureBytes(), (int64_t)ZAV_PICTURE_MAX_BYTES);
}

}  // namespace
