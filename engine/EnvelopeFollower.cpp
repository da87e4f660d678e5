// Envelope follower: the sample-rate and per-block constants the render takes.
#include "engine/EnvelopeFollower.h"

#include "engine/Kernels.h"

#include <cmath>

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
    shapeSmoother.setTimeConstant(envelopeTimeConstant(envelopeTime));
    outputSmoother.setTimeConstant(kFixedSmootherTimeConstant);
    EnvelopeBlockSettings settings;
    settings.quantise = quantiserActive(envelopeResolution);
    return settings;
}
