// The one table of the effect's eight parameters. The shell, the editor, the host tool and
// the LV2 build all read it; nothing else restates a name, range or default.
#pragma once

#include "engine/Modes.h"

#include <array>
#include <cstdint>

enum : std::uint32_t {
    kParamEnvelopeTime = 0,
    kParamEnvelopeResolution = 1,
    kParamEnvelopeSensitivity = 2,
    kParamEnvelopeCurve = 3,
    kParamOscillatorMode = 4,
    kParamOscillatorFrequency = 5,
    kParamOscillatorEnvDepth = 6,
    kParamDryWetBalance = 7,
    kNumberOfParameters = 8
};

// Unit and flag numbers are the Audio Unit platform's, so the shell hands them out unchanged.
enum : std::uint32_t {
    kParameterUnitIndexed = 1,    // kAudioUnitParameterUnit_Indexed
    kParameterUnitLinearGain = 14 // kAudioUnitParameterUnit_LinearGain
};
// Readable, writable, has a name string.
inline constexpr std::uint32_t kParameterFlags = 0xC8000000u;

// What kind of control a parameter is, which is all an editor or a format needs to map a
// position or a port to a value:
//   unipolar    a normalised amount from its minimum to its maximum (0 to 1)
//   bipolar     a signed amount centred on zero (-1 to 1), shown from the centre
//   indexed     a choice among whole numbers minimum..maximum, each with a name
//   modulation  a signed offset applied to another parameter (`modulates`), shown from
//               that parameter's position
enum class ControlKind : std::uint8_t { unipolar, bipolar, indexed, modulation };

struct ParameterDescriptor {
    std::uint32_t id;
    const char* constantName; // the identifier's name in code
    const char* name;         // the name reported to hosts
    const char* symbol;       // a plain lower-case token, for LV2 port symbols and scripts
    std::uint32_t unit;
    float minValue;
    float maxValue;
    float defaultValue;
    std::uint32_t flags;
    ControlKind kind;
    std::uint32_t modulates; // the parameter a modulation control offsets; else kNumberOfParameters
};

inline constexpr std::array<ParameterDescriptor, kNumberOfParameters> kParameters{{
    {kParamEnvelopeTime, "kParamEnvelopeTime", "Envelope Time", "envelope_time",
     kParameterUnitLinearGain, 0.0f, 1.0f, 0.5f, kParameterFlags, ControlKind::unipolar,
     kNumberOfParameters},
    {kParamEnvelopeResolution, "kParamEnvelopeResolution", "Envelope Resolution",
     "envelope_resolution", kParameterUnitLinearGain, 0.0f, 1.0f, 1.0f, kParameterFlags,
     ControlKind::unipolar, kNumberOfParameters},
    {kParamEnvelopeSensitivity, "kParamEnvelopeSensitivity", "Envelope Sensitivity",
     "envelope_sensitivity", kParameterUnitLinearGain, 0.0f, 1.0f, 0.5f, kParameterFlags,
     ControlKind::unipolar, kNumberOfParameters},
    {kParamEnvelopeCurve, "kParamEnvelopeCurve", "Envelope Curve", "envelope_curve",
     kParameterUnitLinearGain, -1.0f, 1.0f, 0.0f, kParameterFlags, ControlKind::bipolar,
     kNumberOfParameters},
    {kParamOscillatorMode, "kParamOscillatorMode", "Oscillator Mode", "oscillator_mode",
     kParameterUnitIndexed, 0.0f, 2.0f, 0.0f, kParameterFlags, ControlKind::indexed,
     kNumberOfParameters},
    {kParamOscillatorFrequency, "kParamOscillatorFrequency", "Oscillator Frequency",
     "oscillator_frequency", kParameterUnitLinearGain, 0.0f, 1.0f, 0.5f, kParameterFlags,
     ControlKind::unipolar, kNumberOfParameters},
    {kParamOscillatorEnvDepth, "kParamOscillatorEnvDepth", "Oscillator Env. Depth",
     "oscillator_env_depth", kParameterUnitLinearGain, -1.0f, 1.0f, 0.0f, kParameterFlags,
     ControlKind::modulation, kParamOscillatorFrequency},
    {kParamDryWetBalance, "kParamDryWetBalance", "Dry/Wet Balance", "dry_wet_balance",
     kParameterUnitLinearGain, 0.0f, 1.0f, 1.0f, kParameterFlags, ControlKind::unipolar,
     kNumberOfParameters},
}};

// The names of the oscillator modes, shown by editors only (hosts get no value strings),
// from the mode table.
inline constexpr std::array<const char*, kNumberOfModes> kOscillatorModeNames = [] {
    std::array<const char*, kNumberOfModes> names{};
    for (std::uint32_t i = 0; i < kNumberOfModes; ++i)
        names[i] = kModes[i].name;
    return names;
}();

// How many choices an indexed parameter offers: every whole number of its range.
constexpr std::uint32_t choiceCount(const ParameterDescriptor& p) {
    return static_cast<std::uint32_t>(p.maxValue - p.minValue) + 1;
}
static_assert(choiceCount(kParameters[kParamOscillatorMode]) == kOscillatorModeNames.size(),
              "one name for every oscillator mode");

// The value at a position 0..1 along a unipolar or bipolar control's track, worked in double
// so that the ends are the range's exact ends.
constexpr float valueAtPosition(const ParameterDescriptor& p, float position) {
    return static_cast<float>(static_cast<double>(p.maxValue - p.minValue) *
                                  static_cast<double>(position) +
                              static_cast<double>(p.minValue));
}

// The value of choice k (0-based) of an indexed parameter.
constexpr float valueOfChoice(const ParameterDescriptor& p, std::uint32_t k) {
    return p.minValue + static_cast<float>(k);
}
