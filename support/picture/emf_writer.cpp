// Enhanced-metafile record encoding for the picture recorder: appends records
// to one malloc'd block (growth failures turn into a sticky failed flag, never
// an exception across the library boundary) and writes the header last.
#include "emf_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

// Growth without a prediction (or past one): at least this much, and half
// of what is held, so a large picture moves a few times at most (and glibc's
// realloc of a block this size remaps its pages instead of copying them).
constexpr uint64_t kEmfGrowthStep = uint64_t(1) << 20;

bool Resize(EmfWriter* w, uint64_t capacity)
{
    if (w->pinned || capacity == 0 || capacity > kEmfMaxBytes || capacity > (uint64_t)SIZE_MAX)
        return false;
    void* p = std::realloc(w->data, (size_t)capacity);
    if (!p)
        return false;
    // Memory that moved is no longer the memory advised onto huge pages.
    if (p != w->data)
        w->hugePages = false;
    w->data = static_cast<uint8_t*>(p);
    w->capacity = capacity;
    return true;
}

// A reserved block this large is asked to lie on huge pages where the
// system gives them on request: the pixels are written into it once, by
// several threads at a time, and a fault per 4 KiB page costs about as much
// as the copy. Every byte of a reserved block is written, so no more memory
// is held for it.
constexpr uint64_t kHugePageBlock = uint64_t(8) << 20;

#if defined(__linux__) && defined(MADV_HUGEPAGE)
// Whether the system puts memory on huge pages when asked to (read once).
bool HugePagesOnRequest()
{
    static const bool onRequest = [] {
        char text[64] = {0};
        FILE* f = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
        if (!f)
            return false;
        size_t n = std::fread(text, 1, sizeof text - 1, f);
        std::fclose(f);
        text[n] = 0;
        return std::strstr(text, "[always]") != nullptr || std::strstr(text, "[madvise]") != nullptr;
    }();
    return onRequest;
}
#endif

// True when the advice was given.
bool AdviseHugePages(uint8_t* data, uint64_t from, uint64_t to)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t kHugePage = uintptr_t(2) << 20;
    const uintptr_t low = ((uintptr_t)data + (uintptr_t)from + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t high = ((uintptr_t)data + (uintptr_t)to) & ~(kHugePage - 1);
    return high > low && HugePagesOnRequest() &&
           madvise(reinterpret_cast<void*>(low), (size_t)(high - low), MADV_HUGEPAGE) == 0;
#else
    (void)data;
    (void)from;
    (void)to;
    return false;
#endif
}

// Appends bytes (the caller checked them against the limit) without clearing
// them; answers their start or null (failed set).
uint8_t* AppendRaw(EmfWriter* w, uint64_t bytes)
{
    uint64_t need = w->size + bytes;
    if (need > w->capacity) {
        uint64_t next = std::max(need, w->capacity + std::max(w->capacity / 2, kEmfGrowthStep));
        if (!Resize(w, std::min(next, kEmfMaxBytes)) && !Resize(w, need)) {
            w->failed = true;
            return nullptr;
        }
    }
    uint8_t* p = w->data + w->size;
    w->size = need;
    return p;
}

// Checks a record's size against the limit and appends it uncleared with its
// type and size written.
uint8_t* AppendRecordHead(EmfWriter* w, uint32_t type, uint64_t bytes)
{
    if (w->failed)
        return nullptr;
    // Room for the EOF record that Finish still appends.
    if (bytes < 8 || bytes % 4 || w->size + bytes + kEmfEofBytes > kEmfMaxBytes) {
        w->failed = true;
        return nullptr;
    }
    uint8_t* p = AppendRaw(w, bytes);
    if (!p)
        return nullptr;
    PutLe32(p, type);
    PutLe32(p + 4, (uint32_t)bytes);
    ++w->records;
    return p;
}

void PutRect(uint8_t* p, const EmfRect& r)
{
    PutLe32(p, (uint32_t)r.left);
    PutLe32(p + 4, (uint32_t)r.top);
    PutLe32(p + 8, (uint32_t)r.right);
    PutLe32(p + 12, (uint32_t)r.bottom);
}

} // namespace

uint64_t DibStride(uint64_t width, uint32_t bits)
{
    return (width * bits + 31) / 32 * 4;
}

uint64_t StretchDiBitsBytes(int32_t dibWidth, int32_t dibRows, int32_t bits)
{
    uint64_t bitsBytes = DibStride((uint64_t)dibWidth, (uint32_t)bits) * (uint64_t)dibRows;
    uint64_t bmiBytes = kBitmapInfoHeaderBytes + (bits == 8 ? 256u * 4u : 0u);
    return kStretchDiBitsFixedBytes + bmiBytes + bitsBytes;
}

uint64_t PolygonBytes(uint32_t count, bool small)
{
    return (28 + (small ? 4u : 8u) * (uint64_t)count + 3) / 4 * 4;
}

EmfWriter::~EmfWriter()
{
    std::free(data);
}

bool EmfStart(EmfWriter* w)
{
    w->records = 0;
    w->size = 0;
    w->failed = false;
    if (w->capacity < kEmfHeaderBytes && !Resize(w, kEmfHeaderBytes)) {
        w->failed = true;
        return false;
    }
    std::memset(w->data, 0, kEmfHeaderBytes);
    w->size = kEmfHeaderBytes;
    return true;
}

bool EmfReserve(EmfWriter* w, uint64_t total)
{
    if (w->failed || total > kEmfMaxBytes)
        return false;
    if (total > w->capacity) {
        if (!Resize(w, total))
            return false;
        if (total >= kHugePageBlock)
            w->hugePages = AdviseHugePages(w->data, w->size, total);
    }
    w->reserved = true;
    return true;
}

void EmfPin(EmfWriter* w)
{
    w->pinned = true;
}

void EmfUnpin(EmfWriter* w)
{
    w->pinned = false;
    w->reserved = false;
}

void EmfPrepare(EmfWriter* w, uint64_t from, uint64_t to)
{
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    // On 4 KiB pages the calling thread would fault in alone what the
    // workers fault in together: only a block on huge pages is prepared.
    constexpr uintptr_t kPage = 4096;
    if (!w->hugePages || from >= to || to > w->capacity)
        return;
    const uintptr_t start = (uintptr_t)w->data;
    uintptr_t low = (start + (uintptr_t)from) & ~(kPage - 1);
    if (low < start)
        low = (start + kPage - 1) & ~(kPage - 1);
    const uintptr_t high = (start + (uintptr_t)to) & ~(kPage - 1);   // whole pages of the block only
    if (high > low)
        madvise(reinterpret_cast<void*>(low), (size_t)(high - low), MADV_POPULATE_WRITE);   // contents unchanged
#else
    (void)w;
    (void)from;
    (void)to;
#endif
}

uint8_t* EmfTakeBytes(EmfWriter* w, uint64_t* size)
{
    uint8_t* p = w->data;
    *size = w->size;
    w->data = nullptr;
    w->size = w->capacity = 0;
    w->records = 0;
    w->failed = true;
    w->pinned = false;
    w->reserved = false;
    w->hugePages = false;
    return p;
}

void EmfRelease(EmfWriter* w)
{
    uint64_t size = 0;
    std::free(EmfTakeBytes(w, &size));
}

uint8_t* EmfAppendRecord(EmfWriter* w, uint32_t type, uint64_t bytes)
{
    uint8_t* p = AppendRecordHead(w, type, bytes);
    if (p)
        std::memset(p + 8, 0, (size_t)(bytes - 8));
    return p;
}

bool EmfAppendSimple(EmfWriter* w, uint32_t type)
{
    return EmfAppendRecord(w, type, 8) != nullptr;
}

bool EmfAppendRestoreDc(EmfWriter* w, int32_t relative)
{
    uint8_t* p = EmfAppendRecord(w, kEmrRestoreDc, kEmfRestoreDcBytes);
    if (!p)
        return false;
    PutLe32(p + 8, (uint32_t)relative);
    return true;
}

bool EmfAppendSelectClipPath(EmfWriter* w, uint32_t mode)
{
    uint8_t* p = EmfAppendRecord(w, kEmrSelectClipPath, 12);
    if (!p)
        return false;
    PutLe32(p + 8, mode);
    return true;
}

bool EmfAppendClipPath(EmfWriter* w, const std::vector<std::vector<int32_t>>& polygons)
{
    bool ok = EmfAppendSimple(w, kEmrSaveDc) && EmfAppendSimple(w, kEmrBeginPath);
    for (size_t i = 0; ok && i < polygons.size(); ++i)
        ok = EmfAppendPolygon(w, polygons[i].data(), (uint32_t)(polygons[i].size() / 2));
    return ok && EmfAppendSimple(w, kEmrEndPath) && EmfAppendSelectClipPath(w, kRgnCopy);
}

bool EmfAppendHalftone(EmfWriter* w)
{
    uint8_t* mode = EmfAppendRecord(w, kEmrSetStretchBltMode, 12);
    if (!mode)
        return false;
    PutLe32(mode + 8, kStretchHalftone);
    return EmfAppendRecord(w, kEmrSetBrushOrgEx, 16) != nullptr;   // origin (0, 0)
}

void EmfTruncate(EmfWriter* w, uint64_t offset, uint32_t records)
{
    if (offset < kEmfHeaderBytes || offset > w->size || records > w->records)
        return;
    w->size = offset;
    w->records -= records;
}

bool EmfAppendPolygon(EmfWriter* w, const int32_t* xy, uint32_t count)
{
    if (count == 0)
        return false;
    EmfRect box = {xy[0], xy[1], xy[0], xy[1]};
    bool small = true;
    for (uint32_t i = 0; i < count; ++i) {
        int32_t x = xy[2 * i], y = xy[2 * i + 1];
        box.left = std::min(box.left, x);
        box.right = std::max(box.right, x);
        box.top = std::min(box.top, y);
        box.bottom = std::max(box.bottom, y);
        if (x < -32768 || x > 32767 || y < -32768 || y > 32767)
            small = false;
    }
    uint8_t* p = EmfAppendRecord(w, small ? kEmrPolygon16 : kEmrPolygon, PolygonBytes(count, small));
    if (!p)
        return false;
    PutRect(p + 8, box);
    PutLe32(p + 24, count);
    uint8_t* q = p + 28;
    for (uint32_t i = 0; i < count; ++i) {
        if (small) {
            PutLe16(q, (uint16_t)(int16_t)xy[2 * i]);
            PutLe16(q + 2, (uint16_t)(int16_t)xy[2 * i + 1]);
            q += 4;
        } else {
            PutLe32(q, (uint32_t)xy[2 * i]);
            PutLe32(q + 4, (uint32_t)xy[2 * i + 1]);
            q += 8;
        }
    }
    return true;
}

uint8_t* EmfAppendStretchDiBits(EmfWriter* w, const EmfRect& bounds, int32_t xDest, int32_t yDest, int32_t cxDest,
                                int32_t cyDest, int32_t dibWidth, int32_t dibRows, int32_t bits,
                                const uint8_t (*palette)[4], uint32_t* stride)
{
    if (dibWidth <= 0 || dibRows <= 0 || (bits != 8 && bits != 24)) {
        w->failed = true;
        return nullptr;
    }
    uint64_t rowBytes = DibStride((uint64_t)dibWidth, (uint32_t)bits);
    uint64_t bmiBytes = kBitmapInfoHeaderBytes + (bits == 8 ? 256u * 4u : 0u);
    // The fixed part and the bitmap header are written whole below; of the
    // pixel rows only the padding is cleared, the caller writes the rest.
    uint8_t* p = AppendRecordHead(w, kEmrStretchDiBits, StretchDiBitsBytes(dibWidth, dibRows, bits));
    if (!p)
        return nullptr;
    EmfResizeStretchDiBits(p, bounds, xDest, yDest, cxDest, cyDest, dibWidth, dibRows, bits);
    PutLe32(p + 32, 0);                       // xSrc
    PutLe32(p + 36, 0);                       // ySrc
    PutLe32(p + 48, kStretchDiBitsFixedBytes);
    PutLe32(p + 52, (uint32_t)bmiBytes);
    PutLe32(p + 56, (uint32_t)(kStretchDiBitsFixedBytes + bmiBytes));
    PutLe32(p + 64, 0);                       // DIB_RGB_COLORS
    PutLe32(p + 68, kSrcCopy);

    uint8_t* bmi = p + kStretchDiBitsFixedBytes;
    PutLe32(bmi, kBitmapInfoHeaderBytes);
    PutLe16(bmi + 12, 1);                     // planes
    PutLe16(bmi + 14, (uint16_t)bits);
    PutLe32(bmi + 16, 0);                     // BI_RGB
    PutLe32(bmi + 24, 3780);                  // 96 pixels per inch
    PutLe32(bmi + 28, 3780);
    PutLe32(bmi + 32, bits == 8 ? 256 : 0);
    PutLe32(bmi + 36, 0);
    if (bits == 8)
        std::memcpy(bmi + kBitmapInfoHeaderBytes, palette, 256 * 4);
    uint8_t* pixels = p + kStretchDiBitsFixedBytes + bmiBytes;
    const uint64_t used = (uint64_t)dibWidth * (uint64_t)(bits / 8);
    if (used < rowBytes)
        for (uint64_t row = 0; row < (uint64_t)dibRows; ++row)
            std::memset(pixels + row * rowBytes + used, 0, (size_t)(rowBytes - used));
    *stride = (uint32_t)rowBytes;
    return pixels;
}

void EmfResizeStretchDiBits(uint8_t* p, const EmfRect& bounds, int32_t xDest, int32_t yDest, int32_t cxDest,
                            int32_t cyDest, int32_t dibWidth, int32_t dibRows, int32_t bits)
{
    const uint64_t bitsBytes = DibStride((uint64_t)dibWidth, (uint32_t)bits) * (uint64_t)dibRows;
    PutLe32(p + 4, (uint32_t)StretchDiBitsBytes(dibWidth, dibRows, bits));
    PutRect(p + 8, bounds);
    PutLe32(p + 24, (uint32_t)xDest);
    PutLe32(p + 28, (uint32_t)yDest);
    PutLe32(p + 40, (uint32_t)dibWidth);      // cxSrc
    PutLe32(p + 44, (uint32_t)dibRows);       // cySrc
    PutLe32(p + 60, (uint32_t)bitsBytes);
    PutLe32(p + 72, (uint32_t)cxDest);
    PutLe32(p + 76, (uint32_t)cyDest);
    uint8_t* bmi = p + kStretchDiBitsFixedBytes;
    PutLe32(bmi + 4, (uint32_t)dibWidth);
    PutLe32(bmi + 8, (uint32_t)dibRows);      // positive: bottom-up
    PutLe32(bmi + 20, (uint32_t)bitsBytes);
}

bool EmfFinish(EmfWriter* w, const EmfRect& bounds, const EmfRect& frame, int32_t pixelsPerInch)
{
    uint8_t* eof = EmfAppendRecord(w, kEmrEof, kEmfEofBytes);
    if (!eof || w->size < kEmfHeaderBytes)
        return false;
    PutLe32(eof + 8, 0);     // nPalEntries
    PutLe32(eof + 12, 16);   // offPalEntries: where entries would start
    PutLe32(eof + 16, 20);   // SizeLast: this record's size

    uint8_t* h = w->data;
    std::memset(h, 0, kEmfHeaderBytes);
    PutLe32(h, kEmrHeader);
    PutLe32(h + 4, kEmfHeaderBytes);
    PutRect(h + 8, bounds);
    PutRect(h + 24, frame);
    PutLe32(h + 40, kEmfSignature);
    PutLe32(h + 44, 0x10000);
    PutLe32(h + 48, (uint32_t)w->size);
    PutLe32(h + 52, w->records + 1);
    PutLe16(h + 56, 1);                       // handle 0: the metafile itself
    PutLe32(h + 72, (uint32_t)(kDeviceInchesX * pixelsPerInch));
    PutLe32(h + 76, (uint32_t)(kDeviceInchesY * pixelsPerInch));
    PutLe32(h + 80, kDeviceMillimetresX);
    PutLe32(h + 84, kDeviceMillimetresY);
    // 88..99: no pixel format, no OpenGL.
    PutLe32(h + 100, kDeviceMicrometresX);
    PutLe32(h + 104, kDeviceMicrometresY);
    return true;
}
