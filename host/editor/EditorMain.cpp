// `vrell editor --headless`: opens the editor without a window on the hand-driven clock, runs
// a script of waits, renders, parameter changes and pointer events, and writes JSON dumps and
// PNG screenshots. Without --headless the windowed editor takes over.
#include "host/editor/EditorMain.h"

#include "host/Args.h"
#include "host/Errors.h"
#include "host/client/ComponentLocator.h"
#include "host/client/ParameterSettings.h"
#include "host/editor/EditorScript.h"
#include "host/editor/EditorSession.h"
#include "host/files/AudioFile.h"
#include "host/window/EditorWindow.h"

#include "engine/Parameters.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

namespace vrell::editor {
namespace {

// The promise of one second without a script is kept by the default command in headlessOptions;
// the two have to change together.
constexpr const char* kUsage =
    "usage: vrell editor --headless [--component PATH] [--set ID=VALUE ...] [--input FILE]\n"
    "                    [--script FILE] [--dump FILE.json] [--screenshot FILE.png] [--scale S]\n"
    "\n"
    "Opens the effect's editor without a window, on a clock that only the script moves.\n"
    "--set      parameter values (identifier or name) stored before the editor opens, also in\n"
    "           units as for vrell render (440Hz, 20ms, 6dB, 30%)\n"
    "--input    audio that \"render\" feeds through the effect (default: a 220 Hz tone)\n"
    "--script   one command a line:\n"
    "             wait SECONDS          advance the clock: timers, deliveries, animations\n"
    "             render FRAMES         render frames through the effect (moves the monitor)\n"
    "             set ID VALUE          set and announce, as a host does\n"
    "             bare-set ID VALUE     set without announcing\n"
    "             down X Y [cmd] [opt]  press at a point of the view (y up)\n"
    "             drag X Y / up X Y     drag to / release at a point\n"
    "             dump FILE.json        write the state (below)\n"
    "             screenshot FILE.png   draw the view into a PNG file\n"
    "             close                 remove the view and release it\n"
    "           without a script the editor runs for 1 second of clock time\n"
    "--dump, --screenshot   written when the script has run\n"
    "--scale    the screen's backing scale, pixels per point (default 1)\n";

// Reads the file in one piece, as raw bytes. An empty file gives an empty string and no error,
// since only a failed open is reported.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw UserError("cannot read the script " + path + ": " + std::strerror(errno));
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What the user asked for: everything typed is checked, and the input read, before the
// component opens.
struct HeadlessOptions {
    std::string component;
    // Still unresolved: turning a name or a unit into a parameter and a value needs the parameter
    // list of an open component.
    std::vector<Assignment> sets;
    std::vector<ScriptCommand> script;
    std::string scriptPath;
    // The session is given a pointer into this member, so the options have to outlive it.
    std::optional<Audio> input;
    double scale = 1;
    // Unset means that no file was asked for at the end; dump and screenshot commands within the
    // script carry their own paths.
    std::optional<std::string> dumpPath;
    std::optional<std::string> screenshotPath;
};

// Turns the parsed arguments into checked options and throws UserError at the first mistake. The
// component is not opened here, so a bad assignment or script is reported without waiting for it.
HeadlessOptions headlessOptions(const ParsedArgs& parsed) {
    HeadlessOptions o;
    if (!parsed.positional.empty()) {
        throw UserError("vrell editor takes no file arguments (got \"" + parsed.positional[0] +
                        "\"); see 'vrell editor --help'");
    }
    // Screenshots may be larger than any window.
    o.scale = parseScale(parsed, 0, 8);
    for (const auto& text : parsed.all("set")) {
        o.sets.push_back(parseAssignment(text));
    }
    if (parsed.has("script")) {
        o.script = parseScript(readText(parsed.last("script")), parsed.last("script"));
    } else {
        // Without a script the session plays this single command, so runSession needs no special
        // case for it.
        ScriptCommand wait{};
        wait.kind = ScriptCommand::Wait;
        wait.seconds = 1.0;
        o.script.push_back(wait);
    }
    if (parsed.has("input")) {
        o.input = readAudioFile(parsed.last("input"), 2);
        // A file that can be read but has no frames is refused here, as there would be nothing to
        // feed to a render command.
        if (o.input->frames() == 0) {
            throw UserError("the input " + parsed.last("input") + " holds no audio");
        }
    }
    o.component = parsed.last("component");
    o.scriptPath = parsed.last("script");
    if (parsed.has("dump")) {
        o.dumpPath = parsed.last("dump");
    }
    if (parsed.has("screenshot")) {
        o.screenshotPath = parsed.last("screenshot");
    }
    return o;
}

// Opens the editor, plays the script through it, then writes the files asked for.
int runSession(const HeadlessOptions& o) {
    // The pointer is null when no input was given. Otherwise it stays valid throughout, because
    // the caller's options live until this function has returned.
    EditorSession session(locateComponent(o.component), o.input ? &*o.input : nullptr);
    // The resolved settings point into the parameter list: keep it alive while they are used.
    const auto parameters = session.instance().parameters();
    // The call is made once, before the loop body first runs, so all assignments are resolved
    // against the oscillator mode the effect had on opening, not one that an earlier --set has
    // just stored.
    for (const auto& s : resolveAssignments(o.sets, parameters,
                                            session.instance().parameter(kParamOscillatorMode))) {
        session.bareSet(s.info->id, s.value);
    }
    // This follows the assignments so that the view opens on the values from the command line.
    // They were stored with bareSet, which does not announce them.
    session.openView(o.scale);
    for (const auto& c : o.script) {
        // A UserError raised by a command gains the script's name and line, for example
        // "steps.txt:7: ...". A ComponentError is not caught here and travels on without that
        // prefix.
        try {
            switch (c.kind) {
            case ScriptCommand::Wait:
                session.wait(c.seconds);
                break;
            case ScriptCommand::Render:
                session.render(c.frames);
                break;
            case ScriptCommand::Set:
                session.set(c.parameter, c.value);
                break;
            case ScriptCommand::BareSet:
                session.bareSet(c.parameter, c.value);
                break;
            case ScriptCommand::Dump:
                session.writeDump(c.path);
                break;
            case ScriptCommand::Screenshot:
                session.writeScreenshot(c.path);
                break;
            case ScriptCommand::Close:
                session.close();
                break;
            case ScriptCommand::Down:
            case ScriptCommand::Drag:
            case ScriptCommand::Up:
                // The three pointer commands share one method, which tells them apart by number: 0
                // for down, 1 for drag and 2 for up.
                session.pointer(c.kind == ScriptCommand::Down   ? 0
                                : c.kind == ScriptCommand::Drag ? 1
                                                                : 2,
                                c.x, c.y, c.command, c.option);
                break;
            }
        } catch (const UserError& e) {
            throw UserError(o.scriptPath + ":" + std::to_string(c.line) + ": " + e.what());
        }
    }
    // These files show the state after the last command. If a command throws, neither is written,
    // though files already written by the script remain.
    if (o.dumpPath) {
        session.writeDump(*o.dumpPath);
    }
    if (o.screenshotPath) {
        session.writeScreenshot(*o.screenshotPath);
    }
    return kExitOk;
}

int runHeadless(const std::vector<std::string>& args) {
    // The second field says whether an option takes a value. --headless is still among the
    // arguments, so it has to be declared although its presence was already established by the
    // caller.
    const ParsedArgs parsed = parseArgs("editor", args,
                                        {{"headless", false, "--headless"},
                                         {"component", true, "--component OrvaneVrell.component"},
                                         {"set", true, "--set 5=0.8"},
                                         {"input", true, "--input in.wav"},
                                         {"script", true, "--script steps.txt"},
                                         {"dump", true, "--dump state.json"},
                                         {"screenshot", true, "--screenshot editor.png"},
                                         {"scale", true, "--scale 2"}});
    // Help is answered before the other options are interpreted, so it works even beside a bad
    // assignment or an unreadable script.
    if (parsed.help) {
        std::cout << kUsage;
        return kExitOk;
    }
    return runSession(headlessOptions(parsed));
}

} // namespace
} // namespace vrell::editor

int vrellEditorMain(int argc, char** argv) {
    // Skips the name in argv[0]. With argc = 0 there is no name to skip, and both ends of the
    // range are argv.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    bool headless = false;
    for (const auto& a : args) {
        // Searches all arguments, so the flag may stand anywhere among them.
        headless = headless || a == "--headless";
    }
    // The windowed editor gets the original argc and argv, name included, and does its own
    // parsing.
    if (!headless) return vrellEditorWindowMain(argc, argv);
    // Both expected kinds of failure are printed and turned into a status here. Any other
    // exception passes through to the handlers in main.
    try {
        return vrell::editor::runHeadless(args);
    } catch (const vrell::UserError& e) {
        std::fprintf(stderr, "vrell: error: %s\n", e.what());
        return vrell::kExitUserError;
    } catch (const vrell::ComponentError& e) {
        std::fprintf(stderr, "vrell: error: %s\n", e.what());
        return vrell::kExitComponentFailure;
    }
}
