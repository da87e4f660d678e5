// The format-neutral effect: entry, bypass, the split at events and the guarded render.
#include "engine/EffectCore.h"

#include "engine/DenormalGuard.h"

#include <algorithm>

namespace {
// Output c is input c, a mono input feeding both outputs. Each frame is read whole before it
// is written, so any aliasing of whole buffers, crossed ones included, copies correctly.
void passInput(const float* const* in, std::uint32_t numIn, float* const* out, std::uint32_t numOut,
               std::uint32_t n) {
    const float* inL = in[0];
    const float* inR = in[numIn - 1];
    float* outL = out[0];
    float* outR = numOut == 2 ? out[1] : nullptr;
    for (std::uint32_t i = 0; i < n; ++i) {
        const float left = inL[i], right = inR[i];
        outL[i] = left;
        if (outR) outR[i] = right;
    }
}

// A stable insertion sort by frame: few events, and no allocation on the audio thread.
void sortByFrame(ParameterEvent* events, std::uint32_t count) {
    for (std::uint32_t i = 1; i < count; ++i) {
        const ParameterEvent e = events[i];
        std::uint32_t j = i;
        for (; j > 0 && events[j - 1].frame > e.frame; --j)
            events[j] = events[j - 1];
        events[j] = e;
    }
}
} // namespace

void EffectCore::start(float sampleRate) {
    pipelineStore.emplace();
    pipelineStore->initialize(sampleRate);
    entry.restoreDefaults();
    bypassed = false;
}

void EffectCore::setBypass(bool on) {
    if (bypassed && !on) pipelineStore->requestReset();
    bypassed = on;
}

void EffectCore::renderSlice(const float* const* in, std::uint32_t numIn, float* const* out,
                             std::uint32_t numOut, std::uint32_t start, std::uint32_t n,
                             const FollowerBuses& buses) {
    const float* sliceIn[2] = {in[0] + start, in[numIn - 1] + start};
    float* sliceOut[2] = {out[0] + start, out[numOut - 1] + start};
    const bool keyed = buses.key && buses.numKey > 0;
    const float* sliceKey[2] = {};
    if (keyed) {
        sliceKey[0] = buses.key[0] + start;
        sliceKey[1] = buses.key[buses.numKey - 1] + start;
    }
    const FollowerBuses slice{keyed ? sliceKey : nullptr, keyed ? buses.numKey : 0,
                              buses.envelope ? buses.envelope + start : nullptr};
    const DenormalGuard flushDenormals;
    pipelineStore->render(entry.values(), sliceIn, numIn, sliceOut, numOut, n, slice);
}

void EffectCore::process(const float* const* in, std::uint32_t numIn, float* const* out,
                         std::uint32_t numOut, std::uint32_t n, ParameterEvent* events,
                         std::uint32_t eventCount, const FollowerBuses& buses) {
    if (events == nullptr) eventCount = 0;
    sortByFrame(events, eventCount);
    std::uint32_t next = 0;
    if (bypassed) {
        // Events still move the parameters; nothing of the effect runs.
        for (; next < eventCount; ++next)
            entry.set(events[next].id, events[next].value);
        passInput(in, numIn, out, numOut, n);
        if (buses.envelope) std::fill(buses.envelope, buses.envelope + n, 0.0f);
        return;
    }
    // Always one slice, an empty one for an empty block: the render serves a pending reset.
    std::uint32_t start = 0;
    do {
        for (; next < eventCount && events[next].frame <= start; ++next)
            entry.set(events[next].id, events[next].value);
        std::uint32_t end = n;
        if (next < eventCount && events[next].frame < n) end = events[next].frame;
        renderSlice(in, numIn, out, numOut, start, end - start, buses);
        start = end;
    } while (start < n);
    for (; next < eventCount; ++next)
        entry.set(events[next].id, events[next].value);
}
