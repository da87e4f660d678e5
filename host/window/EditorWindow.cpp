// The windowed editor: opens the component, asks it where its editor is (property 31), loads
// the view bundle and its factory, shows the view in an X11 window and runs the run loop in
// real time until the window is closed; meanwhile a player thread renders the input through
// the effect. On the way out the view leaves the window and is released before the instance
// closes, so its listener never outlives the effect.
#include "host/window/EditorWindow.h"

#include "engine/Parameters.h"
#include "engine/Product.h"
#include "host/Args.h"
#include "host/Errors.h"
#include "host/Messages.h"
#include "host/client/CFOwned.h"
#include "host/client/Component.h"
#include "host/client/ComponentLocator.h"
#include "host/client/ParameterDump.h"
#include "host/client/ParameterSettings.h"
#include "host/files/AtomicFile.h"
#include "host/files/AudioFile.h"
#include "host/files/InputLoop.h"
#include "host/pictures/DemoSignal.h"
#include "host/window/EditorFrame.h"
#include "host/window/EffectPlayer.h"
#include "host/window/GestureTitle.h"

#include <AppKit/AppKit.h>
#include <AudioUnit/AUCocoaUIView.h>
#include <CoreFoundation/CoreFoundation.h>
#include <VrellX11/ViewWindow.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <unistd.h>

namespace vrell {
namespace {

const char* const kUsage =
    "usage: vrell editor [--component PATH] [--input FILE] [--set ID=VALUE ...] [--scale S]\n"
    "                    [--dump-on-exit FILE.json] [--seconds N]\n"
    "Opens the effect's editor in a window; the effect plays FILE (or a built-in loop) in\n"
    "real time. Close the window (or press Ctrl-C) to quit. Ctrl or Super act as Command,\n"
    "Alt as Option: Command-Option-click in the top strip saves ~/Desktop/Vrell.png.\n"
    "While a control moves, the window's title names it with its value in its unit.\n"
    "--set takes values in units as vrell render does (--set oscillator_frequency=440Hz).\n"
    "Without a display: vrell editor --headless --help.\n";

std::atomic<x11::ViewWindow*> gWindow{nullptr};

void closeOnSignal(int) {
    if (x11::ViewWindow* w = gWindow.load()) {
        w->requestClose();
    }
}

void writeDump(const std::string& path, const Instance& instance) {
    JsonWriter json;
    json.beginObject();
    writeParameters(json, instance.unit());
    json.endObject();
    writeTextFileAtomically(path, json.text());
}

// What the user asked for, checked before anything opens.
struct WindowOptions {
    std::string component;
    std::optional<std::string> input; // none for the built-in loop
    std::vector<Assignment> sets;
    double scale = 1;
    std::optional<double> seconds;
    std::string dumpPath;
};

WindowOptions windowOptions(const ParsedArgs& parsed) {
    WindowOptions o;
    if (!parsed.positional.empty()) {
        throw UserError("vrell editor takes no argument '" + parsed.positional.front() + "'\n" +
                        kUsage);
    }
    for (const std::string& text : parsed.all("set")) {
        o.sets.push_back(parseAssignment(text));
    }
    o.scale = parseWindowScale(parsed);
    if (parsed.has("seconds")) {
        o.seconds = parseDouble(parsed.last("seconds"), "--seconds");
        if (!(*o.seconds > 0)) {
            throw UserError("--seconds must be more than 0, not " + parsed.last("seconds"));
        }
    }
    o.dumpPath = parsed.last("dump-on-exit");
    if (parsed.has("input")) {
        o.input = parsed.last("input");
    }
    o.component = parsed.last("component");
    return o;
}

// Plays the input behind the editor window until it closes; then writes the dump.
int runWindow(const WindowOptions& o) {
    Audio input;
    if (o.input) {
        LoopInput read = readLoop(*o.input);
        if (const std::string note = cutNote(read, *o.input); !note.empty()) {
            warn(note);
        }
        input = std::move(read.audio);
    } else {
        input = makeDemoSignal();
    }

    CFRunLoopUseRealClock();

    Component component(locateComponent(o.component));
    Instance instance(component);
    // The resolved assignments point into the parameter list: keep it alive while they're used.
    const std::vector<ParameterInfo> parameters = instance.parameters();
    for (const ResolvedAssignment& a :
         resolveAssignments(o.sets, parameters, instance.parameter(kParamOscillatorMode))) {
        instance.setParameter(a.info->id, a.value);
    }
    EffectPlayer player(instance, std::move(input));
    player.start();

    int status = kExitOk;
    {
        std::unique_ptr<x11::ViewWindow> window = openEditorWindow(
            instance.unit(), o.scale, "without a display use vrell editor --headless");
        x11::ViewWindow* shown = window.get();
        std::optional<GestureTitle> titles;
        titles.emplace(instance.unit(), product::kName,
                       [shown](const std::string& title) { shown->setTitle(title); });
        gWindow = shown;
        struct sigaction action {};
        action.sa_handler = closeOnSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
        // A time limit, for demonstrations and tests: a one-shot timer that closes the window.
        CFOwned<CFRunLoopTimerRef> limit;
        if (o.seconds) {
            CFRunLoopTimerContext context{0, window.get(), nullptr, nullptr, nullptr};
            limit = CFOwned<CFRunLoopTimerRef>(CFRunLoopTimerCreate(
                nullptr, CFAbsoluteTimeGetCurrent() + *o.seconds, 0, 0, 0,
                [](CFRunLoopTimerRef, void* info) {
                    static_cast<x11::ViewWindow*>(info)->requestClose();
                },
                &context));
            CFRunLoopAddTimer(CFRunLoopGetCurrent(), limit, kCFRunLoopDefaultMode);
        }
        window->run();
        if (limit) {
            CFRunLoopTimerInvalidate(limit);
        }
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        gWindow = nullptr;
        titles.reset();
        window.reset();
    }
    player.stop();
    if (player.failure() != noErr) {
        std::cerr << "vrell editor: the effect stopped rendering: "
                  << describeStatus(player.failure()) << "\n";
        status = kExitComponentFailure;
    }
    if (!o.dumpPath.empty()) {
        writeDump(o.dumpPath, instance);
    }
    return status;
}

} // namespace
} // namespace vrell

int vrellEditorWindowMain(int argc, char** argv) {
    using namespace vrell;
    const std::vector<std::string> args(argv + 1, argv + argc);
    const ParsedArgs parsed = parseArgs("editor", args,
                                        {{"component", true, "--component OrvaneVrell.component"},
                                         {"input", true, "--input music.wav"},
                                         {"set", true, "--set 5=0.3"},
                                         {"scale", true, "--scale 2"},
                                         {"dump-on-exit", true, "--dump-on-exit values.json"},
                                         {"seconds", true, "--seconds 10"}});
    if (parsed.help) {
        std::cout << kUsage;
        return kExitOk;
    }
    return runWindow(windowOptions(parsed));
}
