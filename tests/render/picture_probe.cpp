// Records the picture calls of the render stage (see picture_probe.h) and
// forwards each to the support library's own definition.
#include "picture_probe.h"

#include <dlfcn.h>

#include <cstring>

namespace {

// Stands in for the support library's picture functions: each definition below has the library's
// name, copies its arguments into the shared probe record and then calls the next definition of
// that name, found through dlsym. The pointer is looked up on a function's first call and kept in
// a local static. Where no next definition exists, the call is still recorded and answers 0,
// except the band target request, which answers 22. ResetProbe must run before the calls to be
// examined, because it clears the record and sets the row stride without which no band bytes are
// copied.
template <class F> F Next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

PictureProbe gProbe;

// A band target handed out and not yet committed.
struct PendingTarget {
    // Points and row count together are the key by which a commit finds its target; the commit
    // call itself carries no target.
    std::vector<PicturePoint> points;
    int32_t rows;
    ZavBandTarget target;
};
std::vector<PendingTarget> gTargets;

// Compares x and y of three points and no other member; a must hold at least three.
bool SamePoints(const std::vector<PicturePoint>& a, const PicturePoint* b)
{
    for (int i = 0; i < 3; ++i)
        if (a[(size_t)i].x != b[i].x || a[(size_t)i].y != b[i].y)
            return false;
    return true;
}

}  // namespace

PictureProbe& Probe()
{
    return gProbe;
}

void ResetProbe(int32_t rowStride)
{
    gProbe = PictureProbe();
    // Has to follow the assignment above, which sets the stride back to 0.
    gProbe.rowStride = rowStride;
    // A target left uncommitted by an earlier render could otherwise match a commit of the next
    // one.
    gTargets.clear();
}

// Adds the row counts as passed, so bands recorded without bytes count too: 3, 3, 3 and 1 give 10.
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
    // A stride of 0 means the test wants no bytes. The row check keeps a negative count from
    // turning into a huge size_t.
    if (gProbe.rowStride > 0 && size[1] > 0)
        band.bytes.assign(rows, rows + (size_t)size[1] * (size_t)gProbe.rowStride);
    gProbe.bands.push_back(band);
    static auto real =
        Next<int16_t (*)(ZavHandle, const PicturePoint*, const int32_t*, int32_t, int32_t, const uint8_t*)>(
            "WriteImageRows");
    return real ? real(context, points, size, bits, one, rows) : 0;
}

// Adds nothing to the call list; the band shows up there at its commit.
int16_t ZAVAPI ZavTargetImageRows(ZavHandle context, int64_t ahead, const PicturePoint points[3],
                                  const int32_t size[2], int32_t bits, ZavBandTarget* target)
{
    static auto real = Next<int16_t (*)(ZavHandle, int64_t, const PicturePoint*, const int32_t*, int32_t,
                                        ZavBandTarget*)>("ZavTargetImageRows");
    int16_t status = real ? real(context, ahead, points, size, bits, target) : 22;
    // The target is read only after status 0, and copied with its points so that the commit can
    // still find the rows.
    if (status == 0)
        gTargets.push_back({std::vector<PicturePoint>(points, points + 3), size[1], *target});
    return status;
}

// A committed band is recorded as WriteImageRows would have received it:
// its rows read back from where they were placed, red, green, blue again,
// the padding zero (as the render's row blocks hold it).
int16_t ZAVAPI ZavCommitImageRows(ZavHandle context, const PicturePoint points[3], const int32_t size[2],
                                  int32_t bits)
{
    gProbe.calls.push_back("ZavCommitImageRows");
    ProbeBand band;
    band.points.assign(points, points + 3);
    band.width = size[0];
    band.rows = size[1];
    band.bits = bits;
    for (size_t i = 0; i < gTargets.size(); ++i) {
        // The oldest target with the same key wins.
        if (gTargets[i].rows != size[1] || !SamePoints(gTargets[i].points, points))
            continue;
        // Copied out first, since the erase destroys the element.
        const ZavBandTarget t = gTargets[i].target;
        gTargets.erase(gTargets.begin() + (std::ptrdiff_t)i);
        if (gProbe.rowStride <= 0)
            break;
        // The bit count arrives negative: -24 gives 3 bytes a pixel, -8 gives 1.
        const int32_t bpp = -bits / 8;
        band.bytes.assign((size_t)size[1] * (size_t)gProbe.rowStride, 0);
        for (int32_t y = 0; y < size[1]; ++y) {
            // The signed product allows rows that run upwards in memory. Within a pixel the bytes
            // are mirrored: for 3 bytes, output 0, 1, 2 comes from input 2, 1, 0, while a grey
            // byte is copied as it is.
            const uint8_t* in = t.top + (std::ptrdiff_t)y * t.rowStep;
            uint8_t* out = band.bytes.data() + (size_t)y * (size_t)gProbe.rowStride;
            for (int32_t x = 0; x < size[0]; ++x)
                for (int32_t k = 0; k < bpp; ++k)
                    out[x * bpp + k] = in[x * bpp + (bpp - 1 - k)];
        }
        break;
    }
    // Recorded even when no target matched, then with empty bytes. The rows were read before the
    // real commit runs, so the copy doesn't depend on what that does with the memory.
    gProbe.bands.push_back(band);
    static auto real = Next<int16_t (*)(ZavHandle, const PicturePoint*, const int32_t*, int32_t)>("ZavCommitImageRows");
    return real ? real(context, points, size, bits) : 0;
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
    // Holds the latest polygon only.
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
    // Both arguments go into the text, so a test can check them by comparing call lists, as in
    // "SelectClipPath 1 2".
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
