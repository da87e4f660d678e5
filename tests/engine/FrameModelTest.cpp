// The engine against the frame-by-frame model, over settings, rates, channel layouts, block
// splits, resets and long settled runs: the monitor value and the running states must agree
// bit for bit, the output within the model's tolerance (Closeness), and each test reports the
// share of samples that differ.
#include "FrameModel.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using namespace enginetest;
using framemodel::Closeness;
using framemodel::Model;

void expectWithinTolerance(const Closeness& c) {
    std::printf("%s\n", c.report().c_str());
    ::testing::Test::RecordProperty("differing_samples", std::to_string(c.differing));
    EXPECT_TRUE(c.withinTolerance()) << c.report();
}

// Every running state the model has, bit for bit.
void expectSameState(RenderPipeline& e, const Model& m, const char* where) {
    SCOPED_TRACE(where);
    EXPECT_TRUE(sameBits(e.monitorValue(), m.monitor));
    for (std::uint32_t j = 0; j < 8; ++j)
        EXPECT_EQ(e.parameterSmoother(j).state, m.state[j]) << "smoother " << j;
    const EnvelopeFollower& f = e.envelopeFollower();
    EXPECT_TRUE(sameBits(f.rampValue, m.ramp));
    EXPECT_TRUE(sameBits(f.rampStep, m.step));
    EXPECT_TRUE(sameBits(f.windowCounter, m.counter));
    EXPECT_TRUE(sameBits(f.windowPeak, m.winPeak));
    EXPECT_TRUE(sameBits(f.previousPeak, m.prevPeak));
    const std::pair<const TwoStageSmoother*, const framemodel::Smoother2*> smoothers[] = {
        {&f.shapeSmoother, &m.shapeS}, {&f.outputSmoother, &m.outS}, {&f.levelSmoother, &m.levelS}};
    for (const auto& [engine, model] : smoothers) {
        EXPECT_TRUE(sameBits(engine->stage1, model->s1));
        EXPECT_TRUE(sameBits(engine->stage2, model->s2));
    }
    // The model's voices by mode and voice index.
    const std::pair<std::pair<int, int>, const framemodel::Voice*> voices[] = {{{0, 0}, &m.sine},
                                                                               {{1, 0}, &m.ring1},
                                                                               {{1, 1}, &m.ring2},
                                                                               {{2, 0}, &m.car},
                                                                               {{2, 1}, &m.mod}};
    for (const auto& [at, model] : voices) {
        const VoiceState& v = e.oscillators().voice(at.first, at.second);
        EXPECT_EQ(v.phaseInSteps, model->A) << "mode " << at.first << " voice " << at.second;
        EXPECT_EQ(v.lastIncrement, model->wPrev) << "mode " << at.first << " voice " << at.second;
    }
    EXPECT_EQ(e.oscillators().incrementPerHz, m.k);
}

struct Scenario {
    const char* name;
    float rate;
    Channels channels;
    std::vector<std::uint32_t> blocks; // cycled
};

class FrameModel : public ::testing::TestWithParam<Scenario> {};

// Parameter sets drawn per block: in range, at the edges, and outside the ranges, with the
// modes' truncation cases and the quantiser's on/off boundary among them.
void drawParameters(std::mt19937& rng, float (&p)[8]) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f), signed1(-1.0f, 1.0f);
    const float modes[] = {0.0f, 1.0f, 2.0f, 1.9f, 2.5f, 3.0f, -1.0f, 0.7f};
    const float resolutions[] = {1.0f, 0.0f, 0.999f, 0.3f, 0.7f, 1.2f};
    const int pick = std::uniform_int_distribution<int>(0, 4)(rng);
    p[0] = pick == 0 ? 1.0f : pick == 1 ? -0.3f : unit(rng); // below 0: corners above 400 Hz
    p[1] = resolutions[std::uniform_int_distribution<int>(0, 5)(rng)];
    p[2] = unit(rng) * 1.4f - 0.2f;
    p[3] = signed1(rng) * 1.3f; // beyond -1..1 now and then
    p[4] = modes[std::uniform_int_distribution<int>(0, 7)(rng)];
    p[5] = unit(rng) * 1.4f - 0.2f;
    p[6] = signed1(rng);
    p[7] = unit(rng) * 1.2f;
}

TEST_P(FrameModel, RenderMatchesTheFrameModel) {
    const Scenario& s = GetParam();
    const std::uint32_t seed = testSeed();
    std::mt19937 rng(seed);
    const std::size_t total = 30000;
    std::vector<float> left = testSignal(total, seed, 1.1f);
    std::vector<float> right = testSignal(total, seed + 7, 0.8f);
    std::vector<float> engineL(total), engineR(total), modelL(total), modelR(total);

    DenormalGuard guard;
    RenderPipeline engine;
    Model model;
    expectSameState(engine, model, "constructed");
    engine.initialize(s.rate);
    model.initialize(s.rate);

    float p[8];
    defaults(p);
    std::size_t start = 0, k = 0;
    while (start < total) {
        const std::uint32_t n = static_cast<std::uint32_t>(
            std::min<std::size_t>(s.blocks[k % s.blocks.size()], total - start));
        if (k % 3 == 2) drawParameters(rng, p);
        if (k % 11 == 5) { // a reset request served by the next block
            engine.requestReset();
            model.reset = true;
        }
        if (k == 40) { // a new rate mid-stream: the running envelope state carries on
            engine.initialize(s.rate * 2.0f);
            model.initialize(s.rate * 2.0f);
        }
        const float* in[2] = {left.data() + start, right.data() + start};
        float* outE[2] = {engineL.data() + start, engineR.data() + start};
        float* outM[2] = {modelL.data() + start, modelR.data() + start};
        engine.render(p, in, s.channels.inputs, outE, s.channels.outputs, n);
        model.render(p, in, s.channels.inputs, outM, s.channels.outputs, n);
        ASSERT_TRUE(sameBits(engine.monitorValue(), model.monitor)) << "block " << k;
        start += n;
        ++k;
    }
    Closeness closeness;
    closeness.add(engineL.data(), modelL.data(), total);
    if (s.channels.outputs == 2) closeness.add(engineR.data(), modelR.data(), total);
    expectWithinTolerance(closeness);
    expectSameState(engine, model, "end");
}

INSTANTIATE_TEST_SUITE_P(
    Settings, FrameModel,
    ::testing::Values(Scenario{"stereo44100", 44100.0f, {2, 2}, {512}},
                      Scenario{"monoToStereo48000", 48000.0f, {1, 2}, {1, 300, 0, 777}},
                      Scenario{"mono22050", 22050.0f, {1, 1}, {64, 257, 1156, 0}},
                      Scenario{"stereo11025", 11025.0f, {2, 2}, {100, 200, 212, 3}},
                      Scenario{"stereoOddRate", 44099.7f, {2, 2}, {2000, 13}}),
    [](const ::testing::TestParamInfo<Scenario>& i) { return std::string(i.param.name); });

// Random settings, channel layouts, block lengths (across the internal run length and far
// beyond it), resets and re-initialisation at every rate, with the whole state compared after
// every block.
TEST(FrameModelSequences, EveryBlockLeavesTheModelsState) {
    DenormalGuard guard;
    std::mt19937 rng(testSeed() + 10);
    const float rates[] = {11025.0f, 22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f};
    const Channels layouts[] = {{1, 1}, {1, 2}, {2, 2}};
    const std::uint32_t lengths[] = {0,   1,   2,   7,   63,  64,  65,   127, 128,
                                     129, 255, 256, 257, 512, 777, 1500, 5000};
    constexpr std::size_t kSignal = 20000;
    for (float rate : rates) {
        SCOPED_TRACE(rate);
        RenderPipeline engine;
        Model model;
        engine.initialize(rate);
        model.initialize(rate);
        const std::vector<float> left = testSignal(kSignal, rng());
        const std::vector<float> right = testSignal(kSignal, rng(), 0.8f);
        std::vector<float> engineL(kSignal), engineR(kSignal), modelL(kSignal), modelR(kSignal);
        float p[8];
        drawParameters(rng, p);
        Closeness closeness;
        std::size_t position = 0;
        for (int step = 0; step < 60; ++step) {
            if (step % 4 == 0) drawParameters(rng, p);
            if (step % 9 == 5) {
                engine.requestReset();
                model.reset = true;
            }
            if (step == 40) { // initialise again without reset: rows rise from 0
                engine.initialize(rate);
                model.initialize(rate);
            }
            const Channels c = layouts[rng() % 3];
            const std::uint32_t n = lengths[rng() % (sizeof lengths / sizeof lengths[0])];
            if (position + n > kSignal) position = 0;
            const float* in[2] = {left.data() + position, right.data() + position};
            float* outE[2] = {engineL.data() + position, engineR.data() + position};
            float* outM[2] = {modelL.data() + position, modelR.data() + position};
            engine.render(p, in, c.inputs, outE, c.outputs, n);
            model.render(p, in, c.inputs, outM, c.outputs, n);
            closeness.add(engineL.data() + position, modelL.data() + position, n);
            if (c.outputs == 2)
                closeness.add(engineR.data() + position, modelR.data() + position, n);
            ASSERT_LE(closeness.worstUlps, 1) << "step " << step;
            expectSameState(engine, model, ("step " + std::to_string(step)).c_str());
            if (HasFailure()) return;
            position += n;
        }
        expectWithinTolerance(closeness);
    }
}

// Held settings bring every parameter smoother onto its fixed point, where the engine stops
// running the recurrences and takes the rows as constants; long runs in every mode, with and
// without the quantiser, in host blocks shorter and longer than a run, must not notice.
TEST(FrameModelSequences, SettledParametersGiveTheSameResult) {
    struct Case {
        int mode;
        float resolution;
        std::uint32_t block;
        Channels channels;
    };
    const Case cases[] = {{0, 0.5f, 512, {2, 2}}, {1, 0.5f, 64, {1, 1}},  {2, 0.5f, 777, {1, 2}},
                          {0, 1.0f, 100, {1, 1}}, {1, 1.0f, 512, {2, 2}}, {2, 1.0f, 64, {2, 2}}};
    DenormalGuard guard;
    std::mt19937 rng(testSeed() + 11);
    constexpr float kRate = 11025.0f;
    constexpr std::size_t kFrames = 11025 * 8; // the smoothers settle within the first seconds
    const std::vector<float> left = testSignal(kFrames, rng()), right = testSignal(kFrames, rng());
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " block " + std::to_string(c.block));
        RenderPipeline engine;
        Model model;
        engine.initialize(kRate);
        model.initialize(kRate);
        float p[8];
        drawParameters(rng, p);
        p[kParamEnvelopeResolution] = c.resolution;
        p[kParamOscillatorMode] = static_cast<float>(c.mode);
        std::vector<float> engineL(kFrames), engineR(kFrames), modelL(kFrames), modelR(kFrames);
        for (std::size_t start = 0; start < kFrames; start += c.block) {
            const auto n =
                static_cast<std::uint32_t>(std::min<std::size_t>(c.block, kFrames - start));
            const float* in[2] = {left.data() + start, right.data() + start};
            float* outE[2] = {engineL.data() + start, engineR.data() + start};
            float* outM[2] = {modelL.data() + start, modelR.data() + start};
            engine.render(p, in, c.channels.inputs, outE, c.channels.outputs, n);
            model.render(p, in, c.channels.inputs, outM, c.channels.outputs, n);
        }
        Closeness closeness;
        closeness.add(engineL.data(), modelL.data(), kFrames);
        closeness.add(engineR.data(), modelR.data(), kFrames);
        expectWithinTolerance(closeness);
        expectSameState(engine, model, "end");
        for (std::uint32_t j = 0; j < kNumberOfParameters; ++j) {
            const ParameterSmoother& s = engine.parameterSmoother(j);
            EXPECT_EQ(s.state * s.complement + static_cast<double>(p[j]) * s.coefficient, s.state)
                << "smoother " << j << " should have settled";
        }
    }
}

// The share the design states needs runs of millions of samples to mean anything:
// eleven seconds of stereo in every mode, flat curve and curved, at the working settings (the
// quantiser, depth and a wet mix), with the frequency swept so the voices cover their range.
TEST(FrameModelSequences, ShareOfDifferingSamplesOverLongRuns) {
    DenormalGuard guard;
    constexpr float kRate = 48000.0f;
    constexpr std::size_t kFrames = 1u << 19, kBlock = 256;
    const std::vector<float> left = testSignal(kFrames, testSeed() + 12);
    const std::vector<float> right = testSignal(kFrames, testSeed() + 13, 0.7f);
    std::vector<float> engineL(kBlock), engineR(kBlock), modelL(kBlock), modelR(kBlock);
    for (float curve : {0.0f, 0.3f}) {
        Closeness closeness;
        for (int mode = 0; mode < 3; ++mode) {
            SCOPED_TRACE("curve " + std::to_string(curve) + " mode " + std::to_string(mode));
            RenderPipeline engine;
            Model model;
            engine.initialize(kRate);
            model.initialize(kRate);
            float p[8] = {0.5f, 0.6f, 0.7f, curve, static_cast<float>(mode), 0.5f, 0.5f, 0.8f};
            for (std::size_t start = 0; start < kFrames; start += kBlock) {
                p[kParamOscillatorFrequency] = static_cast<float>((start / 48000) % 10) * 0.1f;
                const float* in[2] = {left.data() + start, right.data() + start};
                float* outE[2] = {engineL.data(), engineR.data()};
                float* outM[2] = {modelL.data(), modelR.data()};
                engine.render(p, in, 2, outE, 2, kBlock);
                model.render(p, in, 2, outM, 2, kBlock);
                closeness.add(engineL.data(), modelL.data(), kBlock);
                closeness.add(engineR.data(), modelR.data(), kBlock);
            }
            expectSameState(engine, model, "end");
        }
        expectWithinTolerance(closeness);
    }
}

} // namespace

// A key of its own (mono or stereo, louder than the input and silent in other places) drives
// the follower in every layout: outputs within the tolerance, the envelope output bit for bit
// the model's shaped envelope of every frame, the state bit for bit.
TEST(FrameModelSequences, KeyAndEnvelopeOutputFollowTheModel) {
    struct Case {
        Channels channels;
        std::uint32_t numKey;
        std::vector<std::uint32_t> blocks; // cycled
    };
    const Case cases[] = {{{1, 1}, 1, {64, 257, 0, 1156}}, {{1, 1}, 2, {512}},
                          {{1, 2}, 1, {1, 300, 777}},      {{1, 2}, 2, {100, 4000}},
                          {{2, 2}, 1, {2000, 13}},         {{2, 2}, 2, {64, 65, 129, 1}}};
    DenormalGuard guard;
    std::mt19937 rng(testSeed() + 14);
    constexpr std::size_t kTotal = 24000;
    const std::vector<float> left = testSignal(kTotal, rng()), right = testSignal(kTotal, rng());
    const std::vector<float> keyL = testSignal(kTotal / 2, rng(), 1.4f);
    std::vector<float> keyR = testSignal(kTotal, rng(), 0.5f);
    std::vector<float> keyLong(kTotal, 0.0f); // the first half of keyL, then silence
    std::copy(keyL.begin(), keyL.end(), keyLong.begin());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels.inputs << " in, " << c.channels.outputs
                                        << " out, key of " << c.numKey);
        RenderPipeline engine;
        Model model;
        engine.initialize(48000.0f);
        model.initialize(48000.0f);
        std::vector<float> engineL(kTotal), engineR(kTotal), modelL(kTotal), modelR(kTotal);
        std::vector<float> engineEnvelope(kTotal), modelEnvelope(kTotal);
        float p[8];
        defaults(p);
        std::size_t start = 0, k = 0;
        while (start < kTotal) {
            const auto n = static_cast<std::uint32_t>(
                std::min<std::size_t>(c.blocks[k % c.blocks.size()], kTotal - start));
            if (k % 3 == 1) drawParameters(rng, p);
            if (k % 7 == 4) {
                engine.requestReset();
                model.reset = true;
            }
            const float* in[2] = {left.data() + start, right.data() + start};
            const float* key[2] = {keyLong.data() + start, keyR.data() + start};
            float* outE[2] = {engineL.data() + start, engineR.data() + start};
            float* outM[2] = {modelL.data() + start, modelR.data() + start};
            engine.render(p, in, c.channels.inputs, outE, c.channels.outputs, n,
                          {key, c.numKey, engineEnvelope.data() + start});
            model.render(p, in, c.channels.inputs, outM, c.channels.outputs, n, key, c.numKey,
                         modelEnvelope.data() + start);
            ASSERT_TRUE(sameBits(engine.monitorValue(), model.monitor)) << "block " << k;
            start += n;
            ++k;
        }
        ASSERT_EQ(firstDifference(engineEnvelope, modelEnvelope), -1);
        Closeness closeness;
        closeness.add(engineL.data(), modelL.data(), kTotal);
        if (c.channels.outputs == 2) closeness.add(engineR.data(), modelR.data(), kTotal);
        expectWithinTolerance(closeness);
        expectSameState(engine, model, "end");
    }
}
