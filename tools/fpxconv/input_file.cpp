// Opening fpxconv's input: the regular-file checks before and after the open,
// the descriptor path handed to the filter, standard input read into a block.
#include "input_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sha256.h"

namespace {

constexpr size_t kMaxMemoryImage = size_t(1) << 31;   // what a 32-bit size can name

// Tests the file types in turn; a mode that matches none of them gets the general wording. A
// directory gets the system's own text for EISDIR, so it reads like the errno messages from Open.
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

// Reads up to size bytes, fewer only at the end of the input; -1 on a read error.
ssize_t ReadUpTo(int fd, uint8_t* to, size_t size)
{
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, to + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += (size_t)n;
    }
    return (ssize_t)got;
}

} // namespace

// Standard input is judged by its first bytes before the rest is read (a
// stream of anything else is refused at once, however long), then read up to
// what a memory image can hold: into one block grown as it fills, copied once
// into the memory image.
bool InputFile::ReadStandardInput(std::string* error)
{
    static const uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    uint8_t head[sizeof kSignature];
    ssize_t first = ReadUpTo(0, head, sizeof head);
    if (first < 0) {
        *error = std::strerror(errno);
        return false;
    }
    if (first == 0) {
        *error = "empty";
        return false;
    }
    if ((size_t)first < sizeof head || std::memcmp(head, kSignature, sizeof head) != 0) {
        *error = "not a compound document (it does not begin with the compound-file signature)";
        return false;
    }
    struct Held {
        uint8_t* bytes = nullptr;
        ~Held() { std::free(bytes); }
    } data;
    size_t size = sizeof head, capacity = size_t(1) << 20;
    data.bytes = static_cast<uint8_t*>(std::malloc(capacity));
    if (!data.bytes) {
        *error = "out of memory";
        return false;
    }
    std::memcpy(data.bytes, head, size);
    for (;;) {
        if (size == capacity) {
            if (capacity == kMaxMemoryImage) {
                // One more byte tells whether the input ends here.
                uint8_t extra;
                ssize_t more = ReadUpTo(0, &extra, 1);
                if (more != 0) {
                    *error = more < 0 ? std::strerror(errno) : "more than 2 GiB, too large to import from memory; "
                                                               "reading stopped there";
                    return false;
                }
                break;
            }
            size_t grown = std::min(capacity * 2, kMaxMemoryImage);
            uint8_t* larger = static_cast<uint8_t*>(std::realloc(data.bytes, grown));
            if (!larger) {
                *error = "out of memory";
                return false;
            }
            data.bytes = larger;
            capacity = grown;
        }
        ssize_t n = ReadUpTo(0, data.bytes + size, capacity - size);
        if (n < 0) {
            *error = std::strerror(errno);
            return false;
        }
        size += (size_t)n;
        if (size < capacity)
            break;
    }
    memory_ = GlobalAlloc(0, size);
    bytes_ = memory_ ? (uint8_t*)GlobalLock(memory_) : nullptr;
    if (!bytes_) {
        *error = "out of memory";
        return false;
    }
    std::memcpy(bytes_, data.bytes, size);
    size_ = size;
    return true;
}

// The descriptor stays open until here, so a /proc/self/fd/N path from filterPath() is good only
// while this object lives. The pointer from bytes() ends with the block.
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
        return ReadStandardInput(error);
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
