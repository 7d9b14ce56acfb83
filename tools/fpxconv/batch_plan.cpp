// Planning fpxconv's run: gathering the inputs (folder walks in name order,
// FlashPix files recognised by content), naming the outputs, and the checks
// made before any work: outputs shared by two inputs, outputs that are
// inputs, outputs that exist.
#include "batch_plan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include <zavpic32.h>

#include "fpx/file_facts.h"

namespace {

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

// Looks at the last four characters only, in either case: "SCAN.FPX" passes, and so does a file
// named just ".fpx".
bool NamedFpx(const std::string& path)
{
    if (path.size() < 4)
        return false;
    std::string tail = path.substr(path.size() - 4);
    // The cast matters for names with bytes above 0x7f: tolower is undefined for a negative char.
    for (char& c : tail)
        c = (char)std::tolower((unsigned char)c);
    return tail == ".fpx";
}

// A compound file holding the data object an import would take.
bool IsFlashPix(const std::string& path)
{
    static const uint8_t kSignature[8] = {0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1};
    uint8_t head[8] = {};
    // O_NONBLOCK keeps the open from waiting for a writer on a FIFO, and O_NOCTTY keeps a terminal
    // from becoming the controlling one.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A file shorter than 8 bytes gives a short read and is turned down here, so the library is
    // asked only about files that begin as a compound file does.
    bool signature = read(fd, head, sizeof head) == (ssize_t)sizeof head && std::memcmp(head, kSignature, 8) == 0;
    close(fd);
    if (!signature)
        return false;
    ZavHandle file = OpenCompoundFile(path.c_str(), nullptr);
    DocumentFacts facts;
    bool found = OpenDocumentFacts(file, &facts) && facts.store != 0;
    // Runs whether or not the facts were opened, and before the file they were read from is
    // closed.
    CloseDocumentFacts(&facts);
    if (file)
        CloseCompoundFile(file);
    return found;
}

// Where a found input goes: its path, and the path below the output folder.
struct Found {
    std::string path, relative;
    // Empty for an input to convert; otherwise the line that GatherJobs copies into the job, which
    // then gets no output.
    std::string refusal;
};

// Walks folder in name order; relative is the folder's own place below the
// output folder ("" for its top).
void Walk(const std::string& folder, const std::string& relative, std::vector<Found>* out)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        // An unreadable folder becomes one refused entry instead of vanishing from the run, and
        // the walk of its siblings goes on.
        out->push_back({folder, relative, folder + ": the folder cannot be read: " + std::strerror(errno)});
        return;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    // Closed before the loop below recurses, so a deep tree holds one directory stream open at a
    // time.
    closedir(dir);
    // readdir gives names in no fixed order. The sort is by byte value, so "B.fpx" comes before
    // "a.fpx".
    std::sort(names.begin(), names.end());
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    for (const std::string& name : names) {
        // path is what gets opened, below is what the output name is made from: in subfolder "x"
        // of the top, "a.fpx" has below "x/a.fpx"; in the top itself it is just "a.fpx".
        const std::string path = prefix + name, below = relative.empty() ? name : relative + "/" + name;
        struct stat link{}, info{};
        if (lstat(path.c_str(), &link) != 0)
            continue;
        // Links to folders are not followed: a link back up would never end.
        if (S_ISDIR(link.st_mode)) {
            Walk(path, below, out);
            continue;
        }
        // stat follows links where lstat above did not: a link to a regular file is taken, while a
        // link to a folder, a FIFO or a device fails the S_ISREG test.
        if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        // The name is tested first, so a file named .fpx is taken without being opened, even when
        // its content would not be recognised.
        if (NamedFpx(name) || IsFlashPix(path))
            out->push_back({path, below, ""});
    }
}

std::string BaseName(const std::string& path)
{
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The folder that holds every path (clean, absolute), "/" at least.
std::string CommonFolder(const std::vector<std::string>& cleanPaths)
{
    std::string common;
    bool first = true;
    // The prefix must end at a slash. With common "/a/b" and the next folder "/a/bc" the text
    // matches, but the character after it is 'c', so common is cut to "/a". The cutting ends at
    // "/" at the latest, which is a prefix of every absolute path.
    for (const std::string& p : cleanPaths) {
        // A file directly in the root has its last slash at 0; the folder is then "/" and not an
        // empty text.
        std::string folder = p.substr(0, p.rfind('/') == 0 ? 1 : p.rfind('/'));
        if (first) {
            common = folder;
            first = false;
            continue;
        }
        // Shorten common to the longest folder prefix of both.
        while (!(folder == common || (folder.rfind(common, 0) == 0 && (common == "/" || folder[common.size()] == '/'))))
            common = common.substr(0, common.rfind('/') == 0 ? 1 : common.rfind('/'));
    }
    return common.empty() ? "/" : common;
}

// path below base (both clean and absolute), or false when it is not below it.
bool Below(const std::string& path, const std::string& base, std::string* relative)
{
    // "/" already ends in its slash, so the general case below, which skips one separator after
    // the base, would not fit it.
    if (base == "/") {
        *relative = path.substr(1);
        return !relative->empty();
    }
    // The size test demands at least one character after the separator, so the base itself is not
    // below the base; it also keeps the index in range. For base "/in", "/input/a" fails because
    // its character 3 is 'p'.
    if (path.size() <= base.size() + 1 || path.rfind(base, 0) != 0 || path[base.size()] != '/')
        return false;
    *relative = path.substr(base.size() + 1);
    return true;
}

// Appends the entries to paths, after those already there. The text is split only once it has been
// read to its end, so a failed read adds nothing.
bool ReadList(const std::string& list, bool nullSeparated, std::vector<std::string>* paths, std::string* error)
{
    int fd = list == "-" ? 0 : open(list.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = list + ": the list of files cannot be read: " + std::strerror(errno);
        return false;
    }
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        // A signal that interrupts the read is no failure; the read is simply repeated.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = (list == "-" ? std::string("standard input") : list) + ": " + std::strerror(errno);
            if (fd != 0)
                close(fd);
            return false;
        }
        if (n == 0)
            break;
        text.append(buffer, (size_t)n);
    }
    if (fd != 0)
        close(fd);
    const char separator = nullSeparated ? '\0' : '\n';
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find(separator, at);
        if (end == std::string::npos)
            end = text.size();
        // Empty entries are dropped and the last one needs no separator: "a\n\nb" gives "a" and
        // "b".
        if (end > at)
            paths->push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return true;
}

// Only the last extension is exchanged: folder "out" and relative "x/a.b.fpx" give "out/x/a.b.png"
// for PNG. Inputs that differ only in extension thus get one output, which CheckOutputs refuses.
std::string OutputName(const std::string& folder, const std::string& relative, OutputFormat format)
{
    std::string name = relative;
    size_t slash = name.rfind('/'), dot = name.rfind('.');
    // The dot must lie in the last component and not be its first character. In "v1.2/scan" the
    // dot is at 2 and the name starts at 5, so nothing is cut; ".fpx" stays whole as well.
    if (dot != std::string::npos && dot > (slash == std::string::npos ? 0 : slash + 1))
        name.erase(dot);
    std::string out = folder;
    if (out.empty() || out.back() != '/')
        out += '/';
    return out + name + Extension(format);
}

} // namespace

// Works on the text alone: links are not resolved and the path need not exist, so outputs not yet
// written can be compared. From "/w", "in//./x/../a.fpx" becomes "/w/in/a.fpx".
std::string CleanPath(const std::string& path)
{
    std::string full = path;
    if (full.empty() || full[0] != '/') {
        char here[4096];
        full = std::string(getcwd(here, sizeof here) ? here : ".") + "/" + path;
    }
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= full.size()) {
        size_t end = full.find('/', at);
        if (end == std::string::npos)
            end = full.size();
        std::string part = full.substr(at, end - at);
        if (part == "..") {
            // A ".." at the root has nothing to take away and is dropped, so "/../a" is "/a".
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string out;
    for (const std::string& p : parts)
        out += "/" + p;
    return out.empty() ? "/" : out;
}

bool GatherJobs(const std::vector<std::string>& named, const PlanOptions& options, std::vector<Job>* jobs,
                std::string* error)
{
    // Names from the command line come first, those of the list after them; the jobs, and so the
    // report's rows, keep this order.
    std::vector<std::string> paths = named;
    if (!options.filesFrom.empty() && !ReadList(options.filesFrom, options.nullSeparated, &paths, error))
        return false;
    // Below a base (--files-from or --base): each path keeps its folders below
    // it. Otherwise a file named is written under its own name, a folder's
    // files below the folder.
    const bool belowBase = !options.filesFrom.empty() || !options.base.empty();
    std::string base;
    if (belowBase) {
        std::vector<std::string> clean;
        for (const std::string& p : paths)
            if (p != "-")
                clean.push_back(CleanPath(p));
        // Without --base the base is the deepest folder common to all paths. Standard input ("-")
        // has no folder and was left out above.
        base = options.base.empty() ? CommonFolder(clean) : CleanPath(options.base);
        struct stat info{};
        if (!options.base.empty() && (stat(options.base.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))) {
            *error = options.base + ": the base is not a folder";
            return false;
        }
    }
    for (const std::string& path : paths) {
        std::vector<Found> found;
        std::string relative;
        struct stat info{};
        // stat follows links, so a link to a folder is walked when it is named here, although Walk
        // passes over the links it finds inside.
        const bool folder = path != "-" && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        if (path == "-") {
            relative = "-";
        } else if (belowBase) {
            // Only the comparison uses the cleaned path; the job keeps the spelling the user gave.
            if (!Below(CleanPath(path), base, &relative))
                found.push_back({path, "", path + ": not below the base folder " + base});
        } else {
            // With an empty relative, a folder's files land directly in the output folder:
            // "in/x/a.fpx" found by walking "in" becomes "x/a" with the new extension.
            relative = folder ? "" : BaseName(path);
        }
        if (!found.empty())
            ;   // refused already: not below the base
        else if (folder && !options.recursive)
            found.push_back({path, "", path + ": a folder; give -r to convert the FlashPix files in it"});
        else if (folder)
            Walk(path, relative, &found);
        else
            found.push_back({path, relative, ""});
        for (const Found& f : found) {
            Job job;
            job.input = f.path;
            job.format = options.format;
            job.refusal = f.refusal;
            // A refused input gets no output, so it cannot clash with another job's in
            // CheckOutputs.
            if (!options.check && !options.outDir.empty() && f.refusal.empty())
                job.output = OutputName(options.outDir, f.relative, options.format);
            jobs->push_back(job);
        }
    }
    return true;
}

// The checks that refuse the whole run come first and change no job. Only when all of them pass
// does the last loop mark single jobs as refused or skipped.
std::string CheckOutputs(std::vector<Job>* jobs, ExistingOutput existing, const std::string& report)
{
    std::string refusal;
    constexpr int kShown = 10;   // lines of one kind; the rest are counted
    int shared = 0, self = 0;
    // Outputs shared by two inputs.
    std::map<std::string, size_t> outputs;
    for (size_t i = 0; i < jobs->size(); ++i) {
        const Job& job = (*jobs)[i];
        if (!job.refusal.empty() || job.output.empty() || job.output == "-")
            continue;
        // emplace keeps the first input that claimed an output; with three inputs for one output,
        // the two later ones are each reported against the first.
        auto [at, added] = outputs.emplace(CleanPath(job.output), i);
        if (added)
            continue;
        if (++shared <= kShown)
            refusal += (*jobs)[at->second].input + " and " + job.input + " would both be written to " + job.output +
                       "\n";
    }
    // The count went on past the lines shown: 13 clashes give 10 lines and "3 more".
    if (shared > kShown)
        refusal += "... and " + std::to_string(shared - kShown) + " more inputs whose output another input has\n";
    if (shared)
        refusal += "nothing was converted: give -r their common folder, or list them with --files-from, so that "
                   "their folders are kept under -o (or convert them in separate runs)\n";
    // Outputs, and the report, that are inputs: the same file by device and
    // inode, however it is named.
    std::map<std::pair<dev_t, ino_t>, size_t> inputs;
    // Refused inputs are entered too, so no output can replace them either. When one file is given
    // twice, the first job stands for it.
    for (size_t i = 0; i < jobs->size(); ++i) {
        struct stat info{};
        if ((*jobs)[i].input != "-" && stat((*jobs)[i].input.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            inputs.emplace(std::make_pair(info.st_dev, info.st_ino), i);
    }
    auto inputAt = [&](const std::string& path) -> const Job* {
        struct stat info{};
        // An output that does not exist yet cannot be an input, so a failing stat means no match.
        if (path.empty() || path == "-" || stat(path.c_str(), &info) != 0)
            return nullptr;
        auto it = inputs.find({info.st_dev, info.st_ino});
        return it == inputs.end() ? nullptr : &(*jobs)[it->second];
    };
    for (const Job& job : *jobs) {
        if (!job.refusal.empty())
            continue;
        if (const Job* same = inputAt(job.output))
            if (++self <= kShown)
                refusal += job.output + ": the output would replace the input " + same->input +
                           " (the same file); nothing was converted\n";
    }
    if (const Job* same = inputAt(report))
        refusal += report + ": the report would replace the input " + same->input + "; nothing was converted\n";
    // Compared as cleaned text, because neither file need exist yet and there may be no inode to
    // compare.
    if (!report.empty() && report != "-" && outputs.count(CleanPath(report)))
        refusal += report + ": the report would be one of the outputs; nothing was converted\n";
    if (!refusal.empty()) {
        // Every line added above ends in a newline; the last one is taken off for the caller.
        refusal.pop_back();
        return refusal;
    }
    // Outputs already there.
    for (Job& job : *jobs) {
        struct stat info{};
        // lstat also sees a link whose target is missing, so such a name counts as taken.
        if (!job.refusal.empty() || job.output.empty() || job.output == "-" || lstat(job.output.c_str(), &info) != 0)
            continue;
        // Tested before the policy, so a folder in the output's place refuses the job even under
        // Replace.
        if (S_ISDIR(info.st_mode))
            job.refusal = job.output + ": a folder has the output's name (" + job.input + " was not converted)";
        else if (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode) || existing == ExistingOutput::Replace)
            continue;   // a device or a FIFO is written to, never replaced
        else if (existing == ExistingOutput::Skip)
            job.skip = true, job.skipReason = job.output + ": exists; " + job.input + " skipped";
        else
            job.refusal = job.output + ": already exists; not replaced (" + job.input +
                          " was not converted; give --overwrite to replace it, or --skip-existing to skip it)";
    }
    // Empty means the run may go ahead, though single jobs may now carry a refusal or a skip.
    return "";
}
