// The windowed editor: opens the component, asks it where its editor is (property 31), loads
// the view bundle and its factory, shows the view in an X11 window and runs the run loop in
// real time until the window is closed; meanwhile a player thread renders the input through
// the effect. On the way out the view leaves the window and is released before the instance
// closes, so its listener never outlives the effect.
#include "EditorWindow.h"

#include "Args.h"
#include "AtomicFile.h"
#include "AudioFile.h"
#include "Commands.h"
#include "Component.h"
#include "ComponentLocator.h"
#include "DemoSignal.h"
#include "EditorView.h"
#include "EffectPlayer.h"
#include "Errors.h"
#include "InputLoop.h"
#include "ParameterSettings.h"
#include "engine/Parameters.h"
#include "engine/Product.h"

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
    "Without a display: vrell editor --headless --help.\n";

std::atomic<x11::ViewWindow*> gWindow{nullptr};

void closeOnSignal(int) {
    if (x11::ViewWindow* w = gWindow.load()) {
        w->requestClose();
    }
}

void writeDump(const std::string& path, const Instance& instance) {
    std::ostringstream json;
    json << "{\n  \"parameters\": [";
    for (UInt32 id = 0; id < kNumberOfParameters; ++id) {
        char number[32];
        std::snprintf(number, sizeof number, "%.9g", static_cast<double>(instance.parameter(id)));
        json << (id ? ", " : "") << number;
    }
    json << "],\n  \"symbols\": [";
    for (UInt32 id = 0; id < kNumberOfParameters; ++id) {
        json << (id ? ", " : "") << '"' << kParameters[id].symbol << '"';
    }
    json << "]\n}\n";
    AtomicFile out(path);
    const std::string text = json.str();
    if (write(out.fd(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        throw UserError("cannot write " + path);
    }
    out.commit();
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
    if (!parsed.positional.empty()) {
        throw UserError("vrell editor takes no argument '" + parsed.positional.front() + "'\n" +
                        kUsage);
    }
    std::vector<Assignment> sets;
    for (const std::string& text : parsed.all("set")) {
        sets.push_back(parseAssignment(text));
    }
    const double scale = parsed.has("scale") ? parseDouble(parsed.last("scale"), "--scale") : 1.0;
    if (!(scale >= 0.5 && scale <= 4)) {
        throw UserError("--scale must be between 0.5 and 4, not " + parsed.last("scale"));
    }
    std::optional<double> seconds;
    if (parsed.has("seconds")) {
        seconds = parseDouble(parsed.last("seconds"), "--seconds");
        if (!(*seconds > 0)) {
            throw UserError("--seconds must be more than 0, not " + parsed.last("seconds"));
        }
    }
    const std::string dumpPath = parsed.last("dump-on-exit");
    Audio input;
    if (parsed.has("input")) {
        LoopInput read = readLoop(parsed.last("input"));
        if (const std::string note = cutNote(read, parsed.last("input")); !note.empty()) {
            warn(note);
        }
        input = std::move(read.audio);
    } else {
        input = makeDemoSignal();
    }

    CFRunLoopUseRealClock();
    NSScreen::mainScreen()->setBackingScaleFactor(scale);

    Component component(locateComponent(parsed.last("component")));
    Instance instance(component);
    // The resolved assignments point into the parameter list: keep it alive while they're used.
    const std::vector<ParameterInfo> parameters = instance.parameters();
    for (const ResolvedAssignment& a : resolveAssignments(sets, parameters)) {
        instance.setParameter(a.info->id, a.value);
    }
    EffectPlayer player(instance, std::move(input));
    player.start();

    int status = kExitOk;
    {
        NSView* view = makeEditorView(instance.unit());
        x11::ViewWindowOptions options;
        options.title = product::kName;
        options.scale = scale;
        std::optional<x11::ViewWindow> window;
        try {
            window.emplace(view, options);
        } catch (const std::exception& e) {
            view->removeFromSuperview();
            view->release();
            throw UserError(std::string(e.what()) +
                            "; without a display use vrell editor --headless");
        }
        view->release(); // the window holds it now
        gWindow = &*window;
        struct sigaction action {};
        action.sa_handler = closeOnSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
        // A time limit, for demonstrations and tests: a one-shot timer that closes the window.
        CFRunLoopTimerRef limit = nullptr;
        if (seconds) {
            CFRunLoopTimerContext context{0, &*window, nullptr, nullptr, nullptr};
            limit = CFRunLoopTimerCreate(
                nullptr, CFAbsoluteTimeGetCurrent() + *seconds, 0, 0, 0,
                [](CFRunLoopTimerRef, void* info) {
                    static_cast<x11::ViewWindow*>(info)->requestClose();
                },
                &context);
            CFRunLoopAddTimer(CFRunLoopGetCurrent(), limit, kCFRunLoopDefaultMode);
        }
        window->run();
        if (limit != nullptr) {
            CFRunLoopTimerInvalidate(limit);
            CFRelease(limit);
        }
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        gWindow = nullptr;
        window.reset();
    }
    player.stop();
    if (player.failure() != noErr) {
        std::cerr << "vrell editor: the effect stopped rendering: "
                  << describeStatus(player.failure()) << "\n";
        status = kExitComponentFailure;
    }
    if (!dumpPath.empty()) {
        writeDump(dumpPath, instance);
    }
    return status;
}
