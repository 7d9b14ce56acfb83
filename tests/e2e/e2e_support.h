// Helpers of the end-to-end tests: a temporary folder per test, running
// fpxconv, python3-olefile and Inkscape as child processes under a time limit,
// reading PNG files through cairo, and picture comparisons (exact, within a
// tolerance, PSNR).
#ifndef TESTS_E2E_E2E_SUPPORT_H
#define TESTS_E2E_E2E_SUPPORT_H

#include <gtest/gtest.h>

#include <cairo.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixture/fixture.h"

namespace e2e {

inline std::string Fpxconv() { return std::string(FPX_BINARY_DIR) + "/bin/fpxconv"; }
inline std::string SamplesDir() { return FPX_SAMPLES_DIR; }
inline std::string Sample(const std::string& name) { return SamplesDir() + "/" + name + ".fpx"; }
inline std::string SamplePixelsScript() { return std::string(FPX_SOURCE_DIR) + "/tests/e2e/sample_pixels.py"; }

inline bool FileExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

inline bool SamplesPresent() { return FileExists(Sample("input_truecolor")); }

// Single-quoted for /bin/sh.
inline std::string Quote(const std::string& s)
{
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

inline std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline bool WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return bool(out);
}

inline fixture::Bytes ReadBytes(const std::string& path)
{
    std::string s = ReadText(path);
    return fixture::Bytes(s.begin(), s.end());
}

// A folder made with mkdtemp, removed with everything in it at the end.
class TempDir {
public:
    TempDir()
    {
        char name[] = "/tmp/fpx_e2e_XXXXXX";
        if (::mkdtemp(name))
            path_ = name;
    }
    // FPX_KEEP_TEST_FILES=1 keeps the folder, to look at what a host drew.
    ~TempDir()
    {
        const char* keep = std::getenv("FPX_KEEP_TEST_FILES");
        if (!path_.empty() && !(keep && *keep == '1'))
            std::system(("rm -rf " + Quote(path_)).c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    // The folder's entries, one name per line, sorted.
    std::string Listing() const
    {
        std::string list = path_ + "/.listing";
        std::system(("ls -A " + Quote(path_) + " | grep -v '^\\.listing$' > " + Quote(list)).c_str());
        std::string text = ReadText(list);
        std::remove(list.c_str());
        return text;
    }

private:
    std::string path_;
};

struct RunResult {
    int status = -1;   // exit status; 124 timed out; 128 + n killed by signal n; -1 not run
    std::string out, err;

    // The lines of standard error (without a trailing empty one).
    std::vector<std::string> ErrLines() const
    {
        std::vector<std::string> lines;
        std::istringstream in(err);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
};

// Runs a shell command under `timeout`, standard output and error captured in
// files of dir. Sanitizer reports of an instrumented child get their own exit
// statuses (99 address, 98 undefined behaviour) so that they never pass for
// the ordinary failure status 1.
inline RunResult Run(const TempDir& dir, const std::string& command, int seconds = 30)
{
    static int counter = 0;
    RunResult r;
    std::string stem = dir.File(".run" + std::to_string(++counter));
    std::string full = "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}exitcode=99\" "
                       "UBSAN_OPTIONS=\"${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}exitcode=98:print_stacktrace=1\" "
                       "timeout -k 5 " + std::to_string(seconds) + " " + command + " >" + Quote(stem + ".out") +
                       " 2>" + Quote(stem + ".err") + " </dev/null";
    int raw = std::system(full.c_str());
    if (raw != -1 && WIFEXITED(raw))
        r.status = WEXITSTATUS(raw);
    else if (raw != -1 && WIFSIGNALED(raw))
        r.status = 128 + WTERMSIG(raw);
    r.out = ReadText(stem + ".out");
    r.err = ReadText(stem + ".err");
    std::remove((stem + ".out").c_str());
    std::remove((stem + ".err").c_str());
    return r;
}

inline RunResult RunFpxconv(const TempDir& dir, const std::vector<std::string>& args, int seconds = 30)
{
    std::string command = Quote(Fpxconv()) + " --quiet";
    for (const std::string& a : args)
        command += " " + Quote(a);
    return Run(dir, command, seconds);
}

// fpxconv with args, quoted for /bin/sh.
inline std::string FpxconvCommand(const std::vector<std::string>& args)
{
    std::string command = Quote(Fpxconv());
    for (const std::string& a : args)
        command += " " + Quote(a);
    return command;
}

// Runs fpxconv in dir (its working folder) through the shell, with standard
// input taken from stdinFile when given.
inline RunResult RunFpxconvIn(const TempDir& dir, const std::vector<std::string>& args,
                              const std::string& stdinFile = "", int seconds = 30)
{
    std::string inner = "cd " + Quote(dir.path()) + " && " + FpxconvCommand(args);
    if (!stdinFile.empty())
        inner += " < " + Quote(stdinFile);
    return Run(dir, "sh -c " + Quote(inner), seconds);
}

// argv for exec: pointers into args, null-terminated.
inline std::vector<char*> ArgvOf(std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

inline RunResult RunPython(const TempDir& dir, const std::vector<std::string>& args)
{
    std::string command = "/usr/bin/python3";
    for (const std::string& a : args)
        command += " " + Quote(a);
    return Run(dir, command);
}

// True when /usr/bin/python3 can import olefile.
inline bool HaveOlefile()
{
    return std::system("/usr/bin/python3 -c 'import olefile' >/dev/null 2>&1") == 0;
}

inline bool HaveInkscape() { return std::system("command -v inkscape >/dev/null 2>&1") == 0; }

// A picture as 8-bit RGB, rows top first.
struct Rgb {
    int width = 0, height = 0;
    std::vector<uint8_t> px;

    const uint8_t* At(int x, int y) const { return &px[(size_t(y) * width + x) * 3]; }
    uint8_t* At(int x, int y) { return &px[(size_t(y) * width + x) * 3]; }
};

// Reads a PNG through cairo; alpha is undone (the outputs have a white
// background, so it is 255 throughout).
inline bool ReadPng(const std::string& path, Rgb* out)
{
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return false;
    }
    cairo_surface_flush(s);
    cairo_format_t format = cairo_image_surface_get_format(s);
    out->width = cairo_image_surface_get_width(s);
    out->height = cairo_image_surface_get_height(s);
    out->px.assign(size_t(out->width) * out->height * 3, 0);
    const unsigned char* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    bool ok = format == CAIRO_FORMAT_ARGB32 || format == CAIRO_FORMAT_RGB24;
    for (int y = 0; ok && y < out->height; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
        for (int x = 0; x < out->width; ++x) {
            uint32_t v = row[x];
            uint32_t a = format == CAIRO_FORMAT_ARGB32 ? v >> 24 : 255;
            uint8_t* p = out->At(x, y);
            for (int c = 0; c < 3; ++c) {
                uint32_t ch = (v >> (16 - 8 * c)) & 0xFF;
                p[c] = uint8_t(a == 0 ? 255 : a == 255 ? ch : (ch * 255 + a / 2) / a);
            }
        }
    }
    cairo_surface_destroy(s);
    return ok;
}

// An RGB picture from fixture pixels: 3 channels as they are, 1 channel as
// grey (R = G = B).
inline Rgb FromPixels(const fixture::PixelImage& img)
{
    Rgb out;
    out.width = img.width;
    out.height = img.height;
    out.px.resize(size_t(img.width) * img.height * 3);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            for (int c = 0; c < 3; ++c)
                out.At(x, y)[c] = img.At(x, y)[img.channels == 1 ? 0 : c];
    return out;
}

// Describes the first pixel where the two pictures differ by more than
// tolerance (empty when none does, or the sizes differ: checked separately).
inline std::string FirstDifference(const Rgb& got, const Rgb& want, int tolerance = 0, int* count = nullptr)
{
    std::string first;
    int n = 0;
    if (got.width != want.width || got.height != want.height)
        return "size " + std::to_string(got.width) + " x " + std::to_string(got.height) + " instead of " +
               std::to_string(want.width) + " x " + std::to_string(want.height);
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x)
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(got.At(x, y)[c]) - int(want.At(x, y)[c])) > tolerance) {
                    if (first.empty()) {
                        std::ostringstream os;
                        os << "pixel (" << x << ", " << y << ") channel " << c << ": got " << int(got.At(x, y)[c])
                           << ", want " << int(want.At(x, y)[c]);
                        first = os.str();
                    }
                    ++n;
                }
    if (count)
        *count = n;
    return first;
}

inline double Psnr(const Rgb& a, const Rgb& b, int channel)
{
    double sum = 0;
    size_t n = 0;
    for (int y = 0; y < a.height && y < b.height; ++y)
        for (int x = 0; x < a.width && x < b.width; ++x, ++n) {
            double d = double(a.At(x, y)[channel]) - double(b.At(x, y)[channel]);
            sum += d * d;
        }
    if (n == 0)
        return 0;
    if (sum == 0)
        return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

inline double MinPsnr(const Rgb& a, const Rgb& b)
{
    return std::min(Psnr(a, b, 0), std::min(Psnr(a, b, 1), Psnr(a, b, 2)));
}

// Seams in a host's drawing of a picture of one colour on white: the pixels
// further than tolerance from that colour among those at least margin pixels
// inside the picture's extent both along their row and along their column
// (the picture's pixels: within 60 levels of its colour). Pictures are
// convex (a parallelogram), so a host that draws them whole leaves none; a
// light hairline between two pieces shows as a run of them.
inline int64_t SeamPixels(const Rgb& page, const uint8_t colour[3], int margin, int tolerance)
{
    auto distance = [&](const uint8_t* p) {
        int d = 0;
        for (int c = 0; c < 3; ++c)
            d = std::max(d, std::abs(int(p[c]) - int(colour[c])));
        return d;
    };
    const int w = page.width, h = page.height;
    std::vector<int> rowFirst((size_t)h, w), rowLast((size_t)h, -1), colFirst((size_t)w, h), colLast((size_t)w, -1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (distance(page.At(x, y)) <= 60) {
                rowFirst[(size_t)y] = std::min(rowFirst[(size_t)y], x);
                rowLast[(size_t)y] = std::max(rowLast[(size_t)y], x);
                colFirst[(size_t)x] = std::min(colFirst[(size_t)x], y);
                colLast[(size_t)x] = std::max(colLast[(size_t)x], y);
            }
    int64_t seams = 0;
    for (int y = 0; y < h; ++y)
        for (int x = rowFirst[(size_t)y] + margin; x <= rowLast[(size_t)y] - margin; ++x)
            if (y >= colFirst[(size_t)x] + margin && y <= colLast[(size_t)x] - margin &&
                distance(page.At(x, y)) > tolerance)
                ++seams;
    return seams;
}

// The picture reduced to width x height by averaging the source area under
// each pixel (the reference for a host's drawing at another size).
inline Rgb Reduced(const Rgb& in, int width, int height)
{
    Rgb out;
    out.width = width;
    out.height = height;
    out.px.assign(size_t(width) * height * 3, 0);
    for (int y = 0; y < height; ++y) {
        const double y0 = double(y) * in.height / height, y1 = double(y + 1) * in.height / height;
        for (int x = 0; x < width; ++x) {
            const double x0 = double(x) * in.width / width, x1 = double(x + 1) * in.width / width;
            double sum[3] = {0, 0, 0}, area = 0;
            for (int sy = int(y0); sy < in.height && sy < y1; ++sy) {
                const double wy = std::min<double>(sy + 1, y1) - std::max<double>(sy, y0);
                for (int sx = int(x0); sx < in.width && sx < x1; ++sx) {
                    const double w = wy * (std::min<double>(sx + 1, x1) - std::max<double>(sx, x0));
                    for (int c = 0; c < 3; ++c)
                        sum[c] += w * in.At(sx, sy)[c];
                    area += w;
                }
            }
            for (int c = 0; c < 3; ++c)
                out.At(x, y)[c] = uint8_t(area > 0 ? std::lround(sum[c] / area) : 0);
        }
    }
    return out;
}

// The box of the pixels that are not white.
struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;   // half-open
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};
inline Box DrawnBox(const Rgb& page)
{
    Box b{page.width, page.height, 0, 0};
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x) {
            const uint8_t* p = page.At(x, y);
            if (p[0] < 250 || p[1] < 250 || p[2] < 250) {
                b.left = std::min(b.left, x);
                b.top = std::min(b.top, y);
                b.right = std::max(b.right, x + 1);
                b.bottom = std::max(b.bottom, y + 1);
            }
        }
    return b;
}

inline Rgb Crop(const Rgb& in, const Box& b)
{
    Rgb out;
    out.width = std::max(0, b.Width());
    out.height = std::max(0, b.Height());
    out.px.resize(size_t(out.width) * out.height * 3);
    for (int y = 0; y < out.height; ++y)
        std::memcpy(out.At(0, y), in.At(b.left, b.top + y), size_t(out.width) * 3);
    return out;
}

// Converts a fixture document to PNG through fpxconv: writes it to
// dir/name.fpx and converts it to dir/name.png with the extra arguments.
// Fails the test (and answers false) when any step does.
inline bool ConvertFixture(const TempDir& dir, const std::string& name, const fixture::FpxSpec& doc, Rgb* out,
                           const std::vector<std::string>& extra = {})
{
    std::string fpx = dir.File(name + ".fpx"), png = dir.File(name + ".png");
    if (!fixture::WriteFpx(fpx, doc)) {
        ADD_FAILURE() << "cannot write " << fpx;
        return false;
    }
    std::vector<std::string> args = extra;
    args.push_back(fpx);
    args.push_back(png);
    RunResult r = RunFpxconv(dir, args);
    if (r.status != 0) {
        ADD_FAILURE() << name << ": fpxconv exit " << r.status << ": " << r.err;
        return false;
    }
    if (!ReadPng(png, out)) {
        ADD_FAILURE() << name << ": cannot read " << png;
        return false;
    }
    return true;
}

}  // namespace e2e

#endif
