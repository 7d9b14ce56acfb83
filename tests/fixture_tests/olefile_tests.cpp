// Checks the compound files and property sets the fixture writes against an
// independent reader, python3-olefile: every storage and stream must be found
// with its exact bytes, and the FlashPix property values must decode as built.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

#include "fixture/fixture.h"
#include "fixture/sha256.h"

namespace {

using fixture::Bytes;
using fixture::CfbNode;

using fixture::Sha256Hex;

// Writes two lower-case digits per byte, so {0x66, 0x00} gives "6600". An empty input gives "-",
// which keeps the text a visible field of its own when it is compared with the script's
// space-separated output.
std::string Hex(const Bytes& b)
{
    if (b.empty())
        return "-";
    std::string s;
    char buf[3];
    for (uint8_t c : b) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        s += buf;
    }
    return s;
}

// Path text as olefile_check.py prints it.
std::string Escape(const std::string& path)
{
    std::string s;
    char buf[5];
    for (char ch : path) {
        // The cast matters where char is signed: a byte of 0x80 or more would otherwise be
        // negative and would print as a sign-extended int.
        uint8_t c = uint8_t(ch);
        // The backslash is escaped too, as \x5c, so a name that holds a literal backslash cannot
        // look like an escaped control byte. Spaces stay as they are, which is why the line parser
        // below cuts fields from the right.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            s += ch;
        } else {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            s += buf;
        }
    }
    return s;
}

// What one run of the script reported. Every path used as a key is in the form Escape gives, so
// expected paths must go through Escape before a lookup or comparison.
struct OleView {
    // Becomes true only when the script exits with status 0. Tests must check it before the other
    // members, which are empty or may be incomplete otherwise.
    bool ran = false;
    int sectorSize = 0;
    std::set<std::string> storages;
    std::map<std::string, std::pair<uint64_t, std::string>> streams;  // path -> size, sha256
    std::map<std::string, std::map<uint32_t, std::pair<std::string, std::string>>> props;  // path -> id -> kind, text
    // Unlike props, the vector keeps repeated IDs and the order of the lines, so it can show a
    // misplaced or extra property.
    std::map<std::string, std::vector<std::string>> raw;  // path -> "id type text" in section order
    std::map<std::string, std::string> heads;             // path -> first 64 bytes in hex
};

bool OlefileAvailable()
{
    // Being static, the probe starts Python once per process, on the first call, and later tests
    // reuse the answer. It names the same interpreter that ReadWithOlefile runs.
    static const int rc = std::system("/usr/bin/python3 -c 'import olefile' >/dev/null 2>&1");
    return rc == 0;
}

// Puts the bytes in a temporary file, runs olefile_check.py on it and sorts the printed lines into
// an OleView by their first word. If the temporary file cannot be made or written, the view comes
// back with ran still false.
OleView ReadWithOlefile(const Bytes& file)
{
    OleView v;
    char path[] = "/tmp/fixture_olefile_XXXXXX";
    // mkstemp fills in the X characters in place, so path has to be a writable array. It also
    // creates the file; the descriptor is not needed because WriteFile and the script both go by
    // name.
    int fd = mkstemp(path);
    if (fd < 0)
        return v;
    close(fd);
    if (!fixture::WriteFile(path, file))
        return v;
    std::string cmd = std::string("/usr/bin/python3 '") + FPX_SOURCE_DIR + "/tests/fixture_tests/olefile_check.py' " + path;
    FILE* p = popen(cmd.c_str(), "r");
    std::string text;
    if (p) {
        char buf[65536];
        size_t n;
        // The output is drained to its end before pclose, so the script cannot stall on a full
        // pipe or lose its reader halfway.
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            text.append(buf, n);
        v.ran = pclose(p) == 0;
    }
    // The file may go only after pclose has waited for the script, which opens it by name.
    unlink(path);
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Fields are separated by single spaces, but paths contain spaces:
        // the fixed-format fields are taken from the end of the line.
        auto cutLast = [&](std::string& rest) {
            // Takes the last field off rest, so calls must ask for fields from right to left.
            // "last mini 4095 ab12" gives "ab12", then "4095", and leaves the path "last mini".
            // There must be a space left in rest: without one sp is npos and resize throws.
            size_t sp = rest.rfind(' ');
            std::string last = rest.substr(sp + 1);
            rest.resize(sp);
            return last;
        };
        if (line.rfind("SECTOR ", 0) == 0) {
            v.sectorSize = std::atoi(line.c_str() + 7);
        } else if (line.rfind("STORAGE ", 0) == 0) {
            // No fixed field follows a storage's path, so the remainder of the line is taken
            // whole, spaces included.
            v.storages.insert(line.substr(8));
        } else if (line.rfind("STREAM ", 0) == 0) {
            std::string rest = line.substr(7);
            std::string sha = cutLast(rest);
            std::string size = cutLast(rest);
            v.streams[rest] = {std::stoull(size), sha};
        } else if (line.rfind("PROP ", 0) == 0) {
            std::string rest = line.substr(5);
            std::string text2 = cutLast(rest);
            std::string kind = cutLast(rest);
            std::string id = cutLast(rest);
            // IDs are printed in hexadecimal, hence base 16. A repeated ID would overwrite the
            // earlier entry here, while raw keeps both.
            v.props[rest][uint32_t(std::stoul(id, nullptr, 16))] = {kind, text2};
        } else if (line.rfind("HEAD ", 0) == 0) {
            std::string rest = line.substr(5);
            std::string head = cutLast(rest);
            v.heads[rest] = head;
        } else if (line.rfind("RAW ", 0) == 0) {
            std::string rest = line.substr(4);
            std::string text2 = cutLast(rest);
            std::string type = cutLast(rest);
            std::string id = cutLast(rest);
            // Put back together in the order ID, type, text, which is the form ExpectProperties
            // builds for its comparison.
            v.raw[rest].push_back(id + " " + type + " " + text2);
        }
    }
    return v;
}

// Walks the tree handed to the writer and records what a reader should find, without using the
// written file. The root's own name is not part of the paths, since the walk starts at its
// children.
void Collect(const CfbNode& node, const std::string& prefix, std::set<std::string>* storages,
             std::map<std::string, std::pair<uint64_t, std::string>>* streams)
{
    for (const CfbNode& c : node.children) {
        std::string path = prefix.empty() ? c.name : prefix + "/" + c.name;
        if (c.isStorage) {
            storages->insert(Escape(path));
            // The unescaped path is passed down. Passing the escaped one would escape its
            // backslashes a second time at the next level.
            Collect(c, path, storages, streams);
        } else {
            (*streams)[Escape(path)] = {c.data.size(), Sha256Hex(c.data)};
        }
    }
}

// Repeatable bytes from a linear congruential generator that wraps modulo 2^32. The streams of
// SampleTree use different seeds, so contents stored under the wrong name show up in the hash.
Bytes Pattern(size_t n, uint32_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the lowest bits of such a generator repeat after very short
        // periods. Seed 1 becomes 1103527590, whose byte here is 0xC6.
        b[i] = uint8_t(seed >> 16);
    }
    return b;
}

// Nested storages with mini streams (below 4096 bytes), regular streams and
// the sizes around the sector and cutoff boundaries.
CfbNode SampleTree()
{
    using fixture::Storage;
    using fixture::Stream;
    CfbNode root = Storage("Root Entry");
    root.Add(Stream("empty", {}));
    root.Add(Stream("\x05" "Props", Pattern(1, 1)));
    // 63 and 64 bytes lie just below and exactly at the size of one mini sector.
    root.Add(Stream("mini63", Pattern(63, 2)));
    root.Add(Stream("mini64", Pattern(64, 3)));
    // 4095 bytes is the largest size still kept in the mini stream; the next entry, at 4096, is
    // the smallest that gets regular sectors. The space in this name also exercises the parsing
    // from the end of the line.
    root.Add(Stream("last mini", Pattern(4095, 4)));
    root.Add(Stream("cutoff", Pattern(4096, 5)));
    root.Add(Stream("big", Pattern(70000, 6)));
    // The references a and deep are finished with before their parents receive another child, so
    // growth of a parent's child list cannot leave them dangling while in use. Keep that order
    // when adding nodes.
    CfbNode& a = root.Add(Storage("Alpha"));
    a.Add(Stream("inner", Pattern(513, 7)));
    a.Add(Stream("Inner2", Pattern(9000, 8)));
    CfbNode& deep = a.Add(Storage("Deep"));
    deep.Add(Stream("x", Pattern(100, 9)));
    // A storage without children can be seen only in the set of storages, as no stream path runs
    // through it.
    deep.Add(Storage("Empty storage"));
    // Sizes run from 10 to 5610 in steps of 700, so sib0 to sib5 (up to 3510) are mini streams and
    // sib6 to sib8 (from 4210) are regular ones. The many siblings also give the directory tree
    // some depth.
    for (int i = 0; i < 9; ++i)
        root.Add(Stream("sib" + std::to_string(i), Pattern(10u + i * 700u, 10u + i)));
    return root;
}

// The name becomes the suffix of the GoogleTest test name, so it must be unique and made of
// letters, digits and underscores.
struct CfbCase {
    const char* name;
    fixture::CfbOptions options;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in messages instead of a
// dump of the struct's bytes.
void PrintTo(const CfbCase& c, std::ostream* os)
{
    *os << c.name;
}

class OlefileCompoundFile : public ::testing::TestWithParam<CfbCase> {};

// The same tree goes two ways: through the writer and the independent reader, and directly through
// Collect. Comparing whole containers makes a surplus entry fail just as a lost one does.
TEST_P(OlefileCompoundFile, FindsEveryStorageAndStreamWithItsBytes)
{
    if (!OlefileAvailable())
        GTEST_SKIP() << "python3-olefile is not installed";
    const CfbCase& c = GetParam();
    CfbNode root = SampleTree();
    fixture::CfbLayout layout;
    Bytes file = fixture::WriteCompoundFile(root, c.options, &layout);
    OleView view = ReadWithOlefile(file);
    ASSERT_TRUE(view.ran);
    EXPECT_EQ(view.sectorSize, c.options.version == 4 ? 4096 : 512);
    // The header fills one whole sector in front of the numbered ones, in version 4 too, hence the
    // + 1.
    EXPECT_EQ(file.size(), size_t(layout.sectorCount + 1) * layout.sectorSize);

    std::set<std::string> storages;
    std::map<std::string, std::pair<uint64_t, std::string>> streams;
    Collect(root, "", &storages, &streams);
    // Padding is expected as one more stream directly under the root, filled with 0x5A, so it has
    // to be added to what Collect found.
    if (c.options.padBytes)
        streams["Padding"] = {c.options.padBytes, Sha256Hex(Bytes(c.options.padBytes, 0x5A))};
    EXPECT_EQ(view.storages, storages);
    EXPECT_EQ(view.streams, streams);
    // The header has room for 109 FAT sector numbers. 7300000 bytes need 14258 sectors of 512
    // bytes, which at 128 entries each take at least 112 FAT sectors, so DIFAT sectors must exist.
    if (c.options.padBytes) {
        EXPECT_GT(layout.difatSectors, 0u) << layout.fatSectors << " FAT sectors";
    }
    // The directory's first sector (header offset 48): right after the header
    // when the FAT comes last, after the FAT and DIFAT sectors otherwise.
    uint32_t directoryStart = file[48] | file[49] << 8 | file[50] << 16 | uint32_t(file[51]) << 24;
    EXPECT_EQ(directoryStart, c.options.fatLast ? 0u : layout.fatSectors + layout.difatSectors);
}

// A nonzero pad makes the test above demand DIFAT sectors, so it must be large enough to need
// them. That is why the padded cases use version 3: with 4096-byte sectors of 1024 entries, the
// same padding would need only a couple of FAT sectors.
fixture::CfbOptions Options(int version, bool junk, bool interleave, uint64_t pad = 0, bool fatLast = false)
{
    fixture::CfbOptions o;
    o.version = version;
    o.junk = junk;
    o.interleave = interleave;
    o.padBytes = pad;
    o.fatLast = fatLast;
    return o;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, OlefileCompoundFile,
    ::testing::Values(CfbCase{"v3", Options(3, false, false)}, CfbCase{"v4", Options(4, false, false)},
                      CfbCase{"v3_junk_interleaved", Options(3, true, true)},
                      CfbCase{"v4_junk_interleaved", Options(4, true, true)},
                      // 110 FAT sectors of 128 entries need 14080 sectors: more than 109 FAT sectors.
                      CfbCase{"v3_difat", Options(3, false, false, 7300000)},
                      CfbCase{"v3_fat_last", Options(3, false, false, 0, true)},
                      CfbCase{"v3_difat_fat_last", Options(3, false, true, 7300000, true)}),
    [](const ::testing::TestParamInfo<CfbCase>& i) { return std::string(i.param.name); });

// Joins the values with commas and no spaces, so the list stays a single field of the script's
// line. The values are given as text, "1.0" rather than 1, because the comparison is between
// strings.
std::string FloatList(std::initializer_list<const char*> values)
{
    std::string s;
    for (const char* v : values)
        s += (s.empty() ? "" : ",") + std::string(v);
    return s;
}

// One property as expected: its ID, type word and value text (as olefile_check.py prints).
struct ExpectedProperty {
    uint32_t id;
    uint32_t type;
    std::string text;
};

// Checks one stream twice: the raw list must match in content, order and length, then olefile's
// decoded values are looked up by ID. A failing ASSERT leaves only this helper, so the calling
// test goes on to its next stream.
void ExpectProperties(const OleView& view, const std::string& stream, const std::vector<ExpectedProperty>& expected)
{
    const std::string path = Escape(stream);
    std::vector<std::string> want;
    char head[32];
    for (const ExpectedProperty& e : expected) {
        // For ID 0x01000006, type 0x12 and text "7" the wanted line is "01000006 0012 7".
        std::snprintf(head, sizeof head, "%08x %04x ", e.id, e.type);
        want.push_back(head + e.text);
    }
    auto raw = view.raw.find(path);
    ASSERT_NE(raw, view.raw.end()) << stream;
    EXPECT_EQ(raw->second, want) << stream;
    // olefile's own decoding agrees for the types it decodes.
    auto props = view.props.find(path);
    ASSERT_NE(props, view.props.end()) << stream;
    for (const ExpectedProperty& e : expected) {
        auto p = props->second.find(e.id);
        ASSERT_NE(p, props->second.end()) << stream << " " << std::hex << e.id;
        // Only these integer types and blobs are compared a second time. Others, and a negative
        // VT_I4 such as the -5 used below, rest on the raw comparison above.
        if (e.type == fixture::kVtI2 || e.type == fixture::kVtUi2 || e.type == fixture::kVtUi4 ||
            (e.type == fixture::kVtI4 && e.text[0] != '-')) {
            EXPECT_EQ(p->second, (std::pair<std::string, std::string>{"int", e.text})) << std::hex << e.id;
        } else if (e.type == fixture::kVtBlob) {
            EXPECT_EQ(p->second, (std::pair<std::string, std::string>{"bytes", e.text})) << std::hex << e.id;
        }
    }
}

// Sets values across the document, builds it, and compares each property set with a list written
// out by hand. The fractions used are exact in binary, so their printed text has no rounding
// noise.
TEST(OlefileFlashPix, PropertySetsDecodeAsBuilt)
{
    if (!OlefileAvailable())
        GTEST_SKIP() << "python3-olefile is not installed";
    fixture::PixelImage px = fixture::MakePixels(100, 70, 3, [](int x, int y, int c) { return x + y * 2 + c * 50; });
    fixture::ImageOptions o;
    o.compression = fixture::Compression::Jpeg;
    o.jpeg.convertRgb = true;
    o.tableSets = 2;
    fixture::FpxSpec doc = fixture::MakeDocument(px, o);
    fixture::TransformSpec t;
    t.number = 1;
    t.aspectRatio = 1.5f;
    t.filterValue = -3.0f;
    t.contrast = 0.75f;
    t.region = std::array<float, 4>{0, 0.25f, 1.5f, 1};
    t.affine = std::array<float, 16>{2, 0, 0, 0.5f, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    doc.transforms.push_back(t);
    // These two are expected at the end of the Image Contents list although their IDs are lower
    // than some before them: the list follows the section's order, not the numeric one.
    doc.images[0].extraProperties.push_back(fixture::PropUi2(0x01000006, 7));
    doc.images[0].extraProperties.push_back(fixture::PropI4(0x01000007, -5));
    doc.summary.classId = fixture::ClassId{1, 2, 3};

    OleView view = ReadWithOlefile(fixture::BuildFpx(doc));
    ASSERT_TRUE(view.ran);

    // Five little-endian 32-bit words in hex; the digits 01000380, for instance, are 0x80030001,
    // the entry for channel 1.
    const std::string colour = "0100000003000000000003800100038002000380";  // 1, 3 channels, 0x8003000c
    // The IDs starting 0x0200 carry the halved size, 50 x 35, and those starting 0x0201 the full
    // 100 x 70. The two table rows take their text from the document itself, one for each of the
    // two table sets requested.
    ExpectProperties(view, "Data Object Store 000001/\x05Image Contents",
                     {{0x01000000, 0x13, "2"},
                      {0x01000002, 0x13, "100"},
                      {0x01000003, 0x13, "70"},
                      {0x02000000, 0x13, "50"},
                      {0x02000001, 0x13, "35"},
                      {0x02000002, 0x41, colour},
                      {0x02010000, 0x13, "100"},
                      {0x02010001, 0x13, "70"},
                      {0x02010002, 0x41, colour},
                      {0x03000002, 0x13, "2"},
                      {0x03010001, 0x41, Hex(doc.images[0].jpegTables[0])},
                      {0x03020001, 0x41, Hex(doc.images[0].jpegTables[1])},
                      {0x01000006, 0x12, "7"},
                      {0x01000007, 0x03, "-5"}});
    ExpectProperties(view, "\x05Global Info", {{0x00010100, 0x1013, "1"}, {0x00010101, 0x13, "1"}, {0x00010102, 0x13, "1"}});
    // The literal is split because a hex escape takes in every hex digit that follows: joined up,
    // the D and a of "Data" would become part of \x05.
    ExpectProperties(view, "\x05" "Data Object 000001", {{0x00010100, 0x13, "1"}});
    ExpectProperties(view, "\x05Transform 000001",
                     {{0x10000000, 0x04, "1.5"},
                      {0x10000001, 0x1004, FloatList({"0.0", "0.25", "1.5", "1.0"})},
                      {0x10000002, 0x04, "-3.0"},
                      {0x10000003, 0x1004,
                       FloatList({"2.0", "0.0", "0.0", "0.5", "0.0", "2.0", "0.0", "0.0", "0.0", "0.0", "1.0", "0.0",
                                  "0.0", "0.0", "0.0", "1.0"})},
                      {0x10000005, 0x04, "0.75"}});
    // The string's terminating zero byte is part of the stored value, so it is part of the
    // expected hex.
    ExpectProperties(view, "\x05SummaryInformation", {{1, 0x02, "1252"}, {2, 0x1E, Hex(Bytes{'f', 'i', 'x', 't', 'u', 'r', 'e', 0})}});
}

// The fixture's version of a real sample (70 x 46 grey, raw tiles, two
// resolutions) has the same streams, property types and values, and subimage
// stream headers as the real file, for everything the import reads.
TEST(OlefileFlashPix, MatchesTheLayoutOfARealFile)
{
    if (!OlefileAvailable())
        GTEST_SKIP() << "python3-olefile is not installed";
    FILE* f = std::fopen(FPX_SAMPLES_DIR "/input_grayscale.fpx", "rb");
    if (!f)
        GTEST_SKIP() << "real samples not available";
    Bytes real;
    uint8_t buf[65536];
    // fread may return less than a full buffer, so only the n bytes actually read are appended.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        real.insert(real.end(), buf, buf + n);
    std::fclose(f);

    fixture::ImageOptions o;
    o.layout = fixture::Layout::Monochrome;
    fixture::FpxSpec doc = fixture::MakeDocument(fixture::MakePixels(70, 46, 1, [](int x, int, int) { return x; }), o);
    doc.cfb.junk = true;
    OleView mine = ReadWithOlefile(fixture::BuildFpx(doc));
    OleView theirs = ReadWithOlefile(real);
    ASSERT_TRUE(mine.ran && theirs.ran);
    EXPECT_EQ(mine.sectorSize, theirs.sectorSize);

    // Checked in one direction only: the real file may hold streams and storages that the fixture
    // does not write.
    for (const auto& [path, info] : mine.streams)
        EXPECT_TRUE(theirs.streams.count(path)) << path << " is not in the real file";
    for (const std::string& path : mine.storages)
        EXPECT_TRUE(theirs.storages.count(path)) << path << " is not in the real file";

    // Type and value of each property the import reads (the real file's
    // descriptors, sizes and counts equal ours for this image).
    const std::vector<std::pair<std::string, uint32_t>> read = {
        {"\\x05Global Info", 0x00010101},
        {"\\x05Global Info", 0x00010102},
        {"\\x05Data Object 000001", 0x00010100},
        {"Data Object Store 000001/\\x05Image Contents", 0x01000000},
        {"Data Object Store 000001/\\x05Image Contents", 0x01000002},
        {"Data Object Store 000001/\\x05Image Contents", 0x01000003},
        {"Data Object Store 000001/\\x05Image Contents", 0x02000000},
        {"Data Object Store 000001/\\x05Image Contents", 0x02000001},
        {"Data Object Store 000001/\\x05Image Contents", 0x02000002},
        {"Data Object Store 000001/\\x05Image Contents", 0x02010000},
        {"Data Object Store 000001/\\x05Image Contents", 0x02010001},
        {"Data Object Store 000001/\\x05Image Contents", 0x02010002},
    };
    // Returns the whole "id type text" line, or "missing" if the stream or the ID is absent. Two
    // absent properties would compare equal, so the loop below first requires the real file to
    // have the property.
    auto find = [](const OleView& v, const std::string& path, uint32_t id) {
        char head[16];
        std::snprintf(head, sizeof head, "%08x ", id);
        auto it = v.raw.find(path);
        if (it != v.raw.end())
            for (const std::string& r : it->second)
                if (r.rfind(head, 0) == 0)
                    return r;
        return std::string("missing");
    };
    for (const auto& [path, id] : read) {
        std::string ours = find(mine, path, id), real = find(theirs, path, id);
        EXPECT_NE(real, "missing") << path << " " << std::hex << id;
        // The first 13 characters are the eight ID digits, a space and the four type digits, so
        // the value is left out. The search text does not match the "Data Object Store" paths,
        // which are compared in full.
        if (path.find("Data Object 0") != std::string::npos)  // real: 0x00010001 as VT_UI4, read as 16 bits
            EXPECT_EQ(ours.substr(0, 13), real.substr(0, 13)) << path;
        else
            EXPECT_EQ(ours, real) << path;
    }
    // Subimage header prefix and the nine values; the data stream's prefix.
    for (const char* r : {"0000", "0001"}) {
        const std::string dir = std::string("Data Object Store 000001/Resolution ") + r;
        EXPECT_EQ(mine.heads[dir + "/Subimage 0000 Header"], theirs.heads[dir + "/Subimage 0000 Header"]) << r;
        // 56 hex digits are the first 28 bytes of the 64 at most that heads keeps; what follows
        // them in the data stream is not compared.
        EXPECT_EQ(mine.heads[dir + "/Subimage 0000 Data"].substr(0, 56), theirs.heads[dir + "/Subimage 0000 Data"].substr(0, 56)) << r;
    }
}

}  // namespace
