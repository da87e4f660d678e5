// The effect as every format sees it: the one parameter entry, the render pipeline, the
// denormal guard around render, bypass and the block split at parameter events. A format's
// wrapper maps its ports, properties or events onto these calls and owns nothing of the
// effect's behaviour. process, setParameter, setBypass and reset never allocate, lock or call
// the system; start and initialize are not real-time calls.
#pragma once

#include "engine/ParameterEntry.h"
#include "engine/RenderPipeline.h"

#include <cstdint>
#include <optional>

// A value for one parameter from a frame of the block on.
struct ParameterEvent {
    std::uint32_t frame;
    std::uint32_t id;
    float value;
};

class EffectCore {
  public:
    EffectCore() { pipelineStore.emplace(); }

    // Whether the effect can run at this rate (see RenderPipeline::runsAt).
    static bool runsAt(float sampleRate) { return RenderPipeline::runsAt(sampleRate); }

    // The sample-rate work of a host's initialisation: the running state stays as it is.
    void initialize(float sampleRate) { pipelineStore->initialize(sampleRate); }
    // A new start at this rate, as a fresh instance: the engine made again (it holds atomics,
    // so in place), the defaults back, bypass off.
    void start(float sampleRate);
    // A host's reset: the next render starts the smoothers from the current values.
    void reset() { pipelineStore->requestReset(); }

    // A host's value through the entry; false when refused (the last good value stays).
    bool setParameter(std::uint32_t id, float value) { return entry.set(id, value); }
    const float (&parameters() const)[kNumberOfParameters] { return entry.values(); }

    // While bypassed the input passes unchanged and nothing of the effect runs; leaving bypass
    // resets, so the effect resumes from the current values rather than from where it stopped.
    void setBypass(bool bypassed);
    bool isBypassed() const { return bypassed; }

    // n frames of in (numIn channels, 1 or 2) into out (numOut, 1 or 2); out may be the memory
    // of in. events, in frame order (sorted here, stably, if they are not), take effect at
    // their frames: the block renders in slices between them, and those at or after n hold from
    // the next block on. buses: the follower's key and envelope output (see FollowerBuses);
    // while bypassed the key is not read and the envelope output is silent.
    void process(const float* const* in, std::uint32_t numIn, float* const* out,
                 std::uint32_t numOut, std::uint32_t n, ParameterEvent* events = nullptr,
                 std::uint32_t eventCount = 0, const FollowerBuses& buses = {});

    float monitorValue() const { return pipelineStore->monitorValue(); } // safe from any thread
    // The oscillator's frequency in Hz (RenderPipeline::frequencyReadout); safe from any thread.
    float frequencyReadout() const { return pipelineStore->frequencyReadout(); }
    RenderPipeline& pipeline() { return *pipelineStore; } // tests and benchmarks

  private:
    void renderSlice(const float* const* in, std::uint32_t numIn, float* const* out,
                     std::uint32_t numOut, std::uint32_t start, std::uint32_t n,
                     const FollowerBuses& buses);

    ParameterEntry entry;
    std::optional<RenderPipeline> pipelineStore;
    bool bypassed = false;
};
