// Structure of the written compound files as a name-lookup reader sees it:
// sibling entries form a search tree in compound-file name order with valid
// red-black colouring, chains go through the FAT, and junk stays where
// readers must ignore it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "fixture/fixture.h"

namespace {

using fixture::Bytes;
using fixture::CfbNode;

// Assembles the value byte by byte, least significant first, so the result does not depend on the
// host's byte order or on alignment. There is no range check: at + 3 must lie inside b.
uint32_t Get32(const Bytes& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

struct DirEntry {
    std::string name;
    uint8_t type, colour;
    uint32_t left, right, child, start;
    uint64_t size;
};

// Reads the directory by following its FAT chain (FAT sectors from the
// header DIFAT and the DIFAT sectors).
std::vector<DirEntry> ReadDirectory(const Bytes& f)
{
    // The header stores the sector size as a shift at byte 30: 9 gives 512, 12 gives 4096.
    const uint32_t ss = 1u << (f[30] | f[31] << 8);
    // The header takes up the first sector-sized block, so sector 0 starts at ss; with 512-byte
    // sectors, sector 2 starts at 1536.
    auto sector = [&](uint32_t id) { return size_t(id + 1) * ss; };
    std::vector<uint32_t> fatSectors;
    // The header itself has room for 109 FAT sector IDs. The FAT sector count at byte 44 ends the
    // list earlier in a small file.
    for (uint32_t i = 0; i < 109 && i < Get32(f, 44); ++i)
        fatSectors.push_back(Get32(f, 76 + 4 * i));
    // Follows the DIFAT chain from its first sector (byte 68) to the end-of-chain mark. The sector
    // count at byte 72 also bounds the loop, so a chain that links back to itself still ends.
    for (uint32_t d = Get32(f, 68), n = 0; d != 0xFFFFFFFEu && n < Get32(f, 72); ++n) {
        // The last word of a DIFAT sector links to the next one, so a 512-byte sector holds 127
        // IDs, not 128.
        for (uint32_t k = 0; k + 1 < ss / 4 && fatSectors.size() < Get32(f, 44); ++k)
            fatSectors.push_back(Get32(f, sector(d) + 4 * k));
        d = Get32(f, sector(d) + ss - 4);
    }
    // Each FAT sector maps ss / 4 sectors. With 512-byte sectors, sector 300 is entry 44 of the
    // third FAT sector (300 / 128 = 2, 300 % 128 = 44).
    auto next = [&](uint32_t s) { return Get32(f, sector(fatSectors[s / (ss / 4)]) + 4 * (s % (ss / 4))); };
    std::vector<DirEntry> out;
    // The guard ends the walk after 1000 sectors if the chain loops.
    for (uint32_t s = Get32(f, 48), guard = 0; s != 0xFFFFFFFEu && guard < 1000; s = next(s), ++guard)
        for (uint32_t e = 0; e < ss / 128; ++e) {
            size_t p = sector(s) + 128 * e;
            DirEntry d;
            // The stored length counts bytes of UTF-16 including the two-byte terminator, hence k
            // + 2 < len: "S" has length 4 and yields one character. A length of 0 yields an empty
            // name. Keeping the low byte of each unit is enough for the ASCII names used here.
            uint16_t len = uint16_t(f[p + 64] | f[p + 65] << 8);
            for (uint16_t k = 0; k + 2 < len; k += 2)
                d.name += char(f[p + k]);
            d.type = f[p + 66];
            d.colour = f[p + 67];
            d.left = Get32(f, p + 68);
            d.right = Get32(f, p + 72);
            d.child = Get32(f, p + 76);
            d.start = Get32(f, p + 116);
            d.size = Get32(f, p + 120) | uint64_t(Get32(f, p + 124)) << 32;
            // Unused entries are kept as well, so that a position in the vector equals the entry
            // ID that left, right and child refer to.
            out.push_back(d);
        }
    return out;
}

// Walks one sibling tree in order, checking search order and red-black rules;
// returns the black height, and appends the names in order.
int CheckTree(const std::vector<DirEntry>& dir, uint32_t id, std::vector<std::string>* names, bool parentRed)
{
    // An absent child counts as a black leaf of height 1, so a single black entry has height 2.
    if (id == 0xFFFFFFFFu)
        return 1;
    // at() throws on an ID outside the directory, which fails the test instead of reading past the
    // vector.
    const DirEntry& e = dir.at(id);
    // Colour 0 is red and 1 is black.
    const bool red = e.colour == 0;
    EXPECT_FALSE(red && parentRed) << "red entry under a red entry: " << e.name;
    int lh = CheckTree(dir, e.left, names, red);
    names->push_back(e.name);
    int rh = CheckTree(dir, e.right, names, red);
    EXPECT_EQ(lh, rh) << "unequal black heights under " << e.name;
    // Only black entries add to the height. If the two sides differ, the left one is passed up,
    // the mismatch having been reported just above.
    return lh + (red ? 0 : 1);
}

TEST(CfbWriter, SiblingsFormOrderedRedBlackTrees)
{
    // 3 and 7 can fill every level of a binary tree, while 8 needs a fourth level, so both full
    // and partly filled trees occur.
    for (int count : {1, 2, 3, 7, 8, 30}) {
        CfbNode root = fixture::Storage("Root Entry");
        CfbNode& store = root.Add(fixture::Storage("Store"));
        std::vector<std::string> expected;
        for (int i = 0; i < count; ++i) {
            // Mixed lengths and cases: the order is by length, then case-blind.
            std::string name = std::string(size_t(1 + (i * 7) % 5), char('a' + i % 26));
            // The appended number keeps names unique even when the letters repeat. For i = 3 the
            // name is "dd3", then "Dd3" after the case change.
            name += std::to_string(i);
            if (i % 2)
                name[0] = char(name[0] - 'a' + 'A');
            store.Add(fixture::Stream(name, Bytes(size_t(i), uint8_t(i))));
            expected.push_back(name);
        }
        // The expected order relies on CompareCfbNames, whose own rule is checked separately in
        // NameOrderIsLengthThenCaseBlind.
        std::sort(expected.begin(), expected.end(),
                  [](const std::string& a, const std::string& b) { return fixture::CompareCfbNames(a, b) < 0; });
        Bytes file = fixture::WriteCompoundFile(root);
        std::vector<DirEntry> dir = ReadDirectory(file);
        // The extra two are the root entry and "Store". More may follow, because unused entries
        // fill up the last directory sector.
        ASSERT_GE(dir.size(), size_t(count + 2));
        EXPECT_EQ(dir[0].name, "Root Entry");
        EXPECT_EQ(dir[0].type, 5);
        // "Store" is the root's only child, so the child link leads straight to it.
        const DirEntry& storeEntry = dir.at(dir[0].child);
        EXPECT_EQ(storeEntry.name, "Store");
        EXPECT_EQ(dir.at(storeEntry.child).colour, 1) << "a tree's root is black";
        std::vector<std::string> names;
        CheckTree(dir, storeEntry.child, &names, false);
        EXPECT_EQ(names, expected) << count << " siblings";
    }
}

TEST(CfbWriter, NameOrderIsLengthThenCaseBlind)
{
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"B", "aa", -1},       // shorter first, whatever the letters
        {"abc", "ABC", 0},     // case-blind
        {"abc", "ABD", -1},
        {"Zeta", "alph", 1},
        {"\x05" "Data", "\x05" "DATA", 0},
        {"\xe9t\xe9", "\xc9T\xc9", 0},  // Latin-1 letters fold too
    };
    for (const Case& c : cases) {
        // Only the sign is compared, since the size of a nonzero result carries no meaning.
        int r = fixture::CompareCfbNames(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
}

TEST(CfbWriter, JunkStaysInFieldsReadersIgnore)
{
    CfbNode root = fixture::Storage("Root Entry");
    CfbNode& s = root.Add(fixture::Storage("S"));
    // 100 bytes lie below the 4096-byte cutoff and 5000 above it, so both kinds of stream are
    // covered.
    s.Add(fixture::Stream("small", Bytes(100, 1)));
    root.Add(fixture::Stream("large", Bytes(5000, 2)));
    fixture::CfbOptions o;
    o.junk = true;
    std::vector<DirEntry> dir = ReadDirectory(fixture::WriteCompoundFile(root, o));
    bool sawStorage = false;
    for (const DirEntry& e : dir) {
        // Type 1 is a storage, 2 a stream and 5 the root. Unused entries have type 0 and match
        // neither branch.
        if (e.type == 1) {
            sawStorage = true;
            EXPECT_NE(e.start, 0u);
            EXPECT_NE(e.size, 0u);
        }
        if (e.type == 2) {
            EXPECT_NE(e.size >> 32, 0u) << e.name;  // version 3: junk in the upper half
            EXPECT_EQ(uint32_t(e.size), e.name == "small" ? 100u : 5000u);
        }
    }
    EXPECT_TRUE(sawStorage);
    EXPECT_EQ(dir[0].size >> 32, 0u) << "the root entry carries the real mini stream size";
}

TEST(CfbWriter, SmallStreamsGoToTheMiniStream)
{
    CfbNode root = fixture::Storage("Root Entry");
    // 4095 is the largest size still below the cutoff; 4096 is the first that is not.
    root.Add(fixture::Stream("a", Bytes(4095, 1)));
    root.Add(fixture::Stream("b", Bytes(65, 2)));
    root.Add(fixture::Stream("c", Bytes(4096, 3)));
    fixture::CfbLayout layout;
    fixture::WriteCompoundFile(root, {}, &layout);
    // 4095 -> 64 mini sectors, 65 -> 2; the 4096-byte stream is regular.
    EXPECT_EQ(layout.miniStreamSize, 66u * 64u);
    // 66 mini sectors need 66 four-byte entries, 264 bytes, which fit in one sector.
    EXPECT_EQ(layout.miniFatSectors, 1u);
    EXPECT_EQ(layout.difatSectors, 0u);
}

}  // namespace
