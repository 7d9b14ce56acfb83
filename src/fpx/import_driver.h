// The import driver: one import from opening the file to closing it.
#ifndef FPX_FPX_IMPORT_DRIVER_H
#define FPX_FPX_IMPORT_DRIVER_H

#include <cstdint>
#include <zavpic32.h>

struct FilterSetup;

// Opens the source named by the setup record (stream reader, memory image or path).
ZavHandle OpenSourceFile(FilterSetup* setup);
// Runs the import on the locked setup record; answers the import's code.
int32_t RunImport(FilterSetup* setup);

#endif
