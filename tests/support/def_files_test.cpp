// The module-definition files of the Windows build against the headers: every
// exported declaration of include/zavpic32.h is in support/zavpic32.def (and
// nothing else), with the stdcall argument bytes its parameters take; the
// filter's .def holds exactly the twelve entry points of include/ir_fpx.h at
// their ordinals.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Reads headers and module-definition files as text and compares the two. ExportedDeclarations
// turns a header into names with stdcall argument bytes, DefExports turns a .def file into
// decorated names with ordinals, and the tests join name, "@" and bytes to match one against the
// other. Parsing is by regular expression and relies on the plain style of these files. A source
// that cannot be opened reads as empty text, which the size checks then catch.
std::string ReadSource(const std::string& relative)
{
    std::ifstream in(std::string(FPX_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct Declared {
    std::string name;
    int argumentBytes;
};

// Exported declarations (marked by `marker`) in header order, with the names
// the header's Windows renames give them.
std::vector<Declared> ExportedDeclarations(std::string header, const std::string& marker)
{
    // Comments go first, because a semicolon or parenthesis inside one would upset the declaration
    // pattern below.
    header = std::regex_replace(header, std::regex("//[^\n]*"), "");
    std::map<std::string, std::string> renamed;
    std::regex rename("#define (\\w+) (Zav\\w+)\\n");
    for (auto it = std::sregex_iterator(header.begin(), header.end(), rename); it != std::sregex_iterator(); ++it)
        renamed[(*it)[1]] = (*it)[2];

    std::vector<Declared> out;
    // Excluding ; and # before the name keeps a match within one declaration, so the marker's own
    // #define cannot run on into a later function.
    std::regex decl(marker + "\\s[^;#]*?(\\w+)\\s*\\(([^;]*)\\)\\s*;");
    for (auto it = std::sregex_iterator(header.begin(), header.end(), decl); it != std::sregex_iterator(); ++it) {
        std::string name = (*it)[1], params = (*it)[2];
        int bytes = 0;
        if (!std::regex_match(params, std::regex("\\s*void\\s*"))) {
            std::stringstream ss(params);
            std::string p;
            while (std::getline(ss, p, ',')) {
                // Each parameter takes 4 bytes, except a double or 64-bit integer passed by value,
                // which takes 8. A pointer to one is still 4, so (void*, uint32_t, uint64_t) gives
                // 4 + 4 + 8 = 16.
                bool wide = p.find('*') == std::string::npos &&
                            std::regex_search(p, std::regex("\\b(double|int64_t|uint64_t)\\b"));
                bytes += wide ? 8 : 4;
            }
        }
        out.push_back({renamed.count(name) ? renamed[name] : name, bytes});
    }
    return out;
}

struct DefEntry {
    std::string name;   // decorated: name@bytes
    int ordinal;
};

std::vector<DefEntry> DefExports(const std::string& def, std::string* library)
{
    std::vector<DefEntry> out;
    std::stringstream ss(def);
    std::string line;
    bool inExports = false;
    std::smatch m;
    while (std::getline(ss, line)) {
        // A semicolon starts a comment in a .def file; without one, find gives npos and the whole
        // line stays.
        line = line.substr(0, line.find(';'));
        if (std::regex_search(line, m, std::regex("^LIBRARY\\s+(\\S+)")))
            *library = m[1];
        else if (std::regex_search(line, std::regex("^EXPORTS\\b")))
            inExports = true;
        else if (inExports && std::regex_search(line, m, std::regex("^\\s+(\\S+)\\s+@(\\d+)\\s*$")))
            out.push_back({m[1], std::stoi(m[2])});
        else
            EXPECT_TRUE(std::regex_match(line, std::regex("\\s*"))) << "unexpected line: " << line;
    }
    return out;
}

TEST(DefFiles, SupportLibraryExportsMatchItsHeader)
{
    std::vector<Declared> declared = ExportedDeclarations(ReadSource("include/zavpic32.h"), "ZAV_EXPORT");
    std::string library;
    std::vector<DefEntry> exported = DefExports(ReadSource("support/zavpic32.def"), &library);
    EXPECT_EQ(library, "zavpic32.dll");
    // Guards against a pattern that finds little or nothing, since two empty lists would agree.
    ASSERT_GT(declared.size(), 50u) << "the header's declarations were not found";
    // Fatal, because the loop indexes both lists with the same i. That also makes order matter:
    // the .def has to list its entries in header order.
    ASSERT_EQ(exported.size(), declared.size());
    std::set<int> ordinals;
    for (size_t i = 0; i < declared.size(); ++i) {
        EXPECT_EQ(exported[i].name, declared[i].name + "@" + std::to_string(declared[i].argumentBytes))
            << "entry " << i + 1;
        EXPECT_TRUE(ordinals.insert(exported[i].ordinal).second) << "ordinal used twice: " << exported[i].ordinal;
    }
}

TEST(DefFiles, FilterExportsTheTwelveEntryPointsAtTheirOrdinals)
{
    std::vector<Declared> declared = ExportedDeclarations(ReadSource("include/ir_fpx.h"), "FPX_EXPORT");
    // Looked up by name, so here the header's order does not matter; the .def must follow the
    // order of want.
    std::map<std::string, int> bytes;
    for (const Declared& d : declared)
        bytes[d.name] = d.argumentBytes;
    const std::vector<std::pair<std::string, int>> want = {
        {"GetFilterInfo", 1}, {"ImportGR", 2},     {"GetFilterPref", 3}, {"ImportEmbeddedGR", 4},
        {"CreateSetup", 5},   {"ImportCB", 6},     {"DestroySetup", 7},  {"EditSetup", 8},
        {"EscapeSetup", 9},   {"GetFileInfo", 10}, {"ImportFile", 101},  {"ZAVGetFilterVersion", 109}};
    EXPECT_EQ(declared.size(), want.size());
    std::string library;
    std::vector<DefEntry> exported = DefExports(ReadSource("data/ir_fpx.def"), &library);
    EXPECT_EQ(library, "ir_fpx.flt");
    ASSERT_EQ(exported.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        // Has to come before the lookup below, where operator[] would quietly add a missing name
        // with 0 bytes.
        ASSERT_TRUE(bytes.count(want[i].first)) << want[i].first << " is not declared";
        EXPECT_EQ(exported[i].name, want[i].first + "@" + std::to_string(bytes[want[i].first]));
        EXPECT_EQ(exported[i].ordinal, want[i].second) << want[i].first;
    }
}

}  // namespace
