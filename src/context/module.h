// The module's own state: the instance handle recorded by the module entry
// point, and the string table that names the profile keys and the titles.
#ifndef FPX_CONTEXT_MODULE_H
#define FPX_CONTEXT_MODULE_H

#include <cstdint>
#include <windows.h>

// String-table entries the filter loads.
constexpr UINT kStringMode = 1;               // "~Mode"
constexpr UINT kStringDriver = 4;             // "Driver"
constexpr UINT kStringColorTableSource = 5;   // "ColorTableSource"
constexpr UINT kStringFont = 7;               // "Font"
constexpr UINT kStringColor = 8;              // "Color"
constexpr UINT kStringFile = 9;               // "FILE"
constexpr UINT kStringResolution = 5081;      // "Resolution"
constexpr UINT kStringTitle = 5117;           // "FPX Import"

// The instance handle of the module, as the last module-entry call recorded it
// (0 before the first one).
HINSTANCE FilterInstance(void);

// Loads string id of the module's string table into out (size bytes, always
// NUL-terminated, cut to fit). Falls back to the built-in text when the
// module's table cannot be reached. Answers the length copied.
int32_t LoadFilterString(UINT id, char* out, int32_t size);

#ifdef _WIN32
// True when the delay-loaded support library can be found (already loaded,
// beside the filter, or by the system's search); loads nothing.
bool SupportLibraryFound(void);
#endif

#endif
