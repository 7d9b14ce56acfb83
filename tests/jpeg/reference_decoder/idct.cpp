// Reference copy (tests only) of src/jpeg/idct.cpp before the fast decoder.
// Dequantisation and the integer inverse DCT (Loeffler-Ligtenberg-Moschytz,
// 13-bit constants, rows then columns, 16-bit storage between the passes),
// the range-limit table of the level shift, and the store-wide passes of
// progressive tiles.
#include "reference_jpeg.h"

namespace reference_jpeg {

namespace {

constexpr int32_t kFix0298631336 = 2446;
constexpr int32_t kFix0390180644 = 3196;
constexpr int32_t kFix0541196100 = 4433;
constexpr int32_t kFix0765366865 = 6270;
constexpr int32_t kFix0899976223 = 7373;
constexpr int32_t kFix1175875602 = 9633;
constexpr int32_t kFix1501321110 = 12299;
constexpr int32_t kFix1847759065 = 15137;
constexpr int32_t kFix1961570560 = 16069;
constexpr int32_t kFix2053119869 = 16819;
constexpr int32_t kFix2562915447 = 20995;
constexpr int32_t kFix3072711026 = 25172;

// One 8-point transform of values `stride` apart; outputs are (y + round) >> shift.
// Sums are kept in 64 bits: values of valid streams never need more than 32,
// and corrupt coefficients then wrap only where they are stored back.
inline void Transform8(int16_t* p, int32_t stride, int64_t round, int32_t shift)
{
    int64_t x0 = p[0], x1 = p[stride], x2 = p[2 * stride], x3 = p[3 * stride];
    int64_t x4 = p[4 * stride], x5 = p[5 * stride], x6 = p[6 * stride], x7 = p[7 * stride];

    // Even part.
    int64_t z1 = (x2 + x6) * kFix0541196100;
    int64_t t2 = z1 - x6 * kFix1847759065;
    int64_t t3 = z1 + x2 * kFix0765366865;
    int64_t t0 = (x0 + x4) * 8192;
    int64_t t1 = (x0 - x4) * 8192;
    int64_t e10 = t0 + t3, e13 = t0 - t3, e11 = t1 + t2, e12 = t1 - t2;

    // Odd part.
    int64_t a0 = x7, a1 = x5, a2 = x3, a3 = x1;
    int64_t s1 = a0 + a3, s2 = a1 + a2, s3 = a0 + a2, s4 = a1 + a3;
    int64_t z5 = (s3 + s4) * kFix1175875602;
    a0 *= kFix0298631336;
    a1 *= kFix2053119869;
    a2 *= kFix3072711026;
    a3 *= kFix1501321110;
    s1 *= -kFix0899976223;
    s2 *= -kFix2562915447;
    s3 = s3 * -kFix1961570560 + z5;
    s4 = s4 * -kFix0390180644 + z5;
    a0 += s1 + s3;
    a1 += s2 + s4;
    a2 += s2 + s3;
    a3 += s1 + s4;

    p[0] = static_cast<int16_t>((e10 + a3 + round) >> shift);
    p[7 * stride] = static_cast<int16_t>((e10 - a3 + round) >> shift);
    p[stride] = static_cast<int16_t>((e11 + a2 + round) >> shift);
    p[6 * stride] = static_cast<int16_t>((e11 - a2 + round) >> shift);
    p[2 * stride] = static_cast<int16_t>((e12 + a1 + round) >> shift);
    p[5 * stride] = static_cast<int16_t>((e12 - a1 + round) >> shift);
    p[3 * stride] = static_cast<int16_t>((e13 + a0 + round) >> shift);
    p[4 * stride] = static_cast<int16_t>((e13 - a0 + round) >> shift);
}

constexpr uint8_t RangeEntry(int32_t i)
{
    return i < 1024 ? 0 : (i < 1280 ? static_cast<uint8_t>(i - 1024) : 255);
}

}  // namespace

// 1,024 zeros, the identity 0..255, 128 entries of 255; indexed by v + 1152.
const uint8_t kRangeLimit[1408] = {
#define R8(i) RangeEntry(i), RangeEntry(i + 1), RangeEntry(i + 2), RangeEntry(i + 3), RangeEntry(i + 4), \
              RangeEntry(i + 5), RangeEntry(i + 6), RangeEntry(i + 7)
#define R64(i) R8(i), R8(i + 8), R8(i + 16), R8(i + 24), R8(i + 32), R8(i + 40), R8(i + 48), R8(i + 56)
    R64(0),   R64(64),  R64(128),  R64(192),  R64(256),  R64(320),  R64(384),  R64(448),
    R64(512), R64(576), R64(640),  R64(704),  R64(768),  R64(832),  R64(896),  R64(960),
    R64(1024), R64(1088), R64(1152), R64(1216), R64(1280), R64(1344),
#undef R64
#undef R8
};

void InverseDct(int16_t* block)
{
    // Rows: a row whose AC values are all zero is its DC value times 4.
    for (int32_t row = 0; row < 8; row++) {
        int16_t* p = block + 8 * row;
        if ((p[1] | p[2] | p[3] | p[4] | p[5] | p[6] | p[7]) == 0) {
            int16_t dc = static_cast<int16_t>(p[0] * 4);
            for (int32_t i = 0; i < 8; i++)
                p[i] = dc;
            continue;
        }
        Transform8(p, 1, 1024, 11);
    }
    // Columns, always in full.
    for (int32_t column = 0; column < 8; column++)
        Transform8(block + column, 8, 131072, 18);
}

int32_t DequantiseStore(int16_t* store, JpegTableSet* tableSet, const FrameHeader* frame,
                        const ProgressiveGeometry* geometry)
{
    for (int32_t c = 0; c < geometry->componentCount; c++) {
        HGLOBAL handle = tableSet->slots[kQuantSlot + frame->components[c].quantDestination];
        const QuantTable* quant = nullptr;
        int16_t* part = store + static_cast<size_t>(geometry->partValues) * c;
        uint32_t blocks = UsedBlocks(geometry, c);

        if (!handle)
            return kJpegMalformed;
        quant = static_cast<const QuantTable*>(GlobalLock(handle));
        if (!quant)
            return kJpegNoMemory;
        for (uint32_t b = 0; b < blocks; b++) {
            int16_t* block = part + 64 * static_cast<size_t>(b);
            for (int32_t k = 0; k < 64; k++) {
                int16_t* value = block + kNaturalOrder[k];
                *value = static_cast<int16_t>(*value * static_cast<int32_t>(quant->values[k]));
            }
        }
        GlobalUnlock(handle);
    }
    return kJpegOk;
}

void TransformStore(int16_t* store, const FrameHeader* frame, const ProgressiveGeometry* geometry)
{
    for (int32_t c = 0; c < geometry->componentCount; c++) {
        int16_t* part = store + static_cast<size_t>(geometry->partValues) * c;
        uint32_t blocks = UsedBlocks(geometry, c);
        for (uint32_t b = 0; b < blocks; b++)
            InverseDct(part + 64 * static_cast<size_t>(b));
    }
}

}  // namespace reference_jpeg
