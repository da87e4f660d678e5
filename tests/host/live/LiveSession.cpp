// The live session. The graph is source -> vrell -> sink with no cycle, and the server is
// synchronous, so JACK runs the three in that order within each cycle: what the sink records
// in the cycle starting at frame time t is what vrell rendered from what the source played in
// that same cycle. The latency offset between the recording and an offline render of vrell's
// input is therefore zero frames once both are indexed by frame time, which is what
// renderedOffline() and recorded() do.
#include "LiveSession.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <thread>

namespace vrell::test {

using vrelltest::kPatience;
using vrelltest::waitUntil;

const Layout& layoutNamed(const std::string& name) {
    static const std::vector<Layout> layouts = {
        {"mono", 1, 1, {"vrell:in"}, {"vrell:out"}, {"vrell:key"}},
        {"mono-to-stereo", 1, 2, {"vrell:in"}, {"vrell:out_l", "vrell:out_r"}, {"vrell:key"}},
        {"stereo",
         2,
         2,
         {"vrell:in_l", "vrell:in_r"},
         {"vrell:out_l", "vrell:out_r"},
         {"vrell:key_l", "vrell:key_r"}},
    };
    for (const Layout& l : layouts)
        if (name == l.name) return l;
    return layouts.back();
}

Audio liveSignal(unsigned channels, std::size_t frames, double rate) {
    Audio a;
    a.sampleRate = rate;
    a.channels.assign(channels, std::vector<float>(frames));
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        // Bursts every 0.15 s over a quiet bed, so that the follower rises and falls.
        const double level = std::fmod(t, 0.15) < 0.05 ? 0.7 : 0.03;
        for (unsigned c = 0; c < channels; ++c) {
            noise = noise * 1664525u + 1013904223u;
            const double n = static_cast<double>(noise >> 8) / 8388608.0 - 1.0;
            a.channels[c][i] = static_cast<float>(
                level * (0.5 * n + 0.5 * std::sin(6.2831853 * (180 + 90 * c) * t)));
        }
    }
    return a;
}

LiveSession::LiveSession(unsigned period, const Layout& layout, std::vector<std::string> args,
                         double seconds, const SessionKey& key)
    : period_(period), layout_(layout), args_(std::move(args)), key_(key) {
    bool fileInput = false;
    for (const std::string& a : args_)
        fileInput = fileInput || a == "--input";
    const double logSeconds = 60;
    signal_ = liveSignal(layout.inputs, static_cast<std::size_t>(seconds * 48000), 48000);
    // The key's bursts at another pace than the input's, so that following either shows.
    keySignal_ = liveSignal(layout.inputs + 1, static_cast<std::size_t>(seconds * 36000), 36000);
    keySignal_.channels.erase(keySignal_.channels.begin());
    keySignal_.sampleRate = 48000;
    const unsigned sinkInputs = layout.outputs + (key.envelope ? 1 : 0);
    // On a loaded machine a server that answered its start-up probe has been seen to turn
    // clients away afterwards (JackServerFailed), the test's own or vrell; a fresh server then
    // takes them.
    for (int attempt = 0; attempt < 3; ++attempt) {
        sink_.reset();
        source_.reset();
        keySource_.reset();
        server_ = std::make_unique<JackServer>(period);
        if (!server_->running()) {
            failure_ = "jackd did not start: " + readFile(server_->log());
            return;
        }
        if (!fileInput) {
            source_ = std::make_unique<TestClient>(*server_, "source", &signal_, 0, logSeconds);
        }
        // Before the sink, so that it logs the sink's first cycle (sourceOffset).
        if (key.ports)
            keySource_ =
                std::make_unique<TestClient>(*server_, "keysource", &keySignal_, 0, logSeconds);
        sink_ = std::make_unique<TestClient>(*server_, "sink", nullptr, sinkInputs, logSeconds);
        if ((!fileInput && !source_->open()) || !sink_->open() ||
            (keySource_ && !keySource_->open())) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%x",
                          (source_ && !source_->open())         ? source_->status()
                          : (keySource_ && !keySource_->open()) ? keySource_->status()
                                                                : sink_->status());
            failure_ = std::string("the test clients could not join the server (JACK status 0x") +
                       hex + ")";
            continue;
        }
        std::vector<std::string> all = {"live", "--layout", layout.name, "--report-realtime"};
        all.insert(all.end(), args_.begin(), args_.end());
        if (key.ports) all.emplace_back("--key");
        for (std::size_t i = 0; key.connectedByVrell && i < layout.keyPorts.size(); ++i)
            all.insert(all.end(),
                       {"--connect-key", keySource_->outputPort(static_cast<unsigned>(i))});
        if (key.envelope) all.emplace_back("--envelope-port");
        vrell_ = startVrell(all, *server_, path("stderr"), path("stdout"));
        int status = 0;
        bool ended = false;
        if (waitUntil([&] {
                ended = waitpid(vrell_, &status, WNOHANG) == vrell_;
                return ended || sink_->portExists(layout.outPorts.back());
            }) &&
            !ended) {
            failure_.clear();
            break;
        }
        failure_ = "vrell's ports did not appear within " +
                   std::to_string(static_cast<int>(kPatience)) + " s: " + errors() +
                   "; jackd: " + readFile(server_->log());
        if (!ended) return;
        vrell_ = -1;
        if (errors().find("no JACK server is running") == std::string::npos) return;
    }
    if (!failure_.empty()) return;
    // The ports exist before vrell activates its client, and JACK connects only active ones.
    auto connect = [&](TestClient& by, const std::string& from, const std::string& to) {
        if (waitUntil([&] { return by.connect(from, to); }, kPatience,
                      std::chrono::milliseconds(25))) {
            return true;
        }
        failure_ = "cannot connect " + from + " to " + to + " within " +
                   std::to_string(static_cast<int>(kPatience)) + " s: " + errors();
        return false;
    };
    for (unsigned i = 0; i < layout.outputs; ++i) {
        if (!connect(*sink_, layout.outPorts[i], sink_->inputPort(i))) return;
    }
    for (unsigned i = 0; source_ && i < layout.inputs; ++i) {
        if (!connect(*source_, source_->outputPort(i), layout.inPorts[i])) return;
    }
    if (key.envelope && !connect(*sink_, "vrell:envelope", sink_->inputPort(layout.outputs)))
        return;
    for (unsigned i = 0; key.ports && i < layout.keyPorts.size(); ++i) {
        const std::string from = keySource_->outputPort(i);
        if (!key.connectedByVrell) {
            if (!connect(*keySource_, from, layout.keyPorts[i])) return;
            continue;
        }
        // vrell connects them itself: wait until it has.
        jack_port_t* port = jack_port_by_name(keySource_->handle(), from.c_str());
        if (!waitUntil(
                [&] {
                    return port != nullptr &&
                           jack_port_connected_to(port, layout.keyPorts[i].c_str()) != 0;
                },
                kPatience, std::chrono::milliseconds(25))) {
            failure_ = "vrell did not connect " + from + " to " + layout.keyPorts[i] +
                       " (--connect-key) within " + std::to_string(static_cast<int>(kPatience)) +
                       " s: " + errors();
            return;
        }
    }
    // The connections take effect from the next cycle on: nothing is played before the sink
    // has been through two.
    if (!waitRecorded(sink_->processedUntil() + 2 * period_)) {
        failure_ = "the server ran no cycle after the connections: " + errors();
        return;
    }
    ready_ = true;
}

LiveSession::~LiveSession() {
    // The test clients' last calls need a server that answers.
    if (server_) server_->resume();
    if (vrell_ > 0) {
        kill(vrell_, SIGKILL);
        waitExit(vrell_, 10);
    }
}

jack_nframes_t LiveSession::play() {
    // The source runs before the sink in every cycle, so it starts playing in the cycle that
    // begins here or in a later one.
    const jack_nframes_t now = sink_->processedUntil();
    if (source_) source_->play();
    if (keySource_) keySource_->play();
    return now;
}

::testing::AssertionResult LiveSession::waitPlayed() {
    if (!waitUntil([&] { return source_->donePlaying(); })) {
        return ::testing::AssertionFailure() << "the source did not play its signal through within "
                                             << kPatience << " s: " << errors();
    }
    // The last cycles of the signal, and the two after it that the tests compare too.
    return waitRecorded(source_->donePlayingAt() - sourceOffset() + 4 * period_);
}

::testing::AssertionResult LiveSession::waitRecorded(jack_nframes_t until) {
    const auto reached = [&] {
        return static_cast<std::int32_t>(sink_->processedUntil() - until) >= 0;
    };
    if (waitUntil([&] { return reached() || sink_->full(); }) && reached()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "the sink did not record up to frame time " << until << " within " << kPatience
           << " s (it is at " << sink_->processedUntil()
           << (sink_->full() ? ", its recording full" : "") << "): " << errors();
}

int LiveSession::stop() {
    kill(vrell_, SIGTERM);
    const int status = waitExit(vrell_, 60);
    vrell_ = -1;
    return status;
}

void LiveSession::signal(int signal) {
    kill(vrell_, signal);
}

int LiveSession::waitForExit(double seconds) {
    const int status = waitExit(vrell_, seconds);
    vrell_ = -1;
    return status;
}

std::string LiveSession::errors() const {
    return readFile(path("stderr"));
}

std::string LiveSession::output() const {
    return readFile(path("stdout"));
}

jack_nframes_t LiveSession::firstFrame() const {
    return sink_->timelineAt(static_cast<jack_nframes_t>(reported(errors(), "first frame")));
}

jack_nframes_t LiveSession::sourceOffset() const {
    // The source joined first, so it logged the sink's first cycle.
    return source_->timelineAt(sink_->firstFrame()) - sink_->firstFrame();
}

Audio LiveSession::renderedOffline(std::size_t frames,
                                   const std::vector<std::string>& extra) const {
    Audio input = source_->played(firstFrame() + sourceOffset(), frames);
    writeFloatWav(path("input.wav"), input);
    std::vector<std::string> args = {"render",
                                     path("input.wav"),
                                     path("rendered.wav"),
                                     "--block",
                                     std::to_string(period_),
                                     "--outputs",
                                     std::to_string(layout_.outputs),
                                     "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    if (keySource_) {
        const jack_nframes_t keyOffset =
            keySource_->timelineAt(sink_->firstFrame()) - sink_->firstFrame();
        writeFloatWav(path("key.wav"), keySource_->played(firstFrame() + keyOffset, frames));
        args.insert(args.end(), {"--key", path("key.wav")});
    }
    if (key_.envelope) args.insert(args.end(), {"--envelope-out", path("envelope.wav")});
    const RunResult r = runVrell(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return readAudioFile(path("rendered.wav"));
}

Audio LiveSession::renderedEnvelope() const {
    return readAudioFile(path("envelope.wav"));
}

Audio LiveSession::recorded(jack_nframes_t from, std::size_t frames) const {
    return sink_->received(from, frames);
}

Audio framesOf(const Audio& a, std::size_t from, std::size_t frames) {
    Audio s;
    s.sampleRate = a.sampleRate;
    for (const auto& c : a.channels) {
        std::vector<float> part(frames, 0.0f);
        for (std::size_t i = 0; i < frames && from + i < c.size(); ++i)
            part[i] = c[from + i];
        s.channels.push_back(std::move(part));
    }
    return s;
}

bool silent(const Audio& a) {
    for (const auto& c : a.channels)
        for (float v : c)
            if (v != 0.0f) return false;
    return true;
}

} // namespace vrell::test
