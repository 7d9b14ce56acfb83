// Private to platform/: pulls in the public Win32 subset with exports visible,
// and the helpers shared between the platform's files (Windows directory,
// path spelling). Nothing outside platform/ includes this header.
#ifndef W32_PRIVATE_H
#define W32_PRIVATE_H

#ifndef W32_BUILDING_PLATFORM
#define W32_BUILDING_PLATFORM 1
#endif
#include "windows.h"
#include "w32_test.h"

#include <string>

#pragma GCC visibility push(hidden)
namespace w32 {

// The current Windows directory (override or built-in), without a trailing '/'
// unless it is the root.
std::string WindowsDirectory();

// Turns a Windows-style name into a POSIX path: every '\\' becomes '/'.
std::string PosixPath(const char* name);

// True when the name names a directory part ('/' or '\\' anywhere in it).
bool HasDirectory(const char* name);

// Case-insensitive comparison of two single-byte texts (ASCII folding only).
bool EqualNoCase(const std::string& a, const std::string& b);

}  // namespace w32
#pragma GCC visibility pop

#endif
