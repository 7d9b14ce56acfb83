// GDI objects: the "DISPLAY" device context with its capabilities (a 1920x1080
// screen at 96 dpi, or the pixels per inch FPX_DISPLAY_DPI or the test hook
// sets) and metafile objects (enhanced and old-style)
// that hold a validated copy of their bits, or an adopted block of them; one
// handle table for all of them.
#include "handle_table.h"
#include "w32_private.h"

#include "w32_metafile.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr DWORD kObjDc = 3;
constexpr UINT kMaxMetafileBytes = 1u << 30;
constexpr UINT kEmfHeaderBytes = 88;       // ENHMETAHEADER up to szlMillimeters
constexpr uint32_t kEmfSignature = 0x464D4520;   // " EMF"
constexpr UINT kWmfHeaderBytes = 18;       // METAHEADER

// Display capabilities. Sizes in millimetres follow from the pixels per inch.
constexpr int kDefaultDisplayDpi = 96;
constexpr int kMinDisplayDpi = 24;
constexpr int kMaxDisplayDpi = 1200;
constexpr const char* kDisplayDpiVariable = "FPX_DISPLAY_DPI";
constexpr int kDisplayWidth = 1920;
constexpr int kDisplayHeight = 1080;

// A block taken over by W32AdoptEnhMetaFileBits, given back to its owner's
// release function when the object goes.
struct AdoptedBits {
    W32FreeBits release = nullptr;
    void operator()(BYTE* block) const
    {
        if (release)
            release(block);
    }
};

struct GdiObject {
    DWORD type = 0;
    std::vector<BYTE> bits;   // metafile content; empty for a DC
    std::unique_ptr<BYTE, AdoptedBits> adopted;   // or the content in a block of its owner's
    size_t adoptedBytes = 0;

    const BYTE* Data() const { return adopted ? adopted.get() : bits.data(); }
    size_t Size() const { return adopted ? adoptedBytes : bits.size(); }
};

struct GdiState {
    std::mutex mutex;
    w32::HandleTable<GdiObject> table{w32::kKindGdi};
    bool failDisplay = false;
    int dpiOverride = 0;   // W32SetDisplayDpi; 0: the environment's setting
};

GdiState& State()
{
    static GdiState* state = new GdiState;
    return *state;
}

uint32_t ReadLe32(const BYTE* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A whole decimal number in the range, else 0.
int ParseDpi(const char* text)
{
    if (!text || !*text)
        return 0;
    long value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9' || value > kMaxDisplayDpi)
            return 0;
        value = value * 10 + (*p - '0');
    }
    return value >= kMinDisplayDpi && value <= kMaxDisplayDpi ? (int)value : 0;
}

// The display's pixels per inch: the test hook's, else FPX_DISPLAY_DPI's
// (read at every call, as a live display setting), else 96.
int DisplayDpi(const GdiState& state)
{
    if (state.dpiOverride)
        return state.dpiOverride;
    int fromEnvironment = ParseDpi(std::getenv(kDisplayDpiVariable));
    return fromEnvironment ? fromEnvironment : kDefaultDisplayDpi;
}

bool IsDisplay(LPCSTR name) { return name && w32::EqualNoCase(name, "DISPLAY"); }

HANDLE NewObject(DWORD type, const BYTE* data, size_t bytes)
{
    // Out of memory answers no object: the callers' callers are built
    // without exceptions.
    try {
        GdiObject object;
        object.type = type;
        if (bytes)
            object.bits.assign(data, data + bytes);
        GdiState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        return state.table.Insert(std::move(object));
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

bool DeleteOfType(HANDLE handle, DWORD type)
{
    GdiState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    GdiObject* object = state.table.Find(handle);
    if (!object || object->type != type)
        return false;
    return state.table.Erase(handle);
}

// Copies a metafile's bits: with out null answers the size; else copies
// min(bytes, size) and answers the count; 0 for a handle of another type.
UINT CopyBits(HANDLE handle, DWORD type, UINT bytes, void* out)
{
    GdiState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    GdiObject* object = state.table.Find(handle);
    if (!object || object->type != type)
        return 0;
    UINT total = static_cast<UINT>(object->Size());
    if (!out)
        return total;
    UINT n = bytes < total ? bytes : total;
    if (n)
        std::memcpy(out, object->Data(), n);
    return n;
}

// The bytes of an enhanced metafile's header that are kept: its nBytes, when
// data holds an EMF header record (type 1, size at least 88 bytes, " EMF"
// signature at offset 40) whose nBytes lies within bytes; else 0.
UINT CheckedEmfBytes(UINT bytes, const BYTE* data)
{
    if (!data || bytes < kEmfHeaderBytes || bytes > kMaxMetafileBytes)
        return 0;
    uint32_t type = ReadLe32(data);
    uint32_t headerSize = ReadLe32(data + 4);
    uint32_t total = ReadLe32(data + 48);
    if (type != 1 || ReadLe32(data + 40) != kEmfSignature)
        return 0;
    if (headerSize < kEmfHeaderBytes || headerSize > total || total > bytes)
        return 0;
    return total;
}

}  // namespace

// A device context for the display: driver or device "DISPLAY" (any case);
// any other device, or W32FailDisplayDc set, answers 0.
HDC WINAPI CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR port, const void* mode)
{
    if (!IsDisplay(driver) && !IsDisplay(device))
        return 0;
    {
        GdiState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.failDisplay)
            return 0;
    }
    return NewObject(kObjDc, nullptr, 0);
}

// LOGPIXELSX/Y the display's pixels per inch, HORZRES/VERTRES 1920x1080,
// HORZSIZE/VERTSIZE in mm (rounded) at those pixels per inch; 0 for other
// indices or a handle that is not a DC.
int WINAPI GetDeviceCaps(HDC dc, int index)
{
    int dpi = kDefaultDisplayDpi;
    {
        GdiState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        GdiObject* object = state.table.Find(dc);
        if (!object || object->type != kObjDc)
            return 0;
        dpi = DisplayDpi(state);
    }
    switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY:
        return dpi;
    case HORZRES:
        return kDisplayWidth;
    case VERTRES:
        return kDisplayHeight;
    case HORZSIZE:
        return (kDisplayWidth * 254 + dpi * 5) / (dpi * 10);
    case VERTSIZE:
        return (kDisplayHeight * 254 + dpi * 5) / (dpi * 10);
    default:
        return 0;
    }
}

BOOL WINAPI DeleteDC(HDC dc) { return DeleteOfType(dc, kObjDc); }

// OBJ_DC, OBJ_ENHMETAFILE or OBJ_METAFILE for a live object; 0 otherwise.
DWORD WINAPI GetObjectType(HGDIOBJ handle)
{
    GdiState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    GdiObject* object = state.table.Find(handle);
    return object ? object->type : 0;
}

// Makes an enhanced metafile from a copy of its bits. The data must start with
// an EMF header record (type 1, size at least 88 bytes, " EMF" signature at
// offset 40) whose nBytes lies within bytes; the metafile keeps nBytes bytes.
// Answers 0 for anything else.
HENHMETAFILE WINAPI SetEnhMetaFileBits(UINT bytes, const BYTE* data)
{
    UINT total = CheckedEmfBytes(bytes, data);
    return total ? NewObject(OBJ_ENHMETAFILE, data, total) : 0;
}

// SetEnhMetaFileBits's checks, then the object keeps the block itself.
HENHMETAFILE WINAPI W32AdoptEnhMetaFileBits(UINT bytes, BYTE* data, W32FreeBits release)
{
    UINT total = CheckedEmfBytes(bytes, data);
    if (!total || !release)
        return 0;
    try {
        GdiObject object;
        object.type = OBJ_ENHMETAFILE;
        GdiState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        HANDLE handle = state.table.Insert(std::move(object));
        if (handle) {
            // Owned from here on: nothing below can fail.
            GdiObject* kept = state.table.Find(handle);
            kept->adopted = std::unique_ptr<BYTE, AdoptedBits>(data, AdoptedBits{release});
            kept->adoptedBytes = total;
        }
        return handle;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

BOOL WINAPI W32GetEnhMetaFileBitsPointer(HENHMETAFILE metafile, const void** data, UINT* bytes)
{
    if (data)
        *data = nullptr;
    if (bytes)
        *bytes = 0;
    GdiState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    GdiObject* object = state.table.Find(metafile);
    if (!object || object->type != OBJ_ENHMETAFILE || !data || !bytes)
        return FALSE;
    *data = object->Data();
    *bytes = static_cast<UINT>(object->Size());
    return TRUE;
}

UINT WINAPI GetEnhMetaFileBits(HENHMETAFILE metafile, UINT bytes, LPBYTE out)
{
    return CopyBits(metafile, OBJ_ENHMETAFILE, bytes, out);
}

BOOL WINAPI DeleteEnhMetaFile(HENHMETAFILE metafile) { return DeleteOfType(metafile, OBJ_ENHMETAFILE); }

// Makes an old-style metafile from a copy of all the bytes given; at least the
// 18-byte header must be there.
HMETAFILE WINAPI SetMetaFileBitsEx(UINT bytes, const BYTE* data)
{
    if (!data || bytes < kWmfHeaderBytes || bytes > kMaxMetafileBytes)
        return 0;
    return NewObject(OBJ_METAFILE, data, bytes);
}

UINT WINAPI GetMetaFileBitsEx(HMETAFILE metafile, UINT bytes, LPVOID out)
{
    return CopyBits(metafile, OBJ_METAFILE, bytes, out);
}

BOOL WINAPI DeleteMetaFile(HMETAFILE metafile) { return DeleteOfType(metafile, OBJ_METAFILE); }

int32_t W32LiveGdiObjects(void)
{
    GdiState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.table.Live();
}

void W32SetDisplayDpi(int32_t dpi)
{
    GdiState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.dpiOverride = dpi >= kMinDisplayDpi && dpi <= kMaxDisplayDpi ? dpi : 0;
}

void W32FailDisplayDc(BOOL fail)
{
    GdiState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.failDisplay = fail != 0;
}
