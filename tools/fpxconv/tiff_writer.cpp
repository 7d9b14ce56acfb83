// TIFF through libtiff on the output's descriptor: the full picture's tiles
// from its rows, a band of 256 rows at a time, then the Exif IFD and the
// reduced-resolution subfiles. libtiff's messages are caught into the error.
#include "tiff_writer.h"

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kTile = 256;

// libtiff reports through handlers of the process; the last message is kept
// for the one writer running on this thread.
thread_local std::string tLastMessage;

void Keep(const char* module, const char* format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    tLastMessage = std::string(module ? module : "libtiff") + ": " + text;
}

uint16_t Uint16At(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
uint32_t Uint32At(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Copies the Exif IFD of our own little-endian block (ExifBlock) into the
// open Exif directory: ASCII, SHORT, RATIONAL and SRATIONAL entries.
void SetExifFields(TIFF* tif, const std::vector<uint8_t>& block)
{
    if (block.size() < 14 || block[0] != 'I')
        return;
    const uint32_t ifd0 = Uint32At(block, 4);
    if (ifd0 + 2 > block.size())
        return;
    uint32_t exifIfd = 0;
    for (uint16_t i = 0, n = Uint16At(block, ifd0); i < n && ifd0 + 2 + 12u * (i + 1) <= block.size(); ++i)
        if (Uint16At(block, ifd0 + 2 + 12u * i) == 0x8769)
            exifIfd = Uint32At(block, ifd0 + 2 + 12u * i + 8);
    if (!exifIfd || exifIfd + 2 > block.size())
        return;
    for (uint16_t i = 0, n = Uint16At(block, exifIfd); i < n; ++i) {
        const size_t e = exifIfd + 2 + 12u * i;
        if (e + 12 > block.size())
            return;
        const uint16_t tag = Uint16At(block, e), type = Uint16At(block, e + 2);
        const uint32_t count = Uint32At(block, e + 4);
        const size_t bytes = type == 2 || type == 7 ? count : type == 3 ? 2 : 8;
        const size_t at = bytes <= 4 ? e + 8 : Uint32At(block, e + 8);
        if (at + bytes > block.size())
            continue;
        if (type == 2) {
            std::string s((const char*)&block[at], count ? count - 1 : 0);
            TIFFSetField(tif, tag, s.c_str());
        } else if (type == 3) {
            // Some SHORT fields (ISO speed) are arrays that take a count.
            const TIFFField* field = TIFFFindField(tif, tag, TIFF_ANY);
            uint16_t value = Uint16At(block, at);
            if (field && TIFFFieldPassCount(field))
                TIFFSetField(tif, tag, uint16_t(1), &value);
            else if (field)
                TIFFSetField(tif, tag, value);
        } else if (type == 5 || type == 10) {
            const double num = type == 10 ? double(int32_t(Uint32At(block, at))) : double(Uint32At(block, at));
            const double den = Uint32At(block, at + 4);
            if (den > 0 && TIFFFindField(tif, tag, TIFF_ANY))
                TIFFSetField(tif, tag, num / den);
        } else if (type == 7) {
            const TIFFField* field = TIFFFindField(tif, tag, TIFF_ANY);
            if (field && TIFFFieldPassCount(field))
                TIFFSetField(tif, tag, count, &block[at]);
            else if (field)
                TIFFSetField(tif, tag, &block[at]);   // a fixed count (the Exif version's 4)
        }
    }
}

void SetImageFields(TIFF* tif, uint32_t width, uint32_t height, PngColour colour)
{
    const int channels = PngChannels(colour);
    const bool rgb = colour == PngColour::Rgb || colour == PngColour::Rgba;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, channels);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, rgb ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (colour == PngColour::Rgba || colour == PngColour::GreyAlpha) {
        const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(tif, TIFFTAG_ZIPQUALITY, 6);
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, kTile);
}

// Tiles of one band of rows (band rows from y0, width * channels bytes each).
bool WriteBand(TIFF* tif, const uint8_t* band, uint32_t width, uint32_t rowsHere, uint32_t y0, int channels,
               std::vector<uint8_t>* tile)
{
    const size_t rowBytes = size_t(width) * channels;
    for (uint32_t x0 = 0; x0 < width; x0 += kTile) {
        std::fill(tile->begin(), tile->end(), 0);
        const uint32_t cols = std::min(kTile, width - x0);
        for (uint32_t r = 0; r < rowsHere; ++r)
            std::memcpy(tile->data() + size_t(r) * kTile * channels, band + r * rowBytes + size_t(x0) * channels,
                        size_t(cols) * channels);
        if (TIFFWriteTile(tif, tile->data(), x0, y0, 0, 0) < 0)
            return false;
    }
    return true;
}

}  // namespace

bool WriteTiff(int fd, int32_t width, int32_t height, PngColour colour, const PngRows& rows,
               const TiffMetadata& metadata, const std::vector<TiffLevel>& reduced, std::string* error)
{
    if (width <= 0 || height <= 0) {
        *error = "the picture is empty";
        return false;
    }
    TIFFSetErrorHandler(Keep);
    TIFFSetWarningHandler(nullptr);
    tLastMessage.clear();
    // libtiff closes the descriptor it is given: it gets a duplicate. "8" asks
    // for BigTIFF only when the picture needs it (over 4 GiB is not expected).
    const int own = dup(fd);
    const uint64_t raw = uint64_t(width) * height * PngChannels(colour);
    TIFF* tif = own >= 0 ? TIFFFdOpen(own, "output.tif", raw > (3ull << 30) ? "w8" : "w") : nullptr;
    if (!tif) {
        if (own >= 0)
            close(own);
        *error = "cannot start the TIFF output";
        return false;
    }
    bool ok = true;
    const int channels = PngChannels(colour);
    std::vector<uint8_t> band, tile(size_t(kTile) * kTile * channels);
    // The Exif IFD goes first, outside the chain of images, so that the
    // image's directory can name it when written.
    uint64_t exifOffset = 0;
    if (!metadata.exif.empty()) {
        ok = TIFFCreateEXIFDirectory(tif) == 0;
        if (ok) {
            SetExifFields(tif, metadata.exif);
            ok = TIFFWriteCustomDirectory(tif, &exifOffset) != 0;
        }
        // The Exif directory's values are released before the image's
        // directory is begun (TIFFCreateDirectory alone would keep them).
        TIFFFreeDirectory(tif);
        ok = ok && TIFFCreateDirectory(tif) == 0;
    }
    SetImageFields(tif, uint32_t(width), uint32_t(height), colour);
    auto text = [&](uint32_t tag, const std::string& value) {
        if (!value.empty())
            TIFFSetField(tif, tag, value.c_str());   // UTF-8 bytes as they are
    };
    text(TIFFTAG_IMAGEDESCRIPTION, metadata.description);
    text(TIFFTAG_ARTIST, metadata.artist);
    text(TIFFTAG_COPYRIGHT, metadata.copyright);
    text(TIFFTAG_DATETIME, metadata.dateTime);
    text(TIFFTAG_MAKE, metadata.make);
    text(TIFFTAG_MODEL, metadata.model);
    text(TIFFTAG_SOFTWARE, metadata.software);
    if (metadata.widthMetres > 0 && metadata.heightMetres > 0) {
        // Pixels per centimetre.
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(width / (metadata.widthMetres * 100)));
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(height / (metadata.heightMetres * 100)));
    }
    if (!metadata.iccProfile.empty())
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(metadata.iccProfile.size()), metadata.iccProfile.data());
    if (!metadata.xmp.empty())
        TIFFSetField(tif, TIFFTAG_XMLPACKET, uint32_t(metadata.xmp.size()), metadata.xmp.data());
    if (!reduced.empty()) {
        // The reduced subfiles hang from the image's SubIFDs tag.
        std::vector<toff_t> offsets(reduced.size(), 0);
        TIFFSetField(tif, TIFFTAG_SUBIFD, uint16_t(reduced.size()), offsets.data());
    }
    if (exifOffset)
        TIFFSetField(tif, TIFFTAG_EXIFIFD, exifOffset);
    try {
        band.resize(size_t(width) * channels * kTile);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    for (uint32_t y0 = 0; ok && y0 < uint32_t(height); y0 += kTile) {
        const uint32_t here = std::min(kTile, uint32_t(height) - y0);
        rows(int32_t(y0), int32_t(here), band.data());
        ok = WriteBand(tif, band.data(), uint32_t(width), here, y0, channels, &tile);
    }
    ok = ok && TIFFWriteDirectory(tif);
    for (const TiffLevel& level : reduced) {
        if (!ok)
            break;
        const int c = PngChannels(level.colour);
        std::vector<uint8_t> levelTile(size_t(kTile) * kTile * c);
        SetImageFields(tif, uint32_t(level.width), uint32_t(level.height), level.colour);
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
        for (uint32_t y0 = 0; ok && y0 < uint32_t(level.height); y0 += kTile)
            ok = WriteBand(tif, level.pixels.data() + size_t(y0) * level.width * c, uint32_t(level.width),
                           std::min(kTile, uint32_t(level.height) - y0), y0, c, &levelTile);
        ok = ok && TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    if (!ok)
        *error = tLastMessage.empty() ? std::string("the TIFF output could not be written") : tLastMessage;
    return ok;
}
