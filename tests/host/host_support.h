// Shared helpers of the host and setup tests: live-counter snapshots, a
// recording host callback, temporary folders and files, and a lock that
// serialises the tests which depend on the profile beside the test program.
#ifndef FPX_TESTS_HOST_SUPPORT_H
#define FPX_TESTS_HOST_SUPPORT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <w32_test.h>
#include <zavpic32.h>

#include "context/filter_setup.h"

namespace hosttest {

struct Counters {
    int32_t global = W32LiveGlobalBlocks();
    int32_t local = W32LiveLocalBlocks();
    int32_t handles = ZavLiveHandles();
    int32_t gdi = W32LiveGdiObjects();
};

// Expects every live counter to be back at its snapshot.
#define EXPECT_COUNTERS_BACK(start)                                   \
    do {                                                              \
        hosttest::Counters now_;                                      \
        EXPECT_EQ(now_.global, (start).global) << "global blocks";    \
        EXPECT_EQ(now_.local, (start).local) << "local blocks";       \
        EXPECT_EQ(now_.handles, (start).handles) << "library handles"; \
        EXPECT_EQ(now_.gdi, (start).gdi) << "GDI objects";            \
    } while (0)

// One host callback call as the filter made it.
struct Call {
    uint32_t userData;
    int32_t kind, code, value1, value2, value3;
    bool hasArgs;
    std::vector<int32_t> args;
};

// A host callback that records every call and answers from a script: the
// answer to progress calls (kind 0, code 0) and to confirmations (kind 2).
struct Recorder {
    std::vector<Call> calls;
    int32_t progressAnswer = 0;
    int32_t confirmAnswer = 0;
    int32_t messageAnswer = 0;

    std::vector<Call> Messages() const;   // kind-3 calls only
};

// The recorder of the running test (one at a time per process).
Recorder& CurrentRecorder();
int32_t CALLBACK RecordingCallback(uint32_t userData, int32_t kind, int32_t code, int32_t value1, int32_t value2,
                                   int32_t value3, int32_t* args);

// A zero-filled setup record with a recording callback record wired in; the
// record's user data is kUserData.
constexpr uint32_t kUserData = 0x5eed0077u;
struct ContextSetup {
    std::unique_ptr<FilterSetup> setup{new FilterSetup()};
    HostCallbackRecord callbacks{};
    ContextSetup();
};

// The folder of this test program: the "module directory" of the filter.
std::string ProgramDirectory();
// The profile found beside the module when no name is given.
std::string ModuleProfilePath();
// The process's private Windows directory (set up for every test program run).
std::string WindowsDirectory();
// A fresh empty folder under the process's temporary root.
std::string MakeTempDir(const std::string& tag);
void WriteText(const std::string& path, const std::string& text);
std::string ReadText(const std::string& path);
void RemoveFile(const std::string& path);

// While held, no other test process puts a profile beside the test program
// (shared), or this one may (exclusive).
class ModuleProfileLock {
public:
    explicit ModuleProfileLock(bool exclusive);
    ~ModuleProfileLock();
    ModuleProfileLock(const ModuleProfileLock&) = delete;
    ModuleProfileLock& operator=(const ModuleProfileLock&) = delete;

private:
    int fd_ = -1;
};

// A locked FilterSetup from CreateSetup, unlocked and destroyed at the end.
struct LockedSetup {
    HGLOBAL handle = 0;
    FilterSetup* setup = nullptr;
    explicit LockedSetup(HGLOBAL h);
    ~LockedSetup();
    LockedSetup(const LockedSetup&) = delete;
    LockedSetup& operator=(const LockedSetup&) = delete;
};

}  // namespace hosttest

#endif
