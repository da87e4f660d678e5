// What the live tests need around vrell: a private JACK server on the dummy driver (its own
// name, so tests and a user's server never meet), test clients that play a known signal and
// record what comes back, and vrell itself started as a child process.
#pragma once

#include "host/files/AudioFile.h"
#include "tests/support/Child.h"
#include "tests/support/Text.h"

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vrell::test {

using vrelltest::readFile;

// jackd -d dummy, synchronous (every client finishes each cycle before the next), started by
// the constructor and stopped (by its own pid) by the destructor or kill().
class JackServer {
  public:
    explicit JackServer(unsigned period, unsigned rate = 48000);
    ~JackServer();
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    bool running() const { return pid_ > 0; }
    const std::string& name() const { return name_; }
    const std::string& log() const { return logPath_; }
    void kill(int signal); // and wait for it to end
    // SIGSTOP, returning once the server has stopped: every request to it then goes
    // unanswered, as from a hung server; resume() lets it go on.
    bool suspend();
    void resume();

  private:
    bool start(unsigned period, unsigned rate);

    std::string name_;
    std::string logPath_;
    pid_t pid_ = -1;
    bool suspended_ = false;
};

// A JACK client of the test's own. Output ports play `signal` over and over from the cycle
// after play() is called (silence before), until the client ends; input ports are recorded.
// Both are logged frame by frame from the client's first cycle, for up to `seconds`, so that
// any frame time can be looked up afterwards.
class TestClient {
  public:
    TestClient(const JackServer& server, const std::string& name, const Audio* signal,
               unsigned inputs, double seconds);
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    bool open() const { return client_ != nullptr; }
    // JACK's answer to the last attempt to join (JackStatus bits), for a failure message.
    unsigned status() const { return static_cast<unsigned>(status_); }
    jack_client_t* handle() const { return client_; }
    std::string outputPort(unsigned i) const;
    std::string inputPort(unsigned i) const;
    bool connect(const std::string& from, const std::string& to);
    bool portExists(const std::string& name) const;
    // Waits up to `seconds` for the port to appear.
    bool waitForPort(const std::string& name, double seconds) const;

    void play() { playing_.store(true); }
    // True once the signal has been played through once; donePlayingAt() is the log's
    // timeline position just past its first pass.
    bool donePlaying() const { return done_.load(); }
    jack_nframes_t donePlayingAt() const { return doneAt_.load(); }
    // The log is full: later frames are not recorded.
    bool full() const { return full_.load(); }

    // The log's timeline: the frame time of the client's first cycle, then frames counted
    // without a break. JACK's frame time jumps ahead when the server falls behind (an xrun on
    // a loaded machine); every client runs in every cycle all the same, so the clients'
    // timelines differ by a constant, which timelineAt() finds from a frame time that both
    // saw.
    jack_nframes_t firstFrame() const { return first_.load(); }
    std::size_t logged() const { return logged_.load(); }
    // Just past the last cycle this client has processed.
    jack_nframes_t processedUntil() const {
        return first_.load() + static_cast<jack_nframes_t>(logged_.load());
    }
    // Where JACK's frame time `frameTime`, of a cycle this client logged, lies on its timeline.
    jack_nframes_t timelineAt(jack_nframes_t frameTime) const;
    // Frames [from, from + frames) of the timeline, as played or as received; frames outside
    // the log are silence.
    Audio played(jack_nframes_t from, std::size_t frames) const;
    Audio received(jack_nframes_t from, std::size_t frames) const;

  private:
    static int process(jack_nframes_t frames, void* arg);
    Audio slice(const std::vector<std::vector<float>>& log, jack_nframes_t from,
                std::size_t frames) const;

    jack_client_t* client_ = nullptr;
    jack_status_t status_{};
    const Audio* signal_;
    double rate_;
    std::vector<jack_port_t*> outs_, ins_;
    std::vector<std::vector<float>> playedLog_, receivedLog_;
    std::atomic<bool> playing_{false}, done_{false}, full_{false};
    // Where the frame time jumped: the frame time of a cycle and its place in the log. The
    // first cycle is the first entry.
    struct Jump {
        jack_nframes_t frameTime;
        std::size_t at;
    };
    std::array<Jump, 4096> jumpLog_{};
    std::atomic<std::size_t> jumps_{0};
    std::atomic<jack_nframes_t> doneAt_{0};
    std::size_t position_ = 0; // in the signal
    std::atomic<jack_nframes_t> first_{0};
    jack_nframes_t next_ = 0; // the frame time the next cycle should start at
    std::atomic<std::size_t> logged_{0};
};

// vrell with `args`, JACK_DEFAULT_SERVER naming the server, standard error into `errors`
// (and standard output into `output`, when given).
pid_t startVrell(const std::vector<std::string>& args, const JackServer& server,
                 const std::string& errors, const std::string& output = {});
using vrelltest::waitExit;

// The numbers vrell live --report-realtime printed, by name ("allocations", "locks",
// "first frame", "callbacks"); -1 when missing.
long long reported(const std::string& stderrText, const std::string& what);

} // namespace vrell::test
