// GDI objects: the display DC and its capabilities, metafile bits round trips,
// adopted blocks read in place, header validation and type checks on every
// handle.
#include "w32_metafile.h"
#include "w32_test.h"
#include "windows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Stores the value least significant byte first whatever the host's own byte order, so 0x10000 at
// offset 44 becomes 00 00 01 00. Indexing is unchecked, so the caller must leave four bytes from
// offset onwards.
void Put32(std::vector<BYTE>& bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<BYTE>(value >> (8 * i));
}

// A header record followed by an end-of-file record (type 14, 20 bytes).
std::vector<BYTE> MakeEmf()
{
    // 88 bytes of header plus 20 of end-of-file record make 108. Header fields not set below stay
    // zero.
    std::vector<BYTE> bytes(108, 0);
    Put32(bytes, 0, 1);
    Put32(bytes, 4, 88);
    // In memory these bytes read " EMF", the signature of an enhanced metafile.
    Put32(bytes, 40, 0x464D4520);
    Put32(bytes, 44, 0x10000);
    // The length the header states for the whole metafile. It equals the vector's size here, and
    // the refusal tests overwrite this field at offset 48.
    Put32(bytes, 48, 108);
    Put32(bytes, 52, 2);
    Put32(bytes, 88, 14);
    Put32(bytes, 92, 20);
    // Gives the tail distinct, non-zero bytes, so a copy that lost or shifted the end would fail
    // the comparisons with memcmp.
    for (size_t i = 96; i < 108; ++i)
        bytes[i] = static_cast<BYTE>(i);
    return bytes;
}

TEST(DisplayDc, CreatedForDisplayOnly)
{
    // Counts are compared with this starting value, so objects left alive elsewhere in the process
    // do not matter.
    int32_t before = W32LiveGdiObjects();
    HDC dc = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
    HDC lower = CreateDCA("display", nullptr, nullptr, nullptr);
    HDC byDevice = CreateDCA(nullptr, "Display", nullptr, nullptr);
    ASSERT_NE(dc, 0u);
    ASSERT_NE(lower, 0u);
    ASSERT_NE(byDevice, 0u);
    // Neither name is the display here, and the next call gives no name at all. Both must fail
    // without creating anything, which is why the count below rises by 3 and not by 5.
    EXPECT_EQ(CreateDCA("WINSPOOL", "Printer", nullptr, nullptr), 0u);
    EXPECT_EQ(CreateDCA(nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(W32LiveGdiObjects(), before + 3);
    EXPECT_EQ(GetObjectType(dc), 3u);
    EXPECT_TRUE(DeleteDC(dc));
    // A second delete of the same handle has to fail and leave the count alone, or the final
    // comparison with the starting value would be off.
    EXPECT_FALSE(DeleteDC(dc));
    EXPECT_TRUE(DeleteDC(lower));
    EXPECT_TRUE(DeleteDC(byDevice));
    EXPECT_EQ(W32LiveGdiObjects(), before);

    // The switch stays on until it is turned off, so it must be reset before the next CreateDCA
    // that is meant to succeed.
    W32FailDisplayDc(TRUE);
    EXPECT_EQ(CreateDCA("DISPLAY", nullptr, nullptr, nullptr), 0u);
    W32FailDisplayDc(FALSE);
    dc = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
    EXPECT_NE(dc, 0u);
    DeleteDC(dc);
}

TEST(DisplayDc, Capabilities)
{
    HDC dc = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
    ASSERT_NE(dc, 0u);
    // The millimetre sizes follow from pixels and pixels per inch, rounded to nearest: 1920 / 96 *
    // 25.4 is 508, and 1080 / 96 * 25.4 is 285.75, giving 286. An unknown index gives 0.
    const struct {
        int index;
        int want;
    } cases[] = {{LOGPIXELSX, 96}, {LOGPIXELSY, 96}, {HORZRES, 1920}, {VERTRES, 1080},
                 {HORZSIZE, 508},  {VERTSIZE, 286},  {-1, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(GetDeviceCaps(dc, c.index), c.want) << "index " << c.index;
    DeleteDC(dc);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 0) << "deleted DC";
    EXPECT_EQ(GetDeviceCaps(0x12345678u, LOGPIXELSX), 0);
}

// The display's pixels per inch come from FPX_DISPLAY_DPI (read at every
// call) or the test hook, which wins; out-of-range or malformed settings give
// 96. The screen stays 1920 x 1080 pixels, so its size in millimetres follows.
TEST(DisplayDc, PixelsPerInchSetting)
{
    HDC dc = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
    ASSERT_NE(dc, 0u);
    const char* saved = std::getenv("FPX_DISPLAY_DPI");
    // Keeps a copy of the text because setenv may invalidate the pointer getenv returned.
    // Afterwards that pointer serves only to tell whether the variable was set.
    std::string savedText = saved ? saved : "";
    // 24 and 1200 are the accepted ends of the range, with 23 and 1201 just outside. "12x" shows
    // that trailing text spoils the whole setting instead of being read as 12, and the long row of
    // nines covers a number too large to hold.
    const struct {
        const char* setting;
        int want;
    } cases[] = {{"120", 120}, {"144", 144}, {"24", 24}, {"1200", 1200}, {"23", 96}, {"1201", 96},
                 {"", 96},     {"12x", 96},  {"-96", 96}, {"99999999999999999999", 96}};
    for (const auto& c : cases) {
        setenv("FPX_DISPLAY_DPI", c.setting, 1);
        EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), c.want) << c.setting;
        EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), c.want) << c.setting;
        EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 1920) << c.setting;
    }
    setenv("FPX_DISPLAY_DPI", "144", 1);
    EXPECT_EQ(GetDeviceCaps(dc, HORZSIZE), 339);   // 1920 / 144 inches
    // 1080 / 144 * 25.4 is exactly 190.5, so this also pins down that halves round up.
    EXPECT_EQ(GetDeviceCaps(dc, VERTSIZE), 191);
    W32SetDisplayDpi(120);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 120) << "the hook wins over the environment";
    // Zero takes the hook away, and the 144 still in the environment shows through again.
    W32SetDisplayDpi(0);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 144);
    unsetenv("FPX_DISPLAY_DPI");
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 96);
    // The variable is unset at this point, so it is put back only if it existed before. Later
    // tests then see the environment they started with.
    if (saved)
        setenv("FPX_DISPLAY_DPI", savedText.c_str(), 1);
    DeleteDC(dc);
}

TEST(EnhancedMetafile, BitsRoundTrip)
{
    std::vector<BYTE> emf = MakeEmf();
    std::vector<BYTE> padded = emf;
    padded.resize(emf.size() + 40, 0xEE);   // bytes past nBytes are not part of it
    int32_t before = W32LiveGdiObjects();
    // 148 bytes are passed but the header states 108, and 108 is the size every query below must
    // report.
    HENHMETAFILE mf = SetEnhMetaFileBits(static_cast<UINT>(padded.size()), padded.data());
    ASSERT_NE(mf, 0u);
    EXPECT_EQ(W32LiveGdiObjects(), before + 1);
    EXPECT_EQ(GetObjectType(mf), static_cast<DWORD>(OBJ_ENHMETAFILE));
    // A null buffer asks for the size without copying.
    ASSERT_EQ(GetEnhMetaFileBits(mf, 0, nullptr), emf.size());

    std::vector<BYTE> out(200, 0);
    // With room to spare, the result is the number of bytes copied, 108, and not the buffer's 200.
    EXPECT_EQ(GetEnhMetaFileBits(mf, static_cast<UINT>(out.size()), out.data()), emf.size());
    EXPECT_EQ(0, std::memcmp(out.data(), emf.data(), emf.size()));
    std::vector<BYTE> shortOut(10, 0xCC);
    // A short buffer gets a partial copy and its own length back. Byte 8 keeps its 0xCC, which
    // shows that nothing was written past the limit.
    EXPECT_EQ(GetEnhMetaFileBits(mf, 8, shortOut.data()), 8u);
    EXPECT_EQ(0, std::memcmp(shortOut.data(), emf.data(), 8));
    EXPECT_EQ(shortOut[8], 0xCC);

    // Both wrong delete calls must leave the metafile alive, since the correct one after them has
    // to succeed.
    EXPECT_FALSE(DeleteMetaFile(mf)) << "wrong type";
    EXPECT_FALSE(DeleteDC(mf));
    EXPECT_TRUE(DeleteEnhMetaFile(mf));
    EXPECT_FALSE(DeleteEnhMetaFile(mf));
    EXPECT_EQ(GetEnhMetaFileBits(mf, 0, nullptr), 0u);
    EXPECT_EQ(GetObjectType(mf), 0u);
    EXPECT_EQ(W32LiveGdiObjects(), before);
}

TEST(EnhancedMetafile, MalformedHeadersAreRefused)
{
    // Each case overwrites one field of an otherwise valid block, so a refusal can be traced to
    // that field. The size is what the call is told, not the vector's length.
    struct Case {
        const char* name;
        size_t offset;
        uint32_t value;
        size_t size;
    };
    // Values sit close to the limits where possible: nBytes 109 against 108 bytes of data, a
    // header record of 80 against the required 88. In the last case nBytes is lowered to 60 along
    // with the size, so the two agree and only the shortness is left to refuse.
    const Case cases[] = {
        {"record type 2", 0, 2, 108},
        {"bad signature", 40, 0x464D4521, 108},
        {"nBytes past the data", 48, 109, 108},
        {"nBytes below the header", 48, 40, 108},
        {"header record too small", 4, 80, 108},
        {"header record past nBytes", 4, 120, 108},
        {"fewer bytes than a header", 48, 60, 60},
    };
    int32_t before = W32LiveGdiObjects();
    for (const Case& c : cases) {
        std::vector<BYTE> emf = MakeEmf();
        Put32(emf, c.offset, c.value);
        EXPECT_EQ(SetEnhMetaFileBits(static_cast<UINT>(c.size), emf.data()), 0u) << c.name;
    }
    EXPECT_EQ(SetEnhMetaFileBits(100, nullptr), 0u);
    // A refused block must not leave a half-made object in the count.
    EXPECT_EQ(W32LiveGdiObjects(), before);
}

// Blocks handed to W32AdoptEnhMetaFileBits and the release calls they got.
std::vector<void*> gReleased;
// The release callback is a plain function pointer and can carry no state, hence the global list.
// It calls free, so blocks given to it must come from malloc. The recorded address is good only
// for comparison afterwards.
void RecordRelease(void* block)
{
    gReleased.push_back(block);
    std::free(block);
}

// Uses malloc to match the free in RecordRelease. The caller owns the block until an adoption
// succeeds, and the extra bytes are filler beyond the metafile's stated length.
BYTE* MallocCopy(const std::vector<BYTE>& bytes, size_t extra)
{
    BYTE* block = static_cast<BYTE*>(std::malloc(bytes.size() + extra));
    std::memcpy(block, bytes.data(), bytes.size());
    std::memset(block + bytes.size(), 0xEE, extra);
    return block;
}

// An adopted block is the metafile's bytes themselves: read in place at its
// own address, copied out as from SetEnhMetaFileBits, released exactly once
// when the metafile is deleted.
TEST(EnhancedMetafile, AdoptedBlockIsReadInPlaceAndReleasedOnce)
{
    // The list is shared between tests, so each one that uses it starts by emptying it.
    gReleased.clear();
    std::vector<BYTE> emf = MakeEmf();
    BYTE* block = MallocCopy(emf, 40);   // bytes past nBytes are not part of it
    int32_t before = W32LiveGdiObjects();
    HENHMETAFILE mf = W32AdoptEnhMetaFileBits(static_cast<UINT>(emf.size() + 40), block, RecordRelease);
    ASSERT_NE(mf, 0u);
    EXPECT_EQ(W32LiveGdiObjects(), before + 1);
    EXPECT_EQ(GetObjectType(mf), static_cast<DWORD>(OBJ_ENHMETAFILE));
    const void* data = nullptr;
    UINT size = 0;
    ASSERT_TRUE(W32GetEnhMetaFileBitsPointer(mf, &data, &size));
    // The same address proves that no copy was made.
    EXPECT_EQ(data, block);
    EXPECT_EQ(size, emf.size());
    std::vector<BYTE> out(200, 0);
    ASSERT_EQ(GetEnhMetaFileBits(mf, static_cast<UINT>(out.size()), out.data()), emf.size());
    EXPECT_EQ(0, std::memcmp(out.data(), emf.data(), emf.size()));
    EXPECT_TRUE(gReleased.empty());

    EXPECT_FALSE(DeleteMetaFile(mf)) << "wrong type";
    // A delete refused for its type must not run the release function either.
    EXPECT_TRUE(gReleased.empty());
    EXPECT_TRUE(DeleteEnhMetaFile(mf));
    ASSERT_EQ(gReleased.size(), 1u);
    EXPECT_EQ(gReleased[0], block);
    EXPECT_FALSE(DeleteEnhMetaFile(mf));
    EXPECT_EQ(gReleased.size(), 1u);
    // A failing call also resets both outputs, which still held the address and size from the
    // earlier success.
    EXPECT_FALSE(W32GetEnhMetaFileBitsPointer(mf, &data, &size));
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(W32LiveGdiObjects(), before);

    // A copied metafile reads in place too.
    mf = SetEnhMetaFileBits(static_cast<UINT>(emf.size()), emf.data());
    ASSERT_NE(mf, 0u);
    ASSERT_TRUE(W32GetEnhMetaFileBitsPointer(mf, &data, &size));
    ASSERT_EQ(size, emf.size());
    EXPECT_EQ(0, std::memcmp(data, emf.data(), emf.size()));
    // SetEnhMetaFileBits makes its own copy, so the caller's buffer may change or go away
    // afterwards.
    EXPECT_NE(data, (const void*)emf.data());
    EXPECT_FALSE(W32GetEnhMetaFileBitsPointer(mf, nullptr, &size));
    EXPECT_TRUE(DeleteEnhMetaFile(mf));
}

// A block the checks refuse stays its owner's: no metafile, no release.
TEST(EnhancedMetafile, RefusedAdoptionLeavesTheBlockWithItsOwner)
{
    gReleased.clear();
    int32_t before = W32LiveGdiObjects();
    std::vector<BYTE> emf = MakeEmf();
    Put32(emf, 48, 109);   // nBytes past the data
    BYTE* block = MallocCopy(emf, 0);
    EXPECT_EQ(W32AdoptEnhMetaFileBits(static_cast<UINT>(emf.size()), block, RecordRelease), 0u);
    // The test frees the block itself because the refusal left ownership here. Had the release
    // function run, this would be a second free.
    std::free(block);
    block = MallocCopy(MakeEmf(), 0);
    EXPECT_EQ(W32AdoptEnhMetaFileBits(108, block, nullptr), 0u) << "no release function";
    EXPECT_EQ(W32AdoptEnhMetaFileBits(108, nullptr, RecordRelease), 0u);
    std::free(block);
    EXPECT_TRUE(gReleased.empty());
    EXPECT_EQ(W32LiveGdiObjects(), before);

    // A handle of another kind has no bytes to show.
    HDC dc = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
    ASSERT_NE(dc, 0u);
    // Both outputs start with non-zero values so that the clearing on failure can be seen.
    const void* data = &before;
    UINT size = 7;
    EXPECT_FALSE(W32GetEnhMetaFileBitsPointer(dc, &data, &size));
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(DeleteDC(dc));
}

TEST(OldStyleMetafile, BitsRoundTripAndTypes)
{
    // The bytes run from 3 to 32 and form no real header, so acceptance here rests on the length.
    // 17 fails by one byte, and 18 fails only for its null pointer.
    std::vector<BYTE> wmf(30);
    for (size_t i = 0; i < wmf.size(); ++i)
        wmf[i] = static_cast<BYTE>(i + 3);
    EXPECT_EQ(SetMetaFileBitsEx(17, wmf.data()), 0u) << "shorter than its header";
    EXPECT_EQ(SetMetaFileBitsEx(18, nullptr), 0u);
    HMETAFILE mf = SetMetaFileBitsEx(static_cast<UINT>(wmf.size()), wmf.data());
    ASSERT_NE(mf, 0u);
    EXPECT_EQ(GetObjectType(mf), static_cast<DWORD>(OBJ_METAFILE));
    EXPECT_EQ(GetMetaFileBitsEx(mf, 0, nullptr), 30u);
    std::vector<BYTE> out(64, 0);
    EXPECT_EQ(GetMetaFileBitsEx(mf, 64, out.data()), 30u);
    EXPECT_EQ(0, std::memcmp(out.data(), wmf.data(), 30));
    // The type check works in this direction too: enhanced calls refuse an old-style handle and
    // leave it alive for its own delete.
    EXPECT_EQ(GetEnhMetaFileBits(mf, 0, nullptr), 0u) << "not an enhanced metafile";
    EXPECT_FALSE(DeleteEnhMetaFile(mf));
    EXPECT_TRUE(DeleteMetaFile(mf));
    EXPECT_EQ(GetObjectType(mf), 0u);
}

TEST(GdiHandles, ForeignHandlesHaveNoType)
{
    // A memory block's handle is well formed but of another family. The GDI calls must refuse it
    // without harming the block, whose size is checked again before it is freed.
    HGLOBAL block = GlobalAlloc(GHND, 4);
    EXPECT_EQ(GetObjectType(block), 0u);
    EXPECT_FALSE(DeleteDC(block));
    EXPECT_FALSE(DeleteEnhMetaFile(block));
    EXPECT_EQ(GetObjectType(0), 0u);
    EXPECT_EQ(GetObjectType(0x12345678u), 0u);
    EXPECT_EQ(GlobalSize(block), 4u);
    GlobalFree(block);
    EXPECT_EQ(GetActiveWindow(), 0u);
}

}  // namespace
