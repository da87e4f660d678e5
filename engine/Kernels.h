// The arithmetic of every stage for one frame, written once. The fused render and the plain
// block forms of the follower and the oscillators are loops around these, so the two can only
// differ in the order in which frames and stages are visited, never in what a frame computes. Each
// kernel fixes the precision and the order of its operations; the build's -ffp-contract=off keeps
// them.
#pragma once

#include <cmath>

// The longest internal run: the render's scratch rows and the plain forms' stack scratch. A
// longer block runs run after run; every step depends only on the one before, so the split
// never shows in the result.
inline constexpr int kRunLength = 64;

// Frames of the run that starts at `start` in a block of n.
inline int runLength(int n, int start) {
    return n - start < kRunLength ? n - start : kRunLength;
}

// x limited to [lo, hi] (NaN stays NaN). A min then a max, which the compiler turns into
// minss/maxss instead of data-dependent branches.
inline float clip(float x, float lo, float hi) {
    const float upper = hi < x ? hi : x;
    return lo > upper ? lo : upper;
}

// ---- Envelope

// One frame of the peak ramp for the magnitude x: the window counts the frame, takes x into
// its peak and, where the count reaches the length, closes with the step toward that peak;
// returns the ramp's value at the frame.
inline float peakRampStep(float& counter, float& peak, float& previous, float& step, float& ramp,
                          float x, float length, float scale) {
    counter = counter + 1.0f;
    if (x > peak) peak = x;
    if (counter >= length) {
        step = (peak - previous) * scale;
        previous = peak;
        peak = 0.0f;
        counter = 0.0f;
    }
    ramp = ramp + step;
    return ramp;
}

// The sensitivity's factor, once per value: 1 at 0, 4 at 1.
inline double sensitivityFactor(float sensitivity) {
    return static_cast<double>(sensitivity) * 3.0 + 1.0;
}

// The ramp times that factor, limited to 0..1.
inline float sensitivityGain(float ramp, double factor) {
    return clip(static_cast<float>(static_cast<double>(ramp) * factor), 0.0f, 1.0f);
}

// The curve's exponent for one (already limited) shape value: 0.3..1 below 0, 1..6 above.
// Only the factor is chosen by the sign, so loops over it have no branch and vectorise.
inline float curveExponent(float shape) {
    const double factor = shape <= 0.0f ? 0.7 : 5.0;
    return static_cast<float>(static_cast<double>(shape) * factor + 1.0);
}

// The exponent for a raw curve row value.
inline float curveExponentOfRow(float curveShape) {
    return curveExponent(clip(curveShape, -1.0f, 1.0f));
}

// One frame of two one-pole low-passes in series with weights a (input) and b (state).
inline float twoStageStep(float& s1, float& s2, float x, float a, float b) {
    s1 = s1 * b + x * a;
    s2 = s2 * b + a * s1;
    return s2;
}

// The quantiser runs only strictly below 1; from 1 up the envelope is left smooth.
inline bool quantiserActive(float resolution) {
    return resolution < 1.0f;
}

// The quantiser's step count at one smoothed "Envelope Resolution" value: 3 at 0, 20 at 1.
// A value so far below the range that the count overflows a float would make the staircase
// 0 * inf, a NaN that the output smoother keeps for good; the count stops at the largest float.
inline float quantiserSteps(float resolution) {
    const double r = static_cast<double>(resolution);
    const double steps = (r * r) * 17.0 + 3.0;
    return static_cast<float>(steps < 3.4028234663852886e38 ? steps : 3.4028234663852886e38);
}

// One value onto the staircase of that many steps; with a fractional count the top level
// lies above 1.
inline float quantise(float value, float steps) {
    const float scaled =
        static_cast<float>(static_cast<double>(value) * (static_cast<double>(steps) + 0.99));
    return std::floor(scaled) / steps;
}

// ---- Oscillators

// A voice's frequency map (the mode table's span C and floor F): ((x * x) * C) * x + F in
// single precision.
inline float mapFrequency(float x, float span, float floor) {
    return ((x * x) * span) * x + floor;
}

// The oscillators' control: the frequency row moved by the envelope times the depth, 0..1.
inline float frequencyControl(float frequency, float envelope, float depth) {
    return clip(frequency + envelope * depth, 0.0f, 1.0f);
}

// One frame of one voice, in three parts. The phase is carried as "phase in steps" times the
// last increment, so the frequency may change every frame without a jump of phase. The
// increment and the ratio to the last one depend only on the control, so a render may work
// them out ahead as a vector pass; only voiceAdvance carries the voice's chain.
inline double voiceIncrement(float frequency, double incrementPerHz) {
    return static_cast<double>(frequency) * incrementPerHz;
}

inline double voiceRatio(double lastIncrement, double increment) {
    const double q = lastIncrement / increment;
    return q - 1.0;
}

// Advances the phase in steps by one frame at that ratio; returns the frame's phase.
inline double voiceAdvance(double& phaseInSteps, double ratio, double increment) {
    const double s = phaseInSteps + 1.0;
    phaseInSteps = ratio * s + s;
    return increment * phaseInSteps;
}

// The three at once; returns the voice's phase for this frame.
inline double voiceStep(double& phaseInSteps, double& lastIncrement, float frequency,
                        double incrementPerHz) {
    const double w = voiceIncrement(frequency, incrementPerHz);
    const double ratio = voiceRatio(lastIncrement, w);
    lastIncrement = w;
    return voiceAdvance(phaseInSteps, ratio, w);
}

// The carrier's phase plus the modulation: +-depth radians around +depth.
inline double modulatedPhase(double carrier, double modulatorSine, double depth) {
    return carrier + (modulatorSine * depth + depth);
}

// The oscillator's sample from its sine (or a product of sines), -0.5..0.5.
inline float oscillatorSample(double sine) {
    return static_cast<float>(sine * 0.5);
}

// ---- Mix

// One output sample: the level envelope times the oscillator at the wet weight w, over the dry
// input at dryWeight = 1 - w (worked out once where w holds for a whole block).
inline float mixSample(float dry, float level, float oscillator, float w, double dryWeight) {
    const float wet = (level * oscillator) * w;
    return static_cast<float>(dryWeight * static_cast<double>(dry) + static_cast<double>(wet));
}

inline double dryWeightOf(float w) {
    return 1.0 - static_cast<double>(w);
}

inline float mixSample(float dry, float level, float oscillator, float w) {
    return mixSample(dry, level, oscillator, w, dryWeightOf(w));
}
