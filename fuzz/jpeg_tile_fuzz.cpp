// libFuzzer target for the JPEG table parser and tile decoder. Input: sampling
// byte, flags (bit 0 opacity output, bits 1-2 room of 4096 << n), a 16-bit
// big-endian blob length, the JPEG-tables blob, the tile. Traps on a leaked
// block or handle and on a byte written past the room given.
#include <cstdint>
#include <cstring>
#include <vector>

#include <w32_test.h>
#include <zavpic32.h>

#include "jpeg/jpeg_internal.h"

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

    const int32_t globals = W32LiveGlobalBlocks(), locals = W32LiveLocalBlocks(), handles = ZavLiveHandles();
    JpegTableSet set{};
    std::vector<uint8_t> out(room + 32, 0xCD);
    static int16_t tableValues[5][256];
    int16_t* const tables[5] = {tableValues[0], tableValues[1], tableValues[2], tableValues[3], tableValues[4]};

    ZavHandle blobStream = ZavOpenMemoryStream(blob, static_cast<uint32_t>(blobLength));
    SetByteOrder(blobStream, ZAV_BIG_ENDIAN);
    ParseJpegTables(set.slots, set.slots + kQuantSlot, blobStream);
    CloseStream(blobStream);

    ZavHandle tileStream = ZavOpenMemoryStream(tile, static_cast<uint32_t>(tileLength));
    SetByteOrder(tileStream, ZAV_BIG_ENDIAN);
    int32_t code = DecodeJpegTile(tileStream, &set, out.data(), room, samplingByte, tables,
                                  convertOpacity);
    CloseStream(tileStream);
    ReleaseJpegTableSets(&set, 1);

    if (code != 0 && code != kJpegPartial && code != 21 && code != 27 && code != -23)
        __builtin_trap();
    for (uint32_t i = room; i < out.size(); i++)
        if (out[i] != 0xCD)
            __builtin_trap();
    if (W32LiveGlobalBlocks() != globals || W32LiveLocalBlocks() != locals || ZavLiveHandles() != handles)
        __builtin_trap();
    return 0;
}
