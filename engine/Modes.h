// The oscillator modes, described once: each mode's name and what it plays, its voices with
// the frequency map of each, and how the voices combine. The render, the mode parameter's
// choices, the host's explanations, the editor's picture and the benchmark all read this
// table, so a mode is added here and nowhere else. Plain constexpr data with no render code,
// so the editor may include it.
#pragma once

#include <array>
#include <cstdint>

// How a mode's voices make its sample.
enum class VoiceCombination : std::uint8_t {
    single,         // the one voice's sine
    product,        // the product of the voices' sines: ring modulation
    phaseModulation // voice 0 (the carrier) with voice 1's sine added to its phase
};

struct VoiceDescriptor {
    const char* role; // what vrell info calls the voice
    // The frequency at a control x (0..1): ((x * x) * span) * x + floor Hz, in single
    // precision, as the render works it out.
    float span;
    float floor;
    // The editor's illustrative picture of the voice: its angle across the strip's width is
    // pictureSpan * q + pictureFloor radians at the cubed control q. Not the sound's rate, only
    // one that reads well at the strip's size.
    double pictureSpan;
    double pictureFloor;
};

inline constexpr std::uint32_t kMaxVoices = 2;

struct ModeDescriptor {
    const char* name;        // the choice's label
    const char* description; // one line on what it plays
    VoiceCombination combination;
    std::uint32_t voiceCount;
    std::array<VoiceDescriptor, kMaxVoices> voices; // the first voiceCount are used
    // Phase modulation only: the modulator's sine s moves the carrier's phase by
    // s * depth + depth radians (in the picture by the picture's depth).
    double modulationDepth;
    double pictureModulationDepth;
    // The frequency control and envelope depth that show the mode off (vrell demo).
    float showcaseFrequency;
    float showcaseDepth;
};

inline constexpr std::array<ModeDescriptor, 3> kModes{{
    {"pure",
     "one sine",
     VoiceCombination::single,
     1,
     {{{"sine", 9980.0f, 20.0f, 282.7433388230814, 15.707963267948966}, {}}},
     0.0,
     0.0,
     0.35f,
     0.5f},
    {"ring",
     "two sines multiplied",
     VoiceCombination::product,
     2,
     {{{"first sine", 1980.0f, 20.0f, 94.24777960769379, 15.707963267948966},
       {"second sine", 4980.0f, 20.0f, 282.7433388230814, 15.707963267948966}}},
     0.0,
     0.0,
     0.5f,
     0.35f},
    {"phase",
     "a carrier phase-modulated by a second sine",
     VoiceCombination::phaseModulation,
     2,
     {{{"carrier", 1980.0f, 20.0f, 157.07963267948966, 15.707963267948966},
       {"modulator", 160.0f, 40.0f, 28.274333882308138, 3.141592653589793}}},
     25.0,
     15.0,
     0.3f,
     0.6f},
}};

inline constexpr std::uint32_t kNumberOfModes = kModes.size();

constexpr bool modesAreWellFormed() {
    for (const ModeDescriptor& m : kModes) {
        if (m.voiceCount < 1 || m.voiceCount > kMaxVoices) return false;
        if (m.combination == VoiceCombination::single && m.voiceCount != 1) return false;
        if (m.combination != VoiceCombination::single && m.voiceCount != 2) return false;
    }
    return true;
}
static_assert(modesAreWellFormed(), "single has one voice, product and phase modulation two");

// The mode a raw "Oscillator Mode" value selects: truncated toward zero; a value that names no
// mode (including values no 32-bit integer holds, and NaN) selects the first.
constexpr int oscillatorModeFor(float mode) {
    // Out of the int32 range (or NaN) the conversion is undefined in C++.
    if (!(mode > -2147483648.0f && mode < 2147483648.0f)) return 0;
    const auto truncated = static_cast<std::int32_t>(mode);
    return truncated >= 0 && truncated < static_cast<std::int32_t>(kNumberOfModes) ? truncated : 0;
}
