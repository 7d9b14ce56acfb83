// Property-set lookup and the document-type test.
#ifndef FPX_FPX_PROPERTY_SET_H
#define FPX_FPX_PROPERTY_SET_H

#include <cstdint>
#include <zavpic32.h>

// positions[j] = absolute stream position just after the type word of property
// ids[j] in the first section, or 0 when absent. Last occurrence in the section wins.
void LocatePropertyValues(ZavHandle stream, int32_t n, const uint32_t* ids, int32_t* positions);
// Reads the 32-bit value at an absolute stream position; 1 when it was read.
int32_t ReadLongAt(ZavHandle stream, int32_t position, int32_t* value);
// 0 when the Summary Information property set carries the expected format
// identifier, else -23.
int32_t CheckSummaryInformation(ZavHandle file);

#endif
