// The oscillator bank: one oscillator per mode of the mode table (engine/Modes.h), each a row
// of voices, each voice a plain pair of doubles, its running state. processBlock is the plain
// block form (phases, the vector sines, the combination, narrowing), built from the same
// kernels the render steps inside its own frame loops; it never allocates, and only the tests
// use it (engine_stages).
#pragma once

#include "engine/Kernels.h"
#include "engine/Modes.h"

#include <array>

inline constexpr double kTwoPi = 6.283185307179586;
inline constexpr double kConstructionIncrementPerHz = kTwoPi / 44100.0;

// One voice: its phase carried as "phase in steps" times the last increment (voiceStep).
struct VoiceState {
    double phaseInSteps = 0.0;
    double lastIncrement = 0.0;
};

// The voices of one mode; only the first voiceCount of its descriptor run.
struct Oscillator {
    std::array<VoiceState, kMaxVoices> voices{};
};

struct OscillatorBank {
    std::array<Oscillator, kNumberOfModes> modes{};
    double incrementPerHz = kConstructionIncrementPerHz;

    VoiceState& voice(int mode, int v) {
        return modes[static_cast<std::size_t>(mode)].voices[static_cast<std::size_t>(v)];
    }
    // Turns n frequency controls (0..1) into n samples of `mode` in -0.5..0.5.
    void processBlock(int mode, const float* control, int n, float* out);
};
