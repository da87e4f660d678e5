// The render's scratch rows for one run and the elementwise passes over them: every stage
// without a recurrence, one plain loop each that the compiler vectorises, built from the
// per-frame kernels. The recurrences and the order of it all are the schedule's
// (RenderPipeline.cpp). None of these allocates; n is at most kRunLength.
#pragma once

#include "engine/Kernels.h"
#include "engine/Modes.h"

// One run's signals, each in a row of its own, in the order the stages make them.
struct RunRows {
    float dryL[kRunLength];
    float dryR[kRunLength];
    float magnitude[kRunLength]; // |mono| after the input clip
    float ramp[kRunLength];      // the peak ramp
    float gained[kRunLength];    // times the sensitivity, limited to 0..1
    float exponent[kRunLength];  // the curve's exponents
    float curved[kRunLength];    // raised to them
    float smoothed[kRunLength];  // through the time smoother
    float stepped[kRunLength];   // onto the quantiser's staircase
    float envelope[kRunLength];  // through the output smoother: the shaped envelope
    float level[kRunLength];     // the level envelope, before its limit to 0..1
    // The smoothed parameter rows while the parameters glide.
    float resolution[kRunLength];
    float sensitivity[kRunLength];
    float curveShape[kRunLength];
    float frequency[kRunLength];
    float depth[kRunLength];
    float wet[kRunLength];
    float control[kRunLength];                // the oscillators' frequency control
    double increment[kMaxVoices][kRunLength]; // each voice's increments
    double ratio[kMaxVoices][kRunLength];     // and their ratios to the one before, less 1
    double phases[kMaxVoices * kRunLength];   // each voice's n phases, one voice after another
};

// Dry copies, mono, the input clip and the magnitude the peak detector takes. inR null: mono.
void inputPass(const float* inL, const float* inR, RunRows& r, int n);
// The same with the magnitude taken from a key (keyR null: a mono key), mixed to mono in the
// same arithmetic as a stereo input.
void keyedInputPass(const float* inL, const float* inR, const float* keyL, const float* keyR,
                    RunRows& r, int n);

// Sensitivity and curve exponents from the parameter rows, or from one value each.
void shapePass(RunRows& r, int begin, int n);
void shapePassFixed(RunRows& r, int begin, int n, double sensitivity, float exponent);

// The quantiser over the time-smoothed envelope: steps from the resolution row, or one count.
void quantisePass(RunRows& r, int begin, int n);
void quantisePassFixed(RunRows& r, int begin, int n, float steps);

// The frequency control from the shaped envelope and the frequency and depth rows, or one
// value each.
void controlPass(RunRows& r, int n);
void controlPassFixed(RunRows& r, int n, float frequency, float depth);

// One voice's increments for the controls through its frequency map.
void incrementPass(const float* control, double* increment, int n, float span, float floor,
                   double incrementPerHz);

// For frames begin to n: the frequency control from the shaped envelope and the frequency and
// depth rows (glide) or one value each, then both voices' increments through their maps and
// their ratios (previous: each voice's increment before begin). The two-voice modes' six
// passes in one call; the control row is left as it was.
struct VoiceMap {
    float span;
    float floor;
};
struct VoicePair {
    VoiceMap maps[2];
    double incrementPerHz;
    double previous[2];
};
void twoVoicePass(RunRows& r, int begin, int n, bool glide, float frequency, float depth,
                  const VoicePair& voices);

// The carrier's phases plus the modulation of the modulator's sines at that depth.
void modulatePass(double* carrier, const double* modulator, int n, double depth);

// Oscillator samples from the sines (second: a product's other voice, or null), then the mix
// into the outputs (outR null: mono).
void mixPass(const RunRows& r, const double* sine, const double* second, float* outL, float* outR,
             int n);
// The same at one wet weight w for the whole run.
void mixPassFixed(const RunRows& r, const double* sine, const double* second, float* outL,
                  float* outR, int n, float w);
