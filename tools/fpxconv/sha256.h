// SHA-256 for fpxconv's report: the digests of each input and output, so that
// runs can be compared file by file.
#ifndef FPXCONV_SHA256_H
#define FPXCONV_SHA256_H

#include <cstddef>
#include <cstdint>
#include <string>

class Sha256 {
public:
    Sha256();
    void Add(const void* data, size_t size);
    // The digest as 64 lowercase hex digits; the object is spent afterwards.
    std::string Hex();

private:
    void Block(const uint8_t* block);
    uint32_t state_[8];
    uint8_t pending_[64];
    size_t pendingBytes_ = 0;
    uint64_t totalBytes_ = 0;
};

// The digest of the bytes read from fd from its start (pread, so the file
// position is left alone) and their count; false when a read fails.
bool Sha256OfFile(int fd, std::string* hex, uint64_t* size);

#endif
