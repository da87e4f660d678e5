// The parameters in words a musician reads: mode names, LV2 symbols, what a value does in
// hertz, decibels, steps and seconds, and what the effect makes of a value out of range.
// Each is the parameter table's own (engine/Parameters.h, engine/ParameterMeaning.h), looked
// up by the identifier a host reports.
#pragma once

#include <AudioUnit/AudioUnit.h>

#include <string>
#include <vector>

namespace vrell {

// The parameter table's symbol for id ("oscillator_frequency"), or "" for an unknown id.
std::string parameterSymbol(AudioUnitParameterID id);

// The oscillator a raw "Oscillator Mode" value plays: "pure", "ring" or "phase".
std::string modeName(float value);
// 0, 1 or 2 for "pure", "ring", "phase" in any case; -1 for anything else.
int modeIndex(const std::string& word);
std::vector<std::string> modeNames();

// What the parameter does across its range, one line each (the frequency has one per mode);
// empty for an id the engine does not know.
std::vector<std::string> rangeMeaning(AudioUnitParameterID id);
// What one value does, e.g. "448 Hz" or "gain x2.2 (+6.8 dB)"; the frequency is described for
// the oscillator `mode` plays.
std::string valueMeaning(AudioUnitParameterID id, float value, float mode);
// A value in its unit, short enough for a window title: "440 Hz", "20 ms", "+6.0 dB", "x2",
// "30 %", "8 steps" or "smooth", a mode's name; the frequency in the oscillator `mode` plays.
std::string valueInUnit(AudioUnitParameterID id, float value, float mode);

// What the effect does with a value outside the parameter's range, as the end of a sentence
// ("holds the frequency control at its top: ...").
std::string outOfRangeMeaning(AudioUnitParameterID id, float value);

} // namespace vrell
