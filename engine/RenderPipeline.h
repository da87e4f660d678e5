// The effect's render pipeline: all engine state, held by value, and the per-block render.
// It never allocates, locks or calls the system; the caller flushes denormals around render.
#pragma once

#include "engine/Parameters.h"

#include <cstdint>

class RenderPipeline {
public:
    RenderPipeline(); // construction values

    // The sample-rate work of Initialize: monitor cleared, smoothers, follower constants and
    // oscillators set up for sampleRate. Leaves the running envelope state, the first-render
    // marker and the reset request as they are.
    void initialize(float sampleRate);

    // Reset: only raises the request; the next render snaps the parameter smoothers.
    void requestReset();

    // One block of n frames from the eight raw parameter values read at its start.
    // in: numIn (1 or 2) channel arrays, out: numOut (1 or 2); out may be the memory of in.
    void render(const float (&params)[kNumberOfParameters], const float* const* in,
                std::uint32_t numIn, float* const* out, std::uint32_t numOut, std::uint32_t n);

    float monitorValue() const; // safe from any thread
};
