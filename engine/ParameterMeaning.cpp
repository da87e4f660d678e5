// The parameters' meanings, worked out from the render's own constants and formulas.
#include "engine/ParameterMeaning.h"

#include "engine/EnvelopeFollower.h"
#include "engine/Kernels.h"
#include "engine/Modes.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// The pattern must take exactly one double. Text beyond 63 characters is cut off, never written
// past the buffer.
std::string format(const char* pattern, double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, v);
    return buffer;
}

std::string number(double v) {
    return format("%.3g", v);
}

// The negated comparison catches NaN as well as minus infinity. Magnitudes under 0.05 are printed
// as a plain 0.0, so -0.03 does not read "-0.0 dB"; a gain of 4 reads "+12.0 dB".
std::string decibelText(double db) {
    if (!(db > -HUGE_VAL)) return "silence";
    return format(db > 0.05 ? "%+.1f dB" : "%.1f dB", std::fabs(db) < 0.05 ? 0.0 : db);
}

// A gain of zero or below has no logarithm to take; it becomes minus infinity, which decibelText
// writes as "silence".
double decibelsOf(double gain) {
    return gain > 0 ? 20 * std::log10(gain) : -HUGE_VAL;
}

std::string percent(double fraction) {
    return formatPhysical({fraction * 100, "%"});
}

// Shows the corner and its time constant together: 0 gives "400 Hz (0.4 ms)" and 1 gives "2 Hz (80
// ms)".
std::string smoothing(float time) {
    return formatHertz(envelopeCorner(time)) + " (" + formatSeconds(envelopeTimeConstant(time)) +
           ")";
}

// A sensitivity of 0.5 makes the factor 0.5 * 3 + 1 = 2.5 and the text "gain x2.5 (+8.0 dB)".
std::string gain(float sensitivity) {
    const double g = sensitivityFactor(sensitivity);
    return "gain x" + number(g) + " (" + decibelText(decibelsOf(g)) + ")";
}

// The index needs no check of its own, since oscillatorModeFor turns NaN and numbers without a
// mode into 0.
const ModeDescriptor& modeOf(float mode) {
    return kModes[static_cast<std::uint32_t>(oscillatorModeFor(mode))];
}

// ---- one function of each kind per parameter, in identifier order

namespace envTime {
std::vector<std::string> range() {
    return {"envelope smoothing " + smoothing(0.0f) + " at 0 to " + smoothing(1.0f) + " at 1"};
}
PhysicalValue physical(float v, float) {
    return {envelopeTimeConstant(v), "s"};
}
std::string text(float v, float) {
    return "smoothing " + smoothing(v);
}
// Expects a value already outside the range: anything not above the maximum is described as below
// the minimum. At -1 the cubic gives 8 * 398 + 2 = 3186 Hz, while above 1 envelopeCorner holds 2
// Hz.
std::string outOfRange(float v) {
    return v > kParameters[kParamEnvelopeTime].maxValue
               ? "smooths as at 1: " + smoothing(v)
               : "smooths faster than at 0: " + smoothing(v);
}
double figure(float v) {
    return envelopeCorner(v);
}
} // namespace envTime

namespace envResolution {
// The upper figure is taken at the float just below 1, because at 1 itself the quantiser is off.
// The count there is a hair under 20 and prints as 20.
std::vector<std::string> range() {
    return {"envelope in " + number(quantiserSteps(0.0f)) + " steps at 0 to " +
            number(quantiserSteps(std::nextafter(1.0f, 0.0f))) +
            " just below 1; smooth (no steps) at 1"};
}
// A smooth envelope has no steps: 0.
PhysicalValue physical(float v, float) {
    return {quantiserActive(v) ? static_cast<double>(quantiserSteps(v)) : 0.0, "steps"};
}
std::string text(float v, float mode) {
    return quantiserActive(v) ? formatPhysical(physical(v, mode)) : "smooth";
}
// Below the range the count rises again, since the value is squared: -1 gives 1 * 17 + 3 = 20
// steps, as many as just below 1.
std::string outOfRange(float v) {
    return v > kParameters[kParamEnvelopeResolution].maxValue
               ? "leaves the envelope smooth, as at 1"
               : "steps the envelope in " + number(quantiserSteps(v)) + " steps";
}
// Unlike physical, this does not ask whether the quantiser runs: at 1 it returns 20 where physical
// returns 0. The table therefore ends the figure's range just below 1.
double figure(float v) {
    return quantiserSteps(v);
}
} // namespace envResolution

namespace envSensitivity {
std::vector<std::string> range() {
    return {"envelope " + gain(0.0f) + " at 0 to " + gain(1.0f) + " at 1"};
}
PhysicalValue physical(float v, float) {
    return {decibelsOf(sensitivityFactor(v)), "dB"};
}
std::string text(float v, float) {
    return gain(v);
}
std::string outOfRange(float v) {
    // The factor reaches 0 at a sensitivity of -1/3. Above that it is still a gain with a decibel
    // value, such as 0.4 at -0.2; from there down only the bare number is given.
    const double g = sensitivityFactor(v);
    return g > 0 ? "puts a " + gain(v) + " on the envelope"
                 : "puts a gain of " + number(g) +
                       " on the envelope, which stays at 0: the oscillator is silent";
}
double figure(float v) {
    return sensitivityFactor(v);
}
} // namespace envSensitivity

namespace envCurve {
constexpr const ParameterDescriptor& kCurve = kParameters[kParamEnvelopeCurve];
std::vector<std::string> range() {
    return {"envelope raised to the power " + number(curveExponent(-1.0f)) + " at -1, " +
            number(curveExponent(0.0f)) + " (straight) at 0, " + number(curveExponent(1.0f)) +
            " at 1"};
}
// The value is limited first because the follower limits its curve row to -1..1 before taking the
// exponent. So 0.5 gives 0.5 * 5 + 1 = 3.5, and 2 gives 6, the same as 1.
PhysicalValue physical(float v, float) {
    return {curveExponent(std::clamp(v, kCurve.minValue, kCurve.maxValue)), ""};
}
std::string text(float v, float mode) {
    return "power " + formatPhysical(physical(v, mode));
}
std::string outOfRange(float v) {
    const float edge = v > kCurve.maxValue ? kCurve.maxValue : kCurve.minValue;
    return "shapes the envelope as at " + number(edge) + " (power " + number(curveExponent(edge)) +
           ")";
}
// The bare formula, without the limit that physical applies: 2 would give 11 here, not 6. It
// describes the render only from -1 to 1, the range the table states for it.
double figure(float v) {
    return curveExponent(v);
}
} // namespace envCurve

namespace oscMode {
std::vector<std::string> range() {
    std::string line;
    for (std::uint32_t m = 0; m < kNumberOfModes; ++m)
        line += (m ? "; " : "") + std::to_string(m) + " " + kModes[m].name + ": " +
                kModes[m].description;
    return {line};
}
PhysicalValue physical(float v, float) {
    return {static_cast<double>(oscillatorModeFor(v)), ""};
}
std::string text(float v, float) {
    return modeOf(v).name;
}
// Truncation comes before the lookup, so 2.9 still plays "phase", while 3 or -1 names no mode and
// plays "pure".
std::string outOfRange(float v) {
    return std::string("plays the ") + modeOf(v).name + " oscillator";
}
} // namespace oscMode

namespace oscFrequency {
// One line for each mode with its voices' lowest and highest frequencies, then a line on the cubic
// control. Its example works out as 0.5 * 0.5 * 9980 * 0.5 + 20 = 1267.5, printed as "1268 Hz".
std::vector<std::string> range() {
    std::vector<std::string> lines;
    for (const ModeDescriptor& m : kModes) {
        std::string line = std::string(m.name) + ":";
        for (std::uint32_t i = 0; i < m.voiceCount; ++i) {
            const VoiceDescriptor& v = m.voices[i];
            line += std::string(i == 0 ? " " : "; ") + v.role + " " +
                    formatHertz(mapFrequency(0.0f, v.span, v.floor)) + " to " +
                    formatHertz(mapFrequency(1.0f, v.span, v.floor));
        }
        lines.push_back(line);
    }
    lines.push_back("the control is cubic: 0.5 gives " + voicesAt(0, 0.5f) + " in " +
                    kModes[0].name);
    return lines;
}
// The first voice's frequency: the one that sets the pitch.
PhysicalValue physical(float v, float mode) {
    const VoiceDescriptor& voice = modeOf(mode).voices[0];
    // Limited to 0..1 because frequencyControl holds the control there too; beyond it the cubic
    // would name frequencies the oscillator does not reach.
    return {mapFrequency(std::clamp(v, 0.0f, 1.0f), voice.span, voice.floor), "Hz"};
}
std::string text(float v, float mode) {
    return voicesAt(static_cast<std::uint32_t>(oscillatorModeFor(mode)), std::clamp(v, 0.0f, 1.0f));
}
std::string outOfRange(float v) {
    const bool above = v > kParameters[kParamOscillatorFrequency].maxValue;
    std::string each;
    for (std::uint32_t m = 0; m < kNumberOfModes; ++m)
        each +=
            std::string(m ? ", " : "") + kModes[m].name + " " + voicesAt(m, above ? 1.0f : 0.0f);
    return std::string("holds the frequency control at its ") + (above ? "top" : "bottom") +
           " unless the envelope moves it (" + each + ")";
}
} // namespace oscFrequency

namespace oscDepth {
std::vector<std::string> range() {
    return {"the envelope moves the frequency control down (-1) or up (1) by up to its whole "
            "span"};
}
PhysicalValue physical(float v, float) {
    return {static_cast<double>(v) * 100, "%"};
}
std::string text(float v, float) {
    if (v == 0) return "no sweep";
    return "sweeps it " + std::string(v > 0 ? "up" : "down") + " by up to " +
           percent(std::fabs(v)) + " of its span";
}
// The sign is dropped, so -1.5 and 1.5 both read "150 %"; the text does not tell the direction.
std::string outOfRange(float v) {
    return "sweeps the frequency control by " + percent(std::fabs(v)) +
           " of its span; the control stops at its bottom and top";
}
} // namespace oscDepth

namespace dryWet {
std::vector<std::string> range() {
    return {"0 the dry input only, 1 the oscillator only"};
}
PhysicalValue physical(float v, float) {
    return {static_cast<double>(v) * 100, "%"};
}
std::string text(float v, float mode) {
    return formatPhysical(physical(v, mode)) + " wet";
}
// Follows from the dry weight being 1 - w. At 1.25 the dry weight is -0.25, inverted at 25 %, with
// the oscillator at 125 %; at -0.25 the dry input is at 125 % and the oscillator inverted at 25 %.
std::string outOfRange(float v) {
    return v > kParameters[kParamDryWetBalance].maxValue
               ? "mixes the dry input inverted at " + percent(v - 1) + " with the oscillator at " +
                     percent(v)
               : "mixes the dry input at " + percent(1 - v) + " with the oscillator inverted at " +
                     percent(-v);
}
} // namespace dryWet

} // namespace

// Rows must stand in identifier order, because the functions below index the table by identifier.
// The last four fields are the figure's name, its function and the range it holds for; where a
// parameter has no figure, name and function are null, so test them before calling.
constexpr std::array<ParameterMeaning, kNumberOfParameters> kParameterMeanings{{
    {kParamEnvelopeTime, envTime::range, envTime::physical, envTime::text, envTime::outOfRange,
     "smoothingHz", envTime::figure, 0.0f, 1.0f},
    {kParamEnvelopeResolution, envResolution::range, envResolution::physical, envResolution::text,
     envResolution::outOfRange, "steps", envResolution::figure, 0.0f,
     1.0f - 0x1p-24f /* the float below 1: the steps' top */},
    {kParamEnvelopeSensitivity, envSensitivity::range, envSensitivity::physical,
     envSensitivity::text, envSensitivity::outOfRange, "gain", envSensitivity::figure, 0.0f, 1.0f},
    {kParamEnvelopeCurve, envCurve::range, envCurve::physical, envCurve::text, envCurve::outOfRange,
     "exponent", envCurve::figure, -1.0f, 1.0f},
    {kParamOscillatorMode, oscMode::range, oscMode::physical, oscMode::text, oscMode::outOfRange,
     nullptr, nullptr, 0.0f, 0.0f},
    {kParamOscillatorFrequency, oscFrequency::range, oscFrequency::physical, oscFrequency::text,
     oscFrequency::outOfRange, nullptr, nullptr, 0.0f, 0.0f},
    {kParamOscillatorEnvDepth, oscDepth::range, oscDepth::physical, oscDepth::text,
     oscDepth::outOfRange, nullptr, nullptr, 0.0f, 0.0f},
    {kParamDryWetBalance, dryWet::range, dryWet::physical, dryWet::text, dryWet::outOfRange,
     nullptr, nullptr, 0.0f, 0.0f},
}};

namespace {
// Every entry is where its identifier says: std::array's size already refuses a ninth
// initialiser, and this refuses a missing one, which the array would fill with an entry of
// identifier 0. (The functions' addresses are not checked here: under the sanitizers they are
// no constants; the tests call every one.)
constexpr bool meaningsAreComplete() {
    for (std::uint32_t i = 0; i < kNumberOfParameters; ++i)
        if (kParameterMeanings[i].id != i) return false;
    return true;
}
static_assert(meaningsAreComplete(), "every parameter needs its meaning, in identifier order");
} // namespace

// Turns a choice's label into its parameter value, ignoring case but otherwise needing the whole
// word. Parameters that are not indexed and words that match no label give nullopt; if two labels
// were alike, the first would win.
std::optional<float> choiceValue(const ParameterDescriptor& p, std::string_view text) {
    auto lower = [](std::string_view s) {
        std::string out(s);
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which bytes above 127 have where char is signed.
        for (char& c : out)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    };
    if (p.kind != ControlKind::indexed) return std::nullopt;
    const std::string word = lower(text);
    for (std::uint32_t k = 0; k < choiceCount(p); ++k)
        if (word == lower(choiceLabel(p, k))) return valueOfChoice(p, k);
    return std::nullopt;
}

// From 100 up whole hertz are printed, since three significant digits would turn 1268 into
// "1.27e+03".
std::string formatHertz(double hertz) {
    return (hertz >= 100 ? format("%.0f", hertz) : format("%.3g", hertz)) + " Hz";
}

std::string formatSeconds(double seconds) {
    return seconds < 1 ? format("%.2g ms", seconds * 1000) : format("%.3g s", seconds);
}

// Chooses the notation by the unit's text. A unit without a rule of its own is appended after a
// space, as in "7.25 steps", and an empty one leaves the bare number.
std::string formatPhysical(const PhysicalValue& v) {
    const std::string_view unit = v.unit;
    if (unit == "Hz") return formatHertz(v.value);
    if (unit == "s") return formatSeconds(v.value);
    if (unit == "dB") return decibelText(v.value);
    if (unit == "%") return format("%.0f %%", v.value);
    if (unit.empty()) return number(v.value);
    return number(v.value) + " " + v.unit;
}

namespace {
// The ends of the range that the inverse searches: where the steps stop for the resolution.
std::optional<std::pair<float, float>> searchedRange(std::uint32_t id) {
    // The mode is left out because it picks from a list, with no continuous quantity to search.
    if (id >= kNumberOfParameters || id == kParamOscillatorMode) return std::nullopt;
    // At 1 the steps drop from nearly 20 to 0; with that end included the mapping would no longer
    // be monotonic and the bisection would fail.
    if (id == kParamEnvelopeResolution)
        return std::pair{kParameterMeanings[id].figureLow, kParameterMeanings[id].figureHigh};
    return std::pair{kParameters[id].minValue, kParameters[id].maxValue};
}

// Indexes the table unchecked, so callers first let searchedRange accept the identifier.
double physicalOf(std::uint32_t id, float value, float mode) {
    return kParameterMeanings[id].physical(value, mode).value;
}
} // namespace

// The two ends give the extremes only because the mappings are monotonic between them. The mode
// matters for the oscillator frequency: its top is 10000 Hz in "pure" but 2000 Hz in "ring".
std::optional<PhysicalSpan> physicalSpan(std::uint32_t id, float mode) {
    const auto range = searchedRange(id);
    if (!range) return std::nullopt;
    const double a = physicalOf(id, range->first, mode);
    const double b = physicalOf(id, range->second, mode);
    return PhysicalSpan{std::min(a, b), std::max(a, b),
                        kParameterMeanings[id].physical(range->first, mode).unit};
}

// Finds the parameter value whose physical value lies closest to the target, by searching the
// forward mapping, so no inverse formula has to be kept in step with it. Gives nullopt for the
// mode, an unknown identifier, a target that is not finite or one outside the span.
std::optional<float> valueOfPhysical(std::uint32_t id, double target, float mode) {
    const auto range = searchedRange(id);
    const auto span = physicalSpan(id, mode);
    if (!range || !span || !std::isfinite(target)) return std::nullopt;
    // A float's worth of slack at the ends: the exponent's 0.3 is 0.30000001 in single
    // precision.
    const double slack = (span->high - span->low) * 1e-6;
    // A span of 5.7, the exponent's 0.3 to 6, allows 5.7e-6 beyond either end. A target inside
    // that slack ends up at the nearest end of the range.
    if (target < span->low - slack || target > span->high + slack) return std::nullopt;
    // Every mapping is monotonic over the range; bisect over the floats between its ends.
    float lo = range->first, hi = range->second;
    // Taken from the two ends, so the same loop serves a rising and a falling mapping.
    const bool rising = physicalOf(id, hi, mode) > physicalOf(id, lo, mode);
    while (true) {
        const float mid = lo + (hi - lo) * 0.5f;
        // Once no float lies between the ends, the midpoint rounds onto one of them and the loop
        // stops; until then the interval shrinks on every pass. Closing in on 0 is the long case,
        // about 150 halvings down through the smallest floats.
        if (!(mid > lo && mid < hi)) break;
        if ((physicalOf(id, mid, mode) < target) == rising)
            lo = mid;
        else
            hi = mid;
    }
    // The ends are now neighbouring floats around the target, and the nearer one is returned; on a
    // tie it is the lower.
    return std::fabs(physicalOf(id, lo, mode) - target) <=
                   std::fabs(physicalOf(id, hi, mode) - target)
               ? lo
               : hi;
}

// The control is not limited here: pass one in 0..1, such as envelopeControl returns.
float voiceFrequency(const VoiceDescriptor& voice, float control) {
    return mapFrequency(control, voice.span, voice.floor);
}

float envelopeControl(float frequency, float envelope, float depth) {
    return frequencyControl(frequency, envelope, depth);
}

// A mode number outside the table is shown as the first mode. The control is taken as given, so
// the callers above limit it to 0..1 first.
std::string voicesAt(std::uint32_t mode, float control) {
    const ModeDescriptor& m = kModes[mode < kNumberOfModes ? mode : 0];
    std::string text;
    for (std::uint32_t i = 0; i < m.voiceCount; ++i) {
        const VoiceDescriptor& v = m.voices[i];
        const std::string hz = formatHertz(mapFrequency(control, v.span, v.floor));
        // The separator shows how the voices combine, and an empty text marks the first voice. At
        // control 1 "ring" reads "2000 Hz x 5000 Hz" and "phase" reads "carrier 2000 Hz, modulator
        // 200 Hz".
        switch (m.combination) {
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
