// Test and host hooks of the POSIX Win32 subset: live-block counters, a switch
// that makes the Nth global allocation fail, the Windows directory override and
// the display's pixels per inch.
// Not part of Win32; only tests and our own hosts include this header.
#ifndef W32_TEST_H
#define W32_TEST_H

#include "windows.h"

#ifdef __cplusplus
extern "C" {
#endif

W32API int32_t W32LiveGlobalBlocks(void);
W32API int32_t W32LiveLocalBlocks(void);
W32API int32_t W32LiveGdiObjects(void);   // DCs and metafiles
// The nth GlobalAlloc/GlobalReAlloc from now (1 = the next) fails; 0 disarms.
W32API void W32FailGlobalAllocAt(int32_t nth);
// Counts GlobalAlloc/GlobalReAlloc calls since the process started.
W32API int32_t W32GlobalAllocCalls(void);
// Replaces the Windows directory (null restores the built-in one).
W32API void W32SetWindowsDirectory(const char* path);
// The display's pixels per inch (LOGPIXELSX/Y), 24 to 1200; any other value
// (0) gives back the setting of the environment variable FPX_DISPLAY_DPI, or
// 96 without one.
W32API void W32SetDisplayDpi(int32_t dpi);
// Makes CreateDCA("DISPLAY") fail while set.
W32API void W32FailDisplayDc(BOOL fail);
// Makes CreateThread find its handle table full while set.
W32API void W32FailThreadHandles(BOOL fail);

#ifdef __cplusplus
}
#endif

#endif
