// fpxconv's drawing module (libfpxconv-draw.so), loaded only for outputs
// that must be drawn: PNG from cairo's raster of the picture, with the colour
// type the pixels need; PDF and SVG of pictures of bitmaps drawn one to one
// written directly (vector_images.cpp), the rest through the metafile player
// (PDF without the date of the run, so that its bytes depend on the picture
// alone).
#include "drawn_output.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "band_png_rows.h"
#include "emf_bands.h"
#include "emf_player.h"
#include "vector_images.h"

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
    // PDF: the bytes written so far and a copy of their end, where cairo puts
    // the catalog and the trailer, for the metadata stream's update.
    uint64_t written = 0;
    std::string tail;

    static constexpr size_t kHold = 64;   // longer than the date entry
    static constexpr size_t kTail = 256 << 10;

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
        bool ok = Pass(held.data(), out);
        held.erase(0, out);
        return ok;
    }
    bool Pass(const char* data, size_t length)
    {
        written += length;
        tail.append(data, length);
        if (tail.size() > 2 * kTail)
            tail.erase(0, tail.size() - kTail);
        return WriteAllBytes(fd, (const uint8_t*)data, length, error);
    }
    bool Flush()
    {
        BlankDates();
        bool ok = held.empty() || Pass(held.data(), held.size());
        held.clear();
        return ok;
    }
    // Appends an update that gives the catalog a metadata stream holding
    // xmp: the stream object, the catalog again with its /Metadata entry, a
    // cross-reference section for the two and a trailer naming the previous
    // one. False (nothing written) when the file's end is not as cairo writes it.
    bool AppendMetadata(const std::string& xmp)
    {
        const size_t start = tail.rfind("startxref");
        const size_t trailer = tail.rfind("trailer");
        if (start == std::string::npos || trailer == std::string::npos || trailer > start)
            return false;
        const std::string dict = tail.substr(trailer, start - trailer);
        long long previous = std::atoll(tail.c_str() + start + 9);
        int root = 0, size = 0, info = 0;
        const size_t rootAt = dict.find("/Root "), sizeAt = dict.find("/Size "), infoAt = dict.find("/Info ");
        if (rootAt == std::string::npos || sizeAt == std::string::npos || previous <= 0)
            return false;
        root = std::atoi(dict.c_str() + rootAt + 6);
        size = std::atoi(dict.c_str() + sizeAt + 6);
        if (infoAt != std::string::npos)
            info = std::atoi(dict.c_str() + infoAt + 6);
        const std::string head = "\n" + std::to_string(root) + " 0 obj";
        const size_t object = tail.rfind(head, trailer);
        const size_t open = object == std::string::npos ? object : tail.find("<<", object);
        const size_t end = open == std::string::npos ? open : tail.find("endobj", open);
        const size_t close = end == std::string::npos ? end : tail.rfind(">>", end);
        if (root <= 0 || size <= root || close == std::string::npos || close < open)
            return false;
        const std::string catalog = tail.substr(open + 2, close - open - 2);
        char line[64];
        std::string update;
        const uint64_t streamAt = written;
        update += std::to_string(size) + " 0 obj\n<< /Type /Metadata /Subtype /XML /Length " +
                  std::to_string(xmp.size()) + " >>\nstream\n" + xmp + "\nendstream\nendobj\n";
        const uint64_t catalogAt = written + update.size();
        update += std::to_string(root) + " 0 obj\n<<" + catalog + "   /Metadata " + std::to_string(size) +
                  " 0 R\n>>\nendobj\n";
        const uint64_t xrefAt = written + update.size();
        update += "xref\n";
        std::snprintf(line, sizeof line, "%d 1\n%010llu 00000 n \n", root, (unsigned long long)catalogAt);
        update += line;
        std::snprintf(line, sizeof line, "%d 1\n%010llu 00000 n \n", size, (unsigned long long)streamAt);
        update += line;
        update += "trailer\n<< /Size " + std::to_string(size + 1) + "\n   /Root " + std::to_string(root) + " 0 R\n";
        if (info > 0)
            update += "   /Info " + std::to_string(info) + " 0 R\n";
        update += "   /Prev " + std::to_string(previous) + "\n>>\nstartxref\n" + std::to_string(xrefAt) + "\n%%EOF\n";
        return Pass(update.data(), update.size());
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
        return RasterAsPng(emf, size, fd, false, *settings, error);
    case OutputFormat::Tiff: {
        // Upright pictures of bitmaps from their bands, as fpxconv's PNG is;
        // the rest through cairo's raster.
        EmfInfo info;
        std::vector<Band> bands;
        if (!CollectBands(emf, size, &info, &bands))
            return RasterAsPng(emf, size, fd, true, *settings, error);
        const PngColour colour = PngColourFor(BandsAllGrey(bands), !settings->whiteBackground);
        const uint32_t background = settings->whiteBackground ? 0xFFFFFFFFu : 0u;
        const BandRows index(bands, info.width, info.height);
        const PngRows rows = BandPngRows(index, background, colour);
        return WriteTiff(fd, info.width, info.height, colour, rows, settings->tiff, settings->reduced, error);
    }
    case OutputFormat::Pdf:
    case OutputFormat::Svg: {
        // A picture of bitmaps drawn one to one: written directly, each
        // bitmap one image compressed by the PNG encoder.
        EmfInfo info;
        std::vector<PlacedImage> images;
        if (CollectImages(emf, size, &info, &images))
            return static_cast<OutputFormat>(format) == OutputFormat::Pdf
                       ? WriteImagesAsPdf(info, images, fd, *settings, error)
                       : WriteImagesAsSvg(info, images, fd, *settings, error);
        FdSink sink;
        sink.fd = fd;
        sink.error = error;
        sink.pdf = static_cast<OutputFormat>(format) == OutputFormat::Pdf;
        std::string playError;
        PlayProgress progress;
        if (settings->progress)
            progress = settings->progress;
        VectorMetadata metadata;
        metadata.title = settings->pdfTitle;
        metadata.author = settings->pdfAuthor;
        metadata.subject = settings->pdfSubject;
        metadata.keywords = settings->pdfKeywords;
        metadata.creator = settings->pdfCreator;
        metadata.svgElements = settings->svgElements;
        bool ok = WriteEmfAsVector(emf, size,
                                   static_cast<OutputFormat>(format) == OutputFormat::Pdf ? VectorKind::Pdf
                                                                                          : VectorKind::Svg,
                                   WriteToFd, &sink, settings->whiteBackground, &playError, &progress, &metadata);
        if (!ok && !sink.failed)
            *error = playError;
        if (ok && !sink.failed && !sink.Flush())
            ok = false;
        if (ok && sink.pdf && !settings->xmp.empty() && !sink.AppendMetadata(settings->xmp)) {
            if (error->empty())
                *error = "the PDF's end is not where its metadata can be added";
            ok = false;
        }
        return ok;
    }
    case OutputFormat::Emf:
        break;
    }
    *error = "not a drawn output";
    return false;
}
