// The three plug-ins of the LV2 bundle and their port layout. The plug-in, the Turtle
// generator, the preset generator and the tests all read this, so a URI or a port index is
// written down once.
#pragma once

#include "engine/Parameters.h"

#include <array>
#include <cstdint>
#include <string>

namespace vrell::lv2 {

inline constexpr const char* kBundleName = "orvane-vrell.lv2";
inline constexpr const char* kBinaryName = "orvane-vrell.so";
inline constexpr const char* kPluginTurtle = "orvane-vrell.ttl";
inline constexpr const char* kPresetTurtle = "presets.ttl";
inline constexpr const char* kUriBase = "https://orvane.com/lv2/vrell";
// The editor (an X11 UI) shared by the three plug-ins, when the build has it.
inline constexpr const char* kUiUri = "https://orvane.com/lv2/vrell#ui";
inline constexpr const char* kUiBinaryName = "orvane-vrell-ui.so";

struct Variant {
    const char* uri;
    const char* key;   // the URI's fragment, also the prefix of the variant's group and presets
    const char* label; // appended to the product name for hosts
    std::uint32_t inputs;
    std::uint32_t outputs;
};

inline constexpr std::array<Variant, 3> kVariants{{
    {"https://orvane.com/lv2/vrell#mono", "mono", "Mono", 1, 1},
    {"https://orvane.com/lv2/vrell#mono_stereo", "mono_stereo", "Mono to Stereo", 1, 2},
    {"https://orvane.com/lv2/vrell#stereo", "stereo", "Stereo", 2, 2},
}};

// Ports: the eight parameters at the index of their identifier, then the monitor output,
// then the audio inputs, then the audio outputs, then the enable control. Hosts keep ports
// by index and symbol in their sessions, so a new port only ever goes at the end.
inline constexpr std::uint32_t kMonitorPort = kNumberOfParameters;
inline constexpr std::uint32_t kFirstAudioPort = kMonitorPort + 1;
inline constexpr const char* kMonitorSymbol = "envelope_monitor";
inline constexpr const char* kMonitorName = "Envelope Monitor";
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
constexpr std::uint32_t portCount(const Variant& v) {
    return enabledPort(v) + 1;
}

// Audio port symbols: one channel is "in"/"out", two are "_l"/"_r".
constexpr const char* audioSymbol(bool output, std::uint32_t channels, std::uint32_t channel) {
    if (channels == 1) return output ? "out" : "in";
    if (output) return channel == 0 ? "out_l" : "out_r";
    return channel == 0 ? "in_l" : "in_r";
}

// Each factory preset exists once per plug-in, since a preset applies to one plug-in.
inline std::string presetUri(const Variant& v, const char* presetKey) {
    return std::string(kUriBase) + "/presets#" + v.key + "_" + presetKey;
}

} // namespace vrell::lv2
