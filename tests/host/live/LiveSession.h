// One live session for the tests: a private server, vrell live between a source that plays a
// known signal into its inputs and a sink that records its outputs, and the same signal
// rendered offline by vrell render for comparison.
#pragma once

#include "JackSupport.h"
#include "tests/host/HostTestSupport.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vrell::test {

struct Layout {
    const char* name;
    unsigned inputs, outputs;
    std::vector<std::string> inPorts, outPorts, keyPorts;
};

// The key component's side of a session: key ports fed by a second source (connected by the
// session, or by vrell's own --connect-key), and the envelope port recorded by the sink after
// the outputs.
struct SessionKey {
    bool ports = false;
    bool connectedByVrell = false;
    bool envelope = false;
};

const Layout& layoutNamed(const std::string& name);

// A signal with loud bursts and quiet stretches, different on each channel.
Audio liveSignal(unsigned channels, std::size_t frames, double rate);

class LiveSession {
  public:
    // Starts the server, the source (unless `args` has --input) and the sink, and vrell live
    // with `args`; waits for vrell's ports and connects them. The source plays a signal of
    // `seconds` over and over, and the session runs until the test stops it (the recordings
    // hold a minute).
    LiveSession(unsigned period, const Layout& layout, std::vector<std::string> args,
                double seconds = 1.0, const SessionKey& key = {});
    ~LiveSession();

    bool ready() const { return ready_; }
    const std::string& failure() const { return failure_; }
    JackServer& server() { return *server_; }
    TestClient& sink() { return *sink_; }
    TestClient& source() { return *source_; }

    // Starts the signal; returns the first frame of the cycle it starts in or before.
    jack_nframes_t play();
    // Waits until the signal has been played through once and the sink has recorded a few
    // periods past its end.
    ::testing::AssertionResult waitPlayed();
    // Waits until the sink has recorded every frame before frame time `until`.
    ::testing::AssertionResult waitRecorded(jack_nframes_t until);
    // SIGTERM (as Ctrl-C would be) and wait; the exit status. The report is in errors().
    int stop();
    // Sends vrell `signal` without waiting for it.
    void signal(int signal);
    // Waits for vrell to end by itself; the exit status, or -1 (it is killed) after `seconds`.
    int waitForExit(double seconds);
    std::string errors() const;
    std::string output() const; // vrell's standard output
    // Times are on the sink's timeline (see TestClient::firstFrame()): what play() returns,
    // what waitRecorded() and recorded() take, and vrell's first rendered frame, from its
    // report.
    jack_nframes_t firstFrame() const;

    // What vrell render makes of what the source sent into vrell from its first frame on,
    // for `frames` frames, at the session's block size; `extra` goes to vrell render too.
    // With key ports, what the key source sent is the --key; with the envelope port, the
    // envelope is written too (renderedEnvelope).
    Audio renderedOffline(std::size_t frames, const std::vector<std::string>& extra) const;
    Audio renderedEnvelope() const;
    // The sink's recording of frames [from, from + frames).
    Audio recorded(jack_nframes_t from, std::size_t frames) const;

    unsigned period() const { return period_; }
    std::string path(const std::string& name) const { return dir_ / name; }

  private:
    // The source's timeline less the sink's.
    jack_nframes_t sourceOffset() const;

    unsigned period_;
    Layout layout_;
    std::vector<std::string> args_;
    TempDir dir_;
    std::unique_ptr<JackServer> server_;
    Audio signal_;
    SessionKey key_;
    Audio keySignal_;
    std::unique_ptr<TestClient> source_, sink_, keySource_;
    pid_t vrell_ = -1;
    bool ready_ = false;
    std::string failure_;
};

// A slice of frames [from, from + frames) of every channel.
Audio framesOf(const Audio& a, std::size_t from, std::size_t frames);
bool silent(const Audio& a);

} // namespace vrell::test
