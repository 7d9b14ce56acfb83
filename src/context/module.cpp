// The module entry point and the string table. The entry point records the
// instance handle at every call; on this platform it runs through the
// platform layer's module registration, which also serves LoadStringA.
#include "context/module.h"

#include <atomic>
#include <cstring>
#ifndef _WIN32
#include <w32_module.h>
#endif

#include "context/filter_setup.h"

namespace {

// Written by the module entry (on Windows also at thread attach and detach)
// while imports on other threads read it: atomic, though the value stays the same.
std::atomic<HINSTANCE> gInstance{0};

// The same texts as the module's string table (data/ir_fpx.rc on Windows).
#ifndef _WIN32
typedef W32StringResource FilterString;
#else
struct FilterString {
    UINT id;
    const char* text;
};
#endif

const FilterString kStrings[] = {
    {0, "~Defaults"},
    {1, "~Mode"},
    {2, "~Header"},
    {3, "~Default Mode"},
    {4, "Driver"},
    {5, "ColorTableSource"},
    {6, "DefaultFileSpec"},
    {7, "Font"},
    {8, "Color"},
    {9, "FILE"},
    {10, "PROFILE"},
    {11, "Color Mode"},
    {12, "ZAVWMF"},
    {5081, "Resolution"},
    {5117, "FPX Import"},
};
constexpr int kStringCount = (int)(sizeof(kStrings) / sizeof(kStrings[0]));

}  // namespace

// Records the instance handle at every call. There is no language runtime to
// start or stop on this platform, so no call is refused. Windows also calls
// it as the import's worker threads start and end, while the import's own
// thread reads the handle: it is stored only when it changes.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (gInstance.load(std::memory_order_relaxed) != instance)
        gInstance.store(instance, std::memory_order_relaxed);
#ifdef _WIN32
    // Without the support library every later call would fault in the
    // delay-load helper; refusing the load tells the host at LoadLibrary.
    if (reason == DLL_PROCESS_ATTACH && !SupportLibraryFound())
        return FALSE;
#endif
    return TRUE;
}

#ifndef _WIN32
W32_MODULE_ENTRY(DllMain, kStrings, kStringCount)
#endif

HINSTANCE FilterInstance(void) { return gInstance.load(std::memory_order_relaxed); }

int32_t LoadFilterString(UINT id, char* out, int32_t size)
{
    int32_t length = 0;

    if (!out || size <= 0)
        return 0;
    out[0] = '\0';
    HINSTANCE instance = FilterInstance();
    if (instance)
        length = LoadStringA(instance, id, out, size);
    if (length > 0)
        return length;
    // The table is built into this module; reach it directly when the
    // platform cannot (no registration yet).
    for (int i = 0; i < kStringCount; i++) {
        if (kStrings[i].id == id) {
            CopyText(out, size, kStrings[i].text);
            return (int32_t)std::strlen(out);
        }
    }
    return 0;
}
