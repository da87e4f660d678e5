// The factory presets: the one list from which both the LV2 presets and the component's
// .aupreset files are generated. Each names its values by parameter symbol; a parameter a
// preset leaves out takes its default, so a parameter added later needs no preset edited.
#pragma once

#include "engine/Parameters.h"

#include <array>
#include <cstdint>

namespace vrell::presets {

struct PresetValue {
    const char* symbol; // a parameter's symbol; null marks an unused slot
    float value;
};

struct FactoryPreset {
    const char* name; // shown by hosts, and the .aupreset file's name
    const char* key;  // a plain token for URIs
    std::array<PresetValue, kNumberOfParameters> values;
};

inline constexpr std::array<FactoryPreset, 5> kFactoryPresets{{
    {"Pure Follower",
     "pure_follower",
     {{{"envelope_time", 0.5f},
       {"envelope_resolution", 1.0f},
       {"envelope_sensitivity", 0.6f},
       {"envelope_curve", 0.0f},
       {"oscillator_mode", 0.0f},
       {"oscillator_frequency", 0.35f},
       {"oscillator_env_depth", 0.4f},
       {"dry_wet_balance", 0.6f}}}},
    {"Stepped Sine",
     "stepped_sine",
     {{{"envelope_time", 0.3f},
       {"envelope_resolution", 0.25f},
       {"envelope_sensitivity", 0.7f},
       {"envelope_curve", 0.5f},
       {"oscillator_mode", 0.0f},
       {"oscillator_frequency", 0.2f},
       {"oscillator_env_depth", 0.8f},
       {"dry_wet_balance", 0.8f}}}},
    {"Ring Tremor",
     "ring_tremor",
     {{{"envelope_time", 0.6f},
       {"envelope_resolution", 1.0f},
       {"envelope_sensitivity", 0.5f},
       {"envelope_curve", -0.4f},
       {"oscillator_mode", 1.0f},
       {"oscillator_frequency", 0.45f},
       {"oscillator_env_depth", 0.25f},
       {"dry_wet_balance", 0.5f}}}},
    {"Phase Growl",
     "phase_growl",
     {{{"envelope_time", 0.25f},
       {"envelope_resolution", 1.0f},
       {"envelope_sensitivity", 0.8f},
       {"envelope_curve", 0.3f},
       {"oscillator_mode", 2.0f},
       {"oscillator_frequency", 0.3f},
       {"oscillator_env_depth", -0.5f},
       {"dry_wet_balance", 0.7f}}}},
    {"Falling Phase",
     "falling_phase",
     {{{"envelope_time", 0.8f},
       {"envelope_resolution", 0.5f},
       {"envelope_sensitivity", 0.6f},
       {"envelope_curve", -0.7f},
       {"oscillator_mode", 2.0f},
       {"oscillator_frequency", 0.7f},
       {"oscillator_env_depth", -1.0f},
       {"dry_wet_balance", 1.0f}}}},
}};

constexpr bool sameText(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// The value the preset gives parameter `id`: the one it names, else the parameter's default.
constexpr float presetValue(const FactoryPreset& preset, std::uint32_t id) {
    for (const PresetValue& v : preset.values)
        if (v.symbol != nullptr && sameText(v.symbol, kParameters[id].symbol)) return v.value;
    return kParameters[id].defaultValue;
}

// Every symbol a preset names is a parameter's, and only once: a misspelt one would otherwise
// leave its parameter at the default without a word.
constexpr bool presetsNameOnlyParameters() {
    for (const FactoryPreset& preset : kFactoryPresets) {
        for (std::size_t i = 0; i < preset.values.size(); ++i) {
            const char* symbol = preset.values[i].symbol;
            if (symbol == nullptr) continue;
            bool known = false;
            for (const ParameterDescriptor& p : kParameters)
                known = known || sameText(symbol, p.symbol);
            if (!known) return false;
            for (std::size_t j = 0; j < i; ++j)
                if (preset.values[j].symbol != nullptr && sameText(preset.values[j].symbol, symbol))
                    return false;
        }
    }
    return true;
}
static_assert(presetsNameOnlyParameters(),
              "a factory preset names a symbol that is no parameter's, or names one twice");

} // namespace vrell::presets
