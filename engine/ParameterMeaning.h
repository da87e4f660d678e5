// What each parameter's value does in physical terms, for the tools that explain the effect to
// people (vrell info, its warnings, preset listings, the demo): one entry per parameter, keyed
// by the identifiers of engine/Parameters.h, beside that table because the view must not link
// the engine's arithmetic. Every figure comes from the constants and functions the render
// itself uses, so the explanation cannot drift from the sound. Allocates; never for the audio
// thread.
#pragma once

#include "engine/Parameters.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A value as a person reads it: a number in a unit ("Hz", "s", "dB", "%", "steps"; "" for a
// plain number such as an exponent or a choice's index).
struct PhysicalValue {
    double value;
    const char* unit;
};

struct ParameterMeaning {
    std::uint32_t id;
    // What the parameter does across its range, one line each.
    std::vector<std::string> (*range)();
    // A value in its unit; `mode` is the raw oscillator mode, which the frequency depends on.
    PhysicalValue (*physical)(float value, float mode);
    // What one value does, e.g. "448 Hz" or "gain x2.2 (+6.8 dB)".
    std::string (*text)(float value, float mode);
    // What the effect does with a value outside the range, as the end of a sentence
    // ("holds the frequency control at its top: ...").
    std::string (*outOfRange)(float value);
    // For scripts: a figure of the parameter (`figureKey`) at the two ends of its range, e.g.
    // the smoothing in hertz; no key when the range says it all.
    const char* figureKey;
    double (*figure)(float value);
    float figureLow, figureHigh;
};

// By identifier; a parameter without its entry here does not compile (see the .cpp).
extern const std::array<ParameterMeaning, kNumberOfParameters> kParameterMeanings;

// The value a person's text stands for: one of an indexed parameter's choice labels in any
// case (its value), else nothing. Numbers are the caller's to read, with its own messages.
std::optional<float> choiceValue(const ParameterDescriptor& p, std::string_view text);

std::string formatHertz(double hertz);
std::string formatSeconds(double seconds);
// A physical value as text: "448 Hz", "80 ms", "+6.8 dB", "60 %", "3 steps", "0.3".
std::string formatPhysical(const PhysicalValue& v);

// The span a parameter's range reaches in its physical unit, low end first: the frequency in
// the first voice of `mode`, the smoothing as a time constant, the sensitivity in dB, the
// steps of the stepped part of the resolution (its top, 1, is smooth and has none). Nothing
// for a parameter whose values are no quantity (the mode).
struct PhysicalSpan {
    double low, high;
    const char* unit;
};
std::optional<PhysicalSpan> physicalSpan(std::uint32_t id, float mode);

// The value in the parameter's range whose physical value (in the unit of its span) is nearest
// `target`, found through the render's own mapping, so that the value plays what was asked:
// nothing when the target lies outside the span or is no number.
std::optional<float> valueOfPhysical(std::uint32_t id, double target, float mode);

// The frequency a voice of the mode table plays at one control value (0..1), as the render
// maps it.
float voiceFrequency(const VoiceDescriptor& voice, float control);
// The frequencies a mode's voices play at one control value (0..1), e.g. "211 Hz x 473 Hz".
std::string voicesAt(std::uint32_t mode, float control);
// Where the envelope (0..1) moves the frequency control by the depth, as the render moves it.
float envelopeControl(float frequency, float envelope, float depth);
