// --set and --automate: parsed from the command line first (syntax errors need no
// component), resolved against the parameters the component reports once it is open.
#pragma once

#include "host/client/Component.h"
#include "host/client/ParameterUnits.h"
#include "host/client/Renderer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vrell {

struct Assignment {
    std::string key; // identifier, name or symbol, as typed
    float value;
    std::string text;      // the whole option value, for messages
    bool modeWord = false; // the value was written as a mode name ("ring")
    // The value was written in a unit ("440Hz"): `value` is set once the parameter and the
    // oscillator mode are known.
    std::optional<UnitValue> physical;
};

// The last frame an --automate time may name.
constexpr std::uint64_t kLastAutomationFrame = UINT64_MAX / 2;

// One point of an --automate option: at a frame, or at a time converted with each file's
// sample rate.
struct AutomationPoint {
    std::uint64_t frame = 0;
    double seconds = 0;
    bool inSeconds = false;
    float value = 0;
    bool modeWord = false;
    std::optional<UnitValue> physical; // as in Assignment
};

// One --automate option: its parameter, as typed, and its points in the order given.
struct Automation {
    std::string key;
    std::string text; // the whole option value, for messages
    std::vector<AutomationPoint> points;
};

// "ID_OR_NAME=VALUE"; VALUE is a number, an oscillator mode name or a value in a unit
// (ParameterUnits.h).
Assignment parseAssignment(const std::string& text);
// "ID:TIME=VALUE[,TIME=VALUE...]", each TIME a frame number or seconds with "s" or "ms"
// ("1.5s", "250ms"). Costs time in proportion to the text's length.
Automation parseAutomation(const std::string& text);

// Finds a parameter by identifier ("5"), by its reported name in any case ("oscillator
// frequency") or by its symbol ("oscillator_frequency"); throws UserError naming `context`,
// suggesting the nearest parameter and listing what would work.
const ParameterInfo& findParameter(const std::vector<ParameterInfo>& params, const std::string& key,
                                   const std::string& context);

struct ResolvedAssignment {
    const ParameterInfo* info;
    float value;
};

// Resolves each key and converts values in units; warns (unless quiet) about values outside
// the reported range, which are still stored as given, saying what the effect will do with
// them, and about fractional modes. A frequency in Hz is that of the mode the same sets
// choose, else of `mode` (the preset's or the instance's), else of the default mode.
std::vector<ResolvedAssignment> resolveAssignments(const std::vector<Assignment>& sets,
                                                   const std::vector<ParameterInfo>& params,
                                                   std::optional<float> mode = std::nullopt);
struct ResolvedAutomation {
    AudioUnitParameterID id;
    std::vector<AutomationPoint> points;
};
// As resolveAssignments; a frequency in Hz is that of `mode` (give the mode the --set
// options leave, settingsMode), else of the default mode.
std::vector<ResolvedAutomation> resolveAutomation(const std::vector<Automation>& options,
                                                  const std::vector<ParameterInfo>& params,
                                                  std::optional<float> mode = std::nullopt);

// The oscillator mode after `sets` (the last that sets it), else `mode`, else the default.
float settingsMode(const std::vector<ResolvedAssignment>& sets,
                   const std::vector<ParameterInfo>& params, std::optional<float> mode);

// The events at the frames of a file at `sampleRate`, in frame order; of several changes of
// one parameter at one frame only the last given is kept, as it alone would be heard. A time
// between two frames goes to the nearer one, an exact half to the later. Throws UserError
// for a time whose frame is beyond what vrell counts.
std::vector<ScheduledValue> scheduleAutomation(const std::vector<ResolvedAutomation>& automation,
                                               double sampleRate);

// An option's text as messages quote it: cut short when it is long.
std::string quotedOption(const std::string& text);

// Warns (unless quiet) that `value` lies outside the reported range of `p`, which keeps it as
// given, and says what the effect does with it; `what` says where the value came from.
void warnIfOutsideRange(const ParameterInfo& p, float value, const std::string& what);

std::string formatValue(float v);

} // namespace vrell
