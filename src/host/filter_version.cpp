// The filter's version export.
#include <ir_fpx.h>

extern "C" FPX_EXPORT int32_t FPXAPI ZAVGetFilterVersion(void) { return FPX_FILTER_VERSION; }
