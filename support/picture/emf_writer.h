// Enhanced-metafile record encoding: one byte block (reserved once for the
// predicted picture, else grown in large steps, never zero-filled beyond what
// a record leaves unwritten) that starts with room for the header, the records
// the recorder uses, and the final header and end-of-file record.
// Little-endian throughout, records 4-byte aligned.
#ifndef ZAV_EMF_WRITER_H
#define ZAV_EMF_WRITER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include <emf_records.h>   // the record types written here
#include <zavpic32.h>

constexpr uint32_t kEmfHeaderBytes = 108;      // with both header extensions
constexpr uint32_t kEmfSignature = 0x464D4520; // " EMF"
constexpr uint32_t kStretchDiBitsFixedBytes = 80;
constexpr uint32_t kBitmapInfoHeaderBytes = 40;
constexpr uint32_t kRgnCopy = 5;
constexpr uint32_t kSrcCopy = 0x00CC0020;
// Reference device of every metafile: 20 x 15 inches of the display at its
// pixels per inch, so the header's device size and millimetres (508 x 381, an
// exact ratio) describe the same pixel as the frame, which follows the same
// pixels per inch.
constexpr int32_t kDeviceInchesX = 20;
constexpr int32_t kDeviceInchesY = 15;
constexpr int32_t kDeviceMillimetresX = 508;
constexpr int32_t kDeviceMillimetresY = 381;
constexpr int32_t kDeviceMicrometresX = 508000;
constexpr int32_t kDeviceMicrometresY = 381000;
constexpr int32_t kDefaultPixelsPerInch = 96;
// The whole metafile must stay within what the platform takes as one
// metafile object (1 GiB): a picture that grows past it is lost at once
// instead of being recorded to the end and refused when it is handed over.
constexpr uint64_t kEmfMaxBytes = ZAV_PICTURE_MAX_BYTES;
// Sizes of the records whose size does not depend on their content.
constexpr uint64_t kEmfEofBytes = 20;
constexpr uint64_t kEmfRestoreDcBytes = 12;

struct EmfRect {
    int32_t left, top, right, bottom;   // inclusive
};

// The block is malloc'd: whoever takes it from EmfTakeBytes frees it with free.
struct EmfWriter {
    uint8_t* data = nullptr;   // header room, then the records
    uint64_t size = 0;         // bytes recorded
    uint64_t capacity = 0;     // bytes the block holds
    uint32_t records = 0;      // records after the header
    bool failed = false;       // an append could not be held; the bytes are incomplete
    // Addresses inside the block have been handed out (pixels are written in
    // place ahead of the records): it never moves again, and an append that
    // passes its capacity fails instead of growing it.
    bool pinned = false;
    bool reserved = false;     // the block was made to hold a predicted picture
    bool hugePages = false;    // and asked to lie on huge pages

    EmfWriter() = default;
    EmfWriter(const EmfWriter&) = delete;
    EmfWriter& operator=(const EmfWriter&) = delete;
    ~EmfWriter();
};

// Empties the writer and reserves the header's room. False when that fails.
bool EmfStart(EmfWriter* w);
// Makes the block hold total bytes in all (the whole metafile as predicted),
// so the records up to it are appended without moving the bytes. Answers
// false, leaving the block as it was, when the room cannot be had or total
// passes what a metafile may hold; recording goes on either way.
bool EmfReserve(EmfWriter* w, uint64_t total);
// Keeps the block where it is from now on (see EmfWriter::pinned).
void EmfPin(EmfWriter* w);
// No address inside the block is in use any more: it may move and grow
// again, and room for the next pixels written in place is reserved anew.
void EmfUnpin(EmfWriter* w);
// Makes the pages of bytes from .. to of a reserved block on huge pages
// present and writable now (where the system does that on request), so that
// threads writing them later do not fault them in together. Only a hint.
void EmfPrepare(EmfWriter* w, uint64_t from, uint64_t to);
// Hands the recorded block over: *size its bytes; the writer is left empty
// (as after a failed start). The caller frees the block with free.
uint8_t* EmfTakeBytes(EmfWriter* w, uint64_t* size);
// Frees the block and empties the writer.
void EmfRelease(EmfWriter* w);

// Appends a zero-filled record of bytes (a multiple of 4, at least 8) with its
// type and size written; answers its start, or null (and failed set) when it
// cannot be held. The pointer is valid until the next append.
uint8_t* EmfAppendRecord(EmfWriter* w, uint32_t type, uint64_t bytes);

bool EmfAppendSimple(EmfWriter* w, uint32_t type);              // SAVEDC, BEGINPATH, ENDPATH
bool EmfAppendRestoreDc(EmfWriter* w, int32_t relative);       // relative < 0: levels back
bool EmfAppendSelectClipPath(EmfWriter* w, uint32_t mode);
// SETSTRETCHBLTMODE HALFTONE, then SETBRUSHORGEX (0, 0), as GDI asks after
// choosing HALFTONE: hosts that shrink or enlarge a bitmap smooth it.
bool EmfAppendHalftone(EmfWriter* w);
// Drops everything recorded from offset on (records of them counted off),
// keeping the block as it is.
void EmfTruncate(EmfWriter* w, uint64_t offset, uint32_t records);
// Rewrites the placement and size fields of the STRETCHDIBITS at record
// (as EmfAppendStretchDiBits wrote them) for a DIB of dibWidth x dibRows on
// a new destination; the pixel rows are the caller's to move first.
void EmfResizeStretchDiBits(uint8_t* record, const EmfRect& bounds, int32_t xDest, int32_t yDest, int32_t cxDest,
                            int32_t cyDest, int32_t dibWidth, int32_t dibRows, int32_t bits);
// A polygon of count points (x, y pairs): POLYGON16 when every coordinate fits
// 16 bits, else POLYGON.
bool EmfAppendPolygon(EmfWriter* w, const int32_t* xy, uint32_t count);
// A clip path that replaces the clip until its saved level is restored:
// SAVEDC, BEGINPATH, a polygon for each of polygons (x, y pairs), ENDPATH and
// SELECTCLIPPATH RGN_COPY.
bool EmfAppendClipPath(EmfWriter* w, const std::vector<std::vector<int32_t>>& polygons);

// Appends a STRETCHDIBITS of a bottom-up DIB of dibWidth x dibRows pixels at
// 8 bits (with the 256-entry colour table palette, entries blue, green, red, 0)
// or 24 bits (blue, green, red), placed on the destination rectangle; answers
// the address of the DIB's pixel bytes (stride *stride, DIB row 0 at the
// bottom), or null when it cannot be held. The pixel bytes are not cleared:
// the caller writes the first dibWidth * bits / 8 bytes of every row; the
// padding after them is zeroed here.
uint8_t* EmfAppendStretchDiBits(EmfWriter* w, const EmfRect& bounds, int32_t xDest, int32_t yDest, int32_t cxDest,
                                int32_t cyDest, int32_t dibWidth, int32_t dibRows, int32_t bits,
                                const uint8_t (*palette)[4], uint32_t* stride);

// Appends EOF and writes the header: bounds (device units, inclusive), frame
// (0.01 mm), byte and record counts, one handle, no palette, and the reference
// device at pixelsPerInch.
bool EmfFinish(EmfWriter* w, const EmfRect& bounds, const EmfRect& frame, int32_t pixelsPerInch);

// Bytes of one DIB row of width pixels at bits per pixel (a multiple of 4).
uint64_t DibStride(uint64_t width, uint32_t bits);
// Bytes of the STRETCHDIBITS record EmfAppendStretchDiBits writes for a DIB of
// dibWidth x dibRows (both positive) at bits 8 or 24.
uint64_t StretchDiBitsBytes(int32_t dibWidth, int32_t dibRows, int32_t bits);
// Bytes of the polygon record EmfAppendPolygon writes for count points, small
// when every coordinate fits 16 bits (POLYGON16).
uint64_t PolygonBytes(uint32_t count, bool small);

inline void PutLe32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}
inline void PutLe16(uint8_t* p, uint16_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

#endif
