// The port layout of the LV2 plug-ins. Hosts keep ports by index and symbol in saved
// sessions, so the 1.0 indices are written here as numbers and never computed from a count:
// the parameters' control ports, the monitor output, the audio inputs, the audio outputs and
// the enable control. A port added later goes after the enable control, in every variant:
// first the readouts (the oscillator's frequency), then any control added since.
// The key variants have every port of the plain one at the same index, then the key inputs
// and the envelope output after all of them; this file is the one place that says so.
#pragma once

#include "engine/Parameters.h"
#include "lv2meta/Variants.h"

#include <cstdint>
#include <iterator>

namespace vrell::lv2 {

// Where a parameter's control port is: a fixed 1.0 index, or the k-th port after the enable
// control (whose index depends on the variant's channels).
struct ControlPlace {
    bool afterEnabled;
    std::uint32_t index;
};
constexpr ControlPlace fixedPort(std::uint32_t index) {
    return {false, index};
}
constexpr ControlPlace portAfterEnabled(std::uint32_t k) {
    return {true, k};
}

// By parameter identifier. A new parameter does not compile until it has its place here.
inline constexpr ControlPlace kControlPlaces[] = {
    fixedPort(0), // envelope_time
    fixedPort(1), // envelope_resolution
    fixedPort(2), // envelope_sensitivity
    fixedPort(3), // envelope_curve
    fixedPort(4), // oscillator_mode
    fixedPort(5), // oscillator_frequency
    fixedPort(6), // oscillator_env_depth
    fixedPort(7), // dry_wet_balance
};
static_assert(std::size(kControlPlaces) == kNumberOfParameters,
              "every parameter needs its LV2 port, and a new one goes after the enable control");

inline constexpr std::uint32_t kMonitorPort = 8;
inline constexpr std::uint32_t kFirstAudioPort = 9;
inline constexpr const char* kMonitorSymbol = "envelope_monitor"; // frozen; the name may change
inline constexpr const char* kMonitorName = "Envelope Level";
// The host's bypass (lv2:enabled): above 0 the effect runs, at or below 0 the input passes.
inline constexpr const char* kEnabledSymbol = "enabled";
inline constexpr const char* kEnabledName = "Enabled";

constexpr std::uint32_t inputPort(const Variant&, std::uint32_t channel) {
    return kFirstAudioPort + channel;
}
constexpr std::uint32_t outputPort(const Variant& v, std::uint32_t channel) {
    return kFirstAudioPort + v.inputs + channel;
}
constexpr std::uint32_t enabledPort(const Variant& v) {
    return kFirstAudioPort + v.inputs + v.outputs;
}

// The read-only output the host shows beside the controls: the first voice's frequency in
// Hz, the envelope's sweep included. Right after the enable control.
inline constexpr const char* kFrequencyReadoutSymbol = "oscillator_hz";
inline constexpr const char* kFrequencyReadoutName = "Oscillator Frequency (Hz)";
constexpr std::uint32_t frequencyReadoutPort(const Variant& v) {
    return enabledPort(v) + 1;
}
// The readouts after the enable control; controls added later come after them.
inline constexpr std::uint32_t kReadoutsAfterEnabled = 1;

constexpr std::uint32_t controlPort(const Variant& v, std::uint32_t id) {
    const ControlPlace place = kControlPlaces[id];
    return place.afterEnabled ? enabledPort(v) + 1 + kReadoutsAfterEnabled + place.index
                              : place.index;
}

// The end of the plain layout: every port a variant without a key has.
constexpr std::uint32_t plainPortCount(const Variant& v) {
    std::uint32_t after = 0;
    for (const ControlPlace& place : kControlPlaces)
        after += place.afterEnabled ? 1 : 0;
    return enabledPort(v) + 1 + kReadoutsAfterEnabled + after;
}

// The key variants' own ports: one key input per input channel, then the envelope output (the
// shaped envelope of every frame, a CV port).
constexpr std::uint32_t keyChannels(const Variant& v) {
    return v.keyed ? v.inputs : 0;
}
constexpr std::uint32_t keyPort(const Variant& v, std::uint32_t channel) {
    return plainPortCount(v) + channel;
}
constexpr std::uint32_t envelopePort(const Variant& v) {
    return plainPortCount(v) + v.inputs;
}
inline constexpr const char* kEnvelopeSymbol = "envelope";
inline constexpr const char* kEnvelopeName = "Envelope";

constexpr std::uint32_t portCount(const Variant& v) {
    return plainPortCount(v) + (v.keyed ? keyChannels(v) + 1 : 0);
}

// The parameter whose control port `port` is; kNumberOfParameters for any other port.
constexpr std::uint32_t parameterAtPort(const Variant& v, std::uint32_t port) {
    for (std::uint32_t id = 0; id < kNumberOfParameters; ++id)
        if (controlPort(v, id) == port) return id;
    return kNumberOfParameters;
}

// Every port of every variant has one meaning: the control ports cover neither the monitor
// nor the audio ports nor each other, and the indices run without a gap.
constexpr bool layoutIsSound(const Variant& v) {
    bool used[64] = {};
    auto take = [&used](std::uint32_t port) {
        if (port >= 64 || used[port]) return false;
        used[port] = true;
        return true;
    };
    bool ok = take(kMonitorPort) && take(enabledPort(v)) && take(frequencyReadoutPort(v));
    for (std::uint32_t c = 0; c < v.inputs; ++c)
        ok = ok && take(inputPort(v, c));
    for (std::uint32_t c = 0; c < v.outputs; ++c)
        ok = ok && take(outputPort(v, c));
    for (std::uint32_t id = 0; id < kNumberOfParameters; ++id)
        ok = ok && take(controlPort(v, id));
    for (std::uint32_t c = 0; c < keyChannels(v); ++c)
        ok = ok && take(keyPort(v, c));
    if (v.keyed) ok = ok && take(envelopePort(v));
    for (std::uint32_t port = 0; port < portCount(v); ++port)
        ok = ok && used[port];
    return ok;
}
constexpr bool everyLayoutIsSound() {
    for (const Variant& v : kVariants)
        if (!layoutIsSound(v)) return false;
    return true;
}
static_assert(everyLayoutIsSound(), "two ports share an index, or the indices leave a gap");

// A key variant is its plain variant with the key ports added: the same channels, and so every
// plain port at the same index with the same symbol.
constexpr bool keyVariantsExtendPlainOnes() {
    for (const Variant& k : kVariants) {
        if (!k.keyed) continue;
        bool found = false;
        for (const Variant& v : kVariants)
            found = found || (!v.keyed && v.inputs == k.inputs && v.outputs == k.outputs &&
                              plainPortCount(v) == plainPortCount(k));
        if (!found) return false;
    }
    return true;
}
static_assert(keyVariantsExtendPlainOnes(), "a key variant needs its plain variant");

// Audio port symbols: one channel is "in"/"out", two are "_l"/"_r".
constexpr const char* audioSymbol(bool output, std::uint32_t channels, std::uint32_t channel) {
    if (channels == 1) return output ? "out" : "in";
    if (output) return channel == 0 ? "out_l" : "out_r";
    return channel == 0 ? "in_l" : "in_r";
}

// Key port symbols: "key" for one channel, "key_l"/"key_r" for two.
constexpr const char* keySymbol(std::uint32_t channels, std::uint32_t channel) {
    if (channels == 1) return "key";
    return channel == 0 ? "key_l" : "key_r";
}

} // namespace vrell::lv2
