// The render's elementwise passes.
#include "engine/RenderPasses.h"

// Each pass gets an AVX2 and an AVX-512 copy beside the baseline one, picked when the program
// loads; all perform the same IEEE operations lane by lane, so their results are identical.
// The pick runs during relocation, before a sanitizer's runtime is up (ThreadSanitizer crashes
// there), so sanitizer builds keep the baseline copy only.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) &&                             \
    !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
#define VRELL_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define VRELL_VECTOR_CLONES
#endif

// Carries each run's signals from row to row between the schedule's recurrence loops, writing
// frame i from values of frame i alone, except that twoVoicePass's ratios also read the increment
// before. The input passes fill the dry and magnitude rows, the shape passes take the finished
// ramp, the quantiser the smoothed row, the control and voice passes the shaped envelope, and the
// mix the sines with the level and dry rows. A pass must therefore run after the stage that fills
// its input rows. The Fixed forms take one value in place of a parameter row, for blocks whose
// parameters rest.
VRELL_VECTOR_CLONES void inputPass(const float* __restrict inL, const float* __restrict inR,
                                   RunRows& __restrict r, int n) {
    if (inR) {
        for (int i = 0; i < n; ++i) {
            const float left = inL[i], right = inR[i];
            // The mix reads this copy, up to three schedule steps later for a block of several
            // runs. It is taken before the clip, so only the magnitude is limited.
            r.dryL[i] = left;
            r.dryR[i] = right;
            // For example, left 3 and right 2 average to 2.5, which the clip brings down to a
            // magnitude of 2.
            r.magnitude[i] = std::fabs(clip((right + left) * 0.5f, -2.0f, 2.0f));
        }
    } else {
        // dryR keeps its old contents here, so a mix of this run must pass a null outR.
        for (int i = 0; i < n; ++i) {
            r.dryL[i] = inL[i];
            r.magnitude[i] = std::fabs(clip(inL[i], -2.0f, 2.0f));
        }
    }
}

// One loop for each pairing of a mono or stereo input with a mono or stereo key, so that each
// run is read in a single pass, as inputPass reads it.
VRELL_VECTOR_CLONES void keyedInputPass(const float* __restrict inL, const float* __restrict inR,
                                        const float* __restrict keyL, const float* __restrict keyR,
                                        RunRows& __restrict r, int n) {
    // The input reaches only the dry rows; its loudness has no effect on the magnitude, which
    // comes from the key alone.
    if (inR && keyR) {
        for (int i = 0; i < n; ++i) {
            r.dryL[i] = inL[i];
            r.dryR[i] = inR[i];
            r.magnitude[i] = std::fabs(clip((keyR[i] + keyL[i]) * 0.5f, -2.0f, 2.0f));
        }
    } else if (inR) {
        for (int i = 0; i < n; ++i) {
            r.dryL[i] = inL[i];
            r.dryR[i] = inR[i];
            r.magnitude[i] = std::fabs(clip(keyL[i], -2.0f, 2.0f));
        }
    } else if (keyR) {
        for (int i = 0; i < n; ++i) {
            r.dryL[i] = inL[i];
            r.magnitude[i] = std::fabs(clip((keyR[i] + keyL[i]) * 0.5f, -2.0f, 2.0f));
        }
    } else {
        for (int i = 0; i < n; ++i) {
            r.dryL[i] = inL[i];
            r.magnitude[i] = std::fabs(clip(keyL[i], -2.0f, 2.0f));
        }
    }
}

// n is the end frame, not a count: a run of 100 frames split in halves is shaped as 0 to 50, then
// 50 to 100. The ramp must be done up to n.
VRELL_VECTOR_CLONES void shapePass(RunRows& __restrict r, int begin, int n) {
    for (int i = begin; i < n; ++i) {
        r.gained[i] = sensitivityGain(r.ramp[i], sensitivityFactor(r.sensitivity[i]));
        r.exponent[i] = curveExponentOfRow(r.curveShape[i]);
    }
}

// Both values arrive already converted by sensitivityFactor and curveExponentOfRow, not as raw
// parameters.
VRELL_VECTOR_CLONES void shapePassFixed(RunRows& __restrict r, int begin, int n, double sensitivity,
                                        float exponent) {
    for (int i = begin; i < n; ++i) {
        r.gained[i] = sensitivityGain(r.ramp[i], sensitivity);
        r.exponent[i] = exponent;
    }
}

VRELL_VECTOR_CLONES void quantisePass(RunRows& __restrict r, int begin, int n) {
    for (int i = begin; i < n; ++i)
        r.stepped[i] = quantise(r.smoothed[i], quantiserSteps(r.resolution[i]));
}

// steps is a result of quantiserSteps, not the resolution itself.
VRELL_VECTOR_CLONES void quantisePassFixed(RunRows& __restrict r, int begin, int n, float steps) {
    for (int i = begin; i < n; ++i)
        r.stepped[i] = quantise(r.smoothed[i], steps);
}

// Starts at frame 0, so the envelope row must be finished from there up to n.
VRELL_VECTOR_CLONES void controlPass(RunRows& __restrict r, int n) {
    for (int i = 0; i < n; ++i)
        r.control[i] = frequencyControl(r.frequency[i], r.envelope[i], r.depth[i]);
}

VRELL_VECTOR_CLONES void controlPassFixed(RunRows& __restrict r, int n, float frequency,
                                          float depth) {
    for (int i = 0; i < n; ++i)
        r.control[i] = frequencyControl(frequency, r.envelope[i], depth);
}

// control and increment may point into the middle of their rows; n counts frames from there.
VRELL_VECTOR_CLONES void incrementPass(const float* __restrict control,
                                       double* __restrict increment, int n, float span, float floor,
                                       double incrementPerHz) {
    for (int i = 0; i < n; ++i)
        increment[i] = voiceIncrement(mapFrequency(control[i], span, floor), incrementPerHz);
}

VRELL_VECTOR_CLONES void twoVoicePass(RunRows& __restrict r, int begin, int n, bool glide,
                                      float frequency, float depth, const VoicePair& voices) {
    // With an empty range, the ratios at begin would be worked out from increments that were never
    // written.
    if (n <= begin) return;
    double* __restrict a = r.increment[0];
    double* __restrict b = r.increment[1];
    // Local copies, so that writes through a and b cannot change the maps or the factor during the
    // loops.
    const VoiceMap first = voices.maps[0], second = voices.maps[1];
    const double k = voices.incrementPerHz;
    const auto increments = [&](int i, float control) {
        a[i] = voiceIncrement(mapFrequency(control, first.span, first.floor), k);
        b[i] = voiceIncrement(mapFrequency(control, second.span, second.floor), k);
    };
    if (glide) {
        for (int i = begin; i < n; ++i)
            increments(i, frequencyControl(r.frequency[i], r.envelope[i], r.depth[i]));
    } else {
        for (int i = begin; i < n; ++i)
            increments(i, frequencyControl(frequency, r.envelope[i], depth));
    }
    // The first frame's predecessor lies outside this call, and at begin 0 outside the row, so the
    // caller supplies it.
    r.ratio[0][begin] = voiceRatio(voices.previous[0], a[begin]);
    r.ratio[1][begin] = voiceRatio(voices.previous[1], b[begin]);
    // The increments are complete by now, so no frame waits for another. With begin 0 and n 3,
    // ratio 1 takes increments 0 and 1, and ratio 2 takes 1 and 2.
    for (int i = begin + 1; i < n; ++i) {
        r.ratio[0][i] = voiceRatio(a[i - 1], a[i]);
        r.ratio[1][i] = voiceRatio(b[i - 1], b[i]);
    }
}

// Works in place: the modulator must already hold sines while the carrier still holds phases,
// whose own sines are taken afterwards.
VRELL_VECTOR_CLONES void modulatePass(double* __restrict carrier,
                                      const double* __restrict modulator, int n, double depth) {
    for (int i = 0; i < n; ++i)
        carrier[i] = modulatedPhase(carrier[i], modulator[i], depth);
}

VRELL_VECTOR_CLONES void mixPass(const RunRows& __restrict r, const double* __restrict sine,
                                 const double* __restrict second, float* __restrict outL,
                                 float* __restrict outR, int n) {
    for (int i = 0; i < n; ++i) {
        // In a product, sines of 0.5 and -0.5 give -0.25 before the conversion to a sample.
        const float oscillator = oscillatorSample(second ? second[i] * sine[i] : sine[i]);
        // Limits a copy only: a level of 1.3 mixes as 1, while the row and the smoother behind it
        // stay unlimited.
        const float level = clip(r.level[i], 0.0f, 1.0f);
        outL[i] = mixSample(r.dryL[i], level, oscillator, r.wet[i]);
        if (outR) outR[i] = mixSample(r.dryR[i], level, oscillator, r.wet[i]);
    }
}

VRELL_VECTOR_CLONES void mixPassFixed(const RunRows& __restrict r, const double* __restrict sine,
                                      const double* __restrict second, float* __restrict outL,
                                      float* __restrict outR, int n, float w) {
    // Depends on w alone, so it is worked out once for the run instead of at each frame.
    const double dryWeight = dryWeightOf(w);
    for (int i = 0; i < n; ++i) {
        const float oscillator = oscillatorSample(second ? second[i] * sine[i] : sine[i]);
        const float level = clip(r.level[i], 0.0f, 1.0f);
        outL[i] = mixSample(r.dryL[i], level, oscillator, w, dryWeight);
        if (outR) outR[i] = mixSample(r.dryR[i], level, oscillator, w, dryWeight);
    }
}
