// Envelope follower: the peak ramp, window lengths per sample rate, the quantiser, the time
// corner and the independence of the level envelope from the shaping controls.
#include "EngineTestSupport.h"

#include "engine/EnvelopeFollower.h"

#include <gtest/gtest.h>

using namespace enginetest;

namespace {
// Runs an envelope follower on constant and generated inputs and checks its peak ramp, its two
// envelopes, its constants and its quantiser against worked-out numbers. beginBlock turns time and
// resolution into block settings; process takes those with the sample and control rows and writes
// a shaped and a level envelope. The ramp tests call peakRamp directly, without beginBlock. Window
// count, peaks and ramp value carry over between calls, so a test that needs a cleared state
// builds a new follower.
EnvelopeFollower followerAt(float sr) {
    EnvelopeFollower f;
    f.setSampleRate(sr);
    return f;
}
} // namespace

TEST(EnvelopeFollower, ConstantsAt44100) {
    EnvelopeFollower f = followerAt(44100.0f);
    EXPECT_EQ(f.windowLength, 441.0f);
    EXPECT_EQ(f.stepScale, 100.0f / 44100.0f);
    EXPECT_EQ(f.levelSmoother.samplePeriod, 1.0f / 44100.0f);
    f.beginBlock(0.5f, 1.0f);
    // A 400 Hz corner gives period / (1 / (2 pi 400) + period) = 0.00002268 / (0.00039789 +
    // 0.00002268), about 0.0539. The output smoother shares this corner; the time setting moves
    // neither of the two.
    EXPECT_FLOAT_EQ(f.levelSmoother.coefficient, 0.05391756f);
    EXPECT_EQ(f.outputSmoother.coefficient, f.levelSmoother.coefficient);
    EXPECT_EQ(f.levelSmoother.complement, 1.0f - f.levelSmoother.coefficient);

    struct Corner {
        float time, hertz;
    };
    // The corner falls with the cube of 1 - time: at 0.5 it is 0.125 * 398 + 2 = 51.75 Hz.
    for (const Corner c : {Corner{0.0f, 400.0f}, Corner{0.5f, 51.75f}, Corner{1.0f, 2.0f}})
        EXPECT_EQ(envelopeCorner(c.time), c.hertz) << c.time;
}

// From a cleared state a constant magnitude of 1: flat for the first window, a straight rise
// over the second, a hold, and after the input falls silent a straight fall one window late.
TEST(EnvelopeFollower, PeakRampOfAConstantMagnitudeThenSilence) {
    EnvelopeFollower f = followerAt(44100.0f);
    std::vector<float> mono(3000, 1.0f), ramp(3000);
    for (int i = 882; i < 3000; ++i)
        mono[i] = 0.0f;                 // the third window (frames 882..1322) is silent
    // Steps of 700 cut through the 441-frame windows, so the count and the running peak have to
    // survive from one call to the next.
    for (int i = 0; i < 3000; i += 700) // any block split gives the same ramp
        f.peakRamp(mono.data() + i, ramp.data() + i, std::min(700, 3000 - i));

    for (int i = 0; i < 440; ++i)
        ASSERT_EQ(ramp[i], 0.0f) << i;
    // The count reaches 441 on frame 440. The new slope, (1 - 0) * stepScale, is already added on
    // that same frame.
    EXPECT_EQ(ramp[440], f.stepScale);
    for (int i = 441; i <= 880; ++i)
        ASSERT_EQ(ramp[i], ramp[i - 1] + f.stepScale) << i;
    // 441 additions of 100 / 44100 make 1 only up to float rounding, hence a tolerance here but
    // exact equality between neighbouring frames.
    EXPECT_NEAR(ramp[880], 1.0f, 1e-4f);
    // The second window closes on frame 881 with the same peak as the first, so the slope becomes
    // 0 and the ramp holds.
    for (int i = 881; i < 1322; ++i)
        ASSERT_EQ(ramp[i], ramp[880]) << i;
    // The silent third window is known only when it closes on frame 1322; from there the slope is
    // (0 - 1) * stepScale for 441 frames.
    for (int i = 1322; i <= 1762; ++i)
        ASSERT_LT(ramp[i], ramp[i - 1]) << i;
    EXPECT_NEAR(ramp[1762], 0.0f, 1e-4f);
    // With equal peaks again the slope is 0, so the ramp keeps whatever rounding residue it ended
    // on instead of snapping to 0.
    for (int i = 1763; i < 3000; ++i)
        ASSERT_EQ(ramp[i], ramp[1762]) << i;
}

TEST(EnvelopeFollower, WindowsCloseWhereTheCountReachesTheLength) {
    struct Rate {
        float sr, windowLength;
        int firstClose; // the frame that closes the first window
    };
    // A fractional length closes on the first whole count at or above it: 110.25 needs a count of
    // 111, which is frame 110, while 441 is met exactly on frame 440.
    const Rate rates[] = {{11025.0f, 110.25f, 110}, {22050.0f, 220.5f, 220},
                          {44100.0f, 441.0f, 440},  {48000.0f, 480.0f, 479},
                          {96000.0f, 960.0f, 959},  {192000.0f, 1920.0f, 1919}};
    for (const Rate& r : rates) {
        EnvelopeFollower f = followerAt(r.sr);
        EXPECT_EQ(f.windowLength, r.windowLength) << r.sr;
        std::vector<float> mono(4000, 0.5f), ramp(4000);
        f.peakRamp(mono.data(), ramp.data(), 4000);
        EXPECT_EQ(ramp[r.firstClose - 1], 0.0f) << r.sr;
        EXPECT_EQ(ramp[r.firstClose], 0.5f * f.stepScale) << r.sr;
        // The count restarts from 0 and carries no fraction over, so both windows are equally
        // long: at 11025 Hz, frames 0 to 110 and 111 to 221. Equal peaks then stop the ramp on the
        // closing frame.
        const int secondClose = 2 * r.firstClose + 1;
        EXPECT_EQ(ramp[secondClose], ramp[secondClose - 1]) << r.sr;
        EXPECT_NE(ramp[secondClose - 1], ramp[secondClose - 2]) << r.sr;
    }
}

TEST(EnvelopeFollower, InputBeyondTwoCountsAsTwo) {
    EnvelopeFollower f = followerAt(44100.0f);
    const EnvelopeBlockSettings s = f.beginBlock(0.5f, 1.0f);
    // 500 frames let one 441-frame window close, without which previousPeak would still be 0. The
    // curve has its own row because process writes the clipped values back into it.
    std::vector<float> mono(500, 5.0f), rows(500, 0.5f), curveRow(500, 3.0f), shaped(500),
        level(500);
    mono[10] = -7.0f;
    f.process(s, mono.data(), rows.data(), rows.data(), curveRow.data(), shaped.data(),
              level.data(), 500);
    EXPECT_EQ(mono[0], 2.0f);
    EXPECT_EQ(mono[10], -2.0f);
    EXPECT_EQ(f.previousPeak, 2.0f);
    EXPECT_EQ(curveRow[0], 1.0f) << "the curve row is clipped in place";
    for (float v : level)
        ASSERT_LE(v, 1.0f);
}

TEST(EnvelopeFollower, LevelEnvelopeIgnoresTheShapingControls) {
    struct Setting {
        float time, resolution, sensitivity, curve;
    };
    const Setting settings[] = {{0.5f, 1.0f, 0.5f, 0.0f},
                                {0.0f, 0.0f, 1.0f, 1.0f},
                                {1.0f, 0.3f, 0.0f, -1.0f},
                                {0.9f, 0.999f, 0.2f, 0.4f}};
    const std::vector<float> input = testSignal(6000, testSeed());
    std::vector<float> reference, referenceShaped;
    for (const Setting& setting : settings) {
        EnvelopeFollower f = followerAt(48000.0f);
        // process clips the samples in place, so each setting starts from a fresh copy of the
        // input.
        std::vector<float> mono = input, shaped(input.size()), level(input.size());
        std::vector<float> resolution(input.size(), setting.resolution);
        std::vector<float> sensitivity(input.size(), setting.sensitivity);
        std::vector<float> curveRow(input.size(), setting.curve);
        const EnvelopeBlockSettings s = f.beginBlock(setting.time, setting.resolution);
        f.process(s, mono.data(), resolution.data(), sensitivity.data(), curveRow.data(),
                  shaped.data(), level.data(), static_cast<int>(input.size()));
        if (reference.empty()) {
            reference = level;
            referenceShaped = shaped;
            continue;
        }
        EXPECT_EQ(firstDifference(level, reference), -1) << setting.sensitivity;
        // The shaped envelope must differ, which proves that the controls took effect and that the
        // equal level envelopes mean something.
        EXPECT_NE(firstDifference(shaped, referenceShaped), -1) << setting.sensitivity;
    }
}

TEST(EnvelopeFollower, QuantiserLevels) {
    EXPECT_EQ(quantiserSteps(0.0f), 3.0f);
    EXPECT_EQ(quantiserSteps(1.0f), 20.0f);
    EXPECT_LT(quantiserSteps(0.999f), 20.0f);
    EXPECT_GT(quantiserSteps(0.999f), 19.9f);

    // Resolution 0: the levels 0, 1/3, 2/3 and 1, with 1 exactly for an input of 1.
    for (int i = 0; i <= 1000; ++i) {
        // The value is floor(x * (steps + 0.99)) / steps. With 3 steps, 0.25 gives floor(0.9975) =
        // 0 and 0.251 gives floor(1.0015) / 3 = 1/3; an input of 1 gives floor(3.99) / 3 = 1.
        const float q = quantise(static_cast<float>(i) / 1000.0f, 3.0f);
        ASSERT_TRUE(q == 0.0f || q == 1.0f / 3.0f || q == 2.0f / 3.0f || q == 1.0f) << i;
    }
    EXPECT_EQ(quantise(1.0f, 3.0f), 1.0f);
    EXPECT_EQ(quantise(0.0f, 3.0f), 0.0f);

    // A fractional number of steps puts the top level above 1.
    EXPECT_FLOAT_EQ(quantise(1.0f, 7.25f), 8.0f / 7.25f);
    float highest = 0.0f;
    for (int i = 0; i <= 20000; ++i) {
        const float r = static_cast<float>(i) / 20000.0f;
        // The worst case lies just past 3.01 steps, where floor(steps + 0.99) first becomes 4: 4 /
        // 3.01 = 1.3289. The sweep is fine enough to land close to that jump.
        highest = std::max(highest, quantise(1.0f, quantiserSteps(r)));
    }
    EXPECT_NEAR(highest, 1.3289f, 2e-4f);

    // Only a raw resolution strictly below 1 turns the quantiser on.
    EnvelopeFollower f = followerAt(44100.0f);
    EXPECT_FALSE(f.beginBlock(0.5f, 1.0f).quantise);
    EXPECT_FALSE(f.beginBlock(0.5f, 1.5f).quantise);
    EXPECT_TRUE(f.beginBlock(0.5f, 0.99999f).quantise);
}

TEST(EnvelopeFollower, ZeroFramesLeaveTheRunningStateAlone) {
    EnvelopeFollower f = followerAt(44100.0f);
    std::vector<float> mono = testSignal(1000, 7), rows(1000, 0.3f), shaped(1000), level(1000);
    f.process(f.beginBlock(0.2f, 0.4f), mono.data(), rows.data(), rows.data(), rows.data(),
              shaped.data(), level.data(), 1000);
    const EnvelopeFollower before = f;
    // beginBlock repeats the same settings, so it recomputes the same coefficients and a changed
    // byte would point to process.
    f.process(f.beginBlock(0.2f, 0.4f), mono.data(), rows.data(), rows.data(), rows.data(),
              shaped.data(), level.data(), 0);
    EXPECT_EQ(std::memcmp(&f, &before, sizeof f), 0);
}
