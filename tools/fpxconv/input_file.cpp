// Opening fpxconv's input: the regular-file checks before and after the open,
// the descriptor path handed to the filter, standard input read into a block.
#include "input_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "sha256.h"

namespace {

constexpr size_t kMaxMemoryImage = size_t(1) << 31;   // what a 32-bit size can name

const char* NotRegular(mode_t mode)
{
    if (S_ISDIR(mode))
        return std::strerror(EISDIR);
    if (S_ISFIFO(mode))
        return "a FIFO, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device, not a regular file";
    if (S_ISSOCK(mode))
        return "a socket, not a regular file";
    return "not a regular file";
}

} // namespace

InputFile::~InputFile()
{
    if (fd_ >= 0)
        close(fd_);
    if (memory_) {
        GlobalUnlock(memory_);
        GlobalFree(memory_);
    }
}

bool InputFile::Open(const std::string& path, std::string* error)
{
    if (path == "-") {
        name_ = "standard input";
        if (isatty(0)) {
            *error = "a terminal; give a file or pipe one in";
            return false;
        }
        // Standard input is read whole, whatever it is (a pipe, a file).
        std::vector<uint8_t> data;
        uint8_t buffer[1 << 16];
        for (;;) {
            ssize_t n = read(0, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                *error = std::strerror(errno);
                return false;
            }
            if (n == 0)
                break;
            if (data.size() + (size_t)n > kMaxMemoryImage) {
                *error = "more than 2 GiB, too large to import from memory";
                return false;
            }
            data.insert(data.end(), buffer, buffer + n);
        }
        if (data.empty()) {
            *error = "empty";
            return false;
        }
        memory_ = GlobalAlloc(0, data.size());
        bytes_ = memory_ ? (uint8_t*)GlobalLock(memory_) : nullptr;
        if (!bytes_) {
            *error = "out of memory";
            return false;
        }
        std::memcpy(bytes_, data.data(), data.size());
        size_ = data.size();
        return true;
    }
    name_ = path;
    struct stat before{}, after{};
    if (stat(path.c_str(), &before) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(before.st_mode)) {
        *error = NotRegular(before.st_mode);
        return false;
    }
    // Non-blocking and without becoming a controlling terminal, in case the
    // name now leads elsewhere; fstat says what was opened.
    fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
        *error = std::strerror(errno);
        return false;
    }
    if (fstat(fd_, &after) != 0 || !S_ISREG(after.st_mode)) {
        *error = NotRegular(after.st_mode);
        return false;
    }
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
    if (access(self, R_OK) == 0) {
        filterPath_ = self;
    } else {
        if (path.size() >= 260) {
            *error = "the path is longer than 259 characters";
            return false;
        }
        filterPath_ = path;
    }
    return true;
}

bool InputFile::Digest(std::string* hex, uint64_t* size) const
{
    if (fd_ >= 0)
        return Sha256OfFile(fd_, hex, size);
    if (!bytes_)
        return false;
    Sha256 digest;
    digest.Add(bytes_, size_);
    *hex = digest.Hex();
    *size = size_;
    return true;
}

bool OpenInputOrReport(InputFile* input, const std::string& name)
{
    std::string error;
    if (input->Open(name, &error))
        return true;
    std::fprintf(stderr, "fpxconv: %s: %s\n", input->name().empty() ? name.c_str() : input->name().c_str(),
                 error.c_str());
    return false;
}
