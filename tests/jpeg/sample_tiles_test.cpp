// The JPEG tiles of a real FlashPix file written by other software, decoded
// with the file's own table set and compared with libjpeg-turbo. Skipped when
// the sample folder is absent.
#include "jpeg_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fixture/fixture.h"

using namespace jpegtest;

namespace {

// A stream that is missing, empty or read short gives an empty result, so callers need a single
// check for all three.
Bytes ReadWholeStream(ZavHandle parent, const char* name)
{
    Bytes bytes;
    ZavHandle stream = OpenStream(parent, name);
    if (!stream)
        return bytes;
    int32_t size = StreamSize(stream);
    if (size > 0) {
        bytes.resize(size);
        if (ReadBlock(stream, bytes.data(), size) != size)
            bytes.clear();
    }
    CloseStream(stream);
    return bytes;
}

// The top byte is widened before its shift, since a value of 0x80 or more would otherwise reach
// the sign bit of int. There is no bounds check; the caller must make sure that at + 3 is inside
// b.
uint32_t Le32(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24; }

}  // namespace

TEST(JpegSamples, RealTilesMatchLibjpeg)
{
    const std::string path = std::string(FPX_SAMPLES_DIR) + "/input_jpeg.fpx";
    // Opening the file with the C library first separates an absent sample, which skips, from one
    // that the compound file reader refuses, which fails below.
    if (FILE* f = std::fopen(path.c_str(), "rb"))
        std::fclose(f);
    else
        GTEST_SKIP() << "no sample files";

    ZavHandle file = OpenCompoundFile(path.c_str(), nullptr);
    ASSERT_NE(file, 0u);
    ZavHandle root = OpenStorage(file, "Root Entry");
    ZavHandle store = OpenStorage(root, "Data Object Store 000001");
    ZavHandle resolution = OpenStorage(store, "Resolution 0001");
    Bytes contents = ReadWholeStream(store, "\x05Image Contents");
    Bytes header = ReadWholeStream(resolution, "Subimage 0000 Header");
    Bytes data = ReadWholeStream(resolution, "Subimage 0000 Data");
    // The streams have been copied into memory, so the storages can close here, innermost first.
    // The content checks come afterwards so that a failing one does not leave these handles open.
    CloseStorage(resolution);
    CloseStorage(store);
    CloseStorage(root);
    CloseCompoundFile(file);
    ASSERT_FALSE(contents.empty());
    // The last fixed header field read below starts at 28 + 28 = 56 and ends before byte 60.
    ASSERT_GE(header.size(), 64u);
    ASSERT_FALSE(data.empty());

    // JPEG-tables properties: blobs (4-byte length, then the bytes) starting with SOI.
    std::vector<Bytes> blobs;
    // Starting at 4 leaves room for the length in front of the marker. The length must also fit in
    // the stream, which rejects many chance FF D8 pairs inside other data.
    for (size_t i = 4; i + 1 < contents.size(); i++)
        if (contents[i] == 0xFF && contents[i + 1] == 0xD8 && i + Le32(contents, i - 4) <= contents.size())
            blobs.emplace_back(contents.begin() + i, contents.begin() + i + Le32(contents, i - 4));
    ASSERT_FALSE(blobs.empty());

    // The tile table of the subimage header; tile data follows the data stream's 28-byte prefix.
    const uint32_t tileCount = Le32(header, 28 + 12), tileWidth = Le32(header, 28 + 16);
    const uint32_t tileHeight = Le32(header, 28 + 20), tableOffset = Le32(header, 28 + 28);
    ASSERT_LE(28 + tableOffset + 16 * tileCount, header.size());
    int jpegTiles = 0;
    for (uint32_t t = 0; t < tileCount; t++) {
        // Entries are 16 bytes each. With a table offset of 36, tile 3 starts at 28 + 36 + 48 =
        // 112.
        const size_t entry = 28 + tableOffset + 16 * t;
        const uint32_t offset = Le32(header, entry), size = Le32(header, entry + 4);
        if (Le32(header, entry + 8) != 2)
            continue;
        const uint8_t sampling = header[entry + 13], setIndex = header[entry + 15];
        // The index counts from 1, so 0 has no blob and blobs.size() is still valid.
        ASSERT_GE(setIndex, 1);
        ASSERT_LE(setIndex, blobs.size());
        ASSERT_LE(28 + offset + size, data.size());
        Bytes tile(data.begin() + 28 + offset, data.begin() + 28 + offset + size);
        const Bytes& blob = blobs[setIndex - 1];

        fixture::PixelImage oracle;
        ASSERT_TRUE(fixture::DecodeJpegOracle(blob, tile, &oracle));
        // The counts are taken before the table set exists and checked after the inner scope has
        // destroyed it, so a block left behind by the set or the decoder shows up.
        LiveCounts counts;
        {
            TableSet set;
            ASSERT_EQ(set.Parse(blob), 0);
            Bytes out;
            ASSERT_EQ(DecodeTile(tile, &set.set, &out, tileWidth * tileHeight * 3, sampling), 0) << t;
            int worst = 0;
            size_t differing = 0;
            for (int y = 0; y < oracle.height; y++)
                for (int x = 0; x < oracle.width; x++)
                    for (int c = 0; c < 3; c++) {
                        // The output is indexed with the tile width from the header, while the
                        // loops stop at the size that the oracle decoded.
                        int d = std::abs(out[(y * tileWidth + x) * 3 + c] - oracle.At(x, y)[c]);
                        worst = std::max(worst, d);
                        differing += d != 0;
                    }
            // The same rounding tolerance as the encoder-made tiles.
            EXPECT_LE(worst, 1) << t;
            // At most one sample in twenty may differ at all; for a 64 x 64 tile that is 12288 /
            // 20 = 614.
            EXPECT_LE(differing, size_t(oracle.width) * oracle.height * 3 / 20) << t;
        }
        counts.Check();
        jpegTiles++;
    }
    // Without this the test would pass even if every entry had been skipped.
    EXPECT_EQ(jpegTiles, 2);
}
