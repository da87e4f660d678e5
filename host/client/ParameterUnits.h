// Values typed in a musician's units ("440Hz", "80ms", "+6dB", "x2", "50%", "8 steps",
// "smooth"), turned into the parameter's own value through the engine's mapping, so that
// what is asked for is what plays; and the warnings for values that do what a musician
// would not expect.
#pragma once

#include "host/client/Component.h"

#include <optional>
#include <string>
#include <vector>

namespace vrell {

// A number and its unit as typed, the unit in lower case: "hz", "khz", "ms", "s", "db", "x"
// (a factor, written before the number), "%", "steps", or "smooth" (no number).
struct UnitValue {
    double number = 0;
    std::string unit;
    std::string text; // as typed, for messages
};

// The value as a number with a unit, or nothing when it has no unit vrell knows (a plain
// number, a mode name, a typing mistake: the caller's to read or refuse).
std::optional<UnitValue> parseUnitValue(const std::string& text);

// The parameter's value for a value in a unit, in the oscillator mode `mode` (the frequency is
// that of its first voice). Throws UserError, starting with `context`, for a unit the
// parameter does not take and for a value outside what its range reaches, naming the span.
float valueOfUnit(const ParameterInfo& p, const UnitValue& u, float mode,
                  const std::string& context);

// The units a parameter takes, as help and messages show them ("Hz or kHz (440Hz, 1.2kHz)");
// "" for one that takes only numbers.
std::string unitForms(AudioUnitParameterID id);

// A mode value with a fraction, which selects the mode below it: a warning naming it
// ("1.5 selects ring"), unless quiet.
void warnIfFractionalMode(const ParameterInfo& p, float value, const std::string& what);

// Warns (unless quiet) when a voice of `mode` at the frequency control `frequency` lies at or
// above half of `sampleRate`, where it folds back as an alias; true when it warned (or would
// have, when quiet).
bool warnIfAliasing(float frequency, float mode, double sampleRate, const std::string& what);

} // namespace vrell
