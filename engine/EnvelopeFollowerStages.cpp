// The follower's plain block form: each stage one pass over the block, from the same
// per-frame kernels the render fuses. Used by the tests as the stage-by-stage form.
#include "engine/BlockPrimitives.h"
#include "engine/EnvelopeFollower.h"

#include <cstring>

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
        shaped[i] = sensitivityGain(ramp[i], sensitivityFactor(sensitivityRow[i]));
    limit(-1.0f, 1.0f, curveRow, n);
    curve(shaped, curveRow, n);

    shapeSmoother.process(shaped, n);
    if (settings.quantise) {
        for (int i = 0; i < n; ++i)
            shaped[i] = quantise(shaped[i], quantiserSteps(resolutionRow[i]));
    }
    outputSmoother.process(shaped, n);
}
