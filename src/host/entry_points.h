// The imports behind the entry points (src/host/entry_points.cpp): the shared
// steps of ImportGR, ImportCB and ImportEmbeddedGR, ImportFile's body, and a
// helper their tests reach.
#ifndef FPX_HOST_ENTRY_POINTS_H
#define FPX_HOST_ENTRY_POINTS_H

#include <cstdint>
#include <ir_fpx.h>

// What differs between the three host entry points.
struct HostImport {
    HDC dc;
    const SourceSpec* source;
    PictureResult* picture;
    HGLOBAL preferences;
    uint32_t requestValue;
    uint32_t readerValue;
    const char* outputName;   // ImportEmbeddedGR's; empty for the others
    bool embedded;
};

// Steps shared by ImportGR, ImportCB and ImportEmbeddedGR; answers the
// import's code as the monitor gives it, or 5315 / 5355 for refusals.
int32_t RunHostImport(const HostImport* call);

// Runs one import on the setup record of the request. Answers the import
// driver's code, or 5315 when the request names no setup record.
int32_t ImportOnRequest(const char* outputDriver, const char* outputName, const char* sourcePath,
                        const ImportRequest* request);

// Units per inch for a picture whose output gave none: the larger side of the
// bounding box divided by 5 (computed without overflow for any box).
int32_t DefaultUnitsPerInch(int32_t left, int32_t top, int32_t right, int32_t bottom);

#endif
