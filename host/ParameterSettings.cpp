// Parameter assignment parsing and resolution.
#include "ParameterSettings.h"

#include "Args.h"
#include "Commands.h"
#include "Errors.h"

#include <algorithm>
#include <cstdio>

namespace vrell {
namespace {
void warnIfOutside(const ParameterInfo& p, float value, const std::string& what) {
    if (value < p.minValue || value > p.maxValue)
        warn(what + ": " + formatValue(value) + " is outside the range of \"" + p.name + "\" (" +
             formatValue(p.minValue) + " to " + formatValue(p.maxValue) +
             "); it is stored as given");
}
} // namespace

std::string formatValue(float v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(v));
    return buffer;
}

Assignment parseAssignment(const std::string& text) {
    auto eq = text.rfind('=');
    if (eq == std::string::npos || trim(text.substr(0, eq)).empty())
        throw UserError(
            "--set '" + text +
            "' is not ID_OR_NAME=VALUE; for example --set 7=0.5 or --set \"Dry/Wet Balance=0.5\"");
    return {trim(text.substr(0, eq)),
            parseFloatValue(text.substr(eq + 1), "value in --set '" + text + "':"), text};
}

std::vector<AutomationPoint> parseAutomation(const std::string& text) {
    const std::string usage =
        "; write ID:FRAME=VALUE[,FRAME=VALUE...], for example --automate 7:0=0,44100=1";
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
        if (eq == std::string::npos)
            throw UserError("--automate '" + text + "': '" + item + "' is not FRAME=VALUE" + usage);
        std::uint64_t frame = parseUnsigned(
            item.substr(0, eq), "frame in --automate '" + text + "':", 0, UINT64_MAX / 2);
        float value = parseFloatValue(item.substr(eq + 1), "value in --automate '" + text + "':");
        points.push_back({key, frame, value, text});
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return points;
}

std::vector<ResolvedAssignment> resolveAssignments(const std::vector<Assignment>& sets,
                                                   const std::vector<ParameterInfo>& params) {
    std::vector<ResolvedAssignment> resolved;
    for (const auto& s : sets) {
        const ParameterInfo& p = resolveParameter(params, s.key, "--set '" + s.text + "'");
        warnIfOutside(p, s.value, "--set '" + s.text + "'");
        resolved.push_back({&p, s.value});
    }
    return resolved;
}

std::vector<ScheduledValue> resolveAutomation(const std::vector<AutomationPoint>& points,
                                              const std::vector<ParameterInfo>& params) {
    std::vector<ScheduledValue> values;
    for (const auto& a : points) {
        const ParameterInfo& p = resolveParameter(params, a.key, "--automate '" + a.text + "'");
        warnIfOutside(p, a.value, "--automate '" + a.text + "'");
        values.push_back({a.frame, p.id, a.value});
    }
    std::stable_sort(values.begin(), values.end(),
                     [](const auto& x, const auto& y) { return x.frame < y.frame; });
    return values;
}

} // namespace vrell
