// The confinement of the thumbnailer's decoding process: resource limits, a
// seccomp filter that leaves it the descriptors it holds and nothing more,
// and the bubblewrap command line that runs it in namespaces of its own
// besides.
#ifndef FPX_TOOLS_SANDBOX_H
#define FPX_TOOLS_SANDBOX_H

#include <cstdint>
#include <string>
#include <vector>

// Limits of one decode: its address space and processor time.
struct DecodeLimits {
    uint64_t addressSpaceBytes = uint64_t(1) << 30;
    unsigned cpuSeconds = 20;
};

// Applies the limits to this process (the address-space limit is left out in
// a sanitized build, whose shadow memory needs more); false when one cannot
// be set.
bool ApplyLimits(const DecodeLimits& limits);

// Closes every descriptor but those kept (and standard input, output, error).
void CloseOtherDescriptors(const std::vector<int>& kept);

// Installs the filter, for this process and whatever it starts: opening,
// creating, renaming or removing any file, and making or using a socket,
// fail with EACCES; running a program, tracing, mounting, new namespaces,
// kernel modules and the like end the process at once. Reading and writing
// the descriptors it holds, memory and threads stay. False when the kernel
// refuses it (the caller must then not decode).
bool InstallSeccompFilter();

// The bubblewrap arguments that run program with args in namespaces of its
// own (no network, no other processes, nothing of the file system but the
// system's libraries and the folders given, all read only), dying with its
// parent. Descriptors it inherits stay open.
std::vector<std::string> BubblewrapCommand(const std::string& bwrap, const std::vector<std::string>& readOnly,
                                           const std::string& program, const std::vector<std::string>& args);

// The folders of every shared object loaded into this process that lie
// outside the system's folders (/usr, /lib...), for the sandbox to show.
std::vector<std::string> LoadedObjectFolders();

#endif
