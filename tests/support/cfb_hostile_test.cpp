// Damaged compound files: a small hand-laid version 3 file, then one fault at
// a time (header, FAT, DIFAT, MiniFAT, directory, stream sizes and chains).
// Each must fail its open or its stream read with the expected reason, never
// hang or read out of bounds, and leave no handle behind.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <w32_test.h>
#include <zavpic32.h>

#include "../../support/cfb/compound_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Layout of the base file (512-byte sectors, sector n at (n + 1) * 512):
//   0 FAT, 1-2 directory, 3 MiniFAT, 4 mini stream (192 bytes), 5-14 "Big".
// Directory: 0 root (child 1), 1 storage "Sub" (child 4), and Sub's children
//   4 "Inner" 10 bytes in mini sector 2 (left 2, right 3),
//   2 "Big" 5000 bytes, 3 "Small" 100 bytes in mini sectors 0-1.
constexpr uint32_t kSector = 512;
constexpr uint32_t kEnd = 0xfffffffe, kFree = 0xffffffff, kFatSect = 0xfffffffd;

uint32_t SectorAt(uint32_t n) { return (n + 1) * kSector; }
uint32_t FatAt(uint32_t n) { return SectorAt(0) + 4 * n; }
uint32_t MiniFatAt(uint32_t n) { return SectorAt(3) + 4 * n; }
uint32_t EntryAt(uint32_t i) { return (i < 4 ? SectorAt(1) : SectorAt(2)) + 128 * (i % 4); }

void Put16(Bytes& b, size_t at, uint16_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

void Put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

uint8_t BigByte(size_t i) { return uint8_t(i * 7 + (i >> 9)); }

void PutEntry(Bytes& b, uint32_t index, const char* name, uint8_t type, uint32_t left, uint32_t right,
              uint32_t child, uint32_t start, uint32_t size)
{
    size_t at = EntryAt(index);
    size_t n = strlen(name);
    for (size_t i = 0; i < n; ++i)
        Put16(b, at + 2 * i, (uint8_t)name[i]);
    Put16(b, at + 64, uint16_t((n + 1) * 2));
    b[at + 66] = type;
    b[at + 67] = 1;
    Put32(b, at + 68, left);
    Put32(b, at + 72, right);
    Put32(b, at + 76, child);
    Put32(b, at + 116, start);
    Put32(b, at + 120, size);
}

Bytes BaseFile()
{
    Bytes b(SectorAt(15), 0);
    const uint8_t sig[8] = {0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1};
    memcpy(b.data(), sig, 8);
    Put16(b, 24, 0x3e);
    Put16(b, 26, 3);
    Put16(b, 28, 0xfffe);
    Put16(b, 30, 9);
    Put16(b, 32, 6);
    Put32(b, 44, 1);      // FAT sectors
    Put32(b, 48, 1);      // first directory sector
    Put32(b, 56, 4096);   // mini stream cutoff
    Put32(b, 60, 3);      // first MiniFAT sector
    Put32(b, 64, 1);      // MiniFAT sectors
    Put32(b, 68, kEnd);   // no DIFAT sectors
    Put32(b, 76, 0);      // the FAT is sector 0
    for (int i = 1; i < 109; ++i)
        Put32(b, 76 + 4 * i, kFree);

    for (uint32_t n = 0; n < 128; ++n)
        Put32(b, FatAt(n), kFree);
    Put32(b, FatAt(0), kFatSect);
    Put32(b, FatAt(1), 2);
    Put32(b, FatAt(2), kEnd);
    Put32(b, FatAt(3), kEnd);
    Put32(b, FatAt(4), kEnd);
    for (uint32_t n = 5; n < 14; ++n)
        Put32(b, FatAt(n), n + 1);
    Put32(b, FatAt(14), kEnd);

    for (uint32_t n = 0; n < 128; ++n)
        Put32(b, MiniFatAt(n), kFree);
    Put32(b, MiniFatAt(0), 1);
    Put32(b, MiniFatAt(1), kEnd);
    Put32(b, MiniFatAt(2), kEnd);

    for (uint32_t i = 0; i < 8; ++i)   // unused entries have no siblings
        for (uint32_t k = 68; k < 80; k += 4)
            Put32(b, EntryAt(i) + k, kFree);
    PutEntry(b, 0, "Root Entry", 5, kFree, kFree, 1, 4, 192);
    PutEntry(b, 1, "Sub", 1, kFree, kFree, 4, 0, 0);
    PutEntry(b, 2, "Big", 2, kFree, kFree, kFree, 5, 5000);
    PutEntry(b, 3, "Small", 2, kFree, kFree, kFree, 0, 100);
    PutEntry(b, 4, "Inner", 2, 2, 3, kFree, 2, 10);

    for (uint32_t i = 0; i < 100; ++i)
        b[SectorAt(4) + i] = uint8_t(i + 1);
    memcpy(&b[SectorAt(4) + 128], "0123456789", 10);
    for (uint32_t i = 0; i < 5000; ++i)
        b[SectorAt(5) + i] = BigByte(i);
    return b;
}

// Grows the base file to 240 sectors and asks for 237 FAT sectors, which
// needs two DIFAT sectors after the header's 109 entries; the first DIFAT
// sector is 239 and its next-pointer is `next`.
void NeedTwoDifatSectors(Bytes& b, uint32_t next)
{
    b.resize(SectorAt(240), 0);
    Put32(b, 44, 237);
    for (int i = 0; i < 109; ++i)
        Put32(b, 76 + 4 * i, 0);
    Put32(b, 68, 239);
    Put32(b, 72, 2);
    Put32(b, SectorAt(239) + 127 * 4, next);
}

class DamagedFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        handles_ = ZavLiveHandles();
        globals_ = W32LiveGlobalBlocks();
    }
    void TearDown() override
    {
        EXPECT_EQ(ZavLiveHandles(), handles_);
        EXPECT_EQ(W32LiveGlobalBlocks(), globals_);
    }
    int32_t handles_ = 0, globals_ = 0;
};

// Opens bytes as a memory image; 0 when refused.
ZavHandle OpenImage(const Bytes& bytes, const void** address)
{
    *address = bytes.data();
    ZavSourceDescriptor d{};
    d.words[0] = (uintptr_t)address;
    d.words[1] = bytes.size();
    return OpenCompoundFile(nullptr, &d);
}

// The load status of bytes through the reader's own records, and (when it
// loads) the status of reading the stream at path.
CfbStatus Probe(const Bytes& bytes, const std::vector<std::string>& path, CfbStatus* streamStatus,
                std::vector<uint8_t>* streamBytes = nullptr)
{
    CompoundFile file;
    const void* address = bytes.data();
    ZavSourceDescriptor d{};
    d.words[0] = (uintptr_t)&address;
    d.words[1] = bytes.size();
    if (!OpenMemorySource(&d, &file.source))
        return kCfbSourceFailed;
    CfbStatus status = LoadCompoundFile(&file);
    *streamStatus = status;
    if (status != kCfbOk || path.empty())
        return status;
    uint32_t entry = 0;
    for (const std::string& name : path) {
        entry = FindChildEntry(&file, entry, name.c_str());
        if (entry == kNoEntry) {
            *streamStatus = kCfbBadDirectory;
            return status;
        }
    }
    std::vector<uint8_t> scratch;
    *streamStatus = ReadEntryStream(&file, entry, streamBytes ? streamBytes : &scratch);
    return status;
}

TEST_F(DamagedFiles, BaseFileReadsWholeAndTolerantOfJunk)
{
    Bytes junk = BaseFile();
    // As real files carry it: upper size halves in a version 3 file, start
    // and size in storage entries, garbage class ids and times.
    Put32(junk, EntryAt(2) + 124, 0xdeadbeef);
    Put32(junk, EntryAt(3) + 124, 1);
    Put32(junk, EntryAt(1) + 116, 77);
    Put32(junk, EntryAt(1) + 120, 12345);
    for (uint32_t i = 0; i < 5; ++i)
        for (uint32_t k = 80; k < 116; ++k)
            junk[EntryAt(i) + k] = uint8_t(0xa5 ^ k);

    for (const Bytes& bytes : {BaseFile(), junk}) {
        const void* address;
        ZavHandle file = OpenImage(bytes, &address);
        ASSERT_NE(file, 0u);
        ZavHandle sub = OpenStorage(file, "sub");
        ASSERT_NE(sub, 0u);
        struct { ZavHandle parent; const char* name; size_t size; } streams[] = {
            {sub, "Big", 5000}, {sub, "SMALL", 100}, {sub, "Inner", 10}};
        std::vector<uint8_t> got[3];
        for (int i = 0; i < 3; ++i) {
            ZavHandle s = OpenStream(streams[i].parent, streams[i].name);
            ASSERT_NE(s, 0u) << streams[i].name;
            EXPECT_EQ(StreamSize(s), (int32_t)streams[i].size);
            got[i].resize(streams[i].size + 8);
            EXPECT_EQ(ReadBlock(s, got[i].data(), (int32_t)got[i].size()), (int32_t)streams[i].size);
            got[i].resize(streams[i].size);
            EXPECT_EQ(CloseStream(s), 0);
        }
        for (size_t i = 0; i < 5000; ++i)
            ASSERT_EQ(got[0][i], BigByte(i)) << i;
        for (size_t i = 0; i < 100; ++i)
            ASSERT_EQ(got[1][i], i + 1) << i;
        EXPECT_EQ(std::string(got[2].begin(), got[2].end()), "0123456789");
        // Streams sit in "Sub", not in the root.
        EXPECT_EQ(OpenStream(file, "Big"), 0u);
        EXPECT_EQ(CloseStorage(sub), 0);
        EXPECT_EQ(CloseCompoundFile(file), 0);
    }
}

// What a file holds against what its header and FAT claim: a cut inside a
// stream is seen with the FAT whole (exact), a cut before the FAT gives what
// the header names (a lower bound), free sectors past the last used one are
// no loss, and a looping DIFAT ends the count.
TEST_F(DamagedFiles, MeasuredAgainstWhatTheyClaim)
{
    const struct {
        const char* name;
        std::function<void(Bytes&)> change;
        int32_t answer;
        uint64_t present, claimed;   // claimed 0: any bounded count (a hostile table)
    } cases[] = {
        {"whole", [](Bytes&) {}, 0, SectorAt(15), SectorAt(15)},
        {"cut_inside_a_stream", [](Bytes& b) { b.resize(SectorAt(10) + 7); }, 0, SectorAt(10) + 7, SectorAt(15)},
        {"last_sector_short", [](Bytes& b) { b.resize(SectorAt(15) - 1); }, 0, SectorAt(15) - 1, SectorAt(15)},
        {"header_only", [](Bytes& b) { b.resize(kSector); }, 1, kSector, SectorAt(4)},
        {"free_sectors_after", [](Bytes& b) { b.resize(SectorAt(20), 0); }, 0, SectorAt(20), SectorAt(15)},
        {"difat_loop", [](Bytes& b) { NeedTwoDifatSectors(b, 239); }, 0, SectorAt(240), SectorAt(240)},
        {"fat_count_huge",
         [](Bytes& b) {
             Put32(b, 44, 0xffffffffu);
             Put32(b, 68, 0);   // the DIFAT is the FAT sector itself
         },
         0, SectorAt(15), 0},
        {"too_short_for_a_header", [](Bytes& b) { b.resize(300); }, -1, 0, 0},
        {"no_signature", [](Bytes& b) { b[0] = 0; }, -1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = BaseFile();
        c.change(bytes);
        const void* address = bytes.data();
        ZavSourceDescriptor d{};
        d.words[0] = (uintptr_t)&address;
        d.words[1] = bytes.size();
        uint64_t present = 1, claimed = 1;
        EXPECT_EQ(ZavMeasureCompoundFile(nullptr, &d, &present, &claimed), c.answer);
        if (c.answer >= 0) {
            EXPECT_EQ(present, c.present);
            if (c.claimed) {
                EXPECT_EQ(claimed, c.claimed);
            } else {
                EXPECT_LE(claimed, (uint64_t(kMaxRegularSector) + 2) * kSector);
            }
        }
    }
}

struct DamageCase {
    const char* name;
    std::function<void(Bytes&)> damage;
    std::vector<std::string> path;   // empty: the open itself must fail
    CfbStatus want;
};

TEST_F(DamagedFiles, RefusedWithTheirReason)
{
    const DamageCase cases[] = {
        {"truncated header", [](Bytes& b) { b.resize(300); }, {}, kCfbNotCompoundFile},
        {"header only", [](Bytes& b) { b.resize(512); }, {}, kCfbBadAllocation},
        {"bad signature", [](Bytes& b) { b[7] ^= 1; }, {}, kCfbNotCompoundFile},
        {"byte order mark", [](Bytes& b) { Put16(b, 28, 0xfeff); }, {}, kCfbNotCompoundFile},
        {"version 5", [](Bytes& b) { Put16(b, 26, 5); }, {}, kCfbNotCompoundFile},
        {"version 3 with 4096-byte sectors", [](Bytes& b) { Put16(b, 30, 12); }, {}, kCfbNotCompoundFile},
        {"version 4 with 512-byte sectors", [](Bytes& b) { Put16(b, 26, 4); }, {}, kCfbNotCompoundFile},
        {"sector shift 40", [](Bytes& b) { Put16(b, 30, 40); }, {}, kCfbNotCompoundFile},
        {"mini sector shift 7", [](Bytes& b) { Put16(b, 32, 7); }, {}, kCfbNotCompoundFile},
        {"no FAT sectors", [](Bytes& b) { Put32(b, 44, 0); }, {}, kCfbBadAllocation},
        {"absurd FAT count", [](Bytes& b) { Put32(b, 44, 0x7fffffff); }, {}, kCfbBadAllocation},
        {"FAT sector beyond the file", [](Bytes& b) { Put32(b, 76, 15); }, {}, kCfbBadAllocation},
        {"FAT sector named as end of chain", [](Bytes& b) { Put32(b, 76, kEnd); }, {}, kCfbBadAllocation},
        {"DIFAT loop", [](Bytes& b) { NeedTwoDifatSectors(b, 239); }, {}, kCfbBadAllocation},
        {"DIFAT ends early", [](Bytes& b) { NeedTwoDifatSectors(b, kEnd); }, {}, kCfbBadAllocation},
        {"DIFAT sector beyond the file", [](Bytes& b) { NeedTwoDifatSectors(b, 5000); }, {}, kCfbBadAllocation},
        {"MiniFAT chain loop", [](Bytes& b) { Put32(b, FatAt(3), 3); }, {}, kCfbBadAllocation},
        {"MiniFAT sector beyond the file", [](Bytes& b) { Put32(b, 60, 900); }, {}, kCfbBadAllocation},
        {"directory chain loop", [](Bytes& b) { Put32(b, FatAt(2), 1); }, {}, kCfbBadDirectory},
        {"directory beyond the file", [](Bytes& b) { Put32(b, 48, 70000); }, {}, kCfbBadDirectory},
        {"directory starts at end of chain", [](Bytes& b) { Put32(b, 48, kEnd); }, {}, kCfbBadDirectory},
        {"root entry not a root", [](Bytes& b) { b[EntryAt(0) + 66] = 1; }, {}, kCfbBadDirectory},
        {"stream chain loop", [](Bytes& b) { Put32(b, FatAt(9), 5); }, {"Sub", "Big"}, kCfbBadStream},
        {"stream chain ends early", [](Bytes& b) { Put32(b, FatAt(9), kEnd); }, {"Sub", "Big"}, kCfbBadStream},
        {"stream chain leaves the file", [](Bytes& b) { Put32(b, FatAt(9), 400); }, {"Sub", "Big"}, kCfbBadStream},
        {"stream chain names a FAT sector", [](Bytes& b) { Put32(b, FatAt(9), kFatSect); }, {"Sub", "Big"},
         kCfbBadStream},
        {"stream size beyond the file", [](Bytes& b) { Put32(b, EntryAt(2) + 120, 0x7000000); }, {"Sub", "Big"},
         kCfbBadStream},
        {"stream size beyond 2 GB", [](Bytes& b) { Put32(b, EntryAt(2) + 120, 0x90000000); }, {"Sub", "Big"},
         kCfbBadStream},
        {"mini chain loop", [](Bytes& b) { Put32(b, MiniFatAt(0), 0); }, {"Sub", "Small"}, kCfbBadStream},
        {"mini sector beyond the MiniFAT", [](Bytes& b) { Put32(b, MiniFatAt(0), 128); }, {"Sub", "Small"},
         kCfbBadStream},
        {"mini sector beyond the mini stream", [](Bytes& b) { Put32(b, EntryAt(4) + 116, 3); }, {"Sub", "Inner"},
         kCfbBadStream},
        {"mini stream larger than the file", [](Bytes& b) { Put32(b, EntryAt(0) + 120, 4000000); },
         {"Sub", "Inner"}, kCfbBadStream},
        {"mini stream chain broken", [](Bytes& b) { Put32(b, EntryAt(0) + 116, 800); }, {"Sub", "Inner"},
         kCfbBadStream},
        {"mini stream shorter than the stream", [](Bytes& b) { Put32(b, EntryAt(0) + 120, 100); },
         {"Sub", "Small"}, kCfbOk},
        {"mini stream shorter than the stream's sectors", [](Bytes& b) { Put32(b, EntryAt(0) + 120, 99); },
         {"Sub", "Small"}, kCfbBadStream},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = BaseFile();
        c.damage(bytes);
        CfbStatus streamStatus = kCfbOk;
        CfbStatus loaded = Probe(bytes, c.path, &streamStatus);
        if (c.path.empty()) {
            EXPECT_EQ(loaded, c.want);
        } else {
            ASSERT_EQ(loaded, kCfbOk);
            EXPECT_EQ(streamStatus, c.want);
        }

        // The exports: a refused open answers 0; a refused stream answers 0
        // while its file and storage stay usable.
        const void* address;
        ZavHandle file = OpenImage(bytes, &address);
        if (c.path.empty()) {
            EXPECT_EQ(file, 0u);
            continue;
        }
        ASSERT_NE(file, 0u);
        ZavHandle sub = OpenStorage(file, c.path[0].c_str());
        ASSERT_NE(sub, 0u);
        ZavHandle s = OpenStream(sub, c.path[1].c_str());
        EXPECT_EQ(s != 0, c.want == kCfbOk);
        CloseStream(s);
        ZavHandle other = OpenStream(sub, c.path[1] == "Big" ? "Inner" : "Big");
        EXPECT_NE(other, 0u);
        EXPECT_EQ(CloseStream(other), 0);
        EXPECT_EQ(CloseStorage(sub), 0);
        EXPECT_EQ(CloseCompoundFile(file), 0);
    }
}

TEST_F(DamagedFiles, BrokenSiblingTreesEndLookupsCleanly)
{
    struct TreeCase {
        const char* name;
        std::function<void(Bytes&)> damage;
        const char* present;   // a stream of "Sub" still found, or null
        const char* absent;    // looked up under "Sub" (the root without it) and not found
    };
    const TreeCase cases[] = {
        {"left sibling cycle", [](Bytes& b) { Put32(b, EntryAt(2) + 68, 4); }, "Small", "Aaa"},
        {"cycle through both sides",
         [](Bytes& b) { Put32(b, EntryAt(2) + 72, 3); Put32(b, EntryAt(3) + 68, 4); Put32(b, EntryAt(3) + 72, 2); },
         "Small", "Zzzzzz"},
        {"storage is its own child", [](Bytes& b) { Put32(b, EntryAt(1) + 76, 1); }, nullptr, "Nope"},
        {"sibling out of range", [](Bytes& b) { Put32(b, EntryAt(4) + 72, 99999); }, "Big", "Small"},
        {"child out of range", [](Bytes& b) { Put32(b, EntryAt(0) + 76, 0x10000); }, nullptr, "Sub"},
        {"siblings out of order",
         [](Bytes& b) { Put32(b, EntryAt(4) + 68, 3); Put32(b, EntryAt(4) + 72, 2); }, "Big", "Nope"},
    };
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = BaseFile();
        c.damage(bytes);
        const void* address;
        ZavHandle file = OpenImage(bytes, &address);
        ASSERT_NE(file, 0u);
        ZavHandle root = OpenStorage(file, "Root Entry");
        ASSERT_NE(root, 0u);
        ZavHandle sub = OpenStorage(root, "Sub");
        ZavHandle parent = sub ? sub : root;
        if (c.present) {
            ASSERT_NE(sub, 0u);
            ZavHandle s = OpenStream(parent, c.present);
            EXPECT_NE(s, 0u) << c.present;
            EXPECT_EQ(CloseStream(s), 0);
            EXPECT_EQ(OpenStorage(parent, c.present), 0u);   // a stream is no storage
        }
        EXPECT_EQ(OpenStream(parent, c.absent), 0u);
        EXPECT_EQ(OpenStorage(parent, c.absent), 0u);
        if (sub) {
            EXPECT_EQ(CloseStorage(sub), 0);
        }
        EXPECT_EQ(CloseStorage(root), 0);
        EXPECT_EQ(CloseCompoundFile(file), 0);
    }
}


// Directories built in memory for FindChildEntry alone: entry 0 is the root.
DirectoryEntry NamedEntry(const std::string& name, uint32_t left, uint32_t right)
{
    DirectoryEntry e{};
    for (size_t i = 0; i < name.size(); ++i)
        e.name[i] = (unsigned char)name[i];
    e.nameLength = (uint32_t)name.size();
    e.type = kEntryStream;
    e.left = left;
    e.right = right;
    e.child = kNoEntry;
    return e;
}

// The lookup as a plain search would answer it: the ordered descent, else the
// first match of a right-first depth-first visit of the sibling tree.
uint32_t PlainLookup(const CompoundFile& f, uint32_t storage, const std::string& name)
{
    auto same = [&](const DirectoryEntry& e, int* order) {
        std::string upper = name;
        for (char& c : upper)
            c = (char)toupper((unsigned char)c);
        std::string other;
        for (uint32_t i = 0; i < e.nameLength; ++i)
            other.push_back((char)toupper((unsigned char)e.name[i]));
        *order = upper.size() != other.size() ? (upper.size() < other.size() ? -1 : 1) : upper.compare(other);
        return *order == 0;
    };
    size_t count = f.entries.size();
    uint32_t node = f.entries[storage].child;
    for (size_t steps = 0; steps < count && node < count && f.entries[node].type != kEntryUnused; ++steps) {
        int order;
        if (same(f.entries[node], &order))
            return node;
        node = order < 0 ? f.entries[node].left : f.entries[node].right;
    }
    std::vector<bool> seen(count);
    std::vector<uint32_t> stack{f.entries[storage].child};
    while (!stack.empty()) {
        node = stack.back();
        stack.pop_back();
        if (node >= count || seen[node])
            continue;
        seen[node] = true;
        int order;
        const DirectoryEntry& e = f.entries[node];
        if (e.type == kEntryUnused)
            continue;
        if (same(e, &order))
            return node;
        stack.push_back(e.left);
        stack.push_back(e.right);
    }
    return kNoEntry;
}

TEST(ChildLookups, AgreeWithAPlainSearchOnOrderedDisorderedSharedAndCyclicTrees)
{
    // Few names, so duplicates are common; links may be absent, out of
    // range, shared between parents or point back up the tree.
    const char* names[] = {"a", "B", "c", "ab", "AC", "bb", "abc"};
    uint32_t seed = 12345;
    auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (int round = 0; round < 400; ++round) {
        CompoundFile f;
        uint32_t count = 2 + next(14);
        f.entries.push_back(NamedEntry("Root Entry", kNoEntry, kNoEntry));
        f.entries[0].type = kEntryRoot;
        f.entries[0].child = 1;
        for (uint32_t i = 1; i < count; ++i) {
            auto link = [&]() -> uint32_t {
                uint32_t r = next(10);
                if (r < 4)
                    return kNoEntry;
                if (r == 4)
                    return count + 7;                // out of range
                if (round % 2 == 0)
                    return i + 1 + next(count);      // forward only: tree-like, may share
                return 1 + next(count - 1);          // anywhere: cycles
            };
            uint32_t left = link(), right = link();
            f.entries.push_back(NamedEntry(names[next(7)], left, right));
            if (next(12) == 0)
                f.entries.back().type = kEntryUnused;
        }
        for (uint32_t storage : {0u, 1u})
            for (const char* probe : {"a", "b", "C", "AB", "ac", "BB", "ABC", "zz", "Root Entry"})
                ASSERT_EQ(FindChildEntry(&f, storage, probe), PlainLookup(f, storage, probe))
                    << "round " << round << " storage " << storage << " name " << probe;
    }
}

TEST(ChildLookups, ManyFailedLookupsInAWideDirectoryStayCheap)
{
    // 20 000 root children chained by their right links (a degenerate but
    // ordered tree), then the downward search of 9999 object numbers, all
    // absent but the lowest. Measured 0.06 s in a debug build; a walk of the
    // whole tree per failed lookup took seconds here and minutes at 100 000.
    constexpr uint32_t kChildren = 20000;
    CompoundFile f;
    f.entries.push_back(NamedEntry("Root Entry", kNoEntry, kNoEntry));
    f.entries[0].type = kEntryRoot;
    f.entries[0].child = 1;
    char name[32];
    for (uint32_t i = 1; i <= kChildren; ++i) {
        std::snprintf(name, sizeof name, "Item %08u", i);
        f.entries.push_back(NamedEntry(name, kNoEntry, i < kChildren ? i + 1 : kNoEntry));
    }
    f.entries[kChildren] = NamedEntry("\x05" "Data Object 000001", kNoEntry, kNoEntry);
    auto start = std::chrono::steady_clock::now();
    uint32_t found = kNoEntry;
    for (int n = 9999; n >= 1 && found == kNoEntry; --n) {
        std::snprintf(name, sizeof name, "\x05" "Data Object %06d", n);
        found = FindChildEntry(&f, 0, name);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(found, kChildren);
    EXPECT_EQ(FindChildEntry(&f, 0, "ITEM 00000001"), 1u);
    EXPECT_LT(seconds, 5.0);
}

} // namespace
