// The file one conversion writes. On Linux an unnamed temporary file in the
// target's folder (O_TMPFILE) that gets a name only at the final link and
// rename; elsewhere, or where the file system has no unnamed files, a uniquely
// named NAME.XXXXXX.part. Standard output ("-") and devices or FIFOs named as
// the output are written directly. A replaced file's mode is kept.
#ifndef FPXCONV_OUTPUT_FILE_H
#define FPXCONV_OUTPUT_FILE_H

#include <string>

// The reason an output that may not replace a file gives when one is there.
constexpr char kExistsText[] = "already exists; not replaced";

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile() { Discard(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Whether an existing file under the name may be replaced (the default);
    // when not, the output is put in place only while no file has the name,
    // in one step, so a file made meanwhile by another run is kept too.
    void SetReplace(bool replace) { replace_ = replace; }
    // Opens the place to write to; false with the reason in error.
    bool Open(const std::string& path, std::string* error);
    int fd() const { return fd_; }
    // True when the output goes straight to its place (standard output, a
    // device, a FIFO): a failure can leave what was written there.
    bool direct() const { return direct_; }
    // Closes the file and puts it in place of the target.
    bool Commit(std::string* error);
    // Closes and removes whatever was written (nothing is left under any name).
    void Discard();

private:
    std::string path_, part_;
    int fd_ = -1;
    bool direct_ = false, unnamed_ = false, closeFd_ = true, replace_ = true;
};

// Async-signal-safe: removes the named temporary file being written, if any.
void RemovePendingPartFile();

#endif
