// Filter information, preferences and option escapes: escapes on a setup
// record and on an option block (the read-modify-write of its options),
// escape 84's save into the profile, GetFilterInfo, GetFilterPref, DestroySetup.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <ir_fpx.h>

#include "context/module.h"
#include "host_support.h"

namespace {

using hosttest::LockedSetup;

// Reads a block's options back through escape 43. The 0xee fill makes any byte the call leaves
// unwritten differ from the expected options in the callers' memcmp. The check is an EXPECT
// because a gtest ASSERT cannot be used in a function that returns a value.
ImportOptions OptionsOf(HGLOBAL block)
{
    ImportOptions options;
    std::memset(&options, 0xee, sizeof(options));
    EXPECT_EQ(OptionEscape(block, 43, (int32_t)sizeof(options), nullptr, &options, 0), 0);
    return options;
}

// The ASSERT leaves only this helper, so after a failed put the calling test runs on with the
// block's old options.
void PutOptions(HGLOBAL block, const ImportOptions& options)
{
    ASSERT_EQ(OptionEscape(block, 42, (int32_t)sizeof(options), &options, nullptr, 0), 0);
}

// Starts from zeroed memory, padding included, and gives the options recognisable values, so that
// a whole-record memcmp shows an escape that touched more than its own field.
ImportOptions Marked()
{
    ImportOptions o;
    std::memset(&o, 0, sizeof(o));
    o.readerValue = 0x11111111;
    o.byteOption = 0x22;
    // Bytes 8 to 23: the filter's own options, then the reserved bytes.
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&o);
    // Writes 0x30 to 0x3f, a different value in each byte, so a shifted or swapped field shows up
    // as well as a cleared one.
    for (int i = 0; i < 16; i++)
        bytes[8 + i] = (uint8_t)(0x30 + i);
    // Assigned after the loop, so the 5 stands even if the field lies among the bytes just filled.
    o.resolutionChoice = 5;
    o.reserved2[0] = 0x41;
    o.reserved2[1] = 0x42;
    return o;
}

// One escape and the options it must leave behind. Both the setup-record test and the option-block
// test run the same table, which holds the two kinds of handle to the same results.
struct EscapeCase {
    const char* what;
    int32_t code, byteCount;
    // For code 81 the pointer's own bits are the value to store, so it is never a real address;
    // for the other codes it points at the data.
    const void* value;
    // expected options after the escape, from Marked()
    uint32_t readerValue, byteOption;
    int16_t resolutionChoice;
    // The marker has to be negative because 0 is a real expectation: code 85 with -1 must leave
    // storedResolution at 0.
    int32_t storedResolution = -1, threadCount = -1;   // -1: as marked
};

const uint8_t kByte = 0xab;
const int16_t kOne = 1;
const int16_t kMinusOne = -1;

// The refused byte counts still return 0, so only the unchanged options tell them from a success.
// Code 85 stores N + 1, which keeps 0 free for "no stored resolution": N = 1 gives 2, and N = -1
// gives 0.
const EscapeCase kEscapes[] = {
    {"81 stores the value itself", 81, 4, (const void*)(uintptr_t)0x1234, 0x1234, 0x22, 5},
    {"81 with a null value clears it", 81, 4, nullptr, 0, 0x22, 5},
    {"81 with byte count 2 changes nothing", 81, 2, (const void*)(uintptr_t)0x1234, 0x11111111, 0x22, 5},
    {"82 stores the byte, zero-extended", 82, 4, &kByte, 0x11111111, 0xab, 5},
    {"82 with byte count 1 changes nothing", 82, 1, &kByte, 0x11111111, 0x22, 5},
    {"84 stores the 16-bit value", 84, 2, &kOne, 0x11111111, 0x22, 1},
    {"84 takes any byte count", 84, 99, &kOne, 0x11111111, 0x22, 1},
    {"85 stores 1 + N, the choice stays", 85, 2, &kOne, 0x11111111, 0x22, 5, 2},
    {"85 with -1 clears it", 85, 2, &kMinusOne, 0x11111111, 0x22, 5, 0},
    {"86 stores the count", 86, 2, &kOne, 0x11111111, 0x22, 5, -1, 1},
};

// Builds the full expected record from Marked() plus the case's fields and compares every byte, so
// a side effect on a field the case does not name fails too.
void ExpectOptions(const ImportOptions& got, const EscapeCase& c)
{
    ImportOptions want = Marked();
    want.readerValue = c.readerValue;
    want.byteOption = c.byteOption;
    want.resolutionChoice = c.resolutionChoice;
    if (c.storedResolution >= 0)
        want.storedResolution = (uint16_t)c.storedResolution;
    if (c.threadCount >= 0)
        want.threadCount = (uint16_t)c.threadCount;
    EXPECT_EQ(std::memcmp(&got, &want, sizeof(want)), 0) << c.what;
}

TEST(EscapeSetup, OnASetupRecord)
{
    // CreateSetup is given no profile name here, so it could pick up a profile beside the module.
    // The shared lock keeps other test processes from putting one there meanwhile.
    hosttest::ModuleProfileLock lock(false);
    hosttest::Counters start;
    for (const EscapeCase& c : kEscapes) {
        // Each case gets a record of its own, so no case sees an earlier one's changes.
        // LockedSetup also destroys it when an ASSERT returns early, and holds the lock that keeps
        // s.setup valid for the direct reads and writes below.
        LockedSetup s(CreateSetup(FilterInstance(), nullptr, nullptr, 0));
        ASSERT_NE(s.setup, nullptr);
        s.setup->importOptions = Marked();
        EXPECT_EQ(EscapeSetup(s.handle, c.code, c.byteCount, c.value, nullptr, 0), 0) << c.what;
        ExpectOptions(s.setup->importOptions, c);
    }
    EXPECT_COUNTERS_BACK(start);
}

TEST(EscapeSetup, OnAnOptionBlock)
{
    hosttest::Counters start;
    for (const EscapeCase& c : kEscapes) {
        HGLOBAL block = CreateOptionBlock(0, 0, 0, 0);
        ASSERT_NE(block, 0u);
        PutOptions(block, Marked());
        // The last argument is 1 here and 0 in the setup-record test, yet the expected options are
        // the same: the save flag does not change what a block receives.
        EXPECT_EQ(EscapeSetup(block, c.code, c.byteCount, c.value, nullptr, 1), 0) << c.what;
        ExpectOptions(OptionsOf(block), c);
        FreeOptionBlock(block);
    }
    EXPECT_COUNTERS_BACK(start);
}

TEST(EscapeSetup, OtherCodesGoToTheSupportLibrary)
{
    hosttest::ModuleProfileLock lock(false);
    hosttest::Counters start;
    HGLOBAL block = CreateOptionBlock(0, 0, 0, 0);
    ASSERT_NE(block, 0u);
    uint8_t byte = 255;
    int16_t refuse = 1;
    int16_t got = 0;

    EXPECT_EQ(EscapeSetup(block, 40, 1, &byte, nullptr, 0), 0);
    EXPECT_EQ(EscapeSetup(block, 40, 2, &byte, nullptr, 0), -2) << "the library's byte-count refusal";
    EXPECT_EQ(EscapeSetup(block, 77, 0, nullptr, nullptr, 0), -3) << "the library's unknown code";
    EXPECT_EQ(EscapeSetup(block, 4, 2, &refuse, nullptr, 0), 0);
    // Code 4 works both ways: the call above passes a value to store, this one passes a null value
    // and an output pointer to read it back. got starts at 0, so the 1 can only come from the
    // block.
    EXPECT_EQ(EscapeSetup(block, 4, 2, nullptr, &got, 0), 0);
    EXPECT_EQ(got, 1);

    // Options the caller puts with a relayed 42 stay: the copy fetched
    // before the escape does not overwrite them.
    ImportOptions fresh = Marked();
    fresh.resolutionChoice = 9;
    EXPECT_EQ(EscapeSetup(block, 42, (int32_t)sizeof(fresh), &fresh, nullptr, 0), 0);
    ImportOptions now = OptionsOf(block);
    EXPECT_EQ(std::memcmp(&now, &fresh, sizeof(now)), 0);
    FreeOptionBlock(block);

    // On a setup record the setup handle itself goes to the library, which
    // answers as it does for any handle that is no option block.
    {
        LockedSetup s(CreateSetup(FilterInstance(), nullptr, nullptr, 0));
        ASSERT_NE(s.setup, nullptr);
        // The expected answer is taken from the library itself rather than written as a number.
        // The check that it is not 0 keeps the comparison below from passing on two successes.
        int32_t direct = OptionEscape(s.handle, 40, 1, &byte, nullptr, 0);
        EXPECT_NE(direct, 0);
        EXPECT_EQ(EscapeSetup(s.handle, 40, 1, &byte, nullptr, 0), direct);
    }
    EXPECT_COUNTERS_BACK(start);
}

TEST(EscapeSetup, NullAndFreedHandles)
{
    hosttest::ModuleProfileLock lock(false);
    hosttest::Counters start;
    // A null handle is accepted and answered with 0, unlike the destroyed handle below, which
    // gives -1.
    EXPECT_EQ(EscapeSetup(0, 81, 4, nullptr, nullptr, 0), 0);
    HGLOBAL h = CreateSetup(FilterInstance(), nullptr, nullptr, 0);
    ASSERT_NE(h, 0u);
    ASSERT_EQ(DestroySetup(h), 0);
    EXPECT_EQ(EscapeSetup(h, 81, 4, nullptr, nullptr, 0), -1);
    EXPECT_COUNTERS_BACK(start);
}

TEST(EscapeSetup, Escape84SavesIntoTheProfileOnRequest)
{
    std::string path = hosttest::MakeTempDir("save") + "/save.ini";
    // The [ir_fpx] entry leads to section Mode, as no section is passed to CreateSetup. Section
    // Other holds the same key and value, so a save into the wrong section would be noticed.
    hosttest::WriteText(path, "[ir_fpx]\n~Mode=Mode\n[Mode]\nDriver=D\nResolution=2\n[Other]\nResolution=2\n");
    const int16_t one = 1;
    const int16_t zero = 0;

    LockedSetup s(CreateSetup(FilterInstance(), path.c_str(), nullptr, 0));
    ASSERT_NE(s.setup, nullptr);
    EXPECT_EQ(EscapeSetup(s.handle, 84, 2, &one, nullptr, 0), 0);
    // The default of -1 comes back as the largest unsigned value, so a missing file or key cannot
    // pass for the expected 2.
    EXPECT_EQ(GetPrivateProfileIntA("Mode", "Resolution", -1, path.c_str()), 2u) << "no save flag: nothing written";
    EXPECT_EQ(EscapeSetup(s.handle, 84, 2, &one, nullptr, 1), 0);
    EXPECT_EQ(GetPrivateProfileIntA("Mode", "Resolution", -1, path.c_str()), 1u);
    EXPECT_EQ(GetPrivateProfileIntA("Other", "Resolution", -1, path.c_str()), 2u);
    EXPECT_EQ(s.setup->importOptions.resolutionChoice, 1);
    // Any nonzero flag asks for the save, not just 1; the value 0 is written like any other
    // choice.
    EXPECT_EQ(EscapeSetup(s.handle, 84, 2, &zero, nullptr, 7), 0);
    EXPECT_EQ(GetPrivateProfileIntA("Mode", "Resolution", -1, path.c_str()), 0u);

    // An option block has no profile; a record without one writes nothing either.
    std::string before = hosttest::ReadText(path);
    HGLOBAL block = CreateOptionBlock(0, 0, 0, 0);
    EXPECT_EQ(EscapeSetup(block, 84, 2, &one, nullptr, 1), 0);
    EXPECT_EQ(OptionsOf(block).resolutionChoice, 1);
    FreeOptionBlock(block);
    EXPECT_EQ(hosttest::ReadText(path), before);
}

// Points the Windows directory at a folder of its own while alive.
struct WindowsDirectoryScope {
    // Members are initialised before the constructor body runs, so the folder exists by the time
    // it is set as the Windows directory.
    std::string path = hosttest::MakeTempDir("windows");
    WindowsDirectoryScope() { W32SetWindowsDirectory(path.c_str()); }
    ~WindowsDirectoryScope() { W32SetWindowsDirectory(hosttest::WindowsDirectory().c_str()); }
};

// Lists folders as well as files, in no fixed order, which is enough for the check that a
// directory stayed empty.
std::vector<std::string> FilesIn(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    return names;
}

// A record that found no profile has nowhere to save: escape 84 with the save
// flag sets the choice and writes no file, neither in the Windows directory
// (where a bare profile name would lead) nor beside the module.
TEST(EscapeSetup, Escape84WithoutAProfileWritesNothing)
{
    hosttest::ModuleProfileLock lock(false);
    hosttest::Counters start;
    WindowsDirectoryScope windows;
    const int16_t one = 1;
    const struct { const char* what; const char* profile; const char* section; } cases[] = {
        {"no profile named", nullptr, nullptr},
        {"a bare name that is not there", "missing.ini", "Mode"},
        {"a path that is not there", "/nonexistent-fpx-dir/missing.ini", "Mode"},
    };
    for (const auto& c : cases) {
        {
            // The inner braces destroy the record before the folders are checked, so a file
            // written on release would be caught as well as one written by the escape.
            LockedSetup s(CreateSetup(FilterInstance(), c.profile, c.section, 0));
            ASSERT_NE(s.setup, nullptr) << c.what;
            ASSERT_STREQ(s.setup->profilePath, "") << c.what;
            EXPECT_EQ(EscapeSetup(s.handle, 84, 2, &one, nullptr, 1), 0) << c.what;
            EXPECT_EQ(s.setup->importOptions.resolutionChoice, 1) << c.what;
        }
        EXPECT_EQ(FilesIn(windows.path), std::vector<std::string>()) << c.what;
        EXPECT_FALSE(std::filesystem::exists(hosttest::ModuleProfilePath())) << c.what;
    }
    EXPECT_COUNTERS_BACK(start);
}

TEST(DestroySetup, HandlesThatCannotBeLocked)
{
    hosttest::Counters start;
    // The bare handle is kept instead of a LockedSetup because the test destroys it itself. The
    // second DestroySetup must then report -7, the same answer as for null and for a number that
    // was never a handle.
    HGLOBAL h = CreateSetup(FilterInstance(), nullptr, nullptr, 0);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(DestroySetup(h), 0);
    EXPECT_EQ(DestroySetup(h), -7);
    EXPECT_EQ(DestroySetup(0), -7);
    EXPECT_EQ(DestroySetup(0x7fff1234u), -7);
    EXPECT_COUNTERS_BACK(start);
}

TEST(GetFilterInfo, MakesABlockWithTheProfileOptions)
{
    hosttest::ModuleProfileLock lock(false);
    hosttest::Counters start;
    HGLOBAL block = 0;

    EXPECT_EQ(GetFilterInfo(2, nullptr, &block, nullptr), 2);
    ASSERT_NE(block, 0u);
    // Everything but the choice is zero, and the memcmp below therefore also requires the stored
    // resolution and thread count to start at 0.
    ImportOptions want{};
    want.resolutionChoice = 2;   // the defaults' choice, where a new block holds 0
    ImportOptions got = OptionsOf(block);
    EXPECT_EQ(std::memcmp(&got, &want, sizeof(want)), 0);
    // The host reads back the dialog flag (option 3) as 0 and the information
    // byte (option 40) as 255.
    uint16_t dialogFlag = 0xBEEF;
    // Both variables start at values other than the expected ones, so a call that returns 0
    // without writing its output fails the checks.
    uint8_t infoByte = 0;
    EXPECT_EQ(OptionEscape(block, kEscapeDialogFlag, 2, nullptr, &dialogFlag, 0), 0);
    EXPECT_EQ(OptionEscape(block, kEscapeInfoByte, 1, nullptr, &infoByte, 0), 0);
    EXPECT_EQ(dialogFlag, 0);
    EXPECT_EQ(infoByte, 255);
    FreeOptionBlock(block);

    // No setup record: the block keeps the library's initial options.
    block = 0;
    ZavSetReportedVersion(0x2000005);
    EXPECT_EQ(GetFilterInfo(2, nullptr, &block, nullptr), 2);
    // Put back before the ASSERT below, which could leave the test early and carry the reported
    // version into later tests.
    ZavSetReportedVersion(0);
    ASSERT_NE(block, 0u);
    EXPECT_EQ(OptionsOf(block).resolutionChoice, 0);
    FreeOptionBlock(block);

    // No block: 0, and the handle stored is null.
    block = 0x1234;
    // Makes the next global allocation fail. block was set to 0x1234 first, so the null found
    // afterwards proves that the call stored it.
    W32FailGlobalAllocAt(1);
    EXPECT_EQ(GetFilterInfo(2, nullptr, &block, nullptr), 0);
    W32FailGlobalAllocAt(0);
    EXPECT_EQ(block, 0u);
    // With no place to store a handle the result is 0, and the counter check below shows that no
    // block is left behind.
    EXPECT_EQ(GetFilterInfo(2, nullptr, nullptr, nullptr), 0);
    EXPECT_COUNTERS_BACK(start);
}

TEST(GetFilterPref, ShowsNothingWithoutABlockAndReleasesItsRecord)
{
    hosttest::Counters start;
    // The first call has no block at all, the second one a marked block whose options must come
    // back byte for byte.
    GetFilterPref(FilterInstance(), 0, 0, 0);
    HGLOBAL block = CreateOptionBlock(0, 0, 0, 0);
    ImportOptions before = Marked();
    PutOptions(block, before);
    GetFilterPref(FilterInstance(), 0, block, 0);
    ImportOptions after = OptionsOf(block);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof(after)), 0);
    FreeOptionBlock(block);
    // The arguments are made-up numbers, not live handles; EditSetup answers 0 to them and leaves
    // the counters alone.
    EXPECT_EQ(EditSetup(1, 2, 3), 0);
    EXPECT_COUNTERS_BACK(start);
}

}  // namespace
