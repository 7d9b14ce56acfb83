// Compound files from the fixture writer: versions 3 and 4, nested storages,
// streams on both sides of the mini-stream cutoff, multi-sector directory and
// MiniFAT, fragmented chains, junk entries, a FAT large enough to need DIFAT
// sectors; and byte-order inheritance and handle lifetimes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <w32_test.h>
#include <zavpic32.h>

#include "cfb_test_util.h"
#include "fixture/cfb_writer.h"

namespace {

using fixture::Bytes;
using fixture::CfbNode;

// Each test builds a tree of storages and streams with repeatable contents, has the fixture writer
// turn it into a compound file in memory, and reads it back through the handle functions. While
// the tree is built, a flat list of paths and bytes is filled alongside it, and that list is what
// the results are compared with. Open hands the image over through a pointer kept in the test
// fixture, so the byte vector has to outlive the reads that go to the file. Live handle and global
// block counts are taken before each test and compared after it, so a test must close whatever it
// opened.
Bytes Pattern(size_t n, uint32_t seed)
{
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        // Bits 16 to 23 are used because the low bits of a power-of-two congruential generator
        // repeat after very few steps; the lowest one merely alternates.
        b[i] = uint8_t(x >> 16);
    }
    return b;
}

// The path starts below the root and ends with the stream's own name, so a top-level stream has a
// path of one element.
struct Expected {
    std::vector<std::string> path;
    Bytes data;
};

// Only the last path element is compared and the first match wins, so names looked up here must be
// unique in the tree. The result refers into want, which must not grow while it is in use.
const Bytes& DataOf(const std::vector<Expected>& want, const std::string& name)
{
    for (const Expected& e : want)
        if (e.path.back() == name)
            return e.data;
    // Static, so that the reference returned after a failed lookup stays valid.
    static const Bytes none;
    ADD_FAILURE() << "no stream " << name;
    return none;
}

// A document-like tree; every stream also goes into want.
CfbNode BuildTree(std::vector<Expected>* want)
{
    // Records the stream and makes its node from the same bytes, so the expected list cannot drift
    // from the tree. want is appended to, never cleared, so callers pass an empty vector.
    auto stream = [&](std::vector<std::string> path, Bytes data) {
        want->push_back({path, data});
        return fixture::Stream(path.back(), data);
    };
    const std::string store = "Data Object Store 000001", res = "Resolution 0000";
    CfbNode resolution = fixture::Storage(res, {
        stream({store, res, "Subimage 0000 Header"}, Pattern(60, 1)),
        stream({store, res, "Subimage 0000 Data"}, Pattern(20000, 2)),
    });
    CfbNode object = fixture::Storage(store, {
        stream({store, "\x05Image Contents"}, Pattern(1500, 3)),
        resolution,
    });
    std::vector<CfbNode> top = {
        stream({"\x05SummaryInformation"}, Pattern(200, 4)),
        stream({"Exact"}, Pattern(4096, 5)),   // at the cutoff: regular sectors
        stream({"Below"}, Pattern(4095, 6)),   // just below: the mini stream
        stream({"Empty"}, {}),
        object,
    };
    // Enough small streams for several directory and MiniFAT sectors.
    for (int i = 0; i < 70; ++i) {
        // Sizes run from 130 to 199 bytes, or three to four 64-byte mini sectors each. The seeds
        // start at 100 to stay apart from the 1 to 6 used above, so a mix-up of two streams shows
        // as different bytes.
        std::string name = "Small " + std::to_string(i);
        top.push_back(stream({name}, Pattern(130 + i, 100 + i)));
    }
    return fixture::Storage("", top);
}

class FixtureFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A baseline rather than zero, so a leak in an earlier test of the same process does not
        // fail this one too.
        handles_ = ZavLiveHandles();
        globals_ = W32LiveGlobalBlocks();
    }
    void TearDown() override
    {
        EXPECT_EQ(ZavLiveHandles(), handles_);
        EXPECT_EQ(W32LiveGlobalBlocks(), globals_);
    }
    // The descriptor carries the address of a pointer to the image, not the image address itself.
    // That pointer is a member because a local would be gone once this returns. A second call
    // overwrites it, so one fixture serves one image at a time.
    ZavHandle Open(const Bytes& bytes)
    {
        address_ = bytes.data();
        ZavSourceDescriptor d{};
        d.words[0] = (uintptr_t)&address_;
        d.words[1] = bytes.size();
        return OpenCompoundFile(nullptr, &d);
    }
    const void* address_ = nullptr;
    int32_t handles_ = 0, globals_ = 0;
};

TEST_F(FixtureFiles, BothVersionsReadEveryStream)
{
    struct Variant {
        int version;
        bool junk;
        bool interleave;
    };
    for (Variant v : {Variant{3, false, false}, Variant{3, true, true}, Variant{4, false, false},
                      Variant{4, true, true}}) {
        SCOPED_TRACE("version " + std::to_string(v.version) + (v.junk ? " with junk" : "") +
                     (v.interleave ? ", fragmented" : ""));
        std::vector<Expected> want;
        fixture::CfbOptions options;
        options.version = v.version;
        options.junk = v.junk;
        options.interleave = v.interleave;
        fixture::CfbLayout layout;
        Bytes bytes = fixture::WriteCompoundFile(BuildTree(&want), options, &layout);
        EXPECT_GT(layout.directorySectors, 1u);
        // The tree's small streams fill 310 mini sectors. A 512-byte MiniFAT sector maps 128 of
        // them, so version 3 needs three, while a 4096-byte sector maps 1024 and version 4 can do
        // with one.
        if (v.version == 3) {
            EXPECT_GT(layout.miniFatSectors, 1u);
        }

        ZavHandle file = Open(bytes);
        ASSERT_NE(file, 0u);
        for (const Expected& e : want) {
            SCOPED_TRACE(e.path.back());
            Bytes got;
            ASSERT_TRUE(cfbtest::ReadStreamAt(file, e.path, &got));
            // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes instead of
            // dumping up to 20000 bytes.
            EXPECT_TRUE(got == e.data) << "sizes " << got.size() << " and " << e.data.size();
        }
        EXPECT_EQ(CloseCompoundFile(file), 0);
    }
}

TEST_F(FixtureFiles, FatBeyondTheHeaderThroughDifatSectors)
{
    std::vector<Expected> want;
    fixture::CfbOptions options;
    // 109 FAT sectors map 109 * 128 * 512 = 7143424 bytes. The padding alone takes 14844 sectors,
    // which need 116 FAT sectors.
    options.padBytes = 7600000;   // more than 109 FAT sectors of 512 bytes can map
    fixture::CfbLayout layout;
    Bytes bytes = fixture::WriteCompoundFile(BuildTree(&want), options, &layout);
    // Without these two checks a smaller layout would let the test pass without ever reaching a
    // DIFAT sector.
    ASSERT_GT(layout.fatSectors, 109u);
    ASSERT_GT(layout.difatSectors, 0u);

    ZavHandle file = Open(bytes);
    ASSERT_NE(file, 0u);
    ZavHandle padding = OpenStream(file, "Padding");
    ASSERT_NE(padding, 0u);
    EXPECT_EQ(StreamSize(padding), 7600000);
    // Its last sectors are mapped by FAT sectors that only the DIFAT names.
    Bytes tail(1000);
    EXPECT_EQ(SeekStream(padding, 7600000 - 1000, 0), 7600000 - 1000);
    EXPECT_EQ(ReadBlock(padding, tail.data(), 1000), 1000);
    EXPECT_EQ(tail, Bytes(1000, 0x5A));
    EXPECT_EQ(CloseStream(padding), 0);
    for (const Expected& e : want) {
        Bytes got;
        ASSERT_TRUE(cfbtest::ReadStreamAt(file, e.path, &got)) << e.path.back();
        EXPECT_TRUE(got == e.data) << e.path.back();
    }
    EXPECT_EQ(CloseCompoundFile(file), 0);
}

TEST_F(FixtureFiles, ByteOrderPassesFromParentAtOpen)
{
    std::vector<Expected> want;
    Bytes bytes = fixture::WriteCompoundFile(BuildTree(&want));
    const Bytes& info = DataOf(want, "\x05SummaryInformation");
    const uint16_t little = uint16_t(info[0] | info[1] << 8), big = uint16_t(info[0] << 8 | info[1]);
    auto firstWord = [](ZavHandle s) {
        uint16_t w = 0;
        EXPECT_EQ(ReadWords(s, &w, 1), 1);
        return w;
    };

    ZavHandle file = Open(bytes);
    ASSERT_NE(file, 0u);
    ZavHandle leFromFile = OpenStream(file, "\x05SummaryInformation");
    // The position of each open relative to these calls is what is tested: moving one changes the
    // order the child should inherit.
    EXPECT_EQ(SetByteOrder(file, ZAV_BIG_ENDIAN), 0);
    ZavHandle beFromFile = OpenStream(file, "\x05SummaryInformation");
    ZavHandle root = OpenStorage(file, "Root Entry");
    ZavHandle store = OpenStorage(root, "Data Object Store 000001");
    ASSERT_NE(store, 0u);
    EXPECT_EQ(SetByteOrder(file, ZAV_LITTLE_ENDIAN), 0);   // later changes do not reach open children
    // The file is little-endian again here, but root took big-endian when it was opened and passes
    // that on.
    ZavHandle beFromRoot = OpenStream(root, "\x05SummaryInformation");
    EXPECT_EQ(SetByteOrder(root, ZAV_LITTLE_ENDIAN), 0);
    ZavHandle leFromRoot = OpenStream(root, "\x05SummaryInformation");

    // The reads come after all the order changes, so they show the order fixed at open and not the
    // parent's current one.
    EXPECT_EQ(firstWord(leFromFile), little);
    EXPECT_EQ(firstWord(beFromFile), big);
    EXPECT_EQ(firstWord(beFromRoot), big);
    EXPECT_EQ(firstWord(leFromRoot), little);
    // The nested storage was opened while its parent was big-endian.
    ZavHandle contents = OpenStream(store, "\x05Image Contents");
    const Bytes& ic = DataOf(want, "\x05Image Contents");
    EXPECT_EQ(firstWord(contents), uint16_t(ic[0] << 8 | ic[1]));

    for (ZavHandle s : {leFromFile, beFromFile, beFromRoot, leFromRoot, contents})
        EXPECT_EQ(CloseStream(s), 0);
    EXPECT_EQ(CloseStorage(store), 0);
    EXPECT_EQ(CloseStorage(root), 0);
    EXPECT_EQ(CloseCompoundFile(file), 0);
}

TEST_F(FixtureFiles, HandlesAfterTheirFileIsClosed)
{
    std::vector<Expected> want;
    Bytes bytes = fixture::WriteCompoundFile(BuildTree(&want));
    ZavHandle file = Open(bytes);
    ASSERT_NE(file, 0u);
    ZavHandle store = OpenStorage(file, "Data Object Store 000001");
    ZavHandle stream = OpenStream(file, "Exact");
    ASSERT_NE(store, 0u);
    ASSERT_NE(stream, 0u);
    EXPECT_EQ(CloseCompoundFile(file), 0);
    // The image may be gone now: a stream keeps its own bytes, a storage
    // opens nothing more but still closes normally.
    address_ = nullptr;
    // Only the pointer was cleared; bytes itself lives until the test ends.
    Bytes got(4096);
    EXPECT_EQ(ReadBlock(stream, got.data(), 4096), 4096);
    EXPECT_EQ(got, DataOf(want, "Exact"));
    EXPECT_EQ(OpenStream(store, "\x05Image Contents"), 0u);
    EXPECT_EQ(OpenStorage(store, "Resolution 0000"), 0u);
    EXPECT_EQ(SetByteOrder(store, ZAV_BIG_ENDIAN), 0);
    EXPECT_EQ(OpenStream(file, "Exact"), 0u);
    // Handles of one kind are refused by the closers of another, and twice.
    EXPECT_NE(CloseCompoundFile(file), 0);
    // A refused close must leave the handle open, which the successful closes that follow confirm.
    EXPECT_NE(CloseStream(store), 0);
    EXPECT_NE(CloseStorage(stream), 0);
    EXPECT_EQ(CloseStream(stream), 0);
    EXPECT_EQ(CloseStorage(store), 0);
    EXPECT_NE(CloseStorage(store), 0);
    // A stream handle is no parent.
    EXPECT_EQ(OpenStream(stream, "Exact"), 0u);
}

}  // namespace
