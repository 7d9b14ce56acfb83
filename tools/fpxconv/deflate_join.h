// Joining raw deflate streams compressed on their own into one stream: a
// walk over a complete stream's blocks finds its last block's header and the
// bit where its end code stops, so that the last block can be made not final
// and the stream continued on a byte boundary (as zlib's sync flush does).
#ifndef FPXCONV_DEFLATE_JOIN_H
#define FPXCONV_DEFLATE_JOIN_H

#include <cstddef>
#include <cstdint>
#include <vector>

// Where a complete raw deflate stream's last block begins (the bit of its
// final flag, counted from bit 0 of byte 0, least significant bit first) and
// the bit after its end. False when the bytes are no complete stream.
struct DeflateEnd {
    uint64_t finalBit = 0, endBit = 0;
};
bool FindDeflateEnd(const uint8_t* data, size_t size, DeflateEnd* end);

// Makes the complete raw deflate stream in bytes continuable: its final flag
// cleared and an empty stored block after its end, so that it stops on a byte
// boundary where the next stream's bytes may follow. False (bytes unchanged)
// when the bytes are no complete stream.
bool MakeDeflateContinuable(std::vector<uint8_t>* bytes);

#endif
