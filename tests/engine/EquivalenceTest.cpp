// The engine against the plain pass-by-pass pipeline: random settings, signals, channel
// layouts, block lengths, resets and mode changes, compared bit for bit, state included.
#include "EngineTestSupport.h"
#include "ReferencePipeline.h"

#include <gtest/gtest.h>

using namespace enginetest;

namespace {
// Drives the engine and a reference pipeline with identical parameters, inputs, resets and block
// lengths, and requires equal output bits and equal internal state after each block. One test
// mixes random changes at several sample rates; the other holds the settings until the parameter
// smoothers stop moving. Both pipelines keep state between renders, so whatever is done to one has
// to be done to the other at the same step. The draws come from one seeded generator per test, so
// adding or reordering a draw changes what a given seed replays.
void randomParameters(std::mt19937& rng, float (&p)[kNumberOfParameters]) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (std::uint32_t j = 0; j < kNumberOfParameters; ++j) {
        const ParameterDescriptor& parameter = kParameters[j];
        p[j] = parameter.minValue + unit(rng) * (parameter.maxValue - parameter.minValue);
    }
    // Edges matter: the quantiser's off switch, exponent 1, whole mode values, out of range.
    switch (std::uniform_int_distribution<int>(0, 7)(rng)) {
    case 0:
        p[kParamEnvelopeResolution] = 1.0f;
        break;
    case 1:
        p[kParamEnvelopeCurve] = 0.0f;
        break;
    case 2:
        p[kParamOscillatorMode] = std::floor(p[kParamOscillatorMode]);
        break;
    case 3:
        p[kParamDryWetBalance] = 1.5f;
        break;
    case 4:
        p[kParamEnvelopeSensitivity] = 1.0f;
        break;
    case 5:
        p[kParamOscillatorEnvDepth] = -1.0f;
        break;
    default:
        break;
    }
}

// Checking state as well as output catches a divergence in the block where it arises, even if it
// is not yet audible. The byte counts come from the reference's members, so both sides must use
// the same memory layout.
void expectSameState(RenderPipeline& engine, const ReferencePipeline& ref, int step) {
    ASSERT_TRUE(sameBits(engine.monitorValue(), ref.monitor)) << "step " << step;
    for (std::uint32_t j = 0; j < kNumberOfParameters; ++j)
        ASSERT_EQ(engine.parameterSmoother(j).state, ref.smoothers[j].state) << "step " << step;
    ASSERT_EQ(std::memcmp(&engine.envelopeFollower(), &ref.follower, sizeof ref.follower), 0)
        << "step " << step;
    ASSERT_EQ(std::memcmp(&engine.sine(), &ref.sine, sizeof ref.sine), 0) << "step " << step;
    ASSERT_EQ(std::memcmp(&engine.ring(), &ref.ring, sizeof ref.ring), 0) << "step " << step;
    ASSERT_EQ(std::memcmp(&engine.phase(), &ref.phase, sizeof ref.phase), 0) << "step " << step;
}
} // namespace

TEST(Equivalence, EngineMatchesThePlainPipelineBitForBit) {
    DenormalGuard guard;
    std::mt19937 rng(testSeed() + 10);
    const float rates[] = {11025.0f, 22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f};
    const Channels layouts[] = {{1, 1}, {1, 2}, {2, 2}};
    const std::uint32_t lengths[] = {0, 1, 2, 7, 63, 64, 255, 256, 257, 512, 777, 1500, 5000};
    constexpr std::size_t kSignal = 20000;
    for (float rate : rates) {
        RenderPipeline engine;
        ReferencePipeline ref;
        engine.initialize(rate);
        ref.initialize(rate);
        // The channels get different seeds and gains, so a swapped or duplicated channel would
        // show in the output.
        const std::vector<float> left = testSignal(kSignal, rng());
        const std::vector<float> right = testSignal(kSignal, rng(), 0.8f);
        std::vector<float> outL(kSignal), outR(kSignal), refL(kSignal), refR(kSignal);
        float p[kNumberOfParameters];
        randomParameters(rng, p);
        std::size_t position = 0;
        for (int step = 0; step < 60; ++step) {
            // Parameters stay put for four steps, so smoothers are seen both chasing a new target
            // and continuing towards an old one.
            if (step % 4 == 0) randomParameters(rng, p);
            // Resets fall on steps 5, 14, 23 and so on, out of phase with the parameter changes.
            // The request only takes effect in the next render.
            if (step % 9 == 5) {
                engine.requestReset();
                ref.resetPending = true;
            }
            // The next reset comes at step 41, so the rise from 0 is exercised by the render of
            // step 40 alone.
            if (step == 40) { // initialise again without reset: rows rise from 0
                engine.initialize(rate);
                ref.initialize(rate);
            }
            const Channels c = layouts[rng() % 3];
            std::uint32_t n = lengths[rng() % (sizeof lengths / sizeof lengths[0])];
            // Starting over at 0 keeps the block inside the buffers; the longest length, 5000,
            // fits well within 20000. The pipelines are not reset here, so they simply see a jump
            // in the signal.
            if (position + n > kSignal) position = 0;
            const float* in[2] = {left.data() + position, right.data() + position};
            float* out[2] = {outL.data() + position, outR.data() + position};
            float* refOut[2] = {refL.data() + position, refR.data() + position};
            engine.render(p, in, c.inputs, out, c.outputs, n);
            ref.render(p, in, c.inputs, refOut, c.outputs, n);
            for (std::uint32_t i = 0; i < n; ++i) {
                ASSERT_TRUE(sameBits(outL[position + i], refL[position + i]))
                    << "rate " << rate << " step " << step << " frame " << i;
                // The right output is compared only in layouts that have one.
                if (c.outputs == 2) {
                    ASSERT_TRUE(sameBits(outR[position + i], refR[position + i]))
                        << "rate " << rate << " step " << step << " frame " << i;
                }
            }
            // This also runs after a block of 0 frames, where there are no samples to compare and
            // state is the only evidence.
            expectSameState(engine, ref, step);
            position += n;
        }
    }
}

// Held settings bring every parameter smoother onto its fixed point, where the engine stops
// running the recurrences; the output must not notice.
TEST(Equivalence, SettledSmoothersGiveTheSameResult) {
    DenormalGuard guard;
    std::mt19937 rng(testSeed() + 11);
    constexpr float kRate = 11025.0f;
    constexpr std::uint32_t kBlock = 512;
    RenderPipeline engine;
    ReferencePipeline ref;
    engine.initialize(kRate);
    ref.initialize(kRate);
    float p[kNumberOfParameters];
    randomParameters(rng, p);
    // A resolution below 1 keeps the quantiser on, even if the random draw had picked its off
    // value.
    p[kParamEnvelopeResolution] = 0.5f;
    const std::vector<float> left = testSignal(kBlock * 16, rng());
    std::vector<float> out(kBlock), refOut(kBlock);
    // 160 blocks of 512 frames at 11025 Hz last about 7.4 seconds, ample for the smoothers to
    // settle. The input repeats every 16 blocks, while the parameters never change.
    for (int b = 0; b < 160; ++b) {
        const float* in[1] = {left.data() + (b % 16) * kBlock};
        float* o[1] = {out.data()};
        float* r[1] = {refOut.data()};
        engine.render(p, in, 1, o, 1, kBlock);
        ref.render(p, in, 1, r, 1, kBlock);
        ASSERT_EQ(firstDifference(out, refOut), -1) << "block " << b;
        expectSameState(engine, ref, b);
    }
    for (std::uint32_t j = 0; j < kNumberOfParameters; ++j) {
        const ParameterSmoother& s = engine.parameterSmoother(j);
        // Another pass of the recurrence must return the very same double. The test does not ask
        // for state == p[j], because rounding can bring the recurrence to rest slightly beside its
        // target.
        EXPECT_EQ(s.state * s.complement + static_cast<double>(p[j]) * s.coefficient, s.state)
            << "smoother " << j << " should have settled";
    }
}
