// vrell preset save / show.
#include "Args.h"
#include "AtomicFile.h"
#include "Commands.h"
#include "ComponentLocator.h"
#include "Errors.h"
#include "ParameterSettings.h"
#include "Preset.h"

#include <cstdio>

namespace vrell {
namespace {
// Turns an effect's settings into a preset file and prints what a preset file holds. presetCommand
// parses the options for both actions, then passes them to save or show by the first positional
// argument. Both open the component and work on a fresh Instance: save sets parameters on it and
// stores its state, while show restores a file into it and reads the parameters back. Errors leave
// as exceptions, so a normal return is always success.
const char* const kUsage =
    R"(usage: vrell preset save FILE.aupreset [--set ID_OR_NAME=VALUE ...] [--name NAME]
       vrell preset show FILE.aupreset
save writes the effect's state (defaults, then each --set) as an XML property list preset;
show prints a preset's name and its values by parameter name.
Both take --component PATH.
)";

int save(const ParsedArgs& args) {
    // The first positional argument is the action itself, so one FILE makes two.
    if (args.positional.size() != 2)
        throw UserError("vrell preset save needs exactly one FILE, for example: vrell preset save "
                        "bright.aupreset --set 5=0.8");
    const std::string path = args.positional[1];
    std::vector<Assignment> sets;
    // Parsed before the component is opened, so a malformed --set fails early. Names can only be
    // resolved later, against the instance's parameters.
    for (const auto& text : args.all("set"))
        sets.push_back(parseAssignment(text));
    Component component(locateComponent(args.last("component")));
    Instance instance(component);
    const auto params = instance.parameters();
    for (const auto& a : resolveAssignments(sets, params))
        instance.setParameter(a.info->id, a.value);
    // copyClassInfo takes an empty name to mean "keep the present one", so without this check an
    // explicit empty --name would be silently ignored.
    if (args.has("name") && args.last("name").empty())
        throw UserError("--name needs a non-empty preset name");
    auto preset = copyClassInfo(instance, args.last("name"));
    writePresetFile(path, preset.get());
    if (!quiet())
        std::fprintf(isStandardOutput(path) ? stderr : stdout, "wrote preset \"%s\" to %s\n",
                     presetName(preset.get()).c_str(),
                     path == "-" ? "standard output" : path.c_str());
    return kExitOk;
}

int show(const ParsedArgs& args) {
    if (args.positional.size() != 2)
        throw UserError("vrell preset show needs exactly one FILE, for example: vrell preset show "
                        "bright.aupreset");
    // The parser accepts these options for either action, so show has to refuse them itself.
    if (args.has("set") || args.has("name"))
        throw UserError("vrell preset show takes no --set or --name; use vrell preset save");
    const std::string path = args.positional[1];
    Component component(locateComponent(args.last("component")));
    // Checked against this component's description before an instance exists, so a foreign or
    // damaged file never reaches the effect.
    auto preset = readPresetFile(path, component.description());
    // The values are what the effect makes of the preset: restore it and read them back.
    Instance instance(component);
    applyPreset(instance, preset.get(), path);
    std::printf("preset \"%s\" (%s)\n", presetName(preset.get()).c_str(), path.c_str());
    for (const auto& p : instance.parameters())
        std::printf("  %-3u %-24s %s\n", p.id, p.name.c_str(),
                    formatValue(instance.parameter(p.id)).c_str());
    return kExitOk;
}
} // namespace

int presetCommand(const Arguments& argv) {
    ParsedArgs args = parseArgs("preset", argv,
                                {{"component", true, "--component PATH"},
                                 {"set", true, "--set \"Oscillator Mode=1\""},
                                 {"name", true, "--name \"Bright ring\""},
                                 {"quiet", false, ""}});
    // Help is answered before the action is looked at, so it works without one.
    if (args.help) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    setQuiet(args.has("quiet"));
    const std::string action = args.positional.empty() ? "" : args.positional[0];
    if (action == "save") return save(args);
    if (action == "show") return show(args);
    throw UserError(action.empty()
                        ? "vrell preset needs an action: save or show (see 'vrell preset --help')"
                        : "unknown preset action '" + action + "'; use save or show");
}

} // namespace vrell
