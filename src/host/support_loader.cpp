// Windows only: where the filter finds zavpic32.dll. The support library is
// delay-loaded; before the first call loads it, this hook tries the copy beside
// the filter, so a host may load the filter from any folder by its full path.
// Without one there, the usual search runs (a host's own copy keeps working).
#ifdef _WIN32
#include <windows.h>
#include <delayimp.h>
#include <string.h>

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

FARPROC WINAPI SupportLoaderHook(unsigned notice, PDelayLoadInfo info)
{
    char path[MAX_PATH];
    DWORD length = 0;
    char* slash = nullptr;
    size_t nameLength = 0;

    if (notice != dliNotePreLoadLibrary || !info || !info->szDll)
        return nullptr;
    length = GetModuleFileNameA((HMODULE)&__ImageBase, path, sizeof(path));
    if (length == 0 || length >= sizeof(path))
        return nullptr;
    slash = strrchr(path, '\\');
    if (!slash)
        return nullptr;
    nameLength = strlen(info->szDll);
    if ((size_t)(slash + 1 - path) + nameLength >= sizeof(path))
        return nullptr;
    memcpy(slash + 1, info->szDll, nameLength + 1);
    // A full path: only that file, never a search.
    return (FARPROC)LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace

extern "C" {
PfnDliHook __pfnDliNotifyHook2 = SupportLoaderHook;
}
#endif
