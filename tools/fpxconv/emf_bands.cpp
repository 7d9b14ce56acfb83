// Reading an enhanced metafile without drawing it: the header, the DIB view of
// a STRETCHDIBITS record and the one-to-one bands of a picture of bitmaps.
#include "emf_bands.h"

#include <emf_records.h>

#include <algorithm>

using namespace emf;

// Reads fixed fields up to byte 68 before checking size, so the caller must know the record holds
// them; CollectBands gets this from ReadStretchFields. On false the members may be partly set.
bool DibView::Init(const uint8_t* rec, uint32_t size, int32_t xSrc, int32_t ySrc, int32_t cxSrc, int32_t cySrc)
{
    uint32_t offBmi = U32(rec + 48), cbBmi = U32(rec + 52), offBits = U32(rec + 56), cbBits = U32(rec + 60);
    uint32_t usage = U32(rec + 64);
    if (usage != 0)   // palette indices into a logical palette: not drawn
        return false;
    // The sums are made in 64 bits so that a large offset plus length cannot wrap past the check.
    // Both blocks must start after the 80 fixed bytes.
    if (cbBmi < 40 || (uint64_t)offBmi + cbBmi > size || (uint64_t)offBits + cbBits > size || offBmi < 80 ||
        offBits < 80)
        return false;
    const uint8_t* bmi = rec + offBmi;
    uint32_t biSize = U32(bmi);
    int32_t width = I32(bmi + 4), height = I32(bmi + 8);
    uint16_t planes = U16(bmi + 12);
    bitCount = U16(bmi + 14);
    uint32_t compression = U32(bmi + 16), clrUsed = U32(bmi + 32);
    // The lower limit on height also makes the negation below safe.
    if (biSize < 40 || biSize > cbBmi || planes != 1 || compression != 0 || (bitCount != 8 && bitCount != 24) ||
        width <= 0 || width > kMaxSurfaceSide || height == 0 || height < -kMaxSurfaceSide || height > kMaxSurfaceSide)
        return false;
    topDown = height < 0;
    rows = topDown ? -height : height;
    colours = nullptr;
    colourCount = 0;
    if (bitCount == 8) {
        // Zero colours used means the full 256. With a 40-byte header that table needs cbBmi of at
        // least 40 + 1024 = 1064.
        colourCount = clrUsed == 0 ? 256 : clrUsed;
        if (colourCount > 256 || (uint64_t)biSize + 4ull * colourCount > cbBmi)
            return false;
        colours = bmi + biSize;
    }
    // Rows are padded to four bytes: 5 pixels at 24 bits are 120 bits, giving a stride of 16.
    stride = ((uint64_t)width * bitCount + 31) / 32 * 4;
    if (stride * (uint64_t)rows > cbBits)
        return false;
    bits = rec + offBits;

    // Source rectangle, y counted from the top of the image; for a bottom-up
    // DIB the source origin is its lower-left corner.
    int64_t x1 = (int64_t)xSrc + cxSrc;
    x0 = xSrc;
    // For a bottom-up image of 100 rows, ySrc 10 and cySrc 20 give y0 = 70 and y1 = 90.
    y0 = topDown ? ySrc : (int64_t)rows - ySrc - cySrc;
    int64_t y1 = y0 + cySrc;
    // A rectangle reaching outside the image is refused, not clipped; Row relies on this and
    // checks no bounds itself.
    if (cxSrc <= 0 || cySrc <= 0 || x0 < 0 || y0 < 0 || x1 > width || y1 > rows)
        return false;
    outWidth = (int32_t)(x1 - x0);
    outHeight = (int32_t)(y1 - y0);
    return true;
}

void DibView::Row(int32_t y, int32_t from, int32_t count, uint32_t* out) const
{
    int64_t imageRow = y0 + y;
    int64_t dibRow = topDown ? imageRow : rows - 1 - imageRow;
    const uint8_t* in = bits + (uint64_t)dibRow * stride;
    if (bitCount == 24) {
        const uint8_t* px = in + 3 * (uint64_t)(x0 + from);
        for (int32_t i = 0; i < count; ++i, px += 3)
            out[i] = 0xFF000000u | (uint32_t)px[2] << 16 | (uint32_t)px[1] << 8 | px[0];
        return;
    }
    for (int32_t x = from; x < from + count; ++x) {
        uint32_t b = 0, g = 0, r = 0;   // an index past the table: black, as GDI draws it
        const uint32_t index = in[x0 + x];
        if (index < colourCount) {
            b = colours[4 * index];
            g = colours[4 * index + 1];
            r = colours[4 * index + 2];
        }
        *out++ = 0xFF000000u | r << 16 | g << 8 | b;
    }
}

bool DibView::Grey() const
{
    // An 8-bit image is judged by its table alone, so a coloured entry answers false even if no
    // pixel uses it. Indices past the table are drawn black and cannot spoil a true answer.
    if (bitCount == 8) {
        for (uint32_t i = 0; i < colourCount; ++i)
            if (colours[4 * i] != colours[4 * i + 1] || colours[4 * i] != colours[4 * i + 2])
                return false;
        return true;
    }
    std::vector<uint32_t> row((size_t)outWidth);
    for (int32_t y = 0; y < outHeight; ++y) {
        Row(y, 0, outWidth, row.data());
        for (uint32_t v : row)
            if (((v >> 16) & 0xFF) != (v & 0xFF) || ((v >> 8) & 0xFF) != (v & 0xFF))
                return false;
    }
    return true;
}

// Fills a local copy first, so info is untouched on failure; error may be null.
bool ReadEmfInfo(const uint8_t* emf, size_t size, EmfInfo* info, std::string* error)
{
    if (!emf || size < kHeaderMinBytes) {
        SetError(error, "too short for a metafile header");
        return false;
    }
    uint32_t headerSize = U32(emf + 4);
    if (U32(emf) != kEmrHeader || U32(emf + 40) != kSignature) {
        SetError(error, "not an enhanced metafile");
        return false;
    }
    // The next record is looked for at this offset, so it must lie within the data.
    if (headerSize < kHeaderMinBytes || headerSize > size || headerSize % 4) {
        SetError(error, "bad header size");
        return false;
    }
    EmfInfo r = {};
    r.boundsLeft = I32(emf + 8);
    r.boundsTop = I32(emf + 12);
    r.boundsRight = I32(emf + 16);
    r.boundsBottom = I32(emf + 20);
    r.frameLeft = I32(emf + 24);
    r.frameTop = I32(emf + 28);
    r.frameRight = I32(emf + 32);
    r.frameBottom = I32(emf + 36);
    r.records = U32(emf + 52);
    // Bounds are inclusive, so 0 to 99 is 100 pixels; 64 bits keep extreme bounds from
    // overflowing.
    int64_t w = (int64_t)r.boundsRight - r.boundsLeft + 1, h = (int64_t)r.boundsBottom - r.boundsTop + 1;
    if (w <= 0 || h <= 0) {
        w = 0;   // an empty picture
        h = 0;
    }
    // The side limit alone is not enough: 20000 by 20000 passes it but exceeds the pixel limit.
    if (w > kMaxSurfaceSide || h > kMaxSurfaceSide || w * h > kMaxSurfacePixels) {
        SetError(error, "picture too large to render");
        return false;
    }
    r.width = (int32_t)w;
    r.height = (int32_t)h;
    *info = r;
    return true;
}

namespace {

// A clip path whose edges all run along whole device units: the pixels inside
// it (centres, even-odd) are the same whether it is drawn with antialiasing
// or without, so its bitmaps can be cut into bands by rows.
struct PixelClip {
    struct Edge {
        int64_t x, y0, y1;   // vertical, y0 < y1
    };
    std::vector<Edge> edges;
    std::vector<std::vector<std::pair<int64_t, int64_t>>> polygons;   // device units
    bool exact = true;   // every edge level or upright

    void Add(const uint8_t* rec, uint32_t size, bool small)
    {
        if (size < 28) {
            exact = false;
            return;
        }
        const uint32_t count = U32(rec + 24);
        const uint64_t pointBytes = small ? 4 : 8;
        if (count == 0 || (uint64_t)count * pointBytes > size - 28) {
            exact = false;
            return;
        }
        auto at = [&](uint32_t i, int64_t* x, int64_t* y) {
            const uint8_t* q = rec + 28 + i * pointBytes;
            *x = small ? I16(q) : I32(q);
            *y = small ? I16(q + 2) : I32(q + 4);
        };
        polygons.emplace_back();
        for (uint32_t i = 0; i < count; ++i) {
            int64_t x0, y0, x1, y1;
            at(i, &x0, &y0);
            polygons.back().push_back({x0, y0});
            at((i + 1) % count, &x1, &y1);
            if (y0 == y1)
                continue;   // level: crosses no row's centre line
            if (x0 != x1) {
                exact = false;
                return;
            }
            edges.push_back({x0, std::min(y0, y1), std::max(y0, y1)});
        }
    }

    // The runs [x0, x1) inside the clip of device rows top .. top + count - 1,
    // each row's in turn: an upright edge crosses the centre line of the
    // rows it spans.
    void Runs(int64_t top, int32_t count, std::vector<std::vector<std::pair<int64_t, int64_t>>>* out) const
    {
        std::vector<std::vector<int64_t>> crossings((size_t)count);
        for (const Edge& e : edges)
            for (int64_t y = std::max(e.y0, top); y < std::min(e.y1, top + count); ++y)
                crossings[(size_t)(y - top)].push_back(e.x);
        out->assign((size_t)count, {});
        for (int32_t r = 0; r < count; ++r) {
            std::vector<int64_t>& c = crossings[(size_t)r];
            std::sort(c.begin(), c.end());
            for (size_t i = 0; i + 1 < c.size(); i += 2)
                if (c[i] < c[i + 1])
                    (*out)[(size_t)r].push_back({c[i], c[i + 1]});
        }
    }
};

// Walks a picture of bitmaps drawn one to one, each handed to image with
// the clip it is drawn through (null: none); false when the picture needs
// the player (or has no header or size).
template <typename Image>
bool WalkImages(const uint8_t* emf, size_t size, EmfInfo* info, const Image& image)
{
    if (!ReadEmfInfo(emf, size, info, nullptr) || info->width <= 0 || info->height <= 0)
        return false;
    size_t total = size;
    uint32_t nBytes = U32(emf + 48);
    if (nBytes >= U32(emf + 4) && nBytes < total)
        total = nBytes;
    size_t offset = U32(emf + 4);
    // One level of clip at most: SAVEDC, a path of level and upright edges
    // selected as the clip (RGN_COPY), bitmaps, RESTOREDC (a turned picture's
    // recording). Anything else is played through cairo.
    enum class Clip { None, Saved, InPath, PathDone, Active } clip = Clip::None;
    PixelClip pixels;
    while (offset + 8 <= total) {
        const uint8_t* rec = emf + offset;
        uint32_t type = U32(rec), size32 = U32(rec + 4);
        if (size32 < 8 || size32 > total - offset)
            break;
        switch (type) {
        case kEmrEof:
            return clip == Clip::None;
        case kEmrSaveDc:
            if (clip != Clip::None)
                return false;
            clip = Clip::Saved;
            break;
        case kEmrBeginPath:
            if (clip != Clip::Saved)
                return false;
            clip = Clip::InPath;
            pixels = PixelClip();
            break;
        case kEmrPolygon:
        case kEmrPolygon16:
            if (clip != Clip::InPath)
                return false;
            pixels.Add(rec, size32, type == kEmrPolygon16);
            if (!pixels.exact)
                return false;   // a slanted edge is antialiased by cairo
            break;
        case kEmrEndPath:
            if (clip != Clip::InPath)
                return false;
            clip = Clip::PathDone;
            break;
        case kEmrSelectClipPath:
            if (clip != Clip::PathDone || size32 < 12 || U32(rec + 8) != 5)
                return false;
            clip = Clip::Active;
            break;
        case kEmrRestoreDc:
            if (clip == Clip::None || size32 < 12 || I32(rec + 8) != -1)
                return false;
            clip = Clip::None;
            break;
        case kEmrSetWorldTransform: case kEmrModifyWorldTransform:
            return false;   // a transform: played through cairo
        case kEmrStretchDiBits: {
            StretchFields f;
            if (clip == Clip::InPath || clip == Clip::PathDone)
                return false;
            if (!ReadStretchFields(rec, size32, &f) || f.cxDest == 0 || f.cyDest == 0)
                break;
            PlacedImage placed;
            if (!placed.dib.Init(rec, size32, f.xSrc, f.ySrc, f.cxSrc, f.cySrc))
                break;   // not drawn, as the player skips it
            if (f.cxDest != f.cxSrc || f.cyDest != f.cySrc)
                return false;   // stretched or mirrored: played through cairo
            placed.x = (int64_t)f.xDest - info->boundsLeft;
            placed.y = (int64_t)f.yDest - info->boundsTop;
            image(placed, clip == Clip::Active ? &pixels : nullptr);
            break;
        }
        default:
            break;
        }
        offset += size32;
    }
    return clip == Clip::None;
}

} // namespace

bool CollectBands(const uint8_t* emf, size_t size, EmfInfo* info, std::vector<Band>* bands)
{
    bands->clear();
    std::vector<std::vector<std::pair<int64_t, int64_t>>> runs;
    return WalkImages(emf, size, info, [&](const PlacedImage& image, const PixelClip* clip) {
        Band band;
        band.dib = image.dib;
        band.x = image.x;
        band.y = image.y;
        if (!clip) {
            bands->push_back(band);
            return;
        }
        // Under the clip: the bitmap's rows, each cut to the clip's runs.
        const int64_t top = image.y + info->boundsTop, left = image.x + info->boundsLeft;
        clip->Runs(top, image.dib.outHeight, &runs);
        for (int32_t row = 0; row < image.dib.outHeight; ++row)
            for (const std::pair<int64_t, int64_t>& r : runs[(size_t)row]) {
                const int64_t from = std::max<int64_t>(r.first, left);
                const int64_t to = std::min<int64_t>(r.second, left + image.dib.outWidth);
                if (from >= to)
                    continue;
                Band piece = band;
                piece.dib.x0 += from - left;
                piece.dib.y0 += row;
                piece.dib.outWidth = (int32_t)(to - from);
                piece.dib.outHeight = 1;
                piece.x = from - info->boundsLeft;
                piece.y = top + row - info->boundsTop;
                bands->push_back(piece);
            }
    });
}

bool CollectImages(const uint8_t* emf, size_t size, EmfInfo* info, std::vector<PlacedImage>* images)
{
    images->clear();
    return WalkImages(emf, size, info, [&](const PlacedImage& image, const PixelClip* clip) {
        images->push_back(image);
        if (!clip)
            return;
        for (const auto& polygon : clip->polygons) {
            images->back().clip.emplace_back();
            for (const auto& point : polygon)
                images->back().clip.back().push_back({point.first - info->boundsLeft, point.second - info->boundsTop});
        }
    });
}

BandRows::BandRows(const std::vector<Band>& bands, int32_t width, int32_t height)
    : bands(bands), width(width), height(height), first((size_t)std::max(height, 0) + 1, 0)
{
    // Rows each band covers inside the picture, counted, then placed.
    auto span = [&](const Band& b, int64_t* y0, int64_t* y1) {
        *y0 = std::max<int64_t>(b.y, 0);
        *y1 = std::min<int64_t>(b.y + b.dib.outHeight, height);
        return *y0 < *y1 && b.x < width && b.x + b.dib.outWidth > 0;
    };
    int64_t y0, y1;
    for (const Band& b : bands)
        if (span(b, &y0, &y1))
            for (int64_t y = y0; y < y1; ++y)
                ++first[(size_t)y + 1];
    for (size_t y = 1; y < first.size(); ++y)
        first[y] += first[y - 1];
    list.resize(first.back());
    std::vector<uint32_t> next(first.begin(), first.end() - 1);
    for (size_t i = 0; i < bands.size(); ++i)
        if (span(bands[i], &y0, &y1))
            for (int64_t y = y0; y < y1; ++y)
                list[next[(size_t)y]++] = (uint32_t)i;
}

void ComposeRows(const BandRows& rows, uint32_t background, int32_t y0, int32_t count, uint32_t* lines)
{
    const int32_t width = rows.width;
    for (int32_t r = 0; r < count; ++r) {
        const int32_t y = y0 + r;
        uint32_t* line = lines + (size_t)r * width;
        std::fill(line, line + width, background);
        if (y < 0 || y >= rows.height)
            continue;
        for (uint32_t k = rows.first[(size_t)y]; k < rows.first[(size_t)y + 1]; ++k) {
            const Band* b = &rows.bands[rows.list[k]];
            int64_t from = std::max<int64_t>(0, b->x), to = std::min<int64_t>(width, b->x + b->dib.outWidth);
            b->dib.Row((int32_t)(y - b->y), (int32_t)(from - b->x), (int32_t)(to - from), line + from);
        }
    }
}

bool BandsAllGrey(const std::vector<Band>& bands)
{
    for (const Band& b : bands)
        if (!b.dib.Grey())
            return false;
    return true;
}
