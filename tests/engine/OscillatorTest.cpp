// Oscillator bank: closed forms from a cleared state, phase continuity across a frequency
// jump, block splits, zero-length blocks and the frequency maps.
#include "EngineTestSupport.h"

#include "engine/Oscillators.h"

#include <gtest/gtest.h>

using namespace enginetest;

namespace {
constexpr double kIncrement44100 = 0.00014247585730565955;

template <class Oscillator>
std::vector<float> runBlocks(Oscillator& o, std::vector<float> control,
                             const std::vector<int>& lengths) {
    std::vector<float> out(control.size(), 99.0f);
    int start = 0;
    for (int n : lengths) {
        o.processBlock(control.data() + start, n, out.data() + start);
        start += n;
    }
    return out;
}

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
        float span, floor, at0, atHalf, at1;
    };
    const Map maps[] = {{kSineSpan, kSineFloor, 20.0f, 1267.5f, 10000.0f},
                        {kRingFirstSpan, kRingFirstFloor, 20.0f, 267.5f, 2000.0f},
                        {kRingSecondSpan, kRingSecondFloor, 20.0f, 642.5f, 5000.0f},
                        {kModulatorSpan, kModulatorFloor, 40.0f, 60.0f, 200.0f},
                        {kCarrierSpan, kCarrierFloor, 20.0f, 267.5f, 2000.0f}};
    for (const Map& m : maps) {
        EXPECT_EQ(mapFrequency(0.0f, m.span, m.floor), m.at0);
        EXPECT_EQ(mapFrequency(0.5f, m.span, m.floor), m.atHalf);
        EXPECT_EQ(mapFrequency(1.0f, m.span, m.floor), m.at1);
    }
    EXPECT_EQ(SineOscillator{}.incrementPerHz, kIncrement44100);
}

TEST(Oscillators, SineAtControlZeroFollowsTheClosedForm) {
    SineOscillator o;
    const int n = 44100;
    std::vector<float> control(n, 0.0f), out(n);
    o.processBlock(control.data(), n, out.data());
    EXPECT_EQ(out[0], 0.0f);
    for (int i = 0; i < n; ++i) {
        const float expected = static_cast<float>(0.5 * std::sin(i * 20.0 * kTwoPi / 44100.0));
        ASSERT_NEAR(out[i], expected, 2e-7f) << i;
    }
}

TEST(Oscillators, RingAtControlZeroIsNeverNegative) {
    RingOscillator o;
    const int n = 10000;
    std::vector<float> control(n, 0.0f), out(n);
    o.processBlock(control.data(), n, out.data());
    for (int i = 0; i < n; ++i) {
        ASSERT_GE(out[i], 0.0f) << i;
        const double s = std::sin(i * 20.0 * kTwoPi / 44100.0);
        ASSERT_NEAR(out[i], 0.5 * s * s, 2e-7) << i;
    }
}

TEST(Oscillators, PhaseStartsAtTheOffsetOfTwentyFiveRadians) {
    PhaseOscillator o;
    float control[3] = {0.0f, 0.0f, 0.0f}, out[3];
    o.processBlock(control, 3, out);
    EXPECT_EQ(out[0], static_cast<float>(0.5 * std::sin(25.0)));
    EXPECT_NEAR(out[0], -0.0661759f, 1e-7f);
    const double m1 = std::sin(40.0 * kIncrement44100);
    EXPECT_NEAR(out[1], 0.5 * std::sin(20.0 * kIncrement44100 + m1 * 25.0 + 25.0), 1e-7);
}

// A jump from 0 to 1: the jump frame still advances by the old 20 Hz increment, the frames
// after it by the 10 kHz one.
TEST(Oscillators, FrequencyJumpKeepsThePhaseContinuous) {
    SineOscillator o;
    std::vector<float> control(20, 0.0f), out(20);
    for (int i = 10; i < 20; ++i)
        control[i] = 1.0f;
    o.processBlock(control.data(), 20, out.data());
    const double slow = 20.0 * kIncrement44100, fast = 10000.0 * kIncrement44100;
    for (int i = 0; i < 20; ++i) {
        const double phase = i <= 10 ? i * slow : 10 * slow + (i - 10) * fast;
        ASSERT_NEAR(out[i], 0.5 * std::sin(phase), 1e-7) << i;
    }
    EXPECT_NEAR(o.lastIncrement * o.phaseInSteps, 10 * slow + 9 * fast, 1e-12);
}

TEST(Oscillators, ControlOneRunsAtTenKilohertzEvenAtLowRates) {
    SineOscillator o;
    o.incrementPerHz = kTwoPi / 11025.0;
    std::vector<float> control(64, 1.0f), out(64);
    o.processBlock(control.data(), 64, out.data());
    EXPECT_EQ(o.lastIncrement, 10000.0 * (kTwoPi / 11025.0));
    EXPECT_NEAR(out[5], 0.5 * std::sin(5 * 10000.0 * kTwoPi / 11025.0), 1e-7);
}

TEST(Oscillators, SplitBlocksEqualOneBlockAndEmptyBlocksChangeNothing) {
    std::vector<float> control = sweepControl(1300, testSeed());
    const std::vector<std::vector<int>> splits = {
        {1300},          {0, 1300},      {1, 1299},    {255, 1, 1044},
        {256, 256, 788}, {257, 0, 1043}, {1299, 1, 0}, {100, 100, 100, 100, 900}};

    auto check = [&](auto fresh, const char* name) {
        auto whole = fresh;
        const std::vector<float> reference = runBlocks(whole, control, {1300});
        for (const auto& split : splits) {
            auto o = fresh;
            EXPECT_EQ(firstDifference(runBlocks(o, control, split), reference), -1)
                << name << " split starting " << split[0];
            EXPECT_EQ(std::memcmp(&o, &whole, sizeof o), 0) << name;
        }
        auto o = whole;
        float untouched = 42.0f;
        o.processBlock(control.data(), 0, &untouched);
        o.processBlock(control.data(), -3, &untouched);
        EXPECT_EQ(untouched, 42.0f);
        EXPECT_EQ(std::memcmp(&o, &whole, sizeof o), 0) << name;
    };
    check(SineOscillator{}, "sine");
    check(RingOscillator{}, "ring");
    check(PhaseOscillator{}, "phase");
}
