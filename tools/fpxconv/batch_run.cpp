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
#include <map>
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
    const bool resolution = converted && r.resolution >= 0;
    line += ", \"resolution\": " + (resolution ? std::to_string(r.resolution) : std::string("null"));
    line += ", \"width\": " + (converted ? std::to_string(r.width) : std::string("null"));
    line += ", \"height\": " + (converted ? std::to_string(r.height) : std::string("null"));
    line += ", \"damagedTiles\": " + (converted ? std::to_string(r.damagedTiles) : std::string("null"));
    // The metadata groups written, as names.
    std::string groups;
    for (size_t at = 0, next; *r.metadataWritten && at <= std::strlen(r.metadataWritten); at = next + 1) {
        const std::string text = r.metadataWritten;
        next = text.find(' ', at);
        if (next == std::string::npos)
            next = text.size();
        groups += (groups.empty() ? "" : ", ") + JsonString(text.substr(at, next - at));
    }
    line += ", \"metadata\": " + (converted && !check ? "[" + groups + "]" : std::string("null"));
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

namespace {

// The jobs' results until their rows are written: only those finished out of
// order are held (a batch of any length keeps a few), in input order.
class Rows {
public:
    Rows(const std::vector<Job>& work, FILE* report, bool check) : work_(work), report_(report), check_(check) {}

    void Done(size_t job, const JobResult& result)
    {
        if (Failing(result, check_))
            failed_ = true;
        pending_.emplace(job, result);
        for (auto it = pending_.begin(); it != pending_.end() && it->first == written_; it = pending_.erase(it)) {
            WriteRow(report_, work_[written_], it->second, check_);
            ++written_;
        }
    }
    // After a stop: the rows of what was done, in order (a stopped or
    // unstarted input has none).
    void WriteTheRest()
    {
        for (const auto& [job, result] : pending_)
            WriteRow(report_, work_[job], result, check_);
        pending_.clear();
    }
    bool failed() const { return failed_; }

private:
    const std::vector<Job>& work_;
    FILE* report_;
    bool check_;
    bool failed_ = false;
    size_t written_ = 0;
    std::map<size_t, JobResult> pending_;
};

std::string FolderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

} // namespace

int RunJobs(const std::vector<Job>& work, const ConversionOptions& given, const RunSettings& settings)
{
    ConversionOptions options = given;
    options.digests = settings.report != nullptr;
    Rows rows(work, settings.report, options.check);
    Counter counter;
    counter.draw = settings.batch && !options.quiet && isatty(2);
    counter.total = work.size();
    auto complete = [&](size_t i, const JobResult& result, bool print = true) {
        if (settings.batch)
            Finished(&counter, result, print);
        rows.Done(i, result);
    };
    // A job the plan decided (refused, skipped, or failing for the run's own
    // reason) is done without a conversion: answers true when job i is.
    // What is printed: the line, except for a skip (no news), and the run's
    // own reason only once.
    bool runReasonShown = false;
    auto decided = [&](size_t i) {
        const Job& job = work[i];
        JobState state = JobState::Failed;
        std::string line, error;
        bool print = true;
        if (!settings.failEveryJob.empty()) {
            line = settings.failEveryJob;
            print = !runReasonShown;
            runReasonShown = true;
        } else if (!job.refusal.empty()) {
            line = job.refusal;
        } else if (job.skip) {
            state = JobState::Skipped;
            line = job.skipReason;
            print = false;
        } else if (settings.batch && !job.output.empty() && job.output != "-" &&
                   !MakeFolder(FolderOf(job.output), &error)) {
            line = error;
        } else {
            return false;
        }
        if (!settings.batch && print)
            std::fprintf(stderr, "fpxconv: %s\n", line.c_str());
        complete(i, Unrun(state, line), print);
        return true;
    };

    if (!settings.batch) {
        for (size_t i = 0; i < work.size(); ++i) {
            if (decided(i))
                continue;
            ConversionOptions mine = options;
            mine.format = work[i].format;
            JobResult result;
            ConvertFile(work[i].input, work[i].output, mine, &result);
            if (result.state == JobState::Stopped)
                return result.exitStatus;
            complete(i, result);
        }
        return rows.failed() ? 1 : 0;
    }

    // Workers: each takes a slot of shared memory for its result.
    const int jobs = std::max(1, std::min<int>(settings.jobs, (int)std::max<size_t>(1, work.size())));
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    int share = std::max(1, (int)(cores / (unsigned)jobs));
    if (!settings.threadsGiven && jobs > 1) {
        setenv("FPX_THREADS", std::to_string(share).c_str(), 1);
        options.threads = share;
    }
    options.quiet = true;   // bars of several conversions would overwrite each other
    options.deferMessages = true;
    const size_t slotsBytes = sizeof(JobResult) * (size_t)jobs;
    void* shared = mmap(nullptr, slotsBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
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
    auto forward = [&] {
        std::vector<int> groups;
        for (const Running& r : running)
            groups.push_back(r.pid);
        ForwardSignalsTo(groups.data(), (int)groups.size());
    };
    size_t next = 0;
    std::fflush(stdout);
    std::fflush(stderr);
    counter.Show();
    while ((next < work.size() && !StopSignal()) || !running.empty()) {
        while (next < work.size() && !freeSlots.empty() && !StopSignal()) {
            const size_t index = next++;
            if (decided(index))
                continue;
            const Job& job = work[index];
            const int slot = freeSlots.back();
            new (&slots[slot]) JobResult();
            // Stop signals wait until the new worker is among those they are
            // passed on to (the worker takes them once its handlers are set).
            HoldStops();
            pid_t pid = fork();
            if (pid < 0) {
                StopsReleased();
                complete(index, Unrun(JobState::Failed, job.input + ": cannot start a conversion: " +
                                                            std::strerror(errno)));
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
            forward();
        }
        if (running.empty())
            continue;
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
        forward();
        JobResult r = slots[ended.slot];
        r.message[sizeof r.message - 1] = 0;
        freeSlots.push_back(ended.slot);
        if (WIFSIGNALED(status) || r.state == JobState::NotRun) {
            // Ended without its result (a crash, or a signal's handler).
            int code = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WIFEXITED(status) ? WEXITSTATUS(status) : 1;
            bool stopped = StopSignal() != 0;
            r = Unrun(stopped ? JobState::Stopped : JobState::Failed,
                      stopped ? std::string()   // the worker's handler said so itself
                              : work[ended.job].input + ": the conversion ended without a result (status " +
                                    std::to_string(code) + ")");
        }
        if (r.state == JobState::Stopped) {
            // Not counted as done (a rerun converts it), but said.
            counter.Clear();
            PrintMessages(r.message);
            continue;
        }
        complete(ended.job, r);
    }
    munmap(shared, slotsBytes);
    if (StopSignal()) {
        rows.WriteTheRest();
        counter.Clear();
        return StopStatus();
    }
    counter.Summary(options.check);
    return rows.failed() ? 1 : 0;
}
