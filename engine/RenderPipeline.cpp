// The render's schedule: which stage runs when, over runs of up to kRunLength frames. The stages'
// arithmetic is in the kernels (Kernels.h) and the elementwise passes (RenderPasses.cpp); here
// are only the loops that carry a recurrence, the chunking and the dispatch.
//
// The many loop-carried recurrences (the parameter smoothers, the peak ramp, three
// two-stage smoothers, the voices) would each cost a full pass of dependent operations if run
// one after another, so independent ones share a frame loop and their latencies overlap. The
// runs of a host block form one pipeline of four stages: one frame loop advances the peak
// ramp (and, while they glide, the parameter smoothers) through run t, the time and level
// smoothers through run t - 1, the output smoother through run t - 2 and the voices through
// run t - 3; between two such loops come the elementwise passes that turn each stage's result
// into the next one's input (sensitivity, curve and vector power; quantiser; frequency
// control and voice increments; sines and mix). Only the filling and the draining of the
// pipeline at the ends of the host block run with fewer partners. Every value goes through
// the same operations in the same order as the stage-by-stage form, so the result is
// identical bit for bit.
#include "engine/RenderPipeline.h"

#include "engine/RenderPasses.h"

#include <Accelerate/Accelerate.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <type_traits>
#include <utility>

namespace {
constexpr std::int32_t kRenderedMarker = 100;

void clearOscillators(OscillatorBank& bank, double incrementPerHz) {
    bank = OscillatorBank{};
    bank.incrementPerHz = incrementPerHz;
}

// Calls f once for each voice of the mode, with the voice's index as a constant, so that a
// voice's frequency map is a constant of the code and its state stays in registers.
template <int Mode, class F> inline void eachVoice(F&& f) {
    [&]<int... v>(std::integer_sequence<int, v...>) {
        (f(std::integral_constant<int, v>{}), ...);
    }
    (std::make_integer_sequence<int, static_cast<int>(kModes[Mode].voiceCount)>{});
}

template <int Mode, int V> constexpr VoiceDescriptor kVoiceOf = kModes[Mode].voices[V];

// Whether the mode's voices take their ratios from a vector pass ahead of the phase loop. The
// divider takes several cycles per division whatever the width, so two or more scalar
// divisions a frame hold the loop back; one hides under the phase chain's latency.
template <int Mode> constexpr bool kDividesAhead = kModes[Mode].voiceCount > 1;

// Everything one block's schedule works on: the running state (by reference, copied into
// locals by each frame loop), the block's constants and the rows of the four runs in flight.
struct BlockContext {
    BlockContext(ParameterSmoother (&s)[kNumberOfParameters], EnvelopeFollower& f)
        : smoothers(s), follower(f) {}
    ParameterSmoother (&smoothers)[kNumberOfParameters];
    EnvelopeFollower& follower;
    double targets[kNumberOfParameters];
    // The follower's buses: the key (keyL null: the input feeds the follower; keyR null: a mono
    // key) and the envelope output (or null).
    const float* keyL = nullptr;
    const float* keyR = nullptr;
    float* envelope = nullptr;
    // The rows' values while the parameters rest on their fixed points.
    double sensitivity = 0.0;
    float exponent = 0.0f, steps = 0.0f, frequency = 0.0f, depth = 0.0f, wet = 0.0f;
    bool quantise = false;
    RunRows rows[4]; // the runs being voiced, through the output smoother, smoothed, started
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

// The parameter smoothers as lanes of pairs: each lane does exactly the scalar step (one
// multiply, one add, no fusing), and the pairs keep two chains in each register. With an odd
// count the last pair's second lane idles at 0 * 0 + 0.
typedef double Pair __attribute__((vector_size(16)));
constexpr std::uint32_t kPairs = (kNumberOfParameters + 1) / 2;

struct ParameterRows {
    Pair state[kPairs], complement[kPairs], targets[kPairs];
    explicit ParameterRows(const BlockContext& x) {
        const auto smoother = [&x](std::uint32_t j, double ParameterSmoother::*field) {
            return j < kNumberOfParameters ? x.smoothers[j].*field : 0.0;
        };
        const auto target = [&x](std::uint32_t j) {
            return j < kNumberOfParameters ? x.targets[j] : 0.0;
        };
        for (std::uint32_t k = 0; k < kPairs; ++k) {
            state[k] = Pair{smoother(2 * k, &ParameterSmoother::state),
                            smoother(2 * k + 1, &ParameterSmoother::state)};
            complement[k] = Pair{smoother(2 * k, &ParameterSmoother::complement),
                                 smoother(2 * k + 1, &ParameterSmoother::complement)};
            targets[k] = Pair{target(2 * k), target(2 * k + 1)};
        }
    }
    void operator()(RunRows& r, int i) {
        for (std::uint32_t k = 0; k < kPairs; ++k)
            state[k] = state[k] * complement[k] + targets[k];
        r.resolution[i] = static_cast<float>(state[kParamEnvelopeResolution / 2][1]);
        r.sensitivity[i] = static_cast<float>(state[kParamEnvelopeSensitivity / 2][0]);
        r.curveShape[i] = static_cast<float>(state[kParamEnvelopeCurve / 2][1]);
        r.frequency[i] = static_cast<float>(state[kParamOscillatorFrequency / 2][1]);
        r.depth[i] = static_cast<float>(state[kParamOscillatorEnvDepth / 2][0]);
        r.wet[i] = static_cast<float>(state[kParamDryWetBalance / 2][1]);
    }
    void store(BlockContext& x) const {
        for (std::uint32_t j = 0; j < kNumberOfParameters; ++j)
            x.smoothers[j].state = state[j / 2][j % 2];
    }
};

// Sensitivity, curve and the vector power of a run whose ramp is done up to frame n, from
// frame `from` on.
template <bool Glide> void shapeRun(const BlockContext& x, RunRows& r, int n, int from = 0) {
    if constexpr (Glide)
        shapePass(r, from, n);
    else
        shapePassFixed(r, from, n, x.sensitivity, x.exponent);
    const int count = n - from;
    vvpowf(r.curved + from, r.exponent + from, r.gained + from, &count);
}

// The frequency control of a run whose shaped envelope is done up to frame n, and each voice's
// increments and ratios from it for frames begin to n: the part of the voice step that needs
// no state but the increment before begin.
template <bool Glide, int Mode>
void prepareVoices(BlockContext& x, const OscillatorBank& bank, RunRows& r, int begin, int n) {
    if constexpr (kDividesAhead<Mode>) {
        static_assert(kModes[Mode].voiceCount == 2, "the ratios ahead are worked out in pairs");
        const auto previous = [&](int v) {
            return begin > 0 ? r.increment[v][begin - 1] : bank.modes[Mode].voices[v].lastIncrement;
        };
        const VoicePair voices{{{kVoiceOf<Mode, 0>.span, kVoiceOf<Mode, 0>.floor},
                                {kVoiceOf<Mode, 1>.span, kVoiceOf<Mode, 1>.floor}},
                               bank.incrementPerHz,
                               {previous(0), previous(1)}};
        twoVoicePass(r, begin, n, Glide, x.frequency, x.depth, voices);
    } else {
        if constexpr (Glide)
            controlPass(r, n);
        else
            controlPassFixed(r, n, x.frequency, x.depth);
        eachVoice<Mode>([&](auto v) {
            incrementPass(r.control + begin, r.increment[v] + begin, n - begin,
                          kVoiceOf<Mode, v>.span, kVoiceOf<Mode, v>.floor, bank.incrementPerHz);
        });
    }
}

// The four recurrences of the envelope and the voices, each on the run it has reached; one
// frame loop carries all that are active (Stages), from frame begin of each one's run, so
// their chains overlap. Start: the peak ramp and, with Glide, the parameter smoothers.
// Smooth: the time and level smoothers. Output: the output smoother. Voice: the voices,
// from the increments prepared for them.
// OutputAndVoice: for a block of one run, the output smoother and the voices of the same run
// together, with the frequency control and the increments worked out frame by frame.
enum : unsigned { kStart = 1, kSmooth = 2, kOutput = 4, kVoice = 8, kOutputAndVoice = 16 };

struct StageRows {
    RunRows* start;
    RunRows* smooth;
    RunRows* output;
    RunRows* voice;
    int voiceFrames; // the voiced run's length: how far apart its voices' phases lie
    // How far ahead of the loop's frame the start and smooth stages work, for a block of one
    // run whose halves are in different stages.
    int startAhead = 0;
    int smoothAhead = 0;
    int outputAhead = 0;
};

template <unsigned Stages, bool Glide, int Mode>
void frameLoop(BlockContext& x, OscillatorBank& bank, const StageRows& s, int begin, int count) {
    constexpr bool start = Stages & kStart, smooth = Stages & kSmooth;
    constexpr bool output = Stages & kOutput, voice = Stages & kVoice;
    constexpr bool outputAndVoice = Stages & kOutputAndVoice;
    EnvelopeFollower& f = x.follower;
    Ramp ramp(f);
    ParameterRows rows(x);
    Smoother time(f.shapeSmoother), level(f.levelSmoother), out(f.outputSmoother);
    constexpr int voices = static_cast<int>(kModes[Mode].voiceCount);
    Oscillator& o = bank.modes[Mode];
    const double k = bank.incrementPerHz;
    double a[voices], w[voices];
    double* phase[voices];
    RunRows& sr = *s.start;
    RunRows& tr = *s.smooth;
    RunRows& orr = *s.output;
    RunRows& vr = *s.voice;
    const float* outputIn = x.quantise ? orr.stepped : orr.smoothed;
    eachVoice<Mode>([&](auto v) {
        a[v] = o.voices[v].phaseInSteps;
        w[v] = o.voices[v].lastIncrement;
        phase[v] = vr.phases + v * s.voiceFrames;
    });
    for (int i = begin; i < begin + count; ++i) {
        if constexpr (start) {
            const int j = i + s.startAhead;
            if constexpr (Glide) rows(sr, j);
            sr.ramp[j] = ramp(sr.magnitude[j]);
        }
        if constexpr (smooth) {
            const int j = i + s.smoothAhead;
            tr.smoothed[j] = time(tr.curved[j]);
            tr.level[j] = level(tr.ramp[j]); // limited to 0..1 by the mix
        }
        if constexpr (output) {
            const int j = i + s.outputAhead;
            orr.envelope[j] = out(outputIn[j]);
        }
        if constexpr (outputAndVoice) {
            const float e = out(outputIn[i]);
            orr.envelope[i] = e;
            const float control = Glide ? frequencyControl(orr.frequency[i], e, orr.depth[i])
                                        : frequencyControl(x.frequency, e, x.depth);
            eachVoice<Mode>([&](auto v) {
                const double increment = voiceIncrement(
                    mapFrequency(control, kVoiceOf<Mode, v>.span, kVoiceOf<Mode, v>.floor), k);
                phase[v][i] = voiceAdvance(a[v], voiceRatio(w[v], increment), increment);
                w[v] = increment;
            });
        }
        if constexpr (voice) {
            eachVoice<Mode>([&](auto v) {
                const double increment = vr.increment[v][i];
                const double ratio =
                    kDividesAhead<Mode> ? vr.ratio[v][i] : voiceRatio(w[v], increment);
                phase[v][i] = voiceAdvance(a[v], ratio, increment);
                w[v] = increment;
            });
        }
    }
    if constexpr (start) {
        ramp.store(f);
        if constexpr (Glide) rows.store(x);
    }
    if constexpr (smooth) {
        time.store(f.shapeSmoother);
        level.store(f.levelSmoother);
    }
    if constexpr (output || outputAndVoice) out.store(f.outputSmoother);
    if constexpr (voice || outputAndVoice) {
        eachVoice<Mode>([&](auto v) {
            o.voices[v].phaseInSteps = a[v];
            o.voices[v].lastIncrement = w[v];
        });
    }
}

template <bool Glide, int Mode>
void frameLoopOf(unsigned stages, BlockContext& x, OscillatorBank& bank, const StageRows& s,
                 int begin, int count) {
    switch (stages) {
#define VRELL_STAGES(m)                                                                            \
    case m:                                                                                        \
        frameLoop<m, Glide, Mode>(x, bank, s, begin, count);                                       \
        break;
        VRELL_STAGES(1)
        VRELL_STAGES(2)
        VRELL_STAGES(3)
        VRELL_STAGES(4)
        VRELL_STAGES(5)
        VRELL_STAGES(6)
        VRELL_STAGES(7)
        VRELL_STAGES(8)
        VRELL_STAGES(9)
        VRELL_STAGES(10)
        VRELL_STAGES(11)
        VRELL_STAGES(12)
        VRELL_STAGES(13)
        VRELL_STAGES(14)
        VRELL_STAGES(15)
#undef VRELL_STAGES
    default:
        break;
    }
}

// The input of the run at frame begin, with the follower's magnitude from the key if there is one.
template <bool Stereo>
void inputRun(const BlockContext& x, const float* inL, const float* inR, RunRows& r, int begin,
              int n) {
    const float* right = Stereo ? inR + begin : nullptr;
    if (x.keyL)
        keyedInputPass(inL + begin, right, x.keyL + begin, x.keyR ? x.keyR + begin : nullptr, r, n);
    else
        inputPass(inL + begin, right, r, n);
}

// The shaped envelope of a run whose output smoother is done, out at frame begin if asked for.
void envelopeRun(const BlockContext& x, const RunRows& r, int begin, int n) {
    if (x.envelope) std::copy(r.envelope, r.envelope + n, x.envelope + begin);
}

template <bool Glide>
void mixRun(const BlockContext& x, const RunRows& r, const double* sine, const double* second,
            float* outL, float* outR, int n) {
    if constexpr (Glide)
        mixPass(r, sine, second, outL, outR, n);
    else
        mixPassFixed(r, sine, second, outL, outR, n, x.wet);
}

// The sines of the run's phases, the mode's combination and the mix into the outputs.
template <bool Glide, int Mode>
void sineAndMix(const BlockContext& x, RunRows& r, float* outL, float* outR, int n) {
    constexpr VoiceCombination combination = kModes[Mode].combination;
    double* first = r.phases;
    double* second = r.phases + n;
    if constexpr (combination == VoiceCombination::phaseModulation) {
        vvsin(second, second, &n);
        modulatePass(first, second, n, kModes[Mode].modulationDepth);
        vvsin(first, first, &n);
        mixRun<Glide>(x, r, first, nullptr, outL, outR, n);
    } else {
        // The voices' phases lie end to end: one call takes them all.
        const int all = static_cast<int>(kModes[Mode].voiceCount) * n;
        vvsin(first, first, &all);
        mixRun<Glide>(x, r, first, combination == VoiceCombination::product ? second : nullptr,
                      outL, outR, n);
    }
}

// The envelope and the first voice's frequency at the block's first frame (the frequency row
// moved by the envelope, through the voice's map) for the readouts; once per block.
template <bool Glide, int Mode>
void storeReadouts(const BlockContext& x, const RunRows& r, Readouts& readouts) {
    const float e = r.envelope[0];
    const float control = Glide ? frequencyControl(r.frequency[0], e, r.depth[0])
                                : frequencyControl(x.frequency, e, x.depth);
    readouts.envelope.store(e, std::memory_order_relaxed);
    readouts.hertz.store(mapFrequency(control, kVoiceOf<Mode, 0>.span, kVoiceOf<Mode, 0>.floor),
                         std::memory_order_relaxed);
}

// A block of one run has no partner runs for the stages, so its halves take their place: the
// peak ramp of the second half runs beside the smoothers of the first, the smoothers of the
// second beside the output smoother and the voices of the first, with the passes between them
// on each half as it comes (the power only once per frame, the cheap elementwise passes over
// the whole run). A shorter block runs each recurrence in a loop of its own.
template <bool Stereo, bool Quantise, bool Glide, int Mode>
void renderRun(BlockContext& x, OscillatorBank& bank, const float* inL, const float* inR,
               float* outL, float* outR, int n, Readouts& monitor) {
    RunRows& r = x.rows[0];
    x.quantise = Quantise;
    const auto quantiseRun = [&x, &r](int begin, int end) {
        if constexpr (Quantise) {
            if constexpr (Glide)
                quantisePass(r, begin, end);
            else
                quantisePassFixed(r, begin, end, x.steps);
        }
    };
    inputRun<Stereo>(x, inL, inR, r, 0, n);
    // Halves of 32 frames or more: below that the extra loops and calls cost more than the
    // overlap gains.
    constexpr int kShortestHalf = 32;
    const int h = n >= 2 * kShortestHalf ? n / 2 : 0; // the first half; the second has n - h
    if (h > 0) {
        const StageRows plain{&r, &r, &r, &r, n};
        const StageRows startAhead{&r, &r, &r, &r, n, h, 0};
        const StageRows smoothAhead{&r, &r, &r, &r, n, 0, h};
        frameLoop<kStart, Glide, Mode>(x, bank, plain, 0, h);
        shapeRun<Glide>(x, r, h);
        frameLoop<kStart | kSmooth, Glide, Mode>(x, bank, startAhead, 0, h);
        if (n - h > h) frameLoop<kStart, Glide, Mode>(x, bank, plain, 2 * h, n - 2 * h);
        shapeRun<Glide>(x, r, n, h);
        quantiseRun(0, h);
        if constexpr (kDividesAhead<Mode>) {
            // The output smoother of each half, its voices' increments and ratios as vector
            // passes, then its voices beside the next half's output smoother.
            const StageRows outputAhead{&r, &r, &r, &r, n, 0, 0, h};
            frameLoop<kSmooth | kOutput, Glide, Mode>(x, bank, smoothAhead, 0, h);
            if (n - h > h) frameLoop<kSmooth, Glide, Mode>(x, bank, plain, 2 * h, n - 2 * h);
            prepareVoices<Glide, Mode>(x, bank, r, 0, h);
            quantiseRun(h, n);
            frameLoop<kOutput | kVoice, Glide, Mode>(x, bank, outputAhead, 0, h);
            if (n - h > h) frameLoop<kOutput, Glide, Mode>(x, bank, plain, 2 * h, n - 2 * h);
            prepareVoices<Glide, Mode>(x, bank, r, h, n);
            frameLoop<kVoice, Glide, Mode>(x, bank, plain, h, n - h);
        } else {
            frameLoop<kSmooth | kOutputAndVoice, Glide, Mode>(x, bank, smoothAhead, 0, h);
            if (n - h > h) frameLoop<kSmooth, Glide, Mode>(x, bank, plain, 2 * h, n - 2 * h);
            quantiseRun(h, n);
            frameLoop<kOutputAndVoice, Glide, Mode>(x, bank, plain, h, n - h);
        }
    } else {
        const StageRows s{&r, &r, &r, &r, n};
        frameLoop<kStart, Glide, Mode>(x, bank, s, 0, n);
        shapeRun<Glide>(x, r, n);
        frameLoop<kSmooth, Glide, Mode>(x, bank, s, 0, n);
        quantiseRun(0, n);
        frameLoop<kOutputAndVoice, Glide, Mode>(x, bank, s, 0, n);
    }
    storeReadouts<Glide, Mode>(x, r, monitor);
    envelopeRun(x, r, 0, n);
    sineAndMix<Glide, Mode>(x, r, outL, Stereo ? outR : nullptr, n);
}

// Step t of a block of R runs: the input of run t, the frame loop over the four stages (run t
// starting, t - 1 smoothed, t - 2 through the output smoother, t - 3 voiced), then the passes
// each stage's result feeds: run t's sensitivity, curve and power, run t - 1's quantiser,
// run t - 2's control and voice increments, run t - 3's sines and mix. Steps run from 0 to
// R + 2; a stage is idle where its run lies outside the block.
template <bool Stereo, bool Quantise, bool Glide, int Mode>
void renderBlock(BlockContext& x, OscillatorBank& bank, const float* inL, const float* inR,
                 float* outL, float* outR, int n, Readouts& monitor) {
    if (n <= kRunLength) {
        renderRun<Stereo, Quantise, Glide, Mode>(x, bank, inL, inR, outL, outR, n, monitor);
        return;
    }
    // A short block still needs several runs for the stages to overlap: a quarter of the
    // block each, down to kShortestRun (below that the calls cost more than the overlap gains).
    constexpr int kShortestRun = 16;
    const int quarter = (n + 3) / 4;
    const int span = quarter < kShortestRun ? kShortestRun
                     : quarter > kRunLength ? kRunLength
                                            : quarter;
    const int runs = (n + span - 1) / span;
    const auto length = [n, runs, span](int c) {
        if (c < 0 || c >= runs) return 0;
        return n - c * span < span ? n - c * span : span;
    };
    const auto rows = [&x](int c) -> RunRows& { return x.rows[c & 3]; };
    x.quantise = Quantise;
    for (int t = 0; t < runs + 3; ++t) {
        if (t < runs) inputRun<Stereo>(x, inL, inR, rows(t), t * span, length(t));
        const int counts[4] = {length(t), length(t - 1), length(t - 2), length(t - 3)};
        const StageRows s{&rows(t), &rows(t - 1), &rows(t - 2), &rows(t - 3), counts[3]};
        // Only the block's last run may be short: the loop runs every active stage up to the
        // shortest, then the full-length ones on to the end.
        unsigned stages = 0;
        int shortest = span;
        for (int k = 0; k < 4; ++k) {
            if (counts[k] > 0) stages |= 1u << k;
            if (counts[k] > 0 && counts[k] < shortest) shortest = counts[k];
        }
        frameLoopOf<Glide, Mode>(stages, x, bank, s, 0, shortest);
        if (shortest < span) {
            unsigned full = 0;
            for (int k = 0; k < 4; ++k)
                if (counts[k] == span) full |= 1u << k;
            if (full) frameLoopOf<Glide, Mode>(full, x, bank, s, shortest, span - shortest);
        }
        if (counts[0] > 0) shapeRun<Glide>(x, rows(t), counts[0]);
        if constexpr (Quantise) {
            if (counts[1] > 0) {
                if constexpr (Glide)
                    quantisePass(rows(t - 1), 0, counts[1]);
                else
                    quantisePassFixed(rows(t - 1), 0, counts[1], x.steps);
            }
        }
        if (counts[2] > 0) {
            if (t == 2) storeReadouts<Glide, Mode>(x, rows(0), monitor);
            envelopeRun(x, rows(t - 2), (t - 2) * span, counts[2]);
            prepareVoices<Glide, Mode>(x, bank, rows(t - 2), 0, counts[2]);
        }
        if (counts[3] > 0) {
            const int begin = (t - 3) * span;
            sineAndMix<Glide, Mode>(x, rows(t - 3), outL + begin, Stereo ? outR + begin : nullptr,
                                    counts[3]);
        }
    }
}

template <bool Stereo, bool Quantise, bool Glide>
void renderMode(int mode, BlockContext& x, OscillatorBank& bank, const float* inL, const float* inR,
                float* outL, float* outR, int n, Readouts& monitor) {
    [&]<int... m>(std::integer_sequence<int, m...>) {
        (void)((mode == m &&
                (renderBlock<Stereo, Quantise, Glide, m>(x, bank, inL, inR, outL, outR, n, monitor),
                 true)) ||
               ...);
    }
    (std::make_integer_sequence<int, static_cast<int>(kNumberOfModes)>{});
}

template <bool Stereo, bool Quantise>
void renderGlide(bool glide, int mode, BlockContext& x, OscillatorBank& bank, const float* inL,
                 const float* inR, float* outL, float* outR, int n, Readouts& monitor) {
    if (glide)
        renderMode<Stereo, Quantise, true>(mode, x, bank, inL, inR, outL, outR, n, monitor);
    else
        renderMode<Stereo, Quantise, false>(mode, x, bank, inL, inR, outL, outR, n, monitor);
}
} // namespace

RenderPipeline::RenderPipeline() {
    clearOscillators(bank, kConstructionIncrementPerHz);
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
    for (Oscillator& o : bank.modes)
        for (VoiceState& v : o.voices)
            if (!finite({v.phaseInSteps, v.lastIncrement})) v.phaseInSteps = v.lastIncrement = 0.0;
    for (std::atomic<float>* readout : {&monitor.envelope, &monitor.hertz})
        if (!std::isfinite(readout->load(std::memory_order_relaxed)))
            readout->store(0.0f, std::memory_order_relaxed);
}

void RenderPipeline::initialize(float sampleRate) {
    monitor.envelope.store(0.0f, std::memory_order_relaxed);
    monitor.hertz.store(0.0f, std::memory_order_relaxed);
    const double sr = static_cast<double>(sampleRate);
    for (ParameterSmoother& s : parameterSmoothers) {
        s.samplePeriod = 1.0 / sr;
        s.coefficient = s.samplePeriod / (kParameterTimeConstant + s.samplePeriod);
        s.complement = 1.0 - s.coefficient;
        s.state = 0.0;
    }
    follower.setSampleRate(sampleRate);
    clearOscillators(bank, kTwoPi / sr);
    clearNonFiniteState();
}

void RenderPipeline::requestReset() {
    resetPending.store(true, std::memory_order_release);
}

float RenderPipeline::monitorValue() const {
    return monitor.envelope.load(std::memory_order_relaxed);
}

float RenderPipeline::frequencyReadout() const {
    return monitor.hertz.load(std::memory_order_relaxed);
}

void RenderPipeline::render(const float (&params)[kNumberOfParameters], const float* const* in,
                            std::uint32_t numIn, float* const* out, std::uint32_t numOut,
                            std::uint32_t n, const FollowerBuses& buses) {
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
    if (buses.key && buses.numKey > 0) {
        x.keyL = buses.key[0];
        x.keyR = buses.numKey == 2 ? buses.key[1] : nullptr;
    }
    x.envelope = buses.envelope;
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
        x.wet = row(kParamDryWetBalance);
    }
    const bool quantiseOn =
        follower.beginBlock(p[kParamEnvelopeTime], p[kParamEnvelopeResolution]).quantise;
    const int mode = oscillatorModeFor(p[kParamOscillatorMode]);
    const int frames = static_cast<int>(n);

    if (outR && quantiseOn)
        renderGlide<true, true>(glide, mode, x, bank, inL, inR, outL, outR, frames, monitor);
    else if (outR)
        renderGlide<true, false>(glide, mode, x, bank, inL, inR, outL, outR, frames, monitor);
    else if (quantiseOn)
        renderGlide<false, true>(glide, mode, x, bank, inL, inR, outL, outR, frames, monitor);
    else
        renderGlide<false, false>(glide, mode, x, bank, inL, inR, outL, outR, frames, monitor);
}
