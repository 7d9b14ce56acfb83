// The support library's interface: compound-file storages and streams with
// byte-order control, the picture recorder (enhanced metafile), option blocks
// and escapes, the import monitor, the preferences dialog and path utilities.
// Every handle is a nonzero 32-bit value; 0 means failure or absence.
#ifndef ZAVPIC32_H
#define ZAVPIC32_H

#include <stdint.h>
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZAVAPI WINAPI
#if defined(ZAV_BUILDING_LIBRARY)
#define ZAV_EXPORT __attribute__((visibility("default")))
#else
#define ZAV_EXPORT
#endif

typedef uint32_t ZavHandle;

#ifdef _WIN32
// Against the real <windows.h>, the support library's path operations would
// clash with the GDI functions of the same names; the library exports them
// under these names there.
#define BeginPath ZavBeginPath
#define EndPath ZavEndPath
#define SelectClipPath ZavSelectClipPath
#endif

// ---------------------------------------------------------------- host records
// The host's callback: user data, kind, code, three values and an array of ten
// 32-bit message arguments (or null). A nonzero answer asks the import to stop.
typedef int32_t(CALLBACK* HostCallback)(uint32_t userData, int32_t kind, int32_t code, int32_t value1,
                                        int32_t value2, int32_t value3, int32_t* args);
// Callback kinds: 0 progress, 1 a notice (the import goes on and its result
// stays as it is; code names the notice, value1 and value2 its numbers), 2 a
// stop confirmation, 3 a failure message.
// Statuses of the library's operations (16-bit, 0 = success). The filter maps
// each family to one of its own codes (FpxCode, include/ir_fpx.h); statuses
// of one family are interchangeable to it.
enum ZavStatus {
    kZavOk = 0,
    kZavPictureStatus = 20,
    kZavNoContext = 21,        // no such picture context (null, stale or foreign handle)
    kZavWrongState = 22,       // the call does not fit the context's state
    kZavBadArgument = 23,      // an argument is out of range
    kZavContextLast = 26,      // last of the context family that begins at 21
    kZavAdvisory = 76,         // a notice, not a failure
    kZavDeviceFirst = 161,
    kZavDeviceLast = 166,
    kZavOutputDriver = 168,
    kZavNoMemory = 300,        // the picture cannot be held; it is lost
    kZavPictureBounds = 301,
    kZavOutputFailed = 302,    // its secondary value says more (kZavDetailRefused)
    kZavOutputOpen = 303,
    kZavOutputWrite = 304,
    kZavOutputWriteLast = 305,
    kZavStopped = 901,         // stopped by the host through the monitor
    kZavDetailRefused = 269    // secondary value of kZavOutputFailed
};

enum ZavCallbackKind {
    kZavCallbackProgress = 0,
    kZavCallbackNotice = 1,
    kZavCallbackStopQuery = 2,
    kZavCallbackFailure = 3
};

// Built by the import entry points; the picture output fills its picture part
// when the output is closed.
typedef struct HostCallbackRecord {
    uint16_t flags;
    uint16_t reserved0;
    uint32_t userData;
    HostCallback callback;      // null: no progress calls, no messages
    uint32_t reserved1;
    uint32_t reserved2;
    HDC deviceContext;
    HANDLE pictureHandle;       // in: memory block of a file image or 0; out: metafile
    int32_t left, top, right, bottom;
    int32_t unitsPerInch;       // 0 when the picture gives none
    uint32_t reserved3;
    uint32_t reserved4;
} HostCallbackRecord;

// ---------------------------------------------------------------- library
// Version of the library (0x2000006 for this one).
ZAV_EXPORT int32_t ZAVAPI GetLibraryVersion(void);
// Test hook: makes GetLibraryVersion answer version; 0 restores the real value.
ZAV_EXPORT void ZAVAPI ZavSetReportedVersion(int32_t version);
// Live handles of every kind (files, storages, streams, picture contexts,
// option blocks, monitors, registered readers). Tests compare before/after.
ZAV_EXPORT int32_t ZAVAPI ZavLiveHandles(void);

// ---------------------------------------------------------------- compound files
// Six pointer-sized words handed to OpenCompoundFile with a null path or with
// the stream-reader form.
//  memory image:  words[0] = address of a variable holding the block's address,
//                 words[1] = size in bytes, the rest 0. The memory is not copied;
//                 it must stay valid until the file is closed.
//  stream reader: words[0] = requestValue (given to the reader), words[4] = the
//                 token of a registered reader, the rest 0.
typedef struct ZavSourceDescriptor {
    uintptr_t words[6];
} ZavSourceDescriptor;

// A host stream reader, registered with ZavRegisterStreamReader. read copies up
// to count bytes at offset into buffer and answers the number copied (negative:
// failure); size answers the stream's total size in bytes (negative: unknown,
// which makes the open fail).
typedef struct ZavStreamReader {
    void* context;
    int32_t (*read)(void* context, uint32_t requestValue, uint64_t offset, void* buffer, uint32_t count);
    int64_t (*size)(void* context, uint32_t requestValue);
} ZavStreamReader;
// Registers a reader (copied) and answers its nonzero 32-bit token (0: failure).
ZAV_EXPORT uint32_t ZAVAPI ZavRegisterStreamReader(const ZavStreamReader* reader);
ZAV_EXPORT void ZAVAPI ZavUnregisterStreamReader(uint32_t token);

// Opens a compound file (versions 3 and 4). path non-null and descriptor null:
// by path. descriptor non-null: words[4] != 0 selects the stream-reader form
// (path is then only a display name), otherwise the memory-image form. Answers
// the file handle, or 0 when the bytes are not a readable compound file.
ZAV_EXPORT ZavHandle ZAVAPI OpenCompoundFile(const char* path, const ZavSourceDescriptor* descriptor);
ZAV_EXPORT int16_t ZAVAPI CloseCompoundFile(ZavHandle file);
// How many bytes a compound file holds and how many its header and allocation
// table claim: up to the end of the last sector in use, or of any sector the
// header or the table names. claimed > present is a file cut short; the count
// is known even when the file can no longer be opened. Answers 0; 1 when part
// of the allocation table lies past the end, so that claimed is only a lower
// bound; -1 when the source cannot be read or does not start with a
// compound-file header.
ZAV_EXPORT int32_t ZAVAPI ZavMeasureCompoundFile(const char* path, const ZavSourceDescriptor* descriptor,
                                                 uint64_t* present, uint64_t* claimed);
// Named child storage of a file or storage; "Root Entry" under a file is the
// root storage. Names compare case-insensitively as compound files define.
ZAV_EXPORT ZavHandle ZAVAPI OpenStorage(ZavHandle parent, const char* name);
ZAV_EXPORT ZavHandle ZAVAPI OpenStream(ZavHandle parent, const char* name);
ZAV_EXPORT int16_t ZAVAPI CloseStorage(ZavHandle storage);
ZAV_EXPORT int16_t ZAVAPI CloseStream(ZavHandle stream);
// Test and host helper: a stream over count bytes of memory (not copied, must
// outlive the stream), little-endian, closed with CloseStream.
ZAV_EXPORT ZavHandle ZAVAPI ZavOpenMemoryStream(const void* data, uint32_t count);

// ---------------------------------------------------------------- streams
#define ZAV_LITTLE_ENDIAN 0
#define ZAV_BIG_ENDIAN 1
// Byte order of later reads on a file, storage or stream handle. A storage or
// stream takes its parent's order when it is opened. Answers 0, or -1 for a bad handle.
ZAV_EXPORT int32_t ZAVAPI SetByteOrder(ZavHandle handle, int32_t order);
// origin 0: from the start, 1: from the current position. Answers the new
// position, or a negative value (position unchanged) for a bad handle or a
// position before 0 or beyond 0x7fffffff. Seeking past the end is allowed;
// reads there deliver nothing.
ZAV_EXPORT int32_t ZAVAPI SeekStream(ZavHandle stream, int32_t offset, int32_t origin);
ZAV_EXPORT int32_t ZAVAPI TellStream(ZavHandle stream);
ZAV_EXPORT int32_t ZAVAPI StreamSize(ZavHandle stream);
// The stream's bytes, which the library holds whole: *data and *size describe
// all of them (valid until the stream is closed; data may be null when size is
// 0). Answers the read position (which may lie beyond the size), or -1 for a
// bad handle; the position does not move.
ZAV_EXPORT int32_t ZAVAPI ZavStreamBytes(ZavHandle stream, const uint8_t** data, uint32_t* size);
// Each read answers the number of whole items delivered (0 at the end, -1 for a
// bad handle); the position moves on by the bytes of the items delivered.
ZAV_EXPORT int32_t ZAVAPI ReadBlock(ZavHandle stream, void* out, int32_t bytes);       // raw bytes
ZAV_EXPORT int32_t ZAVAPI ReadBytes(ZavHandle stream, uint8_t* out, int32_t count);
ZAV_EXPORT int32_t ZAVAPI ReadWords(ZavHandle stream, uint16_t* out, int32_t count);   // byte order applies
ZAV_EXPORT int32_t ZAVAPI ReadLongs(ZavHandle stream, uint32_t* out, int32_t count);
ZAV_EXPORT int32_t ZAVAPI ReadFloats(ZavHandle stream, float* out, int32_t count);
// Reads count records described by format and answers the number of whole
// records delivered. A format is a run of items "<n><type>", n defaulting to 1:
// c/C a byte, S/s a 16-bit word, L/l a 32-bit word, f a 32-bit float; "{...}"
// groups items (its bytes read without swapping for bytes). Records are packed
// in out with no padding: "3L{4C}" is 16 bytes, "2S" 4, "9L" 36, "3c" 3.
ZAV_EXPORT int32_t ZAVAPI ReadFormatted(ZavHandle stream, const char* format, void* out, int32_t count);

// ---------------------------------------------------------------- picture
// Coordinates handed to the recorder are the filter's picture coordinates, y up.
typedef struct PicturePoint {
    int32_t x;
    int32_t xHigh;   // carries nothing
    int32_t y;
    int32_t yHigh;   // carries nothing
} PicturePoint;

typedef struct ZavPaletteEntry {
    int32_t red, green, blue;
} ZavPaletteEntry;

ZAV_EXPORT ZavHandle ZAVAPI CreatePictureContext(int32_t flags);
ZAV_EXPORT int16_t ZAVAPI DestroyPictureContext(ZavHandle context);
ZAV_EXPORT int16_t ZAVAPI SetPictureStrings(ZavHandle context, const char* text1, const char* text2, const char* text3);
// Statuses are 16-bit, 0 = success. The output keeps the callback record and
// fills its picture part at ClosePictureOutput.
ZAV_EXPORT int16_t ZAVAPI OpenPictureOutput(ZavHandle context, const char* outputName, const char* outputDriver,
                                            int32_t flags, HGLOBAL libraryHandle, HostCallbackRecord* callbacks);
ZAV_EXPORT int16_t ZAVAPI StartPictureOutput(ZavHandle context, const char* outputName);
ZAV_EXPORT int16_t ZAVAPI FinishPicture(ZavHandle context);
// Hands the finished metafile to the callback record (pictureHandle, bounding
// box, unitsPerInch). After a failure the record gets no metafile.
ZAV_EXPORT int16_t ZAVAPI ClosePictureOutput(ZavHandle context);
// which 1: the pending status. *pending = 1 and values = (primary, secondary)
// when a status is pending (it is then cleared), else *pending = 0.
ZAV_EXPORT int16_t ZAVAPI GetPictureStatus(ZavHandle context, int32_t which, int32_t* pending, uint16_t values[2]);
// Test hook: the next status check reports (primary, secondary).
ZAV_EXPORT void ZAVAPI ZavSetPendingStatus(ZavHandle context, uint16_t primary, uint16_t secondary);

ZAV_EXPORT int16_t ZAVAPI BeginPicture(ZavHandle context, const char* name);
ZAV_EXPORT int16_t ZAVAPI BeginPictureBody(ZavHandle context);
ZAV_EXPORT int16_t ZAVAPI EndPictureBody(ZavHandle context);
ZAV_EXPORT int16_t ZAVAPI SetPictureColor(ZavHandle context, int32_t red, int32_t green, int32_t blue);
ZAV_EXPORT int16_t ZAVAPI SetPicturePalette(ZavHandle context, int16_t first, int32_t count, const ZavPaletteEntry* entries);
ZAV_EXPORT int16_t ZAVAPI SetPictureSetting1(ZavHandle context, int32_t value);
ZAV_EXPORT int16_t ZAVAPI SetPictureSetting2(ZavHandle context, int32_t value);
ZAV_EXPORT int16_t ZAVAPI SetPictureSetting3(ZavHandle context, int32_t value);
// rect: left, top, right, bottom in picture coordinates (y up).
ZAV_EXPORT int16_t ZAVAPI SetPictureFrame(ZavHandle context, const int32_t rect[4]);
// mode 1: value = millimetres per picture unit.
ZAV_EXPORT int16_t ZAVAPI SetPictureUnits(ZavHandle context, int32_t mode, double value);
ZAV_EXPORT int16_t ZAVAPI SetPictureWindow(ZavHandle context, int16_t left, int16_t top, int16_t right, int16_t bottom, int32_t mode);
ZAV_EXPORT int16_t ZAVAPI SetImagePlacement(ZavHandle context, const int32_t rect[4]);

ZAV_EXPORT int16_t ZAVAPI BeginPath(ZavHandle context, int16_t mode);
ZAV_EXPORT int16_t ZAVAPI AddPolygon(ZavHandle context, int32_t count, const PicturePoint* points);
ZAV_EXPORT int16_t ZAVAPI EndPath(ZavHandle context);
ZAV_EXPORT int16_t ZAVAPI SelectClipPath(ZavHandle context, int16_t mode, int16_t combine);

// An image on a parallelogram: points[0] = where the first pixel of the top row
// begins (top-left), points[1] = bottom-right corner, points[2] = top-right
// corner. size = width, rows. bits = -8 (grey through the palette) or -24
// (bytes red, green, blue). Rows come in bands with WriteImageRows, top band first,
// each row padded to a multiple of 4 bytes. However they are cut into bands, the
// image is recorded as one bitmap when its bands arrive as its rows (each band
// starting where the one before ended, as wide as the image); a band out of
// that order is recorded on its own, the rows before it staying one bitmap.
ZAV_EXPORT int16_t ZAVAPI BeginImage(ZavHandle context, const PicturePoint points[3], const int32_t size[2],
                                     int32_t bits, int32_t a, int32_t b, int32_t c, int32_t d);
ZAV_EXPORT int16_t ZAVAPI WriteImageRows(ZavHandle context, const PicturePoint points[3], const int32_t size[2],
                                         int32_t bits, int32_t one, const uint8_t* rows);
ZAV_EXPORT int16_t ZAVAPI EndImage(ZavHandle context);

// Measuring, by the recorder's own arithmetic, so a host can refuse a picture
// before it does the work. The largest metafile a picture can hold, its end
// record included; a picture that would pass it is lost (status 300). A 32-bit
// Windows process holds the recorded bytes and gdi32's copy of them in 2 GiB of
// address space shared with everything else: there the limit is 256 MiB (about
// 89 million pixels of colour, 268 million of grey).
#if defined(_WIN32) && !defined(_WIN64)
#define ZAV_PICTURE_MAX_BYTES 268435456
#else
#define ZAV_PICTURE_MAX_BYTES 1073741824
#endif
// Bytes the metafile of context holds now plus what finishing it adds (a
// RESTOREDC for every clip still saved, the end record) and, while a turned
// or sheared image is open, all it has still to write (such an image is
// resampled into upright rows whatever its bands); 0 for no context.
ZAV_EXPORT int64_t ZAVAPI ZavMeasurePicture(ZavHandle context);
// Bytes WriteImageRows would add for this band in context's frame: for a band
// of an open upright image gathered into one bitmap, its padded pixel rows (the
// bitmap's header is counted by ZavMeasurePicture from BeginImage on); 0 for a
// band of a gathered mirrored, turned or cut image or of a turned or sheared
// image (ZavMeasurePicture counts those whole), of no area, or one it would
// refuse; else the band's own record (bitmap header, colour table and padded
// rows, cut to a rectangular clip).
ZAV_EXPORT int64_t ZAVAPI ZavMeasureImageRows(ZavHandle context, const PicturePoint points[3], const int32_t size[2],
                                              int32_t bits);
// Reserves room for a metafile of bytes in all (a host's prediction from the
// two calls above, made before the first band), so the picture is held in
// one block that never moves. Only a hint: what is recorded does not change,
// and a picture that passes it still grows (unless a band target was handed
// out, see ZavTargetImageRows). 0 when the room is there, 21 no
// context, 23 bytes negative or past the limit (or the picture lost or
// closed), 300 when the memory cannot be had (or the block must stay where
// it is for band targets handed out); none of them is made pending.
ZAV_EXPORT int16_t ZAVAPI ZavReservePicture(ZavHandle context, int64_t bytes);

// Pixels written in place. For a band that would be recorded ahead bytes
// after what context holds now (the bytes of the bands to be written before
// it, as ZavMeasureImageRows counts them), ZavTargetImageRows says where its
// pixel rows will lie in the reserved block (in the image's one bitmap, whose
// record goes into the block at the first target, or in the band's own
// record): top is the band's top row, rowStep the bytes from a row to the one
// below it (negative: the rows lie bottom-up), each row's size[0] pixels as
// the bitmap holds them (blue, green, red, or grey for 8 bits), and bytes
// what the band adds, as ZavMeasureImageRows counts it.
// The caller writes the pixels there (any thread, while the context records
// the bands before it) and then records the band, in its turn, with
// ZavCommitImageRows on the same points and size instead of WriteImageRows;
// the bytes come out as WriteImageRows would record them. A target is had
// only for a plain band (axis-aligned, not mirrored, not cut by the clip) of
// a picture reserved with room for it and not lost: 0 then, 22 for any other
// band (write it with WriteImageRows), 21 no context, 23 bad arguments; none
// of them is made pending. From the first target on until the image ends,
// the reserved block never moves: a picture that would pass it is lost (300)
// instead of growing. Targets hold until the image ends; the next image's
// targets need room reserved again.
typedef struct ZavBandTarget {
    uint8_t* top;
    int32_t rowStep;
    int32_t reserved;   // 0
    int64_t bytes;
} ZavBandTarget;
ZAV_EXPORT int16_t ZAVAPI ZavTargetImageRows(ZavHandle context, int64_t ahead, const PicturePoint points[3],
                                             const int32_t size[2], int32_t bits, ZavBandTarget* target);
// Records a band whose pixels were written at its target, which it must have
// been given for these points and size with the bands recorded since just
// the ahead bytes it was asked with (23, pending, for a band that could have
// no target, or before any target was handed out).
ZAV_EXPORT int16_t ZAVAPI ZavCommitImageRows(ZavHandle context, const PicturePoint points[3], const int32_t size[2],
                                             int32_t bits);
// Makes the reserved block's memory for bytes from ahead bytes after what
// context holds ready to be written (its pages present) where the system
// does that on request, so that threads writing pixels there later do not
// queue for it. Only a hint: nothing recorded changes. 0, 21 no context,
// 23 a negative or too large count; never pending.
ZAV_EXPORT int16_t ZAVAPI ZavPrepareImageRows(ZavHandle context, int64_t ahead, int64_t bytes);

// ---------------------------------------------------------------- option blocks
// An option block is a global memory block (its first word is never 0xffeeddcc)
// holding a host's import options. A new block holds: option 3 = 0 (16-bit),
// option 4 = 0 (16-bit, nonzero refuses imports), option 26 = 0 (32-bit monitor
// value), option 40 = 0 (byte), and 28 zero bytes of import options.
ZAV_EXPORT HGLOBAL ZAVAPI CreateOptionBlock(int32_t a, int32_t b, int32_t c, int32_t d);
// Frees an option block (GlobalFree also works).
ZAV_EXPORT int32_t ZAVAPI FreeOptionBlock(HGLOBAL block);
// Codes: 3 set option 3 (2 bytes in), 4 get option 4 (2 bytes out; set it with
// byteCount 2 and in non-null, out null), 26 get the monitor value (4 bytes out),
// 40 set option 40 (1 byte in), 42 put the 28-byte import options (in), 43 get
// them (out). Answers 0 on success, -1 for a handle that is no option block,
// -2 for a byte count that does not fit the code, -3 for an unknown code.
ZAV_EXPORT int32_t ZAVAPI OptionEscape(HGLOBAL block, int32_t code, int32_t byteCount, const void* in, void* out, int32_t flags);

// ---------------------------------------------------------------- import monitor
// Host hooks for every monitor of the process (our CLI draws its progress bar
// and turns Ctrl-C into a stop here). null clears them.
typedef struct ZavMonitorHooks {
    void* context;
    void (*progress)(void* context, int32_t percent);
    void (*message)(void* context, int32_t code, int32_t messageClass);
    int32_t (*cancel)(void* context);   // nonzero: the user asks to stop
    // A notice (callback kind 1): code and its two values; never a failure.
    void (*notice)(void* context, int32_t code, int32_t value1, int32_t value2);
    // A failure message (kind 3) with its ten message arguments (null when it
    // came without), after the message hook.
    void (*failure)(void* context, int32_t code, const int32_t* args);
} ZavMonitorHooks;
ZAV_EXPORT void ZAVAPI ZavSetMonitorHooks(const ZavMonitorHooks* hooks);

// Opens the monitor of one import and answers its user data (0: failure).
ZAV_EXPORT uint32_t ZAVAPI OpenImportMonitor(HWND owner, const char* title, const char* path, int32_t flags,
                                             int32_t filterVersion, int32_t monitorValue);
// Closes it and answers the import's result: the first failure code reported
// as a kind-3 message, 61 when a stop was confirmed, else 0.
ZAV_EXPORT int16_t ZAVAPI CloseImportMonitor(uint32_t userData);
// The callback the entry points put into the callback record. Kind 0 code -1:
// progress range; kind 0 code 0: progress value1 (answers nonzero when the host
// asks to stop); kind 1: a notice, handed to the notice hook and not counted
// as a failure; kind 2 code 61: stop confirmation (nonzero confirms); kind 3:
// a failure message (code, class in value3).
ZAV_EXPORT int32_t CALLBACK DefaultImportCallback(uint32_t userData, int32_t kind, int32_t code, int32_t value1,
                                                  int32_t value2, int32_t value3, int32_t* args);

// ---------------------------------------------------------------- preferences, paths
typedef int32_t(CALLBACK* ZavEditSetupProc)(uint32_t a, uint32_t b, uint32_t c);
// No user interface on this platform: reports that nothing was changed (0).
ZAV_EXPORT int32_t ZAVAPI ShowPreferencesDialog(HGLOBAL optionBlock, HGLOBAL setup, HWND owner, ZavEditSetupProc edit,
                                                int32_t flags, const char* title);
// Directory part of path through its last separator ('/' or '\\'), or an empty
// text when there is none; the file-name part after it. out holds outSize
// bytes (the text is cut to fit, always NUL-terminated). Answers the length.
ZAV_EXPORT int32_t ZAVAPI GetPathDirectory(const char* path, char* out, int32_t outSize);
ZAV_EXPORT int32_t ZAVAPI GetPathFileName(const char* path, char* out, int32_t outSize);

#ifdef __cplusplus
}
#endif

#endif
