// The setup record and the INI profile: defaults without a profile, the
// support-library version gate, where the profile is looked for, profiles
// that cannot be used, the mode section's keys and the colour and font lists.
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <ir_fpx.h>

#include "context/module.h"
#include "host_support.h"
#include "setup/profile.h"

namespace {

using hosttest::LockedSetup;

// Joins the process id and a running number to the stem, for example host_4711_1_MY.INI. Tests
// that put files into the program or Windows directory, which other test processes may share,
// therefore never meet each other's files.
std::string UniqueName(const std::string& stem)
{
    static int serial = 0;
    return "host_" + std::to_string(getpid()) + "_" + std::to_string(++serial) + "_" + stem;
}

// Resolution=1 differs from the default of 2, so a record showing 1 proves that this profile was
// really read and not just replaced by the defaults.
const char* kSimpleProfile = "[ir_fpx]\n~Mode=Color Mode\n[Color Mode]\nDriver=ZAVWMF\nResolution=1\n";

// Describes the record as it must look when no profile was found. The tests for a missing module
// profile and for a missing named profile both end here, so a changed default needs changing only
// in this place.
void ExpectDefaults(const FilterSetup* s)
{
    EXPECT_EQ(s->tag, kSetupTag);
    EXPECT_STREQ(s->modeSection, "");
    EXPECT_STREQ(s->profilePath, "");
    EXPECT_STREQ(s->driverName, "ir_fpx.0");
    EXPECT_STREQ(s->colorTableSource, "FILE");
    EXPECT_EQ(s->colorCount, 0);
    EXPECT_EQ(s->colorTableCount, 0);
    EXPECT_EQ(s->fontCount, 0);
    // Everything in the options but the resolution choice must be zero. The comparison goes over
    // the raw bytes of the whole structure, so a field added later with a default other than zero
    // fails here until it is set in want as well.
    ImportOptions want{};
    want.resolutionChoice = 2;
    EXPECT_EQ(std::memcmp(&s->importOptions, &want, sizeof(want)), 0);
}

TEST(CreateSetup, DefaultsWithoutAnyProfile)
{
    // Tests that merely rely on the module's profile being absent take the lock with false; the
    // one that writes that profile takes it with true.
    hosttest::ModuleProfileLock lock(false);
    // The counters are noted before the first record exists and compared after the inner blocks
    // have closed. Each LockedSetup must go out of scope first, otherwise its record would still
    // be counted at the comparison.
    hosttest::Counters start;
    {
        LockedSetup s(CreateSetup(FilterInstance(), nullptr, nullptr, 0));
        ASSERT_NE(s.setup, nullptr);
        // GlobalSize may report more than was asked for because of rounding, hence a lower bound
        // and not equality.
        EXPECT_GE(GlobalSize(s.handle), (SIZE_T)kSetupBytes);
        ExpectDefaults(s.setup);
    }
    {
        // An empty profile name is no name.
        LockedSetup s(CreateSetup(FilterInstance(), "", "", 0));
        ASSERT_NE(s.setup, nullptr);
        ExpectDefaults(s.setup);
    }
    EXPECT_COUNTERS_BACK(start);
}

TEST(CreateSetup, RefusesSupportLibraryOlderThanTheFilter)
{
    hosttest::ModuleProfileLock lock(false);
    hosttest::Counters start;
    // The first two rows sit on either side of the limit, which is itself accepted. 0x80000000 is
    // negative as a signed 32-bit number and must be refused; an unsigned comparison would take it
    // for a very new version.
    const struct { int32_t version; bool accepted; } cases[] = {
        {0x2000005, false}, {0x2000006, true}, {0x2000100, true}, {(int32_t)0x80000000, false},
    };
    for (const auto& c : cases) {
        ZavSetReportedVersion(c.version);
        HGLOBAL h = CreateSetup(FilterInstance(), nullptr, nullptr, 0);
        // The override is cleared straight after the one call it is meant for, since it would
        // otherwise reach every later CreateSetup in the process.
        ZavSetReportedVersion(0);
        EXPECT_EQ(h != 0, c.accepted) << std::hex << c.version;
        if (h) {
            LockedSetup s(h);
            EXPECT_EQ(s.setup->tag, kSetupTag);
            EXPECT_EQ(s.setup->importOptions.resolutionChoice, 2);
        }
    }
    EXPECT_COUNTERS_BACK(start);
}

TEST(CreateSetup, NoMemoryForTheRecord)
{
    hosttest::Counters start;
    // Makes the first global allocation from here on fail, which is the one for the record. The 0
    // afterwards switches the failure off again, before the counters are compared.
    W32FailGlobalAllocAt(1);
    HGLOBAL h = CreateSetup(FilterInstance(), nullptr, nullptr, 0);
    W32FailGlobalAllocAt(0);
    EXPECT_EQ(h, 0u);
    EXPECT_COUNTERS_BACK(start);
}

// With no name the profile is the module's name with ".INI": beside the
// module first, then in the Windows directory.
TEST(LocateProfile, ModuleProfileBesideTheModuleThenWindowsDirectory)
{
    // Held to the end of the test, because a profile under the module's own name changes what
    // every CreateSetup without a name returns.
    hosttest::ModuleProfileLock lock(true);
    std::string beside = hosttest::ModuleProfilePath();
    std::string windows = hosttest::WindowsDirectory() + "/test_host.INI";
    char path[kTextSize] = "";

    // An empty buffer asks for the module's own profile. The result is 0 when a file was found and
    // 1 when none was; the buffer is overwritten in both cases.
    EXPECT_EQ(LocateProfile(path), 1);
    EXPECT_EQ(std::string(path), windows) << "the last path tried";

    hosttest::WriteText(windows, kSimpleProfile);
    // The previous call left a path in the buffer, and a buffer that isn't empty counts as a given
    // name. It has to be emptied to ask for the module's profile again.
    path[0] = '\0';
    EXPECT_EQ(LocateProfile(path), 0);
    EXPECT_EQ(std::string(path), windows);

    // Both files exist from here on, so the answer shows the order of the search and not just that
    // a file was found.
    hosttest::WriteText(beside, kSimpleProfile);
    path[0] = '\0';
    EXPECT_EQ(LocateProfile(path), 0);
    EXPECT_EQ(std::string(path), beside);

    {
        LockedSetup s(CreateSetup(FilterInstance(), nullptr, nullptr, 0));
        ASSERT_NE(s.setup, nullptr);
        EXPECT_EQ(std::string(s.setup->profilePath), beside);
        EXPECT_STREQ(s.setup->modeSection, "Color Mode");
        EXPECT_STREQ(s.setup->driverName, "ZAVWMF");
        EXPECT_EQ(s.setup->importOptions.resolutionChoice, 1);
    }
    // Both files go before the lock is released at the end of the scope. If one stayed behind, the
    // tests that expect defaults without a profile would load it.
    hosttest::RemoveFile(beside);
    hosttest::RemoveFile(windows);
}

// A given name: as it stands, then its file name beside the module, then in
// the Windows directory.
TEST(LocateProfile, GivenNameWithAndWithoutDirectory)
{
    std::string name = UniqueName("MY.INI");
    std::string elsewhere = hosttest::MakeTempDir("cfg");
    std::string inModuleDir = hosttest::ProgramDirectory() + "/" + name;
    std::string inWindows = hosttest::WindowsDirectory() + "/" + name;
    // This directory doesn't exist, so a hit can only come from the search dropping the directory
    // and trying the bare file name in the other two places.
    std::string missingDir = "/nonexistent-fpx-dir/" + name;

    struct Case {
        const char* what;
        std::string given;
        std::string file;   // the file that exists ("" for none)
        int32_t want;
        std::string found;  // the buffer afterwards
    };
    // At most one file exists per row, so the path found tells which place matched. With no file
    // at all the result is 1 and the buffer holds the last place tried, the Windows directory.
    const Case cases[] = {
        {"full path that exists", elsewhere + "/" + name, elsewhere + "/" + name, 0, elsewhere + "/" + name},
        {"missing directory, file beside the module", missingDir, inModuleDir, 0, inModuleDir},
        {"missing directory, file in the Windows directory", missingDir, inWindows, 0, inWindows},
        {"missing directory, no file anywhere", missingDir, "", 1, inWindows},
        {"bare name in the Windows directory", name, inWindows, 0, inWindows},
        {"bare name beside the module", name, inModuleDir, 0, inModuleDir},
    };
    for (const Case& c : cases) {
        if (!c.file.empty())
            hosttest::WriteText(c.file, kSimpleProfile);
        // LocateProfile writes its answer over the name it was given, so each row starts from a
        // fresh copy.
        char path[kTextSize];
        CopyText(path, kTextSize, c.given.c_str());
        EXPECT_EQ(LocateProfile(path), c.want) << c.what;
        EXPECT_EQ(std::string(path), c.found) << c.what;
        if (!c.file.empty())
            hosttest::RemoveFile(c.file);
    }
}

TEST(CreateSetup, NamedProfileNotFoundGivesDefaults)
{
    hosttest::Counters start;
    {
        // A named profile that can't be found is no error: the record comes back with defaults,
        // and the section name passed along is dropped, as ExpectDefaults wants an empty
        // modeSection. The module's own profile isn't tried instead, so no profile lock is taken.
        LockedSetup s(CreateSetup(FilterInstance(), "/nonexistent-fpx-dir/none.ini", "Whatever", 0));
        ASSERT_NE(s.setup, nullptr);
        ExpectDefaults(s.setup);
    }
    {
        // A name longer than a text field is cut, not overrun.
        std::string longName = "/nonexistent-fpx-dir/" + std::string(400, 'x') + ".ini";
        // The path has 21 + 400 + 4 = 425 characters and the section 400, both more than the
        // record's text fields take.
        LockedSetup s(CreateSetup(FilterInstance(), longName.c_str(), std::string(400, 's').c_str(), 0));
        ASSERT_NE(s.setup, nullptr);
        ExpectDefaults(s.setup);
    }
    EXPECT_COUNTERS_BACK(start);
}

// Writes text as a profile in a fresh folder and answers its path.
std::string Profile(const std::string& text)
{
    std::string path = hosttest::MakeTempDir("profile") + "/filter.ini";
    hosttest::WriteText(path, text);
    return path;
}

// A profile that exists but can't be used gives no record at all, unlike a missing one, which
// gives defaults. What decides is a Driver value that isn't empty in the chosen section.
TEST(CreateSetup, UnusableProfilesFail)
{
    hosttest::Counters start;
    // A null section means that ~Mode chooses. In the row with "Other" the section ~Mode names
    // would do, yet the call must fail: a given section is final and there is no falling back to
    // ~Mode.
    const struct { const char* what; const char* text; const char* section; } cases[] = {
        {"no ~Mode key and no section given", "[ir_fpx]\nOther=1\n[Mode]\nDriver=D\n", nullptr},
        {"~Mode names a missing section", "[ir_fpx]\n~Mode=Gone\n[Mode]\nDriver=D\n", nullptr},
        {"mode section without Driver", "[ir_fpx]\n~Mode=Mode\n[Mode]\nResolution=1\n", nullptr},
        {"empty Driver", "[ir_fpx]\n~Mode=Mode\n[Mode]\nDriver=\n", nullptr},
        {"given section without Driver", "[ir_fpx]\n~Mode=Mode\n[Mode]\nDriver=D\n[Other]\nX=1\n", "Other"},
        {"empty file", "", nullptr},
    };
    for (const auto& c : cases) {
        std::string path = Profile(c.text);
        // The caller gets no handle here, so anything allocated before the failure must be
        // released by CreateSetup itself. The counters after the loop check that.
        EXPECT_EQ(CreateSetup(FilterInstance(), path.c_str(), c.section, 0), 0u) << c.what;
    }
    EXPECT_COUNTERS_BACK(start);
}

TEST(CreateSetup, SectionNameGivenOrFromModeKey)
{
    // The second section is spelt in lower case but asked for as "Second" below: the lookup
    // ignores case, while the record keeps the caller's spelling.
    std::string path = Profile("[ir_fpx]\n~Mode=First\n[First]\nDriver=One\n[second]\nDriver=Two\nResolution=0\n");
    {
        LockedSetup s(CreateSetup(FilterInstance(), path.c_str(), nullptr, 0));
        ASSERT_NE(s.setup, nullptr);
        EXPECT_EQ(std::string(s.setup->profilePath), path);
        EXPECT_STREQ(s.setup->modeSection, "First");
        EXPECT_STREQ(s.setup->driverName, "One");
        // [First] has no Resolution key, so the default 2 stays. The 0 written in [second] is kept
        // as a value of its own and not taken for a missing key.
        EXPECT_EQ(s.setup->importOptions.resolutionChoice, 2);
    }
    {
        LockedSetup s(CreateSetup(FilterInstance(), path.c_str(), "Second", 0));
        ASSERT_NE(s.setup, nullptr);
        EXPECT_STREQ(s.setup->modeSection, "Second");
        EXPECT_STREQ(s.setup->driverName, "Two");
        EXPECT_EQ(s.setup->importOptions.resolutionChoice, 0);
    }
    {
        // A section name longer than the field is cut to 259 characters.
        std::string longSection(300, 'L');
        std::string cut(259, 'L');
        // Only the cut name exists here, so loading succeeds only if the name is shortened before
        // the lookup. There is no [ir_fpx] section either: a given section needs no ~Mode key.
        std::string p = Profile("[" + cut + "]\nDriver=Long\n");
        LockedSetup s(CreateSetup(FilterInstance(), p.c_str(), longSection.c_str(), 0));
        ASSERT_NE(s.setup, nullptr);
        EXPECT_EQ(std::string(s.setup->modeSection), cut);
        EXPECT_STREQ(s.setup->driverName, "Long");
    }
}

// Loads a mode section "M" with the given body and answers the record.
HGLOBAL SetupWithSection(const std::string& body)
{
    // Driver=D is always present because a section without it gives no record; the tests can then
    // vary the body alone.
    std::string path = Profile("[ir_fpx]\n~Mode=M\n[M]\nDriver=D\n" + body);
    return CreateSetup(FilterInstance(), path.c_str(), nullptr, 0);
}

TEST(ModeSection, ResolutionKey)
{
    // The value is kept in 16 bits without a range check: 65537 is 0x10001 and leaves 1, and 7
    // passes as it is. Text without digits gives 0, whereas a missing key gives 2.
    const struct { const char* body; int16_t want; } cases[] = {
        {"", 2}, {"Resolution=1\n", 1}, {"Resolution=7\n", 7}, {"Resolution=0\n", 0},
        {"resolution=1\n", 1}, {"Resolution=65537\n", 1}, {"Resolution=x\n", 0},
    };
    for (const auto& c : cases) {
        LockedSetup s(SetupWithSection(c.body));
        ASSERT_NE(s.setup, nullptr) << c.body;
        EXPECT_EQ(s.setup->importOptions.resolutionChoice, c.want) << c.body;
    }
}

TEST(ModeSection, ColorTableSourceDecidesTheTableCount)
{
    // FILE in any mix of case sets the table count to 0; any other text makes it equal to the
    // number of colours read. A missing key reads as empty and so counts as not FILE, although a
    // record without a profile says "FILE".
    const struct { const char* body; const char* source; int32_t tableCount; } cases[] = {
        {"ColorTableSource=FILE\n", "FILE", 0},
        {"ColorTableSource=file\n", "file", 0},
        {"ColorTableSource=File\n", "File", 0},
        {"ColorTableSource=PROFILE\n", "PROFILE", 2},
        {"", "", 2},
        {"ColorTableSource=FILES\n", "FILES", 2},
        {"ColorTableSource=ABCDEFGHIJKL\n", "ABCDEFGHI", 2},   // nine characters are read
    };
    for (const auto& c : cases) {
        LockedSetup s(SetupWithSection(std::string(c.body) + "Color[000]=(1,2,3)\nColor[001]=(4,5,6)\n"));
        ASSERT_NE(s.setup, nullptr) << c.body;
        EXPECT_STREQ(s.setup->colorTableSource, c.source);
        EXPECT_EQ(s.setup->colorCount, 2);
        EXPECT_EQ(s.setup->colorTableCount, c.tableCount) << c.body;
    }
}

TEST(ModeSection, ColourAndFontLists)
{
    LockedSetup s(SetupWithSection(
        "ColorTableSource=PROFILE\n"
        "Color[000]=(255, 128, 0),1,\"Orange\"\n"
        "Color[001]=(1,2)\n"
        "Color[002]=(300, -1, 7),x,\"A very long colour name\"\n"
        "Color[003]=(10, 20, 30),1\n"
        "Color[004]=( 9 ,8, 7 ),,\"Grey\"\n"
        "Color[006]=(5,5,5)\n"
        "Font[000]=Never),x,\"Read\"\n"
        "Font[001]=Courier),x,\"Courier New\"\n"
        "Font[002]=\"Arial\",x,Bold\n"
        "Font[003]=Helv)\n"
        "Font[004]=,,,\n"
        "Font[005]=Sym),x,\"" + std::string(80, 'F') + "\"\n"));
    ASSERT_NE(s.setup, nullptr);
    const FilterSetup* f = s.setup;

    // Components keep their low byte: 300 - 256 = 44, and -1 becomes 255. A component that isn't
    // there is 0, and names are cut to 16 characters.
    const struct { uint8_t r, g, b; const char* name; } colours[] = {
        {255, 128, 0, "Orange"}, {1, 2, 0, ""}, {44, 255, 7, "A very long colo"}, {10, 20, 30, ""},
        {9, 8, 7, ","},   // the blank before ")" makes ")" the skipped field
    };
    ASSERT_EQ(f->colorCount, 5);   // Color[005] is missing: Color[006] is not read
    EXPECT_EQ(f->colorTableCount, 5);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(f->colorTable[i][0], colours[i].r) << i;
        EXPECT_EQ(f->colorTable[i][1], colours[i].g) << i;
        EXPECT_EQ(f->colorTable[i][2], colours[i].b) << i;
        EXPECT_STREQ(f->colorNames[i], colours[i].name) << i;
    }

    // Entry i comes from Font[i + 1]. Font[004] holds only commas and still takes a slot with
    // empty texts: a list ends at a missing key, not at an empty entry.
    const struct { const char* name; std::string face; } fonts[] = {
        {"Courier", "Courier New"}, {"", "Bold"}, {"Helv", ""}, {"", ""}, {"Sym", std::string(64, 'F')},
    };
    ASSERT_EQ(f->fontCount, 5);   // from Font[001]; Font[000] is never read
    for (int i = 0; i < 5; i++) {
        EXPECT_STREQ(f->fontNames[i], fonts[i].name) << i;
        EXPECT_EQ(std::string(f->fontFaces[i]), fonts[i].face) << i;
    }
}

// Profile values are read to their limits: a colour entry to 49 characters
// (a name that starts at character 46 keeps four), the driver to 264.
TEST(ModeSection, ColourEntriesAndDriverNamesStopAtTheirLimits)
{
    std::string colour = "(1," + std::string(33, ' ') + "2, 3),1,\"ABCDEFGHIJ\"";
    // Checks the test's own arithmetic: 3 characters, 33 blanks and 9 more put the name at index
    // 45. Reading 49 characters then covers indexes 45 to 48, which is ABCD.
    ASSERT_EQ(colour.find("ABCD"), 45u);
    std::string path = Profile("[ir_fpx]\n~Mode=M\n[M]\nDriver=" + std::string(300, 'd') +
                               "\nColorTableSource=PROFILE\nColor[000]=" + colour + "\n");
    LockedSetup s(CreateSetup(FilterInstance(), path.c_str(), nullptr, 0));
    ASSERT_NE(s.setup, nullptr);
    EXPECT_EQ(std::string(s.setup->driverName), std::string(264, 'd'));
    ASSERT_EQ(s.setup->colorCount, 1);
    EXPECT_EQ(s.setup->colorTable[0][0], 1);
    EXPECT_EQ(s.setup->colorTable[0][1], 2);
    EXPECT_EQ(s.setup->colorTable[0][2], 3);
    EXPECT_STREQ(s.setup->colorNames[0], "ABCD");
}

TEST(ModeSection, MissingFirstColourReadsNoColours)
{
    // Colours are counted from 000 and fonts from 001, and both first keys are missing here. Later
    // entries are not searched for, so both lists stay empty.
    LockedSetup s(SetupWithSection("ColorTableSource=PROFILE\nColor[001]=(1,2,3),1,\"One\"\nFont[002]=A),x,\"B\"\n"));
    ASSERT_NE(s.setup, nullptr);
    EXPECT_EQ(s.setup->colorCount, 0);
    EXPECT_EQ(s.setup->colorTableCount, 0);
    EXPECT_EQ(s.setup->fontCount, 0);
}

TEST(ModeSection, ListsStopWhenTheTablesAreFull)
{
    std::string body;
    char line[64];
    // More entries than the tables hold, each with its number in its name, so that the last slot
    // shows which entry ended up there.
    for (int i = 0; i < 300; i++) {
        snprintf(line, sizeof line, "Color[%03d]=(%d,0,0),1,\"C%d\"\n", i, i % 256, i);
        body += line;
    }
    for (int i = 1; i <= 40; i++) {
        snprintf(line, sizeof line, "Font[%03d]=F%d),x,\"Face %d\"\n", i, i, i);
        body += line;
    }
    LockedSetup s(SetupWithSection(body));
    ASSERT_NE(s.setup, nullptr);
    EXPECT_EQ(s.setup->colorCount, kMaxColours);
    EXPECT_STREQ(s.setup->colorNames[255], "C255");
    EXPECT_EQ(s.setup->fontCount, kMaxFonts);
    // Font numbers start at 1, so slot 31 holds Font[032]; colour slots carry the same number as
    // their key.
    EXPECT_STREQ(s.setup->fontFaces[31], "Face 32");
    // The fields after the lists are untouched.
    EXPECT_STREQ(s.setup->outputName, "");
}

TEST(Tokeniser, SplitsInPlaceWithinTheBuffer)
{
    char text[] = "((a,,b)";
    char* cursor = text;
    const char* end = text + sizeof(text);
    // Leading delimiters are skipped, however many there are, and the token runs to the next
    // delimiter or the end. Once the text is used up, further calls keep returning null.
    EXPECT_STREQ(NextToken(&cursor, end, "("), "a,,b)");
    EXPECT_EQ(NextToken(&cursor, end, "("), nullptr);
    EXPECT_EQ(NextToken(&cursor, end, "("), nullptr);

    // A buffer without a NUL: the end bounds the scan.
    char raw[4] = {'x', 'y', ',', 'z'};
    cursor = raw;
    char* token = NextToken(&cursor, raw + 2, ",");
    // The pointer is compared, not the text, because the token in this buffer has no terminator to
    // stop a string comparison.
    ASSERT_EQ(token, raw);
    EXPECT_EQ(cursor, raw + 2);
    EXPECT_EQ(NextToken(&cursor, raw + 2, ","), nullptr);

    // The parser skips leading blanks, takes a sign, stops at the first character that isn't a
    // digit and keeps the low eight bits, so 256 gives 0.
    const struct { const char* text; uint8_t want; } numbers[] = {
        {"12", 12}, {"  -1", 255}, {"+300", 44}, {"256", 0}, {"7x", 7}, {"x7", 0}, {"", 0},
        {"99999999999999999999", 255},   // 10^20 is a multiple of 256
    };
    for (const auto& n : numbers)
        EXPECT_EQ(ParseLowByte(n.text), n.want) << n.text;
}

}  // namespace
