// The render stage's shared record: the image's geometry, colour steps,
// blocks and output, filled by the render driver's set-up steps and read by
// the tile reader, the row scheduler and the band writer.
#ifndef FPX_RENDER_RENDER_STATE_H
#define FPX_RENDER_RENDER_STATE_H

#include <cstdint>
#include <windows.h>
#include <zavpic32.h>

#include "fpx/reader_limits.h"
#include "fpx/render_request.h"
#include "jpeg/jpeg.h"
#include "render/filter.h"
#include "render/image_sink.h"
#include "render/placement.h"

struct FilterSetup;

// Largest block the render stage asks for; sizes are computed in 64 bits against it.
constexpr int64_t kMaxBlockBytes = 0x7fffffff;
// The data stream's prefix before the first tile.
constexpr int64_t kDataPrefix = 28;
// Largest block of band rows handed to the sink at once.
constexpr int64_t kMaxRowBufferBytes = 32767;
// What a tile that cannot be decoded shows, in every byte of its pixels.
constexpr uint8_t kDamagedTileByte = kJpegDamagedByte;   // what the decoder greys with too
// Table slots of a JPEG table set.
constexpr int32_t kTableSlots = (int32_t)(sizeof(JpegTableSet) / sizeof(HGLOBAL));
// The conversion tables in tableBlock: none yet, JPEG YCbCr (four), PhotoYCC (five).
enum ConversionTableKind { kTablesNone = 0, kTablesYCbCr = 1, kTablesPhotoYcc = 2 };

struct RenderBlock {
    HGLOBAL handle;
    uint8_t* bytes;
};

// A tile row whose pixels go straight into the sink (no filter, every
// band plain): each picture row's place in the picture's block, the rows,
// the bytes its bands record.
struct RowTargets {
    int32_t inPlace;
    int32_t rows;
    int64_t bytes;
    uint8_t** rowAt;          // tileHeight entries
    const uint8_t* rowBlock;  // on the tile workers: the row block its slots would go to
};

// Everything one RenderImage works with: the image's geometry, the colour
// steps the layout asks for, the blocks and the records of the placement,
// strip and filter stage. Filled by the set-up steps, used by every tile row.
struct RenderState {
    RenderRequest* request;
    ViewParams* view;
    FilterSetup* setup;
    ZavHandle picture;
    const ImageSink* sink;    // where the finished rows go
    const ChannelDescriptor* channels;
    JpegTableSet* tableSets;
    int32_t tableSetCount;
    int32_t width, height, tileWidth, tileHeight;
    int32_t bitsPerPixel, bytesPerPixel;
    int64_t tilesAcross, tilesDown, tileBytes, rowStride, rowPad;
    int32_t streamSize;
    int32_t bandTop;          // picture row of the next band's top
    uint8_t* rowStrip;        // the strip the tile row being read goes into
    // Colour steps.
    int32_t filtering, useContrast;
    int32_t skipExtraChannel, convertStripYcc, convertOpacity, reorderChannels;
    int32_t tableKind;        // ConversionTableKind
    uint8_t channelOrder[3];
    int16_t* conversionTables[5];
    // Blocks.
    RenderBlock rowBuffer, stripBuffer, filterWindow, filterOutput, carryRows, contrastTable, tableBlock;
    // One byte per tile, its TileOutcome (nonzero for a tile not fully
    // decoded); the tiles not fully decoded, and of those the ones greyed whole.
    RenderBlock damaged;
    int64_t damagedCount, greyedCount;
    int64_t tilesInTable;     // entries of the tile table that can be read
    // Without a filter: the tile rows written in place, one per strip (the
    // serial path uses the first), and the block of their row tables.
    RowTargets targets[2];
    RenderBlock targetTables;
    // Without a filter: each tile row's bytes as the picture size check
    // measured them (int64_t per row; no block when it could not be had).
    RenderBlock rowBytes;
    // The calling thread's JPEG workspace (tables a tile defines, progressive
    // stores), obtained with the first JPEG tile it decodes.
    RenderBlock jpegWorkspace;
    ImagePlacement placement;
    StripLayout strip;
    FilterStage stage;
    int32_t imageBegun;
    int64_t bytesBeforeImage;   // the picture's measure before the image began
};

// A zero-filled movable block, locked; false when it cannot be had (every
// block of the render stage, its workers' included, comes from here).
bool ObtainBlock(RenderBlock* block, int64_t size);
void ReleaseBlock(RenderBlock* block);
// The conversion tables' block, the slots pointing into it; false without memory.
bool ObtainConversionTables(RenderState* st);
// The YCbCr tables in the slots (obtained and built once); false without memory.
bool UseYCbCrTables(RenderState* st);
void ConvertOpacityPixels(const RenderState* st, int32_t count, const uint8_t* in, uint8_t* out);
// The colour steps, in order, over rows of count pixels followed by rowPad
// bytes: colour twist, PhotoYCC conversion, channel order (when reorder is
// nonzero: the render state's flag as the tile row left it), contrast. Every
// step works on each pixel alone, so a tile's slot may be done by itself.
void ApplyColourSteps(const RenderState* st, int32_t count, int32_t rows, int32_t rowPad, uint8_t* pixels,
                      int32_t reorder);
// The picture rows of tile row t and the picture row of its top.
int32_t TileRowRows(const RenderState* st, int64_t t);
int32_t TileRowTop(const RenderState* st, int64_t t);
// The visible pixels of column c's slot: left edge and width.
int64_t SlotLeft(const RenderState* st, int64_t c);
int32_t SlotPixels(const RenderState* st, int64_t c);

#endif
