// The LV2 plug-ins: the effect core behind the LV2 entry points. instantiate constructs
// (defaults), activate starts over as a fresh instance would, run hands the core the control
// values read once per block and the enable control as its bypass, then renders the block; the
// key variants hand it their key ports and envelope output as the follower's buses.
// run and connect_port never allocate, lock or call the system.
#include "engine/EffectCore.h"
#include "lv2meta/Ports.h"
#include "lv2meta/Variants.h"

#include <lv2/core/lv2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <utility>

namespace {

using vrell::lv2::kVariants;
using vrell::lv2::Variant;

struct VrellPlugin {
    VrellPlugin(const Variant& v, float rate) : variant(v), sampleRate(rate) {}

    const Variant& variant;
    float sampleRate; // as the engine takes it
    EffectCore core;
    const float* controls[kNumberOfParameters] = {};
    const float* enable = nullptr;
    float* monitor = nullptr;
    float* hertz = nullptr;
    const float* inputs[2] = {};
    float* outputs[2] = {};
    const float* keys[2] = {};
    float* envelope = nullptr;
};

const Variant* variantFor(const LV2_Descriptor* descriptor);

// A control port holds whatever the host writes; as LV2 plug-ins do, a finite value is taken
// within the range the port declares (the component keeps such values as given). A value that
// is not finite goes on unchanged, for the entry to refuse.
float controlValue(std::uint32_t id, const float* port) {
    const ParameterDescriptor& p = kParameters[id];
    const float v = port != nullptr ? *port : p.defaultValue;
    return std::isfinite(v) ? std::clamp(v, p.minValue, p.maxValue) : v;
}

LV2_Handle instantiate(const LV2_Descriptor* descriptor, double rate, const char*,
                       const LV2_Feature* const*) {
    const Variant* variant = variantFor(descriptor);
    const auto engineRate = static_cast<float>(rate);
    if (variant == nullptr || !EffectCore::runsAt(engineRate)) return nullptr;
    return new (std::nothrow) VrellPlugin(*variant, engineRate);
}

void connectPort(LV2_Handle handle, uint32_t port, void* data) {
    auto* self = static_cast<VrellPlugin*>(handle);
    const Variant& v = self->variant;
    if (const std::uint32_t id = vrell::lv2::parameterAtPort(v, port); id < kNumberOfParameters) {
        self->controls[id] = static_cast<const float*>(data);
    } else if (port == vrell::lv2::kMonitorPort) {
        self->monitor = static_cast<float*>(data);
    } else if (port < vrell::lv2::outputPort(v, 0)) {
        self->inputs[port - vrell::lv2::inputPort(v, 0)] = static_cast<const float*>(data);
    } else if (port < vrell::lv2::enabledPort(v)) {
        self->outputs[port - vrell::lv2::outputPort(v, 0)] = static_cast<float*>(data);
    } else if (port == vrell::lv2::enabledPort(v)) {
        self->enable = static_cast<const float*>(data);
    } else if (port == vrell::lv2::frequencyReadoutPort(v)) {
        self->hertz = static_cast<float*>(data);
    } else if (port >= vrell::lv2::keyPort(v, 0) &&
               port < vrell::lv2::keyPort(v, vrell::lv2::keyChannels(v))) {
        self->keys[port - vrell::lv2::keyPort(v, 0)] = static_cast<const float*>(data);
    } else if (v.keyed && port == vrell::lv2::envelopePort(v)) {
        self->envelope = static_cast<float*>(data);
    }
}

// LV2 asks activate after deactivate to forget all history, as hosts do on every flush and
// export: the core starts over as a fresh instance (not a real-time call, and no allocation:
// the engine lives inside the instance).
void activate(LV2_Handle handle) {
    auto* self = static_cast<VrellPlugin*>(handle);
    self->core.start(self->sampleRate);
}

void run(LV2_Handle handle, uint32_t n) {
    auto* self = static_cast<VrellPlugin*>(handle);
    const Variant& v = self->variant;

    for (std::uint32_t c = 0; c < v.inputs; ++c)
        if (self->inputs[c] == nullptr) return;
    for (std::uint32_t c = 0; c < v.outputs; ++c)
        if (self->outputs[c] == nullptr) return;

    // A port cannot refuse a value: one the entry refuses leaves the last good one in force.
    for (std::uint32_t id = 0; id < kNumberOfParameters; ++id) {
        self->core.setParameter(id, controlValue(id, self->controls[id]));
    }
    // The same for the enable control: NaN says nothing, so the effect stays as it was.
    if (self->enable != nullptr && std::isfinite(*self->enable))
        self->core.setBypass(!(*self->enable > 0.0f));

    // A key port left unconnected leaves the follower on the input, as the plain plug-in.
    const std::uint32_t keyChannels = vrell::lv2::keyChannels(v);
    bool keyed = keyChannels > 0;
    for (std::uint32_t c = 0; c < keyChannels; ++c)
        keyed = keyed && self->keys[c] != nullptr;
    const FollowerBuses buses{keyed ? self->keys : nullptr, keyed ? keyChannels : 0,
                              self->envelope};
    self->core.process(self->inputs, v.inputs, self->outputs, v.outputs, n, nullptr, 0, buses);
    if (self->monitor != nullptr) *self->monitor = self->core.monitorValue();
    if (self->hertz != nullptr) *self->hertz = self->core.frequencyReadout();
}

void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle handle) {
    delete static_cast<VrellPlugin*>(handle);
}

const void* extensionData(const char*) {
    return nullptr;
}

constexpr LV2_Descriptor descriptorFor(const Variant& v) {
    return {v.uri, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData};
}

const auto kDescriptors = []<std::size_t... i>(std::index_sequence<i...>) {
    return std::array<LV2_Descriptor, kVariants.size()>{descriptorFor(kVariants[i])...};
}
(std::make_index_sequence<kVariants.size()>{});

const Variant* variantFor(const LV2_Descriptor* descriptor) {
    for (std::size_t i = 0; i < kVariants.size(); ++i)
        if (descriptor == &kDescriptors[i]) return &kVariants[i];
    return nullptr;
}

} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index < kVariants.size() ? &kDescriptors[index] : nullptr;
}
