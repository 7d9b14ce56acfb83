// A decode that tries to open another file: preloaded into a host, it puts
// itself before the filter's ImportFile, opens the file FPX_PROBE_FILE names
// and says on standard error whether it could ("probe: opened: <first line>")
// or not ("probe: refused: <reason>"), then runs the import.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <ir_fpx.h>

extern "C" int32_t FPXAPI ImportFile(uint32_t reserved, const char* outputDriver, const char* outputName,
                                     const char* path, const ImportRequest* request)
{
    if (const char* probe = std::getenv("FPX_PROBE_FILE")) {
        int fd = open(probe, O_RDONLY);
        if (fd >= 0) {
            char line[128] = {};
            ssize_t n = read(fd, line, sizeof line - 1);
            close(fd);
            if (n > 0)
                line[strcspn(line, "\n")] = 0;
            std::fprintf(stderr, "probe: opened: %s\n", line);
        } else {
            std::fprintf(stderr, "probe: refused: %s\n", std::strerror(errno));
        }
    }
    using Import = int32_t(FPXAPI*)(uint32_t, const char*, const char*, const char*, const ImportRequest*);
    // The filter after this library; loaded privately by a loader module, it
    // is found by its name among the objects already loaded.
    void* next = dlsym(RTLD_NEXT, "ImportFile");
    if (!next)
        if (void* filter = dlopen("libir_fpx.so.2", RTLD_NOW | RTLD_NOLOAD))
            next = dlsym(filter, "ImportFile");
    auto real = reinterpret_cast<Import>(next);
    return real ? real(reserved, outputDriver, outputName, path, request) : kFpxNoPreferences;
}
