// What the filter tells a host during one import and the host reports: the
// damaged-tiles notice and the no-area failure detail, heard by a host
// callback on the thread that runs the import (shared by the GdkPixbuf
// loader and the Python binding).
#ifndef FPX_IMPORT_NOTES_H
#define FPX_IMPORT_NOTES_H

#include <cstdint>

#include <windows.h>

struct ImportNotes {
    int32_t damagedTiles = 0, tiles = 0;
    bool noArea = false;
};

// Makes notes the record of the imports this thread runs, until called with
// null (the filter calls its host back on the importing thread, so imports on
// several threads each hear their own).
void ListenForImportNotes(ImportNotes* notes);

// The host callback that records into this thread's notes; it never confirms
// a stop.
int32_t CALLBACK RecordImportNotes(uint32_t, int32_t kind, int32_t code, int32_t value1, int32_t value2, int32_t,
                                   int32_t* args);

#endif
