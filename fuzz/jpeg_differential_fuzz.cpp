// libFuzzer target comparing the tile decoder with the reference copy kept in
// tests/jpeg/reference_decoder/ (the byte-at-a-time decoder). Input as for
// jpeg_tile_fuzz: sampling byte, flags (bit 0 opacity output, bits 1-2 room of
// 4096 << n), a 16-bit big-endian blob length, the JPEG-tables blob, the tile;
// the tile is decoded twice in a row with the same sets (tables a tile
// defines stay for the next). Traps when codes or output bytes differ.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <zavpic32.h>

#include "jpeg/jpeg_internal.h"
#include "reference_jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size > (1u << 20))
        return 0;
    const int32_t samplingByte = data[0];
    const int32_t convertOpacity = data[1] & 1;
    const uint32_t room = 4096u << ((data[1] >> 1) & 3);
    size_t blobLength = static_cast<size_t>(data[2]) << 8 | data[3];
    if (blobLength > size - 4)
        blobLength = size - 4;
    const uint8_t* blob = data + 4;
    const uint8_t* tile = blob + blobLength;
    const size_t tileLength = size - 4 - blobLength;
    static int16_t tableValues[5][256];
    static bool tablesMade = false;
    if (!tablesMade) {
        for (int t = 0; t < 5; t++)
            for (int i = 0; i < 256; i++)
                tableValues[t][i] = static_cast<int16_t>((i * (37 + 11 * t) + 91 * t) % 700 - 200);
        tablesMade = true;
    }
    int16_t* const tables[5] = {tableValues[0], tableValues[1], tableValues[2], tableValues[3], tableValues[4]};

    JpegTableSet product{}, reference{};
    ZavHandle a = ZavOpenMemoryStream(blob, static_cast<uint32_t>(blobLength));
    ZavHandle b = ZavOpenMemoryStream(blob, static_cast<uint32_t>(blobLength));
    SetByteOrder(a, ZAV_BIG_ENDIAN);
    SetByteOrder(b, ZAV_BIG_ENDIAN);
    if (ParseJpegTables(product.slots, product.slots + kQuantSlot, a) !=
        reference_jpeg::ParseJpegTables(reference.slots, reference.slots + kQuantSlot, b))
        __builtin_trap();
    CloseStream(a);
    CloseStream(b);

    for (int pass = 0; pass < 2; pass++) {
        std::vector<uint8_t> outA(room + 32, 0xCD), outB(room + 32, 0xCD);
        a = ZavOpenMemoryStream(tile, static_cast<uint32_t>(tileLength));
        b = ZavOpenMemoryStream(tile, static_cast<uint32_t>(tileLength));
        SetByteOrder(a, ZAV_BIG_ENDIAN);
        SetByteOrder(b, ZAV_BIG_ENDIAN);
        int32_t codeA = DecodeJpegTile(a, &product, outA.data(), room, samplingByte, tables, convertOpacity);
        int32_t codeB =
            reference_jpeg::DecodeJpegTile(b, &reference, outB.data(), room, samplingByte, tables, convertOpacity);
        CloseStream(a);
        CloseStream(b);
        if (codeA != codeB || outA != outB) {
            std::fprintf(stderr, "pass %d: codes %d and %d, output %s\n", pass, codeA, codeB,
                         outA == outB ? "equal" : "differs");
            __builtin_trap();
        }
    }
    ReleaseJpegTableSets(&product, 1);
    reference_jpeg::ReleaseJpegTableSets(&reference, 1);
    return 0;
}
