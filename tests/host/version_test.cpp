// The filter's version information and exports: the version file written
// beside the library, the same texts in the library's ".fpx_version"
// section, the string table behind the module instance, and the exported
// symbols of the shared library.
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <ir_fpx.h>

#include "context/module.h"
#include "host_support.h"

namespace {

namespace fs = std::filesystem;

// The version file and the sections must match this text byte for byte, including the order of the
// lines and the final newline.
const std::string kVersionTexts =
    "FileDescription=FPX Graphic Import Filter\n"
    "FileVersion=2.0.6.0\n"
    "FileVersionText=2.00.06\n"
    "FilterDefinitions=FlashPix Format,0,.FPX\n";

std::string RunCommand(const std::string& command)
{
    // Collects what the command prints. The exit status isn't looked at: a command that can't
    // start or fails shows up as empty or short text, which the callers' comparisons then reject.
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[512];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

// The ".fpx_version" section of a binary, without its trailing NUL.
std::string VersionSection(const std::string& binary)
{
    std::string out = hosttest::MakeTempDir("section") + "/section.bin";
    RunCommand("objcopy -O binary --only-section=.fpx_version '" + binary + "' '" + out + "' 2>/dev/null");
    std::string text = hosttest::ReadText(out);
    // The version file has no terminator, so trailing NULs must go before the two can be compared.
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

std::string SharedLibrary() { return std::string(FPX_BINARY_DIR) + "/lib/libir_fpx.so"; }

TEST(VersionInformation, FileBesideTheLibraryAndSectionAgree)
{
    std::string file = hosttest::ReadText(std::string(FPX_BINARY_DIR) + "/lib/ir_fpx.version");
    EXPECT_EQ(file, kVersionTexts);
    // The filter objects linked into this program carry the section too.
    EXPECT_EQ(VersionSection(fs::read_symlink("/proc/self/exe").string()), kVersionTexts);
    // The skip comes after the checks that don't need the shared library, so those run in every
    // build.
    if (!fs::exists(SharedLibrary()))
        GTEST_SKIP() << "shared library not built";
    EXPECT_EQ(VersionSection(SharedLibrary()), kVersionTexts);
}

TEST(SharedLibrary, ExportsExactlyTheFilterInterface)
{
    if (!fs::exists(SharedLibrary()))
        GTEST_SKIP() << "shared library not built";
    // Lists the dynamic symbols the library defines itself; those it imports from other libraries
    // are left out.
    std::string listing = RunCommand("nm -D --defined-only '" + SharedLibrary() + "'");
    std::set<std::string> names;
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        if (end == std::string::npos)
            end = listing.size();
        std::string line = listing.substr(start, end - start);
        // The symbol is the last field of a line: "0000000000001130 T ImportGR" gives ImportGR.
        size_t space = line.rfind(' ');
        if (space != std::string::npos)
            names.insert(line.substr(space + 1));
        start = end + 1;
    }
    // Whole sets are compared, so an extra export fails the test just as a missing one does. A
    // change to the library's interface has to be entered here too.
    const std::set<std::string> want = {
        "GetFilterInfo", "ImportGR",   "GetFilterPref", "ImportEmbeddedGR", "CreateSetup", "ImportCB",
        "DestroySetup",  "EditSetup",  "EscapeSetup",   "GetFileInfo",      "ImportFile",  "ZAVGetFilterVersion",
    };
    EXPECT_EQ(names, want);
}

TEST(ModuleEntry, InstanceServesTheStringTable)
{
    ASSERT_NE(FilterInstance(), 0u) << "the module entry ran at load";
    const struct { UINT id; const char* text; } strings[] = {
        {0, "~Defaults"}, {1, "~Mode"},  {4, "Driver"},     {5, "ColorTableSource"}, {7, "Font"},
        {8, "Color"},     {9, "FILE"},   {12, "ZAVWMF"},    {5081, "Resolution"},    {5117, "FPX Import"},
    };
    for (const auto& s : strings) {
        // Emptied for each id, so a failed load can't pass on the text of the one before.
        char text[64] = "";
        EXPECT_GT(LoadStringA(FilterInstance(), s.id, text, (int)sizeof text), 0) << s.id;
        EXPECT_STREQ(text, s.text) << s.id;
    }
    char module[kTextSize] = "";
    EXPECT_GT(GetModuleFileNameA(FilterInstance(), module, kTextSize), 0u);
    // The filter is linked into this test program, so its instance names the running executable
    // and not the shared library.
    EXPECT_EQ(std::string(module), fs::read_symlink("/proc/self/exe").string());
}

}  // namespace
