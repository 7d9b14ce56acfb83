// Real FlashPix files read through our compound-file reader and compared with
// an independent reader (python3-olefile via tests/support/olefile_dump.py):
// every stream, by path, memory image and host stream reader.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <w32_test.h>
#include <zavpic32.h>

#include "cfb_test_util.h"

namespace {

namespace fs = std::filesystem;
using namespace cfbtest;

// Opens each sample file in three ways, by path, from a memory image and through a registered
// stream reader, and compares sizes and SHA-256 digests with the listing an independent reader
// gives. The fixture collects the samples and notes the live handle and global block counts before
// a test, then requires the same counts afterwards, so a test has to close whatever it opens.
// Further tests cover name matching and sources that must be refused. Without samples the
// fixture's tests are skipped.
std::vector<fs::path> Samples()
{
    std::vector<fs::path> files;
    std::error_code ec;
    // With an error code given, a directory that cannot be read yields an empty loop instead of an
    // exception.
    for (const auto& e : fs::directory_iterator(FPX_SAMPLES_DIR, ec))
        if (e.path().extension() == ".fpx")
            files.push_back(e.path());
    // Directory order is unspecified; sorting makes samples_[0] the same file on every run over
    // the same samples.
    std::sort(files.begin(), files.end());
    return files;
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> ReadWholeFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The context behind both callbacks. They answer only when the request number equals
// expectedRequest, which shows that the number in the descriptor reaches the reader; reads counts
// the accepted read calls.
struct MemoryReader {
    std::vector<uint8_t> bytes;
    uint32_t expectedRequest = 0;
    int reads = 0;
};

int32_t ReadFromVector(void* context, uint32_t request, uint64_t offset, void* buffer, uint32_t count)
{
    MemoryReader* r = static_cast<MemoryReader*>(context);
    // An offset equal to the size is allowed and delivers 0 bytes; a larger one must be stopped
    // here, or the subtraction below would wrap.
    if (request != r->expectedRequest || offset > r->bytes.size())
        return -1;
    ++r->reads;
    // Deliver at most 1000 bytes per call, so callers must cope with short reads.
    uint64_t n = std::min<uint64_t>({count, r->bytes.size() - offset, 1000});
    memcpy(buffer, r->bytes.data() + offset, n);
    return (int32_t)n;
}

int64_t SizeOfVector(void* context, uint32_t request)
{
    MemoryReader* r = static_cast<MemoryReader*>(context);
    return request == r->expectedRequest ? (int64_t)r->bytes.size() : -1;
}

class RealSamples : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::is_directory(FPX_SAMPLES_DIR))
            GTEST_SKIP() << "no samples at " << FPX_SAMPLES_DIR;
        samples_ = Samples();
        if (samples_.empty())
            GTEST_SKIP() << "no .fpx files in " << FPX_SAMPLES_DIR;
        handles_ = ZavLiveHandles();
        globals_ = W32LiveGlobalBlocks();
    }
    void TearDown() override
    {
        // This also runs after a skip in SetUp, when the two baselines still have their initial
        // value 0.
        EXPECT_EQ(ZavLiveHandles(), handles_);
        EXPECT_EQ(W32LiveGlobalBlocks(), globals_);
    }
    // Checks every listed stream of file through handle, and that a wrong
    // name is absent rather than found.
    void CompareAll(ZavHandle file, const std::vector<ListedStream>& listing, const char* form)
    {
        for (const ListedStream& s : listing) {
            std::vector<uint8_t> bytes;
            std::string shown;
            for (const std::string& p : s.path)
                shown += "/" + p;
            SCOPED_TRACE(std::string(form) + " " + shown);
            // A failed ASSERT leaves only CompareAll, so the caller still goes on to close its
            // file handle.
            ASSERT_TRUE(ReadStreamAt(file, s.path, &bytes));
            EXPECT_EQ((long)bytes.size(), s.size);
            EXPECT_EQ(Sha256Hex(bytes), s.sha256);
        }
        std::vector<uint8_t> none;
        EXPECT_FALSE(ReadStreamAt(file, {"No Such Stream"}, &none));
    }
    std::vector<fs::path> samples_;
    int32_t handles_ = 0, globals_ = 0;
};

// Checks the hash itself on the well-known digests of the empty input and "abc", so that a
// mismatch in the sample tests is not put down to a broken hash. It needs no samples.
TEST(Sha256, KnownDigests)
{
    EXPECT_EQ(Sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex({'a', 'b', 'c'}), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(RealSamples, EveryStreamMatchesOlefileInEveryOpenForm)
{
    for (const fs::path& file : samples_) {
        SCOPED_TRACE(file.filename().string());
        std::vector<ListedStream> listing;
        std::string why;
        // Skipping returns from the whole test, so the remaining samples are not tried either.
        if (!ListWithOlefile(file, &listing, &why))
            GTEST_SKIP() << why;
        // With an empty listing CompareAll would compare no stream at all and still pass.
        ASSERT_FALSE(listing.empty());

        ZavHandle byPath = OpenCompoundFile(file.c_str(), nullptr);
        ASSERT_NE(byPath, 0u);
        CompareAll(byPath, listing, "path");
        EXPECT_EQ(CloseCompoundFile(byPath), 0);

        std::vector<uint8_t> image = ReadWholeFile(file);
        const void* address = image.data();
        ZavSourceDescriptor memory{};
        // The first word is the address of a variable that holds the image's address, not the
        // image's address itself. Both variable and image stay alive until the file is closed.
        memory.words[0] = (uintptr_t)&address;
        memory.words[1] = image.size();
        ZavHandle byMemory = OpenCompoundFile(nullptr, &memory);
        ASSERT_NE(byMemory, 0u);
        CompareAll(byMemory, listing, "memory");
        EXPECT_EQ(CloseCompoundFile(byMemory), 0);

        MemoryReader context{image, 0x5eed, 0};
        ZavStreamReader reader{&context, ReadFromVector, SizeOfVector};
        uint32_t token = ZavRegisterStreamReader(&reader);
        ASSERT_NE(token, 0u);
        ZavSourceDescriptor viaReader{};
        viaReader.words[0] = context.expectedRequest;
        viaReader.words[4] = token;
        ZavHandle byReader = OpenCompoundFile(file.c_str(), &viaReader);
        ASSERT_NE(byReader, 0u);
        CompareAll(byReader, listing, "reader");
        // The path is passed along with the reader, so matching streams alone would not prove that
        // the reader was used; the count does.
        EXPECT_GT(context.reads, 0);
        EXPECT_EQ(CloseCompoundFile(byReader), 0);
        ZavUnregisterStreamReader(token);
    }
}

TEST_F(RealSamples, NamesCompareCaseInsensitively)
{
    // Indexing is valid because SetUp skips the test when there are no samples.
    ZavHandle file = OpenCompoundFile(samples_[0].c_str(), nullptr);
    ASSERT_NE(file, 0u);
    for (const char* name : {"\x05SummaryInformation", "\x05summaryinformation", "\x05SUMMARYINFORMATION"}) {
        ZavHandle s = OpenStream(file, name);
        // The message starts at name + 1 to leave out the unprintable first character.
        EXPECT_NE(s, 0u) << name + 1;
        EXPECT_EQ(CloseStream(s), 0);
    }
    // The near misses are one character short, without the leading control character, one
    // character too long, and empty: a name has to match as a whole.
    for (const char* name : {"\x05SummaryInformatio", "SummaryInformation", "\x05SummaryInformationX", ""})
        EXPECT_EQ(OpenStream(file, name), 0u) << name;
    // "Root Entry" under the file is the root; its streams are the file's own.
    ZavHandle root = OpenStorage(file, "ROOT entry");
    ASSERT_NE(root, 0u);
    ZavHandle viaRoot = OpenStream(root, "\x05SummaryInformation");
    EXPECT_NE(viaRoot, 0u);
    EXPECT_EQ(CloseStream(viaRoot), 0);
    // A storage is not a stream, nor a stream a storage.
    EXPECT_EQ(OpenStream(file, "Data Object Store 000001"), 0u);
    EXPECT_EQ(OpenStorage(file, "\x05SummaryInformation"), 0u);
    EXPECT_EQ(CloseStorage(root), 0);
    EXPECT_EQ(CloseCompoundFile(file), 0);
}

TEST_F(RealSamples, UnusableSourcesAreRefused)
{
    EXPECT_EQ(OpenCompoundFile((std::string(FPX_SAMPLES_DIR) + "/absent.fpx").c_str(), nullptr), 0u);
    EXPECT_EQ(OpenCompoundFile(FPX_SAMPLES_DIR, nullptr), 0u);   // a directory
    EXPECT_EQ(OpenCompoundFile((std::string(FPX_SAMPLES_DIR) + "/PROVENANCE.md").c_str(), nullptr), 0u);
    EXPECT_EQ(OpenCompoundFile(nullptr, nullptr), 0u);
    ZavSourceDescriptor empty{};
    EXPECT_EQ(OpenCompoundFile(nullptr, &empty), 0u);   // no address variable
    const void* nothing = nullptr;
    empty.words[0] = (uintptr_t)&nothing;
    empty.words[1] = 100;
    EXPECT_EQ(OpenCompoundFile(nullptr, &empty), 0u);   // the variable holds null
    ZavSourceDescriptor unknownReader{};
    unknownReader.words[4] = 0x7777;
    EXPECT_EQ(OpenCompoundFile(nullptr, &unknownReader), 0u);

    // A reader that cannot tell its size, and one unregistered while its file
    // is open: streams then fail to open instead of calling it.
    std::vector<uint8_t> image = ReadWholeFile(samples_[0]);
    MemoryReader context{image, 1, 0};
    ZavStreamReader reader{&context, ReadFromVector, SizeOfVector};
    uint32_t token = ZavRegisterStreamReader(&reader);
    ASSERT_NE(token, 0u);
    ZavSourceDescriptor d{};
    d.words[0] = 2;   // the reader answers -1 for this request
    d.words[4] = token;
    EXPECT_EQ(OpenCompoundFile(nullptr, &d), 0u);
    // Same token, but now the request number the reader expects, so the refusal above came from
    // the size answer and not from the registration.
    d.words[0] = 1;
    ZavHandle file = OpenCompoundFile(nullptr, &d);
    ASSERT_NE(file, 0u);
    ZavUnregisterStreamReader(token);
    // Taken after the reader is unregistered, since opening the file may itself have read; an
    // equal count later means that no further read was served.
    int before = context.reads;
    EXPECT_EQ(OpenStream(file, "\x05SummaryInformation"), 0u);
    EXPECT_EQ(context.reads, before);
    EXPECT_EQ(CloseCompoundFile(file), 0);
}

}  // namespace
