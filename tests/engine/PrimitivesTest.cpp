// Block primitives, the vector operations beneath them and the denormal guard.
#include "EngineTestSupport.h"

#include "engine/BlockPrimitives.h"

#include <Accelerate/Accelerate.h>
#include <VectorKernels.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

using namespace enginetest;

TEST(BlockPrimitives, LimitClipsOnlyOutsideTheRangeAndHonoursCount) {
    float block[] = {-3.0f, -2.0f, -1.999f, 0.0f, 1.5f, 2.0f, 2.0001f, 9.0f, 7.0f};
    // The count is 8 of nine elements, so the trailing 7.0 lies past the end and must survive
    // although it is above the range. The two values equal to a bound, -2.0 and 2.0, must come
    // back as they are.
    limit(-2.0f, 2.0f, block, 8);
    const float expected[] = {-2.0f, -2.0f, -1.999f, 0.0f, 1.5f, 2.0f, 2.0f, 2.0f, 7.0f};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(block[i], expected[i]) << i;
    // A zero or negative count must write nothing. The first element is -2.0 by now, which a range
    // of 0 to 1 would raise to 0, so a stray write shows in the check below.
    limit(0.0f, 1.0f, block, 0);
    limit(0.0f, 1.0f, block, -4);
    EXPECT_EQ(block[0], -2.0f);
}

TEST(BlockPrimitives, VclipWithStrides) {
    const float a[] = {5.0f, 0.0f, -5.0f, 0.0f, 0.25f};
    float d[6] = {};
    const float lo = -1.0f, hi = 1.0f;
    // With stride 2 on both sides and a count of 3, elements 0, 2 and 4 are read and written: 5
    // becomes 1, -5 becomes -1 and 0.25 stays. The count is of values, not of array slots, so the
    // odd slots of the output are gaps and must keep their zero.
    vDSP_vclip(a, 2, &lo, &hi, d, 2, 3);
    EXPECT_EQ(d[0], 1.0f);
    EXPECT_EQ(d[2], -1.0f);
    EXPECT_EQ(d[4], 0.25f);
    EXPECT_EQ(d[1], 0.0f);
}

TEST(BlockPrimitives, SumAndProducts) {
    float a[] = {1.0f, 0.1f, -3.0f};
    float b[] = {2.0f, 0.2f, 3.0f};
    float out[3];
    // Results are compared by bits with the scalar expression, since one addition or
    // multiplication has a single correctly rounded answer and leaves no room for a tolerance.
    sum(a, b, out, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(sameBits(out[i], a[i] + b[i]));
    vDSP_vmul(a, 1, b, 1, out, 1, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(sameBits(out[i], a[i] * b[i]));
    const double da[] = {0.1, 3.0}, db[] = {0.7, -2.0};
    double dout[2];
    vDSP_vmulD(da, 1, db, 1, dout, 1, 2);
    EXPECT_EQ(dout[0], 0.1 * 0.7);
    EXPECT_EQ(dout[1], -6.0);
}

TEST(BlockPrimitives, CurveExponents) {
    struct Case {
        float shape, exponent;
    };
    // The expected exponents lie on two straight lines that meet at 1: 1 + 0.7 * shape below zero
    // and 1 + 5 * shape above it. So -0.5 gives 0.65, 0.1 gives 1.5 and 0.5 gives 3.5. Equality is
    // exact, so a rearranged formula that rounds differently fails here.
    const Case cases[] = {{-1.0f, 0.3f}, {-0.5f, 0.65f}, {0.0f, 1.0f},
                          {0.5f, 3.5f},  {1.0f, 6.0f},   {0.1f, 1.5f}};
    for (const Case& c : cases)
        EXPECT_EQ(curveExponent(c.shape), c.exponent) << c.shape;
}

TEST(BlockPrimitives, CurveZeroLeavesValuesUnchangedBitForBit) {
    DenormalGuard guard;
    std::mt19937 rng(testSeed());
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> values(5000), shape(5000, 0.0f);
    for (float& v : values)
        v = unit(rng);
    // The ends of the range and the smallest normal float are placed by hand, as random draws
    // would hardly ever hit them. The smallest normal is not a denormal, so it has to survive even
    // with the guard on.
    values[0] = 0.0f;
    values[1] = 1.0f;
    values[2] = std::numeric_limits<float>::min();
    std::vector<float> curved = values;
    curve(curved.data(), shape.data(), static_cast<int>(curved.size()));
    EXPECT_EQ(firstDifference(curved, values), -1);
}

TEST(BlockPrimitives, CurveAtTheEndsRaisesToSixAndPointThree) {
    float block[] = {0.5f, 0.5f, 0.0f, 1.0f, 0.8f};
    float shape[] = {1.0f, -1.0f, 1.0f, -1.0f, 2.0f}; // the caller clips; 2 means exponent 11
    // Shape 1 gives 0.5^6 = 0.015625 and shape -1 gives 0.5^0.3, about 0.812. Zero and one are
    // fixed points of a positive exponent, so they must stay exact. Shape 2 continues the line to
    // 1 + 5 * 2 = 11, which shows that curve itself does not clip.
    curve(block, shape, 5);
    EXPECT_FLOAT_EQ(block[0], 0.015625f);
    EXPECT_NEAR(block[1], std::pow(0.5, 0.3), 1e-7);
    EXPECT_EQ(block[2], 0.0f);
    EXPECT_EQ(block[3], 1.0f);
    EXPECT_NEAR(block[4], std::pow(0.8, 11.0), 1e-7);
    EXPECT_EQ(shape[1], -1.0f) << "curve must not change the shape row";
}

TEST(VectorOperations, PowfWithinOneUlpOfTheCLibraryAndExactAtOne) {
    DenormalGuard guard;
    std::mt19937 rng(testSeed() + 1);
    std::uniform_real_distribution<float> base(0.0f, 1.0f);
    std::uniform_real_distribution<float> exponent(0.3f, 6.0f);
    constexpr int kCount = 200000;
    std::vector<float> x(kCount), y(kCount), z(kCount);
    for (int i = 0; i < kCount; ++i) {
        x[i] = base(rng);
        // Every tenth exponent is exactly 1, so the exact case is mixed in among ordinary ones
        // within the same vectors.
        y[i] = i % 10 == 0 ? 1.0f : exponent(rng);
    }
    const int n = kCount;
    // The exponents come before the bases in this call: z = x^y is written as (z, y, x). Swapping
    // them still compiles, since both are float arrays.
    vvpowf(z.data(), y.data(), x.data(), &n);
    for (int i = 0; i < kCount; ++i) {
        if (y[i] == 1.0f)
            ASSERT_TRUE(sameBits(z[i], x[i])) << i;
        else
            ASSERT_LE(ulpDistance(z[i], std::pow(x[i], y[i])), 1) << x[i] << "^" << y[i];
    }
}

TEST(VectorOperations, SineMatchesTheCLibraryAfterNarrowingAtEveryMagnitude) {
    std::mt19937_64 rng(testSeed() + 2);
    const double magnitudes[] = {1.0, 100.0, 1e4, 1e6, 1e8, 2e8, 1e10, 1e12};
    constexpr int kCount = 1 << 16;
    std::vector<double> x(kCount), y(kCount);
    for (double magnitude : magnitudes) {
        std::uniform_real_distribution<double> phase(0.0, magnitude);
        for (double& v : x)
            v = phase(rng);
        const int n = kCount;
        vvsin(y.data(), x.data(), &n);
        int differing = 0;
        for (int i = 0; i < kCount; ++i) {
            // Halving a double of this size is exact, so the narrowing to float is the one
            // rounding added to both sides.
            const float ours = static_cast<float>(0.5 * y[i]);
            const float reference = static_cast<float>(0.5 * std::sin(x[i]));
            ASSERT_LE(ulpDistance(ours, reference), 1) << "sin(" << x[i] << ")";
            differing += ours != reference;
        }
        // A tiny error in the double changes the narrowed float only when the value lies right
        // beside a rounding boundary. That is rare enough to allow one differing value among the
        // 65536 of each magnitude.
        EXPECT_LE(differing, 1) << "at magnitude " << magnitude;
    }
}

// The stated bound in double, before any narrowing: within 2 ulps of the C library's sine up to
// 2^40 (where the reduction stops being exact), and the C library's own result beyond it and
// for values that are not finite.
TEST(VectorOperations, SineWithinTwoUlpsOfTheCLibraryAndItsOwnBeyondTheReduction) {
    std::mt19937_64 rng(testSeed() + 4);
    const double ranges[][2] = {
        {-4.0, 4.0}, {0.0, 1e5}, {1e8, 1e9}, {1e11, 0x1p40}, {0x1p40, 1e15}};
    constexpr int kCount = 1 << 16;
    std::vector<double> x(kCount), y(kCount);
    for (const auto& range : ranges) {
        std::uniform_real_distribution<double> phase(range[0], range[1]);
        for (double& v : x)
            v = phase(rng);
        x[0] = -range[1]; // odd symmetry and the range's far end
        const int n = kCount;
        vvsin(y.data(), x.data(), &n);
        for (int i = 0; i < kCount; ++i) {
            const double reference = std::sin(x[i]);
            // The limit itself belongs to the exact side. The fourth range puts -2^40 into the
            // first element, which is therefore compared for equality while smaller phases of that
            // range get the tolerance.
            if (std::fabs(x[i]) >= 0x1p40) {
                ASSERT_EQ(y[i], reference) << "sin(" << x[i] << ")";
                continue;
            }
            // Two ulps of the result, or of 2^-53 where it is near a zero.
            const double ulp = std::ldexp(1.0, std::max(std::ilogb(reference), -1) - 52);
            // For a sine of 0.7 ilogb gives -1, so ulp is 2^-53 and the bound 2^-52. A sine of
            // 1e-6 gets that same absolute bound, because a relative one would shrink along with
            // the result near a zero.
            ASSERT_LE(std::fabs(y[i] - reference), 2.0 * ulp) << "sin(" << x[i] << ")";
        }
    }
    const double special[] = {std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN(), 0.0, -0.0};
    double out[5];
    const int five = 5;
    vvsin(out, special, &five);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(std::isnan(out[i])) << special[i];
    // Plain equality takes 0.0 and -0.0 for the same value, so the sign of each zero is checked
    // through its bits.
    EXPECT_TRUE(sameBits(static_cast<float>(out[3]), 0.0f));
    EXPECT_TRUE(std::signbit(out[4]));
}

TEST(VectorOperations, SineOfAValueDoesNotDependOnItsPlaceInTheBlock) {
    std::vector<double> x(37), whole(37);
    for (int i = 0; i < 37; ++i)
        x[i] = 1234567.891 * (i + 1);
    const int n = 37;
    // One call over 37 values is compared with 37 calls of one value each. Equality means that a
    // caller may cut the same phases into blocks of other lengths and still get the same sines.
    vvsin(whole.data(), x.data(), &n);
    for (int i = 0; i < 37; ++i) {
        double one;
        const int single = 1;
        vvsin(&one, &x[i], &single);
        EXPECT_EQ(one, whole[i]) << i;
    }
}

#if defined(__x86_64__) || defined(__i386__)
TEST(DenormalGuard, FlushesInsideAndRestoresTheCallersMode) {
    const unsigned before = _mm_getcsr();
    // Volatile keeps the compiler from working out the products at build time, where the
    // processor's mode would play no part.
    volatile float tiny = 1e-39f; // a denormal
    {
        DenormalGuard guard;
        // In this control register 0x8000 flushes denormal results to zero and 0x0040 reads
        // denormal operands as zero; both must be on. The first product below has a denormal
        // operand, while the second starts from normal numbers and underflows at 1e-40.
        EXPECT_EQ(_mm_getcsr() & 0x8040u, 0x8040u);
        volatile float product = tiny * 1.0f;
        EXPECT_EQ(product, 0.0f);
        volatile float underflow = 1e-30f;
        underflow = underflow * 1e-10f;
        EXPECT_EQ(underflow, 0.0f);
    }
    // The whole register is compared, with its sticky exception flags, which the underflow above
    // can raise. Restoring the two mode bits alone could therefore fail.
    EXPECT_EQ(_mm_getcsr(), before);
    volatile float kept = tiny * 1.0f;
    EXPECT_NE(kept, 0.0f);
}
#endif

// Every kernel this processor can run, not just the one the dispatch picks: the same bounds
// against the C library, exponent 1 exact, and tails equal to full vectors.
struct Kernel {
    const char* name;
    // Unavailable kernels stay in the list, so callers must test this before calling: running one
    // would hit an illegal instruction.
    bool available;
    SineKernel sine;
    PowerKernel power;
};

// Pairs each kernel with what the processor reports. The AVX2 entry needs FMA as well, which is a
// separate processor feature, so both are asked for.
std::vector<Kernel> everyKernel() {
    __builtin_cpu_init();
    return {{"sse2", true, vrellSineSSE2, vrellPowerSSE2},
            {"avx2", __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"), vrellSineAVX2,
             vrellPowerAVX2},
            {"avx512f", static_cast<bool>(__builtin_cpu_supports("avx512f")), vrellSineAVX512,
             vrellPowerAVX512}};
}

TEST(VectorOperations, EachKernelMeetsTheBounds) {
    const std::vector<Kernel> kernels = everyKernel();
    DenormalGuard guard;
    std::mt19937_64 rng(testSeed() + 3);
    constexpr int kCount = 20000;
    std::vector<double> x(kCount), y(kCount);
    std::vector<float> base(kCount), exponent(kCount), z(kCount);
    std::uniform_real_distribution<double> phase(0.0, 5e9);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f), e(0.3f, 6.0f);
    for (int i = 0; i < kCount; ++i) {
        x[i] = phase(rng);
        base[i] = unit(rng);
        exponent[i] = i % 7 == 0 ? 1.0f : e(rng);
    }
    for (const Kernel& k : kernels) {
        if (!k.available) continue;
        k.sine(y.data(), x.data(), kCount);
        k.power(z.data(), exponent.data(), base.data(), kCount);
        for (int i = 0; i < kCount; ++i) {
            ASSERT_LE(ulpDistance(static_cast<float>(0.5 * y[i]),
                                  static_cast<float>(0.5 * std::sin(x[i]))),
                      1)
                << k.name << " sin(" << x[i] << ")";
            if (exponent[i] == 1.0f)
                ASSERT_TRUE(sameBits(z[i], base[i])) << k.name;
            else
                ASSERT_LE(ulpDistance(z[i], std::pow(base[i], exponent[i])), 1) << k.name;
        }
        // Short runs start at element 100 and must repeat what the long run gave there. With
        // eight-wide vectors that element sits in lane 4 of the long run but in lane 0 here, so
        // both a changed lane and a partial vector are covered.
        for (int n = 1; n <= 19; ++n) {
            double tail[19];
            float powerTail[19];
            k.sine(tail, x.data() + 100, n);
            k.power(powerTail, exponent.data() + 100, base.data() + 100, n);
            for (int i = 0; i < n; ++i) {
                ASSERT_EQ(tail[i], y[100 + i]) << k.name << " n=" << n;
                ASSERT_TRUE(sameBits(powerTail[i], z[100 + i])) << k.name << " n=" << n;
            }
        }
    }
}

// Where the power's own path ends (a negative, zero, infinite or NaN base or exponent, an
// exponent beyond 64, a result that overflows or is subnormal, a subnormal base), each
// kernel gives the C library's value, at every position of a block. Subnormals are kept.
TEST(VectorOperations, EachKernelsPowerFollowsTheCLibraryAtTheEdges) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float cases[][2] = {{-0.5f, 2.0f},  {-0.5f, 0.5f},   {-0.0f, 3.0f},    {0.0f, 0.0f},
                              {0.0f, -1.0f},  {0.0f, 0.3f},    {inf, 0.5f},      {inf, -2.0f},
                              {nan, 1.5f},    {0.5f, nan},     {1.0f, inf},      {1.0f, nan},
                              {1e-30f, 6.0f}, {3e-7f, 6.0f},   {1e-45f, 0.5f},   {2.0f, 127.5f},
                              {1.5f, 100.0f}, {0.9f, -70.0f},  {8.0f, 2.0f},     {0.25f, -0.5f},
                              {0.5f, 1.0f},   {FLT_MAX, 0.5f}, {FLT_MIN, 0.75f}, {0.999f, 64.0f},
                              {-inf, 0.5f},   {-inf, 3.0f},    {-1e-30f, 2.0f}};
    constexpr int kBlock = 19; // two full vectors of every width and a tail
    for (const Kernel& k : everyKernel()) {
        if (!k.available) continue;
        for (const auto& c : cases) {
            // No denormal guard is set in this test, so subnormals count on both sides: 3e-7^6 is
            // about 7.3e-40, a subnormal result, and 1e-45 is a subnormal base.
            const float reference = std::pow(c[0], c[1]);
            // The edge case moves through each position while its neighbours stay ordinary, with
            // bases from 0.3 to 0.84 and exponent 2.5. It thus meets full vectors as well as the
            // tail.
            for (int at = 0; at < kBlock; ++at) {
                float x[kBlock], y[kBlock], z[kBlock];
                for (int i = 0; i < kBlock; ++i) {
                    x[i] = 0.3f + 0.03f * static_cast<float>(i);
                    y[i] = 2.5f;
                }
                x[at] = c[0];
                y[at] = c[1];
                k.power(z, y, x, kBlock);
                SCOPED_TRACE(std::string(k.name) + " at " + std::to_string(at));
                // NaN goes first because it equals nothing, itself included. Zeros and infinities
                // are then matched by bits so that the sign counts: -0.0 cubed must be -0.0, and
                // minus infinity cubed must stay negative.
                if (std::isnan(reference))
                    ASSERT_TRUE(std::isnan(z[at])) << c[0] << "^" << c[1] << " gave " << z[at];
                else if (reference == 0.0f || std::isinf(reference))
                    ASSERT_TRUE(sameBits(z[at], reference))
                        << c[0] << "^" << c[1] << " gave " << z[at];
                else
                    ASSERT_LE(ulpDistance(z[at], reference), 1)
                        << c[0] << "^" << c[1] << " gave " << z[at] << " for " << reference;
                // Special handling of one element must not disturb the others. Element 0 stands
                // for the neighbours, or element 1 when the edge case itself is at 0.
                const int other = at == 0 ? 1 : 0;
                ASSERT_LE(ulpDistance(z[other], std::pow(x[other], y[other])), 1);
            }
        }
    }
}
