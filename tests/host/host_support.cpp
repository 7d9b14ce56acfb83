// Helpers of the host and setup tests, and the environment every test program
// run gets: a private Windows directory, removed at the end.
#include "host_support.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <ir_fpx.h>

namespace fs = std::filesystem;

namespace hosttest {
namespace {

// Stays empty until HostEnvironment::SetUp has run, so WindowsDirectory and MakeTempDir give
// usable paths only from inside a running test, not from a static initialiser.
std::string gTempRoot;
Recorder* gRecorder = nullptr;

class HostEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "fpx_host_XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, so it needs a writable copy, and the
        // vector has to be given its terminating zero by hand.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        ASSERT_NE(mkdtemp(buffer.data()), nullptr);
        gTempRoot = buffer.data();
        fs::create_directories(gTempRoot + "/windows");
        W32SetWindowsDirectory((gTempRoot + "/windows").c_str());
    }
    void TearDown() override
    {
        W32SetWindowsDirectory(nullptr);
        std::error_code ignored;
        fs::remove_all(gTempRoot, ignored);
    }
};

// Registered during static initialisation, so each program that links this file gets the
// environment without a main of its own. GoogleTest owns the object and deletes it.
[[maybe_unused]] const ::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new HostEnvironment);

}  // namespace

std::vector<Call> Recorder::Messages() const
{
    std::vector<Call> out;
    for (const Call& c : calls)
        if (c.kind == 3)
            out.push_back(c);
    return out;
}

Recorder& CurrentRecorder()
{
    // Catches callback calls made before the first ContextSetup exists, when gRecorder is still
    // null.
    static Recorder fallback;
    return gRecorder ? *gRecorder : fallback;
}

int32_t CALLBACK RecordingCallback(uint32_t userData, int32_t kind, int32_t code, int32_t value1, int32_t value2,
                                   int32_t value3, int32_t* args)
{
    Recorder& r = CurrentRecorder();
    Call call{userData, kind, code, value1, value2, value3, args != nullptr, {}};
    // A non-null args must point at ten readable values. They are copied, so a test can inspect
    // them after the caller's block is gone.
    if (args)
        call.args.assign(args, args + 10);
    r.calls.push_back(call);
    // Only progress steps get the scripted answer; a range call (kind 0, code -1) falls through to
    // the final 0.
    if (kind == 0 && code == 0)
        return r.progressAnswer;
    if (kind == 2)
        return r.confirmAnswer;
    if (kind == 3)
        return r.messageAnswer;
    return 0;
}

ContextSetup::ContextSetup()
{
    // One recorder is reused and reset, so building a second ContextSetup wipes the calls and
    // answers of the first. Set the answers after construction.
    static Recorder recorder;
    recorder = Recorder{};
    gRecorder = &recorder;
    callbacks.userData = kUserData;
    callbacks.callback = RecordingCallback;
    setup->tag = kSetupTag;
    // The setup now points into this object, so a ContextSetup has to stay where it was built.
    setup->hostCallbacks = &callbacks;
    setup->progressTo = 100;
}

std::string ProgramDirectory()
{
    return fs::read_symlink("/proc/self/exe").parent_path().string();
}

std::string ModuleProfilePath()
{
    return fs::read_symlink("/proc/self/exe").string() + ".INI";
}

std::string WindowsDirectory() { return gTempRoot + "/windows"; }

std::string MakeTempDir(const std::string& tag)
{
    // The counter is shared by all tags: "a" then "b" gives a1 and b2.
    static int serial = 0;
    std::string dir = gTempRoot + "/" + tag + std::to_string(++serial);
    fs::create_directories(dir);
    return dir;
}

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good()) << path;
}

std::string ReadText(const std::string& path)
{
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void RemoveFile(const std::string& path)
{
    std::error_code ignored;
    fs::remove(path, ignored);
}

ModuleProfileLock::ModuleProfileLock(bool exclusive)
{
    std::string path = ProgramDirectory() + "/test_host.profile-lock";
    fd_ = open(path.c_str(), O_RDWR | O_CREAT, 0644);
    // Blocks until the lock is granted: shared holders run side by side, an exclusive one waits
    // for them all.
    if (fd_ >= 0)
        flock(fd_, exclusive ? LOCK_EX : LOCK_SH);
}

ModuleProfileLock::~ModuleProfileLock()
{
    if (fd_ >= 0) {
        flock(fd_, LOCK_UN);
        close(fd_);
    }
}

LockedSetup::LockedSetup(HGLOBAL h) : handle(h)
{
    if (handle)
        setup = (FilterSetup*)GlobalLock(handle);
}

LockedSetup::~LockedSetup()
{
    // The lock is released before the handle is destroyed; with a null handle both steps are
    // skipped.
    if (setup)
        GlobalUnlock(handle);
    if (handle)
        DestroySetup(handle);
}

}  // namespace hosttest
