// The LV2 plug-ins: the engine's render pipeline behind the LV2 entry points, mapped as the
// component maps it. instantiate constructs (defaults), activate initialises for the rate,
// run renders one block from the control values read once. run and connect_port never
// allocate, lock or call the system.
#include "engine/DenormalGuard.h"
#include "engine/RenderPipeline.h"
#include "lv2/Variants.h"

#include <lv2/core/lv2.h>

#include <cmath>
#include <new>

namespace {

using vrell::lv2::kVariants;
using vrell::lv2::Variant;

struct VrellPlugin {
    explicit VrellPlugin(const Variant& v, double rate) : variant(v), sampleRate(rate) {}

    const Variant& variant;
    double sampleRate;
    RenderPipeline pipeline;
    const float* controls[kNumberOfParameters] = {};
    float* monitor = nullptr;
    const float* inputs[2] = {};
    float* outputs[2] = {};
};

const Variant* variantFor(const LV2_Descriptor* descriptor);

LV2_Handle instantiate(const LV2_Descriptor* descriptor, double rate, const char*,
                       const LV2_Feature* const*) {
    const Variant* variant = variantFor(descriptor);
    // The engine takes the rate as a float; a rate it can't run at is refused here rather
    // than turned into infinite or NaN coefficients later.
    if (variant == nullptr || !(rate > 0.0) || !std::isfinite(static_cast<float>(rate)))
        return nullptr;
    return new (std::nothrow) VrellPlugin(*variant, rate);
}

void connectPort(LV2_Handle handle, uint32_t port, void* data) {
    auto* self = static_cast<VrellPlugin*>(handle);
    const Variant& v = self->variant;
    if (port < kNumberOfParameters) {
        self->controls[port] = static_cast<const float*>(data);
    } else if (port == vrell::lv2::kMonitorPort) {
        self->monitor = static_cast<float*>(data);
    } else if (port < vrell::lv2::outputPort(v, 0)) {
        self->inputs[port - vrell::lv2::inputPort(v, 0)] = static_cast<const float*>(data);
    } else if (port < vrell::lv2::portCount(v)) {
        self->outputs[port - vrell::lv2::outputPort(v, 0)] = static_cast<float*>(data);
    }
}

// As the component's Initialize: every sample-rate constant again, smoothers from 0. LV2 has
// no reset, so deactivate followed by activate is the way to start over.
void activate(LV2_Handle handle) {
    auto* self = static_cast<VrellPlugin*>(handle);
    self->pipeline.initialize(static_cast<float>(self->sampleRate));
}

void run(LV2_Handle handle, uint32_t n) {
    auto* self = static_cast<VrellPlugin*>(handle);
    const Variant& v = self->variant;

    float params[kNumberOfParameters];
    for (std::uint32_t id = 0; id < kNumberOfParameters; ++id) {
        const float* port = self->controls[id];
        params[id] = port != nullptr ? *port : kParameters[id].defaultValue;
    }
    for (std::uint32_t c = 0; c < v.inputs; ++c)
        if (self->inputs[c] == nullptr) return;
    for (std::uint32_t c = 0; c < v.outputs; ++c)
        if (self->outputs[c] == nullptr) return;

    {
        DenormalGuard flushDenormals;
        self->pipeline.render(params, self->inputs, v.inputs, self->outputs, v.outputs, n);
    }
    if (self->monitor != nullptr) *self->monitor = self->pipeline.monitorValue();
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

const LV2_Descriptor kDescriptors[kVariants.size()] = {
    descriptorFor(kVariants[0]), descriptorFor(kVariants[1]), descriptorFor(kVariants[2])};

const Variant* variantFor(const LV2_Descriptor* descriptor) {
    for (std::size_t i = 0; i < kVariants.size(); ++i)
        if (descriptor == &kDescriptors[i]) return &kVariants[i];
    return nullptr;
}

} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index < kVariants.size() ? &kDescriptors[index] : nullptr;
}
