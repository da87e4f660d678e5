// The effect's render pipeline: all engine state, held by value, and the per-block render.
// It never allocates, locks or calls the system; the caller flushes denormals around render.
#pragma once

#include "engine/EnvelopeFollower.h"
#include "engine/Oscillators.h"
#include "engine/Parameters.h"

#include <atomic>
#include <cmath>
#include <cstdint>

// One-pole smoothing of one parameter toward its raw block value, in double.
struct ParameterSmoother {
    double coefficient = 0.0;
    double complement = 0.0;
    double samplePeriod = 1.0 / 44100.0;
    double state = 0.0;
};

// 1 / (2 pi 2.5 Hz): the parameter smoothers' time constant.
inline constexpr double kParameterTimeConstant = 0.06366197723675814;

// What a render shows outside it, written once per block and read from any thread.
struct Readouts {
    std::atomic<float> envelope{0.0f};
    std::atomic<float> hertz{0.0f};
};

// The follower's optional buses. key: numKey (1 or 2) channel arrays that the follower takes
// in place of the input, a stereo key mixed to mono as the input is; the dry path and the
// oscillators still take the input. envelope: n frames of the shaped envelope out, the signal
// whose first frame is the monitor value. Either may share memory with the input or output.
struct FollowerBuses {
    const float* const* key = nullptr;
    std::uint32_t numKey = 0;
    float* envelope = nullptr;
};

class RenderPipeline {
  public:
    RenderPipeline(); // construction values

    // The sample-rate work of Initialize: monitor cleared, smoothers, follower constants and
    // oscillators set up for sampleRate. Leaves the running envelope state, the first-render
    // marker and the reset request as they are, except that any running state that is not
    // finite is cleared.
    void initialize(float sampleRate);
    // Whether the engine can run at this rate: its coefficients come from 1 / rate in single
    // precision, so zero, subnormal, infinite or NaN rates would make them infinite or NaN.
    static bool runsAt(float sampleRate) { return sampleRate > 0.0f && std::isnormal(sampleRate); }

    // Reset: only raises the request; the next render snaps the parameter smoothers and clears
    // any running state that is not finite.
    void requestReset();

    // One block of n frames from the raw parameter values read at its start.
    // in: numIn (1 or 2) channel arrays, out: numOut (1 or 2); out may be the memory of in.
    // buses: the key and the envelope output, each optional.
    void render(const float (&params)[kNumberOfParameters], const float* const* in,
                std::uint32_t numIn, float* const* out, std::uint32_t numOut, std::uint32_t n,
                const FollowerBuses& buses = {});

    float monitorValue() const; // safe from any thread
    // The first voice's frequency in Hz at the last block's first frame, the envelope's sweep
    // included (0 before the first render); safe from any thread.
    float frequencyReadout() const;

    // Direct access to the running state, for tests and benchmarks (audio thread only).
    ParameterSmoother& parameterSmoother(std::uint32_t id) { return parameterSmoothers[id]; }
    EnvelopeFollower& envelopeFollower() { return follower; }
    OscillatorBank& oscillators() { return bank; }
    bool isResetPending() const { return resetPending.load(std::memory_order_relaxed); }
    std::int32_t renderMarker() const { return firstRenderMarker; }

  private:
    void clearNonFiniteState(); // when a reset is served and at Initialize, never per block

    Readouts monitor;
    std::int32_t firstRenderMarker = 0;
    std::atomic<bool> resetPending{false};
    ParameterSmoother parameterSmoothers[kNumberOfParameters];
    EnvelopeFollower follower;
    OscillatorBank bank;
};
