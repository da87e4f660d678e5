// The render's schedule: which stage runs when, over runs of kRunLength frames. The stages'
// arithmetic is in the kernels (Kernels.h) and the elementwise passes (RenderPasses.cpp); here
// are only the loops that carry a recurrence, the chunking and the dispatch.
//
// The many loop-carried recurrences (eight parameter smoothers, the peak ramp, three
// two-stage smoothers, the voices) would each cost a full pass of dependent operations if run
// one after another, so independent ones share a frame loop and their latencies overlap. The
// runs of a host block form one pipeline: while the time and level smoothers work through run
// c, the same loop advances the peak ramp (and, while they glide, the parameter smoothers)
// through run c + 1; then come run c + 1's sensitivity, curve and vector power, run c's
// quantiser, its output smoother beside the voices, its sines and its mix. Only the first
// ramp and the last smoothing of the whole block run without a partner. Every value goes
// through the same operations in the same order as the stage-by-stage form, so the result is
// identical bit for bit.
#include "engine/RenderPipeline.h"

#include "engine/RenderPasses.h"

#include <Accelerate/Accelerate.h>

#include <cmath>
#include <initializer_list>

namespace {
constexpr std::int32_t kRenderedMarker = 100;

void clearOscillators(SineOscillator& sine, RingOscillator& ring, PhaseOscillator& phase,
                      double incrementPerHz) {
    sine = SineOscillator{};
    ring = RingOscillator{};
    phase = PhaseOscillator{};
    sine.incrementPerHz = incrementPerHz;
    ring.incrementPerHz = incrementPerHz;
    phase.incrementPerHz = incrementPerHz;
}

// Everything one block's schedule works on: the running state (by reference, copied into
// locals by each frame loop), the block's constants and two runs' rows, the one being
// finished and the one being started.
struct BlockContext {
    BlockContext(ParameterSmoother (&s)[kNumberOfParameters], EnvelopeFollower& f)
        : smoothers(s), follower(f) {}
    ParameterSmoother (&smoothers)[kNumberOfParameters];
    EnvelopeFollower& follower;
    double targets[kNumberOfParameters];
    // The rows' values while the parameters rest on their fixed points.
    double sensitivity = 0.0;
    float exponent = 0.0f, steps = 0.0f, frequency = 0.0f, depth = 0.0f;
    RunRows rows[2];
};

// The local copies a frame loop runs on, loaded once and stored once.
struct Ramp {
    float counter, peak, previous, step, value;
    const float length, scale;
    explicit Ramp(const EnvelopeFollower& f)
        : counter(f.windowCounter), peak(f.windowPeak), previous(f.previousPeak), step(f.rampStep),
          value(f.rampValue), length(f.windowLength), scale(f.stepScale) {}
    float operator()(float x) {
        return peakRampStep(counter, peak, previous, step, value, x, length, scale);
    }
    void store(EnvelopeFollower& f) const {
        f.windowCounter = counter;
        f.windowPeak = peak;
        f.previousPeak = previous;
        f.rampStep = step;
        f.rampValue = value;
    }
};

struct Smoother {
    float s1, s2;
    const float a, b;
    explicit Smoother(const TwoStageSmoother& s)
        : s1(s.stage1), s2(s.stage2), a(s.coefficient), b(s.complement) {}
    float operator()(float x) { return twoStageStep(s1, s2, x, a, b); }
    void store(TwoStageSmoother& s) const {
        s.stage1 = s1;
        s.stage2 = s2;
    }
};

struct ParameterRows {
    double state[kNumberOfParameters], complement[kNumberOfParameters];
    const double (&targets)[kNumberOfParameters];
    explicit ParameterRows(const BlockContext& x) : targets(x.targets) {
        for (std::uint32_t j = 0; j < kNumberOfParameters; ++j) {
            state[j] = x.smoothers[j].state;
            complement[j] = x.smoothers[j].complement;
        }
    }
    void operator()(RunRows& r, int i) {
        for (std::uint32_t j = 0; j < kNumberOfParameters; ++j)
            state[j] = state[j] * complement[j] + targets[j];
        r.resolution[i] = static_cast<float>(state[kParamEnvelopeResolution]);
        r.sensitivity[i] = static_cast<float>(state[kParamEnvelopeSensitivity]);
        r.curveShape[i] = static_cast<float>(state[kParamEnvelopeCurve]);
        r.frequency[i] = static_cast<float>(state[kParamOscillatorFrequency]);
        r.depth[i] = static_cast<float>(state[kParamOscillatorEnvDepth]);
        r.wet[i] = static_cast<float>(state[kParamDryWetBalance]);
    }
    void store(BlockContext& x) const {
        for (std::uint32_t j = 0; j < kNumberOfParameters; ++j)
            x.smoothers[j].state = state[j];
    }
};

// count frames of: the time and level smoothers over done from frame doneBegin (Finish), the
// peak ramp over next from its first frame (Start) and, with Glide, the parameter rows of next.
template <bool Finish, bool Start, bool Glide>
void envelopeLoop(BlockContext& x, RunRows& done, int doneBegin, RunRows& next, int count) {
    EnvelopeFollower& f = x.follower;
    Smoother time(f.shapeSmoother), level(f.levelSmoother);
    Ramp ramp(f);
    ParameterRows rows(x);
    for (int k = 0; k < count; ++k) {
        if constexpr (Finish) {
            const int i = doneBegin + k;
            done.smoothed[i] = time(done.curved[i]);
            done.level[i] = clip(level(done.ramp[i]), 0.0f, 1.0f);
        }
        if constexpr (Start) {
            if constexpr (Glide) rows(next, k);
            next.ramp[k] = ramp(next.magnitude[k]);
        }
    }
    if constexpr (Finish) {
        time.store(f.shapeSmoother);
        level.store(f.levelSmoother);
    }
    if constexpr (Start) {
        ramp.store(f);
        if constexpr (Glide) rows.store(x);
    }
}

// Sensitivity, curve and the vector power of a run whose ramp is done.
template <bool Glide> void shapeRun(const BlockContext& x, RunRows& r, int n) {
    if constexpr (Glide)
        shapePass(r, n);
    else
        shapePassFixed(r, n, x.sensitivity, x.exponent);
    vvpowf(r.curved, r.exponent, r.gained, &n);
}

// Frame by frame: the output smoother, the frequency control and the voice steps of the
// selected oscillator. The voices' chain is the longest; the smoother's runs beside it.
template <int Mode, bool Quantise, bool Glide, class Oscillator>
void voiceLoop(BlockContext& x, Oscillator& o, RunRows& r, int n) {
    Smoother output(x.follower.outputSmoother);
    const float* in = Quantise ? r.stepped : r.smoothed;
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
        const float e = output(in[i]);
        r.envelope[i] = e;
        const float control = Glide ? frequencyControl(r.frequency[i], e, r.depth[i])
                                    : frequencyControl(x.frequency, e, x.depth);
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
    output.store(x.follower.outputSmoother);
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

// The sines of the run's phases and the mix into the outputs.
template <int Mode> void sineAndMix(RunRows& r, float* outL, float* outR, int n) {
    double* phase1 = r.phases;
    double* phase2 = r.phases + n;
    if constexpr (Mode == 1) {
        const int both = 2 * n; // the two voices' phases lie end to end
        vvsin(phase1, phase1, &both);
        mixPass(r, phase1, phase2, outL, outR, n);
    } else if constexpr (Mode == 2) {
        vvsin(phase1, phase1, &n);
        modulatePass(phase2, phase1, n);
        vvsin(phase2, phase2, &n);
        mixPass(r, phase2, nullptr, outL, outR, n);
    } else {
        vvsin(phase1, phase1, &n);
        mixPass(r, phase1, nullptr, outL, outR, n);
    }
}

template <bool Stereo, bool Quantise, bool Glide, int Mode, class Oscillator>
void renderBlock(BlockContext& x, Oscillator& o, const float* inL, const float* inR, float* outL,
                 float* outR, int n, std::atomic<float>& monitor) {
    const int runs = (n + kRunLength - 1) / kRunLength;
    const auto length = [n](int c) {
        return n - c * kRunLength < kRunLength ? n - c * kRunLength : kRunLength;
    };
    const float* right = Stereo ? inR : nullptr;
    float* outRight = Stereo ? outR : nullptr;

    inputPass(inL, right, x.rows[0], length(0));
    envelopeLoop<false, true, Glide>(x, x.rows[1], 0, x.rows[0], length(0));
    shapeRun<Glide>(x, x.rows[0], length(0));
    for (int c = 0; c < runs; ++c) {
        RunRows& r = x.rows[c & 1];
        const int begin = c * kRunLength, count = length(c);
        if (c + 1 < runs) {
            RunRows& next = x.rows[(c + 1) & 1];
            const int nextBegin = begin + kRunLength, nextCount = length(c + 1);
            inputPass(inL + nextBegin, Stereo ? right + nextBegin : nullptr, next, nextCount);
            envelopeLoop<true, true, Glide>(x, r, 0, next, nextCount);
            if (count > nextCount)
                envelopeLoop<true, false, false>(x, r, nextCount, next, count - nextCount);
            shapeRun<Glide>(x, next, nextCount);
        } else {
            envelopeLoop<true, false, false>(x, r, 0, r, count);
        }
        if constexpr (Quantise) {
            if constexpr (Glide)
                quantisePass(r, count);
            else
                quantisePassFixed(r, count, x.steps);
        }
        voiceLoop<Mode, Quantise, Glide>(x, o, r, count);
        if (c == 0) monitor.store(r.envelope[0], std::memory_order_relaxed);
        sineAndMix<Mode>(r, outL + begin, Stereo ? outRight + begin : nullptr, count);
    }
}

template <bool Stereo, bool Quantise, bool Glide>
void renderMode(int mode, BlockContext& x, SineOscillator& sine, RingOscillator& ring,
                PhaseOscillator& phase, const float* inL, const float* inR, float* outL,
                float* outR, int n, std::atomic<float>& monitor) {
    switch (mode) {
    case 1:
        renderBlock<Stereo, Quantise, Glide, 1>(x, ring, inL, inR, outL, outR, n, monitor);
        break;
    case 2:
        renderBlock<Stereo, Quantise, Glide, 2>(x, phase, inL, inR, outL, outR, n, monitor);
        break;
    default:
        renderBlock<Stereo, Quantise, Glide, 0>(x, sine, inL, inR, outL, outR, n, monitor);
        break;
    }
}

template <bool Stereo, bool Quantise>
void renderGlide(bool glide, int mode, BlockContext& x, SineOscillator& sine, RingOscillator& ring,
                 PhaseOscillator& phase, const float* inL, const float* inR, float* outL,
                 float* outR, int n, std::atomic<float>& monitor) {
    if (glide)
        renderMode<Stereo, Quantise, true>(mode, x, sine, ring, phase, inL, inR, outL, outR, n,
                                           monitor);
    else
        renderMode<Stereo, Quantise, false>(mode, x, sine, ring, phase, inL, inR, outL, outR, n,
                                            monitor);
}
} // namespace

int oscillatorModeFor(float mode) {
    // Out of the int32 range (or NaN) the conversion is undefined in C++; such values pick the
    // sine, as every value other than 1 and 2 does.
    if (!(mode > -2147483648.0f && mode < 2147483648.0f)) return 0;
    const auto truncated = static_cast<std::int32_t>(mode);
    return truncated == 1 || truncated == 2 ? truncated : 0;
}

RenderPipeline::RenderPipeline() {
    clearOscillators(sineOscillator, ringOscillator, phaseOscillator, kConstructionIncrementPerHz);
}

// A running state that holds a NaN or an infinity (only a non-finite value from outside can
// put one there) would keep it for good, so Reset and Initialize clear it, each group on its
// own; finite state carries on exactly as it is.
void RenderPipeline::clearNonFiniteState() {
    const auto finite = [](std::initializer_list<double> values) {
        for (double v : values)
            if (!std::isfinite(v)) return false;
        return true;
    };
    for (ParameterSmoother& s : parameterSmoothers)
        if (!finite({s.state})) s.state = 0.0;
    for (TwoStageSmoother* s :
         {&follower.shapeSmoother, &follower.outputSmoother, &follower.levelSmoother}) {
        if (!finite({s->stage1, s->stage2})) s->stage1 = s->stage2 = 0.0f;
    }
    EnvelopeFollower& f = follower;
    if (!finite({f.previousPeak, f.rampStep, f.windowPeak, f.windowCounter, f.rampValue}))
        f.previousPeak = f.rampStep = f.windowPeak = f.windowCounter = f.rampValue = 0.0f;
    const auto clearVoice = [&](double& phaseInSteps, double& lastIncrement) {
        if (!finite({phaseInSteps, lastIncrement})) phaseInSteps = lastIncrement = 0.0;
    };
    clearVoice(sineOscillator.phaseInSteps, sineOscillator.lastIncrement);
    clearVoice(ringOscillator.phaseInSteps1, ringOscillator.lastIncrement1);
    clearVoice(ringOscillator.phaseInSteps2, ringOscillator.lastIncrement2);
    clearVoice(phaseOscillator.modulatorPhaseInSteps, phaseOscillator.modulatorLastIncrement);
    clearVoice(phaseOscillator.carrierPhaseInSteps, phaseOscillator.carrierLastIncrement);
    if (!std::isfinite(monitor.load(std::memory_order_relaxed)))
        monitor.store(0.0f, std::memory_order_relaxed);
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
    clearNonFiniteState();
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
        clearNonFiniteState();
    }
    if (n == 0) return;

    BlockContext x(parameterSmoothers, follower);
    bool glide = false;
    for (std::uint32_t j = 0; j < kNumberOfParameters; ++j) {
        const ParameterSmoother& s = parameterSmoothers[j];
        x.targets[j] = static_cast<double>(p[j]) * s.coefficient;
        // Once every smoother sits on its fixed point (state * complement + target == state,
        // reached a second or two after a change) each row is that constant for the whole
        // block, exactly what the recurrence would give.
        glide = glide || s.state * s.complement + x.targets[j] != s.state;
    }
    if (!glide) {
        const auto row = [this](std::uint32_t j) {
            return static_cast<float>(parameterSmoothers[j].state);
        };
        x.sensitivity = sensitivityFactor(row(kParamEnvelopeSensitivity));
        x.exponent = curveExponentOfRow(row(kParamEnvelopeCurve));
        x.steps = quantiserSteps(row(kParamEnvelopeResolution));
        x.frequency = row(kParamOscillatorFrequency);
        x.depth = row(kParamOscillatorEnvDepth);
        for (RunRows& r : x.rows)
            fillRow(r.wet, row(kParamDryWetBalance), kRunLength);
    }
    const bool quantiseOn =
        follower.beginBlock(p[kParamEnvelopeTime], p[kParamEnvelopeResolution]).quantise;
    const int mode = oscillatorModeFor(p[kParamOscillatorMode]);
    const int frames = static_cast<int>(n);

    if (outR && quantiseOn)
        renderGlide<true, true>(glide, mode, x, sineOscillator, ringOscillator, phaseOscillator,
                                inL, inR, outL, outR, frames, monitor);
    else if (outR)
        renderGlide<true, false>(glide, mode, x, sineOscillator, ringOscillator, phaseOscillator,
                                 inL, inR, outL, outR, frames, monitor);
    else if (quantiseOn)
        renderGlide<false, true>(glide, mode, x, sineOscillator, ringOscillator, phaseOscillator,
                                 inL, inR, outL, outR, frames, monitor);
    else
        renderGlide<false, false>(glide, mode, x, sineOscillator, ringOscillator, phaseOscillator,
                                  inL, inR, outL, outR, frames, monitor);
}
