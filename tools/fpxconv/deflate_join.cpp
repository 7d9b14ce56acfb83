// Walks raw deflate blocks without producing their output: block headers,
// code-length tables and every code's length and extra bits, with a lookup
// table for short codes and a canonical walk for the rest.
#include "deflate_join.h"

#include <cstring>

namespace {

constexpr int kLengthFastBits = 11;   // literal and length codes
constexpr int kDistanceFastBits = 8;
constexpr int kMaxBits = 15;

// Bits least significant first, read from a buffer of up to 64 bits. Past
// the end it reads zeros, and overrun tells once it has gone past.
struct Bits {
    const uint8_t* data;
    size_t size, next = 0;   // next byte to load
    uint64_t buffer = 0;
    int count = 0;           // bits in buffer
    bool overrun = false;

    // At least 56 bits in the buffer: enough for one length and distance
    // with their extra bits.
    void Fill()
    {
        if (count >= 56)
            return;
        if (next + 8 <= size) {
            uint64_t word;
            std::memcpy(&word, data + next, 8);   // little-endian hosts only, as the rest of the tools
            buffer |= word << count;
            next += (size_t)((63 - count) >> 3);
            count |= 56;
            return;
        }
        while (count <= 56) {
            if (next >= size + 8) {
                overrun = true;
                return;
            }
            buffer |= (uint64_t)(next < size ? data[next] : 0) << count;
            ++next;
            count += 8;
        }
    }
    uint64_t Consumed() const { return (uint64_t)next * 8 - (uint64_t)count; }
    uint32_t Peek(int n) const { return (uint32_t)(buffer & ((uint64_t(1) << n) - 1)); }
    void Drop(int n)
    {
        buffer >>= n;
        count -= n;
    }
    // n <= 32 bits, after a Fill that covers them.
    uint32_t Take(int n)
    {
        uint32_t v = Peek(n);
        Drop(n);
        return v;
    }
    uint32_t FillTake(int n)
    {
        Fill();
        return Take(n);
    }
};

// A canonical Huffman code: symbols by code, and a table of the first
// fastBits bits (entry: symbol << 4 | length, 0 for a longer code).
struct Code {
    int fastBits = kLengthFastBits;
    uint16_t counts[kMaxBits + 1];
    uint16_t symbols[320];
    uint16_t fast[1 << kLengthFastBits];

    // False for an over-subscribed or (beyond one code) incomplete code.
    bool Build(const uint8_t* lengths, int n)
    {
        std::memset(counts, 0, sizeof counts);
        for (int i = 0; i < n; ++i)
            ++counts[lengths[i]];
        counts[0] = 0;
        int left = 1, used = 0;
        for (int len = 1; len <= kMaxBits; ++len) {
            left <<= 1;
            left -= counts[len];
            used += counts[len];
            if (left < 0)
                return false;
        }
        if (left > 0 && used > 1)
            return false;
        uint16_t offsets[kMaxBits + 2];
        offsets[1] = 0;
        for (int len = 1; len <= kMaxBits; ++len)
            offsets[len + 1] = (uint16_t)(offsets[len] + counts[len]);
        for (int i = 0; i < n; ++i)
            if (lengths[i])
                symbols[offsets[lengths[i]]++] = (uint16_t)i;
        // The fast table: codes are read most significant bit first, so
        // each code's bits are reversed into the table's index.
        std::memset(fast, 0, sizeof(fast[0]) << fastBits);
        uint32_t code = 0;
        int index = 0;
        for (int len = 1; len <= fastBits; ++len) {
            for (int k = 0; k < counts[len]; ++k, ++index, ++code) {
                uint32_t reversed = 0;
                for (int b = 0; b < len; ++b)
                    reversed |= ((code >> b) & 1) << (len - 1 - b);
                for (uint32_t fill = reversed; fill < (1u << fastBits); fill += 1u << len)
                    fast[fill] = (uint16_t)(symbols[index] << 4 | len);
            }
            code <<= 1;
        }
        return true;
    }

    // The next symbol, or -1 for bits that are no code; the buffer holds
    // at least 15 bits.
    int Decode(Bits* in) const
    {
        uint16_t entry = fast[in->Peek(fastBits)];
        if (entry) {
            in->Drop(entry & 15);
            return entry >> 4;
        }
        int code = 0, first = 0, index = 0;
        for (int len = 1; len <= kMaxBits; ++len) {
            code |= (int)in->Take(1);
            int count = counts[len];
            if (code - count < first)
                return symbols[index + (code - first)];
            index += count;
            first += count;
            first <<= 1;
            code <<= 1;
        }
        return -1;
    }
};

constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The codes of one block to their end code; false on a bad symbol. After
// each fill, up to three literals found in the fast table are taken before
// the next (33 of the 56 bits), the common case in image data.
bool WalkCodes(Bits* in, const Code& lengths, const Code& distances)
{
    auto literal = [](uint16_t entry) { return (uint32_t)entry - 1u < (256u << 4) - 1u; };
    for (;;) {
        in->Fill();
        if (in->overrun)
            return false;
        uint16_t entry = lengths.fast[in->Peek(kLengthFastBits)];
        if (literal(entry)) {
            in->Drop(entry & 15);
            entry = lengths.fast[in->Peek(kLengthFastBits)];
            if (literal(entry)) {
                in->Drop(entry & 15);
                entry = lengths.fast[in->Peek(kLengthFastBits)];
                if (literal(entry))
                    in->Drop(entry & 15);
            }
            continue;
        }
        int symbol = lengths.Decode(in);
        if (symbol < 256) {
            if (symbol < 0)
                return false;
            continue;
        }
        if (symbol == 256)
            return !in->overrun;
        symbol -= 257;
        if (symbol >= 29)
            return false;
        in->Take(kLengthExtra[symbol]);
        int distance = distances.Decode(in);
        if (distance < 0 || distance >= 30)
            return false;
        in->Take(kDistanceExtra[distance]);
    }
}

bool DynamicCodes(Bits* in, Code* lengths, Code* distances)
{
    static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    in->Fill();
    const int nlen = (int)in->Take(5) + 257, ndist = (int)in->Take(5) + 1, ncode = (int)in->Take(4) + 4;
    if (nlen > 286 || ndist > 30)
        return false;
    uint8_t sizes[320] = {};
    for (int i = 0; i < ncode; ++i)
        sizes[kOrder[i]] = (uint8_t)in->FillTake(3);
    Code codeLengths;
    codeLengths.fastBits = 7;   // the longest code-length code
    if (!codeLengths.Build(sizes, 19))
        return false;
    uint8_t all[320] = {};
    for (int i = 0; i < nlen + ndist;) {
        in->Fill();
        int symbol = codeLengths.Decode(in);
        if (symbol < 0 || in->overrun)
            return false;
        if (symbol < 16) {
            all[i++] = (uint8_t)symbol;
            continue;
        }
        int repeat, value = 0;
        if (symbol == 16) {
            if (i == 0)
                return false;
            value = all[i - 1];
            repeat = 3 + (int)in->Take(2);
        } else if (symbol == 17) {
            repeat = 3 + (int)in->Take(3);
        } else {
            repeat = 11 + (int)in->Take(7);
        }
        if (i + repeat > nlen + ndist)
            return false;
        while (repeat--)
            all[i++] = (uint8_t)value;
    }
    if (all[256] == 0)
        return false;   // no end code
    return lengths->Build(all, nlen) && distances->Build(all + nlen, ndist);
}

} // namespace

bool FindDeflateEnd(const uint8_t* data, size_t size, DeflateEnd* end)
{
    Bits in{data, size};
    static Code fixed[2];
    static const bool built = [] {
        uint8_t sizes[320];
        for (int i = 0; i < 288; ++i)
            sizes[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        fixed[0].Build(sizes, 288);
        for (int i = 0; i < 30; ++i)
            sizes[i] = 5;
        fixed[1].fastBits = kDistanceFastBits;
        fixed[1].Build(sizes, 30);
        return true;
    }();
    (void)built;
    Code lengths, distances;
    distances.fastBits = kDistanceFastBits;
    for (;;) {
        in.Fill();
        const uint64_t header = in.Consumed();
        const bool final = in.Take(1) != 0;
        const uint32_t type = in.Take(2);
        bool ok;
        if (type == 0) {
            in.Drop(in.count % 8);   // to the byte boundary
            in.Fill();
            const uint32_t length = in.Take(16), check = in.Take(16);
            const uint64_t at = in.Consumed() / 8;   // on a byte boundary here
            ok = (length ^ 0xFFFF) == check && at + length <= size;
            if (ok) {   // past the stored bytes
                in.next = (size_t)(at + length);
                in.buffer = 0;
                in.count = 0;
            }
        } else if (type == 1) {
            ok = WalkCodes(&in, fixed[0], fixed[1]);
        } else if (type == 2) {
            ok = DynamicCodes(&in, &lengths, &distances) && WalkCodes(&in, lengths, distances);
        } else {
            ok = false;
        }
        if (!ok || in.overrun || in.Consumed() > (uint64_t)size * 8)
            return false;
        if (final) {
            end->finalBit = header;
            end->endBit = in.Consumed();
            return true;
        }
    }
}

bool MakeDeflateContinuable(std::vector<uint8_t>* bytes)
{
    DeflateEnd end;
    if (!FindDeflateEnd(bytes->data(), bytes->size(), &end))
        return false;
    (*bytes)[(size_t)(end.finalBit / 8)] &= (uint8_t) ~(1u << (end.finalBit % 8));
    // An empty stored block: three zero header bits from the end, then zeros
    // to the byte boundary, then its length 0 and the length's complement.
    const uint64_t afterHeader = end.endBit + 3;
    bytes->resize((size_t)((afterHeader + 7) / 8));
    if (end.endBit % 8)
        (*bytes)[(size_t)(end.endBit / 8)] &= (uint8_t)((1u << (end.endBit % 8)) - 1);
    for (size_t i = (size_t)((end.endBit + 7) / 8); i < bytes->size(); ++i)
        (*bytes)[i] = 0;
    static const uint8_t kEmpty[4] = {0x00, 0x00, 0xFF, 0xFF};
    bytes->insert(bytes->end(), kEmpty, kEmpty + 4);
    return true;
}
