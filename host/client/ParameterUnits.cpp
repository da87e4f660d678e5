// Units in: the syntax here, the conversion through engine/ParameterMeaning's inverse of the
// render's own mapping.
#include "host/client/ParameterUnits.h"

#include "host/Args.h"
#include "host/Errors.h"
#include "host/Messages.h"
#include "host/client/ParameterSettings.h"
#include "host/client/ParameterText.h"

#include "engine/Modes.h"
#include "engine/ParameterMeaning.h"
#include "engine/Parameters.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vrell {
namespace {

// Longest first where one ends another ("steps" and "s").
constexpr const char* kUnits[] = {"steps", "step", "khz", "hz", "ms", "db", "%", "s"};

// Keeps out what strtod would accept but nobody means as a value: "inf", "nan" and leading blanks.
// A sign counts only with a digit or a point after it, so "-.5" passes while "-" and "-inf" do
// not.
bool startsNumber(const std::string& t) {
    return !t.empty() && (std::isdigit(static_cast<unsigned char>(t[0])) || t[0] == '.' ||
                          ((t[0] == '-' || t[0] == '+') && t.size() > 1 &&
                           (std::isdigit(static_cast<unsigned char>(t[1])) || t[1] == '.')));
}

// The whole of `t` as a finite decimal number.
std::optional<double> wholeNumber(const std::string& t) {
    if (!startsNumber(t)) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    // The parse must use up the whole text, so "4 4" is refused, and so is a lone ".", where
    // strtod reads nothing. A number too large for a double, such as "1e999", comes back infinite
    // and is refused as well.
    if (end != t.c_str() + t.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::string number(double v) {
    char buffer[32];
    // Six significant figures without trailing zeros: 440 prints as "440" and 0.398 stays "0.398".
    // The longest result, with sign and exponent, fits the buffer easily.
    std::snprintf(buffer, sizeof buffer, "%.6g", v);
    return buffer;
}

// A span in the unit a person typed it in, to the figures that tell its ends apart.
std::string spanText(const PhysicalSpan& s, const std::string& typed) {
    // The span's unit is spelled for display ("Hz", "dB") and the typed one is in lower case
    // ("khz", "db"), so the comparisons below use both spellings.
    const std::string unit = s.unit;
    if (unit == "Hz" && typed == "khz")
        return number(s.low / 1000) + " kHz to " + number(s.high / 1000) + " kHz";
    if (unit == "s" && typed == "ms")
        return number(s.low * 1000) + " ms to " + number(s.high * 1000) + " ms";
    // Undoes the 20 * log10 of valueOfUnit, so a gain typed as a factor is answered in factors: an
    // end at 6 dB prints as x1.99526.
    if (typed == "x" && unit == "dB")
        return "x" + number(std::pow(10, s.low / 20)) + " to x" + number(std::pow(10, s.high / 20));
    if (typed == "x") return "x" + number(s.low) + " to x" + number(s.high);
    if (unit == "dB") return number(s.low) + " dB to +" + number(s.high) + " dB";
    if (unit == "%") return number(s.low) + " % to " + number(s.high) + " %";
    return number(s.low) + " " + unit + " to " + number(s.high) + " " + unit;
}

// What a typed unit measures, for the message that refuses it.
std::string quantity(const std::string& unit) {
    if (unit == "hz" || unit == "khz") return "a frequency";
    if (unit == "ms" || unit == "s") return "a time";
    if (unit == "db") return "a level in dB";
    if (unit == "x") return "a factor";
    if (unit == "%") return "a percentage";
    if (unit == "steps") return "a number of steps";
    return "a resolution";
}

// The modes whose first voice reaches a frequency, as a hint.
std::string modesReaching(double hertz) {
    std::string names;
    for (std::uint32_t m = 0; m < kNumberOfModes; ++m) {
        // The mode's number serves as the raw mode value here. Both ends of a span count as
        // reached.
        const auto span = physicalSpan(kParamOscillatorFrequency, static_cast<float>(m));
        if (span && hertz >= span->low && hertz <= span->high)
            names +=
                std::string(names.empty() ? "" : ", ") + "--set oscillator_mode=" + kModes[m].name;
    }
    return names.empty() ? "; vrell info gives each mode's span"
                         : "; another mode reaches it: " + names;
}

} // namespace

std::optional<UnitValue> parseUnitValue(const std::string& text) {
    const std::string t = toLower(trim(text));
    // Carries a number only to fill the field; valueOfUnit returns for "smooth" without using it.
    if (t == "smooth") return UnitValue{0, "smooth", trim(text)};
    // A factor: "x2", or with the multiplication sign, "×2".
    for (const std::string sign : {"x", "\xC3\x97"})
        if (t.compare(0, sign.size(), sign) == 0) {
            // Once the text starts with a factor sign the answer is settled here: "x2db" leaves
            // "2db", which is no number, and the units below are not tried. Either sign is stored
            // as "x".
            const auto v = wholeNumber(trim(t.substr(sign.size())));
            return v ? std::optional<UnitValue>(UnitValue{*v, "x", trim(text)}) : std::nullopt;
        }
    // The first ending that matches decides, so the order of kUnits matters: "20ms" also ends in
    // "s", and trying that first would leave "20m", which is no number. A unit alone, such as
    // "hz", has nothing before it and is passed over.
    for (const std::string unit : kUnits)
        if (t.size() > unit.size() && t.compare(t.size() - unit.size(), unit.size(), unit) == 0) {
            const auto v = wholeNumber(trim(t.substr(0, t.size() - unit.size())));
            if (!v) return std::nullopt;
            // The singular is folded into "steps", so valueOfUnit and quantity have one spelling
            // to test.
            return UnitValue{*v, unit == "step" ? "steps" : unit, trim(text)};
        }
    return std::nullopt;
}

std::string unitForms(AudioUnitParameterID id) {
    switch (id) {
    case kParamOscillatorFrequency:
        return "Hz or kHz of the mode's first voice (440Hz, 1.2kHz)";
    case kParamEnvelopeTime:
        return "ms or s of smoothing (20ms)";
    case kParamEnvelopeSensitivity:
        return "dB or a gain factor (6dB, x2)";
    case kParamEnvelopeCurve:
        return "its exponent as a factor (x2)";
    case kParamEnvelopeResolution:
        return "a number of steps or smooth (8steps, smooth)";
    case kParamOscillatorEnvDepth:
        return "% of the span, signed (-50%)";
    case kParamDryWetBalance:
        return "% wet (30%)";
    default:
        return "";
    }
}

// Works in four steps: bring the number to the unit of the physical span, refuse a unit that does
// not fit, move a smoothing time onto a nearby end, then invert the engine's mapping. The order
// matters, since the last two steps compare the target with spans in hertz, seconds or decibels.
float valueOfUnit(const ParameterInfo& p, const UnitValue& u, float mode,
                  const std::string& context) {
    const std::string forms = unitForms(p.id);
    auto refuse = [&] {
        return UserError(context + ": '" + printable(u.text) + "' is " + quantity(u.unit) +
                         ", but it does not set \"" + p.name + "\", which takes a number from " +
                         number(p.minValue) + " to " + number(p.maxValue) +
                         (forms.empty() ? "" : " or " + forms));
    };
    // The target in the unit of the parameter's physical span.
    double target = u.number;
    bool fits = false;
    switch (p.id) {
    case kParamOscillatorFrequency:
        fits = u.unit == "hz" || u.unit == "khz";
        // 1.2kHz becomes 1200, and below 20ms becomes 0.02.
        if (u.unit == "khz") target *= 1000;
        break;
    case kParamEnvelopeTime:
        fits = u.unit == "ms" || u.unit == "s";
        if (u.unit == "ms") target /= 1000;
        break;
    case kParamEnvelopeSensitivity:
        fits = u.unit == "db" || u.unit == "x";
        // A factor of 2 becomes about 6.02 dB. Zero and negative factors have no logarithm, so
        // minus infinity takes their place, which lies below any finite span.
        if (u.unit == "x") target = u.number > 0 ? 20 * std::log10(u.number) : -HUGE_VAL;
        break;
    case kParamEnvelopeCurve:
        fits = u.unit == "x";
        break;
    case kParamEnvelopeResolution:
        if (u.unit == "smooth") return p.maxValue; // from 1 up the envelope is left smooth
        fits = u.unit == "steps";
        break;
    case kParamOscillatorEnvDepth:
    case kParamDryWetBalance:
        fits = u.unit == "%";
        break;
    default:
        break;
    }
    // A parameter without a case above, such as the oscillator mode, leaves fits false, so every
    // unit is refused for it.
    if (!fits) throw refuse();
    // vrell info prints the smoothing's ends rounded (0.4 ms, 80 ms for 0.398 and 79.6): those
    // figures stand for the ends.
    if (const auto span = physicalSpan(p.id, mode); span && p.id == kParamEnvelopeTime) {
        // One percent of the end is allowed on both sides. 0.4 ms is 0.000002 s from 0.000398,
        // within the 0.00000398 allowed, and 80 ms is 0.0004 s from 0.0796, within 0.000796. A
        // time just inside moves too: 79 ms is taken as 79.6 ms.
        if (std::fabs(target - span->low) <= span->low * 0.01) target = span->low;
        if (std::fabs(target - span->high) <= span->high * 0.01) target = span->high;
    }
    const auto value = valueOfPhysical(p.id, target, mode);
    if (!value) {
        const auto span = physicalSpan(p.id, mode);
        const std::string where =
            p.id == kParamOscillatorFrequency ? " in " + modeName(mode) + " mode" : "";
        throw UserError(context + ": '" + printable(u.text) + "' is outside what \"" + p.name +
                        "\" reaches" + where + ", " + spanText(*span, u.unit) +
                        (p.id == kParamOscillatorFrequency ? modesReaching(target) : ""));
    }
    return *value;
}

void warnIfFractionalMode(const ParameterInfo& p, float value, const std::string& what) {
    // Values that are not finite or lie outside the range pass without a word here, as do whole
    // numbers; only an in-range fraction such as 1.5 goes on to the warning, which suggests 1.
    if (p.id != kParamOscillatorMode || !std::isfinite(value) || value < p.minValue ||
        value > p.maxValue || value == std::trunc(value))
        return;
    warn(what + ": " + formatValue(value) + " selects " + modeName(value) +
         " (a mode value is cut to the whole number below it; give " +
         formatValue(std::trunc(value)) + " or the name)");
}

bool warnIfAliasing(float frequency, float mode, double sampleRate, const std::string& what) {
    const ModeDescriptor& m = kModes[static_cast<std::uint32_t>(oscillatorModeFor(mode))];
    // The check runs on a control held to 0 to 1, so 1.2 is judged as 1; NaN and infinities are
    // judged as 0.
    const float control =
        std::isfinite(frequency) ? std::fmin(std::fmax(frequency, 0.0f), 1.0f) : 0.0f;
    for (std::uint32_t i = 0; i < m.voiceCount; ++i) {
        const double hz = voiceFrequency(m.voices[i], control);
        // A voice exactly at half the rate counts too: at 48000 Hz sampling, 24000 Hz warns. The
        // first such voice ends the search, so one call gives one warning at most.
        if (hz >= sampleRate / 2) {
            warn(what + ": the " + m.name + " mode's " + m.voices[i].role + " at " +
                 formatHertz(hz) + " is above the Nyquist limit at " + formatHertz(sampleRate) +
                 " sampling (" + formatHertz(sampleRate / 2) + ") and aliases");
            return true;
        }
    }
    return false;
}

} // namespace vrell
