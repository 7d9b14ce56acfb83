// Records the picture calls of the render stage (see picture_probe.h) and
// forwards each to the support library's own definition.
#include "picture_probe.h"

#include <dlfcn.h>

namespace {

template <class F> F Next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

PictureProbe gProbe;

}  // namespace

PictureProbe& Probe()
{
    return gProbe;
}

void ResetProbe(int32_t rowStride)
{
    gProbe = PictureProbe();
    gProbe.rowStride = rowStride;
}

int32_t ProbeRows()
{
    int32_t rows = 0;
    for (const ProbeBand& b : gProbe.bands)
        rows += b.rows;
    return rows;
}

extern "C" {

int16_t ZAVAPI BeginImage(ZavHandle context, const PicturePoint points[3], const int32_t size[2], int32_t bits,
                          int32_t a, int32_t b, int32_t c, int32_t d)
{
    gProbe.calls.push_back("BeginImage");
    gProbe.imagePoints.assign(points, points + 3);
    gProbe.imageSize[0] = size[0];
    gProbe.imageSize[1] = size[1];
    gProbe.imageBits = bits;
    static auto real = Next<int16_t (*)(ZavHandle, const PicturePoint*, const int32_t*, int32_t, int32_t, int32_t,
                                        int32_t, int32_t)>("BeginImage");
    return real ? real(context, points, size, bits, a, b, c, d) : 0;
}

int16_t ZAVAPI WriteImageRows(ZavHandle context, const PicturePoint points[3], const int32_t size[2], int32_t bits,
                              int32_t one, const uint8_t* rows)
{
    gProbe.calls.push_back("WriteImageRows");
    ProbeBand band;
    band.points.assign(points, points + 3);
    band.width = size[0];
    band.rows = size[1];
    band.bits = bits;
    if (gProbe.rowStride > 0 && size[1] > 0)
        band.bytes.assign(rows, rows + (size_t)size[1] * (size_t)gProbe.rowStride);
    gProbe.bands.push_back(band);
    static auto real =
        Next<int16_t (*)(ZavHandle, const PicturePoint*, const int32_t*, int32_t, int32_t, const uint8_t*)>(
            "WriteImageRows");
    return real ? real(context, points, size, bits, one, rows) : 0;
}

int16_t ZAVAPI EndImage(ZavHandle context)
{
    gProbe.calls.push_back("EndImage");
    static auto real = Next<int16_t (*)(ZavHandle)>("EndImage");
    return real ? real(context) : 0;
}

int16_t ZAVAPI BeginPath(ZavHandle context, int16_t mode)
{
    gProbe.calls.push_back("BeginPath");
    static auto real = Next<int16_t (*)(ZavHandle, int16_t)>("BeginPath");
    return real ? real(context, mode) : 0;
}

int16_t ZAVAPI AddPolygon(ZavHandle context, int32_t count, const PicturePoint* points)
{
    gProbe.calls.push_back("AddPolygon");
    gProbe.clipPoints.assign(points, points + count);
    static auto real = Next<int16_t (*)(ZavHandle, int32_t, const PicturePoint*)>("AddPolygon");
    return real ? real(context, count, points) : 0;
}

int16_t ZAVAPI EndPath(ZavHandle context)
{
    gProbe.calls.push_back("EndPath");
    static auto real = Next<int16_t (*)(ZavHandle)>("EndPath");
    return real ? real(context) : 0;
}

int16_t ZAVAPI SelectClipPath(ZavHandle context, int16_t mode, int16_t combine)
{
    gProbe.calls.push_back("SelectClipPath " + std::to_string(mode) + " " + std::to_string(combine));
    static auto real = Next<int16_t (*)(ZavHandle, int16_t, int16_t)>("SelectClipPath");
    return real ? real(context, mode, combine) : 0;
}

int16_t ZAVAPI SetPicturePalette(ZavHandle context, int16_t first, int32_t count, const ZavPaletteEntry* entries)
{
    gProbe.calls.push_back("SetPicturePalette");
    gProbe.paletteCount = count;
    gProbe.palette.assign(entries, entries + count);
    static auto real = Next<int16_t (*)(ZavHandle, int16_t, int32_t, const ZavPaletteEntry*)>("SetPicturePalette");
    return real ? real(context, first, count, entries) : 0;
}

}  // extern "C"
