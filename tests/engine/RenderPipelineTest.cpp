// Render pipeline: construction and Initialize values, the block invariants (splits, in place,
// zero-length blocks), reset and re-initialisation, mode selection and the mix, across rates.
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <tuple>

using namespace enginetest;

namespace {
// Input count first, then output count: kMonoToStereo reads one channel and writes two.
constexpr Channels kMono{1, 1}, kMonoToStereo{1, 2}, kStereo{2, 2};
// The explicit block lists further down add up to this, such as 255 + 1 + 8744 = 9000; changing it
// means changing them too.
constexpr std::size_t kFrames = 9000;

// Both vectors are allocated for every layout, but right holds output only where the layout has
// two outputs, so mono callers compare left alone.
struct Rendered {
    std::vector<float> left, right;
};

// Everything that runs on between blocks.
void expectSameRunningState(RenderPipeline& a, RenderPipeline& b, const char* where) {
    // The rows are compared exactly, with no tolerance, so a smoother that advanced by even one
    // frame in one pipeline shows up.
    for (std::uint32_t j = 0; j < kNumberOfParameters; ++j)
        EXPECT_EQ(a.parameterSmoother(j).state, b.parameterSmoother(j).state) << where << j;
    // memcmp takes in the whole object, so a member added later is covered without a change here.
    // It compares bytes, not values: 0.0 and -0.0 differ, and a pointer into the object's own
    // storage would make two equal followers unequal.
    EXPECT_EQ(std::memcmp(&a.envelopeFollower(), &b.envelopeFollower(), sizeof(EnvelopeFollower)),
              0)
        << where;
    EXPECT_EQ(std::memcmp(&a.oscillators(), &b.oscillators(), sizeof(OscillatorBank)), 0) << where;
}
} // namespace

// A pipeline already holds the 44100 Hz periods when constructed, but its smoother coefficients
// stay 0 until initialize sets them.
TEST(RenderPipelineValues, ConstructionAndInitializeAt44100) {
    RenderPipeline r;
    EXPECT_EQ(r.parameterSmoother(0).samplePeriod, 2.2675736961451248e-05);
    EXPECT_EQ(r.parameterSmoother(0).coefficient, 0.0);
    EXPECT_EQ(r.oscillators().incrementPerHz, 0.00014247585730565955);
    // The follower works in single precision and the parameter smoothers in double. Each expected
    // value has to be computed in the type the engine uses, since EXPECT_EQ allows no rounding
    // difference.
    EXPECT_EQ(r.envelopeFollower().shapeSmoother.samplePeriod, 1.0f / 44100.0f);
    EXPECT_EQ(r.renderMarker(), 0);
    EXPECT_FALSE(r.isResetPending());

    r.initialize(44100.0f);
    for (std::uint32_t j = 0; j < kNumberOfParameters; ++j) {
        EXPECT_EQ(r.parameterSmoother(j).coefficient, 0.00035606281737624805) << j;
        EXPECT_EQ(r.parameterSmoother(j).complement, 1.0 - 0.00035606281737624805) << j;
    }
    // 441 frames are 10 ms at 44100 Hz.
    EXPECT_EQ(r.envelopeFollower().windowLength, 441.0f);
    // Radians per frame for one hertz: a voice's frequency times this is its phase step.
    EXPECT_EQ(r.oscillators().incrementPerHz, 6.283185307179586 / 44100.0);
    EXPECT_EQ(r.monitorValue(), 0.0f);
}

TEST(RenderPipelineValues, OscillatorModeSelection) {
    struct Case {
        float value;
        int mode;
    };
    // The number after the last mode falls back to the first, as every value outside does.
    constexpr float kPastTheLast = static_cast<float>(kNumberOfModes);
    // The fraction is dropped, not rounded: 1.9 gives 1 and 2.99 gives 2. 1e10 and -3e9 do not fit
    // a 32-bit int and NaN fits no integer, and converting such a float is undefined in C++, so
    // the range has to be settled before the conversion.
    const Case cases[] = {{0.0f, 0},  {0.99f, 0}, {1.0f, 1},  {1.9f, 1},         {2.0f, 2},
                          {2.5f, 2},  {2.99f, 2}, {-1.0f, 0}, {kPastTheLast, 0}, {-0.9f, 0},
                          {-1.5f, 0}, {1e10f, 0}, {-3e9f, 0}, {NAN, 0},          {INFINITY, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(oscillatorModeFor(c.value), c.mode) << c.value;

    // Through render: only the selected oscillator runs; the others keep their state.
    const Case rendered[] = {{1.9f, 1}, {2.5f, 2}, {kPastTheLast, 0}, {-1.0f, 0}};
    const std::vector<float> in = testSignal(512, testSeed());
    for (const Case& c : rendered) {
        // A new harness for each case, because a phase left by an earlier mode would look like an
        // oscillator that ran.
        Harness h;
        std::vector<float> l(512), r(512);
        h.params[kParamOscillatorMode] = c.value;
        h.run(kStereo, in, in, l, r, {512});
        for (int mode = 0; mode < static_cast<int>(kNumberOfModes); ++mode)
            for (int v = 0; v < static_cast<int>(kMaxVoices); ++v)
                EXPECT_EQ(h.engine.oscillators().voice(mode, v).phaseInSteps != 0.0,
                          mode == c.mode && v < static_cast<int>(kModes[mode].voiceCount))
                    << c.value << ": mode " << mode << " voice " << v;
    }
}

// gtest builds a new fixture object for each test and rate, so a test may overwrite left or right,
// as several do, without affecting the others.
class RenderPipelineAtRate : public ::testing::TestWithParam<float> {
  protected:
    std::vector<float> left = testSignal(kFrames, testSeed());
    // Another seed than left's, so that swapped or merged channels change the result.
    std::vector<float> right = testSignal(kFrames, testSeed() + 1, 0.7f);

    // One pipeline at this rate through kFrames frames in the given block lengths.
    Rendered render(const Channels& c, const std::vector<std::uint32_t>& lengths,
                    void (*configure)(float (&)[kNumberOfParameters]) = nullptr,
                    float* monitorAfter = nullptr) {
        // Each call starts from a new engine, so two results can differ only through the layout,
        // the block lengths, the controls or the current left and right.
        Harness h(GetParam());
        // The controls must be in place before the first block: that block starts at the stored
        // values, so there is no glide from the defaults in the output.
        if (configure) configure(h.params);
        Rendered out{std::vector<float>(kFrames), std::vector<float>(kFrames)};
        h.run(c, left, right, out.left, out.right, lengths);
        // This is the value from the last block, so it depends on where that block began and not
        // just on the signal.
        if (monitorAfter) *monitorAfter = h.engine.monitorValue();
        return out;
    }
};

INSTANTIATE_TEST_SUITE_P(Rates, RenderPipelineAtRate,
                         ::testing::Values(11025.0f, 22050.0f, 44100.0f, 48000.0f, 88200.0f,
                                           96000.0f, 192000.0f));

// Host blocks of any length, including empty ones, give exactly one block's output, in each
// mode and with the quantiser working.
TEST_P(RenderPipelineAtRate, BlockSplitsGiveBitIdenticalOutput) {
    using Configure = void (*)(float(&)[kNumberOfParameters]);
    // Lambdas without captures convert to the plain function pointer that render takes. Controls a
    // lambda does not set keep the harness's defaults; the depth is tried with both signs, since
    // it can raise or lower the frequency.
    const Configure configurations[] = {
        [](float(&p)[kNumberOfParameters]) { p[kParamOscillatorEnvDepth] = 0.6f; },
        [](float(&p)[kNumberOfParameters]) {
            p[kParamOscillatorMode] = 1.0f;
            p[kParamEnvelopeResolution] = 0.35f;
            p[kParamEnvelopeCurve] = 0.7f;
            p[kParamOscillatorEnvDepth] = -0.8f;
            p[kParamDryWetBalance] = 0.4f;
        },
        [](float(&p)[kNumberOfParameters]) {
            p[kParamOscillatorMode] = 2.0f;
            p[kParamEnvelopeTime] = 0.05f;
            p[kParamEnvelopeCurve] = -0.6f;
            p[kParamOscillatorEnvDepth] = 1.0f;
            p[kParamEnvelopeSensitivity] = 1.0f;
        }};
    // The first four lists cover the 9000 frames exactly; the short ones are repeated until the
    // end, {511, 0} with an empty block after each full one. Lengths such as 255, 256 and 513 put
    // the seams on and beside powers of two.
    const std::vector<std::vector<std::uint32_t>> splits = {
        {1, 8999}, {0, 5000, 0, 4000}, {255, 1, 8744}, {256, 513, 8231}, {64}, {511, 0}, {1}};
    for (const Configure configure : configurations) {
        const Rendered whole = render(kStereo, {kFrames}, configure);
        for (const auto& split : splits) {
            const Rendered parts = render(kStereo, split, configure);
            // firstDifference gives -1 when nothing differs, otherwise the place to look. ASSERT
            // stops at the first bad split, as later ones would add little.
            ASSERT_EQ(firstDifference(parts.left, whole.left), -1) << split[0];
            ASSERT_EQ(firstDifference(parts.right, whole.right), -1) << split[0];
        }
    }
}

// The monitor after a block is the shaped envelope at the block's first frame: frame-by-frame
// rendering reads that envelope off, and every other split must agree with it.
TEST_P(RenderPipelineAtRate, MonitorIsTheShapedEnvelopeAtEachBlocksFirstFrame) {
    Harness single(GetParam());
    single.params[kParamEnvelopeResolution] = 0.2f;
    std::vector<float> shapedAt(3000), l(3000), r(3000);
    // With blocks of one frame, each frame is the first of its block, so the monitor yields the
    // envelope at every index.
    for (std::size_t i = 0; i < 3000; ++i) {
        single.block(kStereo, left, right, l, r, i, 1);
        shapedAt[i] = single.engine.monitorValue();
    }
    // Without this, an envelope stuck at 0 would let the comparisons below succeed without testing
    // anything.
    EXPECT_GT(*std::max_element(shapedAt.begin(), shapedAt.end()), 0.0f);

    Harness h(GetParam());
    h.params[kParamEnvelopeResolution] = 0.2f;
    std::vector<float> hl(3000), hr(3000);
    std::mt19937 rng(testSeed());
    std::size_t start = 0;
    while (start < 3000) {
        // The draw is cut to what is left: at start 2900 a draw of 400 becomes 100. A draw of 0
        // leaves start where it is and the loop draws again, so empty blocks fall at arbitrary
        // positions.
        const auto n = static_cast<std::uint32_t>(
            std::min<std::size_t>(std::uniform_int_distribution<int>(0, 700)(rng), 3000 - start));
        // Read before the block, because an empty block has no first frame and must leave the
        // previous value standing.
        const float before = h.engine.monitorValue();
        h.block(kStereo, left, right, hl, hr, start, n);
        if (n == 0)
            ASSERT_TRUE(sameBits(h.engine.monitorValue(), before));
        else
            ASSERT_TRUE(sameBits(h.engine.monitorValue(), shapedAt[start])) << start;
        start += n;
    }
    EXPECT_EQ(firstDifference(hl, l), -1);
}

TEST_P(RenderPipelineAtRate, InPlaceEqualsOutOfPlace) {
    for (const Channels& c : {kMono, kMonoToStereo, kStereo}) {
        Harness separate(GetParam()), inPlace(GetParam());
        // A partial mix needs the input and the oscillator together, so an engine that wrote its
        // output before it had finished with the input would give a different result here.
        separate.params[kParamDryWetBalance] = inPlace.params[kParamDryWetBalance] = 0.7f;
        std::vector<float> l(kFrames), r(kFrames);
        separate.run(c, left, right, l, r, {333});
        // Working copies, since rendering overwrites them and the next layout needs left and right
        // intact.
        std::vector<float> bufL = left, bufR = c.inputs == 2 ? right : left;
        inPlace.run(c, bufL, bufR, bufL, bufR, {333});
        EXPECT_EQ(firstDifference(bufL, l), -1) << c.inputs << "->" << c.outputs;
        // With one output the right buffers are not rendered into and start out different, zeros
        // against a copy of left, so they cannot be compared.
        if (c.outputs == 2) {
            EXPECT_EQ(firstDifference(bufR, r), -1) << c.inputs << "->" << c.outputs;
        }
    }
}

TEST_P(RenderPipelineAtRate, DryOnlyPassesTheInputThroughUnclipped) {
    std::vector<float> loud = left;
    for (float& v : loud)
        v *= 3.0f; // beyond +-2: only the follower's own copy is clipped
    // render reads the fixture's members, so the loud signal has to replace left itself.
    left = loud;
    for (const Channels& c : {kMono, kMonoToStereo, kStereo}) {
        const Rendered out =
            render(c, {500}, [](float(&p)[kNumberOfParameters]) { p[kParamDryWetBalance] = 0.0f; });
        EXPECT_EQ(firstDifference(out.left, left), -1) << c.inputs << "->" << c.outputs;
        if (c.outputs == 2) {
            // With one input, the right output carries the left signal.
            EXPECT_EQ(firstDifference(out.right, c.inputs == 2 ? right : left), -1);
        }
    }
}

TEST_P(RenderPipelineAtRate, MonoInputToStereoEqualsTheSameSignalOnBothChannels) {
    const Rendered single = render(kMonoToStereo, {480});
    EXPECT_EQ(firstDifference(single.left, single.right), -1);
    // Done after the first render on purpose: right still held a different signal then, so a mono
    // layout that read it would not match the two renders below.
    right = left;
    const Rendered doubled = render(kStereo, {480});
    EXPECT_EQ(firstDifference(single.left, doubled.left), -1);
    const Rendered mono = render(kMono, {480});
    EXPECT_EQ(firstDifference(single.left, mono.left), -1);
}

// x and -x cancel exactly in floating point, so the follower sees pure silence although both
// channels are loud, and the output is the dry share alone.
TEST_P(RenderPipelineAtRate, OppositeChannelsGiveNoEnvelopes) {
    for (std::size_t i = 0; i < kFrames; ++i)
        right[i] = -left[i];
    Harness h(GetParam());
    h.params[kParamDryWetBalance] = 0.6f;
    std::vector<float> l(kFrames), r(kFrames);
    h.run(kStereo, left, right, l, r, {512});
    EXPECT_EQ(h.engine.monitorValue(), 0.0f);
    EXPECT_EQ(h.engine.envelopeFollower().rampValue, 0.0f);
    EXPECT_EQ(h.engine.envelopeFollower().levelSmoother.stage2, 0.0f);
    // The float 0.6f is about 0.6000000238, which makes the dry gain about 0.3999999762. Starting
    // from the double 0.6 would give another gain and could break the exact comparison below,
    // where the product is formed in double and rounded once.
    const double dry = 1.0 - static_cast<double>(0.6f);
    for (std::size_t i = 0; i < kFrames; ++i) {
        ASSERT_EQ(l[i], static_cast<float>(dry * left[i])) << i;
        ASSERT_EQ(r[i], static_cast<float>(dry * right[i])) << i;
    }
}

TEST_P(RenderPipelineAtRate, FirstBlockRunsAtTheStoredValuesAndReinitialisingRisesFromZero) {
    Harness h(GetParam());
    const float values[kNumberOfParameters] = {0.3f, 0.8f, 0.1f, -0.4f, 1.0f, 0.9f, -0.2f, 0.55f};
    std::copy(std::begin(values), std::end(values), h.params);
    std::vector<float> l(kFrames), r(kFrames);
    h.block(kStereo, left, right, l, r, 0, 256);
    // The rows are doubles, so they are narrowed to float before being compared with the stored
    // values.
    for (std::uint32_t j = 0; j < kNumberOfParameters; ++j)
        EXPECT_EQ(static_cast<float>(h.engine.parameterSmoother(j).state), values[j]) << j;
    EXPECT_EQ(h.engine.renderMarker(), 100);

    // Initialise again with no reset: the rows start from 0.
    const EnvelopeFollower envelope = h.engine.envelopeFollower();
    // Clears the monitor and the rows but not the follower's running state, which is compared with
    // the copy taken just before.
    h.engine.initialize(GetParam());
    EXPECT_EQ(h.engine.monitorValue(), 0.0f);
    EXPECT_EQ(h.engine.envelopeFollower().rampValue, envelope.rampValue);
    EXPECT_EQ(h.engine.envelopeFollower().shapeSmoother.stage2, envelope.shapeSmoother.stage2);
    // One frame exactly: a first step from 0 gives value times coefficient, about 0.8 * 0.000356 =
    // 0.000285 at 44100 Hz for the second row. A snap would give 0.8, and further frames would no
    // longer fit this simple product.
    h.block(kStereo, left, right, l, r, 256, 1);
    for (std::uint32_t j = 0; j < kNumberOfParameters; ++j) {
        const ParameterSmoother& s = h.engine.parameterSmoother(j);
        EXPECT_EQ(s.state, static_cast<double>(values[j]) * s.coefficient) << j;
    }
    EXPECT_EQ(h.engine.renderMarker(), 100);
    EXPECT_FALSE(h.engine.isResetPending());
}

TEST_P(RenderPipelineAtRate, ResetSnapsTheRowsWhileTheEnvelopesRunOn) {
    Harness reset(GetParam()), plain(GetParam());
    std::vector<float> l(kFrames), r(kFrames);
    reset.run(kStereo, left, right, l, r, {4000});
    plain.run(kStereo, left, right, l, r, {4000});

    // Changed only after both have run alike, so that the reset is the sole difference: one engine
    // jumps to the new values, the other glides.
    for (Harness* h : {&reset, &plain}) {
        h->params[kParamOscillatorFrequency] = 0.1f;
        h->params[kParamEnvelopeSensitivity] = 0.0f;
    }
    reset.engine.requestReset();
    EXPECT_TRUE(reset.engine.isResetPending());
    const std::size_t start = kFrames - 4000;
    reset.block(kStereo, left, right, l, r, start, 0); // served even by an empty block
    EXPECT_FALSE(reset.engine.isResetPending());
    EXPECT_EQ(reset.engine.parameterSmoother(kParamOscillatorFrequency).state,
              static_cast<double>(0.1f));
    reset.block(kStereo, left, right, l, r, start, 700);
    plain.block(kStereo, left, right, l, r, start, 700);

    const EnvelopeFollower& a = reset.engine.envelopeFollower();
    const EnvelopeFollower& b = plain.engine.envelopeFollower();
    // The ramp and the level come before the sensitivity has any effect, so they agree; the shaped
    // stage comes after it and must not.
    EXPECT_EQ(a.rampValue, b.rampValue);
    EXPECT_EQ(a.levelSmoother.stage2, b.levelSmoother.stage2);
    EXPECT_NE(a.shapeSmoother.stage2, 0.0f);
    EXPECT_NE(a.shapeSmoother.stage2, b.shapeSmoother.stage2) << "sensitivity snapped only in one";
    // Compared as a float because 700 steps towards the same target may round the double's last
    // bits; straight after the snap the double itself had to match.
    EXPECT_EQ(static_cast<float>(reset.engine.parameterSmoother(kParamOscillatorFrequency).state),
              0.1f);
    // 700 frames last longest at 11025 Hz, about 63 ms, and even then the gliding row must still
    // be above 0.2 on its way to 0.1.
    EXPECT_GT(plain.engine.parameterSmoother(kParamOscillatorFrequency).state, 0.2);
}

TEST_P(RenderPipelineAtRate, EmptyBlocksLeaveEveryRunningStateUnchanged) {
    Harness h(GetParam()), copy(GetParam());
    h.params[kParamOscillatorMode] = copy.params[kParamOscillatorMode] = 1.0f;
    std::vector<float> l(kFrames, 5.0f), r(kFrames, 5.0f);
    h.run(kStereo, left, right, l, r, {1000});
    copy.run(kStereo, left, right, l, r, {1000});
    const float monitor = h.engine.monitorValue();
    // The mode changes in h but not in copy, so an empty block that moved the mode's row or
    // touched an oscillator would set the two apart.
    for (float mode : {0.0f, 1.0f, 2.0f}) {
        h.params[kParamOscillatorMode] = mode;
        h.block(kStereo, left, right, l, r, 0, 0);
    }
    EXPECT_TRUE(sameBits(h.engine.monitorValue(), monitor));
    expectSameRunningState(h.engine, copy.engine, "after empty blocks ");
}

// Depth 0: the frequency control ignores the envelope (so the sensitivity leaves the output
// alone) while the monitor still follows it.
TEST_P(RenderPipelineAtRate, DepthZeroKeepsTheFrequencyButNotTheMonitor) {
    float lowMonitor = 0.0f, highMonitor = 0.0f;
    // Neither render sets the depth, so this test relies on its default being 0.
    const Rendered low = render(
        kStereo, {512}, [](float(&p)[kNumberOfParameters]) { p[kParamEnvelopeSensitivity] = 0.0f; },
        &lowMonitor);
    const Rendered high = render(
        kStereo, {512}, [](float(&p)[kNumberOfParameters]) { p[kParamEnvelopeSensitivity] = 1.0f; },
        &highMonitor);
    EXPECT_EQ(firstDifference(low.left, high.left), -1);
    // Shows that the sensitivity did reach the follower; otherwise equal outputs would prove
    // nothing.
    EXPECT_NE(lowMonitor, highMonitor);
}

TEST_P(RenderPipelineAtRate, NegativeDepthLowersTheFrequencyDownToTheFloor) {
    Harness h(GetParam());
    h.params[kParamOscillatorFrequency] = 0.2f;
    h.params[kParamOscillatorEnvDepth] = -1.0f;
    h.params[kParamEnvelopeSensitivity] = 1.0f;
    h.params[kParamEnvelopeTime] = 0.0f;
    // A constant level lets the envelope settle, so the last frame still sits on the 20 Hz floor:
    // at 44100 Hz a step of about 0.00285 radians.
    const std::vector<float> loud(kFrames, 1.5f);
    std::vector<float> l(kFrames), r(kFrames);
    h.run(kStereo, loud, loud, l, r, {512});
    EXPECT_EQ(h.engine.oscillators().voice(0, 0).lastIncrement,
              20.0 * h.engine.oscillators().incrementPerHz);
}

// A rate a float holds only approximately is rounded once and used the same way everywhere.
TEST(RenderPipelineValues, RateIsTakenOnceAsAFloat) {
    const double rate = 44100.3;
    // Floats near 44100 are 1/256 apart, so 44100.3 becomes 44100.30078125. The expected values
    // below start from that number, widened to double where the engine divides in double.
    const float sr = static_cast<float>(rate);
    RenderPipeline r;
    r.initialize(sr);
    EXPECT_EQ(r.oscillators().incrementPerHz, 6.283185307179586 / static_cast<double>(sr));
    EXPECT_EQ(r.parameterSmoother(3).samplePeriod, 1.0 / static_cast<double>(sr));
    EXPECT_EQ(r.envelopeFollower().stepScale, 100.0f / sr);
}

// The storage keeps any finite value, however far out of range. None may drive a running state
// to infinity or NaN: those states outlive the value, reset and re-initialisation, so the
// output would stay NaN. "Envelope Time" past 1 runs at the 2 Hz corner of 1.
TEST(RenderPipelineValues, FarOutOfRangeValuesLeaveEveryStateFinite) {
    struct Case {
        std::uint32_t id;
        float value;
    };
    // 3e38 is just under the largest float, about 3.4e38, so merely doubling it in single
    // precision gives infinity.
    const Case cases[] = {{kParamEnvelopeTime, 1.5f},         {kParamEnvelopeTime, 3.6f},
                          {kParamEnvelopeTime, 1e30f},        {kParamEnvelopeTime, -1e30f},
                          {kParamEnvelopeResolution, -1e19f}, {kParamEnvelopeResolution, -3e38f},
                          {kParamEnvelopeSensitivity, 3e38f}, {kParamOscillatorEnvDepth, -3e38f}};
    const std::vector<float> input = testSignal(44100, testSeed(), 1.0f);
    for (const Case& c : cases) {
        // A new engine each time, so that a state spoilt by one value is not blamed on the next.
        Harness h;
        h.params[c.id] = c.value;
        std::vector<float> outL(input.size()), outR(input.size());
        h.run(kMono, input, input, outL, outR, {512});
        const EnvelopeFollower& f = h.engine.envelopeFollower();
        for (const TwoStageSmoother* s : {&f.shapeSmoother, &f.outputSmoother, &f.levelSmoother})
            EXPECT_TRUE(std::isfinite(s->stage1) && std::isfinite(s->stage2))
                << c.id << " at " << c.value;
        EXPECT_TRUE(std::isfinite(h.engine.monitorValue())) << c.id << " at " << c.value;
        EXPECT_TRUE(std::isfinite(h.engine.oscillators().voice(0, 0).phaseInSteps))
            << c.id << " at " << c.value;
        const auto bad =
            std::find_if(outL.begin(), outL.end(), [](float x) { return !std::isfinite(x); });
        EXPECT_EQ(bad, outL.end())
            << c.id << " at " << c.value << ", frame " << (bad - outL.begin());
    }
    EXPECT_EQ(envelopeCorner(1.5f), 2.0f);
    EXPECT_EQ(envelopeCorner(-1.0f), 3186.0f); // below the range the corner rises on
    // The step count stops at the largest finite float instead of becoming infinite.
    EXPECT_EQ(quantiserSteps(-3e38f), 3.4028234663852886e38f);
}

// Reset requests and monitor reads arrive from another thread while render runs (the case the
// thread-sanitizer build checks): the monitor always reads as a value a block stored, and a
// request that raced with the last block is served by the next one.
TEST(RenderPipelineThreads, ResetAndMonitorFromAnotherThread) {
    Harness h;
    h.params[kParamEnvelopeResolution] = 0.3f;
    const std::vector<float> in = testSignal(256, testSeed());
    std::vector<float> l(256), r(256);
    std::atomic<bool> done{false};
    // The lambda holds h and done by reference, so the thread must be joined before either goes
    // out of scope.
    std::thread control([&] {
        for (int i = 0; i < 20000 && !done.load(); ++i) {
            h.engine.requestReset();
            const float m = h.engine.monitorValue();
            // Written as a negated range so that NaN fails too: both comparisons are false for it.
            if (!(m >= 0.0f && m <= 1.33f)) std::abort();
        }
    });
    for (int b = 0; b < 400; ++b)
        h.block(kStereo, in, in, l, r, 0, 256);
    done = true;
    control.join();
    // Read after the join, when no further request can arrive. Whether one is left over depends on
    // timing, so both outcomes are accepted.
    const bool raced = h.engine.isResetPending();
    h.block(kStereo, in, in, l, r, 0, 0);
    EXPECT_FALSE(h.engine.isResetPending());
    // The rows are sure to equal the controls exactly only if that empty block had a request to
    // serve.
    if (raced) {
        for (std::uint32_t j = 0; j < kNumberOfParameters; ++j)
            EXPECT_EQ(h.engine.parameterSmoother(j).state, static_cast<double>(h.params[j]));
    }
}
