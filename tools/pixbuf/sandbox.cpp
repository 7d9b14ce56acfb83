// Resource limits, the seccomp filter (classic BPF over the system call
// number, for the architecture this is built for) and the bubblewrap command
// line of the thumbnailer's decoding process.
#include "sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <link.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>

namespace {

#if defined(__x86_64__)
// The value the kernel puts in seccomp_data.arch for calls made through this build's native system
// call interface. InstallSeccompFilter compares against it, because the same number names
// different calls on different architectures.
constexpr uint32_t kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kArchitecture = AUDIT_ARCH_AARCH64;
#elif defined(__i386__)
constexpr uint32_t kArchitecture = AUDIT_ARCH_I386;
#else
constexpr uint32_t kArchitecture = 0;   // no filter: the caller does not decode
#endif

// System calls that fail with EACCES: everything that names a file to open,
// make or change, and sockets. The numbers an architecture lacks are left out.
const long kRefused[] = {
#ifdef SYS_open
    SYS_open,
#endif
#ifdef SYS_creat
    SYS_creat,
#endif
    SYS_openat,
#ifdef SYS_openat2
    SYS_openat2,
#endif
    SYS_open_by_handle_at, SYS_name_to_handle_at, SYS_truncate,
#ifdef SYS_mkdir
    SYS_mkdir,
#endif
    SYS_mkdirat,
#ifdef SYS_unlink
    SYS_unlink,
#endif
    SYS_unlinkat,
#ifdef SYS_rmdir
    SYS_rmdir,
#endif
#ifdef SYS_rename
    SYS_rename,
#endif
    SYS_renameat,
#ifdef SYS_renameat2
    SYS_renameat2,
#endif
#ifdef SYS_link
    SYS_link,
#endif
    SYS_linkat,
#ifdef SYS_symlink
    SYS_symlink,
#endif
    SYS_symlinkat,
#ifdef SYS_chmod
    SYS_chmod,
#endif
    SYS_fchmodat,
#ifdef SYS_chown
    SYS_chown,
#endif
#ifdef SYS_lchown
    SYS_lchown,
#endif
    SYS_fchownat,
#ifdef SYS_mknod
    SYS_mknod,
#endif
    SYS_mknodat, SYS_utimensat, SYS_socket, SYS_socketpair, SYS_connect, SYS_bind, SYS_listen, SYS_accept4,
#ifdef SYS_accept
    SYS_accept,
#endif
};

// System calls that end the process: a decode has no business with them.
const long kFatal[] = {
    SYS_execve, SYS_execveat, SYS_ptrace, SYS_process_vm_readv, SYS_process_vm_writev, SYS_mount, SYS_umount2,
    SYS_pivot_root, SYS_chroot, SYS_unshare, SYS_setns, SYS_init_module, SYS_finit_module, SYS_delete_module,
    SYS_kexec_load, SYS_bpf, SYS_perf_event_open, SYS_keyctl, SYS_add_key, SYS_request_key, SYS_reboot,
    SYS_swapon, SYS_swapoff, SYS_userfaultfd,
#ifdef SYS_fanotify_init
    SYS_fanotify_init,
#endif
};

// Matches a prefix only at the start of the path, since rfind with position 0 looks nowhere else.
// The closing slash keeps whole names apart: "/usr/lib/a.so" matches, "/usrlocal/a.so" does not.
bool SystemFolder(const std::string& path)
{
    for (const char* prefix : {"/usr/", "/lib/", "/lib64/", "/lib32/", "/bin/", "/sbin/", "/etc/"})
        if (path.rfind(prefix, 0) == 0)
            return true;
    return false;
}

} // namespace

bool ApplyLimits(const DecodeLimits& limits)
{
    // The soft limit raises SIGXCPU and the hard one, a second later, SIGKILL, so a process that
    // handles the signal still ends: with the default of 20, at 20 and 21 seconds of processor
    // time.
    rlimit cpu{limits.cpuSeconds, limits.cpuSeconds + 1};
    if (setrlimit(RLIMIT_CPU, &cpu) != 0)
        return false;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    rlimit space{limits.addressSpaceBytes, limits.addressSpaceBytes};
    if (setrlimit(RLIMIT_AS, &space) != 0)
        return false;
#endif
    rlimit core{0, 0};
    setrlimit(RLIMIT_CORE, &core);
    return true;
}

// Has to run before InstallSeccompFilter, whose filter refuses the openat that opendir relies on.
void CloseOtherDescriptors(const std::vector<int>& kept)
{
    // The numbers are gathered first and closed afterwards, because closing during the walk would
    // change the directory being read and could close the descriptor readdir itself is using. That
    // descriptor is in the list too, though closedir has already released it.
    std::vector<int> open;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                open.push_back(std::atoi(entry->d_name));
        closedir(dir);
    }
    for (int fd : open)
        if (fd > 2 && std::find(kept.begin(), kept.end(), fd) == kept.end())
            close(fd);
}

bool InstallSeccompFilter()
{
    if (kArchitecture == 0)
        return false;
    std::vector<sock_filter> program;
    // The architecture is tested before the number is loaded, as the numbers below mean nothing
    // for another one. On a match the jump skips one instruction, the kill; otherwise it falls
    // into it.
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
#if defined(__x86_64__)
    // The x32 numbers would pass every comparison below.
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
#endif
    // Each number takes two instructions: on a match the jump goes 0 ahead, to the return,
    // otherwise 1 ahead, to the next pair. Keeping a return beside each test holds the offsets at
    // 1 however long the lists grow, where a shared return would run into the 8-bit limit of BPF
    // jump offsets. The low 16 bits of the returned value carry the errno.
    for (long number : kRefused) {
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (uint32_t)number, 0, 1));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA)));
    }
    for (long number : kFatal) {
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (uint32_t)number, 0, 1));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
    }
    // Reached only when no pair matched, so a call in neither list is allowed.
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog filter{(unsigned short)program.size(), program.data()};
    // Without this flag the kernel accepts a filter only from a process with CAP_SYS_ADMIN. It
    // cannot be cleared again, so it stays set even if the next step fails.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return false;
    // TSYNC puts the filter on all threads, not just the calling one. If a thread cannot be
    // synchronised the call returns that thread's id, a positive number, so the test is for 0
    // rather than for -1. The kernel copies the program, which may therefore go away with the
    // vector.
    return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &filter) == 0;
}

std::vector<std::string> BubblewrapCommand(const std::string& bwrap, const std::vector<std::string>& readOnly,
                                           const std::string& program, const std::vector<std::string>& args)
{
    // The first element is the bwrap program itself, so the list can serve as a whole argument
    // vector. The symlink targets are relative and resolve inside the new root: /lib leads to the
    // /usr/lib bound just before. The "try" form tolerates a missing ld.so.cache.
    std::vector<std::string> command = {bwrap,        "--unshare-all", "--die-with-parent", "--new-session",
                                        "--ro-bind",  "/usr",          "/usr",              "--symlink",
                                        "usr/lib",    "/lib",          "--symlink",         "usr/lib64",
                                        "/lib64",     "--symlink",     "usr/bin",           "/bin",
                                        "--ro-bind-try", "/etc/ld.so.cache", "/etc/ld.so.cache",
                                        "--proc",     "/proc",         "--dev",             "/dev"};
    // Each folder appears under the same path inside as outside, so absolute library paths stay
    // valid. Unlike the "try" form, this one makes bwrap fail if a folder does not exist.
    for (const std::string& folder : readOnly) {
        command.push_back("--ro-bind");
        command.push_back(folder);
        command.push_back(folder);
    }
    // Ends bwrap's own options, so nothing in program or args is read as one.
    command.push_back("--");
    command.push_back(program);
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

std::vector<std::string> LoadedObjectFolders()
{
    // A set, because several objects often share a folder; the result is sorted and free of
    // duplicates.
    std::set<std::string> folders;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            std::string path = info->dlpi_name ? info->dlpi_name : "";
            size_t slash = path.rfind('/');
            // The main program is reported with an empty name and the vDSO without a leading
            // slash, so both are passed over. "/opt/app/lib/libx.so" yields "/opt/app/lib".
            if (!path.empty() && path[0] == '/' && slash != std::string::npos && !SystemFolder(path))
                static_cast<std::set<std::string>*>(data)->insert(path.substr(0, slash));
            // Any other value would stop the walk at this object.
            return 0;
        },
        &folders);
    return std::vector<std::string>(folders.begin(), folders.end());
}
