// The file one conversion or --info reads. A named file must be a regular
// file: it is checked with stat before it is opened (a FIFO or a device is
// never opened, so nothing blocks) and again with fstat on the descriptor,
// which then stays open and is what the filter reads (/proc/self/fd/N), so the
// name cannot be swapped in between. "-" is standard input: its first bytes
// must be a compound file's signature, then it is read whole (up to 2 GiB) and
// handed to the filter as a memory image.
#ifndef FPXCONV_INPUT_FILE_H
#define FPXCONV_INPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include <windows.h>

class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // False with one line's reason in error ("Is a directory", ...).
    bool Open(const std::string& path, std::string* error);
    // How messages name the input.
    const std::string& name() const { return name_; }
    // The path the filter opens; empty for a memory image.
    const std::string& filterPath() const { return filterPath_; }
    // The memory image (standard input), 0 for a file.
    HGLOBAL memory() const { return memory_; }
    const uint8_t* bytes() const { return bytes_; }
    // The SHA-256 of the whole input and its size in bytes; false when it
    // cannot be read.
    bool Digest(std::string* hex, uint64_t* size) const;
    size_t size() const { return size_; }

private:
    bool ReadStandardInput(std::string* error);

    std::string name_, filterPath_;
    int fd_ = -1;
    HGLOBAL memory_ = 0;
    uint8_t* bytes_ = nullptr;
    size_t size_ = 0;
};

// Opens input as named on the command line; false with the one-line message
// naming it printed on standard error.
bool OpenInputOrReport(InputFile* input, const std::string& name);

#endif
