// What each parameter's value does in physical terms, for the tools that explain the effect to
// people (vrell info, its warnings, the demo). Every figure comes from the constants and
// functions the render itself uses, so the explanation cannot drift from the sound.
#pragma once

#include "engine/EnvelopeFollower.h"
#include "engine/Kernels.h"
#include "engine/Parameters.h"

#include <array>

// One oscillator voice: which mode plays it and the frequency map of its control (0..1).
struct OscillatorVoice {
    int mode; // index into kOscillatorModeNames
    const char* role;
    float span;
    float floor;

    float frequencyAt(float control) const { return mapFrequency(control, span, floor); }
};

inline constexpr std::array<OscillatorVoice, 5> kOscillatorVoices{{
    {0, "sine", kSineSpan, kSineFloor},
    {1, "first sine", kRingFirstSpan, kRingFirstFloor},
    {1, "second sine", kRingSecondSpan, kRingSecondFloor},
    {2, "carrier", kCarrierSpan, kCarrierFloor},
    {2, "modulator", kModulatorSpan, kModulatorFloor},
}};
