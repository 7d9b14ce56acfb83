// The per-thread record of the first failure site marked in an import.
#include "context/failure_site.h"

#include <ir_fpx.h>

namespace {

thread_local FailureSite gSite = {nullptr, 0, 0};

}  // namespace

void ClearFailureSite(void)
{
    gSite.file = nullptr;
    gSite.line = 0;
    gSite.code = 0;
}

int32_t MarkFailureSite(int32_t code, const char* file, int32_t line)
{
    if (code != kFpxOk && code != kFpxStopped && !gSite.file) {
        gSite.file = file;
        gSite.line = line;
        gSite.code = code;
    }
    return code;
}

FailureSite LastFailureSite(void) { return gSite; }
