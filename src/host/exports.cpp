// The filter's C interface: the twelve exports of include/ir_fpx.h, in ordinal
// order (1 to 10, 101, 109). Each hands its call to the operation that does
// the work: the setup folder for setup records, options and file information,
// the entry points and the import driver for imports.
#include <ir_fpx.h>

#include "host/entry_points.h"
#include "host/filter_version.h"
#include "setup/file_info.h"
#include "setup/filter_info.h"
#include "setup/setup_record.h"

// 1. Makes an option block for the host; answers 2, or 0 when none could be made.
extern "C" FPX_EXPORT int16_t FPXAPI GetFilterInfo(int16_t interfaceVersion, const char* profileName,
                                                   HGLOBAL* optionBlock, void* fileTypes)
{
    return FilterInfo(optionBlock);
}

// 2. Imports the source into a picture for the host.
extern "C" FPX_EXPORT int16_t FPXAPI ImportGR(HDC dc, const SourceSpec* source, PictureResult* picture,
                                              HGLOBAL preferences)
{
    HostImport call = {dc, source, picture, preferences, 0, 0, nullptr, false};
    return (int16_t)RunHostImport(&call);
}

// 3. Shows the preferences dialog for the option block.
extern "C" FPX_EXPORT void FPXAPI GetFilterPref(HINSTANCE instance, HWND owner, HGLOBAL optionBlock, uint16_t flags)
{
    FilterPreferences(owner, optionBlock);
}

// 4. Imports an embedded picture, read from its path, into the output named.
extern "C" FPX_EXPORT int32_t FPXAPI ImportEmbeddedGR(HDC dc, const SourceSpec* source, PictureResult* picture,
                                                      HGLOBAL preferences, uint32_t unused, const char* outputName)
{
    HostImport call = {dc, source, picture, preferences, 0, 0, outputName, true};
    return (int32_t)(int16_t)RunHostImport(&call);
}

// 5. Makes a setup record from the profile, or from the defaults without one.
extern "C" FPX_EXPORT HGLOBAL FPXAPI CreateSetup(HINSTANCE instance, const char* profileName, const char* modeSection,
                                                 uint32_t reserved)
{
    return CreateSetupRecord(instance, profileName, modeSection);
}

// 6. ImportGR with a request value and the host's stream reader.
extern "C" FPX_EXPORT int16_t FPXAPI ImportCB(HDC dc, const SourceSpec* source, PictureResult* picture,
                                              HGLOBAL preferences, uint32_t requestValue, uint32_t readerValue)
{
    HostImport call = {dc, source, picture, preferences, requestValue, readerValue, nullptr, false};
    return (int16_t)RunHostImport(&call);
}

// 7. Frees a setup record; 0, or -7 when the handle cannot be locked.
extern "C" FPX_EXPORT int32_t FPXAPI DestroySetup(HGLOBAL setup) { return DestroySetupRecord(setup); }

// 8. The preferences dialog's edit callback: there is nothing to edit.
extern "C" FPX_EXPORT int32_t FPXAPI EditSetup(uint32_t a, uint32_t b, uint32_t c)
{
    return EditSetupRecord(a, b, c);
}

// 9. One option of a setup record or an option block.
extern "C" FPX_EXPORT int32_t FPXAPI EscapeSetup(HGLOBAL handle, int32_t code, int32_t byteCount, const void* value,
                                                 void* out, int32_t saveFlag)
{
    return EscapeSetupRecord(handle, code, byteCount, value, out, saveFlag);
}

// 10. Width, height and bits per pixel of a file, without an import.
extern "C" FPX_EXPORT int32_t FPXAPI GetFileInfo(const char* fileName, FileInfoRecord* record, HGLOBAL memory,
                                                 uint32_t reserved)
{
    return QueryFileInfo(fileName, record, memory);
}

// 101. One import on the setup record of a framework host's request.
extern "C" FPX_EXPORT int32_t FPXAPI ImportFile(uint32_t reserved, const char* outputDriver, const char* outputName,
                                                const char* sourcePath, const ImportRequest* request)
{
    return ImportOnRequest(outputDriver, outputName, sourcePath, request);
}

// 109. Always 0x2000006.
extern "C" FPX_EXPORT int32_t FPXAPI ZAVGetFilterVersion(void) { return FilterVersion(); }
