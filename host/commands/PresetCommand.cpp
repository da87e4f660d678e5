// vrell preset save / show.
#include "host/Args.h"
#include "host/Errors.h"
#include "host/client/ComponentLocator.h"
#include "host/client/Lv2Preset.h"
#include "host/client/ParameterSettings.h"
#include "host/client/ParameterText.h"
#include "host/client/Preset.h"
#include "host/commands/Commands.h"
#include "host/files/AtomicFile.h"

#include "engine/Parameters.h"

#include <algorithm>

#include <cstdio>

namespace vrell {
namespace {
// Saves, shows and lists presets by working through a live instance of the effect. presetCommand
// parses one option set for all actions and hands over to save, show or list by the first
// positional argument. save puts the assignments into an instance and then captures its state;
// show and list go the other way, applying a preset to an instance and reading the parameters
// back. What is printed is therefore what the effect made of the preset, not the text of its file.
const char* const kUsage =
    R"(usage: vrell preset save FILE.aupreset [--set PARAM=VALUE ...] [--name NAME]
       vrell preset save --lv2 NAME [--set PARAM=VALUE ...] [--force]
       vrell preset show FILE.aupreset|NAME
       vrell preset list
save writes the effect's state (defaults, then each --set) as an XML property list preset;
  with --lv2 NAME as an LV2 preset bundle ~/.lv2/NAME.preset.lv2 that LV2 hosts (Ardour,
  Carla, jalv) list for the three plug-ins, NAME made safe for a folder name; a bundle
  there that vrell did not write is kept unless --force;
show prints a preset's name and its values by parameter name, with what each does;
list shows the factory presets ($VRELL_PRESETS, else the ones installed with vrell).
NAME is a factory preset's name in any case ("ring tremor"), else the label of an LV2 preset
vrell saved in ~/.lv2; --preset NAME in render and live too.
All take --component PATH.
)";

// Checks how the options combine before opening the effect. The counts include the action word
// itself: "save" alone is 1, which --lv2 needs, and "save FILE" is 2.
int save(const ParsedArgs& args) {
    const bool lv2 = args.has("lv2");
    if (lv2 && args.positional.size() != 1)
        throw UserError("vrell preset save --lv2 NAME writes to ~/.lv2 and takes no FILE; save "
                        "the .aupreset with a second command");
    if (!lv2 && args.has("force"))
        throw UserError("--force replaces an LV2 preset bundle; it goes with --lv2 NAME");
    // Trimmed before the test, so a name made only of spaces is refused like an empty one.
    if (lv2 && trim(args.last("lv2")).empty())
        throw UserError("--lv2 needs a non-empty preset name, for example --lv2 \"Bright ring\"");
    if (!lv2 && args.positional.size() != 2)
        throw UserError("vrell preset save needs exactly one FILE, for example: vrell preset save "
                        "bright.aupreset --set 5=0.8");
    // Parsed before the component is located, so a malformed --set is reported without opening the
    // effect. Matching against real parameters has to wait until the instance can list them.
    std::vector<Assignment> sets;
    for (const auto& text : args.all("set"))
        sets.push_back(parseAssignment(text));
    Component component(locateComponent(args.last("component")));
    Instance instance(component);
    const auto params = instance.parameters();
    // The whole list is resolved before the first value is set, so one that fails to resolve stops
    // the command with the instance still at its defaults.
    for (const auto& a : resolveAssignments(sets, params))
        instance.setParameter(a.info->id, a.value);
    if (lv2) {
        // Read back from the instance, not taken from the --set list, so parameters the user did
        // not mention are saved with their defaults. The array is indexed by ID, which relies on
        // the IDs running from 0 without gaps.
        float values[kNumberOfParameters];
        for (std::uint32_t id = 0; id < kNumberOfParameters; ++id)
            values[id] = instance.parameter(id);
        const std::string name = trim(args.last("lv2"));
        const std::string bundle =
            writeLv2Preset(userLv2Directory(), name, values, args.has("force"));
        if (!quiet())
            std::printf("wrote LV2 preset \"%s\" to %s\n", printable(name).c_str(),
                        printable(bundle).c_str());
        return kExitOk;
    }
    const std::string path = args.positional[1];
    // Asking has() first separates an absent --name, which is fine, from one given as an empty
    // string.
    if (args.has("name") && args.last("name").empty())
        throw UserError("--name needs a non-empty preset name");
    // Has to come after the assignments, because it captures the instance's state as it is now.
    auto preset = copyClassInfo(instance, args.last("name"));
    writePresetFile(path, preset.get());
    // When the preset itself goes to standard output, the message moves to standard error so that
    // it does not end up inside the XML.
    if (!quiet())
        std::fprintf(isStandardOutput(path) ? stderr : stdout, "wrote preset \"%s\" to %s\n",
                     printable(presetName(preset.get())).c_str(),
                     path == "-" ? "standard output" : printable(path).c_str());
    return kExitOk;
}

// The argument may be a file or a preset name; findPreset turns it into the path used from here
// on.
int show(const ParsedArgs& args) {
    if (args.positional.size() != 2)
        throw UserError("vrell preset show needs exactly one FILE, for example: vrell preset show "
                        "bright.aupreset");
    // These would have no effect on showing, so they are refused, with a pointer to the action
    // that uses them.
    if (args.has("set") || args.has("name"))
        throw UserError("vrell preset show takes no --set or --name; use vrell preset save");
    const std::string path = findPreset(args.positional[1]);
    Component component(locateComponent(args.last("component")));
    auto preset = readPresetFile(path, component.description());
    // The values are what the effect makes of the preset: restore it and read them back.
    Instance instance(component);
    applyPreset(instance, preset.get(), path);
    std::printf("preset \"%s\" (%s)\n", printable(presetName(preset.get())).c_str(),
                printable(path).c_str());
    // Read after the preset is applied and before the loop, because the meaning of the other
    // values is worked out for this mode.
    const float mode = instance.parameter(kParamOscillatorMode);
    for (const auto& p : instance.parameters()) {
        const float v = instance.parameter(p.id);
        std::printf("  %-3u %-24s %-8s %s\n", p.id, printable(p.name).c_str(),
                    formatValue(v).c_str(), valueMeaning(p.id, v, mode).c_str());
    }
    return kExitOk;
}

// One line on what a preset does: the mode and its pitch, how the envelope moves it, the mix.
std::string summary(const Instance& instance) {
    // Reads the instance as it stands, so the preset must already have been applied to it.
    auto v = [&](AudioUnitParameterID id) { return instance.parameter(id); };
    const float mode = v(kParamOscillatorMode);
    std::string s = modeName(mode) + " at " +
                    valueMeaning(kParamOscillatorFrequency, v(kParamOscillatorFrequency), mode);
    const float depth = v(kParamOscillatorEnvDepth);
    // A depth of 0 means the envelope does not move the pitch, so the phrase is dropped. With a
    // resolution of 1 as well, the line reads as mode and pitch, "; a smooth envelope, " and the
    // mix.
    if (depth != 0) s += ", the envelope " + valueMeaning(kParamOscillatorEnvDepth, depth, mode);
    const float resolution = v(kParamEnvelopeResolution);
    // Any resolution below 1 counts as stepped and has its meaning spelled out; from 1 up it is
    // called smooth.
    s += resolution < 1 ? "; a stepped envelope (" +
                              valueMeaning(kParamEnvelopeResolution, resolution, mode) + "), "
                        : std::string("; a smooth envelope, ");
    s += valueMeaning(kParamDryWetBalance, v(kParamDryWetBalance), mode);
    return s;
}

// Loads each preset in turn to describe it, so the effect must be available even for a plain
// listing.
int list(const ParsedArgs& args) {
    if (args.positional.size() != 1)
        throw UserError("vrell preset list takes no file; see 'vrell preset --help'");
    const auto presets = factoryPresets();
    const std::string dir = factoryPresetDirectory();
    // Stops here when there is nothing to list; the last line of the listing relies on there being
    // a first preset.
    if (presets.empty())
        throw UserError(
            "no factory presets found" +
            (dir.empty() ? std::string(" beside vrell") : " in '" + printable(dir) + "'") +
            "; build the vrell_factory_presets target, install vrell, or point "
            "$VRELL_PRESETS at a folder of .aupreset files");
    Component component(locateComponent(args.last("component")));
    // At least 4, else the longest name as it will be printed. Both size() and the printf padding
    // count bytes, so the two agree.
    size_t width = 4;
    for (const auto& p : presets)
        width = std::max(width, printable(p.name).size());
    std::printf("factory presets in %s:\n", printable(dir).c_str());
    for (const auto& p : presets) {
        std::string what;
        // Guards each preset separately: one that raises a UserError shows the reason in its row
        // and the others are still listed.
        try {
            auto preset = readPresetFile(p.path, component.description());
            // A new instance for each preset, so nothing set by the one before can show up in this
            // summary.
            Instance instance(component);
            applyPreset(instance, preset.get(), p.path);
            what = summary(instance);
        } catch (const UserError& e) {
            what = std::string("cannot be read: ") + e.what();
        }
        // Keeps what follows the last slash. Without a slash, npos + 1 wraps to 0 and the whole
        // path is kept.
        const std::string file = p.path.substr(p.path.rfind('/') + 1);
        // The second line pads an empty string to the same width, which puts the file name under
        // the summary.
        std::printf("  %-*s  %s\n  %-*s  file %s\n", static_cast<int>(width),
                    printable(p.name).c_str(), what.c_str(), static_cast<int>(width), "",
                    printable(file).c_str());
    }
    std::printf("use one with: vrell render IN OUT --preset \"%s\"\n",
                printable(presets.front().name).c_str());
    return kExitOk;
}
} // namespace

int presetCommand(const Arguments& argv) {
    ParsedArgs args = parseArgs("preset", argv,
                                {{"component", true, "--component PATH"},
                                 {"set", true, "--set \"Oscillator Mode=1\""},
                                 {"name", true, "--name \"Bright ring\""},
                                 {"lv2", true, "--lv2 \"Bright ring\""},
                                 {"force", false, ""},
                                 {"quiet", false, ""}});
    if (args.help) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    // Set before the action runs, since save asks quiet() when deciding whether to report what it
    // wrote.
    setQuiet(args.has("quiet"));
    // With no action this is empty, matches none of the three and reaches the throw, which words a
    // missing action differently from a misspelt one.
    const std::string action = args.positional.empty() ? "" : args.positional[0];
    if (action == "save") return save(args);
    if (action == "show") return show(args);
    if (action == "list") return list(args);
    throw UserError(action.empty() ? "vrell preset needs an action: save, show or list (see "
                                     "'vrell preset --help')"
                                   : "unknown preset action '" + printable(action) + "'" +
                                         didYouMean(action, {"save", "show", "list"},
                                                    "use save, show or list"));
}

} // namespace vrell
