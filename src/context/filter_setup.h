// The setup record: one movable global block of 12000 + 28 bytes holding the
// configuration of a call, the working fields of a running import and, at
// byte 12000, the ImportOptions exchanged with the host.
#ifndef FPX_CONTEXT_FILTER_SETUP_H
#define FPX_CONTEXT_FILTER_SETUP_H

#include <cstddef>
#include <cstdint>
#include <ir_fpx.h>

constexpr uint32_t kSetupTag = FPX_SETUP_TAG;
constexpr int32_t kTextSize = 260;          // every text field holds 259 characters and a NUL
constexpr int32_t kSetupBytes = 12000 + (int32_t)sizeof(ImportOptions);

// Packed to 4 so that the record keeps its 12028 bytes on 64-bit builds too,
// where the pointer fields would otherwise pad its end to a multiple of 8; the
// pad word keeps every field where natural alignment would put it.
#pragma pack(push, 4)
// The fields before the reserved bytes, written once and laid out twice: on
// their own to measure them, and in the record, padded to put ImportOptions
// at byte 12000 whatever the width of a pointer.
#define FPX_SETUP_FIELDS \
    uint32_t tag; \
    char sourcePath[260]; \
    char driverName[265]; \
    int32_t colorCount; \
    int32_t colorTableCount; \
    uint8_t colorTable[256][3]; \
    char colorNames[256][17]; \
    int32_t fontCount; \
    char fontNames[32][65]; \
    char fontFaces[32][65]; \
    char outputName[260]; \
    char outputDriver[260]; \
    char requestText1[260]; \
    char requestText2[260]; \
    char requestText3[260]; \
    int32_t progressPercent; \
    int32_t progressFrom; \
    int32_t progressTo; \
    ZavHandle pictureContext; \
    char modeSection[260]; \
    char profilePath[260]; \
    char colorTableSource[260]; \
    HostCallbackRecord* hostCallbacks; \
    HGLOBAL libraryHandle; \
    uint32_t pad0; \
    const ImportRequest* importRequest;
struct FilterSetupFields {
    FPX_SETUP_FIELDS
};
struct FilterSetup {
    FPX_SETUP_FIELDS
    uint8_t reserved[12000 - sizeof(FilterSetupFields)];
    ImportOptions importOptions;
};
#undef FPX_SETUP_FIELDS
#pragma pack(pop)
static_assert(offsetof(FilterSetup, importOptions) == 12000, "ImportOptions sit at byte 12000");
static_assert(sizeof(FilterSetup) == (size_t)kSetupBytes, "the setup record is 12000 + 28 bytes");

// Copies text into a field of size bytes, cut to fit and always NUL-terminated.
// A null text leaves the field empty.
void CopyText(char* field, int32_t size, const char* text);

#endif
