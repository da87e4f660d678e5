// The effect core every format wraps: bypass, leaving bypass, the split at parameter events,
// a new start and the denormal mode, each held against the render pipeline driven by hand.
#include "EngineTestSupport.h"

#include "engine/EffectCore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

using namespace enginetest;

namespace {
constexpr float kRate = 48000.0f;
constexpr std::uint32_t kBlock = 700;

struct Signals {
    std::vector<float> inL, inR, outL, outR;
    explicit Signals(std::uint32_t n)
        : inL(testSignal(n, testSeed())), inR(testSignal(n, testSeed() + 1)), outL(n, 7.0f),
          outR(n, 7.0f) {}
};

void process(EffectCore& core, Signals& s, const Channels& c, std::uint32_t n,
             ParameterEvent* events = nullptr, std::uint32_t count = 0) {
    const float* in[2] = {s.inL.data(), s.inR.data()};
    float* out[2] = {s.outL.data(), s.outR.data()};
    core.process(in, c.inputs, out, c.outputs, n, events, count);
}

void render(RenderPipeline& p, const float (&params)[kNumberOfParameters], Signals& s,
            const Channels& c, std::uint32_t start, std::uint32_t n) {
    const DenormalGuard guard;
    const float* in[2] = {s.inL.data() + start, s.inR.data() + start};
    float* out[2] = {s.outL.data() + start, s.outR.data() + start};
    p.render(params, in, c.inputs, out, c.outputs, n);
}

void working(float (&p)[kNumberOfParameters]) {
    defaults(p);
    p[kParamEnvelopeCurve] = 0.3f;
    p[kParamEnvelopeResolution] = 0.6f;
    p[kParamOscillatorEnvDepth] = 0.5f;
    p[kParamDryWetBalance] = 0.8f;
}

void setAll(EffectCore& core, const float (&p)[kNumberOfParameters]) {
    for (std::uint32_t j = 0; j < kNumberOfParameters; ++j)
        ASSERT_TRUE(core.setParameter(j, p[j]));
}

bool sameOutputs(const Signals& a, const Signals& b) {
    return firstDifference(a.outL, b.outL) == -1 && firstDifference(a.outR, b.outR) == -1;
}

bool sameState(RenderPipeline& a, RenderPipeline& b) {
    for (std::uint32_t j = 0; j < kNumberOfParameters; ++j)
        if (a.parameterSmoother(j).state != b.parameterSmoother(j).state) return false;
    return std::memcmp(&a.envelopeFollower(), &b.envelopeFollower(), sizeof(EnvelopeFollower)) ==
               0 &&
           std::memcmp(&a.oscillators(), &b.oscillators(), sizeof(OscillatorBank)) == 0 &&
           sameBits(a.monitorValue(), b.monitorValue());
}
} // namespace

// Output c is input c (a mono input feeds both), in place or not; events still move the
// parameters; the engine does not run.
TEST(EffectCore, BypassPassesTheInputAndRunsNothing) {
    const Channels layouts[] = {{1, 1}, {1, 2}, {2, 2}};
    for (const Channels& c : layouts) {
        for (bool inPlace : {false, true}) {
            SCOPED_TRACE(std::to_string(c.inputs) + " to " + std::to_string(c.outputs) +
                         (inPlace ? " in place" : ""));
            EffectCore core, untouched;
            core.start(kRate);
            untouched.start(kRate);
            Signals s(kBlock), before(kBlock);
            process(core, s, c, kBlock);
            process(untouched, before, c, kBlock);
            core.setBypass(true);
            if (inPlace) {
                s.outL = s.inL;
                s.outR = s.inR;
            }
            const std::vector<float> inL = s.inL, inR = s.inR;
            float* out[2] = {s.outL.data(), s.outR.data()};
            const float* in[2] = {inPlace ? s.outL.data() : s.inL.data(),
                                  inPlace ? s.outR.data() : s.inR.data()};
            ParameterEvent events[] = {{3, kParamOscillatorMode, 2.0f},
                                       {kBlock, kParamDryWetBalance, 0.25f}};
            core.process(in, c.inputs, out, c.outputs, kBlock, events, 2);
            EXPECT_EQ(firstDifference(s.outL, inL), -1);
            if (c.outputs == 2) {
                EXPECT_EQ(firstDifference(s.outR, c.inputs == 2 ? inR : inL), -1);
            }
            EXPECT_EQ(core.parameters()[kParamOscillatorMode], 2.0f);
            EXPECT_EQ(core.parameters()[kParamDryWetBalance], 0.25f);
            EXPECT_TRUE(sameState(core.pipeline(), untouched.pipeline()));
        }
    }
}

// Back from bypass the smoothers start at the values then current, as after a host's reset;
// a bypass switched off while already off changes nothing.
TEST(EffectCore, LeavingBypassResumesFromTheCurrentValues) {
    const Channels stereo{2, 2};
    float first[kNumberOfParameters], later[kNumberOfParameters];
    working(first);
    working(later);
    later[kParamOscillatorFrequency] = 0.9f;
    later[kParamEnvelopeSensitivity] = 1.0f;
    for (bool bypass : {true, false}) {
        SCOPED_TRACE(bypass ? "through bypass" : "without bypass");
        EffectCore core;
        core.start(kRate);
        RenderPipeline reference;
        reference.initialize(kRate);
        Signals s(2 * kBlock), expected(2 * kBlock);
        setAll(core, first);
        process(core, s, stereo, kBlock);
        render(reference, first, expected, stereo, 0, kBlock);
        core.setBypass(bypass);
        setAll(core, later);
        core.setBypass(false);
        if (bypass) reference.requestReset();
        const float* in[2] = {s.inL.data() + kBlock, s.inR.data() + kBlock};
        float* out[2] = {s.outL.data() + kBlock, s.outR.data() + kBlock};
        core.process(in, 2, out, 2, kBlock);
        render(reference, later, expected, stereo, kBlock, kBlock);
        EXPECT_TRUE(sameOutputs(s, expected));
        EXPECT_TRUE(sameState(core.pipeline(), reference));
    }
}

// Events, given out of order, take effect at their frames: the block renders in the slices
// between them, events at one frame apply in the order given, a refused value leaves the last
// good one, and those at or past the end hold from the next block on.
TEST(EffectCore, EventsSplitTheBlockAtTheirFrames) {
    const Channels layouts[] = {{1, 1}, {2, 2}};
    for (const Channels& c : layouts) {
        SCOPED_TRACE(std::to_string(c.inputs) + " to " + std::to_string(c.outputs));
        ParameterEvent events[] = {
            {450, kParamOscillatorMode, 1.0f},      {0, kParamOscillatorFrequency, 0.7f},
            {120, kParamOscillatorEnvDepth, -0.4f}, {450, kParamOscillatorMode, 2.0f},
            {120, kParamDryWetBalance, NAN},        {699, kParamEnvelopeCurve, -0.5f},
            {kBlock, kParamDryWetBalance, 0.1f},    {5000, kParamEnvelopeTime, 0.0f},
            {120, kParamOscillatorFrequency, 0.2f},
        };
        EffectCore core;
        core.start(kRate);
        float p[kNumberOfParameters];
        working(p);
        setAll(core, p);
        Signals s(kBlock), expected(kBlock);
        process(core, s, c, kBlock, events, 9);

        RenderPipeline reference;
        reference.initialize(kRate);
        p[kParamOscillatorFrequency] = 0.7f;
        render(reference, p, expected, c, 0, 120);
        p[kParamOscillatorEnvDepth] = -0.4f;
        p[kParamOscillatorFrequency] = 0.2f;
        render(reference, p, expected, c, 120, 330);
        p[kParamOscillatorMode] = 2.0f;
        render(reference, p, expected, c, 450, 249);
        p[kParamEnvelopeCurve] = -0.5f;
        render(reference, p, expected, c, 699, 1);
        EXPECT_TRUE(sameOutputs(s, expected));
        EXPECT_TRUE(sameState(core.pipeline(), reference));

        p[kParamDryWetBalance] = 0.1f;
        p[kParamEnvelopeTime] = 0.0f;
        for (std::uint32_t j = 0; j < kNumberOfParameters; ++j)
            EXPECT_EQ(core.parameters()[j], p[j]) << j;
    }
}

// An empty block still serves a pending reset, and events at frame 0 of it apply before.
TEST(EffectCore, EmptyBlockServesAPendingReset) {
    EffectCore core;
    core.start(kRate);
    ParameterEvent event{0, kParamOscillatorFrequency, 0.9f};
    Signals s(1);
    process(core, s, {1, 1}, 0, &event, 1);
    EXPECT_FALSE(core.pipeline().isResetPending());
    EXPECT_EQ(core.pipeline().parameterSmoother(kParamOscillatorFrequency).state, 0.9f);
}

// After start, whatever came before, the core renders as a fresh one.
TEST(EffectCore, StartEqualsAFreshInstance) {
    const Channels stereo{2, 2};
    EffectCore used, fresh;
    used.start(44100.0f);
    float p[kNumberOfParameters];
    working(p);
    setAll(used, p);
    Signals s(kBlock), expected(kBlock);
    process(used, s, stereo, kBlock);
    used.setBypass(true);
    used.start(kRate);
    EXPECT_FALSE(used.isBypassed());
    fresh.start(kRate);
    process(used, s, stereo, kBlock);
    process(fresh, expected, stereo, kBlock);
    EXPECT_TRUE(sameOutputs(s, expected));
    EXPECT_TRUE(sameState(used.pipeline(), fresh.pipeline()));
}

#if defined(__x86_64__) || defined(__i386__)
// The core flushes denormals while it renders and gives the caller its own mode back.
TEST(EffectCore, RestoresTheCallersDenormalMode) {
    constexpr unsigned kControlBits = ~0x3Fu; // not the exception flags the render raises
    EffectCore core;
    core.start(kRate);
    Signals s(kBlock);
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(saved & ~0x8040u); // FTZ and DAZ off
    const unsigned callers = _mm_getcsr();
    process(core, s, {2, 2}, kBlock);
    const unsigned after = _mm_getcsr();
    _mm_setcsr(saved);
    EXPECT_EQ(after & kControlBits, callers & kControlBits);
}
#endif
