// Byte sources of a compound file: a file opened by path, a host memory image
// (reached through the host's address variable) or a registered host stream
// reader. Reads are exact: a read that cannot deliver every byte fails.
#ifndef ZAV_CFB_SOURCE_H
#define ZAV_CFB_SOURCE_H

#include <cstdint>
#include <cstdio>

#include <zavpic32.h>

enum class SourceKind : uint8_t { None = 0, Path, Memory, Reader };

struct ByteSource {
    SourceKind kind = SourceKind::None;
    uint64_t size = 0;                         // total bytes of the source
    FILE* file = nullptr;                      // Path
    uint64_t filePosition = UINT64_MAX;        // Path: where the next fread starts, if known
    char* fileBuffer = nullptr;                // Path: stdio's buffer, freed after the file is closed
    const void* const* memoryAddress = nullptr;  // Memory: the host's variable
    uint32_t readerToken = 0;                  // Reader
    uint32_t requestValue = 0;                 // Reader
};

// Each answers false (and leaves source closed) when the source cannot be used.
bool OpenPathSource(const char* path, ByteSource* source);
bool OpenMemorySource(const ZavSourceDescriptor* descriptor, ByteSource* source);
bool OpenReaderSource(const ZavSourceDescriptor* descriptor, ByteSource* source);
// Reads count bytes at offset; false unless every byte was delivered.
bool ReadSource(ByteSource* source, uint64_t offset, void* buffer, uint32_t count);
// Releases the source; safe on a closed one.
void CloseSource(ByteSource* source);

// The reader registered under token (copied out), in readers.cpp.
bool FindStreamReader(uint32_t token, ZavStreamReader* out);

#endif
