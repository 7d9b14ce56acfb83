// Byte sources of the compound-file reader: C stdio for paths, the host's
// memory image read through its address variable on every access (the host
// may move the block between calls), and host stream readers looked up by
// token on every access, so an unregistered reader fails reads instead of
// being called.
#include "source.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kFileBufferBytes = 64 * 1024;

}  // namespace

bool OpenPathSource(const char* path, ByteSource* source)
{
    *source = ByteSource{};
    if (!path || !*path)
        return false;
    FILE* f = fopen(path, "rb");
    if (!f)
        return false;
    // Sectors are mostly read in order: a larger buffer, and no seek where
    // the file already stands, keep that to a few reads of the whole file.
    source->fileBuffer = static_cast<char*>(std::malloc(kFileBufferBytes));
    if (source->fileBuffer)
        setvbuf(f, source->fileBuffer, _IOFBF, kFileBufferBytes);
    long end = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
    if (end < 0) {
        fclose(f);
        std::free(source->fileBuffer);
        source->fileBuffer = nullptr;
        return false;
    }
    source->kind = SourceKind::Path;
    source->file = f;
    source->size = (uint64_t)end;
    return true;
}

bool OpenMemorySource(const ZavSourceDescriptor* descriptor, ByteSource* source)
{
    *source = ByteSource{};
    const void* const* address = reinterpret_cast<const void* const*>(descriptor->words[0]);
    if (!address || !*address)
        return false;
    source->kind = SourceKind::Memory;
    source->memoryAddress = address;
    source->size = (uint64_t)descriptor->words[1];
    return true;
}

bool OpenReaderSource(const ZavSourceDescriptor* descriptor, ByteSource* source)
{
    *source = ByteSource{};
    if (descriptor->words[4] > 0xffffffffu || descriptor->words[0] > 0xffffffffu)
        return false;   // tokens and request values are 32-bit
    uint32_t token = (uint32_t)descriptor->words[4];
    uint32_t request = (uint32_t)descriptor->words[0];
    ZavStreamReader reader;
    if (!FindStreamReader(token, &reader))
        return false;
    int64_t size = reader.size(reader.context, request);
    if (size < 0)
        return false;
    source->kind = SourceKind::Reader;
    source->readerToken = token;
    source->requestValue = request;
    source->size = (uint64_t)size;
    return true;
}

bool ReadSource(ByteSource* source, uint64_t offset, void* buffer, uint32_t count)
{
    if (offset > source->size || count > source->size - offset)
        return false;
    if (count == 0)
        return true;
    switch (source->kind) {
    case SourceKind::Path: {
        if (offset != source->filePosition && fseek(source->file, (long)offset, SEEK_SET) != 0) {
            source->filePosition = UINT64_MAX;
            return false;
        }
        bool whole = fread(buffer, 1, count, source->file) == count;
        source->filePosition = whole ? offset + count : UINT64_MAX;
        return whole;
    }
    case SourceKind::Memory: {
        const uint8_t* base = static_cast<const uint8_t*>(*source->memoryAddress);
        if (!base)
            return false;
        memcpy(buffer, base + offset, count);
        return true;
    }
    case SourceKind::Reader: {
        ZavStreamReader reader;
        if (!FindStreamReader(source->readerToken, &reader))
            return false;
        uint8_t* out = static_cast<uint8_t*>(buffer);
        uint32_t done = 0;
        // Each pass delivers at least one byte or ends the read, so the loop
        // runs at most count times.
        while (done < count) {
            int32_t got = reader.read(reader.context, source->requestValue, offset + done, out + done, count - done);
            if (got <= 0 || (uint32_t)got > count - done)
                return false;
            done += (uint32_t)got;
        }
        return true;
    }
    case SourceKind::None:
        break;
    }
    return false;
}

void CloseSource(ByteSource* source)
{
    if (source->kind == SourceKind::Path && source->file)
        fclose(source->file);
    std::free(source->fileBuffer);
    *source = ByteSource{};
}
