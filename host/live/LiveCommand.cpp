// `vrell live`: the effect as a JACK client, with its editor in a window unless --no-editor.
// The settings come from --state, then --preset, then --set; the state file is written at
// exit however the session ends (Ctrl-C, the window closed, the server gone).
#include "host/live/LiveCommand.h"

#include "host/Args.h"
#include "host/Errors.h"
#include "host/client/ComponentLocator.h"
#include "host/client/Lv2Preset.h"
#include "host/client/ParameterSettings.h"
#include "host/client/Preset.h"
#include "host/files/AtomicFile.h"
#include "host/files/InputLoop.h"
#include "host/live/LiveClient.h"
#include "host/live/LockCounter.h"
#include "host/live/ServerWatch.h"

#include "host/AllocationCounter.h"

#include "engine/Parameters.h"
#include "engine/Product.h"
#include "host/window/EditorFrame.h"
#include "host/window/GestureTitle.h"
#include <AppKit/AppKit.h>
#include <CoreFoundation/CoreFoundation.h>
#include <VrellX11/ViewWindow.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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
  --key                    add key ports (key; key_l and key_r in stereo): whatever plays into
                           them (a kick, a vocal...) drives the envelope instead of the input,
                           which is still what you hear under the oscillator
  --connect-key PORT       connect this JACK port to the key (implies --key); give it twice
                           for key_l and key_r, once to feed both
  --envelope-port          add an output port 'envelope' carrying the envelope itself, 0 to 1
                           at audio rate, to drive other things (usable as CV)
  --name NAME              the JACK client name, at most 63 bytes (default vrell)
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
    {"key", false, ""},
    {"connect-key", true, "--connect-key drums:out_l"},
    {"envelope-port", false, ""},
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

// How long a request to the JACK server may go unanswered before vrell stops waiting for it,
// and how long closing the client may take at exit: far beyond what a loaded machine needs,
// short enough that a hung server does not hold the user's terminal.
constexpr std::chrono::seconds kAnswerWithin{10};

// Waits for Ctrl-C, SIGTERM or SIGHUP (blocked in every thread, so they arrive here) or until
// `done` says the session is over, or `limit` passes; true when a signal ended the wait.
bool waitForSignal(const sigset_t& signals, const std::function<bool()>& done,
                   std::chrono::steady_clock::duration limit = std::chrono::hours(24 * 365)) {
    const timespec tick{0, 20 * 1000 * 1000};
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
        if (sigtimedwait(&signals, nullptr, &tick) > 0) return true;
    }
    return false;
}

// A state file is read at start and replaced at exit: only a regular file (or a name not yet
// taken) can be both; a pipe or a device would block or take the settings away.
void checkStatePath(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return;
    const char* what = S_ISDIR(st.st_mode)    ? "a directory"
                       : S_ISFIFO(st.st_mode) ? "a named pipe"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                                              : "a device";
    throw UserError("--state '" + path + "' is " + what +
                    "; give a regular file (it is created at exit if it does not exist)");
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
    live::checkClientName(options.name);
    options.measure = args.has("report-realtime");
    const std::vector<std::string> keySources = args.all("connect-key");
    options.key = args.has("key") || !keySources.empty();
    options.envelopePort = args.has("envelope-port");
    if (keySources.size() > live::keyChannels(options.layout))
        throw UserError("--connect-key was given " + std::to_string(keySources.size()) +
                        " times but the " + args.last("layout", "stereo") + " layout has " +
                        std::to_string(live::keyChannels(options.layout)) + " key port(s)");
    const bool editor = !args.has("no-editor");
    const double scale = parseWindowScale(args);
    std::vector<Assignment> sets;
    for (const std::string& text : args.all("set"))
        sets.push_back(parseAssignment(text));
    const std::string statePath = args.last("state");
    if (!statePath.empty()) checkStatePath(statePath);
    const std::string presetPath = args.last("preset");

    // Everything that reads files happens here, long before the first callback.
    std::optional<Audio> loop;
    if (args.has("input")) {
        LoopInput read = readLoop(args.last("input"), live::inputChannels(options.layout));
        if (const std::string note = cutNote(read, args.last("input")); !note.empty()) warn(note);
        loop = std::move(read.audio);
        options.loop = &*loop;
    }

    Component effect(locateComponent(args.last("component")));
    // The key ports and the envelope port are the key component's.
    std::optional<Component> keyed;
    if (options.key || options.envelopePort) keyed.emplace(effect.keyComponent());
    const Component& component = keyed ? *keyed : effect;
    // Presets and the state file are the effect's, whichever component plays them.
    auto readSettings = [&](const std::string& path) {
        CFOwned<CFDictionaryRef> preset = readPresetFile(path, effect.description());
        return keyed ? presetForSubtype(preset.get(), keyed->description().componentSubType)
                     : std::move(preset);
    };
    Instance instance(component);
    const std::vector<ParameterInfo> parameters = instance.parameters();
    if (!statePath.empty() && exists(statePath)) {
        applyPreset(instance, readSettings(statePath).get(), statePath);
    }
    if (!presetPath.empty()) {
        CFOwned<CFDictionaryRef> preset = readAnyPreset(effect, presetPath);
        if (keyed) preset = presetForSubtype(preset.get(), keyed->description().componentSubType);
        applyPreset(instance, preset.get(), presetPath);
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
    auto watch = std::make_unique<live::ServerWatch>(*client, kAnswerWithin);
    auto sessionOver = [&] { return client->stopped() || watch->stalled(); };
    if (!client->realtime()) {
        warn("JACK runs this session without real-time scheduling, so the sound may drop out "
             "under load. For real-time JACK: 'sudo dpkg-reconfigure -p high jackd2' (answer "
             "yes), 'sudo adduser \"$USER\" audio', log in again and restart jackd (as "
             "'jackd -R ...')");
    }
    if (args.has("connect")) {
        for (const std::string& port : client->connectPhysical()) {
            warn("could not connect " + port + " to a physical port; connect it yourself");
        }
    }
    for (const std::string& missed : client->connectKey(keySources)) {
        warn("could not connect " + missed + " to the key; check the port's name with jack_lsp");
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
        std::unique_ptr<x11::ViewWindow> window = openEditorWindow(
            instance.unit(), scale, "without a display use vrell live --no-editor");
        x11::ViewWindow* shown = window.get();
        GestureTitle titles(
            instance.unit(), product::kName,
            [shown](const std::string& title) { shown->setTitle(title); },
            args.has("print-changes") ? stdout : nullptr);
        announce();
        std::atomic<bool> over{false};
        // Signals and the end of the session reach the window from here; the server is
        // probed elsewhere, so a stalled server never keeps this thread from its signals.
        std::thread watcher([&] {
            waitForSignal(signals, [&] { return over.load() || sessionOver(); });
            shown->requestClose();
        });
        window->run();
        over = true;
        watcher.join();
        window.reset();
    } else {
        announce();
        waitForSignal(signals, sessionOver);
    }

    const std::string stall = "the JACK server stopped answering (a request went unanswered for " +
                              std::to_string(kAnswerWithin.count()) + " s)";
    const std::string reason = watch->stalled() ? stall : client->stopReason();
    // The settings are saved before anything that needs the server, which may never answer.
    std::string stateError;
    if (!statePath.empty()) {
        try {
            // Saved as the effect's, so that a session without the key takes it too.
            CFOwned<CFDictionaryRef> state = copyClassInfo(instance);
            if (keyed) state = presetForSubtype(state.get(), effect.description().componentSubType);
            writePresetFile(statePath, state.get());
        } catch (const UserError& e) {
            stateError = e.what();
        }
    }
    const std::string saved = statePath.empty() || !stateError.empty()
                                  ? std::string()
                                  : "; settings saved to " + statePath;
    // A server that stopped answering holds the watch and the client's last calls forever: the
    // process then leaves them behind, the settings already safe.
    auto leave = [&](const std::string& why) {
        if (!saved.empty()) std::fprintf(stderr, "vrell live: %s\n", saved.c_str() + 2);
        if (!stateError.empty()) std::fprintf(stderr, "vrell: error: %s\n", stateError.c_str());
        std::fprintf(stderr, "vrell: error: %s; the JACK client was left open\n", why.c_str());
        std::fflush(stderr);
        std::_Exit(kExitComponentFailure);
    };
    // Each step that needs the server is waited for with a time-out, and a second Ctrl-C
    // cuts the wait short.
    auto finish = [&](const std::function<bool()>& done) {
        const bool interrupted = waitForSignal(signals, done, kAnswerWithin);
        if (done()) return;
        leave(!reason.empty() ? reason
              : interrupted   ? "interrupted while closing the JACK client"
                              : "the JACK server did not answer at exit");
    };
    watch->stop();
    if (watch->stalled()) leave(reason.empty() ? stall : reason);
    finish([&] { return watch->ended(); });
    watch.reset();

    std::atomic<bool> closed{false};
    std::uint64_t xruns = 0;
    std::thread closer([&] {
        client->deactivate();
        xruns = client->xruns();
        if (options.measure) printReport(*client);
        client.reset();
        closed = true;
    });
    finish([&] { return closed.load(); });
    closer.join();
    std::fprintf(stderr, "vrell live: %llu xrun%s%s\n", static_cast<unsigned long long>(xruns),
                 xruns == 1 ? "" : "s", saved.c_str());
    if (!stateError.empty()) throw UserError(stateError);
    if (!reason.empty()) {
        std::fprintf(stderr, "vrell: error: %s\n", reason.c_str());
        return kExitComponentFailure;
    }
    return kExitOk;
}

} // namespace vrell
