// Output of fpxconv: the metafile bytes as .emf, or played through the player
// to PNG, PDF or SVG. Each goes to a temporary file beside the target that is
// renamed into place only when complete.
#include "emf_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "emf_player.h"

namespace {

bool WriteBytes(const std::vector<uint8_t>& bytes, const char* path, std::string* error)
{
    FILE* f = std::fopen(path, "wb");
    if (!f) {
        *error = std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = (std::fclose(f) == 0) && ok;
    if (!ok)
        *error = "cannot write the file";
    return ok;
}

} // namespace

bool WritePicture(const std::vector<uint8_t>& emf, OutputFormat format, const char* path, bool whiteBackground,
                  std::string* error)
{
    std::string temporary = std::string(path) + ".part";
    bool ok = false;
    // The temporary file must be creatable before cairo is asked to write it:
    // this names the real reason (a missing folder, no permission) instead of
    // cairo's generic write error, and spares cairo's failure path, which
    // leaks its output stream.
    FILE* probe = std::fopen(temporary.c_str(), "wb");
    if (!probe) {
        *error = std::strerror(errno);
        return false;
    }
    std::fclose(probe);
    switch (format) {
    case OutputFormat::Emf:
        ok = WriteBytes(emf, temporary.c_str(), error);
        break;
    case OutputFormat::Png:
        ok = WriteEmfAsPng(emf.data(), emf.size(), temporary.c_str(), whiteBackground, error);
        break;
    case OutputFormat::Pdf:
        ok = WriteEmfAsPdf(emf.data(), emf.size(), temporary.c_str(), whiteBackground, error);
        break;
    case OutputFormat::Svg:
        ok = WriteEmfAsSvg(emf.data(), emf.size(), temporary.c_str(), whiteBackground, error);
        break;
    }
    if (ok && std::rename(temporary.c_str(), path) != 0) {
        *error = std::strerror(errno);
        ok = false;
    }
    if (!ok)
        unlink(temporary.c_str());
    return ok;
}
