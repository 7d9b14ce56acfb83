// Module registration for POSIX systems: how a shared library of ours gets its
// instance handle, its own path and its string table, and how its DllMain runs
// at load and unload. Windows does this itself; there this header is empty.
#ifndef W32_MODULE_H
#define W32_MODULE_H

#include "windows.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef BOOL (WINAPI* W32DllMainProc)(HINSTANCE instance, DWORD reason, LPVOID reserved);

// One entry of a module's string table (what a Windows STRINGTABLE resource holds).
typedef struct W32StringResource {
    UINT id;
    const char* text;
} W32StringResource;

// Registers the module containing addressInModule (its path is found from that
// address), keeps a reference to its string table (count entries, static storage)
// and calls entry(instance, DLL_PROCESS_ATTACH, 0) when entry is not null.
// Returns the instance handle, or 0 when the entry refused the load.
W32API HINSTANCE W32AttachModule(const void* addressInModule, W32DllMainProc entry,
                                 const W32StringResource* strings, int count);
// Calls entry(instance, DLL_PROCESS_DETACH, 0) and forgets the module.
W32API void W32DetachModule(HINSTANCE instance);

#ifdef __cplusplus
}
#endif

// Placed once in a library's source: runs DllMain through the platform layer when
// the library is loaded and unloaded.
#define W32_MODULE_ENTRY(dllMain, strings, count)                                       \
    static HINSTANCE w32ModuleInstance_;                                                \
    __attribute__((constructor)) static void w32ModuleAttach_(void)                    \
    {                                                                                   \
        w32ModuleInstance_ = W32AttachModule((const void*)&w32ModuleAttach_, dllMain,  \
                                             strings, count);                           \
    }                                                                                   \
    __attribute__((destructor)) static void w32ModuleDetach_(void)                     \
    {                                                                                   \
        if (w32ModuleInstance_)                                                         \
            W32DetachModule(w32ModuleInstance_);                                        \
    }

#endif
