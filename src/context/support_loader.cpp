// Windows only: where the filter finds zavpic32.dll. The support library is
// delay-loaded; before the first call loads it, this hook tries the copy beside
// the filter, so a host may load the filter from any folder by its full path.
// Without one there, the usual search runs (a host's own copy keeps working).
// The module entry asks SupportLibraryFound at load, so a filter without any
// support library refuses to load instead of failing at its first call.
#ifdef _WIN32
#include <windows.h>
#include <delayimp.h>
#include <string.h>

#include "context/module.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

const char kSupportLibrary[] = "zavpic32.dll";

// The full path of name beside the filter in path (MAX_PATH bytes); false
// when it cannot be formed.
bool PathBesideFilter(const char* name, char* path)
{
    DWORD length = GetModuleFileNameA((HMODULE)&__ImageBase, path, MAX_PATH);
    char* slash = nullptr;
    size_t nameLength = strlen(name);

    if (length == 0 || length >= MAX_PATH)
        return false;
    slash = strrchr(path, '\\');
    if (!slash || (size_t)(slash + 1 - path) + nameLength >= MAX_PATH)
        return false;
    memcpy(slash + 1, name, nameLength + 1);
    return true;
}

FARPROC WINAPI SupportLoaderHook(unsigned notice, PDelayLoadInfo info)
{
    char path[MAX_PATH];

    if (notice != dliNotePreLoadLibrary || !info || !info->szDll)
        return nullptr;
    if (!PathBesideFilter(info->szDll, path))
        return nullptr;
    // A full path: only that file, never a search.
    return (FARPROC)LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace

bool SupportLibraryFound(void)
{
    char path[MAX_PATH];

    // Already in the process (a host's own copy), beside the filter, or where
    // the system's search for a library would find it. Nothing is loaded
    // here: this runs inside the module entry, under the loader's lock.
    if (GetModuleHandleA(kSupportLibrary))
        return true;
    if (PathBesideFilter(kSupportLibrary, path) && GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES)
        return true;
    return SearchPathA(nullptr, kSupportLibrary, nullptr, MAX_PATH, path, nullptr) > 0;
}

extern "C" {
PfnDliHook __pfnDliNotifyHook2 = SupportLoaderHook;
}
#endif
