// A version 4 file of about 4.7 GB served sparsely by a host stream reader:
// 1134 FAT sectors, so two DIFAT sectors beyond the header's 109 entries,
// and a stream whose second sector lies past 4 GB and is mapped by a FAT
// sector that only the second DIFAT sector names.
#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <map>
#include <vector>

#include <w32_test.h>
#include <zavpic32.h>

namespace {

// Builds a compound file in which only the few sectors that matter exist, and opens it through a
// stream reader that makes up the rest on demand. BuildSparseFile fills a SparseFile with header,
// DIFAT, directory, two data sectors and the FAT entries that are not free; ReadSparse and
// SizeOfSparse present it as a full-length file. Sector n starts at byte (n + 1) * 4096, because
// the header takes the first block. The FAT sectors, the two DIFAT sectors and the first data
// sector follow each other from sector 1, so the constants below must keep agreeing with the
// header and the tables.
constexpr uint32_t kSector = 4096;
constexpr uint32_t kPerFat = kSector / 4;
constexpr uint32_t kEnd = 0xfffffffe, kFree = 0xffffffff, kFatSect = 0xfffffffd, kDifSect = 0xfffffffc;
constexpr uint32_t kFatCount = 109 + 1023 + 2;
constexpr uint32_t kFirstFat = 1;                        // logical FAT sector k at sector 1 + k
constexpr uint32_t kDifat1 = kFirstFat + kFatCount;      // 1135
constexpr uint32_t kDifat2 = kDifat1 + 1;
constexpr uint32_t kFirstData = kDifat2 + 1;
// 1160000 / 1024 gives FAT sector 1132, entry 832. The header names FAT sectors 0 to 108 and the
// first DIFAT sector 109 to 1131, so this one is reachable only through the second. The sector's
// data starts at byte 1160001 * 4096 = 4751364096, above 2^32 = 4294967296.
constexpr uint32_t kFarData = 1160000;                   // in logical FAT sector 1132
// One block for the header and one for each of the sectors 0 to kFarData, hence the 2.
constexpr uint64_t kFileBytes = (uint64_t(kFarData) + 2) * kSector;

void Put16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// Sectors not listed read as zeros; FAT sectors are generated from fat.
struct SparseFile {
    std::vector<uint8_t> header = std::vector<uint8_t>(kSector, 0);
    std::map<uint32_t, std::vector<uint8_t>> sectors;
    std::map<uint32_t, uint32_t> fat;   // unlisted entries are free
    // The end, not the start, of the furthest request served so far; it shows whether a caller
    // really went past 4 GB.
    uint64_t highestOffset = 0;

    void Fill(uint64_t offset, uint8_t* out, uint32_t count)
    {
        highestOffset = std::max(highestOffset, offset + count);
        while (count) {
            uint64_t block = offset / kSector;   // 0 is the header
            uint32_t within = uint32_t(offset % kSector);
            // A request may start and end anywhere, so it is cut at sector borders: 200 bytes at
            // offset 4000 become 96 bytes of the header and 104 bytes of sector 0.
            uint32_t take = std::min<uint32_t>(count, kSector - within);
            uint8_t sector[kSector];
            if (block == 0) {
                memcpy(sector, header.data(), kSector);
            } else {
                uint32_t n = uint32_t(block - 1);
                memset(sector, 0, kSector);
                if (n >= kFirstFat && n < kFirstFat + kFatCount) {
                    // Entry i of the FAT sector n describes sector (n - 1) * 1024 + i; sector 1133
                    // with i = 832 thus yields the entry of sector 1160000.
                    for (uint32_t i = 0; i < kPerFat; ++i) {
                        auto it = fat.find((n - kFirstFat) * kPerFat + i);
                        Put32(sector + 4 * i, it == fat.end() ? kFree : it->second);
                    }
                } else if (auto it = sectors.find(n); it != sectors.end()) {
                    memcpy(sector, it->second.data(), kSector);
                }
            }
            memcpy(out, sector + within, take);
            out += take;
            offset += take;
            count -= take;
        }
    }
};

SparseFile BuildSparseFile()
{
    SparseFile f;
    uint8_t* h = f.header.data();
    const uint8_t sig[8] = {0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1};
    memcpy(h, sig, 8);
    Put16(h + 24, 0x3e);
    Put16(h + 26, 4);
    Put16(h + 28, 0xfffe);
    Put16(h + 30, 12);
    Put16(h + 32, 6);
    Put32(h + 40, 1);          // directory sectors
    Put32(h + 44, kFatCount);
    Put32(h + 48, 0);          // directory at sector 0
    // Streams shorter than this live in the mini stream. The 8192-byte stream below is longer, so
    // its sectors are chained in the FAT and no MiniFAT is needed.
    Put32(h + 56, 4096);
    Put32(h + 60, kEnd);       // no MiniFAT
    Put32(h + 68, kDifat1);
    Put32(h + 72, 2);
    for (uint32_t k = 0; k < 109; ++k)
        Put32(h + 76 + 4 * k, kFirstFat + k);

    // A DIFAT sector has 1024 slots, of which the last links to the next DIFAT sector, leaving
    // 1023 for FAT sector numbers.
    std::vector<uint8_t> d1(kSector), d2(kSector);
    for (uint32_t i = 0; i < 1023; ++i)
        Put32(&d1[4 * i], kFirstFat + 109 + i);
    Put32(&d1[4 * 1023], kDifat2);
    for (uint32_t i = 0; i < 1024; ++i)
        Put32(&d2[4 * i], kFree);
    Put32(&d2[0], kFirstFat + 1132);
    Put32(&d2[4], kFirstFat + 1133);
    Put32(&d2[4 * 1023], kEnd);
    f.sectors[kDifat1] = d1;
    f.sectors[kDifat2] = d2;

    std::vector<uint8_t> dir(kSector, 0);
    auto entry = [&](int i, const char* name, uint8_t type, uint32_t child, uint32_t start, uint64_t size) {
        uint8_t* e = &dir[128 * i];
        size_t n = strlen(name);
        for (size_t c = 0; c < n; ++c)
            Put16(e + 2 * c, uint8_t(name[c]));
        // The length is in bytes and counts the terminating zero, so "Far" gives 8.
        Put16(e + 64, uint16_t(2 * (n + 1)));
        e[66] = type;
        e[67] = 1;
        Put32(e + 68, kFree);
        Put32(e + 72, kFree);
        Put32(e + 76, child);
        Put32(e + 116, start);
        Put32(e + 120, uint32_t(size));
        Put32(e + 124, uint32_t(size >> 32));
    };
    entry(0, "Root Entry", 5, 1, kEnd, 0);
    entry(1, "Far", 2, kFree, kFirstData, 2 * kSector);
    // The sector holds 4096 / 128 = 32 entries. In the unused ones the links must be set, since
    // zero would name entry 0 rather than none.
    for (int i = 2; i < 32; ++i) {
        Put32(&dir[128 * i + 68], kFree);
        Put32(&dir[128 * i + 72], kFree);
        Put32(&dir[128 * i + 76], kFree);
    }
    f.sectors[0] = dir;
    f.sectors[kFirstData] = std::vector<uint8_t>(kSector, 0x11);
    f.sectors[kFarData] = std::vector<uint8_t>(kSector, 0x22);

    f.fat[0] = kEnd;
    for (uint32_t k = 0; k < kFatCount; ++k)
        f.fat[kFirstFat + k] = kFatSect;
    f.fat[kDifat1] = kDifSect;
    f.fat[kDifat2] = kDifSect;
    f.fat[kFirstData] = kFarData;
    f.fat[kFarData] = kEnd;
    return f;
}

int32_t ReadSparse(void* context, uint32_t, uint64_t offset, void* buffer, uint32_t count)
{
    // Checked before the subtraction below, which would otherwise wrap. An offset exactly at the
    // end passes and reads 0 bytes.
    if (offset > kFileBytes)
        return -1;
    uint32_t n = uint32_t(std::min<uint64_t>(count, kFileBytes - offset));
    static_cast<SparseFile*>(context)->Fill(offset, static_cast<uint8_t*>(buffer), n);
    return int32_t(n);
}

int64_t SizeOfSparse(void*, uint32_t)
{
    return int64_t(kFileBytes);
}

TEST(LargeVersion4File, TwoDifatSectorsAndOffsetsPast4GB)
{
    int32_t handles = ZavLiveHandles();
    int32_t globals = W32LiveGlobalBlocks();
    SparseFile file = BuildSparseFile();
    ZavStreamReader reader{&file, ReadSparse, SizeOfSparse};
    uint32_t token = ZavRegisterStreamReader(&reader);
    ASSERT_NE(token, 0u);
    ZavSourceDescriptor d{};
    d.words[4] = token;
    ZavHandle cf = OpenCompoundFile("sparse.fpx", &d);
    ASSERT_NE(cf, 0u);
    ZavHandle s = OpenStream(cf, "far");
    ASSERT_NE(s, 0u);
    // Tested before ReadBlock, so opening the stream must by itself have asked for bytes past 4
    // GB.
    EXPECT_GT(file.highestOffset, uint64_t(1) << 32);
    std::vector<uint8_t> got(2 * kSector);
    EXPECT_EQ(ReadBlock(s, got.data(), int32_t(got.size())), int32_t(got.size()));
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + kSector), std::vector<uint8_t>(kSector, 0x11));
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + kSector, got.end()), std::vector<uint8_t>(kSector, 0x22));
    EXPECT_EQ(CloseStream(s), 0);
    EXPECT_EQ(CloseCompoundFile(cf), 0);

    // The same file with one FAT sector more than its DIFAT names is refused.
    Put32(file.header.data() + 44, kFatCount + 1);
    // The reader still points at the changed object, so this open sees a count of 1135 against
    // 1134 named sectors.
    EXPECT_EQ(OpenCompoundFile(nullptr, &d), 0u);
    ZavUnregisterStreamReader(token);
    EXPECT_EQ(ZavLiveHandles(), handles);
    EXPECT_EQ(W32LiveGlobalBlocks(), globals);
}

}  // namespace
