// vrell: the command-line host of the effect. Dispatches the subcommand and turns the two
// kinds of failure into a message on standard error and exit status 1 (user) or 2 (component).
#include "host/Args.h"
#include "host/Errors.h"
#include "host/StandardError.h"
#include "host/commands/Commands.h"
#include "host/editor/EditorMain.h"
#include "host/files/AtomicFile.h"
#include "host/live/LiveCommand.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace vrell {
namespace {
// Read by warn at each call, so setQuiet affects only the warnings that come after it. Error
// messages do not consult it.
bool gQuiet = false;
// Stays "vrell" unless argv[0] contains a slash.
std::string gInvokedAs = "vrell";

// The command names here, in kCommands, in the chain of comparisons in main and in its two error
// messages are separate copies, so a new command has to be added to each.
const char* const kUsage = R"(usage: vrell COMMAND [options]
Commands:
  render IN OUT [options]      render an audio file through the effect (--out-dir for several)
  info [--json]                what a host learns about the effect
  validate [--seed N]          check the effect the way a host's validator does
  preset save FILE [--set ...] [--name NAME]   write the effect's state as an .aupreset
  preset show FILE_OR_NAME     print a preset's name and values
  preset list                  the factory presets: name, what they do, file
  demo [--out DIR]             render a built-in drum and bass loop in each oscillator mode
  editor [options]             show the effect's editor
  live [options]               play the effect live through JACK, with its editor
  version                      print the name, version and vector kernels (also --version)
Every command but version takes --component PATH (default: $VRELL_COMPONENT, else the bundle
installed or built with vrell) and --help.
)";

// Every command main dispatches, for suggestions after a typing slip.
const std::vector<std::string> kCommands{"render", "info",   "validate", "preset",
                                         "demo",   "editor", "live",     "version"};
} // namespace

void warn(const std::string& message) {
    if (!gQuiet) printToStandardError("vrell: warning: " + message + "\n");
}
void setQuiet(bool q) {
    gQuiet = q;
}
bool quiet() {
    return gQuiet;
}
void setInvokedAs(const std::string& argv0) {
    // A bare name came through PATH, which finds it again; a path is kept as typed.
    if (argv0.find('/') != std::string::npos) gInvokedAs = argv0;
}
// The reference is to the global itself: it stays valid for the whole run, but shows the new text
// if setInvokedAs is called again.
const std::string& invokedAs() {
    return gInvokedAs;
}

} // namespace vrell

int main(int argc, char** argv) {
    using namespace vrell;
    // argc is tested first because argv[1] is a null pointer when no command was typed, and strcmp
    // must not receive one. Only the first argument is examined, so "vrell render --help" goes on
    // to the render command.
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") ||
        !std::strcmp(argv[1], "help")) {
        // Help that was asked for is a normal result on standard output with status 0. A missing
        // command prints the same text as an error.
        std::fputs(kUsage, argc < 2 ? stderr : stdout);
        return argc < 2 ? kExitUserError : kExitOk;
    }
    // This comes before the dispatch so that the handling is in place by the time a command writes
    // its files.
    removeTemporaryFilesOnSignal();
    setInvokedAs(argv[0]);
    // strcmp gives 0 for a match, so --version takes the second branch and becomes the ordinary
    // command name; anything else is kept as typed.
    const std::string command = std::strcmp(argv[1], "--version") ? argv[1] : "version";
    // Program name and command are left out. With argc = 2 both ends of the range coincide and the
    // command receives an empty list.
    Arguments args(argv + 2, argv + argc);
    try {
        if (command == "render") return renderCommand(args);
        if (command == "info") return infoCommand(args);
        if (command == "validate") return validateCommand(args);
        if (command == "preset") return presetCommand(args);
        if (command == "demo") return demoCommand(args);
        // The editor takes an argc and argv of its own, in which the command name stands where a
        // program name would: "vrell editor --headless" arrives as argc = 2 with "editor" and
        // "--headless".
        if (command == "editor") return vrellEditorMain(argc - 1, argv + 1);
        if (command == "live") return liveCommand(args);
        if (command == "version") return versionCommand(args);
        // `vrell --component X info` reads naturally, but options belong to the command.
        if (!command.empty() && command[0] == '-')
            throw UserError("'" + printable(command) +
                            "' is not a command; options go after the command, as in 'vrell "
                            "COMMAND [options]': the commands are render, info, validate, "
                            "preset, demo, editor, live and version (see 'vrell --help')");
        // Thrown inside the try block, so the handler below prints it and returns the user error
        // status, just as for an error raised by a command.
        throw UserError("unknown command '" + printable(command) + "'" +
                        didYouMean(command, kCommands,
                                   "the commands are render, info, validate, preset, demo, "
                                   "editor, live and version (see 'vrell --help')"));
    } catch (const UserError& e) {
        std::fprintf(stderr, "vrell: error: %s\n", e.what());
        return kExitUserError;
    } catch (const ComponentError& e) {
        std::fprintf(stderr, "vrell: component failure: %s\n", e.what());
        return kExitComponentFailure;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "vrell: error: out of memory\n");
        return kExitComponentFailure;
    } catch (const std::exception& e) {
        // std::bad_alloc derives from std::exception, so this general handler has to stay after it
        // or the out-of-memory message would never appear.
        std::fprintf(stderr, "vrell: error: %s\n", e.what());
        return kExitComponentFailure;
    }
}
