// The factory presets: the one list from which both the LV2 presets and the component's
// .aupreset files are generated. Values are in parameter-identifier order.
#pragma once

#include "engine/Parameters.h"

#include <array>

namespace vrell::presets {

struct FactoryPreset {
    const char* name; // shown by hosts, and the .aupreset file's name
    const char* key;  // a plain token for URIs
    float values[kNumberOfParameters];
};

//   time, resolution, sensitivity, curve, mode, frequency, env. depth, dry/wet
inline constexpr std::array<FactoryPreset, 5> kFactoryPresets{{
    {"Pure Follower", "pure_follower", {0.5f, 1.0f, 0.6f, 0.0f, 0.0f, 0.35f, 0.4f, 0.6f}},
    {"Stepped Sine", "stepped_sine", {0.3f, 0.25f, 0.7f, 0.5f, 0.0f, 0.2f, 0.8f, 0.8f}},
    {"Ring Tremor", "ring_tremor", {0.6f, 1.0f, 0.5f, -0.4f, 1.0f, 0.45f, 0.25f, 0.5f}},
    {"Phase Growl", "phase_growl", {0.25f, 1.0f, 0.8f, 0.3f, 2.0f, 0.3f, -0.5f, 0.7f}},
    {"Falling Phase", "falling_phase", {0.8f, 0.5f, 0.6f, -0.7f, 2.0f, 0.7f, -1.0f, 1.0f}},
}};

} // namespace vrell::presets
