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

#include <ir_fpx.h>

#include "band_png_rows.h"
#include "drawn_output.h"
#include "emf_bands.h"
#include "picture_size.h"
#include "png_writer.h"

namespace {

constexpr size_t kEmfPiece = size_t(4) << 20;

// PNG rows composed from the bands as they are drawn.
bool BandsAsPng(const EmfInfo& info, const std::vector<Band>& bands, int fd, const PictureSettings& settings,
                std::string* error)
{
    const bool grey = BandsAllGrey(bands);
    const bool alpha = !settings.whiteBackground;
    const PngColour colour = PngColourFor(grey, alpha);
    const int32_t width = info.width, height = info.height;
    const uint32_t background = settings.whiteBackground ? 0xFFFFFFFFu : 0u;
    const BandRows index(bands, width, height);
    auto compose = [&](int32_t y0, int32_t count, uint32_t* lines) { ComposeRows(index, background, y0, count, lines); };
    int32_t outWidth = width, outHeight = height;
    ReducedSize(width, height, settings.longerSide, &outWidth, &outHeight);
    if (outWidth != width || outHeight != height) {
        // Reduced as a whole first: the result is small, and the PNG writer
        // may then ask for its rows in any order.
        std::vector<uint32_t> reduced =
            AreaAverage(width, height, [&](int32_t y, uint32_t* line) { compose(y, 1, line); }, outWidth, outHeight);
        PngRows rows = [&](int32_t y0, int32_t count, uint8_t* out) {
            PackPixels(&reduced[(size_t)y0 * outWidth], (size_t)outWidth * count, colour, out);
        };
        return WritePng(fd, outWidth, outHeight, colour, rows, PngSettingsFor(settings, outHeight), error);
    }
    return WritePng(fd, width, height, colour, BandPngRows(index, background, colour),
                    PngSettingsFor(settings, height), error);
}

struct DrawingModule {
    DrawPictureFunction draw = nullptr;
    std::string failure;
};

// The module in fpxconv's own folder beside the filter library fpxconv runs
// with (in the build tree and in an installed, possibly moved, tree alike),
// else wherever the loader's search finds it. Found explicitly rather than through the run
// path, which does not apply when a sanitizer's runtime makes the call.
DrawingModule LoadDrawingModule()
{
    DrawingModule m;
    std::string beside;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&GetFilterInfo), &info) && info.dli_fname) {
        std::string library = info.dli_fname;
        size_t slash = library.rfind('/');
        if (slash != std::string::npos)
            beside = library.substr(0, slash + 1) + FPXCONV_MODULE_DIR "/" + kDrawModuleName;
    }
    // The reason given is the first place's: where the module belongs.
    std::string why;
    for (const std::string& name : {beside, std::string(kDrawModuleName)}) {
        void* module = name.empty() ? nullptr : dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module)
            m.draw = reinterpret_cast<DrawPictureFunction>(dlsym(module, kDrawEntryName));
        if (m.draw)
            return m;
        const char* error = name.empty() ? nullptr : dlerror();
        if (why.empty() && error)
            why = error;
    }
    m.failure = std::string("cannot load the drawing module ") + kDrawModuleName + ": " + (why.empty() ? "not found" : why);
    return m;
}

// The drawing module's entry, loaded once; null with the reason in error
// when it cannot be had.
DrawPictureFunction DrawingEntry(std::string* error)
{
    static const DrawingModule module = LoadDrawingModule();
    if (!module.draw)
        *error = module.failure;
    return module.draw;
}

} // namespace

bool PictureLevel(const uint8_t* emf, size_t size, bool whiteBackground, TiffLevel* level, std::string* error)
{
    EmfInfo info;
    std::vector<Band> bands;
    if (!CollectBands(emf, size, &info, &bands) || info.width <= 0 || info.height <= 0) {
        *error = "a stored resolution is not an upright picture of bitmaps";
        return false;
    }
    level->width = info.width;
    level->height = info.height;
    level->colour = PngColourFor(BandsAllGrey(bands), !whiteBackground);
    const int channels = PngChannels(level->colour);
    level->pixels.resize((size_t)info.width * info.height * channels);
    const BandRows index(bands, info.width, info.height);
    BandPngRows(index, whiteBackground ? 0xFFFFFFFFu : 0u, level->colour)(0, info.height, level->pixels.data());
    return true;
}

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
    case OutputFormat::Tiff:   // libtiff is the drawing module's, loaded only for it
        break;
    }
    DrawPictureFunction draw = DrawingEntry(error);
    return draw && draw(emf, size, static_cast<int>(format), fd, &settings, error);
}
