// Stream reads of the support library: memory streams, byte order, seeking and
// the item readers (bytes, words, longs, floats, formatted records). Every read
// copies straight from the stream's bytes; nothing is allocated per call.
#include <cstring>
#include <new>
#include <utility>

#include <zavpic32.h>

#include "stream.h"

namespace {

StreamObject* FindStream(ZavHandle handle)
{
    return Lookup<StreamObject>(handle, HandleKind::Stream);
}

// Whole items of itemBytes each that can be read at the stream's position,
// at most wanted.
uint32_t AvailableItems(const StreamObject* s, uint32_t itemBytes, uint32_t wanted)
{
    if (s->position >= s->size)
        return 0;
    uint32_t items = (s->size - s->position) / itemBytes;
    return items < wanted ? items : wanted;
}

// The bytes at the stream's position when n items can be read there, else
// null: a position past the end (or the empty stream's null data) is never
// offset into.
inline const uint8_t* ItemsAt(const StreamObject* s, uint32_t n)
{
    return n ? s->data + s->position : nullptr;
}

inline uint16_t LoadWord(const uint8_t* p, bool big)
{
    return big ? (uint16_t)((p[0] << 8) | p[1]) : (uint16_t)(p[0] | (p[1] << 8));
}

inline uint32_t LoadLong(const uint8_t* p, bool big)
{
    if (big)
        return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
    return p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// One run of a record layout: count units of unitBytes (1, 2 or 4).
struct FormatRun {
    uint8_t unitBytes;
    uint32_t count;
};

constexpr int kMaxFormatRuns = 32;
constexpr int kMaxGroupDepth = 4;
// A record larger than this is refused as a malformed format.
constexpr uint32_t kMaxRecordBytes = 1u << 20;

struct RecordLayout {
    FormatRun runs[kMaxFormatRuns];
    int runCount;
    uint32_t recordBytes;
};

bool AddRun(RecordLayout* layout, uint8_t unitBytes, uint32_t count)
{
    if (count == 0)
        return true;
    if ((uint64_t)layout->recordBytes + (uint64_t)unitBytes * count > kMaxRecordBytes)
        return false;
    layout->recordBytes += unitBytes * count;
    if (layout->runCount > 0) {
        FormatRun& last = layout->runs[layout->runCount - 1];
        if (last.unitBytes == unitBytes) {
            last.count += count;
            return true;
        }
    }
    if (layout->runCount == kMaxFormatRuns)
        return false;
    layout->runs[layout->runCount++] = FormatRun{unitBytes, count};
    return true;
}

// Parses items up to the closing brace of the current group (or the end of
// the text at depth 0) and appends them, repeated `repeat` times.
bool ParseItems(const char** text, int depth, uint32_t repeat, RecordLayout* layout)
{
    const char* start = *text;
    for (uint32_t pass = 0; pass < repeat; ++pass) {
        const char* p = start;
        uint32_t bytesBefore = layout->recordBytes;
        for (;;) {
            char c = *p;
            if (c == 0) {
                if (depth != 0)
                    return false;   // unclosed group
                break;
            }
            if (c == '}') {
                if (depth == 0)
                    return false;
                ++p;
                break;
            }
            uint32_t n = 0;
            bool haveNumber = false;
            while (*p >= '0' && *p <= '9') {
                n = n * 10 + (uint32_t)(*p - '0');
                if (n > kMaxRecordBytes)
                    return false;
                haveNumber = true;
                ++p;
            }
            if (!haveNumber)
                n = 1;
            c = *p++;
            switch (c) {
            case 'c':
            case 'C':
                if (!AddRun(layout, 1, n))
                    return false;
                break;
            case 's':
            case 'S':
                if (!AddRun(layout, 2, n))
                    return false;
                break;
            case 'l':
            case 'L':
            case 'f':
                if (!AddRun(layout, 4, n))
                    return false;
                break;
            case '{':
                if (depth + 1 > kMaxGroupDepth || !ParseItems(&p, depth + 1, n, layout))
                    return false;
                break;
            default:
                return false;
            }
        }
        *text = p;
        if (layout->recordBytes == bytesBefore)
            break;   // an empty group: repeating it adds nothing
    }
    if (repeat == 0) {
        // "0{...}" still has to be well formed; parse it once without keeping it.
        RecordLayout scratch{};
        const char* p = start;
        if (!ParseItems(&p, depth, 1, &scratch))
            return false;
        *text = p;
    }
    return true;
}

bool ParseFormat(const char* format, RecordLayout* layout)
{
    layout->runCount = 0;
    layout->recordBytes = 0;
    const char* p = format;
    return ParseItems(&p, 0, 1, layout) && layout->recordBytes > 0;
}

} // namespace

uint32_t AddOwnedStream(std::vector<uint8_t>&& bytes, int32_t byteOrder)
{
    if (bytes.size() > kMaxStreamBytes)
        return 0;
    StreamObject* s = new (std::nothrow) StreamObject;
    if (!s)
        return 0;
    s->owned = std::move(bytes);
    s->data = s->owned.data();
    s->size = (uint32_t)s->owned.size();
    s->byteOrder = byteOrder;
    return AddHandle(HandleKind::Stream, s);
}

ZavHandle ZAVAPI ZavOpenMemoryStream(const void* data, uint32_t count)
{
    if ((!data && count != 0) || count > kMaxStreamBytes)
        return 0;
    StreamObject* s = new (std::nothrow) StreamObject;
    if (!s)
        return 0;
    s->data = static_cast<const uint8_t*>(data);
    s->size = count;
    return AddHandle(HandleKind::Stream, s);
}

int16_t ZAVAPI CloseStream(ZavHandle stream)
{
    return RemoveHandle(stream, HandleKind::Stream) ? 0 : -1;
}

int32_t ZAVAPI SetByteOrder(ZavHandle handle, int32_t order)
{
    if (order != ZAV_LITTLE_ENDIAN && order != ZAV_BIG_ENDIAN)
        return -1;
    HandleKind kind{};
    HandleObject* obj = LookupHandleAny(handle, &kind);
    if (!obj || (kind != HandleKind::File && kind != HandleKind::Storage && kind != HandleKind::Stream))
        return -1;
    static_cast<OrderedObject*>(obj)->byteOrder = order;
    return 0;
}

int32_t ZAVAPI SeekStream(ZavHandle stream, int32_t offset, int32_t origin)
{
    StreamObject* s = FindStream(stream);
    if (!s)
        return -1;
    int64_t base;
    if (origin == 0)
        base = 0;
    else if (origin == 1)
        base = s->position;
    else
        return -1;
    int64_t target = base + offset;
    if (target < 0 || target > (int64_t)kMaxStreamBytes)
        return -1;
    s->position = (uint32_t)target;
    return (int32_t)target;
}

int32_t ZAVAPI TellStream(ZavHandle stream)
{
    StreamObject* s = FindStream(stream);
    return s ? (int32_t)s->position : -1;
}

int32_t ZAVAPI StreamSize(ZavHandle stream)
{
    StreamObject* s = FindStream(stream);
    return s ? (int32_t)s->size : -1;
}

int32_t ZAVAPI ZavStreamBytes(ZavHandle stream, const uint8_t** data, uint32_t* size)
{
    StreamObject* s = FindStream(stream);
    if (!s || !data || !size)
        return -1;
    *data = s->data;
    *size = s->size;
    return (int32_t)s->position;
}

int32_t ZAVAPI ReadBlock(ZavHandle stream, void* out, int32_t bytes)
{
    return ReadBytes(stream, static_cast<uint8_t*>(out), bytes);
}

int32_t ZAVAPI ReadBytes(ZavHandle stream, uint8_t* out, int32_t count)
{
    StreamObject* s = FindStream(stream);
    if (!s || count < 0 || (count > 0 && !out))
        return -1;
    if (count == 1) {
        // The entropy decoder reads one byte per call: keep that path short.
        if (s->position >= s->size)
            return 0;
        *out = s->data[s->position++];
        return 1;
    }
    uint32_t n = AvailableItems(s, 1, (uint32_t)count);
    if (n) {
        memcpy(out, s->data + s->position, n);
        s->position += n;
    }
    return (int32_t)n;
}

namespace {

// The 16- and 32-bit item readers: whole items in the stream's byte order,
// each stored through store(p, out + i).
template <class Item, uint32_t kBytes, class Store>
int32_t ReadItems(ZavHandle stream, Item* out, int32_t count, Store store)
{
    StreamObject* s = FindStream(stream);
    if (!s || count < 0 || (count > 0 && !out))
        return -1;
    uint32_t n = AvailableItems(s, kBytes, (uint32_t)count);
    const uint8_t* p = ItemsAt(s, n);
    bool big = s->byteOrder == ZAV_BIG_ENDIAN;
    for (uint32_t i = 0; i < n; ++i, p += kBytes)
        store(p, big, &out[i]);
    s->position += n * kBytes;
    return (int32_t)n;
}

} // namespace

int32_t ZAVAPI ReadWords(ZavHandle stream, uint16_t* out, int32_t count)
{
    return ReadItems<uint16_t, 2>(stream, out, count,
                                  [](const uint8_t* p, bool big, uint16_t* o) { *o = LoadWord(p, big); });
}

int32_t ZAVAPI ReadLongs(ZavHandle stream, uint32_t* out, int32_t count)
{
    return ReadItems<uint32_t, 4>(stream, out, count,
                                  [](const uint8_t* p, bool big, uint32_t* o) { *o = LoadLong(p, big); });
}

int32_t ZAVAPI ReadFloats(ZavHandle stream, float* out, int32_t count)
{
    return ReadItems<float, 4>(stream, out, count, [](const uint8_t* p, bool big, float* o) {
        uint32_t bits = LoadLong(p, big);
        memcpy(o, &bits, 4);
    });
}

// Records are read whole or not at all: a record that the stream cannot
// complete is neither written to out nor counted, and the position stays at
// its start. A malformed format answers -1.
int32_t ZAVAPI ReadFormatted(ZavHandle stream, const char* format, void* out, int32_t count)
{
    StreamObject* s = FindStream(stream);
    if (!s || !format || count < 0 || (count > 0 && !out))
        return -1;
    RecordLayout layout;
    if (!ParseFormat(format, &layout))
        return -1;
    uint32_t n = AvailableItems(s, layout.recordBytes, (uint32_t)count);
    const uint8_t* p = ItemsAt(s, n);
    uint8_t* o = static_cast<uint8_t*>(out);
    bool big = s->byteOrder == ZAV_BIG_ENDIAN;
    for (uint32_t r = 0; r < n; ++r) {
        for (int k = 0; k < layout.runCount; ++k) {
            const FormatRun& run = layout.runs[k];
            if (run.unitBytes == 1) {
                memcpy(o, p, run.count);
                o += run.count;
                p += run.count;
            } else if (run.unitBytes == 2) {
                for (uint32_t i = 0; i < run.count; ++i, p += 2, o += 2) {
                    uint16_t v = LoadWord(p, big);
                    memcpy(o, &v, 2);
                }
            } else {
                for (uint32_t i = 0; i < run.count; ++i, p += 4, o += 4) {
                    uint32_t v = LoadLong(p, big);
                    memcpy(o, &v, 4);
                }
            }
        }
    }
    s->position += n * layout.recordBytes;
    return (int32_t)n;
}
