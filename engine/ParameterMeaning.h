// What each parameter's value does in physical terms, for the tools that explain the effect to
// people (vrell info, its warnings, the demo). Every figure comes from the constants and
// functions the render itself uses, so the explanation cannot drift from the sound.
#pragma once

#include "engine/EnvelopeFollower.h"
#include "engine/Kernels.h"
#include "engine/Modes.h"
#include "engine/Parameters.h"

#include <array>
#include <cstdint>

// One oscillator voice: which mode plays it and the frequency map of its control (0..1).
struct OscillatorVoice {
    int mode; // index into kModes
    const char* role;
    float span;
    float floor;

    float frequencyAt(float control) const { return mapFrequency(control, span, floor); }
};

// Every mode's voices in the mode table's order.
inline constexpr std::uint32_t kNumberOfVoices = [] {
    std::uint32_t n = 0;
    for (const ModeDescriptor& m : kModes)
        n += m.voiceCount;
    return n;
}();

inline constexpr std::array<OscillatorVoice, kNumberOfVoices> kOscillatorVoices = [] {
    std::array<OscillatorVoice, kNumberOfVoices> voices{};
    std::uint32_t n = 0;
    for (std::uint32_t mode = 0; mode < kNumberOfModes; ++mode)
        for (std::uint32_t v = 0; v < kModes[mode].voiceCount; ++v) {
            const VoiceDescriptor& d = kModes[mode].voices[v];
            voices[n++] = {static_cast<int>(mode), d.role, d.span, d.floor};
        }
    return voices;
}();
