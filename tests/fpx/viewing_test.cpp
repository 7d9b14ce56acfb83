// Viewing parameters: defaults, the kernel derived from the sharpen/blur
// amount, and reading a stored transform.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "fpx/viewing.h"
#include "fpx_test_support.h"

namespace {

float RingWeight(const ViewParams& v, int ring)
{
    // Entries on the centre row at distance ring to the right of the centre.
    return v.kernel[3 * 7 + 3 + ring];
}

TEST(ViewParamsTest, DefaultsHoldIdentityMatricesAndRingNumbers)
{
    ViewParams v;
    std::memset(&v, 0x55, sizeof v);
    InitViewParams(&v);
    EXPECT_EQ(v.aspectRatio, -1.0f);
    EXPECT_EQ(v.regionLeft, 0.0f);
    EXPECT_EQ(v.regionTop, 0.0f);
    EXPECT_EQ(v.regionWidth, -1.0f);
    EXPECT_EQ(v.regionHeight, 1.0f);
    EXPECT_EQ(v.filterValue, 0.0f);
    EXPECT_EQ(v.contrast, 1.0f);
    EXPECT_EQ(v.kernelSum, 0.0f);
    EXPECT_EQ(v.kernelSize, 7);
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(v.affine[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
        EXPECT_EQ(v.colorTwist[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
    }
    const int rows[7][7] = {{3, 3, 3, 3, 3, 3, 3}, {3, 2, 2, 2, 2, 2, 3}, {3, 2, 1, 1, 1, 2, 3},
                            {3, 2, 1, 0, 1, 2, 3}, {3, 2, 1, 1, 1, 2, 3}, {3, 2, 2, 2, 2, 2, 3},
                            {3, 3, 3, 3, 3, 3, 3}};
    for (int i = 0; i < 49; i++)
        EXPECT_EQ(v.kernel[i], (float)rows[i / 7][i % 7]) << i;
}

// Ring weights and centre as exact decimal values; the kernel holds each one
// rounded to single precision.
struct KernelCase {
    float filterValue;
    int32_t size;
    double ring1, ring2, ring3, centre;
    float sum;   // as stated for the amount, to single-precision accuracy
};

const KernelCase kKernelCases[] = {
    {-3.0f, 3, 1, 0, 0, 4.4, 12.4f},          // blur, D 3
    {-8.0f, 5, 1, 0.65, 0, 3.4, 21.8f},       // blur, D 8
    {-5.0f, 3, 1, 0, 0, 4.0, 12.0f},          // D 5 still in the lowest band
    {-10.0f, 5, 1, 0.75, 0, 3.0, 23.0f},      // D 10 still in the middle band
    {-40.0f, 7, 1, 1.5, 3, 0.0, 104.0f},      // D limited to 25
    {2.0f, 3, -1, 0, 0, 12.6, 4.6f},          // sharpen
    {12.0f, 3, -1, -0.85, -0.4, 10.6, -20.6f},// sharpen applies rings 0 and 1 only
    {0.0f, 3, -1, 0, 0, 13.0, 5.0f},          // zero counts as sharpening
};

int Ring(int i)
{
    return std::max(std::abs(i % 7 - 3), std::abs(i / 7 - 3));
}

// kernelSum built from start over a kernel holding the given ring numbers:
// each weight in double added to the running sum, which is rounded to single
// precision after every addition, in row-major order; the centre (0 while the
// rings are summed) added last.
float SumFrom(float start, const KernelCase& c, const int* rings = nullptr)
{
    const double weights[4] = {0.0, c.ring1, c.ring2, c.ring3};
    float sum = start;
    for (int i = 0; i < 49; i++)
        sum = (float)((double)sum + (i == 24 ? 0.0 : weights[rings ? rings[i] : Ring(i)]));
    return (float)((double)sum + c.centre);
}

TEST(DeriveKernelTest, WeightsSizeAndSumByAmount)
{
    for (const KernelCase& c : kKernelCases) {
        SCOPED_TRACE(c.filterValue);
        ViewParams v;
        InitViewParams(&v);
        v.filterValue = c.filterValue;
        DeriveKernel(&v);
        EXPECT_EQ(v.kernelSize, c.size);
        EXPECT_EQ(v.kernel[24], (float)c.centre);
        for (int i = 0; i < 49; i++) {
            if (Ring(i) == 0)
                continue;
            double want = Ring(i) == 1 ? c.ring1 : Ring(i) == 2 ? c.ring2 : c.ring3;
            EXPECT_EQ(v.kernel[i], (float)want) << "entry " << i;
        }
        EXPECT_EQ(v.kernelSum, SumFrom(0.0f, c));
        EXPECT_NEAR(v.kernelSum, c.sum, 1e-4);
        EXPECT_EQ(RingWeight(v, 1), (float)c.ring1);
    }
}

// Sums whose single-precision value depends on adding the weights unrounded
// and on rounding after each addition.
TEST(DeriveKernelTest, SumIsExactInSinglePrecision)
{
    const struct {
        float filterValue, sum;
    } cases[] = {
        {2.0f, 4.6f},               // 12.6f - 8 would give the next float up
        {-8.0f, 21.799997f},
        {12.0f, -20.599998f},
    };
    for (const auto& c : cases) {
        ViewParams v;
        InitViewParams(&v);
        v.filterValue = c.filterValue;
        DeriveKernel(&v);
        EXPECT_EQ(v.kernelSum, c.sum) << c.filterValue;
    }
}

// The weights follow the ring number each entry holds, and the sum builds on
// the kernelSum already there.
TEST(DeriveKernelTest, WorksFromTheCurrentEntriesAndSum)
{
    const KernelCase& sharpen12 = kKernelCases[6];
    int rings[49];
    for (int i = 0; i < 49; i++)
        rings[i] = Ring(i);
    rings[0] = 2;   // a corner holding ring number 2
    rings[8] = 1;   // a ring-2 entry holding ring number 1
    ViewParams v;
    InitViewParams(&v);
    v.filterValue = sharpen12.filterValue;
    v.kernel[0] = 2.0f;
    v.kernel[8] = 1.0f;
    v.kernelSum = 10.0f;
    DeriveKernel(&v);
    EXPECT_EQ(v.kernel[0], (float)sharpen12.ring2);
    EXPECT_EQ(v.kernel[8], (float)sharpen12.ring1);
    EXPECT_EQ(v.kernel[6], (float)sharpen12.ring3);
    EXPECT_EQ(v.kernel[9], (float)sharpen12.ring2);
    EXPECT_EQ(v.kernelSum, SumFrom(10.0f, sharpen12, rings));
    EXPECT_NE(v.kernelSum, SumFrom(0.0f, sharpen12, rings));
}

// Transform streams under the root of a small compound file.
struct TransformFile {
    fpxtest::OpenFile file;
    explicit TransformFile(std::vector<fixture::Property> props)
        : file(fixture::WriteCompoundFile(fixture::Storage(
              "", {fixture::Stream("\x05" "Transform 000001", fpxtest::PropertySet(std::move(props), fixture::kFmtidTransform))})))
    {
    }
};

TEST(ReadTransformTest, ReadsEveryStoredValue)
{
    fpxtest::LiveCounters counters;
    {
        std::vector<float> affine(16, 0.0f), twist(16, 0.0f);
        for (int i = 0; i < 16; i++) {
            affine[i] = 0.5f + i;
            twist[i] = -1.0f - i;
        }
        std::vector<fixture::Property> props = {
            fixture::PropR4(0x10000000, 1.25f),
            fixture::PropVectorR4(0x10000001, {0.1f, 0.2f, 0.7f, 0.8f}),
            fixture::PropR4(0x10000002, -8.0f),
            fixture::PropVectorR4(0x10000003, affine),
            fixture::PropVectorR4(0x10000004, twist),
            fixture::PropR4(0x10000005, 1.5f),
        };
        TransformFile tf(props);
        ASSERT_NE(tf.file.file, 0u);
        fpxtest::OpenRoot root(tf.file.file);
        ViewParams v;
        InitViewParams(&v);
        v.kernelSum = 50.0f;   // the stored amount starts the sum afresh
        ReadTransform(root.root, 1, &v);
        EXPECT_EQ(v.aspectRatio, 1.25f);
        EXPECT_EQ(v.regionLeft, 0.1f);
        EXPECT_EQ(v.regionTop, 0.2f);
        EXPECT_EQ(v.regionWidth, 0.7f);
        EXPECT_EQ(v.regionHeight, 0.8f);
        EXPECT_EQ(v.filterValue, -8.0f);
        EXPECT_EQ(v.kernelSize, 5);
        EXPECT_EQ(v.kernel[24], 3.4f);
        EXPECT_EQ(v.kernelSum, SumFrom(0.0f, kKernelCases[1]));
        EXPECT_EQ(v.kernelSum, 21.799997f);
        for (int i = 0; i < 16; i++) {
            EXPECT_EQ(v.affine[i], affine[i]);
            EXPECT_EQ(v.colorTwist[i], twist[i]);
        }
        EXPECT_EQ(v.contrast, 1.5f);
    }
    counters.Check();
}

TEST(ReadTransformTest, DefaultsStayWhenNothingIsStored)
{
    fpxtest::LiveCounters counters;
    {
        TransformFile tf({fixture::PropR4(0x10000005, 2.0f)});
        ASSERT_NE(tf.file.file, 0u);
        fpxtest::OpenRoot root(tf.file.file);
        ViewParams defaults, v;
        InitViewParams(&defaults);
        // Transform number 0 opens nothing; a missing stream keeps everything.
        for (int32_t t : {0, 2}) {
            InitViewParams(&v);
            ReadTransform(root.root, t, &v);
            EXPECT_EQ(std::memcmp(&v, &defaults, sizeof v), 0) << "transform " << t;
        }
        // Without a region the region width follows the aspect ratio (-1 here).
        InitViewParams(&v);
        ReadTransform(root.root, 1, &v);
        EXPECT_EQ(v.contrast, 2.0f);
        EXPECT_EQ(v.regionWidth, -1.0f);
        EXPECT_EQ(v.kernelSize, 7);
        EXPECT_EQ(v.kernelSum, 0.0f);
    }
    counters.Check();
}

TEST(ReadTransformTest, AspectRatioWithoutRegionBecomesRegionWidth)
{
    TransformFile tf({fixture::PropR4(0x10000000, 1.75f)});
    ASSERT_NE(tf.file.file, 0u);
    fpxtest::OpenRoot root(tf.file.file);
    ViewParams v;
    InitViewParams(&v);
    ReadTransform(root.root, 1, &v);
    EXPECT_EQ(v.aspectRatio, 1.75f);
    EXPECT_EQ(v.regionWidth, 1.75f);
}

TEST(ReadTransformTest, ValuesThatAreNotNumbersAreIgnored)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> affine(16, 0.0f);
    affine[0] = inf;
    TransformFile tf({fixture::PropR4(0x10000000, -2.0f), fixture::PropR4(0x10000002, nan),
                      fixture::PropVectorR4(0x10000003, affine), fixture::PropR4(0x10000005, nan)});
    ASSERT_NE(tf.file.file, 0u);
    fpxtest::OpenRoot root(tf.file.file);
    ViewParams v, defaults;
    InitViewParams(&v);
    InitViewParams(&defaults);
    ReadTransform(root.root, 1, &v);
    EXPECT_EQ(std::memcmp(&v, &defaults, sizeof v), 0);
}

}  // namespace
