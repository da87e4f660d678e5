// Parameter assignment parsing and resolution.
#include "host/client/ParameterSettings.h"

#include "host/Args.h"
#include "host/Errors.h"
#include "host/Messages.h"
#include "host/client/ParameterText.h"

#include "engine/Parameters.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vrell {

void warnIfOutsideRange(const ParameterInfo& p, float value, const std::string& what) {
    // The limits themselves are inside the range, and nothing is clamped here: the caller's value
    // stays as it is.
    if (value < p.minValue || value > p.maxValue) {
        // An empty meaning leaves out the clause about the effect, and the warning ends after
        // "stored as given".
        const std::string effect = outOfRangeMeaning(p.id, value);
        warn(what + ": " + formatValue(value) + " is outside the range of \"" + p.name + "\" (" +
             formatValue(p.minValue) + " to " + formatValue(p.maxValue) +
             "); it is stored as given" + (effect.empty() ? "" : " and the effect " + effect));
    }
}

namespace {
// A value as a number, as a mode name (whose index it stands for) or in a unit (left in
// `physical` for the parameter to convert).
float parseSettingValue(const std::string& text, const std::string& what, bool& modeWord,
                        std::optional<UnitValue>& physical) {
    // Mode names are tried first, then units, then plain numbers. The first reading that fits
    // decides, and `modeWord` and `physical` tell the caller which one it was.
    const int mode = modeIndex(text);
    modeWord = mode >= 0;
    if (modeWord) return static_cast<float>(mode);
    physical = parseUnitValue(text);
    // The 0 is only a placeholder. While `physical` is set, `value` means nothing until
    // valueOfUnit() has replaced it in the resolve step.
    if (physical) return 0.0f;
    try {
        return parseFloatValue(text, what);
    } catch (const UserError& e) {
        const std::string near = nearestWord(text, modeNames());
        // Text that holds a digit and resembles no mode name was probably meant as a number, so
        // the number parser's own message is kept. Other text gets the longer message below, which
        // lists the forms a value may take.
        if (near.empty() && trim(text).find_first_of("0123456789") != std::string::npos) throw;
        throw UserError(what + " '" + printable(text) +
                        "' is not a number or an oscillator mode (pure, ring, phase), nor a "
                        "value in a unit (440Hz, 1.2kHz, 20ms, 0.5s, 6dB, x2, 50%, 8steps, "
                        "smooth)" +
                        (near.empty() ? "" : "; did you mean " + near + "?"));
    }
}

void checkModeWord(const ParameterInfo& p, bool modeWord, const std::string& value,
                   const std::string& context) {
    // A mode word has already become its index, so without this check it would pass as an ordinary
    // number for a parameter that has nothing to do with modes.
    if (modeWord && p.id != kParamOscillatorMode)
        throw UserError(context + ": '" + printable(trim(value)) +
                        "' is an oscillator mode, but \"" + p.name + "\" takes a number from " +
                        formatValue(p.minValue) + " to " + formatValue(p.maxValue));
}
} // namespace

// The result refers to an element of `params`. resolveAssignments() stores its address, so that
// vector must outlive the resolved assignments and must not be resized meanwhile.
const ParameterInfo& findParameter(const std::vector<ParameterInfo>& params, const std::string& key,
                                   const std::string& context) {
    const std::string k = trim(key);
    // A key made of digits alone is only ever compared with identifiers, not with names or
    // symbols.
    const bool numeric = !k.empty() && std::all_of(k.begin(), k.end(),
                                                   [](unsigned char c) { return std::isdigit(c); });
    for (const auto& p : params) {
        // At most nine digits reach std::stoul, so the largest is 999999999 and the conversion
        // cannot overflow; a longer number matches nothing and ends in the error below. Leading
        // zeros do no harm: "007" finds identifier 7.
        if (numeric ? (k.size() < 10 && std::stoul(k) == p.id)
                    : toLower(p.name) == toLower(k) || toLower(parameterSymbol(p.id)) == toLower(k))
            return p;
    }
    // Reached only when nothing matched. `words` feeds the guess at a near spelling, while
    // `choices` becomes the full list that closes the message.
    std::vector<std::string> words;
    std::string choices;
    for (const auto& p : params) {
        const std::string symbol = parameterSymbol(p.id);
        words.push_back(p.name);
        if (!symbol.empty()) words.push_back(symbol);
        choices += (choices.empty() ? "" : ", ") + std::to_string(p.id) + " \"" + p.name + "\"" +
                   (symbol.empty() ? "" : " (" + symbol + ")");
    }
    // The suggestion ends in a capital "U" and the message goes on with "se an identifier", so the
    // two join into "Use". Without a suggestion a small "u" takes its place.
    std::string suggestion;
    if (!numeric) {
        // One parameter whose name holds the word is as good a guess as a near spelling.
        std::vector<std::string> holding;
        for (const auto& p : params)
            if (k.size() >= 3 && toLower(p.name).find(toLower(k)) != std::string::npos)
                holding.push_back(p.name);
        // Containment counts only for keys of three characters or more, and only when exactly one
        // name holds the key; with none or several, the nearest spelling decides.
        const std::string near = holding.size() == 1 ? holding[0] : nearestWord(k, words);
        if (!near.empty()) suggestion = "did you mean \"" + near + "\"? U";
    }
    throw UserError(
        std::string(numeric ? "no parameter with identifier '" : "unknown parameter '") +
        printable(key) + "' in " + context + "; " + (suggestion.empty() ? "u" : suggestion) +
        "se an identifier, a name or a symbol: " + choices);
}

std::string formatValue(float v) {
    char buffer[32];
    // %g gives six significant digits and drops trailing zeros: 0.5 prints as "0.5" and 1 as "1".
    // Even a negative value with an exponent fits the buffer with room to spare.
    std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(v));
    return buffer;
}

Assignment parseAssignment(const std::string& text) {
    // The last '=' separates key and value, so a key may itself contain one: "a=b=1" gives the key
    // "a=b". resolveAssignments() splits the text at the same place to quote the value.
    auto eq = text.rfind('=');
    if (eq == std::string::npos || trim(text.substr(0, eq)).empty())
        throw UserError(
            "--set '" + printable(text) +
            "' is not ID_OR_NAME=VALUE; for example --set 7=0.5 or --set \"Dry/Wet Balance=0.5\"");
    Assignment a{trim(text.substr(0, eq)), 0.0f, text, false, std::nullopt};
    // The value is read before any parameter is known, so whether it suits the parameter is left
    // to resolveAssignments().
    a.value = parseSettingValue(
        text.substr(eq + 1), "value in --set '" + printable(text) + "':", a.modeWord, a.physical);
    return a;
}

std::string quotedOption(const std::string& text) {
    constexpr size_t kShown = 60;
    if (text.size() <= kShown) return "'" + printable(text) + "'";
    size_t cut = kShown;
    // Steps back while the first byte to be dropped continues a character. If a two-byte character
    // starts at 59, byte 60 is its second half, so the cut moves to 59 and the whole character is
    // left out.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut; // not inside a UTF-8 character
    return "'" + printable(text.substr(0, cut)) + "...' (" + std::to_string(text.size()) +
           " characters)";
}

namespace {
// A point's time: whole frames, or a decimal number of seconds ending in "s" or "ms".
void parseTime(const std::string& item, AutomationPoint& point, const std::string& text) {
    const std::string t = trim(item);
    // "ms" is tested before "s", because "250ms" ends in 's' too and would otherwise be read as
    // seconds with the number "250m".
    const bool ms = t.size() >= 2 && t.compare(t.size() - 2, 2, "ms") == 0;
    const bool s = !ms && !t.empty() && t.back() == 's';
    // Builds the error and returns it, so that each place that refuses shows its own throw.
    auto refuse = [&](const std::string& why) {
        return UserError("time '" + printable(t) + "' in --automate " + quotedOption(text) + ": " +
                         why +
                         "; give a frame number (44100), seconds (1.5s) or milliseconds (250ms)");
    };
    // Caught ahead of the two readings below, so that "-5" and "-1s" get this reason and not that
    // they are no number.
    if (!t.empty() && t[0] == '-') throw refuse("a time cannot be negative");
    if (ms || s) {
        const std::string number = t.substr(0, t.size() - (ms ? 2 : 1));
        char* end = nullptr;
        errno = 0;
        const double v = std::strtod(number.c_str(), &end);
        // strtod also takes leading spaces, signs and words such as "inf", so the first character
        // has to be a digit or a point. The end pointer refuses leftovers as in "1.5xs", and
        // isfinite refuses a number too large for a double, such as "1e999s".
        if (number.empty() || end != number.c_str() + number.size() || !std::isfinite(v) ||
            !(std::isdigit(static_cast<unsigned char>(number[0])) || number[0] == '.'))
            throw refuse("it is not a number of " + std::string(ms ? "milliseconds" : "seconds"));
        // The time stays in seconds, "250ms" as 0.25, because the frame depends on the sample
        // rate; scheduleAutomation() converts it.
        point.inSeconds = true;
        point.seconds = ms ? v / 1000 : v;
        return;
    }
    const bool digits = !t.empty() && std::all_of(t.begin(), t.end(),
                                                  [](unsigned char c) { return std::isdigit(c); });
    // strtoull sets errno on overflow but does not clear it on success, so an ERANGE left by an
    // earlier call would refuse a good frame number.
    errno = 0;
    const unsigned long long v = digits ? std::strtoull(t.c_str(), nullptr, 10) : 0;
    if (!digits) throw refuse("it is not a whole number of frames or a time with s or ms");
    if (errno == ERANGE || v > kLastAutomationFrame)
        throw refuse("it is beyond the last frame vrell counts, " +
                     std::to_string(kLastAutomationFrame));
    point.frame = v;
}
} // namespace

Automation parseAutomation(const std::string& text) {
    const std::string usage =
        "; write ID:TIME=VALUE[,TIME=VALUE...], for example --automate 7:0=0,44100=1 or "
        "--automate 7:0s=0,1.5s=1";
    Automation a;
    a.text = text;
    // The first colon ends the key, so unlike a key in --set, which may hold any character, this
    // one cannot contain a colon.
    auto colon = text.find(':');
    if (colon == std::string::npos || trim(text.substr(0, colon)).empty())
        throw UserError("--automate " + quotedOption(text) + " names no parameter" + usage);
    a.key = trim(text.substr(0, colon));
    size_t start = colon + 1;
    while (true) {
        const size_t comma = text.find(',', start);
        const size_t end = comma == std::string::npos ? text.size() : comma;
        // The search may run past the item. In "7:5,9=1" the first '=' lies behind the comma,
        // which shows that "5" has none of its own. That case throws at once, so no stretch of
        // text is searched again and again.
        const size_t eq = text.find('=', start);
        if (eq == std::string::npos || eq > end)
            throw UserError("--automate " + quotedOption(text) + ": '" +
                            printable(text.substr(start, end - start)) + "' is not TIME=VALUE" +
                            usage);
        AutomationPoint point;
        parseTime(text.substr(start, eq - start), point, text);
        // The quoted option is cut short, so that every point costs the same.
        point.value = parseSettingValue(text.substr(eq + 1, end - eq - 1),
                                        "value in --automate " + quotedOption(text) + ":",
                                        point.modeWord, point.physical);
        a.points.push_back(point);
        // Only an item with no comma after it ends the loop. After a trailing comma, as in
        // "7:0=0,", there is one more item, which is empty and is refused for want of '='.
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return a;
}

float settingsMode(const std::vector<ResolvedAssignment>& sets,
                   const std::vector<ParameterInfo>& params, std::optional<float> mode) {
    // Read from the back, since the sets apply in order and a later one replaces an earlier one.
    for (auto s = sets.rbegin(); s != sets.rend(); ++s)
        if (s->info->id == kParamOscillatorMode) return s->value;
    if (mode) return *mode;
    for (const auto& p : params)
        if (p.id == kParamOscillatorMode) return p.defaultValue;
    // Reached when the component reports no oscillator mode among its parameters; the effect's own
    // table then supplies the default.
    return kParameters[kParamOscillatorMode].defaultValue;
}

std::vector<ResolvedAssignment> resolveAssignments(const std::vector<Assignment>& sets,
                                                   const std::vector<ParameterInfo>& params,
                                                   std::optional<float> mode) {
    std::vector<ResolvedAssignment> resolved;
    // Runs parallel to `resolved`: entry k points to the assignment whose unit is still to be
    // converted, or is null when the value is final. The pointers lead into `sets`, which does not
    // change here.
    std::vector<const Assignment*> inUnits;
    for (const auto& s : sets) {
        const std::string context = "--set '" + printable(s.text) + "'";
        const ParameterInfo& p = findParameter(params, s.key, context);
        checkModeWord(p, s.modeWord, s.text.substr(s.text.rfind('=') + 1), context);
        // A value in a unit is still the placeholder 0 here, so testing it could warn about a
        // number nobody typed.
        if (!s.physical) {
            warnIfOutsideRange(p, s.value, context);
            warnIfFractionalMode(p, s.value, context);
        }
        // Every assignment gets an entry, in the order given, even when two name the same
        // parameter. The second loop and settingsMode() both depend on that order.
        resolved.push_back({&p, s.value});
        inUnits.push_back(s.physical ? &s : nullptr);
    }
    // Units once every mode is known: the mode may come after the frequency it sets.
    const float playing = settingsMode(resolved, params, mode);
    for (size_t k = 0; k < resolved.size(); ++k)
        if (inUnits[k])
            resolved[k].value = valueOfUnit(*resolved[k].info, *inUnits[k]->physical, playing,
                                            "--set '" + printable(inUnits[k]->text) + "'");
    return resolved;
}

std::vector<ResolvedAutomation> resolveAutomation(const std::vector<Automation>& options,
                                                  const std::vector<ParameterInfo>& params,
                                                  std::optional<float> mode) {
    // One mode serves all conversions: a point that automates the mode does not alter how a
    // frequency in another option, or later in time, is converted.
    const float playing = settingsMode({}, params, mode);
    std::vector<ResolvedAutomation> resolved;
    for (const auto& a : options) {
        const std::string context = "--automate " + quotedOption(a.text);
        const ParameterInfo& p = findParameter(params, a.key, context);
        size_t outside = 0;
        const AutomationPoint* first = nullptr;
        bool fractional = false;
        // A copy, because the options are const and stay as parsed; converted values are written
        // only here.
        std::vector<AutomationPoint> points = a.points;
        for (auto& point : points) {
            // A point keeps no text of its value, so the message gets a fixed phrase where --set
            // can quote the word.
            checkModeWord(p, point.modeWord, "a mode name", context);
            if (point.physical) {
                point.value = valueOfUnit(p, *point.physical, playing, context);
                // A converted value skips the fraction and range checks below, as values in units
                // do for --set.
                continue;
            }
            // The flag limits this to one warning for each option, given for the first fractional
            // mode value found.
            if (!fractional && p.id == kParamOscillatorMode &&
                point.value != std::trunc(point.value)) {
                fractional = true;
                warnIfFractionalMode(p, point.value, context);
            }
            if (point.value < p.minValue || point.value > p.maxValue) {
                // The first value outside is the one named and the rest are only counted: with
                // three outside, the warning says "and 2 more of its values".
                if (!first) first = &point;
                ++outside;
            }
        }
        // One warning for the option, however many of its values are outside.
        if (first)
            warnIfOutsideRange(p, first->value,
                               context + (outside > 1 ? " (and " + std::to_string(outside - 1) +
                                                            " more of its values)"
                                                      : std::string()));
        // The identifier is copied rather than pointed to, so unlike a resolved assignment this
        // result does not depend on the life of `params`.
        resolved.push_back({p.id, std::move(points)});
    }
    return resolved;
}

// Depends on the sample rate, so it has to run again for a file with another rate: 1.5 s is frame
// 66150 at 44100 Hz but 72000 at 48000 Hz.
std::vector<ScheduledValue> scheduleAutomation(const std::vector<ResolvedAutomation>& automation,
                                               double sampleRate) {
    std::vector<ScheduledValue> values;
    for (const auto& a : automation)
        for (const auto& point : a.points) {
            std::uint64_t frame = point.frame;
            if (point.inSeconds) {
                // To the nearest frame; an exact half up, to the later one.
                const double frames = std::round(point.seconds * sampleRate);
                // Written as a negated <= so that a NaN is refused as well. Passing this test also
                // keeps the number within what the cast to 64 bits can hold.
                if (!(frames <= static_cast<double>(kLastAutomationFrame))) {
                    char text[64];
                    std::snprintf(text, sizeof text, "%gs at %g Hz", point.seconds, sampleRate);
                    throw UserError("--automate time " + std::string(text) +
                                    " is beyond the last frame vrell counts, " +
                                    std::to_string(kLastAutomationFrame));
                }
                frame = static_cast<std::uint64_t>(frames);
            }
            values.push_back({frame, a.id, point.value});
        }
    // The sort must be stable: points at the same frame keep the order of the command line, and
    // the choice of the last one below relies on it.
    std::stable_sort(values.begin(), values.end(),
                     [](const auto& x, const auto& y) { return x.frame < y.frame; });
    // Of equal frames and parameters the last one wins; the others would never be heard, and
    // dropping them bounds the changes at one frame by the number of parameters.
    std::vector<ScheduledValue> kept;
    kept.reserve(values.size());
    std::vector<AudioUnitParameterID> seen; // at most one per parameter
    // Works from the back, one frame at a time: [begin, end) is the run of entries that share a
    // frame, and the next round ends where this run began.
    for (size_t end = values.size(); end > 0;) {
        size_t begin = end;
        while (begin > 0 && values[begin - 1].frame == values[end - 1].frame)
            --begin;
        seen.clear();
        // Going backwards, the first entry met for a parameter is the last one given, and earlier
        // ones are skipped. If frame 0 holds 7=0, 5=1, 7=1 in that order, then 7=1 and 5=1 are
        // kept and 7=0 is dropped.
        for (size_t k = end; k-- > begin;)
            if (std::find(seen.begin(), seen.end(), values[k].id) == seen.end()) {
                seen.push_back(values[k].id);
                kept.push_back(values[k]);
            }
        end = begin;
    }
    // The entries were gathered from the last frame to the first; turning them round restores
    // rising frames and, within a frame, the order given. The example above comes out as 5=1, 7=1.
    std::reverse(kept.begin(), kept.end());
    return kept;
}

} // namespace vrell
