// Oscillator bank: closed forms from a cleared state, phase continuity across a frequency
// jump, block splits, zero-length blocks and the frequency maps.
#include "EngineTestSupport.h"

#include "engine/Oscillators.h"

#include <gtest/gtest.h>

using namespace enginetest;

namespace {
// Runs oscillator banks over known control rows and compares their output and stored phase with
// sines computed directly, or with a second run of the bank. The closed forms hold because a new
// bank starts at phase zero, so a test must build its own bank rather than reuse one. Phase
// carries over from one processBlock call to the next, which is what makes many short calls
// comparable with one long one. The constant is 2 pi / 44100, the radians that one hertz adds per
// frame at 44.1 kHz.
constexpr double kIncrement44100 = 0.00014247585730565955;

constexpr int kPure = 0, kRing = 1, kPhase = 2;

// control is taken by value, so the caller's row stays the same for the next split whatever
// processBlock does with its own. The lengths must add up to no more than control.size(); 99 marks
// frames that no block wrote.
std::vector<float> runBlocks(OscillatorBank& o, int mode, std::vector<float> control,
                             const std::vector<int>& lengths) {
    std::vector<float> out(control.size(), 99.0f);
    int start = 0;
    for (int n : lengths) {
        o.processBlock(mode, control.data() + start, n, out.data() + start);
        start += n;
    }
    return out;
}

// A random walk from 0.3 with steps of at most 0.01, held within 0 to 1, so the frequency keeps
// changing from frame to frame.
std::vector<float> sweepControl(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> step(-0.01f, 0.01f);
    std::vector<float> c(n);
    float x = 0.3f;
    for (float& v : c) {
        x = std::min(1.0f, std::max(0.0f, x + step(rng)));
        v = x;
    }
    return c;
}
} // namespace

TEST(Oscillators, FrequencyMaps) {
    struct Map {
        int mode, voice;
        const char* role;
        float at0, atHalf, at1;
    };
    // The middle column shows a cubic map, span * x^3 + floor: for the sine, 0.125 * 9980 + 20 =
    // 1267.5. At 1 the result is span + floor.
    const Map maps[] = {{kPure, 0, "sine", 20.0f, 1267.5f, 10000.0f},
                        {kRing, 0, "first sine", 20.0f, 267.5f, 2000.0f},
                        {kRing, 1, "second sine", 20.0f, 642.5f, 5000.0f},
                        {kPhase, 0, "carrier", 20.0f, 267.5f, 2000.0f},
                        {kPhase, 1, "modulator", 40.0f, 60.0f, 200.0f}};
    for (const Map& m : maps) {
        const VoiceDescriptor& v = kModes[m.mode].voices[m.voice];
        EXPECT_STREQ(v.role, m.role);
        EXPECT_EQ(mapFrequency(0.0f, v.span, v.floor), m.at0) << m.role;
        EXPECT_EQ(mapFrequency(0.5f, v.span, v.floor), m.atHalf) << m.role;
        EXPECT_EQ(mapFrequency(1.0f, v.span, v.floor), m.at1) << m.role;
    }
    EXPECT_EQ(OscillatorBank{}.incrementPerHz, kIncrement44100);
}

TEST(Oscillators, SineAtControlZeroFollowsTheClosedForm) {
    OscillatorBank o;
    const int n = 44100;
    std::vector<float> control(n, 0.0f), out(n);
    o.processBlock(kPure, control.data(), n, out.data());
    EXPECT_EQ(out[0], 0.0f);
    for (int i = 0; i < n; ++i) {
        const float expected = static_cast<float>(0.5 * std::sin(i * 20.0 * kTwoPi / 44100.0));
        ASSERT_NEAR(out[i], expected, 2e-7f) << i;
    }
}

TEST(Oscillators, RingAtControlZeroIsNeverNegative) {
    OscillatorBank o;
    const int n = 10000;
    std::vector<float> control(n, 0.0f), out(n);
    o.processBlock(kRing, control.data(), n, out.data());
    for (int i = 0; i < n; ++i) {
        ASSERT_GE(out[i], 0.0f) << i;
        // At control 0 both ring voices run at 20 Hz in step, so their product is a squared sine.
        const double s = std::sin(i * 20.0 * kTwoPi / 44100.0);
        ASSERT_NEAR(out[i], 0.5 * s * s, 2e-7) << i;
    }
}

TEST(Oscillators, PhaseStartsAtTheOffsetOfTwentyFiveRadians) {
    OscillatorBank o;
    float control[3] = {0.0f, 0.0f, 0.0f}, out[3];
    o.processBlock(kPhase, control, 3, out);
    EXPECT_EQ(out[0], static_cast<float>(0.5 * std::sin(25.0)));
    EXPECT_NEAR(out[0], -0.0661759f, 1e-7f);
    // The modulator's sine is scaled by 25 and offset by 25. In frame 0 that sine is 0, which
    // leaves the bare offset; in frame 1 the modulator has advanced by one 40 Hz step.
    const double m1 = std::sin(40.0 * kIncrement44100);
    EXPECT_NEAR(out[1], 0.5 * std::sin(20.0 * kIncrement44100 + m1 * 25.0 + 25.0), 1e-7);
}

// A jump from 0 to 1: the jump frame still advances by the old 20 Hz increment, the frames
// after it by the 10 kHz one.
TEST(Oscillators, FrequencyJumpKeepsThePhaseContinuous) {
    OscillatorBank o;
    std::vector<float> control(20, 0.0f), out(20);
    for (int i = 10; i < 20; ++i)
        control[i] = 1.0f;
    o.processBlock(kPure, control.data(), 20, out.data());
    const double slow = 20.0 * kIncrement44100, fast = 10000.0 * kIncrement44100;
    for (int i = 0; i < 20; ++i) {
        const double phase = i <= 10 ? i * slow : 10 * slow + (i - 10) * fast;
        ASSERT_NEAR(out[i], 0.5 * std::sin(phase), 1e-7) << i;
    }
    // The state holds the phase of the last frame rendered, counted in steps of the current
    // increment: 10 slow steps are worth 0.02 fast ones, so phaseInSteps is about 9.02.
    const VoiceState& v = o.voice(kPure, 0);
    EXPECT_NEAR(v.lastIncrement * v.phaseInSteps, 10 * slow + 9 * fast, 1e-12);
}

TEST(Oscillators, ControlOneRunsAtTenKilohertzEvenAtLowRates) {
    OscillatorBank o;
    // Half of this rate is 5512.5 Hz, so 10 kHz lies above it and the increment must still not be
    // held back.
    o.incrementPerHz = kTwoPi / 11025.0;
    std::vector<float> control(64, 1.0f), out(64);
    o.processBlock(kPure, control.data(), 64, out.data());
    EXPECT_EQ(o.voice(kPure, 0).lastIncrement, 10000.0 * (kTwoPi / 11025.0));
    EXPECT_NEAR(out[5], 0.5 * std::sin(5 * 10000.0 * kTwoPi / 11025.0), 1e-7);
}

TEST(Oscillators, SplitBlocksEqualOneBlockAndEmptyBlocksChangeNothing) {
    std::vector<float> control = sweepControl(1300, testSeed());
    // Each split adds up to 1300. Between them they cover empty blocks at the start, middle and
    // end, single frames, and cuts on either side of 256.
    const std::vector<std::vector<int>> splits = {
        {1300},          {0, 1300},      {1, 1299},    {255, 1, 1044},
        {256, 256, 788}, {257, 0, 1043}, {1299, 1, 0}, {100, 100, 100, 100, 900}};

    for (int mode = 0; mode < static_cast<int>(kNumberOfModes); ++mode) {
        const char* name = kModes[mode].name;
        OscillatorBank whole;
        const std::vector<float> reference = runBlocks(whole, mode, control, {1300});
        for (const auto& split : splits) {
            OscillatorBank o;
            EXPECT_EQ(firstDifference(runBlocks(o, mode, control, split), reference), -1)
                << name << " split starting " << split[0];
            // Equal output could hide a state that drifts apart later, so the banks themselves
            // must match byte for byte.
            EXPECT_EQ(std::memcmp(&o, &whole, sizeof o), 0) << name;
        }
        OscillatorBank o = whole;
        float untouched = 42.0f;
        o.processBlock(mode, control.data(), 0, &untouched);
        o.processBlock(mode, control.data(), -3, &untouched);
        EXPECT_EQ(untouched, 42.0f);
        EXPECT_EQ(std::memcmp(&o, &whole, sizeof o), 0) << name;
    }
}
