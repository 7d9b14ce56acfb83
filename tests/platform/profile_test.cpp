// Private profiles: value lookup rules, defaults, truncation, key and section
// lists, integer parsing, and writes that keep the rest of the file intact.
#include "temp_dir.h"
#include "w32_test.h"
#include "windows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kSample[] =
    "; leading comment\r\n"
    "[ir_fpx]\r\n"
    "~Mode=Standard\r\n"
    "\r\n"
    "[Standard]\r\n"
    "  Driver  =  fpx driver  \r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Single='x'\r\n"
    "Mixed=\"x'\r\n"
    "Semi=a;b\r\n"
    ";Hidden=1\r\n"
    "Empty=\r\n"
    "Equals=a=b\r\n"
    "Resolution=1\r\n"
    "NoValueLine\r\n"
    "Driver=second\r\n"
    "\r\n"
    "[Other]\n"
    "Key=other\n";

class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.path().empty());
        path = dir.File("test.ini");
        WriteText(path, kSample);
    }

    std::string Get(const char* section, const char* key, const char* defaultValue = "dflt",
                    DWORD size = 256, DWORD* length = nullptr)
    {
        char out[256];
        DWORD n = GetPrivateProfileStringA(section, key, defaultValue, out, size, path.c_str());
        if (length)
            *length = n;
        return out;
    }

    // The list a null key or section gives, with its NULs shown as '|'.
    std::string List(const char* section, DWORD size, DWORD* length)
    {
        char out[256];
        memset(out, '#', sizeof out);
        *length = GetPrivateProfileStringA(section, nullptr, "dflt", out, size, path.c_str());
        std::string shown;
        for (DWORD i = 0; i < size && i < sizeof out; ++i)
            shown += out[i] ? out[i] : '|';
        return shown;
    }

    TempDir dir;
    std::string path;
};

TEST_F(ProfileTest, ValueLookup)
{
    const struct {
        const char* section;
        const char* key;
        const char* want;
    } cases[] = {
        {"ir_fpx", "~Mode", "Standard"},
        {"IR_FPX", "~mode", "Standard"},          // sections and keys ignore case
        {"standard", "DRIVER", "fpx driver"},     // blanks trimmed, first key wins
        {"Standard", "Quoted", "  spaced  "},     // quotes removed, inner blanks kept
        {"Standard", "Single", "x"},
        {"Standard", "Mixed", "\"x'"},            // unmatched quotes stay
        {"Standard", "Semi", "a;b"},              // ';' inside a value is text
        {"Standard", ";Hidden", "dflt"},          // a comment line is no key
        {"Standard", "Hidden", "dflt"},
        {"Standard", "Empty", ""},
        {"Standard", "Equals", "a=b"},
        {"Standard", "Key", "dflt"},              // keys do not leak across sections
        {"Other", "key", "other"},                // LF-only lines read as well
        {"Missing", "Driver", "dflt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Get(c.section, c.key), c.want) << c.section << "/" << c.key;
}

TEST_F(ProfileTest, DefaultsAndMissingFiles)
{
    DWORD length = 0;
    EXPECT_EQ(Get("Standard", "Nope", "value  \t ", 256, &length), "value");
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(Get("Standard", "Nope", nullptr, 256, &length), "");
    EXPECT_EQ(length, 0u);

    char out[32];
    std::string missing = dir.File("absent.ini");
    EXPECT_EQ(GetPrivateProfileStringA("ir_fpx", "~Mode", "none", out, sizeof out, missing.c_str()), 4u);
    EXPECT_STREQ(out, "none");
    EXPECT_EQ(GetPrivateProfileIntA("ir_fpx", "~Mode", 77, missing.c_str()), 77u);
}

TEST_F(ProfileTest, ValueTruncation)
{
    const struct {
        DWORD size;
        const char* want;
        DWORD length;
    } cases[] = {{256, "fpx driver", 10}, {11, "fpx driver", 10}, {10, "fpx drive", 9},
                 {4, "fpx", 3},           {1, "", 0}};
    for (const auto& c : cases) {
        DWORD length = 99;
        EXPECT_EQ(Get("Standard", "Driver", "", c.size, &length), c.want) << c.size;
        EXPECT_EQ(length, c.length) << c.size;
    }
    // The default is cut the same way.
    DWORD length = 0;
    EXPECT_EQ(Get("Standard", "Nope", "abcdef", 4, &length), "abc");
    EXPECT_EQ(length, 3u);
}

TEST_F(ProfileTest, KeyAndSectionLists)
{
    DWORD length = 0;
    EXPECT_EQ(List("ir_fpx", 12, &length), "~Mode||#####");
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(List(nullptr, 24, &length), "ir_fpx|Standard|Other||#");
    EXPECT_EQ(length, 22u);
    // Cut lists end in two NULs and answer size - 2.
    EXPECT_EQ(List(nullptr, 10, &length), "ir_fpx|S||");
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(List(nullptr, 8, &length), "ir_fpx||");
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(List("Missing", 6, &length), "||####");
    EXPECT_EQ(length, 0u);

    std::string keys = List("Standard", 200, &length);
    EXPECT_EQ(keys.substr(0, length + 1),
              "Driver|Quoted|Single|Mixed|Semi|Empty|Equals|Resolution||");
}

TEST_F(ProfileTest, IntegerParsing)
{
    const struct {
        const char* value;
        UINT want;
    } cases[] = {
        {"42", 42},       {"  17", 17},      {"+8", 8},          {"-3", static_cast<UINT>(-3)},
        {"12abc", 12},    {"abc", 0},        {"", 0},            {"0x1F", 31},
        {"0XfFg", 255},   {"-0x10", static_cast<UINT>(-16)},    {"\"5\"", 5},
        {"3.9", 3},       {"4294967298", 2},  // wraps at 32 bits
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(WritePrivateProfileStringA("Numbers", "Value", c.value, path.c_str()));
        EXPECT_EQ(GetPrivateProfileIntA("Numbers", "value", -1, path.c_str()), c.want) << c.value;
    }
    EXPECT_EQ(GetPrivateProfileIntA("Standard", "Resolution", 2, path.c_str()), 1u);
    EXPECT_EQ(GetPrivateProfileIntA("Standard", "Missing", 2, path.c_str()), 2u);
}

TEST_F(ProfileTest, ReplacingAValueKeepsTheRestByteForByte)
{
    ASSERT_TRUE(WritePrivateProfileStringA("STANDARD", "resolution", "0", path.c_str()));
    std::string want = kSample;
    want.replace(want.find("Resolution=1"), 12, "Resolution=0");
    EXPECT_EQ(ReadText(path), want);
}

TEST_F(ProfileTest, NewKeysAndSectionsAreAppended)
{
    ASSERT_TRUE(WritePrivateProfileStringA("ir_fpx", "Added", "yes", path.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("Other", "More", "1", path.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("Fresh", "Key", "v", path.c_str()));
    // A new key goes after the section's last line, before the blank line that
    // separates it; new lines use the file's first line ending.
    std::string want = kSample;
    want.insert(want.find("\r\n\r\n[Standard]") + 2, "Added=yes\r\n");
    want += "More=1\r\n[Fresh]\r\nKey=v\r\n";
    EXPECT_EQ(ReadText(path), want);
    EXPECT_EQ(Get("ir_fpx", "added"), "yes");
    EXPECT_EQ(Get("fresh", "KEY"), "v");
}

TEST_F(ProfileTest, DeletingKeysAndSections)
{
    ASSERT_TRUE(WritePrivateProfileStringA("standard", "semi", nullptr, path.c_str()));
    EXPECT_EQ(Get("Standard", "Semi"), "dflt");
    std::string want = kSample;
    want.erase(want.find("Semi=a;b\r\n"), 10);
    EXPECT_EQ(ReadText(path), want);

    ASSERT_TRUE(WritePrivateProfileStringA("STANDARD", nullptr, nullptr, path.c_str()));
    EXPECT_EQ(ReadText(path), "; leading comment\r\n[ir_fpx]\r\n~Mode=Standard\r\n\r\n[Other]\nKey=other\n");
    // Deleting what is not there succeeds and changes nothing.
    EXPECT_TRUE(WritePrivateProfileStringA("Standard", "Driver", nullptr, path.c_str()));
    EXPECT_TRUE(WritePrivateProfileStringA("Nothing", nullptr, nullptr, path.c_str()));
    EXPECT_EQ(ReadText(path), "; leading comment\r\n[ir_fpx]\r\n~Mode=Standard\r\n\r\n[Other]\nKey=other\n");
}

TEST(Profile, WriteCreatesTheFile)
{
    TempDir dir;
    std::string path = dir.File("new.ini");
    ASSERT_TRUE(WritePrivateProfileStringA("ir_fpx", "~Mode", "Standard", path.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("Standard", "Driver", "d", path.c_str()));
    EXPECT_EQ(ReadText(path), "[ir_fpx]\n~Mode=Standard\n[Standard]\nDriver=d\n");
    // A last line without an ending gets one before anything is appended.
    WriteText(path, "[A]\nx=1");
    ASSERT_TRUE(WritePrivateProfileStringA("A", "y", "2", path.c_str()));
    EXPECT_EQ(ReadText(path), "[A]\nx=1\ny=2\n");
}

TEST(Profile, ByteOrderMarkIsLookedPast)
{
    TempDir dir;
    std::string path = dir.File("bom.ini");
    WriteText(path, "\xEF\xBB\xBF[ir_fpx]\n~Mode=Standard\n");
    char out[16];
    EXPECT_EQ(GetPrivateProfileStringA("ir_fpx", "~Mode", "", out, sizeof out, path.c_str()), 8u);
    ASSERT_TRUE(WritePrivateProfileStringA("ir_fpx", "~Mode", "Other", path.c_str()));
    EXPECT_EQ(ReadText(path), "\xEF\xBB\xBF[ir_fpx]\n~Mode=Other\n");
}

TEST(Profile, WriteRefusals)
{
    TempDir dir;
    std::string path = dir.File("w.ini");
    std::string unreachable = dir.File("no/such/dir/w.ini");
    EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "v", unreachable.c_str()));
    EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "v", dir.path().c_str())) << "a directory";
    // Names that would not read back as written.
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } refused[] = {
        {"S", "k", "v\n[Evil]"},
        {"S", "k=x", "v"},
        {"S]", "k", "v"},
        {nullptr, "k", "v"},
        {"S", "[k", "v"},        // reads as a section header
        {"S", ";k", "v"},        // reads as a comment
        {"S", " k", "v"},        // names are read back trimmed
        {"S", "k\t", "v"},
        {"S", " ", "v"},
        {" S", "k", "v"},
        {"S ", "k", "v"},
        {"S ", "k", nullptr},
        {"S ", nullptr, nullptr},
    };
    for (const auto& c : refused)
        EXPECT_FALSE(WritePrivateProfileStringA(c.section, c.key, c.value, path.c_str()))
            << (c.section ? c.section : "(null)") << "/" << (c.key ? c.key : "(null)");
    EXPECT_FALSE(std::filesystem::exists(path));

    // Inner blanks, and ';' or '[' after the first character, read back fine.
    ASSERT_TRUE(WritePrivateProfileStringA(";S [x", "a [b;c", "v", path.c_str()));
    char out[8];
    EXPECT_EQ(GetPrivateProfileStringA(";s [X", "A [B;C", "", out, sizeof out, path.c_str()), 1u);
    EXPECT_STREQ(out, "v");
}

// A directory or FIFO under a profile's name reads as an unreadable profile:
// the default comes back at once (a FIFO is never opened for reading, which
// would block) and writes are refused.
TEST(Profile, NonRegularFilesAreUnreadable)
{
    TempDir dir;
    std::string fifo = dir.File("pipe.ini");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {dir.path(), fifo}) {
        SCOPED_TRACE(path);
        auto reads = std::async(std::launch::async, [&] {
            char out[16];
            DWORD n = GetPrivateProfileStringA("S", "k", "dflt", out, sizeof out, path.c_str());
            UINT number = GetPrivateProfileIntA("S", "k", 7, path.c_str());
            DWORD listed = GetPrivateProfileStringA(nullptr, nullptr, "", out, sizeof out, path.c_str());
            return std::string(n == 4 ? "dflt" : "wrong") + (number == 7 ? ",7" : ",wrong") +
                   (listed == 0 ? ",empty" : ",wrong");
        });
        if (reads.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the read blocked";
            // Gives the blocked reader a writer and then an end of file, so
            // the test can finish.
            close(open(fifo.c_str(), O_RDWR));
        }
        EXPECT_EQ(reads.get(), "dflt,7,empty");
        EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "v", path.c_str()));
    }
}

TEST(Profile, BareNamesLiveInTheWindowsDirectory)
{
    TempDir dir;
    W32SetWindowsDirectory(dir.path().c_str());
    EXPECT_TRUE(WritePrivateProfileStringA("S", "k", "v", "bare_w32.ini"));
    EXPECT_EQ(ReadText(dir.File("bare_w32.ini")), "[S]\nk=v\n");
    char out[16];
    EXPECT_EQ(GetPrivateProfileStringA("S", "k", "", out, sizeof out, "bare_w32.ini"), 1u);
    EXPECT_STREQ(out, "v");

    // Backslashes separate directories as '/' does.
    std::string windowsStyle = dir.path() + "\\bare_w32.ini";
    EXPECT_EQ(GetPrivateProfileIntA("s", "K", 5, windowsStyle.c_str()), 0u);   // "v" has no digits
    W32SetWindowsDirectory(nullptr);
}

}  // namespace
