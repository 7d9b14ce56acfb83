// Batch runs of fpxconv: workers forked per job, each handing its JobResult
// back through a slot of memory shared with this process (one slot per
// running worker); rows of the report written in input order as soon as
// every earlier input is done; the counter on standard error when it is a
// terminal.
#include "batch_run.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "json_text.h"
#include "signals.h"

namespace {

const char* StateName(JobState state)
{
    switch (state) {
    case JobState::Ok: return "ok";
    case JobState::Warning: return "warning";
    case JobState::Skipped: return "skipped";
    case JobState::Stopped: return "stopped";
    case JobState::NotRun:
    case JobState::Failed: break;
    }
    return "failed";
}

// The message's lines as one text for the report: "; " between them.
std::string Words(const char* message)
{
    std::string text = message;
    for (size_t at; (at = text.find('\n')) != std::string::npos;)
        text.replace(at, 1, "; ");
    return text;
}

void WriteRow(FILE* report, const Job& job, const JobResult& r, bool check)
{
    if (!report)
        return;
    auto textOrNull = [](const char* s) { return *s ? JsonString(s) : std::string("null"); };
    const bool converted = r.state == JobState::Ok || r.state == JobState::Warning;
    std::string line = "{\"input\": " + JsonString(job.input);
    line += ", \"inputBytes\": " + (r.inputBytes >= 0 ? std::to_string(r.inputBytes) : std::string("null"));
    line += ", \"inputSha256\": " + textOrNull(r.inputSha256);
    line += ", \"status\": " + JsonString(StateName(r.state));
    line += ", \"output\": " + (check || job.output.empty() ? std::string("null") : JsonString(job.output));
    line += ", \"outputSha256\": " + textOrNull(r.outputSha256);
    line += ", \"resolution\": " + (converted && r.resolution >= 0 ? std::to_string(r.resolution) : std::string("null"));
    line += ", \"width\": " + (converted ? std::to_string(r.width) : std::string("null"));
    line += ", \"height\": " + (converted ? std::to_string(r.height) : std::string("null"));
    line += ", \"damagedTiles\": " + (converted ? std::to_string(r.damagedTiles) : std::string("null"));
    line += ", \"message\": " + (r.message[0] ? JsonString(Words(r.message)) : std::string("null"));
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", r.seconds);
    line += std::string(", \"seconds\": ") + seconds + "}\n";
    std::fputs(line.c_str(), report);
    std::fflush(report);
}

// The batch's counter and summary on standard error, when it is a terminal.
struct Counter {
    bool draw = false;
    size_t total = 0, done = 0, failed = 0, warnings = 0, skipped = 0, converted = 0;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    bool shown = false;

    double Seconds() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    void Clear()
    {
        if (draw && shown)
            std::fprintf(stderr, "\r\033[K");
        shown = false;
    }
    void Show()
    {
        if (!draw)
            return;
        double s = Seconds();
        std::fprintf(stderr, "\r\033[K%zu/%zu files, %zu failed, %.1f files/s", done, total, failed,
                     s > 0 ? done / s : 0.0);
        std::fflush(stderr);
        shown = true;
    }
    void Count(JobState state)
    {
        ++done;
        if (state == JobState::Ok)
            ++converted;
        else if (state == JobState::Warning)
            ++warnings;
        else if (state == JobState::Skipped)
            ++skipped;
        else
            ++failed;
    }
    void Summary(bool check)
    {
        if (!draw)
            return;
        Clear();
        std::fprintf(stderr, "fpxconv: %zu %s, %zu with warnings, %zu skipped, %zu failed in %.1f s\n", converted,
                     check ? "sound" : "converted", warnings, skipped, failed, Seconds());
    }
};

// Prints a finished job's lines (the worker recorded them) and counts it.
void Finished(Counter* counter, const JobResult& r, bool print)
{
    counter->Clear();
    if (print)
        PrintMessages(r.message);
    counter->Count(r.state);
    counter->Show();
}

// A result for a job that was not run.
JobResult Unrun(JobState state, const std::string& line)
{
    JobResult r;
    r.state = state;
    r.exitStatus = state == JobState::Skipped ? 0 : 1;
    if (!line.empty())
        r.Say(line);
    return r;
}

bool Failing(const JobResult& r, bool check)
{
    return r.state == JobState::Failed || r.state == JobState::NotRun || (check && r.state == JobState::Warning);
}

} // namespace

void PrintMessages(const std::string& text)
{
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::fprintf(stderr, "fpxconv: %s\n", text.substr(at, end - at).c_str());
        at = end + 1;
    }
}

bool MakeFolder(const std::string& folder, std::string* error)
{
    for (size_t at = 1; !folder.empty() && at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/')
            continue;
        std::string part = folder.substr(0, at);
        struct stat info{};
        if (stat(part.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            continue;
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            *error = part + ": the output folder cannot be made: " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

int RunJobs(const std::vector<Job>& work, const ConversionOptions& given, const RunSettings& settings)
{
    ConversionOptions options = given;
    options.digests = settings.report != nullptr;
    std::vector<JobResult> results(work.size());
    std::vector<bool> finished(work.size(), false);
    size_t written = 0;   // rows of the report written
    bool failed = false;
    Counter counter;
    counter.draw = settings.batch && !options.quiet && isatty(2);
    counter.total = work.size();
    auto complete = [&](size_t i, bool print = true) {
        finished[i] = true;
        if (Failing(results[i], options.check))
            failed = true;
        if (settings.batch)
            Finished(&counter, results[i], print);
        while (written < work.size() && finished[written]) {
            WriteRow(settings.report, work[written], results[written], options.check);
            ++written;
        }
    };
    // Jobs decided by the plan: refused, skipped, or failing for the run's reason.
    std::vector<size_t> toRun;
    bool folderFailureShown = false;
    for (size_t i = 0; i < work.size(); ++i) {
        const Job& job = work[i];
        std::string error;
        // What is printed: the line, except for a skip (no news), and the
        // run's own reason only once.
        auto decided = [&](JobState state, const std::string& line, bool print) {
            results[i] = Unrun(state, line);
            if (!settings.batch && print)
                std::fprintf(stderr, "fpxconv: %s\n", line.c_str());
            complete(i, print);
        };
        if (!settings.failEveryJob.empty()) {
            decided(JobState::Failed, settings.failEveryJob, !folderFailureShown);
            folderFailureShown = true;
        } else if (!job.refusal.empty()) {
            decided(JobState::Failed, job.refusal, true);
        } else if (job.skip) {
            decided(JobState::Skipped, job.skipReason, false);
        } else if (settings.batch && !job.output.empty() && job.output != "-" &&
                   !MakeFolder(job.output.substr(0, job.output.rfind('/') == std::string::npos ? 0 : job.output.rfind('/')), &error)) {
            decided(JobState::Failed, error, true);
        } else {
            toRun.push_back(i);
        }
    }
    if (!settings.batch) {
        for (size_t i : toRun) {
            ConversionOptions mine = options;
            mine.format = work[i].format;
            ConvertFile(work[i].input, work[i].output, mine, &results[i]);
            complete(i);
            if (results[i].state == JobState::Stopped)
                return results[i].exitStatus;
        }
        return failed ? 1 : 0;
    }

    // Workers: each takes a slot of shared memory for its result.
    const int jobs = std::max(1, std::min<int>(settings.jobs, (int)std::max<size_t>(1, toRun.size())));
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    int share = std::max(1, (int)(cores / (unsigned)jobs));
    if (!settings.threadsGiven && jobs > 1) {
        setenv("FPX_THREADS", std::to_string(share).c_str(), 1);
        options.threads = share;
    }
    options.quiet = true;   // bars of several conversions would overwrite each other
    options.deferMessages = true;
    const size_t slotsBytes = sizeof(JobResult) * (size_t)jobs;
    void* shared = toRun.empty() ? MAP_FAILED
                                 : mmap(nullptr, slotsBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (!toRun.empty() && shared == MAP_FAILED) {
        std::fprintf(stderr, "fpxconv: cannot start the conversions: %s\n", std::strerror(errno));
        return 1;
    }
    JobResult* slots = static_cast<JobResult*>(shared);
    struct Running {
        pid_t pid;
        size_t job;
        int slot;
    };
    std::vector<Running> running;
    std::vector<int> freeSlots;
    for (int s = jobs - 1; s >= 0; --s)
        freeSlots.push_back(s);
    size_t next = 0;
    std::fflush(stdout);
    std::fflush(stderr);
    counter.Show();
    while ((next < toRun.size() && !StopSignal()) || !running.empty()) {
        while (next < toRun.size() && !freeSlots.empty() && !StopSignal()) {
            const size_t index = toRun[next++];
            const Job& job = work[index];
            const int slot = freeSlots.back();
            new (&slots[slot]) JobResult();
            // Stop signals wait until the new worker is among those they are
            // passed on to (the worker takes them once its handlers are set).
            HoldStops();
            pid_t pid = fork();
            if (pid < 0) {
                StopsReleased();
                results[index] = Unrun(JobState::Failed, job.input + ": cannot start a conversion: " +
                                                             std::strerror(errno));
                complete(index);
                continue;
            }
            if (pid == 0) {
                setpgid(0, 0);
                StopHandlersForWorker();
                ConversionOptions mine = options;
                mine.format = job.format;
                int status = ConvertFile(job.input, job.output, mine, &slots[slot]);
                std::fflush(stdout);
                std::fflush(stderr);
                _exit(status);
            }
            freeSlots.pop_back();
            setpgid(pid, pid);
            running.push_back({pid, index, slot});
            std::vector<int> groups;
            for (const Running& r : running)
                groups.push_back(r.pid);
            ForwardSignalsTo(groups.data(), (int)groups.size());
        }
        int status = 0;
        pid_t done = waitpid(-1, &status, 0);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        auto it = std::find_if(running.begin(), running.end(), [&](const Running& r) { return r.pid == done; });
        if (it == running.end())
            continue;
        const Running ended = *it;
        running.erase(it);
        std::vector<int> groups;
        for (const Running& r : running)
            groups.push_back(r.pid);
        ForwardSignalsTo(groups.data(), (int)groups.size());
        JobResult& r = results[ended.job];
        r = slots[ended.slot];
        r.message[sizeof r.message - 1] = 0;
        freeSlots.push_back(ended.slot);
        if (WIFSIGNALED(status) || r.state == JobState::NotRun) {
            // Ended without its result (a crash, or a signal's handler).
            int code = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WIFEXITED(status) ? WEXITSTATUS(status) : 1;
            bool stopped = StopSignal() != 0;
            r = Unrun(stopped ? JobState::Stopped : JobState::Failed,
                      work[ended.job].input + (stopped ? ": stopped" : ": the conversion ended without a result (status " +
                                                                           std::to_string(code) + ")"));
            if (stopped)
                r.message[0] = 0;   // the worker said so itself
        }
        if (r.state == JobState::Stopped) {
            // Not counted as done (a rerun converts it), but said.
            counter.Clear();
            if (r.message[0])
                std::fprintf(stderr, "fpxconv: %s\n", r.message);
            continue;
        }
        complete(ended.job);
    }
    if (shared != MAP_FAILED)
        munmap(shared, slotsBytes);
    if (StopSignal()) {
        // The rows of what was done, in order; a stopped or unstarted input has none.
        for (; written < work.size(); ++written)
            if (finished[written])
                WriteRow(settings.report, work[written], results[written], options.check);
        counter.Clear();
        return StopStatus();
    }
    counter.Summary(options.check);
    return failed ? 1 : 0;
}
