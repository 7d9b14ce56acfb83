// Helpers of the JPEG tests: memory streams, live-counter checks, table sets
// that release themselves, Huffman tables built in memory, and a small
// writer for hand-made JPEG streams with flat Huffman tables.
#ifndef FPX_TESTS_JPEG_TEST_SUPPORT_H
#define FPX_TESTS_JPEG_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <w32_test.h>
#include <zavpic32.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "jpeg/jpeg_internal.h"

namespace jpegtest {

using Bytes = std::vector<uint8_t>;

// A big-endian stream over bytes that outlive it.
struct MemoryStream {
    ZavHandle handle = 0;
    explicit MemoryStream(const Bytes& bytes)
    {
        handle = ZavOpenMemoryStream(bytes.data(), static_cast<uint32_t>(bytes.size()));
        if (handle)
            SetByteOrder(handle, ZAV_BIG_ENDIAN);
    }
    ~MemoryStream()
    {
        if (handle)
            CloseStream(handle);
    }
    int32_t Position() const { return TellStream(handle); }
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;
};

// Global and local blocks and support handles at construction; Check()
// expects them back at those values.
struct LiveCounts {
    int32_t global = W32LiveGlobalBlocks();
    int32_t local = W32LiveLocalBlocks();
    int32_t handles = ZavLiveHandles();
    void Check(const char* what = "") const
    {
        EXPECT_EQ(W32LiveGlobalBlocks(), global) << what;
        EXPECT_EQ(W32LiveLocalBlocks(), local) << what;
        EXPECT_EQ(ZavLiveHandles(), handles) << what;
    }
};

// A table set released at scope end.
struct TableSet {
    JpegTableSet set{};
    ~TableSet() { ReleaseJpegTableSets(&set, 1); }
    int32_t Parse(const Bytes& blob)
    {
        MemoryStream stream(blob);
        return ParseJpegTables(set.slots, set.slots + kQuantSlot, stream.handle);
    }
};

// A Huffman table built in memory (the layout of the table blocks).
struct MemoryHuffman {
    std::vector<uint32_t> storage;   // 32-bit words keep the table aligned
    int32_t code = 0;
    MemoryHuffman(const uint8_t bits[16], const std::vector<uint8_t>& values)
    {
        storage.assign((kHuffmanFixedBytes + values.size() + 3) / 4 + 1, 0);
        HuffmanTable* t = table();
        for (int i = 0; i < 16; i++)
            t->bits[i] = bits[i];
        for (size_t i = 0; i < values.size(); i++)
            HuffmanValues(t)[i] = values[i];
        code = BuildHuffmanDecoder(t, static_cast<int32_t>(values.size()));
    }
    HuffmanTable* table() { return reinterpret_cast<HuffmanTable*>(storage.data()); }
};

// Flat tables: DC symbols 0..15 each coded by its 4-bit value, AC symbols
// 0..254 by their 8-bit value (255 by the 9-bit code 0x1FE), so a hand-made
// stream writes symbols as plain bit fields.
inline Bytes FlatDcBits()
{
    Bytes bits(16, 0);
    bits[3] = 16;
    return bits;
}
inline Bytes FlatDcValues()
{
    Bytes v;
    for (int i = 0; i < 16; i++)
        v.push_back(static_cast<uint8_t>(i));
    return v;
}
// MSB-first bit writer with byte stuffing; Finish pads with 1-bits.
struct BitWriter {
    Bytes bytes;
    uint32_t buffer = 0;
    int count = 0;
    void Put(uint32_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; i--) {
            buffer = (buffer << 1) | ((value >> i) & 1u);
            if (++count == 8) {
                bytes.push_back(static_cast<uint8_t>(buffer));
                if (buffer == 0xFF)
                    bytes.push_back(0);
                buffer = 0;
                count = 0;
            }
        }
    }
    Bytes Finish()
    {
        while (count != 0)
            Put(1, 1);
        return bytes;
    }
};

// Writer of marker segments.
struct StreamWriter {
    Bytes bytes;
    void Word(uint16_t w)
    {
        bytes.push_back(static_cast<uint8_t>(w >> 8));
        bytes.push_back(static_cast<uint8_t>(w));
    }
    void Raw(const Bytes& b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
    void Segment(uint16_t marker, const Bytes& payload)
    {
        Word(marker);
        Word(static_cast<uint16_t>(payload.size() + 2));
        Raw(payload);
    }
    void Soi() { Word(0xFFD8); }
    void Eoi() { Word(0xFFD9); }
    // DQT of one 8-bit table, every value the same.
    void Dqt(int destination, uint8_t value)
    {
        Bytes p{static_cast<uint8_t>(destination)};
        p.insert(p.end(), 64, value);
        Segment(0xFFDB, p);
    }
    // DHT of the flat DC table (destination 0) and a flat AC table
    // (destination 0) whose symbols are 8-bit codes: 255 codes of 8 bits for
    // symbols 0..254 and two codes of 9 bits (0x1FE: symbol 255, 0x1FF unused).
    void FlatTables()
    {
        Bytes p{0x00};
        Bytes dcBits = FlatDcBits();
        p.insert(p.end(), dcBits.begin(), dcBits.end());
        for (int i = 0; i < 16; i++)
            p.push_back(static_cast<uint8_t>(i));
        p.push_back(0x10);
        for (int i = 0; i < 16; i++)
            p.push_back(i == 7 ? 255 : (i == 8 ? 1 : 0));
        for (int i = 0; i < 256; i++)
            p.push_back(static_cast<uint8_t>(i));
        Segment(0xFFC4, p);
    }
    struct Component {
        uint8_t id, sampling, quant;
    };
    void Sof(uint16_t marker, uint16_t width, uint16_t height, const std::vector<Component>& components)
    {
        Bytes p{8, static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height),
                static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width),
                static_cast<uint8_t>(components.size())};
        for (const Component& c : components) {
            p.push_back(c.id);
            p.push_back(c.sampling);
            p.push_back(c.quant);
        }
        Segment(marker, p);
    }
    struct ScanComponent {
        uint8_t id, tables;
    };
    void Sos(const std::vector<ScanComponent>& components, uint8_t ss = 0, uint8_t se = 63, uint8_t ahal = 0)
    {
        Bytes p{static_cast<uint8_t>(components.size())};
        for (const ScanComponent& c : components) {
            p.push_back(c.id);
            p.push_back(c.tables);
        }
        p.push_back(ss);
        p.push_back(se);
        p.push_back(ahal);
        Segment(0xFFDA, p);
    }
    void Rst(int n) { Word(static_cast<uint16_t>(0xFFD0 + (n & 7))); }
    void Dri(uint16_t interval) { Segment(0xFFDD, {static_cast<uint8_t>(interval >> 8), static_cast<uint8_t>(interval)}); }
};

// Symbols of the flat tables.
inline void PutDc(BitWriter* w, int category, uint32_t bits)
{
    w->Put(static_cast<uint32_t>(category), 4);
    w->Put(bits, category);
}
inline void PutAc(BitWriter* w, int symbol)
{
    if (symbol == 255)
        w->Put(0x1FE, 9);
    else
        w->Put(static_cast<uint32_t>(symbol), 8);
}
// The magnitude bits of a value of category `category` (T.81 F.1.2.1).
inline uint32_t MagnitudeBits(int value, int category)
{
    return value >= 0 ? static_cast<uint32_t>(value) : static_cast<uint32_t>(value + (1 << category) - 1);
}
inline int Category(int value)
{
    int magnitude = value < 0 ? -value : value, c = 0;
    while (magnitude) {
        c++;
        magnitude >>= 1;
    }
    return c;
}
// One baseline block with the flat tables: DC difference, then (zig-zag position, value) pairs, then EOB.
inline void PutBlock(BitWriter* w, int dcDiff, std::initializer_list<std::pair<int, int>> ac = {})
{
    int dcCat = Category(dcDiff);
    PutDc(w, dcCat, MagnitudeBits(dcDiff, dcCat));
    int k = 1;
    for (auto [position, value] : ac) {
        int run = position - k;
        while (run > 15) {
            PutAc(w, 0xF0);
            run -= 16;
        }
        int cat = Category(value);
        PutAc(w, (run << 4) | cat);
        w->Put(MagnitudeBits(value, cat), cat);
        k = position + 1;
    }
    if (k < 64)
        PutAc(w, 0x00);
}

// Decodes a whole tile from bytes into out (resized to outSize, filled with fill).
inline int32_t DecodeTile(const Bytes& tile, JpegTableSet* set, Bytes* out, uint32_t outSize, int32_t samplingByte,
                          int16_t* const tables[5] = nullptr, int32_t convertOpacity = 0, uint8_t fill = 0xCD)
{
    MemoryStream stream(tile);
    out->assign(outSize + 16, fill);
    return DecodeJpegTile(stream.handle, set, out->data(), outSize, samplingByte, tables,
                          convertOpacity);
}

}  // namespace jpegtest

#endif
