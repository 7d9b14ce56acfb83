// Area averaging: each output pixel covers outWidth / width of a source row
// and outHeight / height of a column; the source pixels it covers are summed
// with the share of each that lies inside it (premultiplied by opacity) and
// divided by the area, in double precision, in one fixed order (the result
// does not depend on threads or timing).
#include "picture_size.h"

#include <algorithm>
#include <cmath>

void ReducedSize(int32_t width, int32_t height, int32_t side, int32_t* outWidth, int32_t* outHeight)
{
    *outWidth = width;
    *outHeight = height;
    int32_t longer = std::max(width, height);
    if (side <= 0 || longer <= side)
        return;
    auto scaled = [&](int32_t v) {
        return v == longer ? side : std::max<int32_t>(1, (int32_t)std::lround((double)v * side / longer));
    };
    *outWidth = scaled(width);
    *outHeight = scaled(height);
}

namespace {

struct Tap {
    int32_t from;   // the first source index
    std::vector<double> weights;   // of from, from + 1, ...
};

// For each output index, the source indexes it covers and by how much.
std::vector<Tap> Taps(int32_t source, int32_t out)
{
    std::vector<Tap> taps((size_t)out);
    const double step = (double)source / out;
    for (int32_t i = 0; i < out; ++i) {
        double begin = i * step, end = (i + 1) * step;
        Tap& t = taps[(size_t)i];
        t.from = (int32_t)std::floor(begin);
        for (int32_t s = t.from; s < source && s < end; ++s)
            t.weights.push_back(std::min<double>(end, s + 1) - std::max<double>(begin, s));
    }
    return taps;
}

} // namespace

std::vector<uint32_t> AreaAverage(int32_t width, int32_t height, const SourceRow& source, int32_t outWidth,
                                  int32_t outHeight)
{
    std::vector<uint32_t> out((size_t)outWidth * outHeight);
    const std::vector<Tap> across = Taps(width, outWidth), down = Taps(height, outHeight);
    std::vector<uint32_t> line((size_t)width);
    // One source row reduced across, premultiplied: a, r*a, g*a, b*a per output column.
    std::vector<double> reduced((size_t)outWidth * 4), sum((size_t)outWidth * 4);
    int32_t have = -1;   // the source row in reduced
    auto reduceRow = [&](int32_t y) {
        if (y == have)
            return;
        source(y, line.data());
        have = y;
        for (int32_t x = 0; x < outWidth; ++x) {
            const Tap& t = across[(size_t)x];
            double a = 0, r = 0, g = 0, b = 0;
            for (size_t k = 0; k < t.weights.size(); ++k) {
                uint32_t v = line[(size_t)t.from + k];
                double w = t.weights[k] * (v >> 24);
                a += w;
                r += w * ((v >> 16) & 0xFF);
                g += w * ((v >> 8) & 0xFF);
                b += w * (v & 0xFF);
            }
            double* p = &reduced[(size_t)x * 4];
            p[0] = a, p[1] = r, p[2] = g, p[3] = b;
        }
    };
    const double area = ((double)width / outWidth) * ((double)height / outHeight);
    for (int32_t y = 0; y < outHeight; ++y) {
        std::fill(sum.begin(), sum.end(), 0.0);
        const Tap& t = down[(size_t)y];
        for (size_t k = 0; k < t.weights.size(); ++k) {
            reduceRow(t.from + (int32_t)k);
            for (size_t i = 0; i < sum.size(); ++i)
                sum[i] += t.weights[k] * reduced[i];
        }
        uint32_t* row = &out[(size_t)y * outWidth];
        for (int32_t x = 0; x < outWidth; ++x) {
            const double* p = &sum[(size_t)x * 4];
            double a = p[0] / area;   // 0..255
            auto channel = [&](double v) {
                return p[0] > 0 ? (uint32_t)std::min(255.0, std::floor(v / p[0] + 0.5)) : 0u;
            };
            uint32_t alpha = (uint32_t)std::min(255.0, std::floor(a + 0.5));
            row[x] = alpha << 24 | channel(p[1]) << 16 | channel(p[2]) << 8 | channel(p[3]);
        }
    }
    return out;
}
