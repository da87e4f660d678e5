// The one table of the effect's eight parameters. The shell, the editor, the host tool and
// the LV2 build all read it; nothing else restates a name, range or default.
#pragma once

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
};

inline constexpr std::array<ParameterDescriptor, kNumberOfParameters> kParameters{{
    {kParamEnvelopeTime, "kParamEnvelopeTime", "Envelope Time", "envelope_time",
     kParameterUnitLinearGain, 0.0f, 1.0f, 0.5f, kParameterFlags},
    {kParamEnvelopeResolution, "kParamEnvelopeResolution", "Envelope Resolution",
     "envelope_resolution", kParameterUnitLinearGain, 0.0f, 1.0f, 1.0f, kParameterFlags},
    {kParamEnvelopeSensitivity, "kParamEnvelopeSensitivity", "Envelope Sensitivity",
     "envelope_sensitivity", kParameterUnitLinearGain, 0.0f, 1.0f, 0.5f, kParameterFlags},
    {kParamEnvelopeCurve, "kParamEnvelopeCurve", "Envelope Curve", "envelope_curve",
     kParameterUnitLinearGain, -1.0f, 1.0f, 0.0f, kParameterFlags},
    {kParamOscillatorMode, "kParamOscillatorMode", "Oscillator Mode", "oscillator_mode",
     kParameterUnitIndexed, 0.0f, 2.0f, 0.0f, kParameterFlags},
    {kParamOscillatorFrequency, "kParamOscillatorFrequency", "Oscillator Frequency",
     "oscillator_frequency", kParameterUnitLinearGain, 0.0f, 1.0f, 0.5f, kParameterFlags},
    {kParamOscillatorEnvDepth, "kParamOscillatorEnvDepth", "Oscillator Env. Depth",
     "oscillator_env_depth", kParameterUnitLinearGain, -1.0f, 1.0f, 0.0f, kParameterFlags},
    {kParamDryWetBalance, "kParamDryWetBalance", "Dry/Wet Balance", "dry_wet_balance",
     kParameterUnitLinearGain, 0.0f, 1.0f, 1.0f, kParameterFlags},
}};

// The names of the oscillator modes, shown by editors only (hosts get no value strings).
inline constexpr std::array<const char*, 3> kOscillatorModeNames{{"pure", "ring", "phase"}};
