// Parameter words and meanings from the engine's constants.
#include "ParameterText.h"

#include "Args.h"

#include "engine/Modes.h"
#include "engine/ParameterMeaning.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vrell {
namespace {
// Puts parameter values into words, taking the figures from the engine's own mapping functions so
// that the text follows the effect. Small formatters such as this one, whose pattern must take
// exactly one double and whose result is cut at 63 characters, feed helpers that word a gain, a
// smoothing time or a mode's voices. Three switches over the parameter identifier build on those:
// one describes the whole range, one a single value, one a value outside the range. No state is
// kept, and an unknown identifier gives an empty result.
std::string format(const char* pattern, double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, v);
    return buffer;
}

// Three significant digits: 0.12345 reads "0.123", and from 1000 up the exponent form appears, as
// in "1.23e+04".
std::string number(double v) {
    return format("%.3g", v);
}

std::string decibels(double gain) {
    // The negated test sends zero, negative gains and NaN here, none of which has a usable
    // logarithm.
    if (!(gain > 0)) return "silence";
    const double db = 20 * std::log10(gain);
    // Anything within 0.05 dB of unity prints as "0.0 dB", without a sign or a "-0.0". A gain of 2
    // gives "+6.0 dB", a gain of 0.5 "-6.0 dB".
    return format(db > 0.05 ? "%+.1f dB" : "%.1f dB", std::fabs(db) < 0.05 ? 0.0 : db);
}

std::string percent(double fraction) {
    // Rounds to whole percent, so 0.256 reads "26 %"; the doubled sign in the pattern prints one.
    return format("%.0f %%", fraction * 100);
}

// The result points into kParameters, or is null for an identifier the table lacks, which callers
// must test for.
const ParameterDescriptor* descriptor(AudioUnitParameterID id) {
    for (const auto& d : kParameters)
        if (d.id == id) return &d;
    return nullptr;
}

// The frequencies `mode`'s voices play at one control value, e.g. "211 Hz x 473 Hz".
std::string voicesAt(int mode, float control) {
    std::string text;
    for (const auto& v : kOscillatorVoices) {
        if (v.mode != mode) continue;
        const std::string hz = formatHertz(v.frequencyAt(control));
        // kModes is indexed only once a voice has matched the mode, so a mode without voices gives
        // empty text. The combination decides how voices are joined: " x " between multiplied
        // ones, a comma and the role for phase modulation, nothing for a single voice.
        switch (kModes[static_cast<size_t>(mode)].combination) {
        case VoiceCombination::single:
            text += hz;
            break;
        case VoiceCombination::product:
            text += (text.empty() ? "" : " x ") + hz;
            break;
        case VoiceCombination::phaseModulation:
            text += (text.empty() ? "" : ", ") + std::string(v.role) + " " + hz;
            break;
        }
    }
    return text;
}

std::string smoothing(float time) {
    return formatHertz(envelopeCorner(time)) + " (" + formatSeconds(envelopeTimeConstant(time)) +
           ")";
}

std::string gain(float sensitivity) {
    // The factor is shown twice, as a multiplier and in decibels: a factor of 2 reads "gain x2
    // (+6.0 dB)".
    const double g = sensitivityFactor(sensitivity);
    return "gain x" + number(g) + " (" + decibels(g) + ")";
}
} // namespace

std::string formatHertz(double hertz) {
    // Whole hertz from 100 up, because %.3g would turn 1234 into "1.23e+03"; below that, three
    // significant digits keep low frequencies distinct.
    return (hertz >= 100 ? format("%.0f", hertz) : format("%.3g", hertz)) + " Hz";
}

std::string formatSeconds(double seconds) {
    return seconds < 1 ? format("%.2g ms", seconds * 1000) : format("%.3g s", seconds);
}

std::string parameterSymbol(AudioUnitParameterID id) {
    const auto* d = descriptor(id);
    // The empty text for an unknown identifier is what findParameter tests to leave the symbol out
    // of its list.
    return d ? d->symbol : "";
}

std::string modeName(float value) {
    return kOscillatorModeNames[static_cast<size_t>(oscillatorModeFor(value))];
}

int modeIndex(const std::string& word) {
    // Only the typed word is lowered and trimmed, so the names in the table must be lower case to
    // be found.
    const std::string w = toLower(trim(word));
    for (size_t i = 0; i < kOscillatorModeNames.size(); ++i)
        if (w == kOscillatorModeNames[i]) return static_cast<int>(i);
    return -1;
}

std::vector<std::string> modeNames() {
    return {kOscillatorModeNames.begin(), kOscillatorModeNames.end()};
}

std::vector<std::string> rangeMeaning(AudioUnitParameterID id) {
    switch (id) {
    case kParamEnvelopeTime:
        return {"envelope smoothing " + smoothing(0.0f) + " at 0 to " + smoothing(1.0f) + " at 1"};
    case kParamEnvelopeResolution:
        // 1 itself means no steps, so the top of the stepped range is taken at the largest float
        // below 1.
        return {"envelope in " + number(quantiserSteps(0.0f)) + " steps at 0 to " +
                number(quantiserSteps(std::nextafter(1.0f, 0.0f))) +
                " just below 1; smooth (no steps) at 1"};
    case kParamEnvelopeSensitivity:
        return {"envelope " + gain(0.0f) + " at 0 to " + gain(1.0f) + " at 1"};
    case kParamEnvelopeCurve:
        return {"envelope raised to the power " + number(curveExponent(-1.0f)) + " at -1, " +
                number(curveExponent(0.0f)) + " (straight) at 0, " + number(curveExponent(1.0f)) +
                " at 1"};
    case kParamOscillatorMode: {
        std::string line;
        for (size_t mode = 0; mode < kNumberOfModes; ++mode)
            line += (mode ? "; " : "") + std::to_string(mode) + " " + kModes[mode].name + ": " +
                    kModes[mode].description;
        return {line};
    }
    case kParamOscillatorFrequency: {
        std::vector<std::string> lines;
        for (size_t mode = 0; mode < kOscillatorModeNames.size(); ++mode) {
            std::string line = std::string(kOscillatorModeNames[mode]) + ":";
            // The separator depends on the line's last character: right after the heading's colon
            // it is a space, after an earlier voice, which ends in "Hz", it is "; ".
            for (const auto& v : kOscillatorVoices)
                if (static_cast<size_t>(v.mode) == mode)
                    line += std::string(line.back() == ':' ? " " : "; ") + v.role + " " +
                            formatHertz(v.frequencyAt(0.0f)) + " to " +
                            formatHertz(v.frequencyAt(1.0f));
            lines.push_back(line);
        }
        // The frequency is computed, but the word "cubic" is fixed text and has to be changed by
        // hand if the engine's mapping changes.
        lines.push_back("the control is cubic: 0.5 gives " + voicesAt(0, 0.5f) + " in pure");
        return lines;
    }
    case kParamOscillatorEnvDepth:
        return {"the envelope moves the frequency control down (-1) or up (1) by up to its whole "
                "span"};
    case kParamDryWetBalance:
        return {"0 the dry input only, 1 the oscillator only"};
    default:
        return {};
    }
}

std::string valueMeaning(AudioUnitParameterID id, float value, float mode) {
    switch (id) {
    case kParamEnvelopeTime:
        return "smoothing " + smoothing(value);
    case kParamEnvelopeResolution:
        // Asks the engine whether stepping is on at this value, so the text switches to "smooth"
        // exactly where the engine does.
        return quantiserActive(value) ? number(quantiserSteps(value)) + " steps" : "smooth";
    case kParamEnvelopeSensitivity:
        return gain(value);
    case kParamEnvelopeCurve:
        // Clamped first, so a value beyond either end reads like the end itself: 1.4 gives the
        // power for 1.
        return "power " + number(curveExponent(std::clamp(value, -1.0f, 1.0f)));
    case kParamOscillatorMode:
        return modeName(value);
    case kParamOscillatorFrequency:
        // The one case that uses the mode argument, since the same control value plays different
        // voices in each mode.
        return voicesAt(oscillatorModeFor(mode), std::clamp(value, 0.0f, 1.0f));
    case kParamOscillatorEnvDepth:
        // Zero is handled first, as the sign test below would call it "down". A value of -0.25
        // reads "sweeps it down by up to 25 % of its span".
        if (value == 0) return "no sweep";
        return "sweeps it " + std::string(value > 0 ? "up" : "down") + " by up to " +
               percent(std::fabs(value)) + " of its span";
    case kParamDryWetBalance:
        return percent(value) + " wet";
    default:
        return "";
    }
}

std::string outOfRangeMeaning(AudioUnitParameterID id, float value) {
    const auto* d = descriptor(id);
    if (!d) return "";
    // Whatever is not above the maximum is worded as below the minimum, so call this only for
    // values outside the range, as warnIfOutside does.
    const bool above = value > d->maxValue;
    switch (id) {
    case kParamEnvelopeTime:
        return above ? "smooths as at 1: " + smoothing(value)
                     : "smooths faster than at 0: " + smoothing(value);
    case kParamEnvelopeResolution:
        return above ? "leaves the envelope smooth, as at 1"
                     : "steps the envelope in " + number(quantiserSteps(value)) + " steps";
    case kParamEnvelopeSensitivity: {
        const double g = sensitivityFactor(value);
        // A factor of zero or less has no decibel figure, so it gets its own wording with the bare
        // number.
        return g > 0 ? "puts a " + gain(value) + " on the envelope"
                     : "puts a gain of " + number(g) +
                           " on the envelope, which stays at 0: the oscillator is silent";
    }
    case kParamEnvelopeCurve:
        return "shapes the envelope as at " + number(above ? d->maxValue : d->minValue) +
               " (power " + number(curveExponent(above ? d->maxValue : d->minValue)) + ")";
    case kParamOscillatorMode:
        return "plays the " + modeName(value) + " oscillator";
    case kParamOscillatorFrequency: {
        // The mode is not known here, so the text gives the voices of all three modes at the edge
        // the value went past.
        const float edge = above ? 1.0f : 0.0f;
        return std::string("holds the frequency control at its ") + (above ? "top" : "bottom") +
               " unless the envelope moves it (pure " + voicesAt(0, edge) + ", ring " +
               voicesAt(1, edge) + ", phase " + voicesAt(2, edge) + ")";
    }
    case kParamOscillatorEnvDepth:
        // The sign is dropped, so -1.5 and 1.5 both read "150 %".
        return "sweeps the frequency control by " + percent(std::fabs(value)) +
               " of its span; the control stops at its bottom and top";
    case kParamDryWetBalance:
        // The dry share is 1 minus the value, and a negative share is worded as inverted. At 1.25
        // the dry input is inverted at 25 % and the oscillator at 125 %; at -0.25 the dry input is
        // at 125 % and the oscillator inverted at 25 %.
        return above ? "mixes the dry input inverted at " + percent(value - 1) +
                           " with the oscillator at " + percent(value)
                     : "mixes the dry input at " + percent(1 - value) +
                           " with the oscillator inverted at " + percent(-value);
    default:
        return "";
    }
}

} // namespace vrell
