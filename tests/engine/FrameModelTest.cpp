// The engine against the frame-by-frame model, over settings, rates, channel layouts and
// block splits: output, monitor value and running states must agree bit for bit.
#include "FrameModel.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using namespace enginetest;
using framemodel::Model;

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
    EXPECT_TRUE(sameBits(f.shapeSmoother.stage2, m.shapeS.s2));
    EXPECT_TRUE(sameBits(f.outputSmoother.stage2, m.outS.s2));
    EXPECT_TRUE(sameBits(f.levelSmoother.stage2, m.levelS.s2));
    EXPECT_EQ(e.sine().phaseInSteps, m.sine.A);
    EXPECT_EQ(e.ring().lastIncrement2, m.ring2.wPrev);
    EXPECT_EQ(e.phase().carrierPhaseInSteps, m.car.A);
    EXPECT_EQ(e.phase().incrementPerHz, m.k);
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

TEST_P(FrameModel, RenderMatchesTheFrameModelBitForBit) {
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
    const long dl = firstDifference(engineL, modelL);
    EXPECT_EQ(dl, -1) << "left differs at frame " << dl;
    if (s.channels.outputs == 2) {
        const long dr = firstDifference(engineR, modelR);
        EXPECT_EQ(dr, -1) << "right differs at frame " << dr;
    }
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

} // namespace
