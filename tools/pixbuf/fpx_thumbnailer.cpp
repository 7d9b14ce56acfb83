// fpx-thumbnailer: the desktop's thumbnailer for FlashPix files. Opens the
// input and the output, then decodes in a process of its own that can read
// only the one and write only the other: in bubblewrap's namespaces with the
// seccomp filter inside, or, where namespaces cannot be made (inside another
// sandbox, no user namespaces), under the seccomp filter alone; with a memory
// and a time limit either way. The decode is the GdkPixbuf loader's, with its
// size request (and its refusal of a picture far larger than asked).
//   fpx-thumbnailer [-s SIZE] INPUT OUTPUT
// FPX_THUMBNAILER_SANDBOX=seccomp skips bubblewrap (tests, or a desktop that
// knows it has no namespaces); FPX_THUMBNAILER_BWRAP names the bubblewrap
// program (default /usr/bin/bwrap); FPX_THUMBNAILER_REPORT=1 says on standard
// error how the decode was confined.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sandbox.h"

namespace {

constexpr int kDefaultSize = 128;
constexpr int kMaxSize = 2048;
// Input read at most: what the loader can take.
constexpr size_t kMaxInputBytes = 0x7fffffff;
// The decode gets this long in all before it is ended.
constexpr int kWallSeconds = 30;
// What a decoding process writes on its status pipe once it is confined.
constexpr char kConfined = 'C';

void Fail(const char* input, const std::string& why)
{
    std::fprintf(stderr, "fpx-thumbnailer: %s: %s\n", input, why.c_str());
}

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= (size_t)n;
    }
    return true;
}

gboolean SaveToFd(const gchar* data, gsize size, GError** error, gpointer fd)
{
    if (WriteAll(GPOINTER_TO_INT(fd), data, size))
        return TRUE;
    g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(errno), "%s", std::strerror(errno));
    return FALSE;
}

// Fits the picture into a box of side size, keeping its aspect ratio; a
// picture already inside the box keeps its size.
void FitBox(GdkPixbufLoader* loader, int width, int height, gpointer data)
{
    int side = GPOINTER_TO_INT(data);
    if (width <= side && height <= side)
        return;
    double scale = std::min((double)side / width, (double)side / height);
    gdk_pixbuf_loader_set_size(loader, std::max(1, (int)(width * scale + 0.5)), std::max(1, (int)(height * scale + 0.5)));
}

// The decode, confined: reads the input descriptor whole, loads it through
// the FlashPix loader at the size asked and writes a PNG to the output
// descriptor. Answers the exit status.
int Decode(int in, int out, int size, int status)
{
    // One decoding thread: a thumbnail is small, and the address-space limit
    // then holds no thread stacks and arenas it does not need.
    setenv("FPX_THREADS", "1", 1);
    // Everything that needs files is loaded before the filter goes on: the
    // FlashPix loader module and the PNG saver.
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("fpx", nullptr);
    if (!loader) {
        Fail("input", "the FlashPix loader is not installed");
        return 1;
    }
    g_signal_connect(loader, "size-prepared", G_CALLBACK(FitBox), GINT_TO_POINTER(size));
    CloseOtherDescriptors({in, out, status});
    if (!ApplyLimits(DecodeLimits{}) || !InstallSeccompFilter()) {
        Fail("input", "the decode cannot be confined, so it is not run");
        return 1;
    }
    if (status >= 0) {
        WriteAll(status, &kConfined, 1);
        close(status);
    }
    GError* error = nullptr;
    std::vector<guchar> buffer(1 << 16);
    size_t total = 0;
    bool ok = true;
    for (;;) {
        ssize_t n = read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        total += (size_t)n;
        if (total > kMaxInputBytes || !gdk_pixbuf_loader_write(loader, buffer.data(), (gsize)n, &error)) {
            ok = false;
            break;
        }
    }
    ok = gdk_pixbuf_loader_close(loader, ok && !error ? &error : nullptr) && ok;
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf) {
        char width[16], height[16];
        std::snprintf(width, sizeof width, "%d", gdk_pixbuf_get_width(pixbuf));
        std::snprintf(height, sizeof height, "%d", gdk_pixbuf_get_height(pixbuf));
        ok = gdk_pixbuf_save_to_callback(pixbuf, SaveToFd, GINT_TO_POINTER(out), "png", &error,
                                         "tEXt::Thumb::Image::Width", width, "tEXt::Thumb::Image::Height", height,
                                         nullptr);
    }
    if (!pixbuf || !ok)
        Fail("input", error ? error->message : "the picture cannot be decoded");
    if (error)
        g_error_free(error);
    g_object_unref(loader);
    return pixbuf && ok ? 0 : 1;
}

// Waits for the decoding process, ending it after kWallSeconds; its exit
// status (128 + signal when a signal ended it). *confined tells whether it
// reported itself confined on the status pipe.
int Await(pid_t child, int status, bool* confined)
{
    *confined = false;
    int waited = 0;
    for (int elapsed = 0; elapsed < kWallSeconds * 10; ++elapsed) {
        pollfd p{status, POLLIN, 0};
        if (!*confined && poll(&p, 1, 100) > 0) {
            char c = 0;
            if (read(status, &c, 1) == 1 && c == kConfined)
                *confined = true;
        } else if (*confined) {
            usleep(100000);
        }
        pid_t done = waitpid(child, &waited, WNOHANG);
        if (done == child)
            return WIFEXITED(waited) ? WEXITSTATUS(waited) : 128 + WTERMSIG(waited);
    }
    kill(child, SIGKILL);
    waitpid(child, &waited, 0);
    return 124;
}

// Runs the decode in a child process: through bubblewrap when bwrap is given,
// else forked and confined by the seccomp filter alone.
int RunDecode(const std::string& bwrap, int in, int out, int size, bool* confined)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return 1;
    pid_t child = fork();
    if (child < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return 1;
    }
    if (child == 0) {
        close(pipeFds[0]);
        if (bwrap.empty())
            _exit(Decode(in, out, size, pipeFds[1]));
        char self[4096];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0)
            _exit(1);
        self[n] = 0;
        std::string program = self;
        std::vector<std::string> shown = LoadedObjectFolders();
        shown.push_back(program.substr(0, program.rfind('/')));
        if (const char* cache = std::getenv("GDK_PIXBUF_MODULE_FILE")) {
            std::string file = cache;
            if (file.rfind('/') != std::string::npos)
                shown.push_back(file.substr(0, file.rfind('/')));
        }
        int err = dup(2);
        std::vector<std::string> command =
            BubblewrapCommand(bwrap, shown, program,
                              {"--decode", std::to_string(in), std::to_string(out), std::to_string(size),
                               std::to_string(pipeFds[1]), std::to_string(err)});
        std::vector<char*> argv;
        for (std::string& a : command)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // bubblewrap's own complaints (no namespaces here) are not ours to show.
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0)
            dup2(null, 2);
        execv(bwrap.c_str(), argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    int result = Await(child, pipeFds[0], confined);
    close(pipeFds[0]);
    return result;
}

std::string FindBubblewrap()
{
    if (const char* given = std::getenv("FPX_THUMBNAILER_BWRAP"))
        return access(given, X_OK) == 0 ? given : "";
    for (const char* path : {"/usr/bin/bwrap", "/bin/bwrap"})
        if (access(path, X_OK) == 0)
            return path;
    return "";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 7 && std::strcmp(argv[1], "--decode") == 0) {
        // Standard error comes as a descriptor of its own (bubblewrap's is
        // kept quiet).
        int err = std::atoi(argv[6]);
        if (err > 2 && dup2(err, 2) == 2)
            close(err);
        return Decode(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    }
    int size = kDefaultSize;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-s") == 0 && i + 1 < argc) {
            size = std::atoi(argv[++i]);
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.size() != 2 || size < 1 || size > kMaxSize) {
        std::fprintf(stderr, "usage: fpx-thumbnailer [-s SIZE] INPUT OUTPUT (SIZE 1 to %d, default %d)\n", kMaxSize,
                     kDefaultSize);
        return 2;
    }
    const char* inputName = files[0];
    const char* outputName = files[1];
    // A file:// name (the desktop's %u) is the path after the scheme.
    if (std::strncmp(inputName, "file://", 7) == 0)
        inputName += 7;
    int in = open(inputName, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    struct stat info{};
    if (in < 0 || fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        Fail(inputName, in < 0 ? std::strerror(errno) : "not a regular file");
        return 1;
    }
    fcntl(in, F_SETFL, 0);
    int out = open(outputName, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0644);
    if (out < 0) {
        Fail(outputName, std::strerror(errno));
        return 1;
    }
    // The loader module is loaded here as well, so that its folder is among
    // those the sandbox shows; the loader is kept (never closed: closing it
    // would run a load of nothing).
    static GdkPixbufLoader* const kModuleHeld = gdk_pixbuf_loader_new_with_type("fpx", nullptr);
    (void)kModuleHeld;
    const char* mode = std::getenv("FPX_THUMBNAILER_SANDBOX");
    const std::string bwrap = mode && std::strcmp(mode, "seccomp") == 0 ? "" : FindBubblewrap();
    bool confined = false, namespaces = false;
    int status = 1;
    if (!bwrap.empty())
        status = RunDecode(bwrap, in, out, size, &confined);
    namespaces = confined;
    // No namespaces to be had (bubblewrap ended before the decode began):
    // the seccomp filter alone.
    if (!confined) {
        if (ftruncate(out, 0) != 0 || lseek(out, 0, SEEK_SET) != 0 || lseek(in, 0, SEEK_SET) != 0)
            return 1;
        status = RunDecode("", in, out, size, &confined);
    }
    if (const char* report = std::getenv("FPX_THUMBNAILER_REPORT"); report && *report == '1' && confined)
        std::fprintf(stderr, "fpx-thumbnailer: decoded under %s\n",
                     namespaces ? "bubblewrap and the seccomp filter" : "the seccomp filter alone");
    close(in);
    if (close(out) != 0 || status != 0) {
        if (status == 124)
            Fail(inputName, "the decode took too long and was ended");
        else if (status > 128)
            Fail(inputName, "the decode was ended by signal " + std::to_string(status - 128));
        unlink(outputName);
        return 1;
    }
    return 0;
}
