// Output of fpxconv: the metafile bytes as .emf (written in pieces, with
// progress), PNG from the bands or from cairo's raster with the colour type
// the pixels need (grey when every pixel is grey), PDF and SVG through the
// player.
#include "picture_output.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "emf_player.h"
#include "png_writer.h"

namespace {

constexpr size_t kEmfPiece = size_t(4) << 20;

// Packs count pixels 0xAARRGGBB (not premultiplied) into the PNG's layout.
void Pack(const uint32_t* in, size_t count, PngColour colour, uint8_t* out)
{
    switch (colour) {
    case PngColour::Grey:
        for (size_t i = 0; i < count; ++i)
            out[i] = (uint8_t)in[i];
        break;
    case PngColour::GreyAlpha:
        for (size_t i = 0; i < count; ++i) {
            out[2 * i] = (uint8_t)in[i];
            out[2 * i + 1] = (uint8_t)(in[i] >> 24);
        }
        break;
    case PngColour::Rgb:
        for (size_t i = 0; i < count; ++i) {
            out[3 * i] = (uint8_t)(in[i] >> 16);
            out[3 * i + 1] = (uint8_t)(in[i] >> 8);
            out[3 * i + 2] = (uint8_t)in[i];
        }
        break;
    case PngColour::Rgba:
        for (size_t i = 0; i < count; ++i) {
            out[4 * i] = (uint8_t)(in[i] >> 16);
            out[4 * i + 1] = (uint8_t)(in[i] >> 8);
            out[4 * i + 2] = (uint8_t)in[i];
            out[4 * i + 3] = (uint8_t)(in[i] >> 24);
        }
        break;
    }
}

PngColour ColourFor(bool grey, bool alpha)
{
    if (grey)
        return alpha ? PngColour::GreyAlpha : PngColour::Grey;
    return alpha ? PngColour::Rgba : PngColour::Rgb;
}

PngSettings PngFrom(const PictureSettings& settings, int32_t height)
{
    PngSettings png;
    png.level = settings.pngLevel >= 0 ? settings.pngLevel : kPngDefaultLevel;
    png.threads = settings.threads;
    if (settings.progress)
        png.progress = [&settings, height](int32_t rows) { settings.progress((double)rows / height); };
    return png;
}

// PNG rows composed from the bands as they are drawn: background, then each
// band over it in drawing order.
bool BandsAsPng(const EmfInfo& info, const std::vector<Band>& bands, int fd, const PictureSettings& settings,
                std::string* error)
{
    bool grey = true;
    for (const Band& b : bands)
        if (!b.dib.Grey()) {
            grey = false;
            break;
        }
    const bool alpha = !settings.whiteBackground;
    const PngColour colour = ColourFor(grey, alpha);
    const int32_t width = info.width, height = info.height;
    const int channels = PngChannels(colour);
    const uint32_t background = settings.whiteBackground ? 0xFFFFFFFFu : 0u;
    PngRows rows = [&](int32_t y0, int32_t count, uint8_t* out) {
        std::vector<uint32_t> line((size_t)width);
        std::vector<const Band*> here;
        for (const Band& b : bands)
            if (b.y < (int64_t)y0 + count && b.y + b.dib.outHeight > y0 && b.x < width && b.x + b.dib.outWidth > 0)
                here.push_back(&b);
        for (int32_t r = 0; r < count; ++r) {
            int32_t y = y0 + r;
            std::fill(line.begin(), line.end(), background);
            for (const Band* b : here) {
                if (y < b->y || y >= b->y + b->dib.outHeight)
                    continue;
                int64_t from = std::max<int64_t>(0, b->x), to = std::min<int64_t>(width, b->x + b->dib.outWidth);
                b->dib.Row((int32_t)(y - b->y), (int32_t)(from - b->x), (int32_t)(to - from), line.data() + from);
            }
            Pack(line.data(), (size_t)width, colour, out + (size_t)r * width * channels);
        }
    };
    return WritePng(fd, width, height, colour, rows, PngFrom(settings, height), error);
}

// PNG from cairo's raster of the picture, unpremultiplied as cairo's own PNG
// writer does.
bool RasterAsPng(const uint8_t* emf, size_t size, int fd, const PictureSettings& settings, std::string* error)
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
    const PngColour colour = ColourFor(grey, !opaque);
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
            Pack(line.data(), (size_t)width, colour, out + (size_t)r * width * channels);
        }
    };
    PngSettings png = PngFrom(settings, height);
    if (settings.progress)
        png.progress = [&settings, height](int32_t done) { settings.progress(0.5 + 0.5 * done / height); };
    bool ok = WritePng(fd, width, height, colour, rows, png, error);
    cairo_surface_destroy(s);
    return ok;
}

struct FdSink {
    int fd;
    std::string* error;
    bool failed = false;
};

cairo_status_t WriteToFd(void* closure, const unsigned char* data, unsigned int length)
{
    auto* sink = static_cast<FdSink*>(closure);
    if (sink->failed || !WriteAllBytes(sink->fd, data, length, sink->error)) {
        sink->failed = true;
        return CAIRO_STATUS_WRITE_ERROR;
    }
    return CAIRO_STATUS_SUCCESS;
}

} // namespace

bool WritePicture(const uint8_t* emf, size_t size, OutputFormat format, int fd, const PictureSettings& settings,
                  std::string* error)
{
    switch (format) {
    case OutputFormat::Emf:
        for (size_t done = 0; done < size;) {
            size_t piece = std::min(kEmfPiece, size - done);
            if (!WriteAllBytes(fd, emf + done, piece, error))
                return false;
            done += piece;
            if (settings.progress)
                settings.progress((double)done / size);
        }
        return true;
    case OutputFormat::Png: {
        EmfInfo info;
        std::vector<Band> bands;
        if (CollectBands(emf, size, &info, &bands))
            return BandsAsPng(info, bands, fd, settings, error);
        return RasterAsPng(emf, size, fd, settings, error);
    }
    case OutputFormat::Pdf:
    case OutputFormat::Svg: {
        FdSink sink{fd, error};
        std::string playError;
        PlayProgress progress;
        if (settings.progress)
            progress = settings.progress;
        bool ok = WriteEmfAsVector(emf, size, format == OutputFormat::Pdf ? VectorKind::Pdf : VectorKind::Svg,
                                   WriteToFd, &sink, settings.whiteBackground, &playError, &progress);
        if (!ok && !sink.failed)
            *error = playError;
        return ok;
    }
    }
    return false;
}
