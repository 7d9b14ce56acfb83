// The file-information query (the body of GetFileInfo) and its field setter.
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

// Opens the file from the memory block when the name is empty (the block is
// unlocked again afterwards), else by name; clears the record from byte 4 to
// its stated size and fills width, height and bits per pixel. 0, 14 or 17922.
int32_t QueryFileInfo(const char* fileName, FileInfoRecord* record, HGLOBAL memory);

#endif
