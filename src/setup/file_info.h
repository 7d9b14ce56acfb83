// The file-information query's field setter.
#ifndef FPX_SETUP_FILE_INFO_H
#define FPX_SETUP_FILE_INFO_H

#include <cstdint>
#include <ir_fpx.h>

enum FileInfoField {
    kFileInfoWidth,          // imageWidth, offset 16, flag 0x4
    kFileInfoHeight,         // imageHeight, offset 32, flag 0x8
    kFileInfoBitsPerPixel    // bitsPerPixel, offset 44, flag 0x40
};

// Stores a positive value into a field the record is long enough to hold and
// sets its flag when the record holds validFlags. 0, 17921 (record too short
// for the field) or 17922 (value not positive).
int32_t SetFileInfoField(FileInfoRecord* record, FileInfoField field, int32_t value);

#endif
