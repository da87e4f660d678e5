// The envelope follower: from the mono input of a block it makes the shaped envelope (peak
// ramp, sensitivity, clip, curve, time smoothing, quantiser, 400 Hz smoothing) and the level
// envelope (the same peak ramp through its own 400 Hz smoothing). Windows, ramps and smoother
// stages run on across block boundaries. Never allocates.
#pragma once

#include "engine/Kernels.h"

// Two one-pole low-passes in series, single precision.
struct TwoStageSmoother {
    float coefficient = 0.0f;
    float complement = 0.0f;
    float samplePeriod = 1.0f / 44100.0f;
    float stage1 = 0.0f;
    float stage2 = 0.0f;

    // Once per block: the weights for a time constant of rc seconds.
    void setTimeConstant(double rc) {
        const double d = static_cast<double>(samplePeriod);
        coefficient = static_cast<float>(d / (rc + d));
        complement = 1.0f - coefficient;
    }

    // Runs both stages over block in place.
    void process(float* block, int n) {
        float s1 = stage1, s2 = stage2;
        const float a = coefficient, b = complement;
        for (int i = 0; i < n; ++i)
            block[i] = twoStageStep(s1, s2, block[i], a, b);
        stage1 = s1;
        stage2 = s2;
    }
};

// 1 / (2 pi 400 Hz): the corner of the two fixed smoothers.
inline constexpr double kFixedSmootherTimeConstant = 0.0003978873577297384;
inline constexpr double kOneOverTwoPi = 0.15915494309189535;

// Constants of one host block, derived once from its raw parameter values so that a block
// rendered in several internal runs behaves exactly like one pass.
struct EnvelopeBlockSettings {
    bool quantise = false; // "Envelope Resolution" strictly below 1
};

struct EnvelopeFollower {
    TwoStageSmoother shapeSmoother;
    TwoStageSmoother outputSmoother;
    TwoStageSmoother levelSmoother;
    float previousPeak = 0.0f;
    float rampStep = 0.0f;
    float windowPeak = 0.0f;
    float windowCounter = 0.0f;
    float rampValue = 0.0f;
    float windowLength = 0.0f;
    float stepScale = 0.0f;

    // The sample-rate constants; the running state carries on.
    void setSampleRate(float sr);

    // Once per host block, from the raw "Envelope Time" and "Envelope Resolution".
    EnvelopeBlockSettings beginBlock(float envelopeTime, float envelopeResolution);

    // n frames: clips mono and curveRow in place, fills shaped and level. This is the plain
    // stage-by-stage form, built from the same kernels as the render's fused loops; only the
    // tests use it (it lives in engine_stages, outside the shipped component).
    void process(const EnvelopeBlockSettings& settings, float* mono, const float* resolutionRow,
                 const float* sensitivityRow, float* curveRow, float* shaped, float* level, int n);

    // The peak ramp alone over n frames of (already clipped) mono into ramp.
    void peakRamp(const float* mono, float* ramp, int n);
};

// Time-smoothing corner in hertz for a raw "Envelope Time" value: 400 Hz at 0, 2 Hz at 1
// and beyond.
float envelopeCorner(float envelopeTime);

// The two-stage smoother's time constant for "Envelope Time", in seconds.
inline double envelopeTimeConstant(float envelopeTime) {
    return kOneOverTwoPi / static_cast<double>(envelopeCorner(envelopeTime));
}
