// Option blocks: a real global memory block with defaults, every escape code
// with its byte count, foreign and freed handles, and the live count.
#include <gtest/gtest.h>

#include <cstring>

#include <w32_test.h>
#include <windows.h>
#include <zavpic32.h>

#include "picture_test_util.h"

namespace {

using OptionBlocks = pictest::CountedTest;

TEST_F(OptionBlocks, NewBlockIsAGlobalBlockWithZeroOptions)
{
    // Counts are compared with this starting value, so handles that are already live do not
    // matter.
    int32_t liveBefore = ZavLiveHandles();
    HGLOBAL block = CreateOptionBlock(0, 0, 0, 0);
    ASSERT_NE(block, 0u);
    EXPECT_EQ(ZavLiveHandles(), liveBefore + 1);
    // The filter tells option blocks from its setup records by the first word.
    uint32_t* words = (uint32_t*)GlobalLock(block);
    ASSERT_NE(words, nullptr);
    EXPECT_NE(words[0], 0u);
    EXPECT_NE(words[0], 0xffeeddccu);
    GlobalUnlock(block);

    // The outputs start as non-zero, so a call that answered 0 without writing would be noticed.
    uint16_t option4 = 0xffff;
    uint32_t monitor = 0xffffffff;
    uint8_t options[28];
    memset(options, 0xaa, sizeof options);
    EXPECT_EQ(OptionEscape(block, 4, 2, nullptr, &option4, 0), 0);
    EXPECT_EQ(OptionEscape(block, 26, 4, nullptr, &monitor, 0), 0);
    // Code 43 reads the 28 bytes of import options that code 42 writes.
    EXPECT_EQ(OptionEscape(block, 43, 28, nullptr, options, 0), 0);
    EXPECT_EQ(option4, 0);
    EXPECT_EQ(monitor, 0u);
    for (uint8_t b : options)
        EXPECT_EQ(b, 0);
    // Freeing through the library both answers 0 and takes the block off the live count.
    EXPECT_EQ(FreeOptionBlock(block), 0);
    EXPECT_EQ(ZavLiveHandles(), liveBefore);
}

TEST_F(OptionBlocks, EscapesSetAndGetTheirOptions)
{
    HGLOBAL block = CreateOptionBlock(0, 0, 0, 0);
    ASSERT_NE(block, 0u);
    uint8_t put[28], got[28];
    // The values run from 1 to 27 * 9 + 1 = 244 without wrapping, so they are distinct and a
    // shifted or partial copy would differ.
    for (int i = 0; i < 28; ++i)
        put[i] = (uint8_t)(i * 9 + 1);
    EXPECT_EQ(OptionEscape(block, 42, 28, put, nullptr, 0), 0);
    EXPECT_EQ(OptionEscape(block, 43, 28, nullptr, got, 0), 0);
    EXPECT_EQ(memcmp(put, got, 28), 0);

    uint16_t refuse = 1, option4 = 0;
    // For codes 4, 26, 3 and 40 the pointer given decides the direction: an input sets the option,
    // an output reads it back.
    EXPECT_EQ(OptionEscape(block, 4, 2, &refuse, nullptr, 0), 0);
    EXPECT_EQ(OptionEscape(block, 4, 2, nullptr, &option4, 0), 0);
    EXPECT_EQ(option4, 1);
    uint32_t value = 0x12345678, monitor = 0;
    EXPECT_EQ(OptionEscape(block, 26, 4, &value, nullptr, 0), 0);
    EXPECT_EQ(OptionEscape(block, 26, 4, nullptr, &monitor, 0), 0);
    EXPECT_EQ(monitor, value);
    // Zero is written here, so the variable read into starts at 0xffff to prove that the read took
    // place.
    uint16_t zero = 0, three = 0xffff;
    EXPECT_EQ(OptionEscape(block, 3, 2, &zero, nullptr, 0), 0);
    EXPECT_EQ(OptionEscape(block, 3, 2, nullptr, &three, 0), 0);
    EXPECT_EQ(three, 0);
    uint8_t byte = 255, back = 0;
    EXPECT_EQ(OptionEscape(block, 40, 1, &byte, nullptr, 0), 0);
    EXPECT_EQ(OptionEscape(block, 40, 1, nullptr, &back, 0), 0);
    EXPECT_EQ(back, 255);
    // None of the single options spilled into the import options.
    EXPECT_EQ(OptionEscape(block, 43, 28, nullptr, got, 0), 0);
    // The single options were set after the 28 bytes, so an overlap in the block's layout would
    // show here.
    EXPECT_EQ(memcmp(put, got, 28), 0);
    EXPECT_EQ(FreeOptionBlock(block), 0);
}

TEST_F(OptionBlocks, ByteCountsAndCodesThatDoNotFitAreRefusedWithoutChange)
{
    HGLOBAL block = CreateOptionBlock(0, 0, 0, 0);
    ASSERT_NE(block, 0u);
    // At 32 bytes the buffer covers the largest count tried, 29, and its sevens would show up in
    // the options if a refused call had stored them.
    uint8_t buffer[32];
    memset(buffer, 7, sizeof buffer);
    struct Case {
        int32_t code, byteCount;
        bool in, out;
        int32_t want;
    };
    // A known code answers -2 when the count is not exactly its own, such as 1 or 4 bytes for the
    // two-byte code 3, or when the pointer it needs is null. Codes 5 and 81 are not known and
    // answer -3.
    const Case cases[] = {
        {3, 1, true, false, -2},  {3, 4, true, false, -2},   {4, 4, false, true, -2}, {4, 2, false, false, -2},
        {26, 2, false, true, -2}, {40, 2, true, false, -2},  {42, 27, true, false, -2}, {42, 28, false, false, -2},
        {43, 29, false, true, -2}, {43, 28, false, false, -2}, {5, 2, true, true, -3},  {81, 4, true, false, -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << ", " << c.byteCount << " bytes");
        EXPECT_EQ(OptionEscape(block, c.code, c.byteCount, c.in ? buffer : nullptr, c.out ? buffer : nullptr, 0),
                  c.want);
    }
    // The refused calls all went to the same block, which must still read as a new one.
    uint8_t options[28];
    EXPECT_EQ(OptionEscape(block, 43, 28, nullptr, options, 0), 0);
    for (uint8_t b : options)
        EXPECT_EQ(b, 0);
    uint16_t option4 = 9;
    EXPECT_EQ(OptionEscape(block, 4, 2, nullptr, &option4, 0), 0);
    EXPECT_EQ(option4, 0);
    EXPECT_EQ(FreeOptionBlock(block), 0);
}

TEST_F(OptionBlocks, HandlesThatAreNoOptionBlockAnswerMinusOneUntouched)
{
    // A setup record of the filter: tagged 0xffeeddcc.
    HGLOBAL setup = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 12028);
    ASSERT_NE(setup, 0u);
    uint8_t* s = (uint8_t*)GlobalLock(setup);
    ASSERT_NE(s, nullptr);
    const uint32_t tag = 0xffeeddcc;
    memcpy(s, &tag, 4);
    GlobalUnlock(setup);
    // Two bytes are fewer than the four-byte first word by which blocks are told apart.
    HGLOBAL tiny = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 2);
    HGLOBAL freed = CreateOptionBlock(0, 0, 0, 0);
    ASSERT_EQ(FreeOptionBlock(freed), 0);

    uint8_t options[28];
    memset(options, 0x5a, sizeof options);
    for (HGLOBAL h : {setup, tiny, freed, (HGLOBAL)0}) {
        SCOPED_TRACE(h);
        EXPECT_EQ(OptionEscape(h, 42, 28, options, nullptr, 0), -1);
        // Code 77 with a bad handle answers -1 and not the -3 of an unknown code: the handle is
        // judged first.
        EXPECT_EQ(OptionEscape(h, 77, 28, options, nullptr, 0), -1);
        // The refusal also means that the setup and tiny blocks are still there for the test to
        // free below.
        EXPECT_EQ(FreeOptionBlock(h), -1);
    }
    // The block is movable, so its address is taken again after the unlock. The check starts at
    // byte 4, behind the tag the test wrote.
    s = (uint8_t*)GlobalLock(setup);
    for (int i = 4; i < 12028; ++i)
        ASSERT_EQ(s[i], 0) << "byte " << i;
    GlobalUnlock(setup);
    GlobalFree(setup);
    GlobalFree(tiny);
}

TEST_F(OptionBlocks, BlockReleasedWithGlobalFreeStopsCounting)
{
    int32_t liveBefore = ZavLiveHandles();
    HGLOBAL block = CreateOptionBlock(0, 0, 0, 0);
    ASSERT_NE(block, 0u);
    EXPECT_EQ(ZavLiveHandles(), liveBefore + 1);
    EXPECT_EQ(GlobalFree(block), 0u);
    // The count follows the memory block itself, so a host may release it without FreeOptionBlock.
    EXPECT_EQ(ZavLiveHandles(), liveBefore);
    // Both pointers are null, which on a live block would answer -2; the -1 shows that the freed
    // handle is found out before that.
    EXPECT_EQ(OptionEscape(block, 43, 28, nullptr, nullptr, 0), -1);
}

TEST_F(OptionBlocks, PreferencesDialogChangesNothing)
{
    HGLOBAL block = CreateOptionBlock(0, 0, 0, 0);
    ASSERT_NE(block, 0u);
    uint8_t put[28];
    // The pattern, 100 to 127, has no zero in it, so a dialog that reset the options would be
    // noticed.
    for (int i = 0; i < 28; ++i)
        put[i] = (uint8_t)(i + 100);
    ASSERT_EQ(OptionEscape(block, 42, 28, put, nullptr, 0), 0);
    EXPECT_EQ(ShowPreferencesDialog(block, 0, 0, nullptr, 1, "FPX Import"), 0);
    uint8_t got[28];
    ASSERT_EQ(OptionEscape(block, 43, 28, nullptr, got, 0), 0);
    EXPECT_EQ(memcmp(put, got, 28), 0);
    EXPECT_EQ(FreeOptionBlock(block), 0);
}

} // namespace
