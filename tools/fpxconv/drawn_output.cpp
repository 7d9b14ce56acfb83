// fpxconv's drawing module (libfpxconv-draw.so), loaded only for outputs
// that must be drawn: PNG from cairo's raster of the picture, with the colour
// type the pixels need, and PDF and SVG through the metafile player (PDF
// without the date of the run, so that its bytes depend on the picture alone).
#include "drawn_output.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "emf_player.h"

namespace {

// PNG from cairo's raster of the picture, unpremultiplied as cairo's own PNG
// writer does.
bool RasterAsPng(const uint8_t* emf, size_t size, int fd, bool tiff, const PictureSettings& settings,
                 std::string* error)
{
    PlayProgress half;
    if (settings.progress)
        half = [&settings](double share) { settings.progress(share / 2); };
    cairo_surface_t* s = RenderEmfToImage(emf, size, settings.whiteBackground, error, &half);
    if (!s)
        return false;
    const int32_t width = cairo_image_surface_get_width(s), height = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const uint8_t* data = cairo_image_surface_get_data(s);
    bool grey = true, opaque = true;
    for (int32_t y = 0; y < height && (grey || opaque); ++y) {
        const uint32_t* row = (const uint32_t*)(data + (size_t)y * stride);
        for (int32_t x = 0; x < width; ++x) {
            uint32_t v = row[x];
            if ((v >> 24) != 0xFF)
                opaque = false;
            if (((v >> 16) & 0xFF) != (v & 0xFF) || ((v >> 8) & 0xFF) != (v & 0xFF))
                grey = false;
        }
    }
    const PngColour colour = PngColourFor(grey, !opaque);
    const int channels = PngChannels(colour);
    PngRows rows = [&](int32_t y0, int32_t count, uint8_t* out) {
        std::vector<uint32_t> line((size_t)width);
        for (int32_t r = 0; r < count; ++r) {
            const uint32_t* in = (const uint32_t*)(data + (size_t)(y0 + r) * stride);
            for (int32_t x = 0; x < width; ++x) {
                uint32_t v = in[x], a = v >> 24;
                if (a == 0xFF) {
                    line[x] = v;
                } else if (a == 0) {
                    line[x] = 0;
                } else {
                    uint32_t red = (((v >> 16) & 0xFF) * 255 + a / 2) / a;
                    uint32_t green = (((v >> 8) & 0xFF) * 255 + a / 2) / a;
                    uint32_t blue = ((v & 0xFF) * 255 + a / 2) / a;
                    line[x] = a << 24 | red << 16 | green << 8 | blue;
                }
            }
            PackPixels(line.data(), (size_t)width, colour, out + (size_t)r * width * channels);
        }
    };
    PngSettings png = PngSettingsFor(settings, height);
    if (settings.progress)
        png.progress = [&settings, height](int32_t done) { settings.progress(0.5 + 0.5 * done / height); };
    bool ok = WriteRaster(fd, width, height, colour, rows, png, tiff, settings, error);
    cairo_surface_destroy(s);
    return ok;
}

// Where PDF and SVG bytes go. PDF passes through a short hold so that the
// creation date cairo writes (the time of the run) is blanked: outputs depend
// only on the picture. Blanks of the same length keep every offset of the
// file's cross-reference table right.
struct FdSink {
    int fd = -1;
    std::string* error = nullptr;
    bool pdf = false;
    bool failed = false;
    std::string held;

    static constexpr size_t kHold = 64;   // longer than the date entry

    void BlankDates()
    {
        static const char kKey[] = "/CreationDate (";
        for (size_t at = 0; (at = held.find(kKey, at)) != std::string::npos;) {
            size_t end = held.find(')', at);
            if (end == std::string::npos)
                break;   // the rest comes with the next bytes
            std::fill(held.begin() + (long)at, held.begin() + (long)end + 1, ' ');
            at = end + 1;
        }
    }
    bool Put(const unsigned char* data, unsigned int length)
    {
        if (!pdf)
            return WriteAllBytes(fd, data, length, error);
        held.append((const char*)data, length);
        BlankDates();
        if (held.size() <= kHold)
            return true;
        size_t out = held.size() - kHold;
        bool ok = WriteAllBytes(fd, (const uint8_t*)held.data(), out, error);
        held.erase(0, out);
        return ok;
    }
    bool Flush()
    {
        BlankDates();
        bool ok = held.empty() || WriteAllBytes(fd, (const uint8_t*)held.data(), held.size(), error);
        held.clear();
        return ok;
    }
};

cairo_status_t WriteToFd(void* closure, const unsigned char* data, unsigned int length)
{
    auto* sink = static_cast<FdSink*>(closure);
    if (sink->failed || !sink->Put(data, length)) {
        sink->failed = true;
        return CAIRO_STATUS_WRITE_ERROR;
    }
    return CAIRO_STATUS_SUCCESS;
}

} // namespace

extern "C" bool FpxconvDrawPicture(const uint8_t* emf, size_t size, int format, int fd,
                                   const PictureSettings* settings, std::string* error)
{
    switch (static_cast<OutputFormat>(format)) {
    case OutputFormat::Png:
    case OutputFormat::Tiff:
        return RasterAsPng(emf, size, fd, static_cast<OutputFormat>(format) == OutputFormat::Tiff, *settings, error);
    case OutputFormat::Pdf:
    case OutputFormat::Svg: {
        FdSink sink;
        sink.fd = fd;
        sink.error = error;
        sink.pdf = static_cast<OutputFormat>(format) == OutputFormat::Pdf;
        std::string playError;
        PlayProgress progress;
        if (settings->progress)
            progress = settings->progress;
        bool ok = WriteEmfAsVector(emf, size,
                                   static_cast<OutputFormat>(format) == OutputFormat::Pdf ? VectorKind::Pdf
                                                                                          : VectorKind::Svg,
                                   WriteToFd, &sink, settings->whiteBackground, &playError, &progress);
        if (!ok && !sink.failed)
            *error = playError;
        if (ok && !sink.failed && !sink.Flush())
            ok = false;
        return ok;
    }
    case OutputFormat::Emf:
        break;
    }
    *error = "not a drawn output";
    return false;
}
