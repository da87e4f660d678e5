// Every instruction set's vector kernels, forced through the dispatch, give the baseline's
// results bit for bit: the sine and the power directly over wide ranges and every tail
// length, and whole renders in every mode. The build promises the same output on every
// machine, so a kernel that differs in one last bit is a fault.
#include "EngineTestSupport.h"

#include <Accelerate/Accelerate.h>
#include <VectorKernels.h>
#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace enginetest;

namespace {

struct Results {
    std::vector<double> sine;
    std::vector<float> power;
    std::vector<float> render;
};

// The same inputs each time: phases from 0 to beyond 24 hours' worth, bases in 0..1 and
// exponents across the curve's range with exact 1s, every count from 1 to 40 for the tails;
// then three seconds of each mode with a curve, the quantiser, depth and a gliding frequency.
Results compute() {
    DenormalGuard guard;
    std::mt19937_64 rng(testSeed() + 21);
    std::uniform_real_distribution<double> phase(-10.0, 1e12);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f), exponent(0.3f, 6.0f);
    Results r;
    std::vector<double> x;
    std::vector<float> base, e;
    for (int n = 1; n <= 40; ++n) {
        const std::size_t start = x.size();
        for (int i = 0; i < n; ++i) {
            x.push_back(i % 5 == 0 ? phase(rng) * 1e-9 : phase(rng));
            base.push_back(unit(rng));
            e.push_back(i % 4 == 0 ? 1.0f : exponent(rng));
        }
        r.sine.resize(x.size());
        r.power.resize(x.size());
        vvsin(r.sine.data() + start, x.data() + start, &n);
        vvpowf(r.power.data() + start, e.data() + start, base.data() + start, &n);
    }

    const std::size_t frames = 3 * 44100;
    const std::vector<float> left = testSignal(frames, testSeed() + 22);
    const std::vector<float> right = testSignal(frames, testSeed() + 23, 0.7f);
    for (int mode = 0; mode < static_cast<int>(kNumberOfModes); ++mode) {
        RenderPipeline engine;
        engine.initialize(44100.0f);
        float p[kNumberOfParameters];
        defaults(p);
        p[kParamOscillatorMode] = static_cast<float>(mode);
        p[kParamEnvelopeResolution] = 0.4f;
        p[kParamOscillatorEnvDepth] = 0.7f;
        std::vector<float> outL(frames), outR(frames);
        int block = 0;
        for (std::size_t start = 0; start < frames; start += 512, ++block) {
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(512, frames - start));
            p[kParamEnvelopeCurve] = block % 40 < 20 ? 0.6f : -0.7f;
            p[kParamOscillatorFrequency] = block % 8 < 4 ? 0.3f : 0.6f;
            const float* in[2] = {left.data() + start, right.data() + start};
            float* out[2] = {outL.data() + start, outR.data() + start};
            engine.render(p, in, 2, out, 2, n);
        }
        r.render.insert(r.render.end(), outL.begin(), outL.end());
        r.render.insert(r.render.end(), outR.begin(), outR.end());
    }
    return r;
}

class VectorDispatch : public ::testing::TestWithParam<const char*> {
  protected:
    void TearDown() override { vrellForceVectorKernels(nullptr); }
};

TEST_P(VectorDispatch, GivesTheBaselineResultsBitForBit) {
    ASSERT_TRUE(vrellForceVectorKernels("sse2"));
    const Results baseline = compute();
    if (!vrellForceVectorKernels(GetParam()))
        GTEST_SKIP() << "this processor cannot run the " << GetParam() << " kernels";
    ASSERT_STREQ(vrellVectorKernelName(), GetParam());
    const Results wide = compute();
    for (std::size_t i = 0; i < baseline.sine.size(); ++i) {
        ASSERT_EQ(std::memcmp(&baseline.sine[i], &wide.sine[i], sizeof(double)), 0)
            << "sine, element " << i;
        ASSERT_TRUE(sameBits(baseline.power[i], wide.power[i])) << "power, element " << i;
    }
    EXPECT_EQ(firstDifference(baseline.render, wide.render), -1);
}

INSTANTIATE_TEST_SUITE_P(Kernels, VectorDispatch, ::testing::Values("avx2+fma", "avx512f"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             return std::string(i.param[3] == '2' ? "avx2" : "avx512");
                         });

TEST(VectorDispatchChoice, UnknownNamesChangeNothing) {
    const std::string before = vrellVectorKernelName();
    EXPECT_FALSE(vrellForceVectorKernels("neon"));
    EXPECT_EQ(vrellVectorKernelName(), before);
    EXPECT_TRUE(vrellForceVectorKernels("sse2"));
    EXPECT_STREQ(vrellVectorKernelName(), "sse2");
    EXPECT_TRUE(vrellForceVectorKernels(nullptr));
    EXPECT_EQ(vrellVectorKernelName(), before);
}

} // namespace
