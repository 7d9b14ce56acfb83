// Option blocks of the support library: the count of live blocks that
// ZavLiveHandles adds in. The blocks themselves are platform global memory
// blocks; their layout and escapes are options.cpp.
#ifndef ZAV_OPTIONS_H
#define ZAV_OPTIONS_H

#include <cstdint>

// Option blocks made by CreateOptionBlock and not yet freed. Hosts free them
// with FreeOptionBlock; a block released with GlobalFree instead is noticed
// here too (its handle no longer names one of our blocks) and stops counting.
int32_t LiveOptionBlocks();

#endif
