// Parameter assignment parsing and resolution.
#include "ParameterSettings.h"

#include "Args.h"
#include "Commands.h"
#include "Errors.h"
#include "ParameterText.h"

#include "engine/Parameters.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace vrell {
namespace {
// Turns --set and --automate text into parameter values in two stages. The parse functions split
// the text and read each value through parseSettingValue, keeping the original text and a flag for
// values written as mode names. The resolve functions then look up each key with findParameter,
// let checkModeWord refuse a mode name on the wrong parameter, and call warnIfOutside, which only
// warns and leaves the value alone. Syntax and lookup errors are thrown as UserError, so one bad
// entry ends the whole call.
void warnIfOutside(const ParameterInfo& p, float value, const std::string& what) {
    if (value < p.minValue || value > p.maxValue) {
        const std::string effect = outOfRangeMeaning(p.id, value);
        warn(what + ": " + formatValue(value) + " is outside the range of \"" + p.name + "\" (" +
             formatValue(p.minValue) + " to " + formatValue(p.maxValue) +
             "); it is stored as given" + (effect.empty() ? "" : " and the effect " + effect));
    }
}

// A value as a number, or as a mode name (whose index it stands for).
float parseSettingValue(const std::string& text, const std::string& what, bool& modeWord) {
    // Mode names are tried before numbers; a match at index 1 yields 1.0 with modeWord set, so
    // that checkModeWord can later tell it from a typed 1.
    const int mode = modeIndex(text);
    modeWord = mode >= 0;
    if (modeWord) return static_cast<float>(mode);
    try {
        return parseFloatValue(text, what);
    } catch (const UserError& e) {
        const std::string near = nearestWord(text, modeNames());
        // Text with a digit in it and no mode name near it was probably meant as a number, so the
        // number parser's own error goes on unchanged. Other text gets the message that also lists
        // the modes.
        if (near.empty() && trim(text).find_first_of("0123456789") != std::string::npos) throw;
        throw UserError(what + " '" + printable(text) +
                        "' is not a number or an oscillator mode (pure, ring, phase)" +
                        (near.empty() ? "" : "; did you mean " + near + "?"));
    }
}

void checkModeWord(const ParameterInfo& p, bool modeWord, const std::string& value,
                   const std::string& context) {
    // Without this, a mode name given to another parameter would silently store its index there. A
    // plain number is accepted for the mode parameter as well.
    if (modeWord && p.id != kParamOscillatorMode)
        throw UserError(context + ": '" + printable(trim(value)) +
                        "' is an oscillator mode, but \"" + p.name + "\" takes a number from " +
                        formatValue(p.minValue) + " to " + formatValue(p.maxValue));
}
} // namespace

const ParameterInfo& findParameter(const std::vector<ParameterInfo>& params, const std::string& key,
                                   const std::string& context) {
    const std::string k = trim(key);
    // The empty test is needed because all_of is true for an empty range. The unsigned char
    // matters too: isdigit is undefined for negative values.
    const bool numeric = !k.empty() && std::all_of(k.begin(), k.end(),
                                                   [](unsigned char c) { return std::isdigit(c); });
    for (const auto& p : params) {
        // An all-digit key is compared with identifiers only, so "007" finds 7. Limiting it to
        // nine digits keeps stoul from overflowing. Other keys match name or symbol in any case,
        // and the first match wins. A parameter without a symbol compares as empty text, so
        // callers must pass a key that is not blank, as both parsers ensure.
        if (numeric ? (k.size() < 10 && std::stoul(k) == p.id)
                    : toLower(p.name) == toLower(k) || toLower(parameterSymbol(p.id)) == toLower(k))
            return p;
    }
    // Reached only when nothing matched: words collects the candidates for a near spelling,
    // choices the full list for the message.
    std::vector<std::string> words;
    std::string choices;
    for (const auto& p : params) {
        const std::string symbol = parameterSymbol(p.id);
        words.push_back(p.name);
        if (!symbol.empty()) words.push_back(symbol);
        choices += (choices.empty() ? "" : ", ") + std::to_string(p.id) + " \"" + p.name + "\"" +
                   (symbol.empty() ? "" : " (" + symbol + ")");
    }
    std::string suggestion;
    if (!numeric) {
        // One parameter whose name holds the word is as good a guess as a near spelling.
        std::vector<std::string> holding;
        // Keys under three characters are left out here, as they would turn up inside too many
        // names. Two or more holders give no single answer, so the nearest spelling decides
        // instead.
        for (const auto& p : params)
            if (k.size() >= 3 && toLower(p.name).find(toLower(k)) != std::string::npos)
                holding.push_back(p.name);
        const std::string near = holding.size() == 1 ? holding[0] : nearestWord(k, words);
        // Ends in a capital U because the message continues with "se an identifier"; without a
        // suggestion a small u takes its place. The two pieces must be edited together.
        if (!near.empty()) suggestion = "did you mean \"" + near + "\"? U";
    }
    throw UserError(
        std::string(numeric ? "no parameter with identifier '" : "unknown parameter '") +
        printable(key) + "' in " + context + "; " + (suggestion.empty() ? "u" : suggestion) +
        "se an identifier, a name or a symbol: " + choices);
}

std::string formatValue(float v) {
    char buffer[32];
    // %g gives up to six significant digits without trailing zeros: 0.5 stays "0.5" and 2.0
    // becomes "2".
    std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(v));
    return buffer;
}

Assignment parseAssignment(const std::string& text) {
    // Splits at the last '=', so a name may itself contain one: "a=b=1" has key "a=b" and value
    // "1".
    auto eq = text.rfind('=');
    if (eq == std::string::npos || trim(text.substr(0, eq)).empty())
        throw UserError(
            "--set '" + text +
            "' is not ID_OR_NAME=VALUE; for example --set 7=0.5 or --set \"Dry/Wet Balance=0.5\"");
    Assignment a{trim(text.substr(0, eq)), 0.0f, text};
    a.value = parseSettingValue(text.substr(eq + 1),
                                "value in --set '" + printable(text) + "':", a.modeWord);
    return a;
}

std::vector<AutomationPoint> parseAutomation(const std::string& text) {
    const std::string usage =
        "; write ID:FRAME=VALUE[,FRAME=VALUE...], for example --automate 7:0=0,44100=1";
    // Splits at the first ':', so the key cannot contain one; everything after it is the list of
    // points.
    auto colon = text.find(':');
    if (colon == std::string::npos || trim(text.substr(0, colon)).empty())
        throw UserError("--automate '" + text + "' names no parameter" + usage);
    std::string key = trim(text.substr(0, colon));
    std::vector<AutomationPoint> points;
    std::string rest = text.substr(colon + 1);
    size_t start = 0;
    while (true) {
        size_t comma = rest.find(',', start);
        std::string item =
            rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        auto eq = item.find('=');
        // Also catches an empty list and a trailing comma, both of which leave an empty item. A
        // successful parse therefore returns at least one point.
        if (eq == std::string::npos)
            throw UserError("--automate '" + text + "': '" + item + "' is not FRAME=VALUE" + usage);
        std::uint64_t frame = parseUnsigned(
            item.substr(0, eq), "frame in --automate '" + text + "':", 0, UINT64_MAX / 2);
        bool modeWord = false;
        float value = parseSettingValue(item.substr(eq + 1),
                                        "value in --automate '" + printable(text) + "':", modeWord);
        // Every point carries the key and the whole option text, so it can be resolved and
        // reported on its own.
        points.push_back({key, frame, value, text, modeWord});
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return points;
}

std::vector<ResolvedAssignment> resolveAssignments(const std::vector<Assignment>& sets,
                                                   const std::vector<ParameterInfo>& params) {
    std::vector<ResolvedAssignment> resolved;
    for (const auto& s : sets) {
        const ParameterInfo& p = findParameter(params, s.key, "--set '" + printable(s.text) + "'");
        // Cuts the value out at the last '=', the same place parseAssignment split it, so the
        // message quotes what was typed.
        checkModeWord(p, s.modeWord, s.text.substr(s.text.rfind('=') + 1),
                      "--set '" + printable(s.text) + "'");
        warnIfOutside(p, s.value, "--set '" + s.text + "'");
        // Stores a pointer into params, which must outlive the result and not be reallocated.
        // Repeated keys are all kept, in the order given.
        resolved.push_back({&p, s.value});
    }
    return resolved;
}

std::vector<ScheduledValue> resolveAutomation(const std::vector<AutomationPoint>& points,
                                              const std::vector<ParameterInfo>& params) {
    std::vector<ScheduledValue> values;
    for (const auto& a : points) {
        const ParameterInfo& p =
            findParameter(params, a.key, "--automate '" + printable(a.text) + "'");
        // The option text may hold many values, so the message says "a mode name" instead of
        // quoting one.
        checkModeWord(p, a.modeWord, "a mode name", "--automate '" + printable(a.text) + "'");
        warnIfOutside(p, a.value, "--automate '" + a.text + "'");
        values.push_back({a.frame, p.id, a.value});
    }
    // Merges the points of all options into one timeline. The sort is stable, so points on the
    // same frame keep the order they were given in.
    std::stable_sort(values.begin(), values.end(),
                     [](const auto& x, const auto& y) { return x.frame < y.frame; });
    return values;
}

} // namespace vrell
