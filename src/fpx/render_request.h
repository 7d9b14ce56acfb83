// Records handed from the document reader to the render driver: the viewing
// parameters, channel descriptors, tile table entries and the RenderRequest.
#ifndef FPX_FPX_RENDER_REQUEST_H
#define FPX_FPX_RENDER_REQUEST_H

#include <cstdint>
#include <windows.h>

struct ViewParams {
    float aspectRatio;        // -1: not given
    float regionLeft, regionTop, regionWidth, regionHeight;
    float filterValue;        // 0: no filtering; < 0 blurs, > 0 sharpens
    float affine[16];         // row-major placement matrix
    float colorTwist[16];     // row-major colour matrix
    float contrast;
    float kernel[49];         // 7 x 7 weights, row-major
    float kernelSum;
    int32_t kernelSize;       // 3, 5 or 7
};
static_assert(sizeof(ViewParams) == 90 * 4, "ViewParams is ninety 32-bit words");

// Colour spaces of a channel descriptor, in the low bits of spaceCode (the
// render driver takes the image's layout from the low six bits of the first
// channel, the other checks from the low four).
enum ColourSpace {
    kSpaceNone = 0,          // no colour space: the image cannot be laid out
    kSpaceMonochrome = 1,
    kSpacePhotoYcc = 2,
    kSpaceRgb = 3
};
constexpr uint16_t kSpaceLayoutMask = 63;
constexpr uint16_t kSpaceMask = 15;

struct ChannelDescriptor {
    uint16_t channelCode;
    uint16_t spaceCode;
};

// Compression of a tile entry; any other value leaves the tile's slot as it was.
enum TileCompression {
    kTileAbsent = -1,        // no tile stored: the image cannot be rendered
    kTileRaw = 0,
    kTileSingleColour = 1,
    kTileJpeg = 2
};

struct TileEntry {
    int32_t offset;           // after the data stream's 28-byte prefix
    int32_t size;
    int32_t compression;      // 0 raw, 1 single colour, 2 JPEG
    uint8_t subtype[4];
};
static_assert(sizeof(TileEntry) == 16, "tile entries are 16 bytes");

struct RenderRequest {
    int32_t headerLength;
    int32_t width;
    int32_t height;
    int32_t tileCount;
    int32_t tileWidth;
    int32_t tileHeight;
    int32_t headerChannels;
    int32_t tableOffset;
    int32_t tableEntryLength;
    HGLOBAL tileTableHandle;
    TileEntry* tiles;
    int32_t colorBlobCount;
    int32_t channelCount;     // 0..4
    ChannelDescriptor channels[4];
    ViewParams view;
    int32_t tilesRead;        // entries actually read into tiles (<= tileCount)
    int32_t frame[4];         // the picture's frame (left, top, right, bottom) as placed
};

#endif
