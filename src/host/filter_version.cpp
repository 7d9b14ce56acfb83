// The filter's version information (its export is in exports.cpp). The texts
// sit in the library's ".fpx_version" section, so tools can read them without
// loading the library (objcopy -O binary --only-section=.fpx_version); they
// match the ir_fpx.version file installed beside it.
#include <ir_fpx.h>

#include "host/filter_version.h"

__attribute__((used, section(".fpx_version"))) static const char kVersionInfo[] =
    "FileDescription=FPX Graphic Import Filter\n"
    "FileVersion=2.0.6.0\n"
    "FileVersionText=2.00.06\n"
    "FilterDefinitions=FlashPix Format,0,.FPX\n";

int32_t FilterVersion(void) { return FPX_FILTER_VERSION; }
