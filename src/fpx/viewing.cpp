// Viewing parameters: their defaults, the stored transform of an image object
// (aspect ratio, region, sharpen/blur amount, placement and colour matrices,
// contrast) and the 7 x 7 filter kernel derived from the sharpen/blur amount.
#include "fpx/viewing.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include "fpx/property_set.h"

namespace {

constexpr uint32_t kAspectRatioId = 0x10000000;
constexpr uint32_t kRegionId = 0x10000001;
constexpr uint32_t kFilterId = 0x10000002;
constexpr uint32_t kAffineId = 0x10000003;
constexpr uint32_t kColorTwistId = 0x10000004;
constexpr uint32_t kContrastId = 0x10000005;

void SetIdentity(float* m)
{
    for (int32_t i = 0; i < 16; i++)
        m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

// Ring number of kernel entry i: its Chebyshev distance from the centre.
int32_t RingOf(int32_t i)
{
    int32_t dx = i % 7 - 3;
    int32_t dy = i / 7 - 3;
    if (dx < 0)
        dx = -dx;
    if (dy < 0)
        dy = -dy;
    return dx > dy ? dx : dy;
}

int32_t AllFinite(const float* values, int32_t count)
{
    for (int32_t i = 0; i < count; i++)
        if (!std::isfinite(values[i]))
            return 0;
    return 1;
}

// count floats read with format at position + skip; 0 when they cannot all be
// read or one of them is not a finite number (the property is then ignored).
int32_t ReadFloatsAt(ZavHandle stream, int32_t position, int32_t skip, const char* format, float* out,
                     int32_t count)
{
    float values[16];
    if (position > 0x7fffffff - skip || SeekStream(stream, position + skip, 0) < 0)
        return 0;
    if (count == 1) {
        if (ReadFloats(stream, values, 1) != 1)
            return 0;
    } else if (ReadFormatted(stream, format, values, 1) != 1) {
        return 0;
    }
    if (!AllFinite(values, count))
        return 0;
    std::memcpy(out, values, (size_t)count * sizeof(float));
    return 1;
}

}  // namespace

void InitViewParams(ViewParams* view)
{
    std::memset(view, 0, sizeof *view);
    view->aspectRatio = -1.0f;
    view->regionLeft = 0.0f;
    view->regionTop = 0.0f;
    view->regionWidth = -1.0f;
    view->regionHeight = 1.0f;
    view->filterValue = 0.0f;
    SetIdentity(view->affine);
    SetIdentity(view->colorTwist);
    view->contrast = 1.0f;
    for (int32_t i = 0; i < 49; i++)
        view->kernel[i] = (float)RingOf(i);
    view->kernelSum = 0.0f;
    view->kernelSize = 7;
}

// Reads "Transform %06d" of the root when transformNumber is not 0. A missing
// stream or property keeps the defaults; so does a value that is not a finite
// number, and an aspect ratio that is not positive.
void ReadTransform(ZavHandle root, int32_t transformNumber, ViewParams* view)
{
    char name[40];
    ZavHandle stream = 0;
    uint32_t ids[6] = {kAspectRatioId, kRegionId, kFilterId, kAffineId, kColorTwistId, kContrastId};
    int32_t positions[6] = {0, 0, 0, 0, 0, 0};
    float value = 0.0f;

    if (transformNumber == 0)
        return;
    std::snprintf(name, sizeof name, "\x05" "Transform %06d", (int)transformNumber);
    stream = OpenStream(root, name);
    if (!stream)
        return;
    LocatePropertyValues(stream, 6, ids, positions);

    if (positions[0] && ReadFloatsAt(stream, positions[0], 0, "f", &value, 1) && value > 0.0f)
        view->aspectRatio = value;
    if (!positions[1] || !ReadFloatsAt(stream, positions[1], 4, "4f", &view->regionLeft, 4))
        view->regionWidth = view->aspectRatio;
    if (positions[2] && ReadFloatsAt(stream, positions[2], 0, "f", &value, 1)) {
        view->kernelSum = 0.0f;
        view->filterValue = value;
        DeriveKernel(view);
    }
    if (positions[3])
        ReadFloatsAt(stream, positions[3], 4, "16f", view->affine, 16);
    if (positions[4])
        ReadFloatsAt(stream, positions[4], 4, "16f", view->colorTwist, 16);
    if (positions[5])
        ReadFloatsAt(stream, positions[5], 0, "f", &view->contrast, 1);
    CloseStream(stream);
}

// Blur (filterValue < 0) or sharpen weights by ring number, the ring number
// being the entry's current value: ring 1 s, ring 2 s (D + 5) / 20 when D > 5,
// ring 3 s (D - 10) / 5 when D > 10, and the centre (25 - D) / 5, plus 8 for
// sharpening; D = |filterValue| limited to 25. Each weight is worked out in
// double and added to kernelSum, which is kept in single precision after every
// addition, so the sum builds on whatever kernelSum holds on entry. The kernel
// size covers the rings that carry weight (always 3 for sharpening).
void DeriveKernel(ViewParams* view)
{
    double s = view->filterValue < 0.0f ? 1.0 : -1.0;
    float d = std::fabs(view->filterValue);
    double centre = 0.0;

    if (!(d <= 25.0f))   // also catches a value that is not a number
        d = 25.0f;
    for (int32_t i = 0; i < 49; i++) {
        float e = view->kernel[i];
        double w = 0.0;
        if (e == 2.0f)
            w = d > 5.0f ? ((double)d + 5.0) * s / 20.0 : 0.0;
        else if (e == 3.0f)
            w = d > 10.0f ? ((double)d - 10.0) * s / 5.0 : 0.0;
        else
            w = (double)e * s;
        view->kernel[i] = (float)w;
        view->kernelSum = (float)((double)view->kernelSum + w);
    }
    view->kernelSize = d <= 5.0f ? 3 : (d <= 10.0f ? 5 : 7);
    centre = (25.0 - (double)d) / 5.0;
    if (s < 0) {
        centre += 8.0;
        view->kernelSize = 3;
    }
    view->kernel[24] = (float)centre;
    view->kernelSum = (float)((double)view->kernelSum + centre);
}
