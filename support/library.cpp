// Library identity and accounting: the reported version (with its test
// override) and the count of live handles of every kind, option blocks included.
#include <atomic>

#include <zavpic32.h>

#include "handles.h"

// Option blocks not yet freed, counted by the option-block code.
int32_t LiveOptionBlocks();

namespace {
constexpr int32_t kLibraryVersion = 0x2000006;
std::atomic<int32_t> gReportedVersion{0};
} // namespace

int32_t ZAVAPI GetLibraryVersion(void)
{
    int32_t v = gReportedVersion.load();
    return v ? v : kLibraryVersion;
}

void ZAVAPI ZavSetReportedVersion(int32_t version)
{
    gReportedVersion.store(version);
}

int32_t ZAVAPI ZavLiveHandles(void)
{
    return LiveHandleCount() + LiveOptionBlocks();
}
