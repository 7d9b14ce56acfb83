// Files and modules: OpenFile existence tests, the Windows directory, module
// file names, the module registry (DllMain calls, string tables) with
// LoadStringA, and GetActiveWindow. Paths are POSIX; '\\' is read as '/'.
#include "handle_table.h"
#include "w32_private.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>

#ifndef W32_WINDOWS_DIRECTORY
#define W32_WINDOWS_DIRECTORY "/etc"
#endif

namespace {

// Win32 error codes that OpenFile reports in nErrCode.
constexpr WORD kErrorFileNotFound = 2;
constexpr WORD kErrorPathNotFound = 3;
constexpr WORD kErrorAccessDenied = 5;
constexpr WORD kErrorNotSupported = 50;

struct Module {
    std::string path;
    W32DllMainProc entry = nullptr;
    const W32StringResource* strings = nullptr;
    int count = 0;
};

struct FileState {
    std::mutex mutex;
    std::optional<std::string> windowsDirectory;   // the override, when set
    w32::HandleTable<Module> modules{w32::kKindModule};
};

// Heap-held and never destroyed (see memory.cpp): modules detach at exit.
FileState& State()
{
    static FileState* state = new FileState;
    return *state;
}

// Copies text into out (outSize bytes), cut to outSize-1 characters and
// NUL-terminated; answers the characters copied.
size_t CopyCut(const std::string& text, char* out, size_t outSize)
{
    if (!out || outSize == 0)
        return 0;
    size_t n = text.size() < outSize - 1 ? text.size() : outSize - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return n;
}

std::string ExecutablePath()
{
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return std::string();
    return std::string(buffer, static_cast<size_t>(n));
}

std::string DirectoryOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string JoinPath(const std::string& directory, const std::string& name)
{
    if (directory.empty())
        return name;
    if (directory.back() == '/')
        return directory + name;
    return directory + "/" + name;
}

// An absolute, lexically normalised form of path (relative to the current
// directory when not absolute).
std::string FullPath(const std::string& path)
{
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(path, error);
    if (error)
        return path;
    std::string text = full.lexically_normal().string();
    if (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// 0 when path names an existing regular file, else the Win32 error code. A
// directory, FIFO, socket or device is no file here (Windows fails OpenFile
// on a directory the same way): callers go on to open what exists, and a
// FIFO would block them.
WORD TestFile(const std::string& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) == 0)
        return S_ISREG(info.st_mode) ? 0 : kErrorAccessDenied;
    if (errno == EACCES)
        return kErrorAccessDenied;
    if (errno == ENOENT) {
        std::string directory = DirectoryOf(FullPath(path));
        struct stat parent;
        if (!directory.empty() && stat(directory.c_str(), &parent) == 0 && S_ISDIR(parent.st_mode))
            return kErrorFileNotFound;
    }
    return kErrorPathNotFound;
}

struct FindContext {
    const void* address;
    std::string path;
    bool found = false;
};

// dl_iterate_phdr callback: the object whose loaded segments hold the address.
int FindObject(struct dl_phdr_info* info, size_t, void* data)
{
    FindContext* context = static_cast<FindContext*>(data);
    uintptr_t address = reinterpret_cast<uintptr_t>(context->address);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD)
            continue;
        uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        if (address >= start && address - start < segment.p_memsz) {
            context->found = true;
            context->path = info->dlpi_name ? info->dlpi_name : "";
            return 1;
        }
    }
    return 0;
}

// A versioned shared object (libname.so.2.0.6) by its link name (libname.so):
// the files that belong beside a module, such as its profile, are named after
// the module, not after its release.
std::string LinkName(const std::string& path)
{
    size_t nameStart = path.rfind('/');
    nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
    size_t so = path.find(".so.", nameStart);
    if (so == std::string::npos || so + 4 == path.size())
        return path;
    for (size_t i = so + 4; i < path.size(); ++i)
        if (!(path[i] == '.' || (path[i] >= '0' && path[i] <= '9')))
            return path;
    return path.substr(0, so + 3);
}

// The file of the loaded object holding address; the main executable (which
// the loader lists without a name) by its /proc path.
std::string ObjectPath(const void* address)
{
    FindContext context{address, std::string()};
    if (address)
        dl_iterate_phdr(FindObject, &context);
    if (!context.found || context.path.empty())
        return ExecutablePath();
    char resolved[PATH_MAX];
    if (realpath(context.path.c_str(), resolved))
        return LinkName(resolved);
    return LinkName(FullPath(context.path));
}

}  // namespace

namespace w32 {

std::string WindowsDirectory()
{
    FileState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    std::string directory = state.windowsDirectory ? *state.windowsDirectory : W32_WINDOWS_DIRECTORY;
    while (directory.size() > 1 && directory.back() == '/')
        directory.pop_back();
    return directory;
}

std::string PosixPath(const char* name)
{
    std::string path = name ? name : "";
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

bool HasDirectory(const char* name)
{
    return name && (std::strchr(name, '/') || std::strchr(name, '\\'));
}

bool EqualNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

}  // namespace w32

// Only OF_EXIST is served: answers 1 and the full path (cut to the 128-byte
// field, NUL-terminated) when the file exists, else HFILE_ERROR with nErrCode
// 2 (file not found), 3 (directory not found) or 5 (a directory or other
// non-regular file, or no access).
// A name with a directory is tested as given (relative to the current
// directory); a bare name is searched in the current directory, the directory
// of the main executable and the Windows directory. Other styles answer
// HFILE_ERROR with nErrCode 50 (not supported).
HFILE WINAPI OpenFile(LPCSTR fileName, OFSTRUCT* info, UINT style)
{
    if (!info)
        return HFILE_ERROR;
    std::memset(info, 0, sizeof *info);
    info->cBytes = static_cast<BYTE>(sizeof(OFSTRUCT));
    info->fFixedDisk = 1;
    if (!(style & OF_EXIST)) {
        info->nErrCode = kErrorNotSupported;
        return HFILE_ERROR;
    }
    if (!fileName || !*fileName) {
        info->nErrCode = kErrorFileNotFound;
        return HFILE_ERROR;
    }

    std::string name = w32::PosixPath(fileName);
    std::vector<std::string> candidates;
    if (w32::HasDirectory(fileName)) {
        candidates.push_back(FullPath(name));
    } else {
        candidates.push_back(FullPath(name));
        std::string executableDirectory = DirectoryOf(ExecutablePath());
        if (!executableDirectory.empty())
            candidates.push_back(JoinPath(executableDirectory, name));
        candidates.push_back(JoinPath(w32::WindowsDirectory(), name));
    }

    WORD error = kErrorFileNotFound;
    for (size_t i = 0; i < candidates.size(); ++i) {
        WORD result = TestFile(candidates[i]);
        if (result == 0) {
            CopyCut(FullPath(candidates[i]), info->szPathName, sizeof info->szPathName);
            return 1;
        }
        if (i == 0)
            error = result;
    }
    // The first place tried tells why: a bare name that is nowhere gives 2.
    info->nErrCode = error;
    return HFILE_ERROR;
}

// The path of the main executable (module 0) or of a module registered with
// W32AttachModule. Copies at most outSize-1 characters plus NUL; answers the
// characters copied, or outSize when the path was cut; 0 for an unknown module.
DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR out, DWORD outSize)
{
    if (!out || outSize == 0)
        return 0;
    std::string path;
    if (module == 0) {
        path = ExecutablePath();
    } else {
        FileState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        Module* entry = state.modules.Find(module);
        if (!entry) {
            out[0] = '\0';
            return 0;
        }
        path = entry->path;
    }
    size_t copied = CopyCut(path, out, outSize);
    return copied < path.size() ? outSize : static_cast<DWORD>(copied);
}

// The Windows directory: the build-time configuration directory or the
// W32SetWindowsDirectory override. Answers its length when it fits in out,
// else the size needed including the NUL (out untouched).
UINT WINAPI GetWindowsDirectoryA(LPSTR out, UINT outSize)
{
    std::string directory = w32::WindowsDirectory();
    if (!out || outSize <= directory.size())
        return static_cast<UINT>(directory.size() + 1);
    CopyCut(directory, out, outSize);
    return static_cast<UINT>(directory.size());
}

void W32SetWindowsDirectory(const char* path)
{
    FileState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (path)
        state.windowsDirectory = w32::PosixPath(path);
    else
        state.windowsDirectory.reset();
}

// Registers the module, then calls its entry outside the registry lock so the
// entry may itself use LoadStringA or GetModuleFileNameA.
HINSTANCE W32AttachModule(const void* addressInModule, W32DllMainProc entry,
                          const W32StringResource* strings, int count)
{
    Module module;
    module.path = ObjectPath(addressInModule);
    module.entry = entry;
    module.strings = count > 0 ? strings : nullptr;
    module.count = strings && count > 0 ? count : 0;

    FileState& state = State();
    HINSTANCE instance;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        instance = state.modules.Insert(module);
    }
    if (!instance)
        return 0;
    if (entry && !entry(instance, DLL_PROCESS_ATTACH, nullptr)) {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.modules.Erase(instance);
        return 0;
    }
    return instance;
}

void W32DetachModule(HINSTANCE instance)
{
    FileState& state = State();
    W32DllMainProc entry = nullptr;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        Module* module = state.modules.Find(instance);
        if (!module)
            return;
        entry = module->entry;
    }
    if (entry)
        entry(instance, DLL_PROCESS_DETACH, nullptr);
    std::lock_guard<std::mutex> lock(state.mutex);
    state.modules.Erase(instance);
}

// Copies string id of the module's table, cut to outSize-1 characters and
// NUL-terminated; answers the characters copied. An absent id gives an empty
// text and 0; an unknown module or no buffer gives 0.
int WINAPI LoadStringA(HINSTANCE instance, UINT id, LPSTR out, int outSize)
{
    if (!out || outSize <= 0)
        return 0;
    out[0] = '\0';
    FileState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    Module* module = state.modules.Find(instance);
    if (!module)
        return 0;
    for (int i = 0; i < module->count; ++i) {
        if (module->strings[i].id == id) {
            const char* text = module->strings[i].text ? module->strings[i].text : "";
            return static_cast<int>(CopyCut(text, out, static_cast<size_t>(outSize)));
        }
    }
    return 0;
}

// There are no windows on this platform.
HWND WINAPI GetActiveWindow(void) { return 0; }
