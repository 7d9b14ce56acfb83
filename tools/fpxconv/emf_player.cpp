// Plays enhanced metafiles onto cairo: the header, STRETCHDIBITS (8-bit with a
// colour table and 24-bit DIBs, bottom-up or top-down, stretched onto their
// destination), SAVEDC/RESTOREDC, clip paths from polygons and world
// transforms. Every size and offset is checked against the record before use.
#include "emf_player.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <emf_records.h>

using emf::F32;
using emf::I16;
using emf::I32;
using emf::SetError;
using emf::U32;

namespace {

constexpr int32_t kMaxSaveDepth = 1024;

// The playback state kept alongside cairo's saved states: GDI saves the world
// transform with the DC, and the path being built.
struct Player {
    cairo_t* cr;
    cairo_matrix_t base;                      // device space of the metafile
    std::vector<cairo_matrix_t> worldStack;   // world transform per save level
    cairo_matrix_t world;
    bool inPath = false;
    bool havePath = false;
    cairo_path_t* path = nullptr;             // the closed path, in device space
    const PlayProgress* progress = nullptr;
};

// Sets world-then-device as cairo's transform. A product cairo cannot invert
// would put the whole context into an error state: the world transform falls
// back to identity instead.
void ApplyWorld(Player* p)
{
    cairo_matrix_t m, inverse;
    cairo_matrix_multiply(&m, &p->world, &p->base);
    inverse = m;
    if (cairo_matrix_invert(&inverse) != CAIRO_STATUS_SUCCESS) {
        cairo_matrix_init_identity(&p->world);
        m = p->base;
    }
    cairo_set_matrix(p->cr, &m);
}

// A usable transform: finite and invertible (cairo refuses the rest).
bool XformFromRecord(const uint8_t* x, cairo_matrix_t* out)
{
    double v[6];
    for (int i = 0; i < 6; ++i) {
        v[i] = F32(x + 4 * i);
        if (!std::isfinite(v[i]) || std::fabs(v[i]) > 1e9)
            return false;
    }
    // x' = x eM11 + y eM21 + eDx, y' = x eM12 + y eM22 + eDy
    cairo_matrix_init(out, v[0], v[1], v[2], v[3], v[4], v[5]);
    cairo_matrix_t test = *out;
    return cairo_matrix_invert(&test) == CAIRO_STATUS_SUCCESS;
}

void AddPolygon(Player* p, const uint8_t* rec, uint32_t size, bool small)
{
    if (size < 28)
        return;
    uint32_t count = U32(rec + 24);
    uint64_t pointBytes = small ? 4 : 8;
    if (count == 0 || (uint64_t)count * pointBytes > size - 28)
        return;
    if (!p->inPath)
        return;   // filled polygons outside a path are not drawn by this player
    const uint8_t* q = rec + 28;
    for (uint32_t i = 0; i < count; ++i, q += pointBytes) {
        double x = small ? I16(q) : I32(q);
        double y = small ? I16(q + 2) : I32(q + 4);
        if (i == 0)
            cairo_move_to(p->cr, x, y);
        else
            cairo_line_to(p->cr, x, y);
    }
    cairo_close_path(p->cr);
}

void ClearPath(Player* p)
{
    if (p->path)
        cairo_path_destroy(p->path);
    p->path = nullptr;
    p->havePath = false;
}

void EndPath(Player* p)
{
    if (!p->inPath)
        return;
    p->inPath = false;
    ClearPath(p);
    // Keep the path in device space, independent of later transforms.
    cairo_save(p->cr);
    cairo_identity_matrix(p->cr);
    p->path = cairo_copy_path(p->cr);
    cairo_restore(p->cr);
    cairo_new_path(p->cr);
    p->havePath = p->path && p->path->status == CAIRO_STATUS_SUCCESS;
}

void SelectClipPath(Player* p, uint32_t mode)
{
    if (!p->havePath)
        return;
    cairo_t* cr = p->cr;
    if (mode == 5 || mode == 1) {   // RGN_COPY replaces the clip, RGN_AND narrows it
        // The clip belongs to the current saved level, so it is set here without
        // a save of its own; the path is in device space.
        cairo_identity_matrix(cr);
        if (mode == 5)
            cairo_reset_clip(cr);
        cairo_new_path(cr);
        cairo_append_path(cr, p->path);
        cairo_fill_rule_t rule = cairo_get_fill_rule(cr);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);   // GDI's default polygon fill mode
        cairo_clip(cr);
        cairo_set_fill_rule(cr, rule);
        ApplyWorld(p);
    }
    ClearPath(p);
}

} // namespace

namespace {

// Converts the source rectangle of a DIB to an ARGB32 surface; null when the
// DIB is malformed or of a kind this player does not draw.
cairo_surface_t* DibToSurface(const uint8_t* rec, uint32_t size, int32_t xSrc, int32_t ySrc, int32_t cxSrc,
                              int32_t cySrc)
{
    DibView dib;
    if (!dib.Init(rec, size, xSrc, ySrc, cxSrc, cySrc))
        return nullptr;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, dib.outWidth, dib.outHeight);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    cairo_surface_flush(s);
    uint8_t* data = cairo_image_surface_get_data(s);
    int outStride = cairo_image_surface_get_stride(s);
    for (int32_t y = 0; y < dib.outHeight; ++y)
        dib.Row(y, 0, dib.outWidth, (uint32_t*)(data + (size_t)y * outStride));
    cairo_surface_mark_dirty(s);
    return s;
}

void StretchDiBits(Player* p, const uint8_t* rec, uint32_t size)
{
    emf::StretchFields f;
    if (!emf::ReadStretchFields(rec, size, &f) || f.cxDest == 0 || f.cyDest == 0)
        return;
    const int32_t cxSrc = f.cxSrc, cySrc = f.cySrc;
    cairo_surface_t* image = DibToSurface(rec, size, f.xSrc, f.ySrc, cxSrc, cySrc);
    if (!image)
        return;
    cairo_t* cr = p->cr;
    cairo_save(cr);
    cairo_translate(cr, f.xDest, f.yDest);
    cairo_scale(cr, (double)f.cxDest / cxSrc, (double)f.cyDest / cySrc);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_new_path(cr);
    cairo_rectangle(cr, 0, 0, cxSrc, cySrc);
    cairo_fill(cr);
    cairo_restore(cr);
    cairo_surface_destroy(image);
}

void SaveDc(Player* p)
{
    if ((int32_t)p->worldStack.size() >= kMaxSaveDepth)
        return;
    p->worldStack.push_back(p->world);
    cairo_save(p->cr);
}

void RestoreDc(Player* p, int32_t which)
{
    int64_t depth = (int64_t)p->worldStack.size();
    // Negative: levels back from the current one; positive: an absolute level.
    int64_t levels = which < 0 ? -(int64_t)which : depth - which + 1;
    if (which == 0 || levels <= 0 || levels > depth)
        return;
    for (int64_t i = 0; i < levels; ++i) {
        cairo_restore(p->cr);
        p->world = p->worldStack.back();
        p->worldStack.pop_back();
    }
    ApplyWorld(p);
}

void PlayRecords(Player* p, const uint8_t* emf, size_t total, uint32_t headerSize)
{
    size_t offset = headerSize, told = 0;
    // Each record is at least 8 bytes, so the walk ends within total / 8 steps.
    while (offset + 8 <= total) {
        if (p->progress && *p->progress && offset - told >= (size_t(1) << 20)) {
            told = offset;
            (*p->progress)((double)offset / (double)total);
        }
        const uint8_t* rec = emf + offset;
        uint32_t type = U32(rec), size = U32(rec + 4);
        if (size < 8 || size > total - offset)
            break;   // a record that does not fit ends the play
        switch (type) {
        case kEmrEof:
            return;
        case kEmrSaveDc:
            SaveDc(p);
            break;
        case kEmrRestoreDc:
            if (size >= 12)
                RestoreDc(p, I32(rec + 8));
            break;
        case kEmrSetWorldTransform: {
            cairo_matrix_t m;
            if (size >= 32 && XformFromRecord(rec + 8, &m)) {
                p->world = m;
                ApplyWorld(p);
            }
            break;
        }
        case kEmrModifyWorldTransform: {
            if (size < 36)
                break;
            uint32_t mode = U32(rec + 32);
            cairo_matrix_t m;
            if (mode == 1) {
                cairo_matrix_init_identity(&p->world);
            } else if (!XformFromRecord(rec + 8, &m)) {
                break;
            } else if (mode == 2) {   // left multiply: the new transform acts first
                cairo_matrix_t r;
                cairo_matrix_multiply(&r, &m, &p->world);
                p->world = r;
            } else if (mode == 3) {   // right multiply: the new transform acts last
                cairo_matrix_t r;
                cairo_matrix_multiply(&r, &p->world, &m);
                p->world = r;
            } else if (mode == 4) {
                p->world = m;
            } else {
                break;
            }
            ApplyWorld(p);
            break;
        }
        case kEmrBeginPath:
            ClearPath(p);
            cairo_new_path(p->cr);
            p->inPath = true;
            break;
        case kEmrEndPath:
            EndPath(p);
            break;
        case kEmrPolygon:
            AddPolygon(p, rec, size, false);
            break;
        case kEmrPolygon16:
            AddPolygon(p, rec, size, true);
            break;
        case kEmrSelectClipPath:
            if (size >= 12)
                SelectClipPath(p, U32(rec + 8));
            break;
        case kEmrStretchDiBits:
            StretchDiBits(p, rec, size);
            break;
        default:
            break;   // not drawn by this player
        }
        offset += size;
    }
}

// The page of a PDF: the picture's pixels at 96 per inch (300 x 200 pixels
// are 225 x 150 points exactly), never the frame, which is rounded to whole
// hundredths of a millimetre.
bool PageSize(const EmfInfo& info, double* widthPt, double* heightPt)
{
    *widthPt = info.width * 0.75;
    *heightPt = info.height * 0.75;
    return *widthPt > 0 && *heightPt > 0;
}

bool PlayToVector(cairo_surface_t* surface, const uint8_t* emf, size_t size, const EmfInfo& info, double widthPt,
                  double heightPt, bool white, std::string* error, const PlayProgress* progress = nullptr)
{
    cairo_t* cr = cairo_create(surface);
    if (white) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
    }
    if (info.width > 0 && info.height > 0)
        cairo_scale(cr, widthPt / info.width, heightPt / info.height);
    bool ok = PlayEmf(cr, emf, size, error, progress);
    cairo_show_page(cr);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    if (ok && cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        SetError(error, cairo_status_to_string(cairo_surface_status(surface)));
        ok = false;
    }
    cairo_surface_destroy(surface);
    return ok;
}

} // namespace

bool PlayEmf(cairo_t* cr, const uint8_t* emf, size_t size, std::string* error, const PlayProgress* progress)
{
    EmfInfo info;
    if (!ReadEmfInfo(emf, size, &info, error))
        return false;
    // nBytes may be smaller than the buffer (padding after the metafile); never larger.
    size_t total = size;
    uint32_t nBytes = U32(emf + 48);
    if (nBytes >= U32(emf + 4) && nBytes < total)
        total = nBytes;
    Player p;
    p.cr = cr;
    p.progress = progress;
    cairo_save(cr);
    cairo_translate(cr, -(double)info.boundsLeft, -(double)info.boundsTop);
    cairo_get_matrix(cr, &p.base);
    cairo_matrix_init_identity(&p.world);
    PlayRecords(&p, emf, total, U32(emf + 4));
    ClearPath(&p);
    // Unwind saves the metafile left open.
    while (!p.worldStack.empty()) {
        cairo_restore(cr);
        p.worldStack.pop_back();
    }
    cairo_restore(cr);
    cairo_new_path(cr);
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
        SetError(error, cairo_status_to_string(cairo_status(cr)));
        return false;
    }
    return true;
}

cairo_surface_t* RenderEmfToImage(const uint8_t* emf, size_t size, bool whiteBackground, std::string* error,
                                  const PlayProgress* progress)
{
    EmfInfo info;
    if (!ReadEmfInfo(emf, size, &info, error))
        return nullptr;
    if (info.width == 0 || info.height == 0) {
        SetError(error, "the picture is empty");
        return nullptr;
    }
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, info.width, info.height);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        SetError(error, "cannot make the image");
        cairo_surface_destroy(s);
        return nullptr;
    }
    cairo_t* cr = cairo_create(s);
    if (whiteBackground) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
    }
    bool ok = PlayEmf(cr, emf, size, error, progress);
    cairo_destroy(cr);
    if (!ok) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    cairo_surface_flush(s);
    return s;
}

bool RenderEmfToPixels(const uint8_t* emf, size_t size, bool whiteBackground, int32_t* width, int32_t* height,
                       std::vector<uint32_t>* pixels, std::string* error)
{
    cairo_surface_t* s = RenderEmfToImage(emf, size, whiteBackground, error);
    if (!s)
        return false;
    int32_t w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    int stride = cairo_image_surface_get_stride(s);
    const uint8_t* data = cairo_image_surface_get_data(s);
    pixels->resize((size_t)w * h);
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(pixels->data() + (size_t)y * w, data + (size_t)y * stride, (size_t)w * 4);
    cairo_surface_destroy(s);
    *width = w;
    *height = h;
    return true;
}

bool WriteEmfAsPng(const uint8_t* emf, size_t size, const char* path, bool whiteBackground, std::string* error)
{
    cairo_surface_t* s = RenderEmfToImage(emf, size, whiteBackground, error);
    if (!s)
        return false;
    cairo_status_t status = cairo_surface_write_to_png(s, path);
    cairo_surface_destroy(s);
    if (status != CAIRO_STATUS_SUCCESS) {
        SetError(error, cairo_status_to_string(status));
        return false;
    }
    return true;
}

bool WriteEmfAsPdf(const uint8_t* emf, size_t size, const char* path, bool whiteBackground, std::string* error)
{
    EmfInfo info;
    double w, h;
    if (!ReadEmfInfo(emf, size, &info, error))
        return false;
    if (!PageSize(info, &w, &h)) {
        SetError(error, "the picture is empty");
        return false;
    }
    return PlayToVector(cairo_pdf_surface_create(path, w, h), emf, size, info, w, h, whiteBackground, error);
}

bool WriteEmfAsSvg(const uint8_t* emf, size_t size, const char* path, bool whiteBackground, std::string* error)
{
    FILE* out = std::fopen(path, "wb");
    if (!out) {
        SetError(error, std::strerror(errno));
        return false;
    }
    bool ok = WriteEmfAsVector(
        emf, size, VectorKind::Svg,
        [](void* closure, const unsigned char* data, unsigned int length) {
            return std::fwrite(data, 1, length, (FILE*)closure) == length ? CAIRO_STATUS_SUCCESS
                                                                           : CAIRO_STATUS_WRITE_ERROR;
        },
        out, whiteBackground, error);
    if (std::fclose(out) != 0 && ok) {
        SetError(error, std::strerror(errno));
        ok = false;
    }
    return ok;
}

namespace {

// Adds the no-smoothing rendering hint to the root element of the SVG that
// cairo writes, then passes everything on.
struct SvgHint {
    cairo_write_func_t write = nullptr;
    void* closure = nullptr;
    std::string head;
    std::string elements;   // placed right after the root's start tag
    bool passed = false;

    cairo_status_t Put(const unsigned char* data, unsigned int length)
    {
        if (passed)
            return write(closure, data, length);
        head.append((const char*)data, length);
        size_t root = head.find("<svg ");
        size_t rootEnd = root == std::string::npos ? root : head.find('>', root);
        if (rootEnd == std::string::npos && head.size() < 4096)
            return CAIRO_STATUS_SUCCESS;
        if (rootEnd != std::string::npos && !elements.empty())
            head.insert(rootEnd + 1, "\n" + elements);
        if (root != std::string::npos)
            head.insert(root + 5, "image-rendering=\"optimizeSpeed\" style=\"image-rendering:pixelated\" ");
        passed = true;
        return write(closure, (const unsigned char*)head.data(), (unsigned int)head.size());
    }
    cairo_status_t Finish()
    {
        if (passed || head.empty())
            return CAIRO_STATUS_SUCCESS;
        passed = true;
        return write(closure, (const unsigned char*)head.data(), (unsigned int)head.size());
    }
};

} // namespace

bool WriteEmfAsVector(const uint8_t* emf, size_t size, VectorKind kind, cairo_write_func_t write, void* closure,
                      bool whiteBackground, std::string* error, const PlayProgress* progress,
                      const VectorMetadata* metadata)
{
    EmfInfo info;
    double w, h;
    if (!ReadEmfInfo(emf, size, &info, error))
        return false;
    if (kind == VectorKind::Pdf) {
        if (!PageSize(info, &w, &h)) {
            SetError(error, "the picture is empty");
            return false;
        }
        cairo_surface_t* pdf = cairo_pdf_surface_create_for_stream(write, closure, w, h);
        if (metadata) {
            const std::pair<cairo_pdf_metadata_t, const std::string*> entries[] = {
                {CAIRO_PDF_METADATA_TITLE, &metadata->title},       {CAIRO_PDF_METADATA_AUTHOR, &metadata->author},
                {CAIRO_PDF_METADATA_SUBJECT, &metadata->subject},   {CAIRO_PDF_METADATA_KEYWORDS, &metadata->keywords},
                {CAIRO_PDF_METADATA_CREATOR, &metadata->creator},
            };
            for (const auto& e : entries)
                if (!e.second->empty())
                    cairo_pdf_surface_set_metadata(pdf, e.first, e.second->c_str());
        }
        return PlayToVector(pdf, emf, size, info, w, h, whiteBackground, error, progress);
    }
    // SVG: one pixel of the picture is one user unit, on a page sized in pixels.
    if (info.width <= 0 || info.height <= 0) {
        SetError(error, "the picture is empty");
        return false;
    }
    SvgHint hint;
    hint.write = write;
    hint.closure = closure;
    if (metadata)
        hint.elements = metadata->svgElements;
    cairo_surface_t* surface = cairo_svg_surface_create_for_stream(
        [](void* c, const unsigned char* data, unsigned int length) { return ((SvgHint*)c)->Put(data, length); },
        &hint, info.width, info.height);
    cairo_svg_surface_set_document_unit(surface, CAIRO_SVG_UNIT_PX);
    bool ok = PlayToVector(surface, emf, size, info, info.width, info.height, whiteBackground, error, progress);
    if (hint.Finish() != CAIRO_STATUS_SUCCESS && ok) {
        SetError(error, "cannot write the file");
        ok = false;
    }
    return ok;
}
