// Helpers of the compound-file tests: SHA-256, the olefile lister
// (olefile_dump.py run with /usr/bin/python3) and reading a stream by path.
#ifndef CFB_TEST_UTIL_H
#define CFB_TEST_UTIL_H

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <zavpic32.h>

#include "fixture/sha256.h"

namespace cfbtest {

namespace fs = std::filesystem;

using fixture::Sha256Hex;

struct ListedStream {
    std::vector<std::string> path;   // storage names, then the stream's
    long size = 0;
    std::string sha256;
};

inline std::string FromHex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back((char)std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Runs the olefile lister on file. Answers false (with why) when olefile is
// unavailable; a listing that cannot be parsed fails the test.
inline bool ListWithOlefile(const fs::path& file, std::vector<ListedStream>* out, std::string* why)
{
    std::string command = "/usr/bin/python3 '" FPX_SOURCE_DIR "/tests/support/olefile_dump.py' '" +
                          file.string() + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        *why = "cannot run /usr/bin/python3";
        return false;
    }
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    int status = pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 3 || WEXITSTATUS(status) == 127) {
        *why = "python3-olefile is not available";
        return false;
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "olefile could not read " << file;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        size_t tab1 = line.find('\t'), tab2 = line.rfind('\t');
        if (tab1 == std::string::npos || tab1 == tab2) {
            ADD_FAILURE() << "bad lister line: " << line;
            continue;
        }
        ListedStream s;
        std::string name = line.substr(0, tab1);
        if (name == "-")
            continue;   // a name outside the 8-bit range cannot be asked for
        for (size_t p = 0; p <= name.size();) {
            size_t slash = name.find('/', p);
            if (slash == std::string::npos)
                slash = name.size();
            s.path.push_back(FromHex(name.substr(p, slash - p)));
            p = slash + 1;
        }
        s.size = std::stol(line.substr(tab1 + 1, tab2 - tab1 - 1));
        s.sha256 = line.substr(tab2 + 1);
        out->push_back(s);
    }
    return true;
}

// The whole stream at path under file, or false when any step fails. Every
// handle opened on the way is closed again.
inline bool ReadStreamAt(ZavHandle file, const std::vector<std::string>& path, std::vector<uint8_t>* bytes)
{
    std::vector<ZavHandle> storages;
    ZavHandle parent = file;
    bool ok = true;
    for (size_t i = 0; ok && i + 1 < path.size(); ++i) {
        ZavHandle s = OpenStorage(parent, path[i].c_str());
        ok = s != 0;
        if (ok) {
            storages.push_back(s);
            parent = s;
        }
    }
    if (ok) {
        ZavHandle stream = OpenStream(parent, path.back().c_str());
        ok = stream != 0;
        if (ok) {
            int32_t size = StreamSize(stream);
            bytes->assign(size > 0 ? size : 0, 0);
            uint8_t extra = 0;
            ok = size >= 0 && ReadBlock(stream, bytes->data(), size) == size && ReadBytes(stream, &extra, 1) == 0;
            EXPECT_EQ(CloseStream(stream), 0);
        }
    }
    for (auto it = storages.rbegin(); it != storages.rend(); ++it)
        EXPECT_EQ(CloseStorage(*it), 0);
    return ok;
}

}  // namespace cfbtest

#endif
