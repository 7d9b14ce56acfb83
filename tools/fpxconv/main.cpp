// fpxconv: the command-line host. Imports a FlashPix file through the filter's
// exports exactly as a host does (ImportGR, or ImportFile with --framework),
// then writes the metafile itself (.emf) or plays it to PNG, PDF or SVG.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

#include <ir_fpx.h>
#include <zavpic32.h>

#include "conversion.h"
#include "file_report.h"

namespace {

void Usage(FILE* out)
{
    std::fprintf(out,
                 "usage: fpxconv [options] INPUT.fpx OUTPUT.png|.pdf|.svg|.emf\n"
                 "       fpxconv --info [--json] INPUT.fpx\n"
                 "       fpxconv --version\n"
                 "options:\n"
                 "  --resolution small|middle|full  which stored resolution to import (default full)\n"
                 "  --framework                     import through ImportFile as a framework host does\n"
                 "  --profile FILE                  import with this INI profile (implies --framework)\n"
                 "  --mode SECTION                  mode section of the profile (implies --framework)\n"
                 "  --background white|none         background of PNG/PDF/SVG output (default white)\n"
                 "  --quiet                         no progress bar\n"
                 "  --strict                        fail (exit 1) when some tiles could not be decoded\n");
}

bool EndsWith(const std::string& s, const char* suffix)
{
    size_t n = std::strlen(suffix);
    if (s.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower((unsigned char)s[s.size() - n + i]) != suffix[i])
            return false;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    ConversionOptions options;
    bool info = false, json = false;
    std::vector<std::string> files;

    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto needValue = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "fpxconv: %s needs a value\n", name);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            return 0;
        } else if (a == "--version") {
            // 0x2000006: major in the top byte, minor in the next, release in
            // the low 16 bits, i.e. 2.0.6 (the file version 2.0.6.0).
            int32_t v = ZAVGetFilterVersion();
            std::printf("fpxconv with FPX Graphic Import Filter %d.%d.%d (filter version 0x%X, support library 0x%X)\n",
                        (v >> 24) & 0xff, (v >> 16) & 0xff, v & 0xffff, (unsigned)v, (unsigned)GetLibraryVersion());
            return 0;
        } else if (a == "--info") {
            info = true;
        } else if (a == "--json") {
            json = true;
        } else if (a == "--framework") {
            options.framework = true;
        } else if (a == "--quiet" || a == "-q") {
            options.quiet = true;
        } else if (a == "--strict") {
            options.strict = true;
        } else if (a == "--resolution") {
            std::string v = needValue("--resolution");
            if (v == "small" || v == "smallest")
                options.resolution = 0;
            else if (v == "middle")
                options.resolution = 1;
            else if (v == "full")
                options.resolution = 2;
            else {
                std::fprintf(stderr, "fpxconv: --resolution takes small, middle or full, not '%s'\n", v.c_str());
                return 2;
            }
        } else if (a == "--profile") {
            options.profile = needValue("--profile");
            options.framework = true;
        } else if (a == "--mode") {
            options.mode = needValue("--mode");
            options.framework = true;
        } else if (a == "--background") {
            std::string v = needValue("--background");
            if (v == "white")
                options.whiteBackground = true;
            else if (v == "none" || v == "transparent")
                options.whiteBackground = false;
            else {
                std::fprintf(stderr, "fpxconv: --background takes white or none, not '%s'\n", v.c_str());
                return 2;
            }
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            std::fprintf(stderr, "fpxconv: unknown option '%s'\n", a.c_str());
            Usage(stderr);
            return 2;
        } else {
            files.push_back(a);
        }
    }

    if (info) {
        if (files.size() != 1) {
            Usage(stderr);
            return 2;
        }
        return ReportFileInfo(files[0].c_str(), json);
    }
    if (files.size() != 2) {
        Usage(stderr);
        return 2;
    }
    const std::string& output = files[1];
    if (EndsWith(output, ".png"))
        options.format = OutputFormat::Png;
    else if (EndsWith(output, ".pdf"))
        options.format = OutputFormat::Pdf;
    else if (EndsWith(output, ".svg"))
        options.format = OutputFormat::Svg;
    else if (EndsWith(output, ".emf"))
        options.format = OutputFormat::Emf;
    else {
        std::fprintf(stderr, "fpxconv: %s: the output name must end in .png, .pdf, .svg or .emf\n", output.c_str());
        return 2;
    }
    return ConvertFile(files[0].c_str(), output.c_str(), options);
}
