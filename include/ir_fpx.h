// The FlashPix import filter's public interface: the twelve exports, the host
// records they exchange and the result codes. C linkage; the records keep the
// field order and widths hosts rely on (handles are 32-bit values).
#ifndef IR_FPX_H
#define IR_FPX_H

#include <stdint.h>
#include <windows.h>
#include <zavpic32.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(FPX_BUILDING_FILTER)
#define FPX_EXPORT __attribute__((visibility("default")))
#else
#define FPX_EXPORT
#endif
#define FPXAPI WINAPI

#define FPX_FILTER_VERSION 0x2000006
#define FPX_SETUP_TAG 0xffeeddccu

// ---- result codes
enum FpxCode {
    kFpxOk = 0,
    kFpxCannotOpen = 7,           // the file cannot be opened as a compound file
    kFpxNotDocument = -23,        // not a FlashPix document, or an unsupported JPEG process
    kFpxMissing = 14,             // a storage, stream or tile cannot be reached
    kFpxBadJpeg = 21,             // malformed JPEG structure
    kFpxNoMemory = 27,            // out of memory, or no display device context
    kFpxStopped = 61,             // stopped by the host
    // The picture output's failures, each standing for a family of support
    // library statuses (ZavStatus, include/zavpic32.h):
    kFpxOutputRefused = 9,        // kZavOutputFailed with kZavDetailRefused
    kFpxPictureRefused = 12,      // kZavNoContext .. kZavContextLast: a call the context refuses
    kFpxOutputDevice = 13,        // kZavDeviceFirst .. kZavDeviceLast
    kFpxOutputOpen = 15,          // kZavOutputOpen
    kFpxOutputWrite = 19,         // kZavOutputWrite, kZavOutputWriteLast
    kFpxPictureBounds = 23,       // kZavPictureBounds
    kFpxOutputDriver = 25,        // kZavOutputDriver
    kFpxLibraryFailure = 26,      // any other status of the support library
    kFpxPictureStatus = 65,       // kZavPictureStatus
    kFpxNoPreferences = 5315,     // no preference handle / no setup record
    kFpxRefused = 5355,           // the host's option block refuses imports
    kFpxBadSetupHandle = -7,      // DestroySetup of a handle that cannot be locked
    kFpxFileInfoShort = 17921,    // record too short for the field
    kFpxFileInfoBad = 17922       // a file-information value cannot be stored
};

// ---- notices: host callback kind 1 (kZavCallbackNotice), sent while an
// import goes on; they do not make it fail
enum FpxNotice {
    // Tiles that could not be decoded (or have a compression this filter does
    // not know) and show mid-grey: value1 the count, value2 the image's tiles.
    // Sent once, after the last tile row, when value1 is not 0. When no tile
    // could be decoded the import fails with kFpxMissing after this notice.
    kFpxNoticeDamagedTiles = 1
};

// ---- failure details: a kind-3 message that says more about its code holds
// one of these in its first message argument, its values in the next ones
enum FpxFailureDetail {
    // Code 27: the picture would pass what a picture can hold; refused before
    // any tile is decoded. Arguments: 1 width, 2 height, 3 bits per pixel,
    // 4 and 5 the predicted metafile bytes (low, high 32 bits), 6 and 7 the
    // limit (low, high 32 bits).
    kFpxDetailPictureTooLarge = 1,
    // Code 14: no tile of the image could be decoded. Arguments: 1 the tiles.
    kFpxDetailNoTileDecoded = 2,
    // Code 27: the stored placement flattens the image to a line or a point
    // (its frame or its placed image covers no pixel); refused before any
    // tile is decoded. No arguments.
    kFpxDetailNoArea = 3
};

// ---- option escapes: OptionEscape codes of the host's option block, and the
// codes EscapeSetup handles itself (81, 82, 84; the others go to OptionEscape)
enum FpxEscape {
    kEscapeDialogFlag = 3,          // 16 bits, set to 0 on a block the filter makes
    kEscapeRefuseImports = 4,       // 16 bits out: nonzero refuses imports
    kEscapeMonitorValue = 26,       // 32 bits out: handed to the import monitor
    kEscapeInfoByte = 40,           // 1 byte, set to 255 by GetFilterInfo
    kEscapePutOptions = 42,         // the 28 bytes of ImportOptions in
    kEscapeGetOptions = 43,         // the 28 bytes of ImportOptions out
    kEscapeReaderValue = 81,        // ImportOptions.readerValue = the value itself
    kEscapeByteOption = 82,         // ImportOptions.byteOption = the byte at value
    kEscapeResolutionChoice = 84,   // ImportOptions.resolutionChoice = the 16 bits at value
    // Options of this filter's own, in ImportOptions' reserved bytes; never
    // saved into the profile.
    kEscapeStoredResolution = 85,   // storedResolution = 1 + the 16-bit number at value; -1 clears it
    kEscapeThreadCount = 86         // threadCount = the 16 bits at value (0 clears it)
};

// ---- host records
// The host's description of the source file (read only).
typedef struct SourceSpec {
    uint8_t hostFlags[8];
    HGLOBAL memoryHandle;   // whole file image; used when path is empty (ImportGR, ImportCB)
    char path[260];
} SourceSpec;

// The picture handed back to the host.
typedef struct PictureResult {
    HANDLE picture;   // metafile handle; 0 when no picture was produced
    int32_t left, top, right, bottom;
    int32_t unitsPerInch;
} PictureResult;

// Built by the entry points (or a framework host) and passed to ImportFile.
typedef struct ImportRequest {
    uint16_t flags;
    uint16_t reserved0;
    HGLOBAL setup;             // FilterSetup block
    HGLOBAL libraryHandle;     // the host's option block
    const char* text1;         // may be null
    const char* text2;
    const char* text3;
    HostCallbackRecord* callbacks;
    uint32_t requestValue;     // first word of the stream-reader descriptor
    uint32_t reserved;
} ImportRequest;

// The 28-byte options exchanged with the host's option block (escapes 43 / 42).
// Bytes 8 to 11 hold this filter's own options, each 0 when not set; the
// rest of the reserved bytes stay as the host wrote them.
typedef struct ImportOptions {
    uint32_t readerValue;      // nonzero: read the file through the host's stream reader
    uint32_t byteOption;
    // Bytes 8-9: 1 + N takes stored resolution N (0 the smallest; an N beyond
    // the stored ones the largest) in place of resolutionChoice.
    uint16_t storedResolution;
    // Bytes 10-11: threads an import may decode on (at most the processors);
    // when 0 the environment variable FPX_THREADS limits them.
    uint16_t threadCount;
    uint8_t reserved[12];
    int16_t resolutionChoice;  // 0 smallest, 1 middle, any other the full size
    uint8_t reserved2[2];
} ImportOptions;

// The host's file-information record; its first field gives its length.
typedef struct FileInfoRecord {
    uint32_t recordSize;
    uint32_t reserved4;
    double value8;
    int32_t imageWidth;
    uint32_t reserved20;
    double value24;
    int32_t imageHeight;
    int32_t value36;
    int32_t value40;
    int32_t bitsPerPixel;
    int32_t value48;
    int32_t value52;
    uint32_t validFlags;
} FileInfoRecord;

// ---- exports (ordinals 1 to 10, 101, 109)
FPX_EXPORT int16_t FPXAPI GetFilterInfo(int16_t interfaceVersion, const char* profileName, HGLOBAL* optionBlock,
                                        void* fileTypes);
FPX_EXPORT int16_t FPXAPI ImportGR(HDC dc, const SourceSpec* source, PictureResult* picture, HGLOBAL preferences);
FPX_EXPORT void FPXAPI GetFilterPref(HINSTANCE instance, HWND owner, HGLOBAL optionBlock, uint16_t flags);
FPX_EXPORT int32_t FPXAPI ImportEmbeddedGR(HDC dc, const SourceSpec* source, PictureResult* picture,
                                           HGLOBAL preferences, uint32_t unused, const char* outputName);
FPX_EXPORT HGLOBAL FPXAPI CreateSetup(HINSTANCE instance, const char* profileName, const char* modeSection,
                                      uint32_t reserved);
FPX_EXPORT int16_t FPXAPI ImportCB(HDC dc, const SourceSpec* source, PictureResult* picture, HGLOBAL preferences,
                                   uint32_t requestValue, uint32_t readerValue);
FPX_EXPORT int32_t FPXAPI DestroySetup(HGLOBAL setup);
FPX_EXPORT int32_t FPXAPI EditSetup(uint32_t a, uint32_t b, uint32_t c);
FPX_EXPORT int32_t FPXAPI EscapeSetup(HGLOBAL handle, int32_t code, int32_t byteCount, const void* value, void* out,
                                      int32_t saveFlag);
FPX_EXPORT int32_t FPXAPI GetFileInfo(const char* fileName, FileInfoRecord* record, HGLOBAL memory, uint32_t reserved);
FPX_EXPORT int32_t FPXAPI ImportFile(uint32_t reserved, const char* outputDriver, const char* outputName,
                                     const char* sourcePath, const ImportRequest* request);
FPX_EXPORT int32_t FPXAPI ZAVGetFilterVersion(void);

#ifdef __cplusplus
}
#endif

#endif
