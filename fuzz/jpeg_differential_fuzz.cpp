// libFuzzer target comparing the tile decoder with the reference copy kept in
// tests/jpeg/reference_decoder/ (the byte-at-a-time decoder). Input as for
// jpeg_tile_fuzz: sampling byte, flags (bit 0 opacity output, bits 1-2 room of
// 4096 << n), a 16-bit big-endian blob length, the JPEG-tables blob, the tile;
// the tile is decoded twice in a row with the same sets (tables a tile
// defines stay for the next). With flags bit 3 the second decode asks for RGB
// (complemented with bit 4) in the room the first baseline frame fills, and a
// converted output is compared with the reference's after the reference YCbCr
// conversion. Traps when codes or output bytes differ.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <zavpic32.h>

#include "jpeg/jpeg_internal.h"
#include "reference_jpeg.h"
#include "../../render/reference_colour/reference_colour.h"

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

    static int16_t ycbcr[4][256];
    static bool ycbcrMade = false;
    if (!ycbcrMade) {
        reference_colour::BuildYCbCrTables(ycbcr[0], ycbcr[1], ycbcr[2], ycbcr[3]);
        ycbcrMade = true;
    }
    const int32_t rgbRequest = (data[1] >> 3) & 1 ? kJpegToRgb | ((data[1] >> 4) & 1 ? kJpegRgbComplement : 0) : 0;
    uint32_t rgbRoom = room;
    const uint32_t hs = (samplingByte >> 4) & 15, vs = samplingByte & 15;
    for (size_t i = 0; rgbRequest && hs && vs && i + 9 <= tileLength; i++)
        if (tile[i] == 0xFF && tile[i + 1] == 0xC0) {
            const uint32_t lines = tile[i + 5] << 8 | tile[i + 6], samples = tile[i + 7] << 8 | tile[i + 8];
            const uint64_t filled = static_cast<uint64_t>((samples + 8 * hs - 1) / (8 * hs) * 8 * hs) *
                                    ((lines + 8 * vs - 1) / (8 * vs) * 8 * vs) * 3;
            if (filled > 0 && filled <= (1u << 22))
                rgbRoom = static_cast<uint32_t>(filled);
            break;
        }
    for (int pass = 0; pass < 2; pass++) {
        const int32_t request = pass == 1 ? rgbRequest : 0;
        const uint32_t passRoom = request ? rgbRoom : room;
        int32_t rgbDone = 0;
        std::vector<uint8_t> outA(passRoom + 32, 0xCD), outB(passRoom + 32, 0xCD);
        a = ZavOpenMemoryStream(tile, static_cast<uint32_t>(tileLength));
        b = ZavOpenMemoryStream(tile, static_cast<uint32_t>(tileLength));
        SetByteOrder(a, ZAV_BIG_ENDIAN);
        SetByteOrder(b, ZAV_BIG_ENDIAN);
        int32_t codeA = DecodeJpegTile(a, &product, outA.data(), passRoom, samplingByte, tables, convertOpacity,
                                       request, &rgbDone);
        int32_t codeB =
            reference_jpeg::DecodeJpegTile(b, &reference, outB.data(), passRoom, samplingByte, tables, convertOpacity);
        CloseStream(a);
        CloseStream(b);
        // RGB comes only when asked for, from a tile that decoded whole or in
        // part (the blocks kept are RGB; the grey rest is grey either way).
        if (rgbDone && ((codeA != 0 && codeA != kJpegPartial) || !request))
            __builtin_trap();
        if (rgbDone)
            reference_colour::ConvertYCbCr(static_cast<int32_t>(passRoom / 3), 1, 0, outB.data(), ycbcr[0], ycbcr[1],
                                           ycbcr[2], ycbcr[3], request & kJpegRgbComplement);
        // A failed decode asked for RGB may have converted some rows (the
        // render then discards the slot): the bytes past the room still count.
        if (request && codeA != 0) {
            std::memset(outA.data(), 0, passRoom);
            std::memset(outB.data(), 0, passRoom);
        }
        // The product keeps what a tile holds where the reference gives up:
        // fill bytes, a missing end marker, the blocks before a failure
        // (kJpegPartial). Past skipped fill bytes it also fails later, or
        // for another reason, than the reference: a failed tile is greyed
        // whatever its reason and whatever it wrote, so two failures agree.
        // Where the reference decodes, they agree byte for byte.
        if (codeB != 0)
            continue;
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
