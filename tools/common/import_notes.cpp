// The host callback that records an import's notices for its host.
#include "import_notes.h"

#include <ir_fpx.h>
#include <zavpic32.h>

namespace {

// Initial-exec: the slot lives in the static TLS block glibc reserves for
// loaded modules, so a loaded module reaches it without __tls_get_addr; the
// leak checker misreads the dynamic TLS record of a module on some heap
// layouts and ends the process at exit.
__attribute__((tls_model("initial-exec"))) thread_local ImportNotes* tNotes = nullptr;

} // namespace

void ListenForImportNotes(ImportNotes* notes)
{
    tNotes = notes;
}

int32_t CALLBACK RecordImportNotes(uint32_t, int32_t kind, int32_t code, int32_t value1, int32_t value2, int32_t,
                                   int32_t* args)
{
    if (!tNotes)
        return 0;
    if (kind == kZavCallbackNotice && code == kFpxNoticeDamagedTiles) {
        tNotes->damagedTiles = value1;
        tNotes->tiles = value2;
    } else if (kind == kZavCallbackFailure && args && args[0] == kFpxDetailNoArea) {
        tNotes->noArea = true;
    }
    return 0;   // go on
}
