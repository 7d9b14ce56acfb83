// Viewing parameters: defaults, the kernel derived from the sharpen/blur
// amount, and reading a stored transform.
#include <gtest/gtest.h>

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

struct KernelCase {
    float filterValue;
    int32_t size;
    float ring1, ring2, ring3, centre, sum;
};

const KernelCase kKernelCases[] = {
    {-3.0f, 3, 1.0f, 0.0f, 0.0f, 4.4f, 12.4f},      // blur, D 3
    {-8.0f, 5, 1.0f, 0.65f, 0.0f, 3.4f, 21.8f},     // blur, D 8
    {-5.0f, 3, 1.0f, 0.0f, 0.0f, 4.0f, 12.0f},      // D 5 still in the lowest band
    {-10.0f, 5, 1.0f, 0.75f, 0.0f, 3.0f, 23.0f},    // D 10 still in the middle band
    {-40.0f, 7, 1.0f, 1.5f, 3.0f, 0.0f, 104.0f},    // D limited to 25
    {2.0f, 3, -1.0f, 0.0f, 0.0f, 12.6f, 4.6f},      // sharpen
    {12.0f, 3, -1.0f, -0.85f, -0.4f, 10.6f, -20.6f},// sharpen applies rings 0 and 1 only
    {0.0f, 3, -1.0f, 0.0f, 0.0f, 13.0f, 5.0f},      // zero counts as sharpening
};

TEST(DeriveKernelTest, WeightsSizeAndSumByAmount)
{
    for (const KernelCase& c : kKernelCases) {
        SCOPED_TRACE(c.filterValue);
        ViewParams v;
        InitViewParams(&v);
        v.filterValue = c.filterValue;
        DeriveKernel(&v);
        EXPECT_EQ(v.kernelSize, c.size);
        EXPECT_FLOAT_EQ(v.kernel[24], c.centre);
        for (int i = 0; i < 49; i++) {
            int dx = std::abs(i % 7 - 3), dy = std::abs(i / 7 - 3);
            int ring = std::max(dx, dy);
            if (ring == 0)
                continue;
            float want = ring == 1 ? c.ring1 : ring == 2 ? c.ring2 : c.ring3;
            EXPECT_FLOAT_EQ(v.kernel[i], want) << "entry " << i;
        }
        EXPECT_NEAR(v.kernelSum, c.sum, 1e-4);
        EXPECT_FLOAT_EQ(RingWeight(v, 1), c.ring1);
    }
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
        ReadTransform(root.root, 1, &v);
        EXPECT_EQ(v.aspectRatio, 1.25f);
        EXPECT_EQ(v.regionLeft, 0.1f);
        EXPECT_EQ(v.regionTop, 0.2f);
        EXPECT_EQ(v.regionWidth, 0.7f);
        EXPECT_EQ(v.regionHeight, 0.8f);
        EXPECT_EQ(v.filterValue, -8.0f);
        EXPECT_EQ(v.kernelSize, 5);
        EXPECT_FLOAT_EQ(v.kernel[24], 3.4f);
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
