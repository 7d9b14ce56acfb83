// The filter's version export and its version information. The texts also sit
// in the library's ".fpx_version" section, so tools can read them without
// loading the library (objcopy -O binary --only-section=.fpx_version); they
// match the ir_fpx.version file installed beside it.
#include <ir_fpx.h>

__attribute__((used, section(".fpx_version"))) static const char kVersionInfo[] =
    "FileDescription=FPX Graphic Import Filter\n"
    "FileVersion=2.0.6.0\n"
    "FileVersionText=2.00.06\n"
    "FilterDefinitions=FlashPix Format,0,.FPX\n";

// Always 0x2000006.
extern "C" FPX_EXPORT int32_t FPXAPI ZAVGetFilterVersion(void) { return FPX_FILTER_VERSION; }
