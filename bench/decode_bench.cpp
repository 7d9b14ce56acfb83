// Times the tile decoder against libjpeg-turbo on the same tiles, side by side
// in one run: a 4096 x 3072 RGB image of 64 x 64 JPEG tiles (4:2:0, YCbCr
// converted; baseline, then progressive), made with the fixture writer. Prints best-of-N milliseconds for
// libjpeg-turbo (JCS_RGB, JDCT_ISLOW, no fancy upsampling, jpeg_mem_src per
// tile), for DecodeJpegTile alone, and for a whole ImportGR, with the ratios.
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include <ir_fpx.h>
#include <zavpic32.h>

#include "fixture/fixture.h"
#include "jpeg/jpeg.h"
#include "jpeg/jpeg_internal.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

fixture::PixelImage Picture(int width, int height)
{
    fixture::PixelImage image{width, height, 3, fixture::Bytes(size_t(width) * height * 3)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = image.At(x, y);
            // The sines give 127 ± 120, so the values run from 7 to 247 and the cast to a byte
            // cannot wrap.
            p[0] = (uint8_t)(127 + 120 * std::sin(x * 0.013 + y * 0.002));
            p[1] = (uint8_t)(127 + 120 * std::sin(y * 0.011));
            // The third channel is hard-edged where the other two are smooth, since x ^ y jumps at
            // powers of two: at y = 0, x = 63 gives 63, while at y = 64 it gives 127. This puts
            // high-frequency detail into the tiles.
            p[2] = (uint8_t)((x ^ y) & 0xff);
        }
    return image;
}

struct ErrorManager {
    // This must stay the first member: libjpeg only hands back a pointer to it, and OnError casts
    // that pointer to the whole struct to reach the jump buffer.
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// libjpeg requires that error_exit does not return to it, so control goes back to the setjmp in
// TimeLibjpeg.
void OnError(j_common_ptr info) { longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1); }

// libjpeg-turbo over every tile: the tables once, then each tile from memory.
double TimeLibjpeg(const fixture::Bytes& tables, const std::vector<fixture::Bytes>& tiles, std::vector<uint8_t>* out)
{
    jpeg_decompress_struct info;
    ErrorManager error;
    info.err = jpeg_std_error(&error.pub);
    error.pub.error_exit = OnError;
    // The jump target is set before the first library call that can raise an error. An error ends
    // the process, so nothing is released here.
    if (setjmp(error.jump)) {
        std::fprintf(stderr, "libjpeg error\n");
        std::exit(1);
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, tables.data(), tables.size());
    // FALSE lets the header read accept a stream that holds tables and no image. The tables stay
    // in the decompress object and serve the tiles after it, which do not carry their own. This
    // runs before the clock starts.
    jpeg_read_header(&info, FALSE);
    auto start = Clock::now();
    for (const fixture::Bytes& tile : tiles) {
        jpeg_mem_src(&info, tile.data(), tile.size());
        jpeg_read_header(&info, TRUE);
        // These settings have to come after jpeg_read_header, which puts the defaults back for
        // each image, and before jpeg_start_decompress, which fixes them.
        info.out_color_space = JCS_RGB;
        info.dct_method = JDCT_ISLOW;
        info.do_fancy_upsampling = FALSE;
        jpeg_start_decompress(&info);
        while (info.output_scanline < info.output_height) {
            // Each row lands at its place in the tile buffer: row 10 of a 64-pixel tile starts at
            // byte 10 * 64 * 3 = 1920. Reading a row advances output_scanline, which ends the
            // loop.
            JSAMPROW row = out->data() + size_t(info.output_scanline) * info.output_width * 3;
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
    }
    auto end = Clock::now();
    jpeg_destroy_decompress(&info);
    return Ms(start, end);
}

double TimeTileDecoder(const fixture::Bytes& tables, const std::vector<fixture::Bytes>& tiles, uint8_t sampling,
                       std::vector<uint8_t>* out)
{
    // The tables are parsed once, outside the timed span, as in TimeLibjpeg. One array holds both
    // kinds, with the quantization tables starting at kQuantSlot.
    JpegTableSet set{};
    ZavHandle blob = ZavOpenMemoryStream(tables.data(), (uint32_t)tables.size());
    SetByteOrder(blob, ZAV_BIG_ENDIAN);
    ParseJpegTables(set.slots, set.slots + kQuantSlot, blob);
    CloseStream(blob);
    auto start = Clock::now();
    for (const fixture::Bytes& tile : tiles) {
        // Opening and closing the stream is part of the timed work, as jpeg_mem_src is on the
        // libjpeg side.
        ZavHandle stream = ZavOpenMemoryStream(tile.data(), (uint32_t)tile.size());
        SetByteOrder(stream, ZAV_BIG_ENDIAN);
        // RGB out, as libjpeg-turbo gives it and as the import asks for it.
        if (DecodeJpegTile(stream, &set, out->data(), (uint32_t)out->size(), sampling, nullptr, 0, kJpegToRgb) != 0) {
            std::fprintf(stderr, "tile decoder failed\n");
            std::exit(1);
        }
        CloseStream(stream);
    }
    auto end = Clock::now();
    ReleaseJpegTableSets(&set, 1);
    return Ms(start, end);
}

double TimeImport(const std::string& path)
{
    SourceSpec source{};
    std::snprintf(source.path, sizeof source.path, "%s", path.c_str());
    PictureResult picture{};
    // The import is given a path, so its time also covers reading the file, which the two tile
    // decoders are spared.
    auto start = Clock::now();
    int16_t code = ImportGR(0, &source, &picture, 0);
    auto end = Clock::now();
    // The picture is released before the code is looked at and after the clock has stopped, so its
    // deletion is not timed.
    if (picture.picture)
        DeleteEnhMetaFile(picture.picture);
    if (code != 0) {
        std::fprintf(stderr, "import failed with %d\n", code);
        std::exit(1);
    }
    return Ms(start, end);
}

void Run(const fixture::PixelImage& picture, bool progressive, int repeats)
{
    fixture::ImageOptions options;
    // With a single resolution stored, the last one in the list is the full-size picture, whose
    // tiles are gathered below.
    options.resolutions = 1;
    options.compression = fixture::Compression::Jpeg;
    options.jpeg.quality = 90;
    options.jpeg.convertRgb = true;
    options.jpeg.progressive = progressive;
    fixture::FpxSpec doc = fixture::MakeDocument(picture, options);
    const std::string path = "/tmp/decode_bench.fpx";
    if (!fixture::WriteFpx(path, doc)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    const fixture::ImageSpec& image = doc.images[0];
    const fixture::Bytes& tables = image.jpegTables[0];
    std::vector<fixture::Bytes> tiles;
    uint8_t sampling = 0;
    for (const fixture::TileSpec& tile : image.resolutions.back().tiles) {
        tiles.push_back(tile.data);
        // The value of the last tile is used for decoding all of them, which relies on every tile
        // being written with the same options.
        sampling = tile.subtype[1];
    }
    // One tile of 64 * 64 * 3 = 12288 bytes. Both decoders write every tile over the one before
    // it, so the pixels are not kept.
    std::vector<uint8_t> out(64 * 64 * 3);
    double libjpeg = 1e30, decoder = 1e30, import = 1e30;
    for (int i = 0; i < repeats; i++) {
        libjpeg = std::min(libjpeg, TimeLibjpeg(tables, tiles, &out));
        decoder = std::min(decoder, TimeTileDecoder(tables, tiles, sampling, &out));
        import = std::min(import, TimeImport(path));
    }
    std::printf("%d %s tiles of 64 x 64, 4:2:0, best of %d\n", (int)tiles.size(),
                progressive ? "progressive" : "baseline", repeats);
    std::printf("libjpeg-turbo decode      %8.1f ms\n", libjpeg);
    // The ratios are relative to libjpeg-turbo: 60 ms against 50 ms prints 1.20x, and a figure
    // below 1 means faster.
    std::printf("DecodeJpegTile            %8.1f ms  %5.2fx\n", decoder, decoder / libjpeg);
    std::printf("ImportGR (whole import)   %8.1f ms  %5.2fx\n", import, import / libjpeg);
    std::remove(path.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    const int repeats = argc > 1 ? std::atoi(argv[1]) : 5;
    const fixture::PixelImage picture = Picture(4096, 3072);
    Run(picture, false, repeats);
    Run(picture, true, repeats);
    return 0;
}
