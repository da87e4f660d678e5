// Envelope follower: per-block settings and the per-frame stages.
#include "engine/EnvelopeFollower.h"

#include "engine/BlockPrimitives.h"
#include "engine/ParameterMeaning.h"

#include <cmath>
#include <cstring>

float envelopeCorner(float envelopeTime) {
    const double t = static_cast<double>(1.0f - envelopeTime);
    const float corner = static_cast<float>(((t * t) * 398.0) * t + 2.0);
    // Past "Envelope Time" 1 the cubic falls below 2 Hz and then through 0 Hz, where the
    // smoother's weight turns negative and its stages grow without bound; they carry over
    // every block, reset and re-initialisation, so one such value would leave the output NaN
    // for good. The slowest corner of the range is as far as it goes.
    return corner > 2.0f ? corner : 2.0f;
}

void EnvelopeFollower::setSampleRate(float sr) {
    shapeSmoother.samplePeriod = 1.0f / sr;
    outputSmoother.samplePeriod = 1.0f / sr;
    levelSmoother.samplePeriod = 1.0f / sr;
    windowLength = 0.01f * sr;
    stepScale = 100.0f / sr;
}

EnvelopeBlockSettings EnvelopeFollower::beginBlock(float envelopeTime, float envelopeResolution) {
    levelSmoother.setTimeConstant(kFixedSmootherTimeConstant);
    shapeSmoother.setTimeConstant(kOneOverTwoPi /
                                  static_cast<double>(envelopeCorner(envelopeTime)));
    outputSmoother.setTimeConstant(kFixedSmootherTimeConstant);
    EnvelopeBlockSettings settings;
    settings.quantise = quantiserActive(envelopeResolution);
    return settings;
}

void EnvelopeFollower::peakRamp(const float* mono, float* ramp, int n) {
    for (int i = 0; i < n; ++i)
        ramp[i] = peakRampStep(windowCounter, windowPeak, previousPeak, rampStep, rampValue,
                               std::fabs(mono[i]), windowLength, stepScale);
}

void EnvelopeFollower::process(const EnvelopeBlockSettings& settings, float* mono,
                               const float* resolutionRow, const float* sensitivityRow,
                               float* curveRow, float* shaped, float* level, int n) {
    if (n <= 0) return;
    limit(-2.0f, 2.0f, mono, n);
    float* ramp = shaped; // the ramp is turned into the shaped envelope in place
    peakRamp(mono, ramp, n);

    std::memcpy(level, ramp, sizeof(float) * static_cast<std::size_t>(n));
    levelSmoother.process(level, n);
    limit(0.0f, 1.0f, level, n);

    for (int i = 0; i < n; ++i)
        shaped[i] =
            static_cast<float>(static_cast<double>(ramp[i]) * sensitivityGain(sensitivityRow[i]));
    limit(0.0f, 1.0f, shaped, n);
    limit(-1.0f, 1.0f, curveRow, n);
    curve(shaped, curveRow, n);

    shapeSmoother.process(shaped, n);
    if (settings.quantise) {
        for (int i = 0; i < n; ++i)
            shaped[i] = quantise(shaped[i], quantiserSteps(resolutionRow[i]));
    }
    outputSmoother.process(shaped, n);
}
