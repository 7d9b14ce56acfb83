// Output files of fpxconv: the unnamed temporary file (O_TMPFILE, linked in
// through /proc/self/fd at the end), the .part fallback, direct outputs, and
// the mode of a replaced file.
#include "output_file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The .part file being written, for the signal handler (one conversion per process).
char gPendingPart[4096];

void SetPending(const std::string& name)
{
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    if (name.size() < sizeof gPendingPart)
        std::memcpy(gPendingPart, name.c_str(), name.size() + 1);
    else
        gPendingPart[0] = 0;
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

std::string Folder(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// A name beside path that nothing has yet, for the link before the rename.
std::string RandomPartName(const std::string& path)
{
    static std::mt19937_64 random{std::random_device{}() ^ (uint64_t)getpid()};
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name = path + ".";
    for (int i = 0; i < 6; ++i)
        name += letters[random() % (sizeof letters - 1)];
    return name + ".part";
}

} // namespace

void RemovePendingPartFile()
{
    if (gPendingPart[0])
        unlink(gPendingPart);
}

bool OutputFile::Open(const std::string& path, std::string* error)
{
    path_ = path;
    if (path == "-") {
        fd_ = 1;
        direct_ = true;
        closeFd_ = false;
        return true;
    }
    // The mode of the file replaced, or that of any new file.
    mode_t mask = umask(0);
    umask(mask);
    mode_t mode = 0666 & ~mask;
    struct stat existing{};
    if (stat(path.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) {
            *error = std::strerror(EISDIR);
            return false;
        }
        if (!replace_ && !S_ISCHR(existing.st_mode) && !S_ISFIFO(existing.st_mode)) {
            *error = kExistsText;
            return false;
        }
        if (S_ISCHR(existing.st_mode) || S_ISFIFO(existing.st_mode)) {
            // A device or a FIFO is written, never replaced by a file.
            fd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            if (fd_ < 0) {
                *error = std::strerror(errno);
                return false;
            }
            direct_ = true;
            return true;
        }
        if (S_ISREG(existing.st_mode))
            mode = existing.st_mode & 07777;
    }
#ifdef O_TMPFILE
    fd_ = open(Folder(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
        unnamed_ = true;
        fchmod(fd_, mode);
        return true;
    }
    // Folders that do not exist or cannot be written are reported as such;
    // file systems without unnamed files fall back to a named one.
    if (errno == ENOENT || errno == EACCES || errno == EROFS || errno == ENOTDIR) {
        *error = std::strerror(errno);
        return false;
    }
#endif
    // A new name of our own, created exclusively (never an existing file or a
    // symbolic link planted under a predictable name), in the target's folder
    // so that the final rename stays on one file system.
    // Signals wait until the handler knows the name it must remove.
    std::string name = path + ".XXXXXX.part";
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    fd_ = mkstemps(name.data(), 5);
    int saved = errno;
    if (fd_ >= 0) {
        part_ = name;
        SetPending(part_);
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (fd_ < 0) {
        *error = std::strerror(saved);
        return false;
    }
    fchmod(fd_, mode);
    return true;
}

bool OutputFile::Commit(std::string* error)
{
    if (fd_ < 0) {
        *error = "the output is not open";
        return false;
    }
    bool ok = true;
    if (direct_) {
        if (closeFd_ && close(fd_) != 0) {
            *error = std::strerror(errno);
            ok = false;
        }
        fd_ = -1;
        return ok;
    }
    if (unnamed_) {
        // Linked under the target's name when there is none yet; otherwise
        // under a fresh name that the rename then moves over the old file.
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
        sigset_t all, old;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &old);
        if (linkat(AT_FDCWD, self, AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno != EEXIST) {
                *error = std::strerror(errno);
                ok = false;
            } else if (!replace_) {
                *error = kExistsText;   // made by someone else since Open
                ok = false;
            } else {
                std::string name;
                int tries = 0;
                do {
                    name = RandomPartName(path_);
                    ok = linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
                } while (!ok && errno == EEXIST && ++tries < 100);
                if (!ok) {
                    *error = std::strerror(errno);
                } else if (std::rename(name.c_str(), path_.c_str()) != 0) {
                    *error = std::strerror(errno);
                    unlink(name.c_str());
                    ok = false;
                }
            }
        }
        sigprocmask(SIG_SETMASK, &old, nullptr);
        if (close(fd_) != 0 && ok) {
            *error = std::strerror(errno);
            ok = false;
        }
        fd_ = -1;
        return ok;
    }
    if (close(fd_) != 0) {
        *error = std::strerror(errno);
        ok = false;
    }
    fd_ = -1;
    if (ok && !replace_) {
        // A link fails where a file has the name; the part name then goes.
        if (link(part_.c_str(), path_.c_str()) != 0) {
            *error = errno == EEXIST ? std::string(kExistsText) : std::string(std::strerror(errno));
            ok = false;
        }
    } else if (ok && std::rename(part_.c_str(), path_.c_str()) != 0) {
        *error = std::strerror(errno);
        ok = false;
    }
    if (ok && !replace_)
        unlink(part_.c_str());
    if (!ok)
        unlink(part_.c_str());
    SetPending("");
    part_.clear();
    return ok;
}

void OutputFile::Discard()
{
    if (fd_ < 0)
        return;
    if (closeFd_)
        close(fd_);
    fd_ = -1;
    if (!part_.empty()) {
        unlink(part_.c_str());
        SetPending("");
        part_.clear();
    }
}
