// --set and --automate: parsed from the command line first (syntax errors need no
// component), resolved against the parameters the component reports once it is open.
#pragma once

#include "Component.h"
#include "Renderer.h"

#include <string>
#include <vector>

namespace vrell {

struct Assignment {
    std::string key; // identifier or name, as typed
    float value;
    std::string text; // the whole option value, for messages
};

struct AutomationPoint {
    std::string key;
    std::uint64_t frame;
    float value;
    std::string text;
};

// "ID_OR_NAME=VALUE"
Assignment parseAssignment(const std::string& text);
// "ID:FRAME=VALUE[,FRAME=VALUE...]"
std::vector<AutomationPoint> parseAutomation(const std::string& text);

struct ResolvedAssignment {
    const ParameterInfo* info;
    float value;
};

// Resolves each key; warns (unless quiet) about values outside the reported range, which
// are still stored as given.
std::vector<ResolvedAssignment> resolveAssignments(const std::vector<Assignment>& sets,
                                                   const std::vector<ParameterInfo>& params);
std::vector<ScheduledValue> resolveAutomation(const std::vector<AutomationPoint>& points,
                                              const std::vector<ParameterInfo>& params);

std::string formatValue(float v);

} // namespace vrell
