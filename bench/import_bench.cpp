// The speed and memory benchmark behind `make bench`: makes a photo-like
// 4096 x 3072 RGB FlashPix file of 64 x 64 JPEG tiles (4:2:0) and a pyramid
// file with the fixture writer, then times fpxconv's .emf and .png conversions,
// the import alone, the thumbnail, peak memory, and two libjpeg-turbo anchors
// on the same tiles, for one thread and for all. --quick runs every step once
// on a small file (the smoke test).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <string>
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

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// ---------------------------------------------------------------- the picture

uint32_t Hash(int32_t x, int32_t y, uint32_t seed)
{
    // The products wrap modulo 2^32 on unsigned values, which is well defined, and negative
    // coordinates convert cleanly. The result depends on the arguments alone, so every run makes
    // the same picture.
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
    // Dropping 8 bits leaves a 24-bit integer, which a float holds exactly. The largest value is
    // 16777215 / 16777216, so the result stays below 1.
    return (Hash(x, y, seed) >> 8) * (1.0f / 16777216.0f);
}

// Smooth value noise in [0, 1) at (x, y) in lattice units.
float ValueNoise(float x, float y, uint32_t seed)
{
    // Using floor instead of a plain cast puts a negative coordinate into the cell on its left, so
    // that tx and ty stay in [0, 1).
    float fx = std::floor(x), fy = std::floor(y);
    int32_t ix = (int32_t)fx, iy = (int32_t)fy;
    float tx = x - fx, ty = y - fy;
    // This weight has zero slope at both ends, so neighbouring cells join without a visible
    // crease. A tx of 0.25 becomes 0.0625 * 2.5 = 0.15625.
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    float a = Lattice(ix, iy, seed), b = Lattice(ix + 1, iy, seed);
    float c = Lattice(ix, iy + 1, seed), d = Lattice(ix + 1, iy + 1, seed);
    // Blends along x on the upper and lower edge of the cell, then between the two results along
    // y.
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

// Fractal noise: octaves of value noise, each twice as fine and half as strong.
float Fractal(float x, float y, int octaves, uint32_t seed)
{
    // The sum of the weights is kept so that the result can be scaled back to the range of a
    // single octave: three octaves weigh 0.5 + 0.25 + 0.125 = 0.875.
    float sum = 0, amplitude = 0.5f, total = 0;
    for (int i = 0; i < octaves; ++i) {
        // Each octave takes the next seed, so a call uses as many seeds as it has octaves. The
        // calls in PhotoLike take 1 to 5, 9 to 11, 21 to 22 and 31 to 33, which do not overlap; a
        // new layer needs a free range of its own.
        sum += amplitude * ValueNoise(x, y, seed + (uint32_t)i);
        total += amplitude;
        x *= 2.03f;
        y *= 2.03f;
        amplitude *= 0.5f;
    }
    return sum / total;
}

uint8_t Clamp(float v)
{
    // The limits are tested before rounding, so the cast only sees values in range: 254.6 becomes
    // 255, and 255 becomes 255.5, which is cut to 255.
    return v < 0 ? 0 : v > 255 ? 255 : (uint8_t)(v + 0.5f);
}

// Photo-like content: broad shaded regions of fractal noise over the whole
// picture, fine texture, objects with hard edges and a little sensor grain,
// so that JPEG tiles at quality 85 carry about what a photograph's do.
fixture::PixelImage PhotoLike(int width, int height)
{
    fixture::PixelImage image{width, height, 3, fixture::Bytes(size_t(width) * height * 3)};
    struct Disc {
        float x, y, r;
        float colour[3];
    };
    std::vector<Disc> discs;
    for (int i = 0; i < 40; ++i) {
        Disc d;
        // Lattice serves here as a table of random numbers, with the disc as one index and the
        // drawn property as the other: 1 and 2 for the centre, 3 for the radius, 4 to 6 for the
        // colour.
        d.x = Lattice(i, 1, 77) * width;
        d.y = Lattice(i, 2, 77) * height;
        // The radius is 2 to 10 percent of the shorter side, about 61 to 307 pixels for a height
        // of 3072.
        d.r = (0.02f + 0.08f * Lattice(i, 3, 77)) * std::min(width, height);
        for (int c = 0; c < 3; ++c)
            d.colour[c] = 40 + 180 * Lattice(i, 4 + c, 77);
        discs.push_back(d);
    }
    // Ties the noise to the width of the picture: 4096 pixels give a scale of 1 and 320 give 12.8,
    // so a small picture shows about the same scene with coarser sampling. The lower bound of 64
    // keeps the scale finite for tiny widths.
    const float scale = 4096.0f / (float)std::max(width, 64);
    // The lambda reads shared data by reference and writes only the rows it was given, so the
    // threads need no lock. They are joined before the function returns, which keeps the
    // references valid.
    auto rows = [&](int from, int to) {
        for (int y = from; y < to; ++y) {
            for (int x = 0; x < width; ++x) {
                float sx = x * scale, sy = y * scale;
                float land = Fractal(sx / 700.0f, sy / 700.0f, 5, 1);
                float hue = Fractal(sx / 1300.0f + 10, sy / 1300.0f, 3, 9);
                // Subtracting 0.5 centres both layers on zero, so texture varies the brightness
                // without shifting it. The sum stays within ±0.8, which is ±72 levels after the
                // factor of 90 below.
                float texture = 0.6f * (Fractal(sx / 4.0f, sy / 4.0f, 2, 21) - 0.5f) +
                                (Fractal(sx / 30.0f, sy / 30.0f, 3, 31) - 0.5f);
                float light = 0.35f + 0.9f * land;
                float rgb[3] = {255 * light * (0.55f + 0.5f * hue), 255 * light * (0.75f - 0.1f * hue),
                                255 * light * (1.05f - 0.6f * hue)};
                for (const Disc& d : discs) {
                    // Dividing by scale goes back to picture pixels, the units in which the discs
                    // were placed. Discs are drawn in list order, so a later one covers an earlier
                    // one.
                    float dx = sx / scale - d.x, dy = sy / scale - d.y;
                    if (dx * dx + dy * dy < d.r * d.r) {
                        // The upper half of a disc has an even shade of 0.8, and the lower half
                        // brightens with the distance from the centre, up to 1.2 at the bottom
                        // edge.
                        float shade = 0.8f + 0.4f * (dy / d.r > 0 ? dy / d.r : 0);
                        for (int c = 0; c < 3; ++c)
                            rgb[c] = d.colour[c] * shade;
                    }
                }
                // The low byte of the hash, 0 to 255, is centred and scaled to ±5 levels.
                float grain = ((Hash(x, y, 5) & 0xff) - 127.5f) * (10.0f / 255.0f);
                uint8_t* p = image.At(x, y);
                for (int c = 0; c < 3; ++c)
                    p[c] = Clamp(rgb[c] + 90 * texture + grain);
            }
        }
    };
    // hardware_concurrency may answer 0 when the number is not known, hence the lower bound of 1.
    unsigned workers = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
    std::vector<std::thread> threads;
    // Each range ends at the bound where the next begins, so no row is left out or done twice:
    // 3072 rows over 5 workers split at 614, 1228, 1843 and 2457. The 64-bit product keeps height
    // * t from overflowing.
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
    // The launcher sends this struct through a pipe as raw bytes, so it may hold only plain
    // values: a string or a pointer would mean nothing in the other process. A false value means
    // the program could not be spawned.
    bool started = false;
    int status = -1;        // wait status
    double ms = 0;          // wall time from spawn to exit
    long maxRssKiB = 0;
    // A child killed by a signal has no exit code, so WIFEXITED is tested before WEXITSTATUS is
    // read.
    bool Ok() const { return started && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// One program to run. The first argument is also the path that is executed, without a search
// through PATH, so it must name the file itself.
struct ChildRequest {
    std::string threads;    // FPX_THREADS value; empty: unset
    std::string stdoutPath; // empty: /dev/null
    std::vector<std::string> argv;
};

bool WriteAllFd(int fd, const void* data, size_t bytes)
{
    // A single write may take only part of the data, so the loop carries on from where it stopped.
    // An interrupted call is repeated, and a result of 0 counts as failure so that the loop cannot
    // spin forever.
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

bool ReadAllFd(int fd, void* data, size_t bytes)
{
    // A result of 0 means that the other side has closed the pipe. Serve relies on this failure to
    // learn that there are no more requests.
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

bool WriteString(int fd, const std::string& s)
{
    // A string travels as a 4-byte length followed by its bytes, without a terminator, so "abc"
    // takes 7 bytes. The length is in native byte order, which fits because both ends are the same
    // program.
    uint32_t n = (uint32_t)s.size();
    return WriteAllFd(fd, &n, sizeof n) && WriteAllFd(fd, s.data(), s.size());
}

bool ReadString(int fd, std::string* s)
{
    uint32_t n = 0;
    // The length is checked against 1 MiB before the resize, so a stream that has lost its place
    // fails here and does not cause a huge allocation.
    if (!ReadAllFd(fd, &n, sizeof n) || n > (1u << 20))
        return false;
    s->resize(n);
    return ReadAllFd(fd, s->data(), n);
}

ChildResult SpawnAndWait(const ChildRequest& request)
{
    ChildResult result;
    std::vector<std::string> env;
    // An inherited FPX_THREADS is dropped first, so that an empty request really means unset,
    // whatever the shell has exported.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "FPX_THREADS=", 12) != 0)
            env.push_back(*e);
    if (!request.threads.empty())
        env.push_back("FPX_THREADS=" + request.threads);
    // These arrays point into the strings of env and args. Both lists must be complete before the
    // pointers are taken, because a growing vector moves its strings. The calls also need a null
    // pointer at the end of each array.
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
    // Only stdin and stdout are redirected. The child keeps the stderr of the benchmark, so its
    // error messages stay visible.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    // The clock starts before the spawn, so the time includes starting the program as well as its
    // work.
    Clock::time_point start = Clock::now();
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return result;
    // wait4 reports the usage of this one child, not a total over all of them. On Linux, ru_maxrss
    // is in KiB.
    struct rusage usage {};
    int status = 0;
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    Clock::time_point end = Clock::now();
    result.started = true;
    result.status = status;
    result.ms = Ms(start, end);
    result.maxRssKiB = usage.ru_maxrss;
    return result;
}

class Launcher {
public:
    bool Start()
    {
        // A pipe carries data one way, so requests and results each get their own.
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0)
            return false;
        pid_ = fork();
        if (pid_ < 0)
            return false;
        if (pid_ == 0) {
            // The launcher closes the ends that belong to the parent. If it kept its copy of the
            // writing end, its reads would never see the end of the requests and it would not
            // exit.
            close(toChild[1]);
            close(fromChild[0]);
            Serve(toChild[0], fromChild[1]);
            // _exit leaves without running the exit handlers or flushing the stdio buffers that
            // the fork copied from the parent.
            _exit(0);
        }
        close(toChild[0]);
        close(fromChild[1]);
        to_ = toChild[1];
        from_ = fromChild[0];
        return true;
    }

    ChildResult Run(const ChildRequest& request)
    {
        ChildResult result;
        // The fields go out in the order in which Serve reads them: threads, output path, argument
        // count, arguments. A change to one side has to be made on the other too. The call then
        // blocks until the program has ended, so one request is under way at a time.
        uint32_t count = (uint32_t)request.argv.size();
        if (!WriteString(to_, request.threads) || !WriteString(to_, request.stdoutPath) ||
            !WriteAllFd(to_, &count, sizeof count))
            return result;
        for (const std::string& a : request.argv)
            if (!WriteString(to_, a))
                return result;
        // A failed read may have filled part of the struct, so a fresh one is returned, whose Ok()
        // is false.
        if (!ReadAllFd(from_, &result, sizeof result))
            return ChildResult{};
        return result;
    }

    ~Launcher()
    {
        if (pid_ > 0) {
            // Closing the request pipe comes first: it ends the read in Serve, which lets the
            // launcher exit. Waiting before the close would block forever.
            close(to_);
            close(from_);
            waitpid(pid_, nullptr, 0);
        }
    }

private:
    static void Serve(int in, int out)
    {
        for (;;) {
            // The request is made anew in each pass, so nothing carries over from the one before.
            // More than 64 arguments end the loop, which the caller sees as a failed run.
            ChildRequest request;
            uint32_t count = 0;
            if (!ReadString(in, &request.threads) || !ReadString(in, &request.stdoutPath) ||
                !ReadAllFd(in, &count, sizeof count) || count > 64)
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
    // Replaces whatever the caller's vector held. An empty file succeeds with no bytes, so callers
    // that need content check for it themselves.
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
    // A missing file gives -1, which the checks for a size of at most 0 in Run catch together with
    // an empty one.
    return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

// ---------------------------------------------------------------- tiles through our reader

struct StoredTiles {
    int width = 0, height = 0, tileWidth = 0, tileHeight = 0;
    std::vector<uint8_t> tables;               // the JPEG-tables blob of set 1
    std::vector<std::vector<uint8_t>> tiles;   // JPEG streams, row by row
};

uint32_t Le32(const uint8_t* p)
{
    // The top byte is widened to unsigned before the shift, because a value of 128 or more shifted
    // by 24 does not fit a signed int. The bytes 41 00 00 00 give 0x41.
    return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
}

std::vector<uint8_t> ReadStream(ZavHandle parent, const char* name, bool* ok)
{
    // ok is only ever cleared here and never set, so a caller can do several reads in a row and
    // test the flag once at the end.
    std::vector<uint8_t> bytes;
    ZavHandle stream = OpenStream(parent, name);
    if (!stream) {
        *ok = false;
        return bytes;
    }
    int32_t size = StreamSize(stream);
    if (size < 0 || size > (1 << 30)) {
        *ok = false;
    } else {
        bytes.resize((size_t)size);
        // An empty stream counts as success, so the read is skipped for it; a result of 0 from
        // ReadBlock is taken as a failure otherwise.
        if (size > 0 && ReadBlock(stream, bytes.data(), size) <= 0)
            *ok = false;
    }
    CloseStream(stream);
    return bytes;
}

// The VT_BLOB value of property `id` in the first section of a property set.
bool FindBlob(const std::vector<uint8_t>& set, uint32_t id, std::vector<uint8_t>* out)
{
    // The smallest set has a 28-byte header, a 16-byte format identifier and the 4-byte offset of
    // the first section, 48 bytes in all. That offset is therefore at byte 44.
    if (set.size() < 48)
        return false;
    uint32_t section = Le32(&set[44]);
    // The first comparison guards the subtraction in the second, which would wrap around for a
    // section beyond the end.
    if (section > set.size() || set.size() - section < 8)
        return false;
    uint32_t count = Le32(&set[section + 4]);
    // Dividing the space that is left by the entry size avoids a product such as 8 * count, which
    // could overflow for a damaged count.
    if (count > (set.size() - section - 8) / 8)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = &set[section + 8 + 8 * i];
        if (Le32(entry) != id)
            continue;
        // An entry holds the identifier and an offset counted from the start of the section. The
        // sum is made in 64 bits so that a large offset cannot wrap back into the buffer.
        uint64_t at = (uint64_t)section + Le32(entry + 4);
        if (at + 8 > set.size() || Le32(&set[at]) != 0x41)
            return false;
        // The value is laid out as a 4-byte type, a 4-byte length and then the data, which is why
        // the copy starts 8 bytes in.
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
    // Each storage is opened only if the one above it was, so a failure at any level leaves level
    // at 0 and a single test covers them all.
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
        // The fields start after a 28-byte stream header. The last one read here is at offset 32
        // and takes 4 bytes, which makes 36 the least that must follow.
        if (ok && header.size() >= 28 + 36) {
            const uint8_t* h = &header[28];
            out->width = (int)Le32(h + 4);
            out->height = (int)Le32(h + 8);
            uint32_t tiles = Le32(h + 12);
            out->tileWidth = (int)Le32(h + 16);
            out->tileHeight = (int)Le32(h + 20);
            uint32_t table = Le32(h + 28), entry = Le32(h + 32);
            // Testing the entry size first also keeps the division from being one by zero. The
            // table offset is checked before it is subtracted, and like the fields it counts from
            // byte 28.
            if (entry < 16 || table > header.size() - 28 || tiles > (header.size() - 28 - table) / entry)
                ok = false;
            for (uint32_t i = 0; ok && i < tiles; ++i) {
                const uint8_t* e = &header[28 + table + (size_t)i * entry];
                // A tile's offset also counts from behind the 28-byte header of its own stream: an
                // entry of 0 means byte 28 of the data. Position and size are held in 64 bits and
                // tested separately, so neither can wrap past the check.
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
    // Storages are closed from the innermost outwards, and the file after them, on success and
    // failure alike.
    if (level)
        CloseStorage(level);
    if (store)
        CloseStorage(store);
    if (root)
        CloseStorage(root);
    CloseCompoundFile(file);
    // A file without tiles counts as a failure, so a caller that gets true has at least one tile
    // to decode.
    return ok && !out->tiles.empty();
}

// ---------------------------------------------------------------- libjpeg-turbo anchors

struct JpegError {
    // The base struct has to come first, since OnJpegError gets a pointer to it and casts that to
    // JpegError.
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void OnJpegError(j_common_ptr cinfo)
{
    longjmp(((JpegError*)cinfo->err)->jump, 1);
}

// Takes the place of libjpeg's message hook, so warnings and trace messages are not printed. Fatal
// errors still arrive through OnJpegError.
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
    // The buffer is made before setjmp. An object created after it would be skipped by the jump
    // without its destructor being run.
    std::vector<uint8_t> tile((size_t)stored.tileWidth * stored.tileHeight * 3);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, stored.tables.data(), (unsigned long)stored.tables.size());
    jpeg_read_header(&d, FALSE);
    // Rounded up, so that a partly filled last column still counts: a width of 100 with 64-pixel
    // tiles gives 2.
    const int across = (stored.width + stored.tileWidth - 1) / stored.tileWidth;
    const size_t stride = (size_t)stored.width * 3;
    for (size_t i = 0; i < stored.tiles.size(); ++i) {
        jpeg_mem_src(&d, stored.tiles[i].data(), (unsigned long)stored.tiles[i].size());
        jpeg_read_header(&d, TRUE);
        d.out_color_space = JCS_RGB;
        d.dct_method = JDCT_ISLOW;
        d.do_fancy_upsampling = FALSE;
        jpeg_start_decompress(&d);
        // Tiles are stored row by row. With 64 across, tile 70 is column 6 of row 1, so it starts
        // at x = 384, y = 64.
        int x0 = (int)(i % across) * stored.tileWidth, y0 = (int)(i / across) * stored.tileHeight;
        // A tile that would reach past the right edge goes to the scratch buffer, as its rows
        // would otherwise run into the start of the next picture row. Rows below the bottom edge
        // go there too. The two sizes this benchmark uses, 4096 x 3072 and 320 x 256, are
        // multiples of 64, so their tiles all go straight into the picture.
        bool direct = picture && x0 + (int)d.output_width <= stored.width;
        while (d.output_scanline < d.output_height) {
            int y = y0 + (int)d.output_scanline;
            JSAMPROW row = direct && y < stored.height ? picture + (size_t)y * stride + (size_t)x0 * 3
                                                       : tile.data() + (size_t)d.output_scanline * d.output_width * 3;
            jpeg_read_scanlines(&d, &row, 1);
        }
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
    // The block covers the larger of the two sizes, so that both the decode and the write of
    // fileBytes stay inside it.
    size_t bytes = std::max(pictureBytes, fileBytes);
    uint8_t* block = (uint8_t*)std::malloc(bytes);
    if (!block)
        return false;
    bool ok = DecodeTiles(stored, block);
    // The tail behind the picture was never decoded into, so it is cleared before it is written
    // out.
    if (ok && bytes > pictureBytes)
        std::memset(block + pictureBytes, 0, bytes - pictureBytes);
    // The old file is removed first, so every round pays for creating a new one and not for
    // overwriting the last.
    unlink(path.c_str());
    int fd = ok ? open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) : -1;
    ok = fd >= 0 && WriteAllFd(fd, block, fileBytes);
    // A write error may only be reported when the file is closed, so the result of close counts
    // too.
    if (fd >= 0 && close(fd) != 0)
        ok = false;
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
    // Each stage has its own exit code: 3 for the input and its memory, 4 for the option block, 5
    // for the import and 6 for the result file. The parent treats them all as a failed run.
    if (!ReadWholeFile(input, &file) || file.empty())
        return 3;
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, file.size());
    void* at = memory ? GlobalLock(memory) : nullptr;
    if (!at)
        return 3;
    std::memcpy(at, file.data(), file.size());
    GlobalUnlock(memory);
    // Swapping with an empty vector gives the memory back at once, which clear() would not do.
    // From here on only the global block holds the file.
    std::vector<uint8_t>().swap(file);

    double best = 1e30;
    unsigned metafileBytes = 0;
    for (int i = 0; i < repeats; ++i) {
        // Every pass gets a fresh option block, which is set up before the clock starts and
        // released after it stops, so only ImportGR itself is timed.
        HGLOBAL block = 0;
        GetFilterInfo(2, nullptr, &block, nullptr);
        if (!block)
            return 4;
        int16_t full = 2;
        EscapeSetup(block, 84, 2, &full, nullptr, 0);
        SourceSpec source{};
        // All passes read the same block, which is freed only after the last one.
        source.memoryHandle = memory;
        PictureResult picture{};
        Clock::time_point start = Clock::now();
        int16_t code = ImportGR(0, &source, &picture, block);
        Clock::time_point end = Clock::now();
        FreeOptionBlock(block);
        if (code != 0 || !picture.picture) {
            std::fprintf(stderr, "import_bench: ImportGR answered %d\n", code);
            if (picture.picture)
                DeleteEnhMetaFile(picture.picture);
            return 5;
        }
        // With no buffer given, the call only answers the size of the metafile. Run compares it
        // with the size of the .emf file that fpxconv writes.
        metafileBytes = GetEnhMetaFileBits(picture.picture, 0, nullptr);
        DeleteEnhMetaFile(picture.picture);
        best = std::min(best, Ms(start, end));
    }
    GlobalFree(memory);
    FILE* f = std::fopen(resultPath, "w");
    if (!f)
        return 6;
    // Run reads this line back with "%lf %lld", so the two formats have to be changed together.
    std::fprintf(f, "%.3f %u\n", best, metafileBytes);
    std::fclose(f);
    return 0;
}

// ---------------------------------------------------------------- the run

struct Settings {
    bool quick = false;
    int width = 4096, height = 3072;
    int repeats = 9;       // rounds; best of, for the fast steps
    int pngRepeats = 3;    // best of, for PNG
    int startRepeats = 18; // best of, for process start and thumbnail
    std::string fpxconv;
    // The path of this program, which Run starts again with --measure-import to time the import in
    // a process of its own.
    std::string self;
    bool keep = false;
};

struct Best {
    // Holds the shortest time and the highest peak memory of all runs. The two may come from
    // different runs.
    ChildResult run;
    bool ok = true;
    void Take(const ChildResult& r)
    {
        // One failure settles the result: the failed run is kept for its status, and good runs
        // that follow are ignored, so a flaky program cannot hide behind its best time.
        if (!r.Ok()) {
            ok = false;
            run = r;
            return;
        }
        if (!ok)
            return;
        // A time of 0 means that no run has been taken yet.
        if (run.ms == 0 || r.ms < run.ms)
            run.ms = r.ms;
        run.maxRssKiB = std::max(run.maxRssKiB, r.maxRssKiB);
        run.started = true;
        run.status = r.status;
    }
};

// One thread configuration's figures.
struct Figures {
    std::string label, threads;
    Best emf, png, thumb, start;
    double importMs = 0;
    bool importOk = false;
    // The sizes are those of the latest run, not a best. FileSize makes them -1 when the output is
    // missing.
    long long emfBytes = 0, pngBytes = 0, metafileBytes = 0;
};

std::string Dir(const std::string& path)
{
    size_t slash = path.rfind('/');
    // A file directly under the root gives an empty string, which still works because the caller
    // adds "/fpxconv" to it. A bare name gives the current folder.
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string SelfPath(const char* argv0)
{
    char buffer[4096];
    // readlink does not terminate its result, so one byte is held back for the zero. The link is
    // preferred to argv[0], which may be a bare name found through PATH and so say nothing about
    // the folder.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0) {
        buffer[n] = 0;
        return buffer;
    }
    return argv0;
}

int CoreCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the cores this process is allowed to run on, which may be fewer than the machine has,
    // for example under taskset.
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return CPU_COUNT(&set);
    return (int)std::thread::hardware_concurrency();
}

std::string Ratio(double a, double b)
{
    char text[32];
    // A value of 0 stands for "not measured", as with the Pillow figures when Pillow is missing,
    // so a dash is printed in place of a division by zero.
    if (a <= 0 || b <= 0)
        return "-";
    std::snprintf(text, sizeof text, "%.2fx", a / b);
    return text;
}

double MiB(double kib)
{
    return kib / 1024.0;
}

int Run(const Settings& s, Launcher& launcher)
{
    // Errors while the files are prepared end the run at once. Later ones are counted, so that the
    // table is still printed and the exit code tells of them.
    int failures = 0;
    const int cores = CoreCount();
    // Files go to memory (tmpfs) when there is room: writing to a disk-backed
    // folder costs whatever the kernel's writeback of earlier runs makes it
    // (13 to 190 ms for the same 38 MB here), which would drown the figures.
    std::string root = "/tmp";
    // A folder chosen by the user wins without any test. Otherwise /dev/shm is taken if it is
    // writable and has more than 512 MiB free, then TMPDIR, then /tmp.
    if (const char* chosen = std::getenv("FPX_BENCH_DIR"); chosen && *chosen) {
        root = chosen;
    } else {
        struct statvfs fs {};
        if (statvfs("/dev/shm", &fs) == 0 && (uint64_t)fs.f_bavail * fs.f_frsize > (512ull << 20) &&
            access("/dev/shm", W_OK) == 0)
            root = "/dev/shm";
        else if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp)
            root = tmp;
    }
    std::string dirTemplate = root + "/fpx_bench.XXXXXX";
    // mkdtemp replaces the X characters in place, so the string holds the real name of the folder
    // afterwards.
    if (!mkdtemp(dirTemplate.data())) {
        std::perror("import_bench: mkdtemp");
        return 1;
    }
    const std::string dir = dirTemplate;
    // The folder and every file the run makes go away on every way out, unless kept.
    struct Cleanup {
        // A reference is enough because dir is declared earlier in the function and so is
        // destroyed later than this object.
        const std::string& dir;
        bool keep;
        ~Cleanup()
        {
            if (keep) {
                std::printf("files kept in %s\n", dir.c_str());
                return;
            }
            // rmdir only removes an empty folder, so every file name the run writes has to be in
            // this list. Names that were not made are simply not found.
            for (const char* name : {"/tiles.fpx", "/pyramid.fpx", "/out.emf", "/out.png", "/thumb.png",
                                     "/anchor.bin", "/import.txt", "/pil.txt", "/help.txt", "/picture.rgb",
                                     "/pil.png"})
                unlink((dir + name).c_str());
            rmdir(dir.c_str());
        }
    } cleanup{dir, s.keep};
    const std::string single = dir + "/tiles.fpx", pyramid = dir + "/pyramid.fpx";

    // The files.
    Clock::time_point t0 = Clock::now();
    fixture::PixelImage image = PhotoLike(s.width, s.height);
    fixture::ImageOptions options;
    options.compression = fixture::Compression::Jpeg;
    options.jpeg.quality = 85;
    options.jpeg.convertRgb = true;  // YCbCr, luma 2 x 2, chroma 1 x 1
    options.resolutions = 1;
    fixture::FpxSpec singleDoc = fixture::MakeDocument(image, options);
    if (!fixture::WriteFpx(single, singleDoc)) {
        std::fprintf(stderr, "import_bench: cannot write %s\n", single.c_str());
        return 1;
    }
    options.resolutions = 0;  // halve down to one tile
    fixture::FpxSpec pyramidDoc = fixture::MakeDocument(image, options);
    const size_t levels = pyramidDoc.images[0].resolutions.size();
    const int smallW = pyramidDoc.images[0].resolutions[0].width, smallH = pyramidDoc.images[0].resolutions[0].height;
    if (!fixture::WriteFpx(pyramid, pyramidDoc)) {
        std::fprintf(stderr, "import_bench: cannot write %s\n", pyramid.c_str());
        return 1;
    }
    // The large buffers are let go before anything is measured. singleDoc stays, since its tiles
    // are needed for two checks further down.
    pyramidDoc = fixture::FpxSpec();
    image.pixels = fixture::Bytes();
    Clock::time_point t1 = Clock::now();

    StoredTiles stored;
    if (!ReadStoredTiles(single, 0, &stored) || stored.width != s.width || stored.height != s.height) {
        std::fprintf(stderr, "import_bench: our reader did not give the tiles of %s\n", single.c_str());
        return 1;
    }
    // The tiles our reader gave are the ones the writer stored.
    const std::vector<fixture::TileSpec>& written = singleDoc.images[0].resolutions[0].tiles;
    // The counts are compared first, which makes it valid to use one index for both lists in the
    // loop.
    bool same = written.size() == stored.tiles.size() && stored.tables == singleDoc.images[0].jpegTables[0];
    for (size_t i = 0; same && i < written.size(); ++i)
        same = written[i].data == stored.tiles[i];
    if (!same) {
        std::fprintf(stderr, "import_bench: our reader's tiles differ from the written ones\n");
        return 1;
    }
    size_t compressed = 0;
    for (const auto& t : stored.tiles)
        compressed += t.size();

    std::printf("FlashPix import benchmark, %s", s.quick ? "quick smoke run\n" : "");
    std::time_t now = std::time(nullptr);
    char date[64];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    std::printf("%s%s, %d cores (affinity), %u hardware threads\n", s.quick ? "" : "", date, cores,
                std::thread::hardware_concurrency());
    std::printf("input: %d x %d RGB, %zu tiles of %d x %d, JPEG quality 85, 4:2:0, %.2f MB of tile data "
                "(%.2f bits/pixel); made in %.1f s\n",
                s.width, s.height, stored.tiles.size(), stored.tileWidth, stored.tileHeight, compressed / 1e6,
                compressed * 8.0 / ((double)s.width * s.height), Ms(t0, t1) / 1000.0);
    std::printf("pyramid: %zu resolutions, smallest %d x %d; %.2f MB file\n", levels, smallW, smallH,
                FileSize(pyramid) / 1e6);
    std::printf("files in %s (FPX_BENCH_DIR chooses)\n", root.c_str());
    std::printf("best of %d rounds (PNG %d; process start and thumbnail %d each)\n\n", s.repeats, s.pngRepeats,
                s.repeats * ((s.startRepeats + s.repeats - 1) / s.repeats));
    // The rounds can take a while, so the heading is pushed out before they start.
    std::fflush(stdout);

    // Whether fpxconv takes --threads yet; FPX_THREADS is set in any case.
    bool threadOption = false;
    {
        std::string help = dir + "/help.txt";
        // The help text is caught in a file through the stdout path of the request. If the program
        // cannot be run, the text is empty and the option counts as missing.
        launcher.Run({"", help, {s.fpxconv, "--help"}});
        std::vector<uint8_t> text;
        ReadWholeFile(help, &text);
        threadOption = std::string(text.begin(), text.end()).find("--threads") != std::string::npos;
    }

    // The order matters: index 0 is the single-threaded setup, whose .emf size also sets the size
    // of the file that anchor (b) writes.
    std::vector<Figures> configs(2);
    configs[0].label = "1 thread";
    configs[0].threads = "1";
    configs[1].label = "all threads";
    configs[1].threads = "";  // unset: the default, every core
    const std::string emfOut = dir + "/out.emf", pngOut = dir + "/out.png", thumbOut = dir + "/thumb.png";

    // Builds one fpxconv command. The .emf and .png runs differ only in the output name. An empty
    // thread setting is passed to --threads as the number of cores, since the option needs a
    // value.
    auto conv = [&](const Figures& f, const std::string& in, const std::string& out, bool small) {
        ChildRequest r;
        r.threads = f.threads;
        r.argv = {s.fpxconv, "--quiet"};
        if (threadOption)
            r.argv.insert(r.argv.end(), {"--threads", f.threads.empty() ? std::to_string(cores) : f.threads});
        if (small)
            r.argv.insert(r.argv.end(), {"--resolution", "small"});
        r.argv.insert(r.argv.end(), {in, out});
        return r;
    };
    // Rounds: every measurement once per round, ours and the anchors side by
    // side, so that a busy spell on the machine touches them alike; the best
    // of the rounds counts.
    double anchorA = 1e30, anchorB = 1e30;
    // Anchor (b)'s picture from the first round, kept for the placement check and as the input for
    // Pillow.
    std::vector<uint8_t> decoded;
    bool anchorsOk = true;
    // Rounded up, so at least the wanted number of runs is made: 18 over 9 rounds is 2 each, and
    // 18 over 4 rounds is 5 each, 20 in all.
    const int startPerRound = (s.startRepeats + s.repeats - 1) / s.repeats;
    for (Figures& f : configs)
        f.importOk = true;
    for (int round = 0; round < s.repeats; ++round) {
        for (Figures& f : configs) {
            f.emf.Take(launcher.Run(conv(f, single, emfOut, false)));
            f.emfBytes = FileSize(emfOut);
            std::string result = dir + "/import.txt";
            // The old result is removed so that a child which fails cannot leave the figures of
            // the last round to be read as its own.
            unlink(result.c_str());
            // Two imports in one process: the first also pays for loading.
            ChildResult imported = launcher.Run({f.threads, "", {s.self, "--measure-import", single, result, "2"}});
            std::vector<uint8_t> text;
            double importMs = 0;
            long long metafileBytes = 0;
            if (imported.Ok() && ReadWholeFile(result, &text)) {
                // The file is read as raw bytes, so a zero is added for sscanf to stop at.
                text.push_back(0);
                if (std::sscanf((const char*)text.data(), "%lf %lld", &importMs, &metafileBytes) == 2) {
                    f.importMs = f.importMs == 0 ? importMs : std::min(f.importMs, importMs);
                    f.metafileBytes = metafileBytes;
                } else {
                    f.importOk = false;
                }
            } else {
                f.importOk = false;
            }
            // PNG runs are made only in the first rounds. main keeps pngRepeats no higher than
            // repeats, so the number printed in the heading is the number made.
            if (round < s.pngRepeats) {
                f.png.Take(launcher.Run(conv(f, single, pngOut, false)));
                f.pngBytes = FileSize(pngOut);
            }
            for (int i = 0; i < startPerRound; ++i) {
                f.start.Take(launcher.Run({f.threads, "", {s.fpxconv, "--version"}}));
                f.thumb.Take(launcher.Run(conv(f, pyramid, thumbOut, true)));
            }
        }
        // The anchors (libjpeg-turbo is single-threaded: one figure for both).
        const size_t emfBytes =
            configs[0].emfBytes > 0 ? (size_t)configs[0].emfBytes : (size_t)s.width * s.height * 3;
        Clock::time_point a = Clock::now();
        // The decode stands before the && so that it runs in every round, even after an earlier
        // failure. The two anchors share the middle time stamp, with (a) ending where (b) begins.
        anchorsOk = DecodeTiles(stored, nullptr) && anchorsOk;
        Clock::time_point b = Clock::now();
        // The copy of the picture falls inside the timed span, so it is asked for in the first
        // round only.
        anchorsOk = DecodeAndWrite(stored, dir + "/anchor.bin", emfBytes, round == 0 ? &decoded : nullptr) && anchorsOk;
        Clock::time_point c = Clock::now();
        anchorA = std::min(anchorA, Ms(a, b));
        anchorB = std::min(anchorB, Ms(b, c));
    }
    // Any step that failed in any round marks its whole setup as failed. The message names the
    // state of each step, with 1 for good and 0 for bad.
    for (const Figures& f : configs)
        if (!f.emf.ok || !f.png.ok || !f.thumb.ok || !f.start.ok || !f.importOk || f.emfBytes <= 0 || f.pngBytes <= 0) {
            std::fprintf(stderr, "import_bench: a run failed (%s): emf %d png %d thumbnail %d start %d import %d\n",
                         f.label.c_str(), f.emf.ok, f.png.ok, f.thumb.ok, f.start.ok, f.importOk);
            ++failures;
        }
    const size_t emfBytes = configs[0].emfBytes > 0 ? (size_t)configs[0].emfBytes : (size_t)s.width * s.height * 3;
    if (!anchorsOk) {
        std::fprintf(stderr, "import_bench: libjpeg-turbo could not decode the tiles\n");
        ++failures;
    }
    // Anchor (b)'s picture holds every tile where it belongs.
    if (anchorsOk) {
        const int across = s.width / stored.tileWidth;
        for (size_t i = 0; i < written.size(); ++i) {
            fixture::PixelImage tile;
            // Each written tile is decoded again on its own and compared with its place in the
            // whole picture, so a wrong column or row shows up even if the decoding was right.
            if (!fixture::DecodeJpegOracle(stored.tables, written[i].data, &tile, true)) {
                ++failures;
                break;
            }
            int x0 = (int)(i % across) * stored.tileWidth, y0 = (int)(i / across) * stored.tileHeight;
            bool match = true;
            // The comparison is cut off at the picture's edges. Tile 65 with 64 across starts at x
            // = 64, y = 64, which is byte (64 * 4096 + 64) * 3 = 786624. The first difference ends
            // the check.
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
    for (const Figures& f : configs)
        if (f.emfBytes < (long long)s.width * s.height * 3 || f.metafileBytes != f.emfBytes) {
            std::fprintf(stderr, "import_bench: the .emf (%lld bytes) and the import's metafile (%lld) differ or "
                         "cannot hold the picture\n", f.emfBytes, f.metafileBytes);
            ++failures;
        }
    singleDoc = fixture::FpxSpec();

    // Pillow's PNG writer on the same picture, when Debian's python3-pil is there.
    double pil6Ms = 0, pil1Ms = 0;
    long long pil6Bytes = 0, pil1Bytes = 0;
    // Pillow is an optional comparison. If it is missing or its run fails, its figures stay at 0
    // and the benchmark does not count that as a failure.
    if (!s.quick && access("/usr/bin/python3", X_OK) == 0) {
        std::string raw = dir + "/picture.rgb", result = dir + "/pil.txt";
        FILE* f = std::fopen(raw.c_str(), "wb");
        if (f) {
            std::fwrite(decoded.data(), 1, decoded.size(), f);
            std::fclose(f);
        }
        // The script gets the raw RGB picture and times only the saving. It writes one line for
        // each level, with the level, the milliseconds and the bytes. Level 6 has to come first,
        // because the sscanf below takes the fields by position.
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
                                              std::to_string(s.height), dir + "/pil.png", result,
                                              std::to_string(s.pngRepeats)}});
        std::vector<uint8_t> text;
        if (r.Ok() && ReadWholeFile(result, &text)) {
            text.push_back(0);
            int l6 = 0, l1 = 0;
            // Unless all six fields were read, both times go back to 0, so that a half-read result
            // is not shown.
            if (std::sscanf((const char*)text.data(), "%d %lf %lld %d %lf %lld", &l6, &pil6Ms, &pil6Bytes, &l1, &pil1Ms,
                            &pil1Bytes) != 6)
                pil6Ms = pil1Ms = 0;
        }
        unlink(raw.c_str());
        unlink((dir + "/pil.png").c_str());
    }

    // The table.
    const double mpx = (double)s.width * s.height / 1e6;
    std::printf("anchors (libjpeg-turbo %d, islow, no fancy upsampling, JCS_RGB, one thread):\n", LIBJPEG_TURBO_VERSION_NUMBER);
    std::printf("  (a) decode the %zu tiles                       %9.1f ms  (%.0f Mpx/s)\n", stored.tiles.size(), anchorA,
                mpx / anchorA * 1000);
    std::printf("  (b) decode into a new picture, write %.1f MB   %9.1f ms\n", emfBytes / 1e6, anchorB);
    if (pil6Ms > 0) {
        std::printf("  Pillow PNG compress_level=6                     %9.1f ms  %.2f MB\n", pil6Ms, pil6Bytes / 1e6);
        std::printf("  Pillow PNG compress_level=1                     %9.1f ms  %.2f MB\n", pil1Ms, pil1Bytes / 1e6);
    } else if (!s.quick) {
        std::printf("  Pillow: not measured (Debian's python3-pil is not installed)\n");
    }
    std::printf("\n%-44s %14s %14s   %s\n", "", configs[0].label.c_str(), configs[1].label.c_str(), "goal");
    // The column widths are those of the heading line above and have to stay the same for the
    // table to line up.
    auto row = [](const char* name, const std::string& a, const std::string& b, const char* goal) {
        std::printf("%-44s %14s %14s   %s\n", name, a.c_str(), b.c_str(), goal);
    };
    auto ms = [](double v) {
        char t[32];
        std::snprintf(t, sizeof t, "%.1f ms", v);
        return std::string(t);
    };
    auto mib = [](double v) {
        char t[32];
        std::snprintf(t, sizeof t, "%.1f MiB", v);
        return std::string(t);
    };
    // Takes bytes and prints decimal megabytes, while mib expects a value already in MiB. The
    // memory rows therefore go through MiB() first, which converts from KiB.
    auto mb = [](double v) {
        char t[32];
        std::snprintf(t, sizeof t, "%.2f MB", v / 1e6);
        return std::string(t);
    };
    const Figures& one = configs[0];
    const Figures& all = configs[1];
    row("fpxconv .emf, end to end", ms(one.emf.run.ms), ms(all.emf.run.ms), "");
    row("  / anchor (b)", Ratio(one.emf.run.ms, anchorB), Ratio(all.emf.run.ms, anchorB), "<= 1.2x / 0.7x");
    row("import alone (ImportGR, memory to metafile)", ms(one.importMs), ms(all.importMs), "");
    row("  / anchor (a)", Ratio(one.importMs, anchorA), Ratio(all.importMs, anchorA), "<= 1.2x / 0.3x");
    row("fpxconv .png, end to end", ms(one.png.run.ms), ms(all.png.run.ms), "");
    row("  / .emf time", Ratio(one.png.run.ms, one.emf.run.ms), Ratio(all.png.run.ms, all.emf.run.ms), "<= 3x");
    row("  / Pillow level 6 time", Ratio(one.png.run.ms, pil6Ms), Ratio(all.png.run.ms, pil6Ms), "");
    row("process start (fpxconv --version)", ms(one.start.run.ms), ms(all.start.run.ms), "");
    // The start time is taken off to leave the work itself: 5.0 ms against 3.5 ms shows 1.5 ms.
    // Both are the best of separate runs, so the difference is an estimate and may even be
    // slightly negative for a very short job.
    row("thumbnail (--resolution small .png) - start", ms(one.thumb.run.ms - one.start.run.ms),
        ms(all.thumb.run.ms - all.start.run.ms), "<= 2 ms");
    row(".emf output", mb((double)one.emfBytes), mb((double)all.emfBytes), "");
    row(".emf peak RSS", mib(MiB((double)one.emf.run.maxRssKiB)), mib(MiB((double)all.emf.run.maxRssKiB)), "");
    // The peak is in KiB and the output in bytes, hence the factor of 1024.
    row("  / output", Ratio(one.emf.run.maxRssKiB * 1024.0, (double)one.emfBytes),
        Ratio(all.emf.run.maxRssKiB * 1024.0, (double)all.emfBytes), "<= 1.1x + 16 MiB");
    // For an output of 37748736 bytes, which is 36 MiB, the budget is 1.1 * 36 + 16 = 55.6 MiB.
    auto budget = [&](long long bytes) { return mib(1.1 * bytes / 1048576.0 + 16); };
    row("  budget (1.1x output + 16 MiB)", budget(one.emfBytes), budget(all.emfBytes), "");
    row(".png output", mb((double)one.pngBytes), mb((double)all.pngBytes), "");
    row("  / Pillow level 6 bytes", Ratio((double)one.pngBytes, (double)pil6Bytes),
        Ratio((double)all.pngBytes, (double)pil6Bytes), "<= 1.3x");
    row(".png peak RSS", mib(MiB((double)one.png.run.maxRssKiB)), mib(MiB((double)all.png.run.maxRssKiB)), "");
    row("  / metafile", Ratio(one.png.run.maxRssKiB * 1024.0, (double)one.emfBytes),
        Ratio(all.png.run.maxRssKiB * 1024.0, (double)all.emfBytes), "<= 1.1x + 16 MiB");
    row("  budget (1.1x metafile + 16 MiB)", budget(one.emfBytes), budget(all.emfBytes), "");
    row("process start peak RSS", mib(MiB((double)one.start.run.maxRssKiB)), mib(MiB((double)all.start.run.maxRssKiB)),
        "");
    std::printf("\nFPX_THREADS=1 for one thread, unset for all (%d cores); fpxconv %s --threads.\n", cores,
                threadOption ? "also given" : "has no");

    // The goals in the last column are only printed. A missed goal does not change the exit code,
    // which depends on failed runs and checks alone.
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    // The child mode is handled before the launcher is made, so the process that measures the
    // import does not fork.
    if (argc == 5 && std::strcmp(argv[1], "--measure-import") == 0)
        return MeasureImport(argv[2], argv[3], std::atoi(argv[4]));

    // The launcher is forked first, while this process is small.
    Launcher launcher;
    if (!launcher.Start()) {
        std::perror("import_bench: fork");
        return 1;
    }
    Settings s;
    // The default fpxconv is the one next to this program, independent of the current folder.
    s.self = SelfPath(argv[0]);
    s.fpxconv = Dir(s.self) + "/fpxconv";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--quick") {
            // Options take effect in the order given: --quick --repeats 3 makes 3 rounds on the
            // small picture, while --repeats 3 --quick goes back to 1.
            s.quick = true;
            s.width = 320;
            s.height = 256;
            s.repeats = s.pngRepeats = s.startRepeats = 1;
        } else if (a == "--keep") {
            s.keep = true;
        } else if (a == "--fpxconv" && i + 1 < argc) {
            s.fpxconv = argv[++i];
        } else if (a == "--repeats" && i + 1 < argc) {
            // atoi gives 0 for text that is not a number, so at least one round is always made.
            s.repeats = std::max(1, std::atoi(argv[++i]));
            s.pngRepeats = std::min(s.pngRepeats, s.repeats);
        } else {
            // An option whose value is missing also ends up here, because the tests above ask for
            // a following argument.
            std::fprintf(stderr,
                         "usage: import_bench [--quick] [--keep] [--repeats N] [--fpxconv PATH]\n"
                         "       import_bench --measure-import FILE RESULT REPEATS\n");
            return 2;
        }
    }
    // Checked before Run, so that a wrong path is reported at once and not after the picture and
    // its files have been made.
    if (access(s.fpxconv.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "import_bench: no fpxconv at %s (--fpxconv PATH)\n", s.fpxconv.c_str());
        return 1;
    }
    return Run(s, launcher);
}
