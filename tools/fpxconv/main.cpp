// fpxconv: the command-line host. Imports a FlashPix file through the filter's
// exports exactly as a host does (ImportGR, or ImportFile with --framework),
// then writes the metafile itself (.emf) or plays it to PNG, PDF or SVG.
// This file reads the command line and runs one conversion, several at once
// (each in a process of its own), or --info.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <ir_fpx.h>
#include <zavpic32.h>

#include "conversion.h"
#include "file_report.h"
#include "png_writer.h"
#include "signals.h"

namespace {

constexpr int kUsage = 2;

void Usage(FILE* out)
{
    std::fprintf(out,
                 "usage: fpxconv [options] INPUT OUTPUT\n"
                 "       fpxconv [options] -o DIR INPUT...\n"
                 "       fpxconv --info [--json] INPUT...\n"
                 "INPUT and OUTPUT may be - for standard input and output (OUTPUT - needs --format).\n"
                 "The format comes from OUTPUT's extension (.png, .pdf, .svg, .emf) unless --format is given.\n"
                 "options:\n"
                 "  -h, --help                 show this help\n"
                 "  -V, --version              show the versions of fpxconv and the filter\n"
                 "  -q, --quiet                no progress bar\n"
                 "  -v, --verbose              messages add the filter's result code\n"
                 "  -r, --resolution small|middle|full|N\n"
                 "                             which stored resolution to import (default full); N counts\n"
                 "                             the stored resolutions from 0, the smallest (--info lists\n"
                 "                             them); an N past the last takes the largest\n"
                 "  -o, --out-dir DIR          write each INPUT to DIR, named after it\n"
                 "  -j, --jobs N               run N conversions at once (default 1)\n"
                 "      --format png|pdf|svg|emf\n"
                 "                             output format, whatever OUTPUT's name (png with -o)\n"
                 "      --info                 describe INPUT instead of converting it\n"
                 "      --json                 --info as JSON, one object per line (implies --info)\n"
                 "      --framework            import through ImportFile as a framework host does\n"
                 "      --profile FILE         import with this INI profile (implies --framework)\n"
                 "      --mode SECTION         mode section of the profile (needs --profile)\n"
                 "      --background white|none\n"
                 "                             background of PNG, PDF and SVG output (default white)\n"
                 "      --png-level N          PNG compression level 0 (none) .. 9 (smallest), default %d\n"
                 "      --threads N            threads for decoding tiles and compressing PNG\n"
                 "                             (sets FPX_THREADS; default: the cores, shared among -j jobs)\n"
                 "      --strict               a picture with damaged tiles is a failure\n"
                 "      --max-pixels N         refuse a picture of more than N pixels before decoding it\n"
                 "                             (default %lld)\n"
                 "  --                         the arguments after it are files\n"
                 "exit status:\n"
                 "  0    every conversion (or report) succeeded\n"
                 "  1    a file could not be converted or described (the others were still done)\n"
                 "  2    the command line is wrong\n"
                 "  130  stopped by Ctrl-C (143 by SIGTERM, 129 by SIGHUP); nothing partial is left\n",
                 kPngDefaultLevel, (long long)kDefaultMaxPixels);
}


[[noreturn]] void UsageError(const std::string& text)
{
    std::fprintf(stderr, "fpxconv: %s (see fpxconv --help)\n", text.c_str());
    std::exit(kUsage);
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

bool FormatFromName(const std::string& name, OutputFormat* format)
{
    const struct { const char* ext; OutputFormat format; } table[] = {
        {".png", OutputFormat::Png}, {".pdf", OutputFormat::Pdf}, {".svg", OutputFormat::Svg},
        {".emf", OutputFormat::Emf}};
    for (const auto& t : table)
        if (EndsWith(name, t.ext)) {
            *format = t.format;
            return true;
        }
    return false;
}

const char* Extension(OutputFormat format)
{
    switch (format) {
    case OutputFormat::Png: return ".png";
    case OutputFormat::Pdf: return ".pdf";
    case OutputFormat::Svg: return ".svg";
    case OutputFormat::Emf: return ".emf";
    }
    return ".png";
}

int Number(const std::string& option, const std::string& value, int low, int high)
{
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end || errno || v < low || v > high)
        UsageError(option + " takes a number from " + std::to_string(low) + " to " + std::to_string(high) +
                   ", not '" + value + "'");
    return (int)v;
}

// DIR/NAME with NAME the input's file name, its extension replaced.
std::string OutputIn(const std::string& dir, const std::string& input, OutputFormat format)
{
    std::string base = input.substr(input.rfind('/') == std::string::npos ? 0 : input.rfind('/') + 1);
    size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0)
        base.erase(dot);
    std::string folder = dir;
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder + base + Extension(format);
}

struct Job {
    std::string input, output;
    OutputFormat format;
};

// Runs the jobs, at most jobs at once, each in a process of its own (the
// filter's monitor hooks and handles belong to one import at a time); one
// failure does not stop the others. Signals are passed on to every worker.
int RunBatch(const std::vector<Job>& work, ConversionOptions options, int jobs, bool threadsGiven)
{
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    int share = std::max(1, (int)(cores / (unsigned)jobs));
    if (!threadsGiven && jobs > 1) {
        setenv("FPX_THREADS", std::to_string(share).c_str(), 1);
        options.threads = share;
    }
    options.quiet = true;   // bars of several conversions would overwrite each other
    std::vector<int> running;
    size_t next = 0;
    bool failed = false;
    std::fflush(stdout);
    std::fflush(stderr);
    while ((next < work.size() && !StopSignal()) || !running.empty()) {
        while (next < work.size() && (int)running.size() < jobs && !StopSignal()) {
            const Job& job = work[next++];
            // Stop signals wait until the new worker is among those they are
            // passed on to (the worker takes them once its handlers are set).
            HoldStops();
            pid_t pid = fork();
            if (pid < 0) {
                StopsReleased();
                std::fprintf(stderr, "fpxconv: %s: cannot start a conversion: %s\n", job.input.c_str(),
                             std::strerror(errno));
                failed = true;
                continue;
            }
            if (pid == 0) {
                setpgid(0, 0);
                StopHandlersForWorker();
                ConversionOptions mine = options;
                mine.format = job.format;
                int status = ConvertFile(job.input, job.output, mine);
                std::fflush(stdout);
                std::fflush(stderr);
                _exit(status);
            }
            setpgid(pid, pid);
            running.push_back(pid);
            ForwardSignalsTo(running.data(), (int)running.size());
        }
        int status = 0;
        pid_t done = waitpid(-1, &status, 0);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (size_t i = 0; i < running.size(); ++i)
            if (running[i] == done) {
                running.erase(running.begin() + (long)i);
                break;
            }
        ForwardSignalsTo(running.data(), (int)running.size());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            failed = true;
    }
    if (StopSignal())
        return StopStatus();
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    ConversionOptions options;
    bool info = false, json = false, formatGiven = false, threadsGiven = false;
    std::string outDir, modeGiven;
    int jobs = 1;
    OutputFormat format = OutputFormat::Png;
    std::vector<std::string> files;

    // Options that take a value; the rest are flags.
    const struct { const char* longName; char shortName; bool value; } kOptions[] = {
        {"help", 'h', false},      {"version", 'V', false}, {"quiet", 'q', false},     {"verbose", 'v', false},
        {"resolution", 'r', true}, {"out-dir", 'o', true},  {"jobs", 'j', true},       {"format", 0, true},
        {"info", 0, false},        {"json", 0, false},      {"framework", 0, false},   {"profile", 0, true},
        {"mode", 0, true},         {"background", 0, true}, {"png-level", 0, true},    {"threads", 0, true},
        {"strict", 0, false},      {"max-pixels", 0, true},
    };
    auto apply = [&](const std::string& name, const std::string& shown, const std::string& v) {
        if (name == "help") {
            Usage(stdout);
            std::exit(0);
        } else if (name == "version") {
            // 0x2000006: major in the top byte, minor in the next, release in
            // the low 16 bits, i.e. 2.0.6 (the file version 2.0.6.0).
            int32_t ver = ZAVGetFilterVersion();
            std::printf("fpxconv with FPX Graphic Import Filter %d.%d.%d (filter version 0x%X, support library 0x%X)\n",
                        (ver >> 24) & 0xff, (ver >> 16) & 0xff, ver & 0xffff, (unsigned)ver,
                        (unsigned)GetLibraryVersion());
            std::exit(0);
        } else if (name == "quiet") {
            options.quiet = true;
        } else if (name == "verbose") {
            options.verbose = true;
        } else if (name == "info") {
            info = true;
        } else if (name == "json") {
            json = info = true;
        } else if (name == "framework") {
            options.framework = true;
        } else if (name == "strict") {
            options.strict = true;
        } else if (name == "resolution") {
            if (v == "small" || v == "smallest")
                options.resolution = 0;
            else if (v == "middle")
                options.resolution = 1;
            else if (v == "full")
                options.resolution = 2;
            else if (!v.empty() && v.size() <= 3 && v.find_first_not_of("0123456789") == std::string::npos)
                options.resolution = kFpxStoredResolution + std::stoi(v);   // stored resolution N, 0 the smallest
            else
                UsageError(shown + " takes small, middle, full or an index of the stored resolutions, not '" + v +
                           "'");
        } else if (name == "out-dir") {
            outDir = v;
        } else if (name == "jobs") {
            jobs = Number(shown, v, 1, 256);
        } else if (name == "format") {
            if (!FormatFromName("." + v, &format))
                UsageError(shown + " takes png, pdf, svg or emf, not '" + v + "'");
            formatGiven = true;
        } else if (name == "profile") {
            options.profile = v;
            options.framework = true;
        } else if (name == "mode") {
            options.mode = v;
            options.framework = true;
        } else if (name == "background") {
            if (v == "white")
                options.whiteBackground = true;
            else if (v == "none" || v == "transparent")
                options.whiteBackground = false;
            else
                UsageError(shown + " takes white or none, not '" + v + "'");
        } else if (name == "png-level") {
            options.pngLevel = Number(shown, v, 0, 9);
        } else if (name == "max-pixels") {
            char* end = nullptr;
            errno = 0;
            long long n = std::strtoll(v.c_str(), &end, 10);
            if (v.empty() || *end || errno || n < 1)
                UsageError(shown + " takes a number of pixels of at least 1, not '" + v + "'");
            options.maxPixels = n;
        } else if (name == "threads") {
            options.threads = Number(shown, v, 1, 1024);
            threadsGiven = true;
        }
    };

    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (optionsEnd || a == "-" || a.empty() || a[0] != '-') {
            files.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnd = true;
            continue;
        }
        if (a.rfind("--", 0) == 0) {
            std::string name = a.substr(2), value;
            size_t eq = name.find('=');
            bool inlineValue = eq != std::string::npos;
            if (inlineValue) {
                value = name.substr(eq + 1);
                name.erase(eq);
            }
            const auto* found = std::find_if(std::begin(kOptions), std::end(kOptions),
                                             [&](const auto& o) { return name == o.longName; });
            if (found == std::end(kOptions))
                UsageError("unknown option '--" + name + "'");
            if (found->value && !inlineValue) {
                if (i + 1 >= argc)
                    UsageError("--" + name + " needs a value");
                value = argv[++i];
            } else if (!found->value && inlineValue) {
                UsageError("--" + name + " takes no value");
            }
            apply(name, "--" + name, value);
            continue;
        }
        // Short options, grouped (-qv) or with their value attached (-j4) or next.
        for (size_t k = 1; k < a.size(); ++k) {
            const auto* found = std::find_if(std::begin(kOptions), std::end(kOptions),
                                             [&](const auto& o) { return o.shortName == a[k]; });
            if (found == std::end(kOptions))
                UsageError(std::string("unknown option '-") + a[k] + "'");
            std::string shown = std::string("-") + a[k], value;
            if (found->value) {
                if (k + 1 < a.size())
                    value = a.substr(k + 1);
                else if (i + 1 < argc)
                    value = argv[++i];
                else
                    UsageError(shown + " needs a value");
                apply(found->longName, shown, value);
                break;
            }
            apply(found->longName, shown, value);
        }
    }

    if (!options.mode.empty() && options.profile.empty())
        UsageError("--mode needs --profile: a mode section belongs to a profile");
    if (threadsGiven)
        setenv("FPX_THREADS", std::to_string(options.threads).c_str(), 1);
    InstallStopHandlers();

    if (info) {
        if (files.empty())
            UsageError("--info needs a file");
        int status = 0;
        for (const std::string& f : files)
            if (ReportFileInfo(f, json, options.verbose) != 0)
                status = 1;
        return status;
    }
    std::vector<Job> work;
    if (!outDir.empty()) {
        if (files.empty())
            UsageError("no input files");
        struct stat folder{};
        if (stat(outDir.c_str(), &folder) != 0) {
            std::fprintf(stderr, "fpxconv: %s: %s\n", outDir.c_str(), std::strerror(errno));
            return 1;
        }
        if (!S_ISDIR(folder.st_mode)) {
            std::fprintf(stderr, "fpxconv: %s: not a folder\n", outDir.c_str());
            return 1;
        }
        for (const std::string& f : files) {
            if (f == "-")
                UsageError("standard input cannot be converted into a folder; give an output name");
            work.push_back({f, OutputIn(outDir, f, format), format});
        }
    } else {
        if (files.size() != 2)
            UsageError(files.size() < 2 ? "an input and an output are needed (or -o DIR for several inputs)"
                                        : "more than one input needs -o DIR");
        Job job{files[0], files[1], format};
        if (!formatGiven) {
            if (files[1] == "-")
                UsageError("writing to standard output needs --format png|pdf|svg|emf");
            if (!FormatFromName(files[1], &job.format)) {
                std::fprintf(stderr, "fpxconv: %s: the output name must end in .png, .pdf, .svg or .emf "
                                     "(or give --format)\n",
                             files[1].c_str());
                return kUsage;
            }
        }
        work.push_back(job);
    }
    if (work.size() == 1 && outDir.empty()) {
        options.format = work[0].format;
        return ConvertFile(work[0].input, work[0].output, options);
    }
    return RunBatch(work, options, std::min<int>(jobs, (int)work.size()), threadsGiven);
}
