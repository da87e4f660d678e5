// Parameter words and meanings: the parameter table's own, looked up by identifier.
#include "host/client/ParameterText.h"

#include "host/Args.h"

#include "engine/Modes.h"
#include "engine/ParameterMeaning.h"

namespace vrell {
namespace {
// Every function here that takes an id checks it through this lookup before touching a table. The
// id is unsigned, so one comparison bounds it, and null makes the caller answer with an empty
// string or list. The same id then indexes kParameterMeanings, so both tables must stay in the
// order of the parameter ids.
const ParameterDescriptor* descriptor(AudioUnitParameterID id) {
    return id < kNumberOfParameters ? &kParameters[id] : nullptr;
}

const ParameterDescriptor& modeParameter() {
    return kParameters[kParamOscillatorMode];
}
} // namespace

std::string parameterSymbol(AudioUnitParameterID id) {
    const auto* d = descriptor(id);
    return d ? d->symbol : "";
}

std::string modeName(float value) {
    // The raw value goes through oscillatorModeFor and is not used as an index itself: 1.5 becomes
    // mode 1, "ring".
    return kModes[static_cast<std::uint32_t>(oscillatorModeFor(value))].name;
}

int modeIndex(const std::string& word) {
    const auto value = choiceValue(modeParameter(), trim(word));
    return value ? static_cast<int>(*value) : -1;
}

std::vector<std::string> modeNames() {
    std::vector<std::string> names;
    for (std::uint32_t k = 0; k < choiceCount(modeParameter()); ++k)
        names.emplace_back(choiceLabel(modeParameter(), k));
    return names;
}

std::vector<std::string> rangeMeaning(AudioUnitParameterID id) {
    return descriptor(id) ? kParameterMeanings[id].range() : std::vector<std::string>{};
}

std::string valueMeaning(AudioUnitParameterID id, float value, float mode) {
    return descriptor(id) ? kParameterMeanings[id].text(value, mode) : "";
}

std::string valueInUnit(AudioUnitParameterID id, float value, float mode) {
    // This has to come before the switch, because its default case indexes kParameterMeanings with
    // whatever id is left.
    if (!descriptor(id)) return "";
    switch (id) {
    case kParamOscillatorMode:
        return modeName(value);
    case kParamEnvelopeResolution:
        return kParameterMeanings[id].text(value, mode); // "8 steps" or "smooth"
    case kParamEnvelopeCurve:
        // The sign stands before the number, the form parseUnitValue reads back as a factor.
        return "x" + formatPhysical(kParameterMeanings[id].physical(value, mode));
    default:
        return formatPhysical(kParameterMeanings[id].physical(value, mode));
    }
}

std::string outOfRangeMeaning(AudioUnitParameterID id, float value) {
    return descriptor(id) ? kParameterMeanings[id].outOfRange(value) : "";
}

} // namespace vrell
