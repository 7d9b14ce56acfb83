// Stream objects of the support library: a byte range (borrowed memory or an
// owned copy) with a read position and a byte order, and the byte-order base
// shared with compound files and storages. The read operations live in stream.cpp.
#ifndef ZAV_STREAM_H
#define ZAV_STREAM_H

#include <cstdint>
#include <vector>

#include "handles.h"

// Files, storages and streams each carry the byte order of later reads; a
// storage or stream copies its parent's order when it is opened.
struct OrderedObject : HandleObject {
    int32_t byteOrder = 0;   // ZAV_LITTLE_ENDIAN or ZAV_BIG_ENDIAN
};

struct StreamObject : OrderedObject {
    const uint8_t* data = nullptr;   // borrowed memory, or owned.data()
    uint32_t size = 0;               // at most kMaxStreamBytes
    uint32_t position = 0;           // may lie beyond size after a seek
    std::vector<uint8_t> owned;      // the bytes of a compound-file stream
};

// Positions and sizes are reported as signed 32-bit values.
constexpr uint32_t kMaxStreamBytes = 0x7fffffffu;

// Registers a stream over bytes (the object takes them) and answers its
// handle, 0 when the table is full or the bytes are too many.
uint32_t AddOwnedStream(std::vector<uint8_t>&& bytes, int32_t byteOrder);

#endif
