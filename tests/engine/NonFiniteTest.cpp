// No finite setting, however absurd, may turn a running state non-finite: those states
// outlive the value, every reset and every re-initialisation, so one such block would leave
// the output NaN for good. And a non-finite value the engine already holds (a host that slipped
// one past every check) is gone after Reset or Initialize.
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

using namespace enginetest;

namespace {
constexpr Channels kStereo{2, 2};

// The first running state that is not finite, or null.
const char* nonFiniteState(RenderPipeline& e) {
    for (std::uint32_t j = 0; j < kNumberOfParameters; ++j)
        if (!std::isfinite(e.parameterSmoother(j).state)) return "parameter smoother";
    const EnvelopeFollower& f = e.envelopeFollower();
    for (const TwoStageSmoother* s : {&f.shapeSmoother, &f.outputSmoother, &f.levelSmoother})
        if (!std::isfinite(s->stage1) || !std::isfinite(s->stage2)) return "envelope smoother";
    for (float v : {f.previousPeak, f.rampStep, f.windowPeak, f.windowCounter, f.rampValue})
        if (!std::isfinite(v)) return "peak ramp";
    for (const Oscillator& o : e.oscillators().modes)
        for (const VoiceState& v : o.voices)
            if (!std::isfinite(v.phaseInSteps) || !std::isfinite(v.lastIncrement)) return "voice";
    if (!std::isfinite(e.monitorValue())) return "monitor";
    return nullptr;
}

bool allFinite(const std::vector<float>& x) {
    return std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); });
}

constexpr float kHuge = std::numeric_limits<float>::max();

// Each parameter at each far value, held long enough for the smoothers to settle on it (so both
// the gliding and the settled rows see it), over a signal and over silence, in every mode.
TEST(NonFinite, NoFiniteSettingMakesAStateNonFinite) {
    const float values[] = {1e30f, -1e30f, kHuge, -kHuge, 1e19f, -1e19f};
    const std::vector<float> signal = testSignal(2 * 22050, testSeed() + 31, 1.2f);
    const std::vector<float> silence(signal.size(), 0.0f);
    for (std::uint32_t id = 0; id < kNumberOfParameters; ++id) {
        for (float value : values) {
            for (int mode = 0; mode < static_cast<int>(kNumberOfModes); ++mode) {
                for (const std::vector<float>* input : {&signal, &silence}) {
                    SCOPED_TRACE(std::string(kParameters[id].name) + " at " +
                                 std::to_string(value) + " mode " + std::to_string(mode) +
                                 (input == &silence ? " silence" : " signal"));
                    Harness h(22050.0f);
                    h.params[kParamOscillatorMode] = static_cast<float>(mode);
                    h.params[kParamEnvelopeResolution] = 0.5f;
                    h.params[kParamOscillatorEnvDepth] = 0.6f;
                    h.params[id] = value;
                    std::vector<float> outL(input->size()), outR(input->size());
                    h.run(kStereo, *input, *input, outL, outR, {512, 100});
                    const char* bad = nonFiniteState(h.engine);
                    ASSERT_EQ(bad, nullptr) << bad;
                    // Back to ordinary values: the output is finite from the first frame
                    // (a wet weight near the largest float may overflow the mix while it
                    // glides back, which is the value's own doing, not a poisoned state).
                    defaults(h.params);
                    h.run(kStereo, *input, *input, outL, outR, {512});
                    if (std::fabs(value) <= 1e30f) {
                        ASSERT_TRUE(allFinite(outL) && allFinite(outR));
                    }
                }
            }
        }
    }
}

// A non-finite value that reached the engine poisons its running states; Reset and Initialize
// must each leave none of it, and the following audio is finite.
TEST(NonFinite, ResetAndInitializeClearWhatANonFiniteValueLeft) {
    const float values[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};
    const std::vector<float> signal = testSignal(4096, testSeed() + 32, 1.2f);
    for (std::uint32_t id = 0; id < kNumberOfParameters; ++id) {
        for (float value : values) {
            for (bool initialize : {false, true}) {
                SCOPED_TRACE(std::string(kParameters[id].name) + " at " + std::to_string(value) +
                             (initialize ? ", then Initialize" : ", then Reset"));
                Harness h;
                h.params[kParamEnvelopeResolution] = 0.5f;
                h.params[kParamOscillatorMode] = static_cast<float>(id % kNumberOfModes);
                h.params[id] = value;
                std::vector<float> outL(signal.size()), outR(signal.size());
                h.run(kStereo, signal, signal, outL, outR, {512});
                defaults(h.params);
                h.params[kParamOscillatorMode] = static_cast<float>(id % kNumberOfModes);
                if (initialize)
                    h.engine.initialize(44100.0f);
                else
                    h.engine.requestReset();
                h.run(kStereo, signal, signal, outL, outR, {512});
                const char* bad = nonFiniteState(h.engine);
                ASSERT_EQ(bad, nullptr) << bad;
                ASSERT_TRUE(allFinite(outL) && allFinite(outR));
            }
        }
    }
}

// Clearing touches only what is not finite: Reset and Initialize of a healthy engine keep its
// envelope running exactly as before.
TEST(NonFinite, ResetKeepsFiniteEnvelopeStateAsItIs) {
    Harness a, b;
    const std::vector<float> signal = testSignal(3000, testSeed() + 33);
    std::vector<float> l(3000), r(3000);
    a.run(kStereo, signal, signal, l, r, {300});
    b.run(kStereo, signal, signal, l, r, {300});
    a.engine.requestReset();
    a.engine.initialize(44100.0f);
    b.engine.initialize(44100.0f);
    a.block(kStereo, signal, signal, l, r, 0, 0);
    EXPECT_EQ(std::memcmp(&a.engine.envelopeFollower(), &b.engine.envelopeFollower(),
                          sizeof(EnvelopeFollower)),
              0);
}

} // namespace
