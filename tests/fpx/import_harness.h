// One import of a file image through RunImport, as a host hands it over: the
// setup, the callback record that records every host call, the request, and
// the image block and finished metafile released with it. Shared by the
// import-driver tests and the render cases.
#ifndef FPX_TESTS_FPX_IMPORT_HARNESS_H
#define FPX_TESTS_FPX_IMPORT_HARNESS_H

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "context/filter_setup.h"
#include "fixture/fixture.h"
#include "host/import_driver.h"

namespace fpxtest {

struct HostCall {
    int32_t kind, code, value1, value2, value3;
    bool operator==(const HostCall&) const = default;
};

// The host's side: every callback recorded; a progress call answers "stop"
// when stopAtProgress is set or at call stopAtStep (1 = the first, 0 never);
// a stop is confirmed when confirmStop is set.
struct RecordingHost {
    std::vector<HostCall> calls;
    bool stopAtProgress = false;
    bool confirmStop = false;
    int32_t stopAtStep = 0;
    int32_t steps = 0;
};

// One import; only one alive at a time (the callback finds its host).
struct Import {
    RecordingHost host;
    HostCallbackRecord callbacks{};
    ImportRequest request{};
    std::unique_ptr<FilterSetup, void (*)(void*)> setup{(FilterSetup*)std::calloc(1, sizeof(FilterSetup)), std::free};
    HGLOBAL memory = 0;
    int32_t code = -9999;

    Import();
    ~Import();
    Import(const Import&) = delete;
    Import& operator=(const Import&) = delete;

    // The file image into a global block that the callback record hands over
    // (made before anything of the import, so allocation counts can start after it).
    void Load(const fixture::Bytes& file);
    // The import of what Load put in place, or of the file at path.
    int32_t Run();
    int32_t RunMemory(const fixture::Bytes& file);
    int32_t RunPath(const std::string& path);
    // Frees the image block and the finished metafile.
    void Release();
    // The finished metafile's bytes (none when the import made none).
    fixture::Bytes Metafile() const;
    std::vector<int32_t> Messages() const;   // the failure codes, in order
    bool OutputOpened() const;               // the progress range was sent
    int32_t ProgressCalls() const;
};

}  // namespace fpxtest

#endif
