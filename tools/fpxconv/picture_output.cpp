// Output of fpxconv: the metafile bytes as .emf (written in pieces, with
// progress), PNG rows from the bands of a picture of bitmaps drawn one to one
// (grey when every pixel is grey), and everything that must be drawn (turned
// or clipped pictures as PNG, PDF, SVG) through the drawing module, which is
// loaded only then: the drawing library and its dependencies cost a few
// milliseconds of every start.
#include "picture_output.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "drawn_output.h"
#include "emf_bands.h"
#include "png_writer.h"

namespace {

constexpr size_t kEmfPiece = size_t(4) << 20;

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
    const PngColour colour = PngColourFor(grey, alpha);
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
            PackPixels(line.data(), (size_t)width, colour, out + (size_t)r * width * channels);
        }
    };
    return WritePng(fd, width, height, colour, rows, PngSettingsFor(settings, height), error);
}

// The drawing module's entry, loaded once; null with the reason in error
// when it cannot be had.
DrawPictureFunction DrawingModule(std::string* error)
{
    static DrawPictureFunction draw = nullptr;
    static std::string failure;
    static bool tried = false;
    if (!tried) {
        tried = true;
        void* module = dlopen(kDrawModuleName, RTLD_NOW | RTLD_LOCAL);
        if (module)
            draw = reinterpret_cast<DrawPictureFunction>(dlsym(module, kDrawEntryName));
        if (!draw) {
            const char* why = dlerror();
            failure = std::string("cannot load the drawing module ") + kDrawModuleName + (why ? std::string(": ") + why : "");
        }
    }
    if (!draw)
        *error = failure;
    return draw;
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
        break;
    }
    case OutputFormat::Pdf:
    case OutputFormat::Svg:
        break;
    }
    DrawPictureFunction draw = DrawingModule(error);
    return draw && draw(emf, size, static_cast<int>(format), fd, &settings, error);
}
