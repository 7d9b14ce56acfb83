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

struct ChannelDescriptor {
    uint16_t channelCode;
    uint16_t spaceCode;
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
};

#endif
