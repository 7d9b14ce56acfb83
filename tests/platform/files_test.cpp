// OpenFile existence tests and their search order, the Windows directory,
// module file names and the module registry with its string tables.
#include "temp_dir.h"
#include "w32_test.h"
#include "windows.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

// readlink adds no terminating NUL, so the string is built from the returned length. A failure
// gives an empty string.
std::string ExecutablePath()
{
    char buffer[PATH_MAX] = {};
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// Runs the test body in another current directory and the given Windows
// directory, restoring both afterwards.
class SearchDirs {
public:
    // The current directory belongs to the whole process. If getcwd fails, saved_ stays empty and
    // the destructor leaves the directory alone.
    SearchDirs(const std::string& current, const std::string& windows)
    {
        char buffer[PATH_MAX];
        if (getcwd(buffer, sizeof buffer))
            saved_ = buffer;
        EXPECT_EQ(chdir(current.c_str()), 0);
        W32SetWindowsDirectory(windows.c_str());
    }
    // The tests declare this object after their TempDirs, so it is destroyed first and the process
    // has left the temporary directory before that object goes.
    ~SearchDirs()
    {
        W32SetWindowsDirectory(nullptr);
        if (!saved_.empty()) {
            EXPECT_EQ(chdir(saved_.c_str()), 0);
        }
    }

private:
    std::string saved_;
};

struct Probe {
    HFILE result;
    WORD error;
    std::string path;
};

// The structure is filled with 0x55 first, so the size, the error code and the terminator can only
// be right if OpenFile wrote them. The terminator is looked for before szPathName is read as a
// string, and path stays empty on an error.
Probe Exists(const std::string& name)
{
    OFSTRUCT info;
    std::memset(&info, 0x55, sizeof info);
    HFILE result = OpenFile(name.c_str(), &info, OF_EXIST);
    EXPECT_EQ(info.cBytes, sizeof(OFSTRUCT));
    EXPECT_NE(std::memchr(info.szPathName, 0, sizeof info.szPathName), nullptr) << "NUL-terminated";
    return {result, info.nErrCode, result == HFILE_ERROR ? std::string() : std::string(info.szPathName)};
}

TEST(OpenFile, BareNameSearchOrder)
{
    TempDir current, windows;
    // The executable's directory is shared between runs, so the process id keeps two test
    // processes from finding each other's file.
    std::string name = "w32_probe_" + std::to_string(getpid()) + ".ini";
    std::string executableDir = ExecutablePath().substr(0, ExecutablePath().rfind('/'));
    WriteText(current.File(name), "c");
    WriteText(executableDir + "/" + name, "e");
    WriteText(windows.File(name), "w");
    SearchDirs dirs(current.path(), windows.path());

    Probe p = Exists(name);
    EXPECT_NE(p.result, HFILE_ERROR);
    EXPECT_EQ(p.path, current.File(name)) << "the current directory comes first";

    // All three copies exist at the start and are removed in search order, so each step shows
    // which place comes next.
    std::remove(current.File(name).c_str());
    p = Exists(name);
    EXPECT_NE(p.result, HFILE_ERROR);
    EXPECT_EQ(p.path, executableDir + "/" + name) << "then the executable's directory";

    std::remove((executableDir + "/" + name).c_str());
    p = Exists(name);
    EXPECT_NE(p.result, HFILE_ERROR);
    EXPECT_EQ(p.path, windows.File(name)) << "then the Windows directory";

    std::remove(windows.File(name).c_str());
    p = Exists(name);
    EXPECT_EQ(p.result, HFILE_ERROR);
    EXPECT_EQ(p.error, 2);
}

TEST(OpenFile, NamesWithADirectory)
{
    TempDir current, windows;
    std::filesystem::create_directory(current.File("sub"));
    WriteText(current.File("sub/a.ini"), "x");
    // This copy is a decoy: a search that went on after "./a.ini" failed in the current directory
    // would find it and succeed.
    WriteText(windows.File("a.ini"), "w");
    ASSERT_EQ(mkfifo(current.File("sub/pipe.ini").c_str(), 0600), 0);
    SearchDirs dirs(current.path(), windows.path());

    // The error tells the failures apart: 2 for a missing file, 3 for a missing directory on the
    // way, 5 for something that exists but is no regular file. The path is compared only when ok
    // is 1, the error only when it is 0.
    const struct {
        std::string name;
        HFILE ok;
        WORD error;
        std::string path;
    } cases[] = {
        {current.File("sub/a.ini"), 1, 0, current.File("sub/a.ini")},
        {"sub/a.ini", 1, 0, current.File("sub/a.ini")},                 // made absolute
        {"sub\\a.ini", 1, 0, current.File("sub/a.ini")},                // '\\' as '/'
        {"./sub/../sub/a.ini", 1, 0, current.File("sub/a.ini")},        // normalised
        {"./a.ini", 0, 2, ""},               // a directory part stops the search
        {"sub/none.ini", 0, 2, ""},
        {"nodir/a.ini", 0, 3, ""},
        {"sub", 0, 5, ""},                   // a directory is not a file
        {"sub/pipe.ini", 0, 5, ""},          // nor is a FIFO
        {"", 0, 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Probe p = Exists(c.name);
        if (c.ok) {
            EXPECT_NE(p.result, HFILE_ERROR);
            EXPECT_EQ(p.path, c.path);
        } else {
            EXPECT_EQ(p.result, HFILE_ERROR);
            EXPECT_EQ(p.error, c.error);
        }
    }
    OFSTRUCT info;
    EXPECT_EQ(OpenFile(current.File("sub/a.ini").c_str(), &info, OF_READ), HFILE_ERROR) << "only OF_EXIST";
    EXPECT_EQ(OpenFile("a.ini", nullptr, OF_EXIST), HFILE_ERROR);
}

TEST(OpenFile, LongPathsAreCutToTheField)
{
    TempDir dir;
    // The loop takes the directory to at least 200 characters, and the file name adds nine more.
    // The file must be found by its full path; only the path reported back is shortened, leaving
    // one byte for the NUL.
    std::string path = dir.path();
    while (path.size() < 200)
        path += "/directory_name_part";
    std::filesystem::create_directories(path);
    path += "/file.ini";
    WriteText(path, "x");
    Probe p = Exists(path);
    EXPECT_NE(p.result, HFILE_ERROR);
    EXPECT_EQ(p.path, path.substr(0, OFS_MAXPATHNAME - 1));
}

TEST(WindowsDirectory, OverrideAndBufferSizes)
{
    char original[MAX_PATH];
    UINT originalLength = GetWindowsDirectoryA(original, sizeof original);
    ASSERT_GT(originalLength, 0u);
    ASSERT_LT(originalLength, sizeof original);

    // The mixed separators and the trailing slash are there to be normalised; the result,
    // "/opt/fpx/conf", has 13 characters.
    W32SetWindowsDirectory("/opt/fpx\\conf/");
    char out[32];
    EXPECT_EQ(GetWindowsDirectoryA(out, sizeof out), 13u);
    EXPECT_STREQ(out, "/opt/fpx/conf");
    std::memset(out, 'Z', sizeof out);
    // The two return values count differently: success gives 13 without the NUL, a short buffer
    // gives 14 with it. A caller can thus allocate exactly what was returned, and the buffer stays
    // untouched.
    EXPECT_EQ(GetWindowsDirectoryA(out, 13), 14u) << "too small: the size needed";
    EXPECT_EQ(out[0], 'Z');
    EXPECT_EQ(GetWindowsDirectoryA(out, 14), 13u);
    EXPECT_EQ(GetWindowsDirectoryA(nullptr, 0), 14u);

    W32SetWindowsDirectory(nullptr);
    char restored[MAX_PATH];
    EXPECT_EQ(GetWindowsDirectoryA(restored, sizeof restored), originalLength);
    EXPECT_STREQ(restored, original);
}

TEST(ModuleFileName, MainExecutableAndTruncation)
{
    std::string exe = ExecutablePath();
    ASSERT_FALSE(exe.empty());
    char out[PATH_MAX];
    EXPECT_EQ(GetModuleFileNameA(0, out, sizeof out), exe.size());
    EXPECT_EQ(out, exe);
    std::memset(out, 'Z', sizeof out);
    // A buffer of 5 takes four characters and the NUL, and the return value equals the buffer
    // size, which is how a caller notices the cut.
    EXPECT_EQ(GetModuleFileNameA(0, out, 5), 5u) << "cut: the buffer size";
    EXPECT_EQ(std::string(out), exe.substr(0, 4));
    EXPECT_EQ(GetModuleFileNameA(0, out, 0), 0u);
    EXPECT_EQ(GetModuleFileNameA(0x12345678u, out, sizeof out), 0u);
}

// Records the DllMain calls of the registry tests.
struct EntryLog {
    std::vector<std::pair<HINSTANCE, DWORD>> calls;
    BOOL answer = TRUE;
    std::string loadedDuringAttach;
};
// Shared by the tests that use RecordingEntry, so each of them resets it before attaching.
EntryLog g_log;

BOOL WINAPI RecordingEntry(HINSTANCE instance, DWORD reason, LPVOID)
{
    g_log.calls.emplace_back(instance, reason);
    if (reason == DLL_PROCESS_ATTACH) {
        char text[32] = "unset";
        // If the string cannot be loaded during the attach call, the text recorded is not
        // "FlashPix" and the test sees it.
        LoadStringA(instance, 1, text, sizeof text);   // the registry must not be locked here
        g_log.loadedDuringAttach = text;
    }
    return g_log.answer;
}

// Besides two ordinary strings, the table has an empty and a null text; both must load as length
// 0, like an id that is absent.
const W32StringResource kStrings[] = {
    {1, "FlashPix"},
    {5081, "Resolution"},
    {7, ""},
    {8, nullptr},
};

TEST(ModuleRegistry, AttachLoadStringsAndDetach)
{
    g_log = EntryLog();
    // The address of GlobalAlloc stands for its library: the registry derives the module's file
    // name from an address inside the module.
    HINSTANCE instance = W32AttachModule(reinterpret_cast<const void*>(&GlobalAlloc), RecordingEntry, kStrings, 4);
    ASSERT_NE(instance, 0u);
    ASSERT_EQ(g_log.calls.size(), 1u);
    EXPECT_EQ(g_log.calls[0], std::make_pair(instance, DWORD(DLL_PROCESS_ATTACH)));
    EXPECT_EQ(g_log.loadedDuringAttach, "FlashPix");

    char path[PATH_MAX];
    DWORD length = GetModuleFileNameA(instance, path, sizeof path);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(path[0], '/');
    // The library file is versioned (libwin32.so.2.0.6); the module is named
    // by its link name, as the files beside it are.
    std::string module(path);
    ASSERT_GE(module.size(), 12u);
    EXPECT_EQ(module.substr(module.size() - 12), "/libwin32.so") << path;

    // The size includes the NUL and the returned length does not: size 9 just holds the 8 letters
    // of "FlashPix", size 5 gives "Flas" with length 4, and size 1 leaves only the terminator.
    const struct {
        UINT id;
        int size;
        const char* want;
        int length;
    } cases[] = {
        {1, 64, "FlashPix", 8}, {1, 9, "FlashPix", 8}, {1, 5, "Flas", 4}, {1, 1, "", 0},
        {5081, 64, "Resolution", 10}, {7, 64, "", 0}, {8, 64, "", 0}, {2, 64, "", 0},
    };
    for (const auto& c : cases) {
        char out[64];
        std::memset(out, 'Z', sizeof out);
        EXPECT_EQ(LoadStringA(instance, c.id, out, c.size), c.length) << c.id << "/" << c.size;
        EXPECT_STREQ(out, c.want) << c.id << "/" << c.size;
    }
    char out[16] = "keep";
    // With size 0 there is no room even for a NUL, so the buffer must keep its text.
    EXPECT_EQ(LoadStringA(instance, 1, out, 0), 0);
    EXPECT_STREQ(out, "keep");

    W32DetachModule(instance);
    ASSERT_EQ(g_log.calls.size(), 2u);
    EXPECT_EQ(g_log.calls[1], std::make_pair(instance, DWORD(DLL_PROCESS_DETACH)));
    EXPECT_EQ(LoadStringA(instance, 1, out, sizeof out), 0) << "forgotten after detach";
    EXPECT_EQ(GetModuleFileNameA(instance, path, sizeof path), 0u);
    W32DetachModule(instance);   // a second detach is ignored
    EXPECT_EQ(g_log.calls.size(), 2u);
}

// This executable registers itself the way our shared libraries do; the
// detach runs from a destructor at exit, after the static objects of every
// library are gone, and must still find the registry (checked under ASan).
HINSTANCE g_selfInstance = 0;
// Only attach stores anything. The handle is kept after detach, since the tests compare it while
// the program runs.
BOOL WINAPI SelfEntry(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        g_selfInstance = instance;
    return TRUE;
}
const W32StringResource kSelfStrings[] = {{12, "registered at load"}};
W32_MODULE_ENTRY(SelfEntry, kSelfStrings, 1)

TEST(ModuleRegistry, ModuleEntryRegistersAtLoad)
{
    // The test attaches nothing itself; the handle is already there because the macro above
    // registered the executable before main.
    ASSERT_NE(g_selfInstance, 0u);
    EXPECT_EQ(g_selfInstance, w32ModuleInstance_);
    char out[32];
    EXPECT_EQ(LoadStringA(g_selfInstance, 12, out, sizeof out), 18);
    EXPECT_STREQ(out, "registered at load");
}

TEST(ModuleRegistry, RefusedAttachAndModulesWithoutEntry)
{
    g_log = EntryLog();
    g_log.answer = FALSE;
    EXPECT_EQ(W32AttachModule(reinterpret_cast<const void*>(&GlobalAlloc), RecordingEntry, kStrings, 4), 0u);
    // A refusing entry point is called once for attach and gets no detach call. The handle it was
    // given is taken from the log, as the attach itself returned 0.
    ASSERT_EQ(g_log.calls.size(), 1u);
    char out[16];
    EXPECT_EQ(LoadStringA(g_log.calls[0].first, 1, out, sizeof out), 0) << "not registered";

    // No entry and no strings; the address lies in the test executable itself.
    HINSTANCE instance = W32AttachModule(reinterpret_cast<const void*>(&RecordingEntry), nullptr, nullptr, 3);
    // A module without an entry point has nobody to refuse it, so attaching succeeds. The count of
    // 3 comes with a null table, and LoadStringA must then find nothing instead of reading it.
    ASSERT_NE(instance, 0u);
    char path[PATH_MAX];
    GetModuleFileNameA(instance, path, sizeof path);
    EXPECT_EQ(path, ExecutablePath());
    EXPECT_EQ(LoadStringA(instance, 1, out, sizeof out), 0);
    EXPECT_EQ(GlobalLock(instance), nullptr) << "module handles are foreign to memory calls";
    W32DetachModule(instance);
}

}  // namespace
