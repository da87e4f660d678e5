// Render pipeline: parameter smoothing, dry copies and mono, the envelope follower, the
// frequency control, the selected oscillator and the dry/wet mix.
#include "engine/RenderPipeline.h"

#include "engine/BlockPrimitives.h"

#include <Accelerate/Accelerate.h>

namespace {
constexpr std::int32_t kRenderedMarker = 100;

void clearOscillators(SineOscillator& sine, RingOscillator& ring, PhaseOscillator& phase,
                      double incrementPerHz)
{
    sine = SineOscillator{};
    ring = RingOscillator{};
    phase = PhaseOscillator{};
    sine.incrementPerHz = incrementPerHz;
    ring.incrementPerHz = incrementPerHz;
    phase.incrementPerHz = incrementPerHz;
}
} // namespace

int oscillatorModeFor(float mode)
{
    // Out of the int32 range (or NaN) the conversion is undefined in C++; such values pick the
    // sine, as every value other than 1 and 2 does.
    if (!(mode > -2147483648.0f && mode < 2147483648.0f))
        return 0;
    const auto truncated = static_cast<std::int32_t>(mode);
    return truncated == 1 || truncated == 2 ? truncated : 0;
}

struct RenderPipeline::BlockConstants {
    double targets[kNumberOfParameters];
    EnvelopeBlockSettings envelope;
    int mode;
};

RenderPipeline::RenderPipeline()
{
    clearOscillators(sineOscillator, ringOscillator, phaseOscillator, kConstructionIncrementPerHz);
}

void RenderPipeline::initialize(float sampleRate)
{
    monitor.store(0.0f, std::memory_order_relaxed);
    const double sr = static_cast<double>(sampleRate);
    for (ParameterSmoother& s : parameterSmoothers) {
        s.samplePeriod = 1.0 / sr;
        s.coefficient = s.samplePeriod / (kParameterTimeConstant + s.samplePeriod);
        s.complement = 1.0 - s.coefficient;
        s.state = 0.0;
    }
    follower.setSampleRate(sampleRate);
    clearOscillators(sineOscillator, ringOscillator, phaseOscillator, kTwoPi / sr);
}

void RenderPipeline::requestReset()
{
    resetPending.store(true, std::memory_order_release);
}

float RenderPipeline::monitorValue() const
{
    return monitor.load(std::memory_order_relaxed);
}

void RenderPipeline::render(const float (&params)[kNumberOfParameters], const float* const* in,
                            std::uint32_t numIn, float* const* out, std::uint32_t numOut,
                            std::uint32_t n)
{
    if (firstRenderMarker != kRenderedMarker) {
        firstRenderMarker = kRenderedMarker;
        resetPending.store(true, std::memory_order_relaxed);
    }

    const float* inL = in[0];
    const float* inR = numIn == 2 ? in[1] : in[0];
    float* outL = out[0];
    float* outR = numOut == 2 ? out[1] : nullptr; // null: the mono path

    float p[kNumberOfParameters];
    for (std::uint32_t j = 0; j < kNumberOfParameters; ++j)
        p[j] = params[j];

    // exchange, so that a request arriving while this block runs is never lost.
    if (resetPending.exchange(false, std::memory_order_acq_rel)) {
        for (std::uint32_t j = 0; j < kNumberOfParameters; ++j)
            parameterSmoothers[j].state = static_cast<double>(p[j]);
    }
    if (n == 0)
        return;

    BlockConstants block;
    for (std::uint32_t j = 0; j < kNumberOfParameters; ++j)
        block.targets[j] = static_cast<double>(p[j]) * parameterSmoothers[j].coefficient;
    block.envelope = follower.beginBlock(p[kParamEnvelopeTime], p[kParamEnvelopeResolution]);
    block.mode = oscillatorModeFor(p[kParamOscillatorMode]);

    for (std::uint32_t start = 0; start < n; start += kRunLength) {
        const int count = static_cast<int>(n - start < kRunLength ? n - start : kRunLength);
        renderRun(block, inL + start, inR + start, outL + start, outR ? outR + start : nullptr,
                  count, start == 0);
    }
}

void RenderPipeline::renderRun(const BlockConstants& block, const float* inL, const float* inR,
                               float* outL, float* outR, int n, bool first)
{
    float rows[kNumberOfParameters][kRunLength];
    float dryL[kRunLength];
    float dryR[kRunLength];
    float mono[kRunLength];
    float shaped[kRunLength];
    float level[kRunLength];
    float oscillator[kRunLength];

    for (std::uint32_t j = 0; j < kNumberOfParameters; ++j) {
        ParameterSmoother& smoother = parameterSmoothers[j];
        double state = smoother.state;
        const double complement = smoother.complement;
        const double target = block.targets[j];
        for (int i = 0; i < n; ++i) {
            state = state * complement + target;
            rows[j][i] = static_cast<float>(state);
        }
        smoother.state = state;
    }

    if (outR) {
        for (int i = 0; i < n; ++i) {
            dryL[i] = inL[i];
            dryR[i] = inR[i];
            mono[i] = (inR[i] + inL[i]) * 0.5f;
        }
    } else {
        for (int i = 0; i < n; ++i) {
            dryL[i] = inL[i];
            mono[i] = inL[i];
        }
    }

    follower.process(block.envelope, mono, rows[kParamEnvelopeResolution],
                     rows[kParamEnvelopeSensitivity], rows[kParamEnvelopeCurve], shaped, level, n);
    if (first)
        monitor.store(shaped[0], std::memory_order_relaxed);

    vDSP_vmul(shaped, 1, rows[kParamOscillatorEnvDepth], 1, shaped, 1,
              static_cast<vDSP_Length>(n));
    float* frequency = rows[kParamOscillatorFrequency];
    sum(frequency, shaped, frequency, n);
    limit(0.0f, 1.0f, frequency, n);

    switch (block.mode) {
    case 1: ringOscillator.processBlock(frequency, n, oscillator); break;
    case 2: phaseOscillator.processBlock(frequency, n, oscillator); break;
    default: sineOscillator.processBlock(frequency, n, oscillator); break;
    }

    const float* wetRow = rows[kParamDryWetBalance];
    for (int i = 0; i < n; ++i) {
        const float w = wetRow[i];
        const float wet = (level[i] * oscillator[i]) * w;
        const double dry = 1.0 - static_cast<double>(w);
        outL[i] = static_cast<float>(dry * static_cast<double>(dryL[i]) + static_cast<double>(wet));
        if (outR)
            outR[i] = static_cast<float>(dry * static_cast<double>(dryR[i]) +
                                         static_cast<double>(wet));
    }
}
