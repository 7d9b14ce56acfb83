// The filter's version, kept beside its version information so that whatever
// links the version export also links the ".fpx_version" section.
#ifndef FPX_HOST_FILTER_VERSION_H
#define FPX_HOST_FILTER_VERSION_H

#include <cstdint>

// Always 0x2000006.
int32_t FilterVersion(void);

#endif
