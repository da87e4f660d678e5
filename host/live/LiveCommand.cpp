// `vrell live`: the effect as a JACK client, with its editor in a window unless --no-editor.
// The settings come from --state, then --preset, then --set; the state file is written at
// exit however the session ends (Ctrl-C, the window closed, the server gone).
#include "LiveCommand.h"

#include "Args.h"
#include "AtomicFile.h"
#include "ComponentLocator.h"
#include "Errors.h"
#include "LiveClient.h"
#include "LockCounter.h"
#include "Lv2Preset.h"
#include "ParameterSettings.h"
#include "Preset.h"

#include "AllocationCounter.h"

#include "engine/Parameters.h"
#include "window/EditorView.h"
#include "window/GestureTitle.h"
#include <AppKit/AppKit.h>
#include <CoreFoundation/CoreFoundation.h>
#include <VrellX11/ViewWindow.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>

namespace vrell {
namespace {

const char* const kUsage = R"(usage: vrell live [options]
Plays the effect live as a JACK client, with its editor in a window.
  --layout L               mono (ports in, out), mono-to-stereo (in; out_l, out_r) or stereo
                           (in_l, in_r; out_l, out_r; the default)
  --connect                connect the ports to the first physical capture and playback ports
  --name NAME              the JACK client name (default vrell)
  --input FILE             play FILE in a loop through the effect instead of the input ports
  --set PARAM=VALUE        set a parameter by identifier, name or symbol; the mode also as pure,
                           ring or phase, e.g. --set "Oscillator Mode=ring"
                           or in a unit as for vrell render (--set oscillator_frequency=440Hz)
  --preset FILE_OR_NAME    restore a preset file, a factory preset by name or an LV2 preset
                           saved by vrell (by its label) first (before --set)
  --state FILE             restore the settings from FILE if it exists, and save them there at exit
  --no-editor              run without a window; quit with Ctrl-C
  --scale S                the editor window's scale, 0.5 to 4 (default 1)
  --print-changes          print every change made in the editor, with its value in its unit
                           ("Oscillator Frequency 440 Hz"), one line each on standard output;
                           the window's title shows the same while a control moves
  --component PATH         the effect bundle (default: $VRELL_COMPONENT, else the built one)
Needs a running JACK server (jackd, or PipeWire's: pw-jack vrell live ...).
)";

const std::vector<OptionDescriptor> kOptions = {
    {"component", true, "--component OrvaneVrell.component"},
    {"layout", true, "--layout stereo"},
    {"connect", false, ""},
    {"name", true, "--name vrell"},
    {"input", true, "--input loop.wav"},
    {"set", true, "--set \"Oscillator Mode=1\""},
    {"preset", true, "--preset my.aupreset"},
    {"state", true, "--state ~/.config/vrell/live.aupreset"},
    {"no-editor", false, ""},
    {"scale", true, "--scale 2"},
    {"print-changes", false, ""},
    // For tests and benchmarks: what the process callback did, printed at exit.
    {"report-realtime", false, ""},
};

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Waits for Ctrl-C, SIGTERM or SIGHUP (blocked in every thread, so they arrive here) or until
// `done` says the session is over; true when a signal ended it.
bool waitForSignal(const sigset_t& signals, const std::function<bool()>& done) {
    const timespec tick{0, 50 * 1000 * 1000};
    while (!done()) {
        if (sigtimedwait(&signals, nullptr, &tick) > 0) return true;
    }
    return false;
}

void printReport(const live::Client& client) {
    const live::CallbackReport r = client.report();
    using ull = unsigned long long;
    std::fprintf(
        stderr,
        "vrell live: realtime: period %u frames at %u Hz, %llu callbacks (%llu silent), "
        "%llu allocations (%s), %llu locks (%s), mean %.2f us, worst %.2f us "
        "(callback %llu), worst after the first second %.2f us, 99 %% under %.0f us, "
        "99.9 %% under %.0f us, first frame %llu\n",
        client.period(), client.sampleRate(), static_cast<ull>(r.calls), static_cast<ull>(r.silent),
        static_cast<ull>(r.allocations), allocations::coverage(), static_cast<ull>(r.locks),
        locks::counted() ? "mutexes and rwlocks" : "not counted in this build", r.meanMicroseconds,
        r.worstMicroseconds, static_cast<ull>(r.worstCall), r.settledWorstMicroseconds,
        r.p99Microseconds, r.p999Microseconds, static_cast<ull>(r.firstFrameTime));
}

} // namespace

int liveCommand(const Arguments& arguments) {
    const ParsedArgs args = parseArgs("live", arguments, kOptions);
    if (args.help) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (!args.positional.empty()) {
        throw UserError("vrell live takes no argument '" + args.positional.front() +
                        "'; to play a file use --input FILE");
    }
    live::ClientOptions options;
    options.layout = live::parseLayout(args.last("layout", "stereo"));
    options.name = args.last("name", "vrell");
    if (options.name.empty()) throw UserError("--name must not be empty");
    options.measure = args.has("report-realtime");
    const bool editor = !args.has("no-editor");
    const double scale = args.has("scale") ? parseDouble(args.last("scale"), "--scale") : 1.0;
    if (!(scale >= 0.5 && scale <= 4)) {
        throw UserError("--scale must be between 0.5 and 4, not " + args.last("scale"));
    }
    std::vector<Assignment> sets;
    for (const std::string& text : args.all("set"))
        sets.push_back(parseAssignment(text));
    const std::string statePath = args.last("state");
    const std::string presetPath = args.last("preset");

    // Everything that reads files happens here, long before the first callback.
    std::optional<Audio> loop;
    if (args.has("input")) {
        loop = readAudioFile(args.last("input"));
        if (loop->frames() == 0) throw UserError(args.last("input") + " has no audio to play");
        options.loop = &*loop;
    }

    Component component(locateComponent(args.last("component")));
    Instance instance(component);
    const std::vector<ParameterInfo> parameters = instance.parameters();
    if (!statePath.empty() && exists(statePath)) {
        applyPreset(instance, readPresetFile(statePath, component.description()).get(), statePath);
    }
    if (!presetPath.empty()) {
        applyPreset(instance, readAnyPreset(component, presetPath).get(), presetPath);
    }
    for (const ResolvedAssignment& a :
         resolveAssignments(sets, parameters, instance.parameter(kParamOscillatorMode))) {
        instance.setParameter(a.info->id, a.value);
    }
    // Fail on an unwritable state file now rather than after the session.
    if (!statePath.empty()) AtomicFile probe(statePath);

    // Signals are taken by sigtimedwait below; blocked before JACK starts its threads so that
    // none of them is interrupted by one.
    sigset_t signals, previous;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, &previous);
    struct RestoreMask {
        sigset_t mask;
        ~RestoreMask() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
    } restoreMask{previous};

    std::unique_ptr<live::Client> client;
    try {
        client = std::make_unique<live::Client>(instance, options);
    } catch (const live::NoServer& e) {
        std::fprintf(stderr, "vrell: error: %s\n", e.what());
        return kExitComponentFailure;
    }
    client->activate();
    if (args.has("connect")) {
        for (const std::string& port : client->connectPhysical()) {
            warn("could not connect " + port + " to a physical port; connect it yourself");
        }
    }
    const char* layoutName = options.layout == live::Layout::Mono           ? "mono"
                             : options.layout == live::Layout::MonoToStereo ? "mono to stereo"
                                                                            : "stereo";
    // Said once the session really runs (the window, when there is one, is open).
    auto announce = [&] {
        std::fprintf(stderr, "vrell live: '%s', %s, %u frames at %u Hz%s; %s\n",
                     client->name().c_str(), layoutName, client->period(), client->sampleRate(),
                     loop ? ", playing the input file" : "",
                     editor ? "close the window or press Ctrl-C to quit" : "press Ctrl-C to quit");
    };

    if (editor) {
        CFRunLoopUseRealClock();
        NSScreen::mainScreen()->setBackingScaleFactor(scale);
        NSView* view = makeEditorView(instance.unit());
        x11::ViewWindowOptions windowOptions;
        windowOptions.title = "Orvane Vrell";
        windowOptions.scale = scale;
        std::optional<x11::ViewWindow> window;
        try {
            window.emplace(view, windowOptions);
        } catch (const std::exception& e) {
            view->removeFromSuperview();
            view->release();
            throw UserError(std::string(e.what()) +
                            "; without a display use vrell live --no-editor");
        }
        view->release(); // the window holds it now
        x11::ViewWindow* shown = &*window;
        GestureTitle titles(
            instance.unit(), windowOptions.title,
            [shown](const std::string& title) { shown->setTitle(title); },
            args.has("print-changes") ? stdout : nullptr);
        announce();
        std::atomic<bool> over{false};
        std::thread watcher([&] {
            waitForSignal(signals, [&] {
                client->watchServer();
                return over.load() || client->stopped();
            });
            shown->requestClose();
        });
        window->run();
        over = true;
        watcher.join();
        window.reset();
    } else {
        announce();
        waitForSignal(signals, [&] {
            client->watchServer();
            return client->stopped();
        });
    }

    const std::string reason = client->stopReason();
    client->deactivate();
    const std::uint64_t xruns = client->xruns();
    if (options.measure) printReport(*client);
    client.reset();
    if (!statePath.empty()) {
        writePresetFile(statePath, copyClassInfo(instance).get());
    }
    std::fprintf(stderr, "vrell live: %llu xrun%s%s%s\n", static_cast<unsigned long long>(xruns),
                 xruns == 1 ? "" : "s", statePath.empty() ? "" : "; settings saved to ",
                 statePath.c_str());
    if (!reason.empty()) {
        std::fprintf(stderr, "vrell: error: %s\n", reason.c_str());
        return kExitComponentFailure;
    }
    return kExitOk;
}

} // namespace vrell
