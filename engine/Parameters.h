// The one table of the effect's parameters. The shell, the editor, the host tool, the presets
// and the LV2 build all read it; nothing else restates a name, range, default, description,
// choice or editor place. What a value means in physical terms is engine/ParameterMeaning.h,
// keyed by the same identifiers.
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

// Where a parameter's control sits in the editor. The editor shows the groups as columns, left
// to right, each under its title; a group's controls run down from its top row.
enum class EditorColour : std::uint8_t { red, green };

struct EditorGroup {
    const char* title;
    EditorColour colour; // of the title
};

inline constexpr std::array<EditorGroup, 2> kEditorGroups{{
    {"envelope follower", EditorColour::red},
    {"sine oscillator", EditorColour::green},
}};

struct EditorPlace {
    std::uint32_t group; // index into kEditorGroups
    std::uint32_t row;   // 0 at the top of the group
    const char* label;   // the name over a slider (a selector shows its choices instead)
    EditorColour colour;
};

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
    const char* description; // one sentence on what it does, for tool tips and vrell info
    // An indexed parameter's label for choice k (0-based); noChoices for the other kinds.
    const char* (*choiceLabel)(std::uint32_t k);
    EditorPlace editor;
};

constexpr const char* noChoices(std::uint32_t) {
    return "";
}

constexpr const char* modeChoiceLabel(std::uint32_t k) {
    return k < kNumberOfModes ? kModes[k].name : "";
}

inline constexpr std::array<ParameterDescriptor, kNumberOfParameters> kParameters{{
    {kParamEnvelopeTime,
     "kParamEnvelopeTime",
     "Envelope Time",
     "envelope_time",
     kParameterUnitLinearGain,
     0.0f,
     1.0f,
     0.5f,
     kParameterFlags,
     ControlKind::unipolar,
     kNumberOfParameters,
     "How slowly the envelope follows the input; higher is slower.",
     noChoices,
     {0, 0, "time", EditorColour::red}},
    {kParamEnvelopeResolution,
     "kParamEnvelopeResolution",
     "Envelope Resolution",
     "envelope_resolution",
     kParameterUnitLinearGain,
     0.0f,
     1.0f,
     1.0f,
     kParameterFlags,
     ControlKind::unipolar,
     kNumberOfParameters,
     "How finely the envelope is quantised; 1 leaves it unquantised.",
     noChoices,
     {0, 2, "resolution", EditorColour::red}},
    {kParamEnvelopeSensitivity,
     "kParamEnvelopeSensitivity",
     "Envelope Sensitivity",
     "envelope_sensitivity",
     kParameterUnitLinearGain,
     0.0f,
     1.0f,
     0.5f,
     kParameterFlags,
     ControlKind::unipolar,
     kNumberOfParameters,
     "Gain applied to the detected input level.",
     noChoices,
     {0, 1, "sensitivity", EditorColour::red}},
    {kParamEnvelopeCurve,
     "kParamEnvelopeCurve",
     "Envelope Curve",
     "envelope_curve",
     kParameterUnitLinearGain,
     -1.0f,
     1.0f,
     0.0f,
     kParameterFlags,
     ControlKind::bipolar,
     kNumberOfParameters,
     "Bipolar shaping exponent of the envelope.",
     noChoices,
     {0, 3, "curve", EditorColour::red}},
    {kParamOscillatorMode,
     "kParamOscillatorMode",
     "Oscillator Mode",
     "oscillator_mode",
     kParameterUnitIndexed,
     0.0f,
     2.0f,
     0.0f,
     kParameterFlags,
     ControlKind::indexed,
     kNumberOfParameters,
     "Which oscillator plays: pure (a sine), ring (the product of two sines) or phase (a "
     "phase-modulated sine).",
     modeChoiceLabel,
     {1, 0, "mode", EditorColour::green}},
    {kParamOscillatorFrequency,
     "kParamOscillatorFrequency",
     "Oscillator Frequency",
     "oscillator_frequency",
     kParameterUnitLinearGain,
     0.0f,
     1.0f,
     0.5f,
     kParameterFlags,
     ControlKind::unipolar,
     kNumberOfParameters,
     "Base frequency control of the oscillator.",
     noChoices,
     {1, 1, "frequency", EditorColour::green}},
    {kParamOscillatorEnvDepth,
     "kParamOscillatorEnvDepth",
     "Oscillator Env. Depth",
     "oscillator_env_depth",
     kParameterUnitLinearGain,
     -1.0f,
     1.0f,
     0.0f,
     kParameterFlags,
     ControlKind::modulation,
     kParamOscillatorFrequency,
     "Signed depth by which the envelope moves the oscillator frequency.",
     noChoices,
     {1, 2, "envelope depth", EditorColour::red}},
    {kParamDryWetBalance,
     "kParamDryWetBalance",
     "Dry/Wet Balance",
     "dry_wet_balance",
     kParameterUnitLinearGain,
     0.0f,
     1.0f,
     1.0f,
     kParameterFlags,
     ControlKind::unipolar,
     kNumberOfParameters,
     "Weight of the oscillator signal against the dry input.",
     noChoices,
     {1, 3, "dry/wet balance", EditorColour::green}},
}};

// How many choices an indexed parameter offers: every whole number of its range.
constexpr std::uint32_t choiceCount(const ParameterDescriptor& p) {
    return static_cast<std::uint32_t>(p.maxValue - p.minValue) + 1;
}
static_assert(choiceCount(kParameters[kParamOscillatorMode]) == kNumberOfModes,
              "one choice for every oscillator mode");

// The table is in identifier order, every indexed parameter names its choices, and every
// parameter has a description and a place of its own in the editor: a parameter added
// without them does not compile.
constexpr bool parameterTableIsComplete() {
    for (std::uint32_t i = 0; i < kNumberOfParameters; ++i) {
        const ParameterDescriptor& p = kParameters[i];
        if (p.id != i || p.name == nullptr || p.symbol == nullptr || p.description == nullptr ||
            p.editor.label == nullptr || p.editor.group >= kEditorGroups.size())
            return false;
        // Function addresses are not compared here: under the sanitizers they are no
        // constants. An indexed parameter labels every choice; no other kind labels any.
        for (std::uint32_t k = 0; k < choiceCount(p); ++k)
            if ((p.kind == ControlKind::indexed) != (p.choiceLabel(k)[0] != '\0')) return false;
        if ((p.kind == ControlKind::modulation) != (p.modulates < kNumberOfParameters))
            return false;
        for (std::uint32_t j = 0; j < i; ++j)
            if (kParameters[j].editor.group == p.editor.group &&
                kParameters[j].editor.row == p.editor.row)
                return false;
    }
    return true;
}
static_assert(parameterTableIsComplete(),
              "a parameter is out of order, lacks a description, its choices or its editor place, "
              "or shares its editor row");

// The label of choice k of an indexed parameter; "" past its last choice.
constexpr const char* choiceLabel(const ParameterDescriptor& p, std::uint32_t k) {
    return k < choiceCount(p) ? p.choiceLabel(k) : "";
}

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
