// Render pipeline: parameter smoothing, dry copies and mono, the envelope follower, the
// frequency control, the selected oscillator and the dry/wet mix.
#include "engine/RenderPipeline.h"

#include "engine/BlockPrimitives.h"

#include <Accelerate/Accelerate.h>

#include <cmath>

// Elementwise passes get an AVX2 copy beside the baseline one, picked when the program loads;
// both perform the same IEEE operations lane by lane, so their results are identical. The
// pick runs during relocation, before a sanitizer's runtime is up (ThreadSanitizer crashes
// there), so sanitizer builds keep the baseline copy only.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) &&                             \
    !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
#define VRELL_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define VRELL_VECTOR_CLONES
#endif

namespace {
constexpr std::int32_t kRenderedMarker = 100;

// limit() for one value: lo below lo, hi above hi, else x (NaN stays NaN). Written as a min
// then a max, which the compiler turns into minss/maxss instead of data-dependent branches.
inline float clip(float x, float lo, float hi) {
    const float upper = hi < x ? hi : x;
    return lo > upper ? lo : upper;
}

void clearOscillators(SineOscillator& sine, RingOscillator& ring, PhaseOscillator& phase,
                      double incrementPerHz) {
    sine = SineOscillator{};
    ring = RingOscillator{};
    phase = PhaseOscillator{};
    sine.incrementPerHz = incrementPerHz;
    ring.incrementPerHz = incrementPerHz;
    phase.incrementPerHz = incrementPerHz;
}
} // namespace

int oscillatorModeFor(float mode) {
    // Out of the int32 range (or NaN) the conversion is undefined in C++; such values pick the
    // sine, as every value other than 1 and 2 does.
    if (!(mode > -2147483648.0f && mode < 2147483648.0f)) return 0;
    const auto truncated = static_cast<std::int32_t>(mode);
    return truncated == 1 || truncated == 2 ? truncated : 0;
}

struct RenderPipeline::BlockConstants {
    double targets[kNumberOfParameters];
    EnvelopeBlockSettings envelope;
    int mode;
};

RenderPipeline::RenderPipeline() {
    clearOscillators(sineOscillator, ringOscillator, phaseOscillator, kConstructionIncrementPerHz);
}

void RenderPipeline::initialize(float sampleRate) {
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

void RenderPipeline::requestReset() {
    resetPending.store(true, std::memory_order_release);
}

float RenderPipeline::monitorValue() const {
    return monitor.load(std::memory_order_relaxed);
}

void RenderPipeline::render(const float (&params)[kNumberOfParameters], const float* const* in,
                            std::uint32_t numIn, float* const* out, std::uint32_t numOut,
                            std::uint32_t n) {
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
    if (n == 0) return;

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

// One run of at most kRunLength frames. The many loop-carried recurrences (eight parameter
// smoothers, the peak ramp, three two-stage smoothers, the voices) would each cost a full
// pass of dependent operations if run one after another; here independent ones share a frame
// loop so that their latencies overlap: the parameter smoothers with the peak ramp, the time
// smoother with the level smoother, the output smoother with the voices. Everything without
// a recurrence (input, sensitivity and curve, quantiser, modulation, mix) runs as plain
// passes the compiler vectorises, between them the vector power and sine. Every value goes
// through the same operations in the same order as the pass-by-pass form, so the result is
// identical bit for bit. When the parameters have settled the rows are constants handed to
// the stages, and the peak ramp runs in chunks beside the time and level smoothers of the
// chunk before (the vector power in between).
namespace {

struct RunScratch {
    float resolution[RenderPipeline::kRunLength];
    float sensitivity[RenderPipeline::kRunLength];
    float curveShape[RenderPipeline::kRunLength];
    float frequency[RenderPipeline::kRunLength];
    float depth[RenderPipeline::kRunLength];
    float wet[RenderPipeline::kRunLength];
    float dryL[RenderPipeline::kRunLength];
    float dryR[RenderPipeline::kRunLength];
    float magnitude[RenderPipeline::kRunLength]; // |mono| after the input clip
    float ramp[RenderPipeline::kRunLength];
    float shaped[RenderPipeline::kRunLength];
    float exponent[RenderPipeline::kRunLength];
    float steps[RenderPipeline::kRunLength];
    float level[RenderPipeline::kRunLength];
    double phases[2 * RenderPipeline::kRunLength]; // voice 1, then voice 2
};

// Dry copies, mono, the input clip and the magnitude the peak detector takes.
VRELL_VECTOR_CLONES void inputPass(const float* inL, const float* inR, RunScratch& r, int n) {
    if (inR) {
        for (int i = 0; i < n; ++i) {
            const float left = inL[i], right = inR[i];
            r.dryL[i] = left;
            r.dryR[i] = right;
            r.magnitude[i] = std::fabs(clip((right + left) * 0.5f, -2.0f, 2.0f));
        }
    } else {
        for (int i = 0; i < n; ++i) {
            r.dryL[i] = inL[i];
            r.magnitude[i] = std::fabs(clip(inL[i], -2.0f, 2.0f));
        }
    }
}

// Parameter rows and the peak ramp while the parameters glide. Once every smoother sits on
// its fixed point (state * complement + target == state, reached a second or two after a
// change) each row is that constant for the whole block, exactly what the recurrence would
// give, and the settled path of runFrames takes the constants instead (Smoothing false: the
// ramp alone).
template <bool Smoothing>
void detect(ParameterSmoother (&smoothers)[kNumberOfParameters],
            const double (&targets)[kNumberOfParameters], EnvelopeFollower& f, RunScratch& r,
            int n) {
    double state[kNumberOfParameters], complement[kNumberOfParameters];
    for (std::uint32_t j = 0; j < kNumberOfParameters; ++j) {
        state[j] = smoothers[j].state;
        complement[j] = smoothers[j].complement;
    }
    float counter = f.windowCounter, peak = f.windowPeak, previous = f.previousPeak;
    float step = f.rampStep, ramp = f.rampValue;
    const float length = f.windowLength, scale = f.stepScale;

    for (int i = 0; i < n; ++i) {
        if constexpr (Smoothing) {
            for (std::uint32_t j = 0; j < kNumberOfParameters; ++j)
                state[j] = state[j] * complement[j] + targets[j];
            r.resolution[i] = static_cast<float>(state[kParamEnvelopeResolution]);
            r.sensitivity[i] = static_cast<float>(state[kParamEnvelopeSensitivity]);
            r.curveShape[i] = static_cast<float>(state[kParamEnvelopeCurve]);
            r.frequency[i] = static_cast<float>(state[kParamOscillatorFrequency]);
            r.depth[i] = static_cast<float>(state[kParamOscillatorEnvDepth]);
            r.wet[i] = static_cast<float>(state[kParamDryWetBalance]);
        }
        r.ramp[i] =
            peakRampStep(counter, peak, previous, step, ramp, r.magnitude[i], length, scale);
    }

    if constexpr (Smoothing) {
        for (std::uint32_t j = 0; j < kNumberOfParameters; ++j)
            smoothers[j].state = state[j];
    }
    f.windowCounter = counter;
    f.windowPeak = peak;
    f.previousPeak = previous;
    f.rampStep = step;
    f.rampValue = ramp;
}

// Sensitivity, clip, curve exponents and, when the quantiser runs, its step counts.
VRELL_VECTOR_CLONES void shapePass(RunScratch& r, int n, bool withSteps) {
    for (int i = 0; i < n; ++i) {
        const float gained = static_cast<float>(
            static_cast<double>(r.ramp[i]) * (static_cast<double>(r.sensitivity[i]) * 3.0 + 1.0));
        r.shaped[i] = clip(gained, 0.0f, 1.0f);
        r.exponent[i] = curveExponent(clip(r.curveShape[i], -1.0f, 1.0f));
    }
    if (withSteps) {
        for (int i = 0; i < n; ++i)
            r.steps[i] = quantiserSteps(r.resolution[i]);
    }
}

// The same stages for a run where the rows are constants: the per-frame factors and
// exponents become one value each, computed by the same operations.
VRELL_VECTOR_CLONES void shapePassFixed(RunScratch& r, int begin, int n, float sensitivity,
                                        float curveShape) {
    const double gain = static_cast<double>(sensitivity) * 3.0 + 1.0;
    const float exponent = curveExponent(clip(curveShape, -1.0f, 1.0f));
    for (int i = begin; i < begin + n; ++i) {
        r.shaped[i] = clip(static_cast<float>(static_cast<double>(r.ramp[i]) * gain), 0.0f, 1.0f);
        r.exponent[i] = exponent;
    }
}

VRELL_VECTOR_CLONES void quantisePassFixed(RunScratch& r, int n, float steps) {
    for (int i = 0; i < n; ++i)
        r.shaped[i] = quantise(r.shaped[i], steps);
}

// Frequency and depth for the voice loop: per frame from the rows, or one constant each.
struct VaryingRows {
    const RunScratch& r;
    float frequency(int i) const { return r.frequency[i]; }
    float depth(int i) const { return r.depth[i]; }
};
struct FixedRows {
    float f, d;
    float frequency(int) const { return f; }
    float depth(int) const { return d; }
};

// One two-stage low-pass step of the smoother whose stages are s1 and s2.
inline float twoStage(float& s1, float& s2, float x, float a, float b) {
    s1 = s1 * b + x * a;
    s2 = s2 * b + a * s1;
    return s2;
}

// The level path's smoother, for a frame loop beside another stage.
struct LevelPath {
    float s1, s2, a, b;
    explicit LevelPath(const TwoStageSmoother& s)
        : s1(s.stage1), s2(s.stage2), a(s.coefficient), b(s.complement) {}
    void store(TwoStageSmoother& s) const {
        s.stage1 = s1;
        s.stage2 = s2;
    }
    float operator()(float ramp) { return clip(twoStage(s1, s2, ramp, a, b), 0.0f, 1.0f); }
};

// For settled runs: the time and level smoothers of one chunk beside the peak ramp of the
// next (Time, Ramp say which run), so that the ramp's chain overlaps theirs.
template <bool Time, bool Ramp>
void smoothAndRamp(EnvelopeFollower& f, RunScratch& r, int timeBegin, int rampBegin, int count) {
    float t1 = f.shapeSmoother.stage1, t2 = f.shapeSmoother.stage2;
    const float a = f.shapeSmoother.coefficient, b = f.shapeSmoother.complement;
    LevelPath level(f.levelSmoother);
    float counter = f.windowCounter, peak = f.windowPeak, previous = f.previousPeak;
    float step = f.rampStep, ramp = f.rampValue;
    const float length = f.windowLength, scale = f.stepScale;
    for (int k = 0; k < count; ++k) {
        if constexpr (Time) {
            const int i = timeBegin + k;
            r.shaped[i] = twoStage(t1, t2, r.shaped[i], a, b);
            r.level[i] = level(r.ramp[i]);
        }
        if constexpr (Ramp) {
            const int i = rampBegin + k;
            r.ramp[i] =
                peakRampStep(counter, peak, previous, step, ramp, r.magnitude[i], length, scale);
        }
    }
    if constexpr (Time) {
        f.shapeSmoother.stage1 = t1;
        f.shapeSmoother.stage2 = t2;
        level.store(f.levelSmoother);
    }
    if constexpr (Ramp) {
        f.windowCounter = counter;
        f.windowPeak = peak;
        f.previousPeak = previous;
        f.rampStep = step;
        f.rampValue = ramp;
    }
}

// Time smoothing beside the level smoother. The quantiser that follows has no recurrence and
// runs as its own vector pass instead of lengthening a frame loop with a floor and a division.
void smoothShape(EnvelopeFollower& f, RunScratch& r, int n) {
    float t1 = f.shapeSmoother.stage1, t2 = f.shapeSmoother.stage2;
    const float a = f.shapeSmoother.coefficient, b = f.shapeSmoother.complement;
    LevelPath level(f.levelSmoother);
    for (int i = 0; i < n; ++i) {
        r.shaped[i] = twoStage(t1, t2, r.shaped[i], a, b);
        r.level[i] = level(r.ramp[i]);
    }
    f.shapeSmoother.stage1 = t1;
    f.shapeSmoother.stage2 = t2;
    level.store(f.levelSmoother);
}

VRELL_VECTOR_CLONES void quantisePass(RunScratch& r, int n) {
    for (int i = 0; i < n; ++i)
        r.shaped[i] = quantise(r.shaped[i], r.steps[i]);
}

// Frame by frame: the output smoother, the frequency control and the voice steps of the
// selected oscillator. The voices' chain is the longest; the smoother's runs beside it. (The
// time and level smoothers have a loop of their own: here they only cost issue slots.)
template <int Mode, class Oscillator, class Rows>
void step(EnvelopeFollower& f, Oscillator& o, RunScratch& r, const Rows& rows, int n) {
    float o1 = f.outputSmoother.stage1, o2 = f.outputSmoother.stage2;
    const float oa = f.outputSmoother.coefficient, ob = f.outputSmoother.complement;
    const double k = o.incrementPerHz;
    double a1, w1, a2 = 0.0, w2 = 0.0;
    if constexpr (Mode == 0) {
        a1 = o.phaseInSteps;
        w1 = o.lastIncrement;
    } else if constexpr (Mode == 1) {
        a1 = o.phaseInSteps1;
        w1 = o.lastIncrement1;
        a2 = o.phaseInSteps2;
        w2 = o.lastIncrement2;
    } else {
        a1 = o.modulatorPhaseInSteps;
        w1 = o.modulatorLastIncrement;
        a2 = o.carrierPhaseInSteps;
        w2 = o.carrierLastIncrement;
    }
    double* phase1 = r.phases;
    double* phase2 = r.phases + n;
    for (int i = 0; i < n; ++i) {
        const float x = twoStage(o1, o2, r.shaped[i], oa, ob);
        r.shaped[i] = x;
        const float control = clip(rows.frequency(i) + x * rows.depth(i), 0.0f, 1.0f);
        if constexpr (Mode == 0) {
            phase1[i] = voiceStep(a1, w1, mapFrequency(control, kSineSpan, kSineFloor), k);
        } else if constexpr (Mode == 1) {
            phase1[i] =
                voiceStep(a1, w1, mapFrequency(control, kRingFirstSpan, kRingFirstFloor), k);
            phase2[i] =
                voiceStep(a2, w2, mapFrequency(control, kRingSecondSpan, kRingSecondFloor), k);
        } else {
            phase1[i] =
                voiceStep(a1, w1, mapFrequency(control, kModulatorSpan, kModulatorFloor), k);
            phase2[i] = voiceStep(a2, w2, mapFrequency(control, kCarrierSpan, kCarrierFloor), k);
        }
    }
    f.outputSmoother.stage1 = o1;
    f.outputSmoother.stage2 = o2;
    if constexpr (Mode == 0) {
        o.phaseInSteps = a1;
        o.lastIncrement = w1;
    } else if constexpr (Mode == 1) {
        o.phaseInSteps1 = a1;
        o.lastIncrement1 = w1;
        o.phaseInSteps2 = a2;
        o.lastIncrement2 = w2;
    } else {
        o.modulatorPhaseInSteps = a1;
        o.modulatorLastIncrement = w1;
        o.carrierPhaseInSteps = a2;
        o.carrierLastIncrement = w2;
    }
}

// The phase oscillator's carrier phase plus the modulation, +-25 radians around +25.
VRELL_VECTOR_CLONES void modulate(double* carrier, const double* modulator, int n) {
    for (int i = 0; i < n; ++i)
        carrier[i] = carrier[i] + (modulator[i] * 25.0 + 25.0);
}

// Narrowing of the sines to the oscillator output, then the dry/wet mix. Mode 1 multiplies
// the two voices' sines; the others use the one sine block they pass.
VRELL_VECTOR_CLONES void mixPass(const RunScratch& r, const double* sine, const double* second,
                                 float* __restrict outL, float* __restrict outR, int n) {
    for (int i = 0; i < n; ++i) {
        const double product = second ? second[i] * sine[i] : sine[i];
        const float oscillator = static_cast<float>(product * 0.5);
        const float w = r.wet[i];
        const float wet = (r.level[i] * oscillator) * w;
        const double dry = 1.0 - static_cast<double>(w);
        outL[i] =
            static_cast<float>(dry * static_cast<double>(r.dryL[i]) + static_cast<double>(wet));
        if (outR)
            outR[i] =
                static_cast<float>(dry * static_cast<double>(r.dryR[i]) + static_cast<double>(wet));
    }
}

template <bool Stereo, bool Quantise, int Mode, class Oscillator>
void runFrames(ParameterSmoother (&smoothers)[kNumberOfParameters],
               const double (&targets)[kNumberOfParameters], EnvelopeFollower& f, Oscillator& o,
               const float* inL, const float* inR, float* outL, float* outR, int n,
               std::atomic<float>* monitor) {
    RunScratch r;
    inputPass(inL, Stereo ? inR : nullptr, r, n);
    bool settled = true;
    for (std::uint32_t j = 0; j < kNumberOfParameters; ++j) {
        const double s = smoothers[j].state;
        settled = settled && s * smoothers[j].complement + targets[j] == s;
    }
    if (settled) {
        const auto row = [&](std::uint32_t j) { return static_cast<float>(smoothers[j].state); };
        const float wet = row(kParamDryWetBalance);
        for (int i = 0; i < n; ++i)
            r.wet[i] = wet;
        const float sensitivity = row(kParamEnvelopeSensitivity);
        const float curveShape = row(kParamEnvelopeCurve);
        const auto shapeChunk = [&](int begin, int count) {
            shapePassFixed(r, begin, count, sensitivity, curveShape);
            vvpowf(r.shaped + begin, r.exponent + begin, r.shaped + begin, &count);
        };
        constexpr int kChunk = 64; // measured against 32 and 128
        const auto chunkLength = [&](int c) {
            return n - c * kChunk < kChunk ? n - c * kChunk : kChunk;
        };
        const int chunks = (n + kChunk - 1) / kChunk;
        smoothAndRamp<false, true>(f, r, 0, 0, chunkLength(0));
        shapeChunk(0, chunkLength(0));
        for (int c = 0; c < chunks; ++c) {
            const int timeBegin = c * kChunk, timeCount = chunkLength(c);
            if (c + 1 < chunks) {
                const int rampBegin = timeBegin + kChunk, rampCount = chunkLength(c + 1);
                smoothAndRamp<true, true>(f, r, timeBegin, rampBegin, rampCount);
                if (timeCount > rampCount)
                    smoothAndRamp<true, false>(f, r, timeBegin + rampCount, 0,
                                               timeCount - rampCount);
                shapeChunk(rampBegin, rampCount);
            } else {
                smoothAndRamp<true, false>(f, r, timeBegin, 0, timeCount);
            }
        }
        if constexpr (Quantise)
            quantisePassFixed(r, n, quantiserSteps(row(kParamEnvelopeResolution)));
        step<Mode>(f, o, r,
                   FixedRows{row(kParamOscillatorFrequency), row(kParamOscillatorEnvDepth)}, n);
    } else {
        detect<true>(smoothers, targets, f, r, n);
        shapePass(r, n, Quantise);
        vvpowf(r.shaped, r.exponent, r.shaped, &n);
        smoothShape(f, r, n);
        if constexpr (Quantise) quantisePass(r, n);
        step<Mode>(f, o, r, VaryingRows{r}, n);
    }
    if (monitor) monitor->store(r.shaped[0], std::memory_order_relaxed);

    double* phase1 = r.phases;
    double* phase2 = r.phases + n;
    float* right = Stereo ? outR : nullptr;
    if constexpr (Mode == 1) {
        const int both = 2 * n; // the two voices' phases lie end to end
        vvsin(phase1, phase1, &both);
        mixPass(r, phase1, phase2, outL, right, n);
    } else if constexpr (Mode == 2) {
        vvsin(phase1, phase1, &n);
        modulate(phase2, phase1, n);
        vvsin(phase2, phase2, &n);
        mixPass(r, phase2, nullptr, outL, right, n);
    } else {
        vvsin(phase1, phase1, &n);
        mixPass(r, phase1, nullptr, outL, right, n);
    }
}

template <bool Stereo, bool Quantise>
void runMode(int mode, ParameterSmoother (&smoothers)[kNumberOfParameters],
             const double (&targets)[kNumberOfParameters], EnvelopeFollower& f,
             SineOscillator& sine, RingOscillator& ring, PhaseOscillator& phase, const float* inL,
             const float* inR, float* outL, float* outR, int n, std::atomic<float>* monitor) {
    switch (mode) {
    case 1:
        runFrames<Stereo, Quantise, 1>(smoothers, targets, f, ring, inL, inR, outL, outR, n,
                                       monitor);
        break;
    case 2:
        runFrames<Stereo, Quantise, 2>(smoothers, targets, f, phase, inL, inR, outL, outR, n,
                                       monitor);
        break;
    default:
        runFrames<Stereo, Quantise, 0>(smoothers, targets, f, sine, inL, inR, outL, outR, n,
                                       monitor);
        break;
    }
}

} // namespace

void RenderPipeline::renderRun(const BlockConstants& block, const float* inL, const float* inR,
                               float* outL, float* outR, int n, bool first) {
    std::atomic<float>* m = first ? &monitor : nullptr;
    const bool stereo = outR != nullptr;
    const bool quantiseOn = block.envelope.quantise;
    if (stereo && quantiseOn)
        runMode<true, true>(block.mode, parameterSmoothers, block.targets, follower, sineOscillator,
                            ringOscillator, phaseOscillator, inL, inR, outL, outR, n, m);
    else if (stereo)
        runMode<true, false>(block.mode, parameterSmoothers, block.targets, follower,
                             sineOscillator, ringOscillator, phaseOscillator, inL, inR, outL, outR,
                             n, m);
    else if (quantiseOn)
        runMode<false, true>(block.mode, parameterSmoothers, block.targets, follower,
                             sineOscillator, ringOscillator, phaseOscillator, inL, inR, outL, outR,
                             n, m);
    else
        runMode<false, false>(block.mode, parameterSmoothers, block.targets, follower,
                              sineOscillator, ringOscillator, phaseOscillator, inL, inR, outL, outR,
                              n, m);
}
