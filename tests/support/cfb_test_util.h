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

namespace cfbtest {

namespace fs = std::filesystem;

// SHA-256 of a byte string, as lowercase hex.
inline std::string Sha256Hex(const std::vector<uint8_t>& data)
{
    static const uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::vector<uint8_t> m(data);
    uint64_t bits = (uint64_t)data.size() * 8;
    m.push_back(0x80);
    while (m.size() % 64 != 56)
        m.push_back(0);
    for (int i = 7; i >= 0; --i)
        m.push_back(uint8_t(bits >> (i * 8)));
    auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
    for (size_t off = 0; off < m.size(); off += 64) {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = (uint32_t)m[off + i * 4] << 24 | (uint32_t)m[off + i * 4 + 1] << 16 |
                   (uint32_t)m[off + i * 4 + 2] << 8 | m[off + i * 4 + 3];
        for (int i = 16; i < 64; ++i) {
            uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int i = 0; i < 64; ++i) {
            uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            hh = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
        }
        h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += hh;
    }
    char hex[65];
    for (int i = 0; i < 8; ++i)
        snprintf(hex + i * 8, 9, "%08x", h[i]);
    return hex;
}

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
