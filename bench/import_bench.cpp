// The speed and memory benchmark behind `make bench`: makes a photo-like
// 4096 x 3072 RGB FlashPix file of 64 x 64 JPEG tiles (4:2:0) and its variants
// with the fixture writer (a pyramid, PhotoYCC tiles that carry their own
// tables, progressive tiles, opacity, one tall tile), then times fpxconv's
// conversions of them, the import alone, the thumbnail and peak memory for one
// thread and for all, in rounds beside their anchors (libjpeg-turbo on the
// same tiles, djpeg, Pillow, the .png) and prints each figure beside its goal.
// --only runs some figures, --fpxconv measures another build, --base a second
// one beside it in the same rounds, --quick runs every step once on small
// files (the smoke test).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <csignal>
#include <dlfcn.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <jpeglib.h>

#include <ir_fpx.h>
#include <zavpic32.h>

#include "fixture/fixture.h"

// Two processes share the work: main forks a small Launcher before anything else, then Run builds
// the fixture files in the parent and sends each timed conversion down a pipe as a ChildRequest,
// getting a ChildResult back. Results gather in Measures over interleaved rounds, while the
// libjpeg anchors are timed in the parent itself. After the rounds come consistency checks, which
// count failures, and then the figures become Goals and are printed per build. The same binary is
// also its own child for the import-only timing (--measure-import) and the busy loops (--spin).
// The exit status reflects failed runs and checks; a missed goal leaves it at 0.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Fractional milliseconds from a to b. The overload further down that takes one double does
// something else: it formats such a figure as text.
double Ms(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// ---------------------------------------------------------------- the picture

uint32_t Hash(int32_t x, int32_t y, uint32_t seed)
{
    // Each input gets its own odd multiplier before the XOR, so (1, 2) and (2, 1) start from
    // different values. The casts to unsigned make the wraparound well defined for negative
    // coordinates too. The shifts and multiplications below then spread each input bit over the
    // word. Nothing here depends on time or state, so every run makes the same picture.
    uint32_t h = (uint32_t)x * 0x27d4eb2du ^ (uint32_t)y * 0x165667b1u ^ seed * 0x9e3779b9u;
    h ^= h >> 15;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

float Lattice(int32_t x, int32_t y, uint32_t seed)
{
    // Dropping the low 8 bits leaves a 24-bit integer, which a float holds exactly. Multiplied by
    // 2^-24 it lies in [0, 1): the largest value is 16777215 / 16777216, so 1 itself is not
    // reached.
    return (Hash(x, y, seed) >> 8) * (1.0f / 16777216.0f);
}

// Smooth value noise in [0, 1) at (x, y) in lattice units.
float ValueNoise(float x, float y, uint32_t seed)
{
    // floor rather than a plain cast, so that negative positions round down as well: x = -0.5
    // gives cell -1 and fraction 0.5, where a cast would give cell 0 and a negative fraction.
    float fx = std::floor(x), fy = std::floor(y);
    int32_t ix = (int32_t)fx, iy = (int32_t)fy;
    float tx = x - fx, ty = y - fy;
    // The smoothstep curve 3t^2 - 2t^3 replaces the linear fraction: 0 stays 0, 0.5 stays 0.5,
    // 0.25 becomes 0.15625. Its slope is zero at both ends, so neighbouring cells join without a
    // visible crease along the lattice lines.
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    float a = Lattice(ix, iy, seed), b = Lattice(ix + 1, iy, seed);
    float c = Lattice(ix, iy + 1, seed), d = Lattice(ix + 1, iy + 1, seed);
    // Interpolates along the top edge (a to b) and the bottom edge (c to d) by tx, then between
    // the two results by ty. The outcome stays within the range of the four corners.
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

// Fractal noise: octaves of value noise, each twice as fine and half as strong.
float Fractal(float x, float y, int octaves, uint32_t seed)
{
    float sum = 0, amplitude = 0.5f, total = 0;
    for (int i = 0; i < octaves; ++i) {
        // Each octave takes the next seed, so the finer layers are not shrunken copies of the
        // coarse one. A call therefore uses the seeds from `seed` to `seed + octaves - 1`.
        sum += amplitude * ValueNoise(x, y, seed + (uint32_t)i);
        total += amplitude;
        // A factor of exactly 2 would put every lattice point of one octave onto a lattice point
        // of the next; 2.03 breaks that regular pattern.
        x *= 2.03f;
        y *= 2.03f;
        amplitude *= 0.5f;
    }
    // Dividing by the summed weights brings the result back to the range of a single layer: two
    // octaves weigh 0.5 + 0.25 = 0.75. Without it the brightness would depend on the number of
    // octaves. At least one octave is needed, or this divides zero by zero.
    return sum / total;
}

uint8_t Clamp(float v)
{
    // The range tests come before the cast, since converting an out-of-range float to uint8_t is
    // undefined. Adding a half rounds to nearest: 127.4 gives 127 and 127.6 gives 128.
    return v < 0 ? 0 : v > 255 ? 255 : (uint8_t)(v + 0.5f);
}

// Photo-like content: broad shaded regions of fractal noise over the whole
// picture, fine texture, objects with hard edges and a little sensor grain,
// so that JPEG tiles at quality 85 carry about what a photograph's do.
fixture::PixelImage PhotoLike(int width, int height)
{
    // The product starts in size_t, so a large picture's byte count is not computed in int. The
    // buffer gets its full size here, because the worker threads below write into it in place.
    fixture::PixelImage image{width, height, 3, fixture::Bytes(size_t(width) * height * 3)};
    struct Disc {
        float x, y, r;
        float colour[3];
    };
    std::vector<Disc> discs;
    // The discs follow the picture's size: centres anywhere in it, radii from 2% to 10% of the
    // shorter side (about 61 to 307 pixels at a height of 3072), colour samples from 40 to 220.
    // The loop index and the small second coordinate pick the hash values, so the list is the same
    // each time.
    for (int i = 0; i < 40; ++i) {
        Disc d;
        d.x = Lattice(i, 1, 77) * width;
        d.y = Lattice(i, 2, 77) * height;
        d.r = (0.02f + 0.08f * Lattice(i, 3, 77)) * std::min(width, height);
        for (int c = 0; c < 3; ++c)
            d.colour[c] = 40 + 180 * Lattice(i, 4 + c, 77);
        discs.push_back(d);
    }
    // Noise is sampled in the coordinates of a 4096-wide picture, so a small picture shows the
    // same broad regions as the full one: at width 320 one pixel steps 12.8 units. The lower bound
    // of 64 caps that step at 64.
    const float scale = 4096.0f / (float)std::max(width, 64);
    // One band of rows, run by each worker. The captured discs and scale are only read and each
    // thread writes just its own rows, so no lock is needed.
    auto rows = [&](int from, int to) {
        for (int y = from; y < to; ++y) {
            for (int x = 0; x < width; ++x) {
                float sx = x * scale, sy = y * scale;
                // The seed ranges of the four noise calls are disjoint (1 to 5, 9 to 11, 21 to 22
                // and 31 to 33), which keeps brightness, hue and texture from following one
                // another.
                float land = Fractal(sx / 700.0f, sy / 700.0f, 5, 1);
                float hue = Fractal(sx / 1300.0f + 10, sy / 1300.0f, 3, 9);
                float texture = 0.6f * (Fractal(sx / 4.0f, sy / 4.0f, 2, 21) - 0.5f) +
                                (Fractal(sx / 30.0f, sy / 30.0f, 3, 31) - 0.5f);
                float light = 0.35f + 0.9f * land;
                float rgb[3] = {255 * light * (0.55f + 0.5f * hue), 255 * light * (0.75f - 0.1f * hue),
                                255 * light * (1.05f - 0.6f * hue)};
                // The loop does not stop at the first hit, so where discs overlap the last one in
                // the list lies on top. Dividing by scale turns the sample position back into
                // picture pixels, the unit in which the discs are stored.
                for (const Disc& d : discs) {
                    float dx = sx / scale - d.x, dy = sy / scale - d.y;
                    if (dx * dx + dy * dy < d.r * d.r) {
                        // The upper half of a disc has a flat shade of 0.8; below the centre it
                        // brightens in proportion to the distance, up to 1.2 at the bottom edge.
                        float shade = 0.8f + 0.4f * (dy / d.r > 0 ? dy / d.r : 0);
                        for (int c = 0; c < 3; ++c)
                            rgb[c] = d.colour[c] * shade;
                    }
                }
                // The low hash byte, 0 to 255, is centred and scaled to a grain of -5 to +5. All
                // three channels share it, so it changes brightness and not hue.
                float grain = ((Hash(x, y, 5) & 0xff) - 127.5f) * (10.0f / 255.0f);
                uint8_t* p = image.At(x, y);
                for (int c = 0; c < 3; ++c)
                    p[c] = Clamp(rgb[c] + 90 * texture + grain);
            }
        }
    };
    // hardware_concurrency may answer 0 when it does not know, hence the lower bound of one
    // worker; the upper bound of 16 limits the threads on large machines.
    unsigned workers = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
    std::vector<std::thread> threads;
    // Each band ends where the next begins, so every row is drawn exactly once even when the
    // height does not divide evenly: 10 rows for 4 workers split at 0, 2, 5, 7 and 10. The product
    // is taken in 64 bits.
    for (unsigned t = 0; t < workers; ++t)
        threads.emplace_back(rows, (int)((int64_t)height * t / workers), (int)((int64_t)height * (t + 1) / workers));
    for (std::thread& t : threads)
        t.join();
    return image;
}

// ---------------------------------------------------------------- child processes
// Children are started by a launcher forked while the benchmark is still small:
// a child's peak resident size (wait4) counts the pages of the process it was
// forked from, so forking from the benchmark itself would add its picture.

struct ChildResult {
    // The defaults mean that nothing ran. The launcher sends this struct through the pipe as raw
    // bytes, so it has to stay trivially copyable: no strings, vectors or pointers.
    bool started = false;
    int status = -1;        // wait status
    double ms = 0;          // wall time from spawn to exit
    long maxRssKiB = 0;
    // A child that could not be spawned, was killed by a signal or exited with a nonzero code all
    // count as failures.
    bool Ok() const { return started && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// Launcher::Run writes these fields and Launcher::Serve reads them back in one agreed order:
// threads, stdoutPath, libraryPath, the argument count, then the arguments. That is not the order
// of declaration, and a new field needs a matching line in both functions.
struct ChildRequest {
    std::string threads;    // FPX_THREADS value; empty: unset
    std::string stdoutPath; // empty: /dev/null
    std::vector<std::string> argv;
    // Last, and with a default, so that the many brace lists giving just threads, stdoutPath and
    // argv still build a request. SpawnAndWait leaves an inherited LD_LIBRARY_PATH in place when
    // this is empty.
    std::string libraryPath{}; // LD_LIBRARY_PATH; empty: unset
};

// Repeats until every byte is out, since write may take only part of a block on a pipe or a file.
// An interrupted call is tried again; a return of 0 counts as failure, as it would otherwise loop
// for ever. It serves both the launcher's pipes and the anchor's output file.
bool WriteAllFd(int fd, const void* data, size_t bytes)
{
    const char* p = (const char*)data;
    while (bytes > 0) {
        ssize_t n = write(fd, p, bytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        bytes -= (size_t)n;
    }
    return true;
}

// The reading twin of WriteAllFd. End of file before the last byte is a failure, and this is how
// Serve notices that the benchmark has closed its end of the pipe.
bool ReadAllFd(int fd, void* data, size_t bytes)
{
    char* p = (char*)data;
    while (bytes > 0) {
        ssize_t n = read(fd, p, bytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        bytes -= (size_t)n;
    }
    return true;
}

// Sends a 4-byte length in native byte order, then the characters without a terminator: "abc"
// takes 7 bytes and an empty string 4. Native order is enough, as both ends are the same program
// on the same machine.
bool WriteString(int fd, const std::string& s)
{
    uint32_t n = (uint32_t)s.size();
    return WriteAllFd(fd, &n, sizeof n) && WriteAllFd(fd, s.data(), s.size());
}

bool ReadString(int fd, std::string* s)
{
    uint32_t n = 0;
    // The length is limited to 1 MiB before resize, so a stream that has lost its place cannot
    // make the reader allocate up to 4 GiB.
    if (!ReadAllFd(fd, &n, sizeof n) || n > (1u << 20))
        return false;
    s->resize(n);
    return ReadAllFd(fd, s->data(), n);
}

// Runs one program to its end inside the launcher process. The time covers everything a user would
// wait for: process creation, dynamic loading, the work and the exit.
ChildResult SpawnAndWait(const ChildRequest& request)
{
    ChildResult result;
    std::vector<std::string> env;
    // An inherited FPX_THREADS is dropped in every case; otherwise a value set in the user's shell
    // would quietly turn the "all threads" runs into something else. LD_LIBRARY_PATH is dropped
    // only when the request brings its own.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "FPX_THREADS=", 12) != 0 &&
            (request.libraryPath.empty() || std::strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0))
            env.push_back(*e);
    if (!request.threads.empty())
        env.push_back("FPX_THREADS=" + request.threads);
    if (!request.libraryPath.empty())
        env.push_back("LD_LIBRARY_PATH=" + request.libraryPath);
    // These pointers refer to the strings in env and args, so they are taken once those vectors
    // are complete: a later push_back could move the strings. Both arrays end in a null pointer,
    // as posix_spawn requires.
    std::vector<char*> envp, argv;
    for (std::string& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = request.argv;
    for (std::string& s : args)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string out = request.stdoutPath.empty() ? "/dev/null" : request.stdoutPath;
    // The child opens its own stdout, and O_TRUNC clears what an earlier run left in the file.
    // stderr is not redirected, so a child's error messages reach the user.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A child that reads stdin gets end of file at once instead of waiting on the terminal in the
    // middle of a timing.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    Clock::time_point start = Clock::now();
    // argv[0] is used as a path: posix_spawn does not search PATH, which is why djpeg is looked up
    // with FindProgram beforehand. Errors come back as the return value, not through errno.
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return result;
    struct rusage usage {};
    int status = 0;
    // wait4 reports the resource use of this one child, whereas getrusage on children would give
    // the highest peak of all children so far. A signal merely restarts the wait. On Linux
    // ru_maxrss is in KiB.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    Clock::time_point end = Clock::now();
    result.started = true;
    result.status = status;
    result.ms = Ms(start, end);
    result.maxRssKiB = usage.ru_maxrss;
    return result;
}

// A helper process that spawns children on request. Start has to come before the benchmark
// allocates its pictures. Run sends one request and blocks until the answer arrives, so there is
// at most one child at a time and timings do not disturb each other; calls from several threads
// would mix their bytes in the pipe.
class Launcher {
public:
    bool Start()
    {
        int toChild[2], fromChild[2];
        // A pipe carries data one way, so requests and results need one each.
        if (pipe(toChild) != 0 || pipe(fromChild) != 0)
            return false;
        pid_ = fork();
        if (pid_ < 0)
            return false;
        if (pid_ == 0) {
            // The launcher gives up the parent's ends. If it kept the write end of the request
            // pipe open itself, it would not see end of file when the benchmark closes its copy,
            // and Serve would wait for ever.
            close(toChild[1]);
            close(fromChild[0]);
            Serve(toChild[0], fromChild[1]);
            // _exit and not exit or return: the forked copy must not flush the parent's stdio
            // buffers, run its exit handlers or carry on into main.
            _exit(0);
        }
        // The parent closes the launcher's ends in turn, so that if the launcher dies a read of
        // its answer ends with end of file instead of blocking.
        close(toChild[0]);
        close(fromChild[1]);
        to_ = toChild[1];
        from_ = fromChild[0];
        return true;
    }

    // Sends the request in the order Serve expects and waits for the result. A broken pipe gives a
    // default ChildResult, whose `started` is false, so callers handle a lost launcher just like a
    // child that did not start.
    ChildResult Run(const ChildRequest& request)
    {
        ChildResult result;
        uint32_t count = (uint32_t)request.argv.size();
        if (!WriteString(to_, request.threads) || !WriteString(to_, request.stdoutPath) ||
            !WriteString(to_, request.libraryPath) || !WriteAllFd(to_, &count, sizeof count))
            return result;
        for (const std::string& a : request.argv)
            if (!WriteString(to_, a))
                return result;
        // A read that breaks off may have filled part of `result`, so a fresh default is returned
        // instead of the half-written one.
        if (!ReadAllFd(from_, &result, sizeof result))
            return ChildResult{};
        return result;
    }

    ~Launcher()
    {
        if (pid_ > 0) {
            // Closing the pipes comes before waitpid: the closed request pipe is what makes Serve
            // return and the launcher exit. In the other order both processes would wait for each
            // other.
            close(to_);
            close(from_);
            waitpid(pid_, nullptr, 0);
        }
    }

private:
    static void Serve(int in, int out)
    {
        // Serves requests until a read or write fails, which normally means that the benchmark has
        // finished. A fresh request each time means nothing is carried over from the last one. The
        // limit of 64 arguments leaves ample room, as the longest command built here has nine.
        for (;;) {
            ChildRequest request;
            uint32_t count = 0;
            if (!ReadString(in, &request.threads) || !ReadString(in, &request.stdoutPath) ||
                !ReadString(in, &request.libraryPath) || !ReadAllFd(in, &count, sizeof count) || count > 64)
                return;
            request.argv.resize(count);
            for (std::string& a : request.argv)
                if (!ReadString(in, &a))
                    return;
            ChildResult result = SpawnAndWait(request);
            if (!WriteAllFd(out, &result, sizeof result))
                return;
        }
    }

    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
};

// ---------------------------------------------------------------- files

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    // Earlier contents are replaced, not added to. An empty file succeeds with an empty vector, so
    // a caller that needs data has to test for that itself, as MeasureImport does.
    bytes->clear();
    uint8_t buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes->insert(bytes->end(), buffer, buffer + n);
    std::fclose(f);
    return true;
}

long long FileSize(const std::string& path)
{
    struct stat st {};
    // A missing file gives -1, distinct from an empty one at 0; the checks after the rounds treat
    // both as "wrote nothing".
    return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

// ---------------------------------------------------------------- files left by a signal
// The run's files, noted as they are named, so that a signal (Ctrl-C, a
// timeout, a closed pipe) removes them as well; the handler reads the fixed
// table only (async-signal-safe calls), and an entry counts once written.

struct SignalCleanup {
    // Fixed arrays, because a signal handler may neither allocate nor rely on a std::string that
    // was being changed when the signal arrived. An empty `dir` means there is no folder to
    // remove.
    char dir[1024] = "";
    char paths[48][1024] = {};
    std::atomic<int> count{0};
};
SignalCleanup gSignalCleanup;

// Adds a path once; the same names come back in each round, so without the search the 48 entries
// would soon fill with repeats. A path that finds no room or is too long is left out here, but the
// normal cleanup still removes it, since that goes by the folder's contents.
void RememberPath(const std::string& path)
{
    const int n = gSignalCleanup.count.load();
    for (int i = 0; i < n; ++i)
        if (path == gSignalCleanup.paths[i])
            return;
    if (n >= 48 || path.size() >= sizeof gSignalCleanup.paths[0])
        return;
    // The text is copied, terminator included, before the count rises. A signal between the two
    // steps finds the old count and does not touch the new entry; the other order could hand
    // unlink a half-copied path.
    std::memcpy(gSignalCleanup.paths[n], path.c_str(), path.size() + 1);
    gSignalCleanup.count.store(n + 1);
}

// Runs as the signal handler. The files go first, because rmdir works only on an empty folder.
void RemoveFilesAndDie(int sig)
{
    const int n = gSignalCleanup.count.load();
    for (int i = 0; i < n; ++i)
        unlink(gSignalCleanup.paths[i]);
    if (gSignalCleanup.dir[0])
        rmdir(gSignalCleanup.dir);
    // Restoring the default action and raising the signal again lets the process die of that
    // signal, so a shell or make sees an interrupted run and not an ordinary exit.
    signal(sig, SIG_DFL);
    raise(sig);
}

void RemoveFilesOnSignals(const std::string& dir)
{
    // A folder name too long for the table leaves the signals at their default action, since the
    // handler would have nothing it could remove.
    if (dir.size() >= sizeof gSignalCleanup.dir)
        return;
    std::memcpy(gSignalCleanup.dir, dir.c_str(), dir.size() + 1);
    struct sigaction action {};
    action.sa_handler = RemoveFilesAndDie;
    sigemptyset(&action.sa_mask);
    // SIGPIPE is in the list because printing the report into a closed pipe, such as `head`, ends
    // the program too. The launcher was forked before this point and keeps its default actions, so
    // a Ctrl-C that reaches both processes runs the cleanup once.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaction(sig, &action, nullptr);
}

// ---------------------------------------------------------------- tiles through our reader

struct StoredTiles {
    int width = 0, height = 0, tileWidth = 0, tileHeight = 0;
    std::vector<uint8_t> tables;               // the JPEG-tables blob of set 1
    std::vector<std::vector<uint8_t>> tiles;   // JPEG streams, row by row
};

uint32_t Le32(const uint8_t* p)
{
    // The top byte is cast before its shift: 0x80 << 24 would overflow the int that a uint8_t is
    // promoted to. Callers must make sure that four bytes are there.
    return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
}

// `*ok` is cleared on failure but not set on success, so a caller can share one flag among several
// reads and test it once after the last.
std::vector<uint8_t> ReadStream(ZavHandle parent, const char* name, bool* ok)
{
    std::vector<uint8_t> bytes;
    ZavHandle stream = OpenStream(parent, name);
    if (!stream) {
        *ok = false;
        return bytes;
    }
    int32_t size = StreamSize(stream);
    // A negative size means failure, and 1 GiB is the most that is accepted, which keeps a damaged
    // size field from causing a huge allocation.
    if (size < 0 || size > (1 << 30)) {
        *ok = false;
    } else {
        bytes.resize((size_t)size);
        if (size > 0 && ReadBlock(stream, bytes.data(), size) <= 0)
            *ok = false;
    }
    CloseStream(stream);
    return bytes;
}

// The VT_BLOB value of property `id` in the first section of a property set.
bool FindBlob(const std::vector<uint8_t>& set, uint32_t id, std::vector<uint8_t>* out)
{
    // The first section's offset is the four bytes at 44, so a shorter set cannot hold it. All
    // later offsets are tested against the set's size before they are used.
    if (set.size() < 48)
        return false;
    uint32_t section = Le32(&set[44]);
    // The comparison comes first so that the unsigned subtraction cannot wrap. The 8 bytes are the
    // section's size and property count.
    if (section > set.size() || set.size() - section < 8)
        return false;
    uint32_t count = Le32(&set[section + 4]);
    // Each property takes an 8-byte entry, an id and an offset. Dividing the room left by 8,
    // rather than multiplying the count, avoids a 32-bit overflow: a count of 0x20000001 times 8
    // would come out as just 8.
    if (count > (set.size() - section - 8) / 8)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = &set[section + 8 + 8 * i];
        if (Le32(entry) != id)
            continue;
        // Property offsets count from the start of the section. The sum is held in 64 bits because
        // two 32-bit values can exceed 32.
        uint64_t at = (uint64_t)section + Le32(entry + 4);
        // A value starts with its type, here 0x41 for VT_BLOB, and a byte length; the data follows
        // 8 bytes in. An id that is found with another type ends the search as a failure.
        if (at + 8 > set.size() || Le32(&set[at]) != 0x41)
            return false;
        uint32_t bytes = Le32(&set[at + 4]);
        if (bytes > set.size() - at - 8)
            return false;
        out->assign(set.begin() + (long)at + 8, set.begin() + (long)at + 8 + bytes);
        return true;
    }
    return false;
}

// Reads the tiles of resolution `resolution` of image object 1 with the
// support library's compound-file reader.
bool ReadStoredTiles(const std::string& path, int resolution, StoredTiles* out)
{
    bool ok = true;
    ZavHandle file = OpenCompoundFile(path.c_str(), nullptr);
    if (!file)
        return false;
    // Each storage is opened from the one before it, and a failed step leaves 0 for the rest, so
    // the test of `level` covers the whole chain. The closing code below releases just those that
    // were opened, innermost first.
    ZavHandle root = OpenStorage(file, "Root Entry");
    ZavHandle store = root ? OpenStorage(root, "Data Object Store 000001") : 0;
    char name[32];
    std::snprintf(name, sizeof name, "Resolution %04d", resolution);
    ZavHandle level = store ? OpenStorage(store, name) : 0;
    if (!level) {
        ok = false;
    } else {
        std::vector<uint8_t> contents = ReadStream(store, "\x05Image Contents", &ok);
        std::vector<uint8_t> header = ReadStream(level, "Subimage 0000 Header", &ok);
        std::vector<uint8_t> data = ReadStream(level, "Subimage 0000 Data", &ok);
        if (ok && !FindBlob(contents, 0x03010001u, &out->tables))
            ok = false;
        // The first 28 bytes of the header stream are skipped, and the fields read below reach up
        // to byte 36 after them; a shorter stream is refused before `h` is formed.
        if (ok && header.size() >= 28 + 36) {
            const uint8_t* h = &header[28];
            out->width = (int)Le32(h + 4);
            out->height = (int)Le32(h + 8);
            uint32_t tiles = Le32(h + 12);
            out->tileWidth = (int)Le32(h + 16);
            out->tileHeight = (int)Le32(h + 20);
            uint32_t table = Le32(h + 28), entry = Le32(h + 32);
            // The entry length is stored in the file, so it is tested before it serves as divisor
            // and step. Entries longer than 16 bytes work too, because the loop advances by the
            // stored length. The division proves that all `tiles` entries lie inside the header
            // stream.
            if (entry < 16 || table > header.size() - 28 || tiles > (header.size() - 28 - table) / entry)
                ok = false;
            for (uint32_t i = 0; ok && i < tiles; ++i) {
                const uint8_t* e = &header[28 + table + (size_t)i * entry];
                // Tile offsets also count from behind a 28-byte prefix, this time that of the data
                // stream. The size is compared with what is left after `at`, in 64 bits, so the
                // addition cannot wrap past the test.
                uint64_t at = 28 + (uint64_t)Le32(e), size = Le32(e + 4);
                if (Le32(e + 8) != 2 || at > data.size() || size > data.size() - at)
                    ok = false;
                else
                    out->tiles.emplace_back(data.begin() + (long)at, data.begin() + (long)(at + size));
            }
        } else {
            ok = false;
        }
    }
    if (level)
        CloseStorage(level);
    if (store)
        CloseStorage(store);
    if (root)
        CloseStorage(root);
    CloseCompoundFile(file);
    // A level without any tile is a failure as well, so callers may rely on at least one.
    return ok && !out->tiles.empty();
}

// ---------------------------------------------------------------- libjpeg-turbo anchors

struct JpegError {
    // libjpeg knows only `pub`, and OnJpegError casts that pointer back to the whole struct, so
    // `pub` has to stay the first member.
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// libjpeg's own error_exit ends the process, and it must not return to the library. This one jumps
// back to the setjmp in DecodeTiles instead, which is valid only while that function is still
// running.
void OnJpegError(j_common_ptr cinfo)
{
    longjmp(((JpegError*)cinfo->err)->jump, 1);
}

// Takes the place of libjpeg's message hook, so that warnings and trace messages are dropped and
// the benchmark's output holds nothing but its own lines.
void QuietJpeg(j_common_ptr, int) {}

// Decodes every tile (tables first, then each tile through jpeg_mem_src) into
// `picture` at its place when given, else into one reused tile buffer.
bool DecodeTiles(const StoredTiles& stored, uint8_t* picture)
{
    jpeg_decompress_struct d;
    JpegError err;
    d.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = OnJpegError;
    err.pub.emit_message = QuietJpeg;
    // The scratch buffer is made before setjmp, so that a longjmp skips no constructor or
    // destructor and the vector is released normally on both returns.
    std::vector<uint8_t> tile((size_t)stored.tileWidth * stored.tileHeight * 3);
    // setjmp returns 0 the first time and 1 when OnJpegError jumps here. destroy releases all that
    // the decoder held at the moment of the error.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    jpeg_create_decompress(&d);
    // The shared tables are a JPEG stream without an image. The FALSE below makes jpeg_read_header
    // accept that, and the tables stay in `d` for the abbreviated tiles that follow; without this
    // step those would lack their quantisation and Huffman tables.
    jpeg_mem_src(&d, stored.tables.data(), (unsigned long)stored.tables.size());
    jpeg_read_header(&d, FALSE);
    // Rounded up, so a partial column counts as one: a width of 100 with tiles of 64 gives 2
    // columns.
    const int across = (stored.width + stored.tileWidth - 1) / stored.tileWidth;
    const size_t stride = (size_t)stored.width * 3;
    for (size_t i = 0; i < stored.tiles.size(); ++i) {
        jpeg_mem_src(&d, stored.tiles[i].data(), (unsigned long)stored.tiles[i].size());
        jpeg_read_header(&d, TRUE);
        // jpeg_read_header puts the decoding parameters back to their defaults for every image, so
        // these three have to be set again for each tile, between reading the header and starting.
        d.out_color_space = JCS_RGB;
        d.dct_method = JDCT_ISLOW;
        d.do_fancy_upsampling = FALSE;
        jpeg_start_decompress(&d);
        int x0 = (int)(i % across) * stored.tileWidth, y0 = (int)(i / across) * stored.tileHeight;
        // libjpeg writes a full output row. A tile that reaches past the right edge would spill
        // into the start of the next picture row, so it goes to the scratch buffer instead. At
        // width 4096 the last tile starts at 4032, ends at exactly 4096 and is written straight
        // into the picture.
        bool direct = picture && x0 + (int)d.output_width <= stored.width;
        while (d.output_scanline < d.output_height) {
            int y = y0 + (int)d.output_scanline;
            // The target is chosen row by row: rows below the picture's bottom edge go to the
            // scratch buffer even for a tile that is otherwise written directly. The decoder has
            // to be given all its rows before jpeg_finish_decompress.
            JSAMPROW row = direct && y < stored.height ? picture + (size_t)y * stride + (size_t)x0 * 3
                                                       : tile.data() + (size_t)d.output_scanline * d.output_width * 3;
            jpeg_read_scanlines(&d, &row, 1);
        }
        // Finishing, unlike destroying, keeps the object and its tables ready for the next tile.
        jpeg_finish_decompress(&d);
    }
    jpeg_destroy_decompress(&d);
    return true;
}

// Anchor (b): the tiles decoded into a new picture-sized block, written to a
// new file of `fileBytes` bytes (the size of our metafile).
bool DecodeAndWrite(const StoredTiles& stored, const std::string& path, size_t fileBytes,
                    std::vector<uint8_t>* keep)
{
    size_t pictureBytes = (size_t)stored.width * stored.height * 3;
    // The block serves both the picture and the file, so it takes the larger size. When the file
    // is longer, the tail behind the picture is zeroed below, since those bytes are written as
    // well.
    size_t bytes = std::max(pictureBytes, fileBytes);
    uint8_t* block = (uint8_t*)std::malloc(bytes);
    if (!block)
        return false;
    bool ok = DecodeTiles(stored, block);
    if (ok && bytes > pictureBytes)
        std::memset(block + pictureBytes, 0, bytes - pictureBytes);
    // Removing the old file makes every round create a new one. The conversions it is compared
    // with do the same, because runMeasure deletes their outputs after each run unless the files
    // are kept.
    unlink(path.c_str());
    int fd = ok ? open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) : -1;
    ok = fd >= 0 && WriteAllFd(fd, block, fileBytes);
    // close can report a write error that write itself did not, so its result counts.
    if (fd >= 0 && close(fd) != 0)
        ok = false;
    // Run asks for this copy in round 0, so that later rounds time the decoding and writing
    // without it.
    if (ok && keep)
        keep->assign(block, block + pictureBytes);
    std::free(block);
    return ok;
}

// ---------------------------------------------------------------- the import alone (child mode)

// Imports `input` from a memory block through ImportGR at full size `repeats`
// times and writes "best-ms metafile-bytes" to `resultPath`.
int MeasureImport(const char* input, const char* resultPath, int repeats)
{
    std::vector<uint8_t> file;
    // An empty file is refused here, before a zero-sized memory block could be asked for. Each
    // stage of this function returns its own exit code: 3 for the input, 4 for the options, 5 for
    // the import, 6 for the result file.
    if (!ReadWholeFile(input, &file) || file.empty())
        return 3;
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, file.size());
    void* at = memory ? GlobalLock(memory) : nullptr;
    if (!at)
        return 3;
    std::memcpy(at, file.data(), file.size());
    GlobalUnlock(memory);
    // Swapping with an empty vector gives the memory back, which clear() need not do. From here on
    // the process holds one copy of the input and not two.
    std::vector<uint8_t>().swap(file);

    double best = 1e30;
    unsigned metafileBytes = 0;
    // Each repeat gets its own option block and source, so no import sees state that an earlier
    // one left in them. The input memory is shared by all repeats and freed after the last.
    for (int i = 0; i < repeats; ++i) {
        HGLOBAL block = 0;
        GetFilterInfo(2, nullptr, &block, nullptr);
        if (!block)
            return 4;
        int16_t full = 2;
        EscapeSetup(block, 84, 2, &full, nullptr, 0);
        SourceSpec source{};
        source.memoryHandle = memory;
        PictureResult picture{};
        // Just ImportGR stands between the two clock readings; preparing the options and asking
        // for the metafile's size are not timed.
        Clock::time_point start = Clock::now();
        int16_t code = ImportGR(0, &source, &picture, block);
        Clock::time_point end = Clock::now();
        // Released before the result is examined, so the failure path below has only the picture
        // left to free.
        FreeOptionBlock(block);
        if (code != 0 || !picture.picture) {
            std::fprintf(stderr, "import_bench: ImportGR answered %d\n", code);
            if (picture.picture)
                DeleteEnhMetaFile(picture.picture);
            return 5;
        }
        // With no buffer the call just returns the number of bytes needed. Run compares it with
        // the size of the .emf that fpxconv wrote.
        metafileBytes = GetEnhMetaFileBits(picture.picture, 0, nullptr);
        DeleteEnhMetaFile(picture.picture);
        // The fastest repeat is kept. With the two repeats that Run asks for, the cost of first
        // use falls on the first and need not show in the figure.
        best = std::min(best, Ms(start, end));
    }
    GlobalFree(memory);
    FILE* f = std::fopen(resultPath, "w");
    if (!f)
        return 6;
    // Which filter library answered, so the report can say whose import this was.
    Dl_info info{};
    // The "?" keeps a third word on the line when the library is unknown, because Run's sscanf
    // accepts nothing short of three fields.
    const char* library = dladdr((void*)&ImportGR, &info) && info.dli_fname ? info.dli_fname : "?";
    std::fprintf(f, "%.3f %u %s\n", best, metafileBytes, library);
    std::fclose(f);
    return 0;
}

// ---------------------------------------------------------------- the run

// The figures --only chooses from, in the order they are printed.
const char* const kFigureNames[] = {"baseline", "png", "thumbnail", "tables", "progressive",
                                    "busy",     "opacity", "outputs", "tall"};

// The defaults describe the full run; main overwrites them for --quick and the other options
// before Run sees them as const.
struct Settings {
    bool quick = false;
    int width = 4096, height = 3072;
    int tallSide = 8192;   // the one tile of the tall-tile files
    int repeats = 9;       // rounds; best of, for the fast steps
    int pngRepeats = 3;    // best of, for PNG, PDF, SVG and the tall tiles
    int startRepeats = 18; // best of, for process start and thumbnail
    std::string fpxconv;
    std::string self;
    // The filter the import-alone child loads: the one beside fpxconv when it
    // has one (a build's lib/ folder), so --fpxconv swaps that too.
    std::string filterLibraries;
    std::string base, baseLibraries;  // --base: a second build measured in the same rounds
    bool keep = false;
    std::vector<std::string> only;  // empty: every figure
    // The names are plain strings and must be spelled as in kFigureNames. main checks the user's
    // list, but nothing checks the literals passed here: a misspelt one would be false whenever
    // --only is given.
    bool Wants(const char* name) const
    {
        return only.empty() || std::find(only.begin(), only.end(), name) != only.end();
    }
};

struct Best {
    ChildResult run;
    bool ok = true;
    // Keeps the shortest time and the highest peak, which may come from different runs: 50 ms with
    // 42 MiB and then 45 ms with 40 MiB give 45 ms and 42 MiB. Once a run has failed, later
    // successes no longer change the entry, so its wait status is still there for the message at
    // the end.
    void Take(const ChildResult& r)
    {
        if (!r.Ok()) {
            ok = false;
            run = r;
            return;
        }
        if (!ok)
            return;
        // A time of 0 stands for "no run yet"; without that test the minimum would stay at the
        // initial 0.
        if (run.ms == 0 || r.ms < run.ms)
            run.ms = r.ms;
        run.maxRssKiB = std::max(run.maxRssKiB, r.maxRssKiB);
        run.started = true;
        run.status = r.status;
    }
};

// One child run, repeated in each of its rounds: the best time, the highest peak.
struct Measure {
    ChildRequest request;
    std::string output;  // its size is taken after each run
    int rounds = 1;
    int perRound = 1;
    bool busy = false;   // runs with a busy loop on every core
    long long leastBytes = 0;  // the output holds at least this (an .emf: its picture)
    Best best;
    long long bytes = 0;
    // True once at least one run has been taken and none has failed. The report shows a measure as
    // a number only then.
    bool Done() const { return best.ok && best.run.started; }
};

std::string Dir(const std::string& path)
{
    // "/usr/bin/x" gives "/usr/bin" and a bare "x" gives ".". A file directly under the root gives
    // an empty string, which still works for the callers here since they append "/" and a name.
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string SelfPath(const char* argv0)
{
    char buffer[4096];
    // readlink does not terminate its result, hence the spare byte in the buffer. The path is
    // needed because the benchmark starts itself as a child, and posix_spawn would not find a bare
    // argv[0] on PATH.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0) {
        buffer[n] = 0;
        return buffer;
    }
    return argv0;
}

// The lib/ folder of the build an fpxconv belongs to (beside its bin/), when
// it holds the filter; empty otherwise (the import alone then loads this
// benchmark's own).
std::string FilterLibrariesBeside(const std::string& fpxconv)
{
    // Symbolic links are resolved first, so a link to fpxconv leads to the build it really belongs
    // to: /opt/b/bin/fpxconv gives /opt/b/lib. realpath allocates the result, so it is freed by
    // hand.
    char* real = realpath(fpxconv.c_str(), nullptr);
    if (!real)
        return "";
    std::string lib = Dir(Dir(real)) + "/lib";
    std::free(real);
    return access((lib + "/libir_fpx.so.2").c_str(), R_OK) == 0 ? lib : "";
}

// The first executable `name` on PATH; empty when there is none.
std::string FindProgram(const char* name)
{
    const char* path = std::getenv("PATH");
    std::string list = path && *path ? path : "/usr/bin:/bin";
    size_t from = 0;
    // The loop includes `from == list.size()`, so that an empty last entry counts too. By the
    // usual PATH convention an empty entry means the current folder, which the "." below stands
    // for.
    while (from <= list.size()) {
        size_t colon = list.find(':', from);
        std::string folder = list.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
        std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string::npos)
            break;
        from = colon + 1;
    }
    return "";
}

int CoreCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts the cores this process may really use, for example under taskset,
    // which can be fewer than the machine has. That count is also the number of busy loops and
    // goes into the report.
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return CPU_COUNT(&set);
    return (int)std::thread::hardware_concurrency();
}

std::string Ratio(double a, double b)
{
    char text[32];
    // Zero or less stands for a figure that was not measured, so a missing side prints "-" instead
    // of dividing by zero or showing a ratio of 0.
    if (a <= 0 || b <= 0)
        return "-";
    std::snprintf(text, sizeof text, "%.2fx", a / b);
    return text;
}

std::string Ms(double v)
{
    char t[32];
    std::snprintf(t, sizeof t, "%.1f ms", v);
    return t;
}

std::string MiBText(double v)
{
    char t[32];
    std::snprintf(t, sizeof t, "%.1f MiB", v);
    return t;
}

std::string MB(double v)
{
    char t[32];
    // Decimal megabytes for file sizes, while memory is given in MiB: the samples of a 4096 x 3072
    // RGB picture, 37748736 bytes, are 37.75 MB but 36.0 MiB.
    std::snprintf(t, sizeof t, "%.2f MB", v / 1e6);
    return t;
}

// ---------------------------------------------------------------- busy cores

// The `--spin SECONDS PARENT` child: a busy loop until the benchmark kills it,
// it dies, or SECONDS pass.
int Spin(int seconds, pid_t parent)
{
    // Asks the kernel to kill this loop when its parent dies. If the parent was gone before this
    // call, no signal would come, so the next line compares the parent's process id with the one
    // given on the command line and stops if they differ.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        return 0;
    Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
    // volatile forces every increment to take place; otherwise the optimiser could remove the loop
    // and leave the core idle.
    volatile uint64_t n = 0;
    for (;;) {
        // The clock is read once in about four million increments, so the time goes into the loop
        // and not into asking for the time.
        for (int i = 0; i < (1 << 22); ++i)
            n = n + 1;
        if (Clock::now() > end)
            return 0;
    }
}

// A busy loop on every core while it lives (one child per core).
class Spinners {
public:
    // The loops are spawned from the benchmark itself and not through the launcher: the launcher
    // waits for each child to end, and the peak memory of these processes is of no interest.
    Spinners(const std::string& self, int count)
    {
        std::string parent = std::to_string(getpid());
        for (int i = 0; i < count; ++i) {
            std::vector<std::string> args = {self, "--spin", "120", parent};
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            pid_t pid = 0;
            // A loop that fails to start is left out of the list; Run compares Count with the
            // number of cores and reports the difference. The 120 seconds in the arguments bound a
            // loop's life if it is not killed earlier.
            if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0)
                pids_.push_back(pid);
        }
        // Let the loops get their cores before anything is timed.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    ~Spinners()
    {
        // All loops are killed before the first is waited for, so none keeps running while the
        // others are reaped. The waits leave no zombies and make sure the cores are free again
        // when the destructor returns.
        for (pid_t pid : pids_)
            kill(pid, SIGKILL);
        for (pid_t pid : pids_)
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
    }
    int Count() const { return (int)pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

// ---------------------------------------------------------------- the pictures

// `image` repeated in mirror image to width x height (no seams).
fixture::PixelImage Mirrored(const fixture::PixelImage& image, int width, int height)
{
    fixture::PixelImage out{width, height, image.channels, fixture::Bytes((size_t)width * height * image.channels)};
    // Folds a position back and forth over n samples: with n = 4 the positions 0 to 7 read 0 1 2 3
    // 3 2 1 0. The edge sample comes twice, so neighbours at a joint are equal. v must not be
    // negative, as % would then give a negative m.
    auto fold = [](int v, int n) {
        int period = 2 * n, m = v % period;
        return m < n ? m : period - 1 - m;
    };
    for (int y = 0; y < height; ++y) {
        const int sy = fold(y, image.height);
        for (int x = 0; x < width; ++x)
            std::memcpy(out.At(x, y), image.At(fold(x, image.width), sy), (size_t)image.channels);
    }
    return out;
}

// RGB to 8-bit PhotoYCC (luma scaled by 1/1.402, the chroma offsets 156 and 137).
fixture::PixelImage ToPhotoYcc(const fixture::PixelImage& rgb)
{
    // The copy provides the size and channel count; each sample is overwritten below, computed
    // from `rgb` and not from the partly converted copy.
    fixture::PixelImage out = rgb;
    for (size_t i = 0; i + 2 < out.pixels.size(); i += 3) {
        float r = rgb.pixels[i] / 255.0f, g = rgb.pixels[i + 1] / 255.0f, b = rgb.pixels[i + 2] / 255.0f;
        float y = 0.299f * r + 0.587f * g + 0.114f * b;
        // White has y = 1 and gives 255 / 1.402 = 181.9, stored as 182, which leaves codes above
        // it unused. For any grey b - y and r - y are zero, so the chroma samples are the bare
        // offsets 156 and 137.
        out.pixels[i] = Clamp(255.0f / 1.402f * y);
        out.pixels[i + 1] = Clamp(111.40f * (b - y) + 156.0f);
        out.pixels[i + 2] = Clamp(135.64f * (r - y) + 137.0f);
    }
    return out;
}

// The picture with an opacity channel: opaque in the middle, fading towards
// the corners, with a see-through band across.
fixture::PixelImage WithOpacity(const fixture::PixelImage& rgb)
{
    fixture::PixelImage out{rgb.width, rgb.height, 4, fixture::Bytes((size_t)rgb.width * rgb.height * 4)};
    // `reach` is the distance from the centre to a corner, so d below runs from 0 in the middle to
    // about 1 in the corners.
    const float cx = rgb.width / 2.0f, cy = rgb.height / 2.0f, reach = std::sqrt(cx * cx + cy * cy);
    for (int y = 0; y < rgb.height; ++y)
        for (int x = 0; x < rgb.width; ++x) {
            uint8_t* p = out.At(x, y);
            std::memcpy(p, rgb.At(x, y), 3);
            float d = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy)) / reach;
            // Opaque up to d = 0.6 / 1.4, about 0.43, then falling in a straight line to 0.2 in
            // the corners, an opacity of 51.
            float alpha = 255.0f * std::min(1.0f, 1.6f - 1.4f * d);
            // The band is a tenth of the height, centred at 70% of the way down. Multiplying keeps
            // the fade towards the corners inside it: full opacity becomes about 77 there. The
            // colour samples stay as they are, not multiplied by the opacity.
            if (std::abs(y - rgb.height * 0.7f) < rgb.height * 0.05f)
                alpha *= 0.3f;
            p[3] = Clamp(alpha);
        }
    return out;
}

// Whether every JPEG tile of the image's largest resolution holds `marker`.
bool EveryTileHas(const fixture::FpxSpec& doc, uint8_t marker)
{
    // The resolutions are stored from smallest to largest, so back() is the full-size one.
    const auto& tiles = doc.images[0].resolutions.back().tiles;
    for (const fixture::TileSpec& t : tiles) {
        bool found = false;
        // A plain search for FF and the marker byte. In a JPEG's entropy-coded data an FF is
        // followed by 00 or a restart marker, so the picture data itself does not produce a match
        // for the table and frame markers asked for here.
        for (size_t i = 0; !found && i + 1 < t.data.size(); ++i)
            found = t.data[i] == 0xFF && t.data[i + 1] == marker;
        if (t.compression != fixture::kTileJpeg || !found)
            return false;
    }
    return !tiles.empty();
}

bool WriteBytes(const std::string& path, const fixture::Bytes& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the expression, so the file is closed even after a short write. Its
    // result counts because buffered bytes may reach the file only at that point.
    return std::fclose(f) == 0 && ok;
}

// ---------------------------------------------------------------- the goals

// One line of the closing table: a measure, its figures, its goal.
// A build measured: its fpxconv, the filter libraries beside it, the prefix
// of its measures' names ("" for --fpxconv's, "base:" for --base's).
struct Build {
    std::string prefix, fpxconv, libraries;
    // Found out by searching the output of `fpxconv --help`. Without the option a build is steered
    // by FPX_THREADS alone.
    bool threadOption = false;  // fpxconv takes --threads
};

// The import alone of one build, for one thread [0] and all [1].
struct ImportFigures {
    // A time of 0 means no import has been measured yet; the rounds in Run depend on that to
    // recognise the first figure.
    double ms[2] = {0, 0};
    long long metafileBytes[2] = {0, 0};
    bool ok = true;
    std::string library;  // the filter library that answered
};

struct Goal {
    std::string measure, value, goal;
    // Goal rows built from three values keep this -1. It makes the difference between a figure
    // that is missing and one that missed its limit.
    int state = -1;      // 1 met, 0 missed, -1 not measured
    std::string detail{};  // what the figure is made of
};

const char* Verdict(int state)
{
    return state > 0 ? "met" : state == 0 ? "MISSED" : "not measured";
}

// The whole benchmark in order: choose a folder, make the files, check them, queue the measures,
// run the rounds, check the results, print. Trouble in making the files returns 1 at once; trouble
// during the rounds is counted in `failures`, so the remaining figures are still printed.
int Run(const Settings& s, Launcher& launcher)
{
    int failures = 0;
    const int cores = CoreCount();
    // Files go to memory (tmpfs) when there is room: writing to a disk-backed
    // folder costs whatever the kernel's writeback of earlier runs makes it
    // (13 to 190 ms for the same 38 MB here), which would drown the figures.
    std::string root = "/tmp";
    // The user's folder comes first and is taken as given. Next is /dev/shm, if more than 1.5 GiB
    // is free and it is writable, then TMPDIR, and /tmp when none of these applies.
    if (const char* chosen = std::getenv("FPX_BENCH_DIR"); chosen && *chosen) {
        root = chosen;
    } else {
        struct statvfs fs {};
        if (statvfs("/dev/shm", &fs) == 0 && (uint64_t)fs.f_bavail * fs.f_frsize > (1536ull << 20) &&
            access("/dev/shm", W_OK) == 0)
            root = "/dev/shm";
        else if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp)
            root = tmp;
    }
    std::string dirTemplate = root + "/fpx_bench.XXXXXX";
    // mkdtemp replaces the X's in the string itself, so it needs a modifiable buffer; the finished
    // name is then copied into the constant `dir`.
    if (!mkdtemp(dirTemplate.data())) {
        std::perror("import_bench: mkdtemp");
        return 1;
    }
    const std::string dir = dirTemplate;
    // The folder and every file the run makes go away on every way out, unless kept.
    struct Cleanup {
        // A reference, so `dir` has to be declared before the guard and outlive it. The destructor
        // removes whatever lies in the folder, files written by the child programs included. It
        // does not go into subfolders.
        const std::string& dir;
        bool keep;
        ~Cleanup()
        {
            if (keep) {
                std::printf("files kept in %s\n", dir.c_str());
                return;
            }
            if (DIR* folder = opendir(dir.c_str())) {
                while (dirent* e = readdir(folder))
                    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                        unlink((dir + "/" + e->d_name).c_str());
                closedir(folder);
            }
            rmdir(dir.c_str());
        }
    } cleanup{dir, s.keep};
    // Installed once the folder exists and before the first file is named. With --keep the handler
    // is left out, as it would delete what the user asked to keep.
    if (!s.keep)
        RemoveFilesOnSignals(dir);
    // Gives a file's full path and notes it for the signal handler in the same step, so file names
    // in the folder should come from here. Calling it again for the same name is harmless, because
    // RememberPath skips duplicates.
    auto in = [&](const char* name) {
        std::string path = dir + "/" + name;
        RememberPath(path);
        return path;
    };

    // The figures that read tiles.fpx. The libjpeg anchors decode the same tiles, so they depend
    // on this flag too.
    const bool wantTiles = s.Wants("baseline") || s.Wants("png") || s.Wants("busy") || s.Wants("outputs");
    const int square = s.width;  // the tables-in-tile picture is width x width

    // The files.
    Clock::time_point t0 = Clock::now();
    fixture::PixelImage image = PhotoLike(s.width, s.height);
    // The common settings. Variants that start from a copy of these differ from tiles.fpx just in
    // the fields they change, which keeps their times comparable.
    fixture::ImageOptions baseline;
    baseline.compression = fixture::Compression::Jpeg;
    baseline.jpeg.quality = 85;
    baseline.jpeg.convertRgb = true;  // YCbCr, luma 2 x 2, chroma 1 x 1
    baseline.resolutions = 1;
    auto write = [&](const std::string& path, const fixture::FpxSpec& doc) {
        if (fixture::WriteFpx(path, doc))
            return true;
        std::fprintf(stderr, "import_bench: cannot write %s\n", path.c_str());
        return false;
    };
    // Kept beyond writing the file: its tiles are later compared with what the reader returns and
    // with the anchor's picture.
    fixture::FpxSpec singleDoc;
    size_t levels = 0;
    int smallW = 0, smallH = 0;
    if (wantTiles) {
        singleDoc = fixture::MakeDocument(image, baseline);
        if (!write(in("tiles.fpx"), singleDoc))
            return 1;
    }
    if (s.Wants("thumbnail")) {
        fixture::ImageOptions o = baseline;
        // Index 0 is the smallest level, which is what `--resolution small` is meant to hit later;
        // its size is kept for the report.
        o.resolutions = 0;  // halve down to one tile
        fixture::FpxSpec doc = fixture::MakeDocument(image, o);
        levels = doc.images[0].resolutions.size();
        smallW = doc.images[0].resolutions[0].width;
        smallH = doc.images[0].resolutions[0].height;
        if (!write(in("pyramid.fpx"), doc))
            return 1;
    }
    if (s.Wants("tables")) {
        // PhotoYCC, 4:2:0, each tile a complete stream with its own DQT and DHT.
        fixture::ImageOptions o;
        o.layout = fixture::Layout::PhotoYcc;
        o.compression = fixture::Compression::Jpeg;
        o.jpeg.quality = 85;
        o.jpeg.sampling = {{2, 2}, {1, 1}, {1, 1}};
        o.jpeg.tablesInTile = true;
        o.resolutions = 1;
        fixture::FpxSpec doc = fixture::MakeDocument(ToPhotoYcc(Mirrored(image, square, square)), o);
        // 0xDB and 0xC4 are the DQT and DHT markers. If the encoder left the tables out, the
        // figure would quietly measure the ordinary case, so the run stops here instead.
        if (!EveryTileHas(doc, 0xDB) || !EveryTileHas(doc, 0xC4)) {
            std::fprintf(stderr, "import_bench: a tile of tables.fpx lacks its own tables\n");
            return 1;
        }
        if (!write(in("tables.fpx"), doc))
            return 1;
    }
    if (s.Wants("progressive")) {
        fixture::ImageOptions o = baseline;
        o.jpeg.progressive = true;
        fixture::FpxSpec doc = fixture::MakeDocument(image, o);
        // 0xC2 is the progressive frame header. As above, the input is proved to be what the
        // figure's name says before any time is spent on it.
        if (!EveryTileHas(doc, 0xC2)) {
            std::fprintf(stderr, "import_bench: a tile of progressive.fpx is not progressive\n");
            return 1;
        }
        if (!write(in("progressive.fpx"), doc))
            return 1;
        // djpeg's input: the whole picture as one progressive JPEG, same quality and sampling.
        fixture::JpegOptions j = o.jpeg;
        // A stand-alone .jpg has no separate tables blob to draw on, so here the stream must carry
        // its own tables.
        j.tablesInTile = true;
        fixture::Bytes whole = fixture::EncodeJpegTile(image, j);
        if (whole.empty() || !WriteBytes(in("progressive.jpg"), whole)) {
            std::fprintf(stderr, "import_bench: cannot write progressive.jpg\n");
            return 1;
        }
    }
    if (s.Wants("opacity")) {
        // The same tiles twice: only the colour space of the channels differs.
        fixture::ImageOptions o;
        o.compression = fixture::Compression::Jpeg;
        o.jpeg.quality = 85;
        o.resolutions = 1;
        // One opacity picture feeds both documents, and `o` changes in nothing but its layout
        // between the two calls, so a difference in time comes from how the channels are
        // interpreted.
        fixture::PixelImage rgba = WithOpacity(image);
        o.layout = fixture::Layout::PhotoYccOpacity;
        fixture::FpxSpec ycc = fixture::MakeDocument(rgba, o);
        o.layout = fixture::Layout::RgbOpacity;
        fixture::FpxSpec rgb = fixture::MakeDocument(rgba, o);
        if (!write(in("ycc_opacity.fpx"), ycc) || !write(in("rgb_opacity.fpx"), rgb))
            return 1;
    }
    if (s.Wants("tall")) {
        fixture::FpxSpec flat;
        flat.images.push_back(fixture::MakeUniformImage(s.tallSide, s.tallSide, 3, 0x80, 1, s.tallSide));
        fixture::ImageOptions o = baseline;
        // A tile side equal to the picture's side leaves a single tile. At the full size of 8192
        // its samples alone take 8192 x 8192 x 3 = 201326592 bytes, or 192 MiB.
        o.tileSize = s.tallSide;
        fixture::FpxSpec jpeg = fixture::MakeDocument(Mirrored(image, s.tallSide, s.tallSide), o);
        if (!write(in("tall_flat.fpx"), flat) || !write(in("tall_jpeg.fpx"), jpeg))
            return 1;
    }
    Clock::time_point t1 = Clock::now();

    StoredTiles stored;
    size_t compressed = 0;
    if (wantTiles) {
        if (!ReadStoredTiles(in("tiles.fpx"), 0, &stored) || stored.width != s.width || stored.height != s.height) {
            std::fprintf(stderr, "import_bench: our reader did not give the tiles of tiles.fpx\n");
            return 1;
        }
        // The tiles our reader gave are the ones the writer stored.
        const std::vector<fixture::TileSpec>& written = singleDoc.images[0].resolutions[0].tiles;
        // Compares the shared tables and then each tile byte for byte. The anchors decode what the
        // reader returned while fpxconv reads the file, so this shows that both work on the same
        // data.
        bool same = written.size() == stored.tiles.size() && stored.tables == singleDoc.images[0].jpegTables[0];
        for (size_t i = 0; same && i < written.size(); ++i)
            same = written[i].data == stored.tiles[i];
        if (!same) {
            std::fprintf(stderr, "import_bench: our reader's tiles differ from the written ones\n");
            return 1;
        }
        for (const auto& t : stored.tiles)
            compressed += t.size();
    }

    std::printf("FlashPix import benchmark, %s", s.quick ? "quick smoke run\n" : "");
    std::time_t now = std::time(nullptr);
    char date[64];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    // Zeros in case getloadavg fails. The load at the start is printed so that a reader can judge
    // figures taken on a machine that was not idle.
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("%s, %d cores (affinity), %u hardware threads, load average %.1f\n", date, cores,
                std::thread::hardware_concurrency(), load[0]);
    std::printf("fpxconv: %s\n", s.fpxconv.c_str());
    if (!s.base.empty())
        std::printf("base: %s (each of its runs beside the same run of the measured one)\n", s.base.c_str());
    if (wantTiles)
        std::printf("input: %d x %d RGB, %zu tiles of %d x %d, JPEG quality 85, 4:2:0, %.2f MB of tile data "
                    "(%.2f bits/pixel)\n",
                    s.width, s.height, stored.tiles.size(), stored.tileWidth, stored.tileHeight, compressed / 1e6,
                    compressed * 8.0 / ((double)s.width * s.height));
    if (levels > 0)
        std::printf("pyramid: %zu resolutions, smallest %d x %d; %.2f MB file\n", levels, smallW, smallH,
                    FileSize(in("pyramid.fpx")) / 1e6);
    std::printf("files made in %.1f s in %s (FPX_BENCH_DIR chooses)\n", Ms(t0, t1) / 1000.0, root.c_str());
    std::printf("best of %d rounds (PNG, PDF, SVG and tall tiles %d; process start and thumbnail %d each)\n\n",
                s.repeats, s.pngRepeats, s.repeats * ((s.startRepeats + s.repeats - 1) / s.repeats));
    std::fflush(stdout);

    // The builds measured: the one of --fpxconv, and the one of --base beside it.
    std::vector<Build> builds = {{"", s.fpxconv, s.filterLibraries}};
    if (!s.base.empty())
        builds.push_back({"base:", s.base, s.baseLibraries});
    for (Build& b : builds) {
        // Whether this fpxconv takes --threads; FPX_THREADS is set in any case.
        std::string help = in("help.txt");
        // The help text goes to a file, which the second build's run truncates and reuses. If the
        // call fails the text simply lacks the option, and threadOption stays false.
        launcher.Run({"", help, {b.fpxconv, "--help"}});
        std::vector<uint8_t> text;
        ReadWholeFile(help, &text);
        b.threadOption = std::string(text.begin(), text.end()).find("--threads") != std::string::npos;
    }
    const std::string djpeg = FindProgram("djpeg");

    // "1": one thread (FPX_THREADS=1 and --threads 1); "": fpxconv's default.
    const Build* build = &builds[0];
    // Puts together one fpxconv command from the build that `build` points to at the time of the
    // call, so the loops below set that pointer first. Extra options go before the two file names,
    // which come last.
    auto conv = [&](const std::string& threads, const std::string& input, const std::string& output,
                    std::vector<std::string> extra = {}) {
        ChildRequest r;
        r.threads = threads;
        r.argv = {build->fpxconv, "--quiet"};
        // The option is added only where the build knows it, since another build might reject the
        // whole command. FPX_THREADS is part of the request either way.
        if (build->threadOption && !threads.empty())
            r.argv.insert(r.argv.end(), {"--threads", threads});
        r.argv.insert(r.argv.end(), extra.begin(), extra.end());
        r.argv.insert(r.argv.end(), {input, output});
        return r;
    };
    // `order` and `measures` run in parallel: order[i] is the name of measures[i]. `add` extends
    // both, and whatever rearranges one has to rearrange the other.
    std::vector<std::string> order;
    std::vector<Measure> measures;
    auto add = [&](const std::string& name, ChildRequest request, const std::string& output, int rounds,
                   bool busy = false, int perRound = 1) {
        Measure m;
        m.request = std::move(request);
        m.output = output;
        m.rounds = rounds;
        m.busy = busy;
        m.perRound = perRound;
        order.push_back(build->prefix + name);
        measures.push_back(std::move(m));
    };
    // An .emf conversion: its output holds at least the picture's samples.
    const long long pictureBytes = (long long)s.width * s.height * 3;
    auto emf = [&](const std::string& name, const std::string& th, const char* input, long long picture, int rounds,
                   bool busy = false) {
        // All .emf conversions share out.emf. That works because runs follow one another and
        // runMeasure takes the file's size straight after each.
        add(name, conv(th, in(input), in("out.emf")), in("out.emf"), rounds, busy);
        measures.back().leastBytes = picture;
    };
    // Returns a pointer into `measures`, which stays valid only as long as the vector does not
    // grow; the calls all come after the last `add`. A name that was not measured gives null.
    auto find = [&](const std::string& name) -> const Measure* {
        for (size_t i = 0; i < order.size(); ++i)
            if (order[i] == name)
                return &measures[i];
        return nullptr;
    };
    const char* const threads[2] = {"1", ""};
    const char* const suffix[2] = {"/1", "/all"};
    // Rounded up, so at least startRepeats runs take place: 18 over 9 rounds is 2 per round, while
    // 18 over 4 rounds is 5 per round and 20 in all.
    const int startPerRound = (s.startRepeats + s.repeats - 1) / s.repeats;
    // Both builds go through the same branches in the same order. The pairing below depends on it:
    // the second half of `measures` has to mirror the first.
    for (const Build& b : builds) {
        build = &b;
        for (int t = 0; t < 2; ++t) {
            const std::string th = threads[t], sx = suffix[t];
            if (s.Wants("baseline"))
                emf("emf" + sx, th, "tiles.fpx", pictureBytes, s.repeats);
            // The outputs figure compares PDF and SVG with the PNG time, so it needs this measure
            // even when png was not asked for.
            if (s.Wants("png") || s.Wants("outputs"))
                add("png" + sx, conv(th, in("tiles.fpx"), in("out.png")), in("out.png"), s.pngRepeats);
            if (s.Wants("outputs")) {
                add("pdf" + sx, conv(th, in("tiles.fpx"), in("out.pdf")), in("out.pdf"), s.pngRepeats);
                add("svg" + sx, conv(th, in("tiles.fpx"), in("out.svg")), in("out.svg"), s.pngRepeats);
            }
            if (s.Wants("thumbnail")) {
                // --version writes no file, so the output name is empty and no size is taken. Its
                // time is the cost of starting the process, which the report subtracts from the
                // thumbnail's.
                add("start" + sx, {th, "", {b.fpxconv, "--version"}}, "", s.repeats, false, startPerRound);
                add("thumb" + sx, conv(th, in("pyramid.fpx"), in("thumb.png"), {"--resolution", "small"}),
                    in("thumb.png"), s.repeats, false, startPerRound);
            }
            if (s.Wants("tables"))
                emf("tables" + sx, th, "tables.fpx", (long long)square * square * 3, s.repeats);
            if (s.Wants("progressive"))
                emf("progressive" + sx, th, "progressive.fpx", pictureBytes, s.repeats);
            if (s.Wants("busy"))
                emf("busy" + sx, th, "tiles.fpx", pictureBytes, s.repeats, true);
            if (s.Wants("tall")) {
                const long long tall = (long long)s.tallSide * s.tallSide * 3;
                emf("tall_flat" + sx, th, "tall_flat.fpx", tall, s.pngRepeats);
                emf("tall_jpeg" + sx, th, "tall_jpeg.fpx", tall, s.pngRepeats);
            }
        }
        if (s.Wants("opacity")) {
            emf("ycc_opacity/1", "1", "ycc_opacity.fpx", pictureBytes, s.repeats);
            emf("rgb_opacity/1", "1", "rgb_opacity.fpx", pictureBytes, s.repeats);
        }
    }
    // With a second build, each of its runs follows the same run of the first.
    if (builds.size() == 2) {
        // Turns A1 A2 ... B1 B2 ... into A1 B1 A2 B2 ..., so that a change in the machine's speed
        // affects both builds alike. Comparing the names first catches lists that do not line up.
        const size_t half = measures.size() / 2;
        std::vector<std::string> names;
        std::vector<Measure> paired;
        for (size_t i = 0; i < half; ++i) {
            if (order[half + i] != builds[1].prefix + order[i]) {
                std::fprintf(stderr, "import_bench: %s has no twin in the base build\n", order[i].c_str());
                return 1;
            }
            for (size_t k : {i, half + i}) {
                names.push_back(order[k]);
                paired.push_back(measures[k]);
            }
        }
        order.swap(names);
        measures.swap(paired);
    }
    // Back to the first build, so that djpeg is added under its plain name. It is added after the
    // pairing because it exists once, not once per build, and would upset the equal halves.
    build = &builds[0];
    if (s.Wants("progressive") && !djpeg.empty())
        add("djpeg", {"", "", {djpeg, "-dct", "int", "-nosmooth", "-outfile", in("djpeg.ppm"), in("progressive.jpg")}},
            in("djpeg.ppm"), s.repeats);
    // The size is read before the file is deleted. Deleting it makes the next run create its
    // output afresh, and frees the space when the folder is in memory. With --keep the last output
    // stays.
    auto runMeasure = [&](Measure& m) {
        for (int k = 0; k < m.perRound; ++k) {
            m.best.Take(launcher.Run(m.request));
            if (!m.output.empty()) {
                m.bytes = FileSize(m.output);
                if (!s.keep)
                    unlink(m.output.c_str());
            }
        }
    };

    // Rounds: every measurement once per round, ours and the anchors side by
    // side, so that a busy spell on the machine touches them alike; the best
    // of the rounds counts.
    double anchorA = 1e30, anchorB = 1e30;
    std::vector<uint8_t> decoded;
    bool anchorsOk = true;
    std::vector<ImportFigures> imports(builds.size());
    int spinning = 0;
    for (int round = 0; round < s.repeats; ++round) {
        // Measures with fewer rounds take part in the first ones and then drop out: with 9 rounds
        // and 3 PNG repeats, the PNG runs are in rounds 0 to 2. That needs pngRepeats to be no
        // larger than repeats, which main ensures.
        for (Measure& m : measures)
            if (!m.busy && round < m.rounds)
                runMeasure(m);
        for (int t = 0; t < 2 && s.Wants("baseline"); ++t)
            for (size_t k = 0; k < builds.size(); ++k) {
                ImportFigures& f = imports[k];
                std::string result = in("import.txt");
                // Removed before the child starts, so that a child that writes nothing cannot pass
                // off the previous result as its own.
                unlink(result.c_str());
                // Two imports in one process: the first also pays for loading.
                ChildResult imported = launcher.Run(
                    {threads[t], "", {s.self, "--measure-import", in("tiles.fpx"), result, "2"}, builds[k].libraries});
                std::vector<uint8_t> text;
                double ms = 0;
                long long bytes = 0;
                char library[1024] = "";
                if (imported.Ok() && ReadWholeFile(result, &text)) {
                    // sscanf needs a terminated string, and the file's bytes have no terminator.
                    text.push_back(0);
                    if (std::sscanf((const char*)text.data(), "%lf %lld %1023s", &ms, &bytes, library) == 3) {
                        f.library = library;
                        // 0 means no earlier round, so the first time is taken as it is and later
                        // ones only if they are shorter.
                        f.ms[t] = f.ms[t] == 0 ? ms : std::min(f.ms[t], ms);
                        f.metafileBytes[t] = bytes;
                    } else {
                        f.ok = false;
                    }
                } else {
                    // One bad round is enough to mark this build's import as failed, whatever the
                    // other rounds gave.
                    f.ok = false;
                }
            }
        // The anchors (libjpeg-turbo is single-threaded: one figure for both).
        if (wantTiles) {
            const Measure* emf = find("emf/1");
            // In a round the .emf runs come first, so the size of a real output is known here and
            // the anchor writes as many bytes. Without the baseline figure the plain picture size
            // is used.
            const size_t emfBytes = emf && emf->bytes > 0 ? (size_t)emf->bytes : (size_t)s.width * s.height * 3;
            Clock::time_point a = Clock::now();
            // The call stands on the left of &&, so it runs even when an earlier round has failed.
            // The other way round it would be skipped, and a time near zero would win as the best.
            anchorsOk = DecodeTiles(stored, nullptr) && anchorsOk;
            Clock::time_point b = Clock::now();
            anchorsOk =
                DecodeAndWrite(stored, in("anchor.bin"), emfBytes, round == 0 ? &decoded : nullptr) && anchorsOk;
            Clock::time_point c = Clock::now();
            anchorA = std::min(anchorA, Ms(a, b));
            anchorB = std::min(anchorB, Ms(b, c));
        }
        // With a busy loop on every core; the order alternates between rounds.
        std::vector<Measure*> busy;
        for (Measure& m : measures)
            if (m.busy && round < m.rounds)
                busy.push_back(&m);
        if (!busy.empty()) {
            // Odd rounds run the list backwards, so that no measure is always first or last after
            // the loops have started.
            if (round % 2)
                std::reverse(busy.begin(), busy.end());
            // The loops live as long as this block: the destructor stops and reaps them before the
            // next round begins, so the other measures run without them.
            Spinners spinners(s.self, cores);
            spinning = spinners.Count();
            for (Measure* m : busy)
                runMeasure(*m);
        }
        // Progress goes to stderr, and only when that is a terminal, where the carriage return
        // rewrites the line. A log file gets none of it.
        if (isatty(2))
            std::fprintf(stderr, "\rround %d of %d done", round + 1, s.repeats);
    }
    if (isatty(2))
        std::fprintf(stderr, "\r%30s\r", "");
    unlink(in("anchor.bin").c_str());
    // Failed measures are named one by one and counted, and the run goes on to the report. A
    // program that succeeded but left an empty or missing file counts as failed too.
    for (size_t i = 0; i < measures.size(); ++i)
        if (!measures[i].Done()) {
            std::fprintf(stderr, "import_bench: %s failed (wait status %d)\n", order[i].c_str(),
                         measures[i].best.run.status);
            ++failures;
        } else if (!measures[i].output.empty() && measures[i].bytes <= 0) {
            std::fprintf(stderr, "import_bench: %s wrote nothing\n", order[i].c_str());
            ++failures;
        }
    for (size_t k = 0; k < builds.size(); ++k)
        if (s.Wants("baseline") && !imports[k].ok) {
            std::fprintf(stderr, "import_bench: the import alone failed (%s)\n", builds[k].fpxconv.c_str());
            ++failures;
        }
    if (s.Wants("busy") && spinning != cores) {
        std::fprintf(stderr, "import_bench: %d of %d busy loops started\n", spinning, cores);
        ++failures;
    }
    if (!anchorsOk) {
        std::fprintf(stderr, "import_bench: libjpeg-turbo could not decode the tiles\n");
        ++failures;
    }
    // Anchor (b)'s picture holds every tile where it belongs.
    if (wantTiles && anchorsOk) {
        const std::vector<fixture::TileSpec>& written = singleDoc.images[0].resolutions[0].tiles;
        const int across = s.width / stored.tileWidth;
        // Decodes each written tile on its own and compares it with its place in the picture that
        // DecodeAndWrite kept from round 0. With 64 tiles across, tile 65 belongs at x0 = 64, y0 =
        // 64. A decoder that put tiles elsewhere would otherwise still give a plausible time.
        for (size_t i = 0; i < written.size(); ++i) {
            fixture::PixelImage tile;
            if (!fixture::DecodeJpegOracle(stored.tables, written[i].data, &tile, true)) {
                ++failures;
                break;
            }
            int x0 = (int)(i % across) * stored.tileWidth, y0 = (int)(i / across) * stored.tileHeight;
            bool match = true;
            // Row by row, because the tile's rows lie side by side while the picture's are a full
            // width apart. Both directions are cut at the picture's edge, where a tile may hold
            // padding.
            for (int y = 0; match && y < tile.height && y0 + y < s.height; ++y)
                match = std::memcmp(tile.At(0, y), &decoded[((size_t)(y0 + y) * s.width + x0) * 3],
                                    (size_t)std::min(tile.width, s.width - x0) * 3) == 0;
            if (!match) {
                std::fprintf(stderr, "import_bench: anchor (b) misplaced tile %zu\n", i);
                ++failures;
                break;
            }
        }
    }
    // Every .emf holds at least its picture; the import's metafile is the .emf.
    for (size_t k = 0; k < builds.size() && s.Wants("baseline"); ++k)
        for (int t = 0; t < 2; ++t) {
            // `emf` needs no null test: the loop runs only when the baseline figure is wanted, and
            // then this measure was added for every build and both thread settings.
            const Measure* emf = find(builds[k].prefix + "emf" + suffix[t]);
            if (emf->bytes < pictureBytes || imports[k].metafileBytes[t] != emf->bytes) {
                std::fprintf(stderr, "import_bench: the .emf (%lld bytes) and the import's metafile (%lld) differ or "
                             "cannot hold the picture\n", emf->bytes, imports[k].metafileBytes[t]);
                ++failures;
            }
        }
    // leastBytes is 0 for everything but the .emf conversions, so the other outputs pass here.
    for (size_t i = 0; i < measures.size(); ++i)
        if (measures[i].Done() && measures[i].bytes < measures[i].leastBytes) {
            std::fprintf(stderr, "import_bench: %s wrote %lld bytes, less than its picture\n", order[i].c_str(),
                         measures[i].bytes);
            ++failures;
        }
    singleDoc = fixture::FpxSpec();

    // Pillow's PNG writer on the same picture, when Debian's python3-pil is there.
    double pil6Ms = 0, pil1Ms = 0;
    long long pil6Bytes = 0, pil1Bytes = 0;
    // `decoded` was filled in round 0, since the png figure implies the tiles and with them the
    // anchor.
    if (s.Wants("png") && !s.quick && access("/usr/bin/python3", X_OK) == 0) {
        std::string raw = in("picture.rgb"), result = in("pil.txt");
        FILE* f = std::fopen(raw.c_str(), "wb");
        if (f) {
            std::fwrite(decoded.data(), 1, decoded.size(), f);
            std::fclose(f);
        }
        // For level 6 and then level 1 the script saves n times and keeps the best time. The clock
        // covers im.save alone, not the interpreter's start or the loading of the samples. It
        // writes one line per level, such as "6 812.345 20481234", in the order the sscanf below
        // expects.
        std::string script =
            "import sys, time, os\n"
            "from PIL import Image\n"
            "raw, w, h, out, res, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5], int(sys.argv[6])\n"
            "im = Image.frombytes('RGB', (w, h), open(raw, 'rb').read())\n"
            "lines = []\n"
            "for level in (6, 1):\n"
            "    best = 1e30\n"
            "    for i in range(n):\n"
            "        t = time.perf_counter(); im.save(out, 'PNG', compress_level=level); best = min(best, time.perf_counter() - t)\n"
            "    lines.append('%d %.3f %d' % (level, best * 1000, os.path.getsize(out)))\n"
            "open(res, 'w').write('\\n'.join(lines) + '\\n')\n";
        ChildResult r = launcher.Run({"", "", {"/usr/bin/python3", "-c", script, raw, std::to_string(s.width),
                                              std::to_string(s.height), in("pil.png"), result,
                                              std::to_string(s.pngRepeats)}});
        std::vector<uint8_t> text;
        if (r.Ok() && ReadWholeFile(result, &text)) {
            text.push_back(0);
            int l6 = 0, l1 = 0;
            // Both levels count only if all six numbers were read; setting the times back to 0
            // marks them as not measured.
            if (std::sscanf((const char*)text.data(), "%d %lf %lld %d %lf %lld", &l6, &pil6Ms, &pil6Bytes, &l1, &pil1Ms,
                            &pil1Bytes) != 6)
                pil6Ms = pil1Ms = 0;
        }
        unlink(raw.c_str());
        unlink(in("pil.png").c_str());
    }

    // ------------------------------------------------------------ the report
    std::vector<Goal> goals;
    // A ratio against its limit; not measured when either side is missing.
    auto goal = [&](const std::string& measure, double a, double b, double limit, const std::string& text,
                    bool inBytes = false) {
        Goal g{measure, Ratio(a, b), text};
        if (a > 0 && b > 0)
            g.detail = inBytes ? MB(a) + " / " + MB(b) : Ms(a) + " / " + Ms(b);
        // A ratio equal to the limit still meets it: 70 ms against 200 ms is exactly 0.35. If
        // either side is missing the state stays at -1.
        if (a > 0 && b > 0)
            g.state = a / b <= limit ? 1 : 0;
        goals.push_back(g);
        // Returned by value, as a later push_back may move the elements of `goals` and a reference
        // would then dangle.
        return g;
    };
    // The figures of the build whose report is printed (its names' prefix).
    std::string prefix;
    // This and the two lambdas after it read `prefix` at the time of the call, so setting it once
    // per build switches the whole report. A missing or failed measure gives 0, which Ratio shows
    // as "-".
    auto time = [&](const std::string& name) {
        const Measure* m = find(prefix + name);
        return m && m->Done() ? m->best.run.ms : 0.0;
    };
    auto bytes = [&](const std::string& name) {
        const Measure* m = find(prefix + name);
        return m && m->Done() ? (double)m->bytes : 0.0;
    };
    auto rss = [&](const std::string& name) {
        const Measure* m = find(prefix + name);
        return m && m->Done() ? m->best.run.maxRssKiB * 1024.0 : 0.0;
    };
    // Looked up without a prefix: djpeg runs once per round, and its time serves the reports of
    // both builds.
    const Measure* djpegRun = find("djpeg");
    const double djpegMs = djpegRun && djpegRun->Done() ? djpegRun->best.run.ms : 0.0;
    auto row = [](const std::string& name, const std::string& a, const std::string& b, const std::string& text) {
        std::printf("  %-44s %14s %14s   %s\n", name.c_str(), a.c_str(), b.c_str(), text.c_str());
    };
    auto heading = [&](const char* title) {
        std::printf("\n%s\n  %-44s %14s %14s   %s\n", title, "", "1 thread", "all threads", "goal");
    };
    auto mark = [](const Goal& g) { return g.goal + (g.state < 0 ? "" : g.state > 0 ? "  met" : "  MISSED"); };
    const double mpx = (double)s.width * s.height / 1e6;

    if (wantTiles) {
        std::printf("anchors (libjpeg-turbo %d, islow, no fancy upsampling, JCS_RGB, one thread):\n",
                    LIBJPEG_TURBO_VERSION_NUMBER);
        // Megapixels over milliseconds, times 1000: 12.58 Mpx in 100 ms is about 126 Mpx/s.
        std::printf("  (a) decode the %zu tiles                       %9.1f ms  (%.0f Mpx/s)\n", stored.tiles.size(),
                    anchorA, mpx / anchorA * 1000);
        std::printf("  (b) decode into a new picture, write the .emf's bytes %9.1f ms\n", anchorB);
    }
    if (pil6Ms > 0) {
        std::printf("  Pillow PNG compress_level=6                     %9.1f ms  %.2f MB\n", pil6Ms, pil6Bytes / 1e6);
        std::printf("  Pillow PNG compress_level=1                     %9.1f ms  %.2f MB\n", pil1Ms, pil1Bytes / 1e6);
    } else if (s.Wants("png") && !s.quick) {
        std::printf("  Pillow: not measured (Debian's python3-pil is not installed)\n");
    }
    // A tenth more than the output plus a fixed 16 MiB: an output of 36 MiB may peak at 55.6 MiB.
    auto budget = [](double bytes) { return MiBText(1.1 * bytes / 1048576.0 + 16); };
    std::vector<std::vector<Goal>> goalsOf(builds.size());
    for (size_t k = 0; k < builds.size(); ++k) {
        prefix = builds[k].prefix;
        const ImportFigures& imported = imports[k];
        if (builds.size() > 1)
            std::printf("\n==== %s: %s ====\n", k == 0 ? "measured" : "base", builds[k].fpxconv.c_str());
        if (s.Wants("baseline")) {
            heading("baseline: tiles.fpx to .emf");
            row("fpxconv .emf, end to end", Ms(time("emf/1")), Ms(time("emf/all")), "");
            // `goal` both stores the line for the closing table and returns it, so that the row
            // printed here shows the same ratio and verdict.
            Goal g = goal("baseline `.emf`, all threads / libjpeg-turbo decode+write", time("emf/all"), anchorB, 0.35,
                          "<= 0.35x");
            row("  / anchor (b)", Ratio(time("emf/1"), anchorB), g.value, "all " + mark(g));
            row("import alone (ImportGR, memory to metafile)", Ms(imported.ms[0]), Ms(imported.ms[1]), "");
            std::printf("    (the filter in %s)\n", imported.library.c_str());
            row("  / anchor (a)", Ratio(imported.ms[0], anchorA), Ratio(imported.ms[1], anchorA), "");
            row(".emf output", MB(bytes("emf/1")), MB(bytes("emf/all")), "");
            row(".emf peak RSS", MiBText(rss("emf/1") / 1048576), MiBText(rss("emf/all") / 1048576), "");
            row("  budget (1.1x output + 16 MiB)", budget(bytes("emf/1")), budget(bytes("emf/all")), "");
        }
        if (s.Wants("png")) {
            heading("PNG: tiles.fpx to .png");
            row("fpxconv .png, end to end", Ms(time("png/1")), Ms(time("png/all")), "");
            if (s.Wants("baseline")) {
                // Needs the .emf times, which exist only when the baseline figure was chosen as
                // well.
                Goal g = goal("one-thread PNG / one-thread `.emf`", time("png/1"), time("emf/1"), 6, "<= 6x");
                row("  / .emf time", g.value, Ratio(time("png/all"), time("emf/all")), "1 thread " + mark(g));
            }
            row("  / Pillow level 6 time", Ratio(time("png/1"), pil6Ms), Ratio(time("png/all"), pil6Ms), "");
            row(".png output", MB(bytes("png/1")), MB(bytes("png/all")), "");
            // The last argument makes the details appear in MB and not in ms. If Pillow did not
            // run, its size is 0 and the goal counts as not measured.
            Goal g = goal("PNG bytes / Pillow level 6", bytes("png/1"), (double)pil6Bytes, 1.0, "<= 1.0x", true);
            row("  / Pillow level 6 bytes", g.value, Ratio(bytes("png/all"), (double)pil6Bytes), mark(g));
            row(".png peak RSS", MiBText(rss("png/1") / 1048576), MiBText(rss("png/all") / 1048576), "");
        }
        if (s.Wants("thumbnail")) {
            heading("thumbnail: pyramid.fpx, smallest resolution to .png");
            row("process start (fpxconv --version)", Ms(time("start/1")), Ms(time("start/all")), "");
            // The difference of two best times leaves the work beyond starting up: 9.0 ms less 7.5
            // ms is 1.5 ms. The limit is printed as text here and adds no entry to `goals`.
            row("thumbnail - start", Ms(time("thumb/1") - time("start/1")), Ms(time("thumb/all") - time("start/all")),
                "<= 2 ms");
            row("process start peak RSS", MiBText(rss("start/1") / 1048576), MiBText(rss("start/all") / 1048576), "");
        }
        // A figure of all threads against one: its heading, both times, the ratio.
        auto threadFigure = [&](const char* title, const std::string& name, const std::string& measure, double limit,
                                const char* text) {
            heading(title);
            row(".emf, end to end", Ms(time(name + "/1")), Ms(time(name + "/all")), "");
            Goal g = goal(measure, time(name + "/all"), time(name + "/1"), limit, text);
            row("  all threads / one thread", "", g.value, mark(g));
        };
        char title[160];
        if (s.Wants("tables")) {
            std::snprintf(title, sizeof title,
                          "tables in every tile: %d x %d PhotoYCC, 4:2:0, DQT and DHT in each tile", square, square);
            threadFigure(title, "tables", "tables-in-tile, all threads / one thread (`.emf`)", 0.5, "<= 0.5x");
        }
        if (s.Wants("progressive")) {
            std::snprintf(title, sizeof title, "progressive: the %d x %d picture in progressive tiles", s.width,
                          s.height);
            threadFigure(title, "progressive", "progressive, all threads / one thread", 0.45, "<= 0.45x");
            if (djpeg.empty()) {
                std::printf("  djpeg: not measured (Debian's libjpeg-turbo-progs is not installed)\n");
                // The two rows are added even without djpeg, in the same order as in the other
                // branch, so the closing table lists them as not measured instead of dropping
                // them.
                goals.push_back({"progressive `.emf` / `djpeg`, one thread", "-", "<= 0.9x"});
                goals.push_back({"progressive `.emf` / `djpeg`, all threads", "-", "<= 0.5x"});
            } else {
                row("djpeg -dct int -nosmooth, one JPEG to .ppm", Ms(djpegMs), "(same)", "");
                Goal one = goal("progressive `.emf` / `djpeg`, one thread", time("progressive/1"), djpegMs, 0.9,
                                "<= 0.9x");
                Goal all = goal("progressive `.emf` / `djpeg`, all threads", time("progressive/all"), djpegMs, 0.5,
                                "<= 0.5x");
                row("  .emf / djpeg", one.value, all.value, mark(one) + " / " + mark(all));
            }
        }
        if (s.Wants("busy")) {
            std::snprintf(title, sizeof title, "busy machine: tiles.fpx to .emf with a busy loop on each of %d cores",
                          cores);
            threadFigure(title, "busy", "all threads / one thread with every core busy", 1.1, "<= 1.1x");
        }
        if (s.Wants("opacity")) {
            heading("opacity: the picture with an opacity channel, the same tiles as PhotoYCC and as RGB");
            row("PhotoYCC + opacity .emf", Ms(time("ycc_opacity/1")), "", "");
            row("RGB + opacity .emf", Ms(time("rgb_opacity/1")), "", "");
            Goal g = goal("PhotoYCC + opacity / RGB + opacity, one thread", time("ycc_opacity/1"),
                          time("rgb_opacity/1"), 1.3, "<= 1.3x");
            row("  PhotoYCC / RGB", g.value, "", mark(g));
        }
        if (s.Wants("outputs")) {
            heading("PDF and SVG: tiles.fpx to .pdf and .svg, against its .png");
            row("fpxconv .pdf, end to end", Ms(time("pdf/1")), Ms(time("pdf/all")), "");
            row("fpxconv .svg, end to end", Ms(time("svg/1")), Ms(time("svg/all")), "");
            Goal pdf = goal("PDF / PNG time (one thread)", time("pdf/1"), time("png/1"), 2, "<= 2x");
            Goal pdfAll = goal("PDF / PNG time (all threads)", time("pdf/all"), time("png/all"), 2, "<= 2x");
            row("  .pdf / .png time", pdf.value, pdfAll.value, mark(pdf) + " / " + mark(pdfAll));
            Goal svg = goal("SVG / PNG time (one thread)", time("svg/1"), time("png/1"), 3, "<= 3x");
            Goal svgAll = goal("SVG / PNG time (all threads)", time("svg/all"), time("png/all"), 3, "<= 3x");
            row("  .svg / .png time", svg.value, svgAll.value, mark(svg) + " / " + mark(svgAll));
            row(".pdf output", MB(bytes("pdf/1")), MB(bytes("pdf/all")), "");
            row(".svg output", MB(bytes("svg/1")), MB(bytes("svg/all")), "");
            Goal size = goal("PDF bytes / PNG bytes", bytes("pdf/1"), bytes("png/1"), 1.1, "<= 1.1x", true);
            row("  .pdf / .png bytes", size.value, Ratio(bytes("pdf/all"), bytes("png/all")), mark(size));
            row("  .svg / .png bytes", Ratio(bytes("svg/1"), bytes("png/1")), Ratio(bytes("svg/all"), bytes("png/all")),
                "");
        }
        if (s.Wants("tall")) {
            std::snprintf(title, sizeof title, "tall tiles: one %d x %d tile to .emf, peak RSS against the output",
                          s.tallSide, s.tallSide);
            heading(title);
            for (const char* kind : {"tall_flat", "tall_jpeg"}) {
                const std::string one = std::string(kind) + "/1", all = std::string(kind) + "/all";
                const bool flat = std::strcmp(kind, "tall_flat") == 0;
                row(flat ? "single colour .emf, end to end" : "JPEG .emf, end to end", Ms(time(one)), Ms(time(all)),
                    "");
                row("  peak RSS", MiBText(rss(one) / 1048576), MiBText(rss(all) / 1048576), "");
                row("  budget (1.1x output + 16 MiB)", budget(bytes(one)), budget(bytes(all)), "");
                // The goal is a budget, not a ratio: met when the peak is within it.
                for (const std::string& name : {one, all}) {
                    Goal g{std::string("peak memory / output, tall tile, ") + (flat ? "single colour" : "JPEG") +
                               (name == one ? ", one thread" : ", all threads"),
                           Ratio(rss(name), bytes(name)), "<= 1.1x + 16 MiB"};
                    g.detail = MiBText(rss(name) / 1048576) + " of " + budget(bytes(name));
                    // The test uses the same formula as `budget`, but in bytes: for an output of
                    // 192 MiB the limit is 227.2 MiB. The printed ratio alone does not decide,
                    // because of the fixed 16 MiB.
                    if (rss(name) > 0 && bytes(name) > 0)
                        g.state = rss(name) <= 1.1 * bytes(name) + 16 * 1048576.0 ? 1 : 0;
                    goals.push_back(g);
                }
                // The loop above has just added two goals, one thread first. These references hold
                // because nothing more is added before they are used.
                const Goal& g1 = goals[goals.size() - 2];
                const Goal& gAll = goals.back();
                row("  / output", g1.value, gAll.value, mark(g1) + " / " + mark(gAll));
            }
        }
        if (!goals.empty()) {
            std::printf("\n| measure | figure | of | goal | |\n|---|---:|---:|---|---|\n");
            for (const Goal& g : goals)
                std::printf("| %s | %s | %s | %s | %s |\n", g.measure.c_str(), g.value.c_str(), g.detail.c_str(),
                            g.goal.c_str(), Verdict(g.state));
        }
        // Stores this build's goals for the side-by-side table and leaves `goals` empty for the
        // next build, since goalsOf[k] was empty.
        goalsOf[k].swap(goals);
    }
    // Side by side: the base build's figure beside the measured one's.
    if (builds.size() == 2 && !goalsOf[0].empty()) {
        std::printf("\nside by side, in the same rounds:\n\n| measure | base | measured | of (measured) | goal | |\n"
                    "|---|---:|---:|---:|---|---|\n");
        // Rows are matched by position, which works because both builds went through the same
        // branches and added the same goals in the same order. The goal and its verdict are those
        // of the measured build; the base adds only its figure.
        for (size_t i = 0; i < goalsOf[0].size() && i < goalsOf[1].size(); ++i) {
            const Goal& g = goalsOf[0][i];
            std::printf("| %s | %s | %s | %s | %s | %s |\n", g.measure.c_str(), goalsOf[1][i].value.c_str(),
                        g.value.c_str(), g.detail.c_str(), g.goal.c_str(), Verdict(g.state));
        }
    }
    std::printf("\none thread: FPX_THREADS=1%s; all threads: fpxconv's default (%d cores).\n",
                builds[0].threadOption ? " and --threads 1" : "", cores);
    // Only failures decide the exit status, so a slow machine does not fail the smoke test.
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    // The two child modes are handled before the launcher exists: such a child does its one job
    // and must not fork a helper of its own.
    if (argc == 5 && std::strcmp(argv[1], "--measure-import") == 0)
        return MeasureImport(argv[2], argv[3], std::atoi(argv[4]));
    if (argc == 4 && std::strcmp(argv[1], "--spin") == 0)
        return Spin(std::atoi(argv[2]), (pid_t)std::atoi(argv[3]));

    // The launcher is forked first, while this process is small.
    Launcher launcher;
    // The destructor of `launcher` runs after Run has returned, which ends the helper process on
    // every way out of main below.
    if (!launcher.Start()) {
        std::perror("import_bench: fork");
        return 1;
    }
    Settings s;
    s.self = SelfPath(argv[0]);
    // By default the fpxconv in the benchmark's own folder is measured; --fpxconv replaces it.
    s.fpxconv = Dir(s.self) + "/fpxconv";
    bool usage = false;
    for (int i = 1; i < argc && !usage; ++i) {
        std::string a = argv[i];
        if (a == "--quick") {
            // The small sides are multiples of 64, so the picture is 5 x 4 whole tiles. Options
            // apply in the order given: --repeats after --quick raises the single round, while
            // before it the value is overwritten.
            s.quick = true;
            s.width = 320;
            s.height = 256;
            s.tallSide = 512;
            s.repeats = s.pngRepeats = s.startRepeats = 1;
        } else if (a == "--keep") {
            s.keep = true;
        } else if (a == "--fpxconv" && i + 1 < argc) {
            s.fpxconv = argv[++i];
        } else if (a == "--base" && i + 1 < argc) {
            s.base = argv[++i];
        } else if (a == "--only" && i + 1 < argc) {
            std::string list = argv[++i];
            // Splits at commas, with the end of the text standing in for a missing last one.
            // "png,tall" gives "png" from 0 and "tall" from 4, then `from` becomes 9 and the loop
            // ends. An empty entry is looked up like any other name and refused.
            for (size_t from = 0; from <= list.size();) {
                size_t comma = std::min(list.find(',', from), list.size());
                std::string name = list.substr(from, comma - from);
                if (std::find(std::begin(kFigureNames), std::end(kFigureNames), name) == std::end(kFigureNames)) {
                    std::fprintf(stderr, "import_bench: no figure named '%s'\n", name.c_str());
                    usage = true;
                }
                s.only.push_back(name);
                from = comma + 1;
            }
        } else if (a == "--repeats" && i + 1 < argc) {
            s.repeats = std::max(1, std::atoi(argv[++i]));
            // A measure cannot take part in more rounds than there are, so --repeats 2 lowers the
            // PNG rounds from 3 to 2, while --repeats 20 leaves them at 3.
            s.pngRepeats = std::min(s.pngRepeats, s.repeats);
        } else {
            usage = true;
        }
    }
    if (usage) {
        std::string names;
        for (const char* n : kFigureNames)
            names += std::string(names.empty() ? "" : ",") + n;
        std::fprintf(stderr,
                     "usage: import_bench [--quick] [--keep] [--repeats N] [--fpxconv PATH] [--base PATH]\n"
                     "                    [--only NAME[,NAME]]\n"
                     "       figures: %s\n"
                     "       import_bench --measure-import FILE RESULT REPEATS\n",
                     names.c_str());
        // 2 for a wrong command line, apart from the 1 that stands for a failed run.
        return 2;
    }
    // Tested before any file is made, so a wrong path is reported at once and not after the
    // pictures have been drawn. The base is optional and skipped when empty.
    for (const std::string* path : {&s.fpxconv, &s.base})
        if (!path->empty() && access(path->c_str(), X_OK) != 0) {
            std::fprintf(stderr, "import_bench: no fpxconv at %s\n", path->c_str());
            return 1;
        }
    // Worked out after the options are read, as it depends on which fpxconv was chosen.
    s.filterLibraries = FilterLibrariesBeside(s.fpxconv);
    if (!s.base.empty())
        s.baseLibraries = FilterLibrariesBeside(s.base);
    return Run(s, launcher);
}
