// fpxconv: the command-line host. Imports a FlashPix file through the filter's
// exports exactly as a host does (ImportGR, or ImportFile with --framework),
// then writes the metafile itself (.emf) or plays it to PNG, PDF or SVG.
// This file reads the command line, plans the run (batch_plan) and runs it
// (batch_run), or --info.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <ir_fpx.h>
#include <zavpic32.h>

#include "batch_plan.h"
#include "batch_run.h"
#include "conversion.h"
#include "file_report.h"
#include "png_writer.h"
#include "fpx/file_facts.h"
#include "signals.h"

namespace {

// Exit status for a wrong command line, a refused plan or an output name with no known extension.
// Failures met later, such as an unreadable input list or a report that cannot be opened, return
// 1, so a calling script can tell the two apart.
constexpr int kUsage = 2;

// The whole help is one printf format, so a literal percent sign in it must be doubled. Its two
// conversions, %d for the PNG level and %lld for the pixel limit, must stay in the order of the
// two arguments at the end.
void Usage(FILE* out)
{
    std::fprintf(out,
                 "usage: fpxconv [options] INPUT OUTPUT\n"
                 "       fpxconv [options] -o DIR INPUT...\n"
                 "       fpxconv [options] -o DIR -r FOLDER...\n"
                 "       fpxconv [options] -o DIR --files-from LIST\n"
                 "       fpxconv --check [-r] [--report FILE] INPUT...\n"
                 "       fpxconv --info [--json] INPUT...\n"
                 "INPUT and OUTPUT may be - for standard input and output (OUTPUT - needs --format).\n"
                 "The format comes from OUTPUT's extension (.png, .pdf, .svg, .emf) unless --format is given.\n"
                 "A batch (-o, -r or --files-from) plans every output first: two inputs with one output, or an\n"
                 "output that is an input, refuse the run; an output that exists is not replaced.\n"
                 "options:\n"
                 "  -h, --help                 show this help\n"
                 "  -V, --version              show the versions of fpxconv and the filter\n"
                 "  -q, --quiet                no progress bar, counter or summary\n"
                 "  -v, --verbose              messages add the filter's result code; a line per file done\n"
                 "      --resolution small|middle|full|N\n"
                 "                             which stored resolution to import (default full): small is\n"
                 "                             the smallest stored (0), full the largest, middle the one\n"
                 "                             numbered half the largest's number (of 0..4, 2); N counts\n"
                 "                             from 0, the smallest (--info lists them); past the last,\n"
                 "                             the largest\n"
                 "      --size N               the smallest stored resolution whose longer side is at least\n"
                 "                             N (else the largest); PNG is then reduced by area averaging\n"
                 "                             to N pixels on the longer side (never enlarged); EMF, PDF\n"
                 "                             and SVG keep that resolution's pixels, as do pictures\n"
                 "                             drawn by cairo (a slanted region, a stored scale)\n"
                 "  -o, --out-dir DIR          write each INPUT to DIR (made when missing), named after it\n"
                 "  -r, --recursive            INPUTs may be folders: their FlashPix files (found by content,\n"
                 "                             and every file named .fpx) are converted, their subfolders\n"
                 "                             kept under DIR\n"
                 "      --files-from LIST      the inputs, one per line, from the file LIST (- standard input)\n"
                 "      --null                 the names in LIST end with NUL, not a line break\n"
                 "      --base FOLDER          the folders of each input below FOLDER are kept under DIR\n"
                 "                             (with --files-from the default is the inputs' common folder)\n"
                 "      --overwrite            a batch replaces outputs that exist\n"
                 "      --skip-existing        a batch skips inputs whose output exists (to resume a run)\n"
                 "      --no-clobber           never replace an existing OUTPUT, also with one INPUT\n"
                 "      --check                read every INPUT as a conversion would (every tile decoded),\n"
                 "                             writing nothing\n"
                 "      --report FILE          one JSON object per input and line (- for standard output):\n"
                 "                             input, inputBytes, inputSha256, status (ok, warning, skipped,\n"
                 "                             failed), output, outputSha256, resolution, width, height,\n"
                 "                             damagedTiles, message, seconds\n"
                 "  -j, --jobs N               run N conversions at once (default 1)\n"
                 "      --format png|pdf|svg|emf\n"
                 "                             output format, whatever OUTPUT's name (png with -o)\n"
                 "      --info                 describe INPUT instead of converting it\n"
                 "      --json                 --info as JSON, one object per input and line (implies --info)\n"
                 "      --framework            import through ImportFile as a framework host does\n"
                 "      --profile FILE         import with this INI profile (implies --framework)\n"
                 "      --mode SECTION         mode section of the profile (needs --profile)\n"
                 "      --background white|none\n"
                 "                             background of PNG, PDF and SVG output (default white)\n"
                 "      --png-level N          PNG compression level 0 (none) .. 9 (smallest), default %d\n"
                 "      --threads N            threads for decoding tiles and compressing PNG\n"
                 "                             (the import's own option, over FPX_THREADS;\n"
                 "                             default: the cores, shared among -j jobs)\n"
                 "      --strict               damaged tiles or a file cut short are a failure\n"
                 "      --max-pixels N         refuse a picture of more than N pixels before decoding it\n"
                 "                             (default %lld)\n"
                 "  --                         the arguments after it are files\n"
                 "exit status:\n"
                 "  0    every input was converted (or found sound, or skipped)\n"
                 "  1    an input could not be converted, described or checked, or --check found damage\n"
                 "       (the others were still done)\n"
                 "  2    the command line is wrong, or the plan refused the run (nothing was converted)\n"
                 "  130  stopped by Ctrl-C (143 by SIGTERM, 129 by SIGHUP); nothing partial is left\n"
                 "  141  standard output was closed before the picture was written (SIGPIPE)\n",
                 kPngDefaultLevel, (long long)kDefaultMaxPixels);
}


// Callers count on this not returning: the option loops dereference the table entry they looked up
// right after the check that calls it. It leaves through std::exit, which does not destroy main's
// locals, so it belongs before the point where outputs are written.
[[noreturn]] void UsageError(const std::string& text)
{
    std::fprintf(stderr, "fpxconv: %s (see fpxconv --help)\n", text.c_str());
    std::exit(kUsage);
}

// Only the characters of s are folded to lower case, so the suffix itself must be given in lower
// case: "A.PNG" ends with ".png", but nothing would ever end with ".PNG".
bool EndsWith(const std::string& s, const char* suffix)
{
    size_t n = std::strlen(suffix);
    if (s.size() < n)
        return false;
    // The cast matters for bytes above 127, as in UTF-8 names: where char is signed they would
    // reach tolower as negative values, for which its behaviour is undefined.
    for (size_t i = 0; i < n; ++i)
        if (std::tolower((unsigned char)s[s.size() - n + i]) != suffix[i])
            return false;
    return true;
}

// Leaves *format as it was when no extension fits, so a caller's default survives a failed lookup.
// It serves both output names and the value of --format, which is passed with a dot put in front.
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

// Returns only for a whole decimal number within low..high; anything else ends the program through
// UsageError. "4x" fails because strtol stops at the x and *end is then not the terminator.
int Number(const std::string& option, const std::string& value, int low, int high)
{
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would otherwise make a good number look out of range.
    errno = 0;
    long v = std::strtol(value.c_str(), &end, 10);
    // The empty string needs its own test: strtol gives 0 for it with end at the terminator, which
    // would pass as a valid 0 for --png-level. The range test also makes the cast to int below
    // lossless.
    if (value.empty() || *end || errno || v < low || v > high)
        UsageError(option + " takes a number from " + std::to_string(low) + " to " + std::to_string(high) +
                   ", not '" + value + "'");
    return (int)v;
}

// stat follows symbolic links, so a link to a folder counts as a folder. A path that is missing or
// cannot be examined gives false, the same answer as for a plain file.
bool IsFolder(const std::string& path)
{
    struct stat info{};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The words that tell a resolution from a file name after -r, which once
// chose the resolution.
bool ResolutionWord(const std::string& v)
{
    // Up to three digits count as a resolution number, the same limit as in --resolution: "2" and
    // "004" do, "1000" and "2a" do not and are left to be read as something else.
    return v == "small" || v == "smallest" || v == "middle" || v == "full" ||
           (!v.empty() && v.size() <= 3 && v.find_first_not_of("0123456789") == std::string::npos);
}

} // namespace

// Works in stages whose order matters: read all arguments into options and plan, reject
// combinations that contradict each other, then either describe the files or build the job list,
// check its outputs, prepare folder and report, and run it. Checks that need no disk changes come
// first, so a refused command line leaves no folder or report behind.
int main(int argc, char** argv)
{
    ConversionOptions options;
    bool info = false, json = false, formatGiven = false, threadsGiven = false, noClobber = false;
    // The two ways of treating existing outputs stay separate flags, like noClobber, until the
    // exclusion test has seen them all. filesFromGiven records that the option was used, whatever
    // its value, even an empty one.
    bool overwrite = false, skipExisting = false, filesFromGiven = false;
    std::string report;
    PlanOptions plan;
    int jobs = 1;
    // PNG is what a batch writes without --format. With one input and one output, formatGiven
    // decides whether this value or the output's extension counts.
    OutputFormat format = OutputFormat::Png;
    std::vector<std::string> files;

    // Options that take a value; the rest are flags.
    const struct { const char* longName; char shortName; bool value; } kOptions[] = {
        {"help", 'h', false},       {"version", 'V', false},     {"quiet", 'q', false},      {"verbose", 'v', false},
        {"resolution", 0, true},    {"out-dir", 'o', true},      {"jobs", 'j', true},        {"format", 0, true},
        {"info", 0, false},         {"json", 0, false},          {"framework", 0, false},    {"profile", 0, true},
        {"mode", 0, true},          {"background", 0, true},     {"png-level", 0, true},     {"threads", 0, true},
        {"strict", 0, false},       {"recursive", 'r', false},   {"files-from", 0, true},    {"null", 0, false},
        {"base", 0, true},          {"report", 0, true},         {"check", 0, false},        {"overwrite", 0, false},
        {"skip-existing", 0, false}, {"no-clobber", 0, false},   {"size", 0, true},
        {"max-pixels", 0, true},
    };
    // Carries out one option, always under its long name; shown is the spelling the user typed, so
    // that an error about -j does not speak of --jobs. Repeated options overwrite earlier values,
    // so the last one wins. A name without a branch here is silently ignored, so a new option
    // needs both an entry in kOptions and a branch.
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
            // The words become 0, 1 and 2, while a number N is passed on as kFpxStoredResolution +
            // N. The test for one to three digits comes before std::stoi, which would throw on
            // text without digits or on a number too large for int.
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
        } else if (name == "size") {
            options.size = Number(shown, v, 1, 1 << 20);
        } else if (name == "out-dir") {
            plan.outDir = v;
        } else if (name == "recursive") {
            plan.recursive = true;
        } else if (name == "files-from") {
            plan.filesFrom = v;
            filesFromGiven = true;
        } else if (name == "null") {
            plan.nullSeparated = true;
        } else if (name == "base") {
            plan.base = v;
        } else if (name == "report") {
            report = v;
        } else if (name == "check") {
            // Set in both structures because gathering the inputs and reading them each get their
            // own options. It also makes the run a batch, so --check takes any number of inputs
            // and no output name.
            options.check = plan.check = true;
        } else if (name == "overwrite") {
            overwrite = true;
        } else if (name == "skip-existing") {
            skipExisting = true;
        } else if (name == "no-clobber") {
            noClobber = true;
        } else if (name == "jobs") {
            jobs = Number(shown, v, 1, 256);
        } else if (name == "format") {
            // With the dot added, "pdf" becomes ".pdf" and the extension table serves as the list
            // of formats; "PDF" is accepted too, since the comparison folds case.
            if (!FormatFromName("." + v, &format))
                UsageError(shown + " takes png, pdf, svg or emf, not '" + v + "'");
            formatGiven = true;
        } else if (name == "profile") {
            options.profile = v;
            options.framework = true;
        } else if (name == "mode") {
            options.mode = v;
            // Either of --profile and --mode turns on the framework import, but --mode alone is
            // refused after the loop, when it is known whether a profile came before or after it.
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
            // Parsed apart from Number, whose bounds and result are int: a limit such as
            // 5000000000 pixels needs 64 bits. Zero is refused by the test below, so it cannot be
            // used to mean "no limit".
            long long n = std::strtoll(v.c_str(), &end, 10);
            if (v.empty() || *end || errno || n < 1)
                UsageError(shown + " takes a number of pixels of at least 1, not '" + v + "'");
            options.maxPixels = n;
        } else if (name == "threads") {
            options.threads = Number(shown, v, 1, 1024);
            // Both thread fields take the same value here. Without the option they keep their
            // defaults, and threadsGiven tells the run which of the two cases it has.
            options.importThreads = options.threads;
            threadsGiven = true;
        }
    };

    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // A lone "-" is a file name here (standard input or output), not an option, and so is an
        // empty argument. Files and options may be mixed in any order; after "--" even "-x.fpx" is
        // a file.
        if (optionsEnd || a == "-" || a.empty() || a[0] != '-') {
            files.push_back(a);
            continue;
        }
        // Has to come before the test for long options, which would otherwise look up an empty
        // name and report an unknown option.
        if (a == "--") {
            optionsEnd = true;
            continue;
        }
        if (a.rfind("--", 0) == 0) {
            std::string name = a.substr(2), value;
            size_t eq = name.find('=');
            bool inlineValue = eq != std::string::npos;
            if (inlineValue) {
                // Only the first equals sign divides name and value, so "--profile=a=b.ini" gives
                // "profile" and "a=b.ini". The value is copied out before the erase cuts it off
                // the name.
                value = name.substr(eq + 1);
                name.erase(eq);
            }
            // Names must match in full; an abbreviation such as --res is an unknown option.
            const auto* found = std::find_if(std::begin(kOptions), std::end(kOptions),
                                             [&](const auto& o) { return name == o.longName; });
            if (found == std::end(kOptions))
                UsageError("unknown option '--" + name + "'");
            // The next argument is taken as it stands, even when it begins with a dash, which is
            // what lets "--files-from -" and "--report -" work. Advancing i keeps the value from
            // being read again as a file.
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
        // -r once chose the resolution: "-r small", "-rsmall" and "-r 2" are
        // refused with the new spelling rather than read as files.
        if (a.rfind("-r", 0) == 0 &&
            (ResolutionWord(a.substr(2)) || (a == "-r" && i + 1 < argc && ResolutionWord(argv[i + 1]) &&
                                             !IsFolder(argv[i + 1]))))
            UsageError("-r is --recursive; the stored resolution is chosen with --resolution " +
                       (a == "-r" ? std::string(argv[i + 1]) : a.substr(2)));
        // Short options, grouped (-qv) or with their value attached (-j4) or next.
        for (size_t k = 1; k < a.size(); ++k) {
            // Options without a short form have shortName 0. They cannot match here, because a
            // character inside an argument is never NUL.
            const auto* found = std::find_if(std::begin(kOptions), std::end(kOptions),
                                             [&](const auto& o) { return o.shortName == a[k]; });
            if (found == std::end(kOptions))
                UsageError(std::string("unknown option '-") + a[k] + "'");
            std::string shown = std::string("-") + a[k], value;
            if (found->value) {
                // In "-qvj4" the flags q and v are applied first, then j takes the remaining "4"
                // as its value. When nothing follows the letter, as in "-qj 4", the next argument
                // is used.
                if (k + 1 < a.size())
                    value = a.substr(k + 1);
                else if (i + 1 < argc)
                    value = argv[++i];
                else
                    UsageError(shown + " needs a value");
                apply(found->longName, shown, value);
                // The rest of the argument was the value; going on would read its characters as
                // further options.
                break;
            }
            apply(found->longName, shown, value);
        }
    }

    // This and the following combination tests wait until every argument is read, so the order in
    // which options are given makes no difference.
    if (!options.mode.empty() && options.profile.empty())
        UsageError("--mode needs --profile: a mode section belongs to a profile");
    // The flags add up as integers: one of them gives 1 and passes, two give 2 and are refused.
    if (overwrite + skipExisting + noClobber > 1)
        UsageError("--overwrite, --skip-existing and --no-clobber exclude each other");
    if (plan.nullSeparated && !filesFromGiven)
        UsageError("--null describes the list of --files-from");
    if (info && (!plan.outDir.empty() || options.check || !report.empty()))
        UsageError(std::string(json ? "--json" : "--info") + " describes files and converts nothing; " +
                   (!plan.outDir.empty() ? "-o" : options.check ? "--check" : "--report") +
                   " belongs to a conversion (its JSON is --report FILE)");
    // Placed after the tests above but before the first input is read or any output is opened, so
    // the handlers are in place for --info as well as for a conversion.
    InstallStopHandlers();

    if (info) {
        if (files.empty())
            UsageError("--info needs a file");
        // One file that fails does not stop the others; it only turns the final status to 1, and a
        // later success does not turn it back.
        int status = 0;
        for (const std::string& f : files)
            if (ReportFileInfo(f, json, options.verbose, options.strict) != 0)
                status = 1;
        return status;
    }

    // Which run this is: a batch into a folder (or a check of many files), or
    // one input to one output named.
    const bool batch = !plan.outDir.empty() || plan.recursive || filesFromGiven || options.check;
    plan.format = format;
    // A batch refuses existing outputs unless told otherwise, so noClobber need not be looked at
    // here: it asks for what is already the default.
    plan.existing = overwrite ? ExistingOutput::Replace : skipExisting ? ExistingOutput::Skip : ExistingOutput::Refuse;
    std::vector<Job> work;
    std::string error;
    if (batch) {
        if (files.empty() && !filesFromGiven)
            UsageError(plan.recursive ? "-r needs a folder or a file" : "no input files");
        // Without an output folder only --check can go on, since it has nothing to write.
        if (plan.outDir.empty() && !options.check)
            UsageError(std::string(plan.recursive ? "-r" : "--files-from") + " needs -o DIR for the outputs");
        if (!plan.outDir.empty() && options.check)
            UsageError("--check writes nothing; -o has no use with it");
        // Both would read the same stream, so the list and the picture would take bytes from each
        // other.
        if (plan.filesFrom == "-" && std::find(files.begin(), files.end(), "-") != files.end())
            UsageError("standard input cannot be both the list of files and an input");
        // In a batch an output is named after its input, and standard input has no name to use.
        // --check needs no output name, so there it is allowed.
        for (const std::string& f : files)
            if (f == "-" && !options.check)
                UsageError("standard input cannot be converted into a folder; give an output name");
        if (!GatherJobs(files, plan, &work, &error)) {
            std::fprintf(stderr, "fpxconv: %s\n", error.c_str());
            return 1;
        }
    } else {
        // A single run takes exactly an input and an output, in that order. The message depends on
        // the side of the error: none or one name asks for the missing one, three or more point to
        // -o.
        if (files.size() != 2)
            UsageError(files.size() < 2 ? "an input and an output are needed (or -o DIR for several inputs)"
                                        : "more than one input needs -o DIR");
        Job job;
        job.input = files[0];
        job.output = files[1];
        job.format = format;
        if (job.output != "-" && (IsFolder(job.output) || job.output.back() == '/'))
            UsageError(job.output + " is a folder: write into it with -o " + job.output);
        // With --format the name is not consulted at all: "--format pdf a.fpx b.png" writes a PDF
        // into b.png.
        if (!formatGiven) {
            if (job.output == "-")
                UsageError("writing to standard output needs --format png|pdf|svg|emf");
            if (!FormatFromName(job.output, &job.format)) {
                std::fprintf(stderr, "fpxconv: %s: the output name must end in .png, .pdf, .svg or .emf "
                                     "(or give --format)\n",
                             job.output.c_str());
                return kUsage;
            }
        }
        // Picture bytes are not written to a terminal (as gzip refuses to).
        if (job.output == "-" && isatty(1))
            UsageError("standard output is a terminal; the picture is not written there (redirect it, or name "
                       "an output file)");
        // From here a single conversion is a list of one job, so the output check and the run
        // treat it the same way as a batch.
        work.push_back(job);
    }
    // The two would be mixed in one stream and neither could be read back. It can only be tested
    // now, when the outputs of all jobs are known.
    if (report == "-" && std::any_of(work.begin(), work.end(), [](const Job& j) { return j.output == "-"; }))
        UsageError("the picture and the report cannot both go to standard output");
    // The default differs by kind of run: "a.fpx b.png" replaces an existing b.png, while "-o out
    // a.fpx" refuses when its output exists. An empty result means the plan may go ahead; the
    // report's name is passed along with the outputs.
    std::string refusal = CheckOutputs(&work, batch ? plan.existing
                                                    : noClobber ? ExistingOutput::Refuse
                                                    : skipExisting ? ExistingOutput::Skip
                                                                   : ExistingOutput::Replace,
                                       report);
    // Leaving here comes before the output folder is made and before the report is opened, so a
    // refused plan does not empty the report of an earlier run.
    if (!refusal.empty()) {
        PrintMessages(refusal);
        return kUsage;
    }

    RunSettings run;
    run.jobs = jobs;
    run.threadsGiven = threadsGiven;
    run.batch = batch;
    // An output that may not replace a file is put in place only where none
    // is, so separate runs into one folder cannot overwrite each other.
    options.replace = batch ? plan.existing == ExistingOutput::Replace : !noClobber && !skipExisting;
    if (!plan.outDir.empty()) {
        // The folder is made when missing; one that cannot be written fails
        // every input with one line, not one per input.
        std::string made;
        // Trouble with the folder does not return from main. Its text goes into run.failEveryJob,
        // and the report is still opened and RunJobs still called. Creating files in a folder
        // takes both write and search permission, hence W_OK together with X_OK.
        if (!MakeFolder(plan.outDir, &made))
            run.failEveryJob = made;
        else if (!IsFolder(plan.outDir))
            run.failEveryJob = plan.outDir + ": the output folder given is not a folder";
        else if (access(plan.outDir.c_str(), W_OK | X_OK) != 0)
            run.failEveryJob = plan.outDir + ": the output folder cannot be written: " + std::strerror(errno);
    }
    FILE* reportFile = nullptr;
    if (report == "-") {
        reportFile = stdout;
    } else if (!report.empty()) {
        // Mode "w" empties an existing report. Opening it before the run means that a report path
        // that cannot be written is found out before any picture is converted.
        reportFile = std::fopen(report.c_str(), "w");
        if (!reportFile) {
            std::fprintf(stderr, "fpxconv: %s: the report cannot be written: %s\n", report.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    // Null when no report was asked for. The stream still belongs to main, which closes it after
    // the run, so RunJobs must leave it open.
    run.report = reportFile;
    int status = RunJobs(work, options, run);
    // fclose writes out what is still buffered, so a full disk may show up only here, which is why
    // its result is tested. Standard output is left open, as main did not open it.
    if (reportFile && reportFile != stdout && std::fclose(reportFile) != 0) {
        std::fprintf(stderr, "fpxconv: %s: the report cannot be written: %s\n", report.c_str(), std::strerror(errno));
        // A status other than 0 from the run is kept, so a failed report does not hide, for
        // example, a 130 for an interrupted run.
        status = status == 0 ? 1 : status;
    }
    return status;
}
