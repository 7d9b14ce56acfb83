// Output of fpxconv: the metafile bytes as .emf, or played through the player
// to PNG, PDF or SVG. Each goes to a freshly created temporary file beside the
// target that is renamed into place only when complete.
#include "emf_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "emf_player.h"

namespace {

bool WriteAll(int fd, const std::vector<uint8_t>& bytes, std::string* error)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = n < 0 ? std::strerror(errno) : "cannot write the file";
            return false;
        }
        done += (size_t)n;
    }
    return true;
}

} // namespace

bool WritePicture(const std::vector<uint8_t>& emf, OutputFormat format, const char* path, bool whiteBackground,
                  bool (*stopped)(), std::string* error)
{
    // A new name of our own (created exclusively, so never an existing file
    // or a symbolic link planted under a predictable name), in the target's
    // folder so that the final rename stays on one file system. Creating it
    // first also names the real reason a target cannot be written (a missing
    // folder, no permission) instead of cairo's generic write error, and
    // spares cairo's failure path, which leaks its output stream.
    std::string name = std::string(path) + ".XXXXXX.part";
    int fd = mkstemps(name.data(), 5);
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    // mkstemps makes the file private; the output gets the permissions any
    // newly created file would.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);

    const char* temporary = name.c_str();
    bool ok = false;
    switch (format) {
    case OutputFormat::Emf:
        ok = WriteAll(fd, emf, error);
        break;
    case OutputFormat::Png:
        ok = WriteEmfAsPng(emf.data(), emf.size(), temporary, whiteBackground, error);
        break;
    case OutputFormat::Pdf:
        ok = WriteEmfAsPdf(emf.data(), emf.size(), temporary, whiteBackground, error);
        break;
    case OutputFormat::Svg:
        ok = WriteEmfAsSvg(emf.data(), emf.size(), temporary, whiteBackground, error);
        break;
    }
    if (close(fd) != 0 && ok) {
        *error = std::strerror(errno);
        ok = false;
    }
    if (ok && stopped && stopped()) {
        *error = "stopped";
        ok = false;
    }
    if (ok && std::rename(temporary, path) != 0) {
        *error = std::strerror(errno);
        ok = false;
    }
    if (!ok)
        unlink(temporary);
    return ok;
}
