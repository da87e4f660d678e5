// --set and --automate: parsed from the command line first (syntax errors need no
// component), resolved against the parameters the component reports once it is open.
#pragma once

#include "Component.h"
#include "Renderer.h"

#include <string>
#include <vector>

namespace vrell {

struct Assignment {
    std::string key; // identifier, name or symbol, as typed
    float value;
    std::string text;      // the whole option value, for messages
    bool modeWord = false; // the value was written as a mode name ("ring")
};

struct AutomationPoint {
    std::string key;
    std::uint64_t frame;
    float value;
    std::string text;
    bool modeWord = false;
};

// "ID_OR_NAME=VALUE"; VALUE is a number or an oscillator mode name.
Assignment parseAssignment(const std::string& text);
// "ID:FRAME=VALUE[,FRAME=VALUE...]"
std::vector<AutomationPoint> parseAutomation(const std::string& text);

// Finds a parameter by identifier ("5"), by its reported name in any case ("oscillator
// frequency") or by its symbol ("oscillator_frequency"); throws UserError naming `context`,
// suggesting the nearest parameter and listing what would work.
const ParameterInfo& findParameter(const std::vector<ParameterInfo>& params, const std::string& key,
                                   const std::string& context);

struct ResolvedAssignment {
    const ParameterInfo* info;
    float value;
};

// Resolves each key; warns (unless quiet) about values outside the reported range, which
// are still stored as given, saying what the effect will do with them.
std::vector<ResolvedAssignment> resolveAssignments(const std::vector<Assignment>& sets,
                                                   const std::vector<ParameterInfo>& params);
std::vector<ScheduledValue> resolveAutomation(const std::vector<AutomationPoint>& points,
                                              const std::vector<ParameterInfo>& params);

std::string formatValue(float v);

} // namespace vrell
