// The import harness of import_harness.h.
#include "import_harness.h"

#include <cstring>

namespace fpxtest {
namespace {

// Runs one import against a scripted host and keeps what the host was told. The callback is a
// plain function, so it reaches the live import's host through this pointer, which the constructor
// sets and the destructor clears. Load puts a file image in place, Run calls the driver, and the
// query methods then scan the recorded calls or copy out the finished metafile.
RecordingHost* gHost = nullptr;

int32_t CALLBACK RecordCall(uint32_t, int32_t kind, int32_t code, int32_t v1, int32_t v2, int32_t v3, int32_t*)
{
    gHost->calls.push_back({kind, code, v1, v2, v3});
    // When stopAtProgress is set the step counter is not advanced. Otherwise it is raised before
    // the comparison, so stopAtStep 1 stops the first call and 0 never matches.
    if (kind == 0 && code == 0)
        return gHost->stopAtProgress || ++gHost->steps == gHost->stopAtStep ? 1 : 0;
    if (kind == 2 && code == 61)
        return gHost->confirmStop ? 1 : 0;
    return 0;
}

}  // namespace

Import::Import()
{
    gHost = &host;
    callbacks.callback = RecordCall;
    setup->tag = kSetupTag;
    setup->progressTo = 100;
    setup->hostCallbacks = &callbacks;
    setup->importRequest = &request;
    setup->importOptions.resolutionChoice = 2;
}

Import::~Import()
{
    Release();
    gHost = nullptr;
}

void Import::Load(const fixture::Bytes& file)
{
    memory = GlobalAlloc(GMEM_MOVEABLE, file.size());
    std::memcpy(GlobalLock(memory), file.data(), file.size());
    GlobalUnlock(memory);
    callbacks.pictureHandle = memory;
    setup->sourcePath[0] = '\0';
}

int32_t Import::Run()
{
    code = RunImport(setup.get());
    return code;
}

int32_t Import::RunMemory(const fixture::Bytes& file)
{
    Load(file);
    return Run();
}

int32_t Import::RunPath(const std::string& path)
{
    CopyText(setup->sourcePath, kTextSize, path.c_str());
    return Run();
}

void Import::Release()
{
    // The handle is a metafile only once it differs from the block Load stored there, so this
    // comparison must come before memory is cleared.
    if (callbacks.pictureHandle && callbacks.pictureHandle != memory)
        DeleteEnhMetaFile(callbacks.pictureHandle);
    callbacks.pictureHandle = 0;
    if (memory)
        GlobalFree(memory);
    memory = 0;
}

fixture::Bytes Import::Metafile() const
{
    fixture::Bytes bytes;
    if (!callbacks.pictureHandle || callbacks.pictureHandle == memory)
        return bytes;
    // The first call, with no buffer, returns the size needed; the second copies the bits.
    bytes.resize(GetEnhMetaFileBits(callbacks.pictureHandle, 0, nullptr));
    GetEnhMetaFileBits(callbacks.pictureHandle, (UINT)bytes.size(), bytes.data());
    return bytes;
}

std::vector<int32_t> Import::Messages() const
{
    std::vector<int32_t> codes;
    for (const HostCall& c : host.calls)
        if (c.kind == 3)
            codes.push_back(c.code);
    return codes;
}

bool Import::OutputOpened() const
{
    for (const HostCall& c : host.calls)
        if (c.kind == 0 && c.code == -1)
            return true;
    return false;
}

int32_t Import::ProgressCalls() const
{
    int32_t n = 0;
    for (const HostCall& c : host.calls)
        n += c.kind == 0 && c.code == 0;
    return n;
}

}  // namespace fpxtest
