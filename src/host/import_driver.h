// The import driver: one import from opening the file to closing it.
#ifndef FPX_HOST_IMPORT_DRIVER_H
#define FPX_HOST_IMPORT_DRIVER_H

#include <cstdint>
#include <zavpic32.h>

struct FilterSetup;

// Opens the source named by the setup record (stream reader, memory image or path).
// The memory-image form hands the support library the address of a variable
// holding the block's address, which must outlive the open file: the caller
// passes that variable as memoryAddress. Without one the memory form answers 0.
// The block stays locked while the file is open; *memoryBlock names it (0 for
// the other forms, or when the open failed) so that the caller unlocks it
// after closing the file.
ZavHandle OpenSourceFile(FilterSetup* setup, void** memoryAddress = nullptr, HGLOBAL* memoryBlock = nullptr);
// Runs the import on the locked setup record; answers the import's code.
int32_t RunImport(FilterSetup* setup);

#endif
