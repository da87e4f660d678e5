// The effect as a JACK client: one instance rendered from JACK's process callback through the
// host calls (AudioUnitRender, the input from a render callback), at JACK's period and sample
// rate. The callback allocates nothing, takes no lock, makes no system call and never waits on
// another thread; re-configuration happens on JACK's notification thread while the callback
// plays silence.
#pragma once

#include "host/client/Component.h"
#include "host/client/Renderer.h"
#include "host/files/AudioFile.h"

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vrell::live {

enum class Layout { Mono, MonoToStereo, Stereo };

UInt32 inputChannels(Layout layout);
UInt32 outputChannels(Layout layout);
// "mono", "mono-to-stereo", "stereo"; throws UserError for anything else.
Layout parseLayout(const std::string& text);

struct ClientOptions {
    Layout layout = Layout::Stereo;
    std::string name = "vrell";
    // Played in a loop instead of the input ports (none are registered then), with as many
    // channels as the layout's inputs (readLoop); any rate, resampled to JACK's.
    const Audio* loop = nullptr;
    bool measure = false; // time the callback and count its allocations and locks
    // The key component's extras: key ports (key, or key_l and key_r in stereo) that the
    // follower hears instead of the input, and an envelope output port (the shaped envelope
    // every frame). With the envelope port alone the input is its own key.
    bool key = false;
    bool envelopePort = false;
};

// The key's channels for the layout: a stereo effect takes a stereo key.
UInt32 keyChannels(Layout layout);

// What the process callback did, for the realtime report.
struct CallbackReport {
    std::uint64_t calls = 0;  // callbacks that rendered
    std::uint64_t silent = 0; // callbacks that played silence during a re-configuration
    std::uint64_t allocations = 0;
    std::uint64_t locks = 0;
    double meanMicroseconds = 0, worstMicroseconds = 0;
    std::uint64_t worstCall = 0; // which callback took longest, counted from 0
    // The worst after the first second: what a steady session costs, without the first
    // touches of memory and caches.
    double settledWorstMicroseconds = 0;
    // Callback times below which 99 % and 99.9 % of the callbacks stayed (1 us steps).
    double p99Microseconds = 0, p999Microseconds = 0;
    std::uint64_t firstFrameTime = 0; // JACK frame time of the first rendered frame
};

// Throws UserError when JACK would refuse `name` for its length, saying the limit.
void checkClientName(const std::string& name);

// Thrown when no JACK server answers.
class NoServer : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Client {
  public:
    // Opens the client (never starting a server), registers the ports, configures and
    // initialises the uninitialised instance for JACK's period and rate.
    Client(Instance& instance, const ClientOptions& options);
    // Deactivates and closes the client, then uninitialises the instance.
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void activate();
    // False when JACK runs without real-time scheduling, or runs this client's process thread
    // without it (no permission): drop-outs come sooner. Meaningful once active.
    bool realtime() const;
    // Connects the ports to the first physical capture and playback ports; returns what it
    // could not connect, for a warning.
    std::vector<std::string> connectPhysical();
    // Connects `sources` (other clients' output ports) to the key ports in order; one source
    // feeds every key port. Returns what it could not connect, for a warning.
    std::vector<std::string> connectKey(const std::vector<std::string>& sources);

    const std::string& name() const { return name_; } // as JACK granted it
    jack_nframes_t period() const { return period_.load(); }
    jack_nframes_t sampleRate() const { return rate_.load(); }
    std::uint64_t xruns() const { return xruns_.load(); }
    bool serverGone() const { return serverGone_.load(); }
    // True once the server went away or the effect cannot go on (polled by the command).
    bool stopped() const { return stopped_.load(); }
    // Why the server went away, or why the effect stopped; empty while all is well.
    std::string stopReason() const;
    // Complete once the client is deactivated (the destructor, or the server gone).
    CallbackReport report() const;
    void deactivate();
    // Called now and then by the command's waiting loop: notices a server that died without
    // telling (see the definition) and stops as the shutdown notification would.
    void watchServer();

  private:
    static int process(jack_nframes_t frames, void* arg);
    static int bufferSizeChanged(jack_nframes_t frames, void* arg);
    static int sampleRateChanged(jack_nframes_t rate, void* arg);
    static int xrun(void* arg);
    static void shutdown(jack_status_t code, const char* reason, void* arg);
    static OSStatus provideInput(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                                 UInt32, UInt32 frames, AudioBufferList* data);
    static OSStatus provideKey(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                               UInt32, UInt32 frames, AudioBufferList* data);
    bool keyed() const { return options_.key || options_.envelopePort; }
    UInt32 keyChannelCount() const;

    // Re-initialises the instance for a new period or rate, outside the process callback.
    void configure(jack_nframes_t period, jack_nframes_t rate);
    void stopWith(const char* reason);
    void silence(jack_nframes_t frames);

    Instance& instance_;
    ClientOptions options_;
    std::string name_;
    jack_client_t* client_ = nullptr;
    std::vector<jack_port_t*> inPorts_, outPorts_, keyPorts_;
    jack_port_t* envelopePort_ = nullptr;

    // Re-configuration: the notification thread raises pending_, then waits until the
    // callback is out (inCallback_); the callback checks pending_ after raising inCallback_.
    std::mutex configuring_; // between the notification thread and construction only
    std::atomic<bool> pending_{true};
    std::atomic<bool> inCallback_{false};
    bool initialised_ = false;
    std::atomic<jack_nframes_t> period_{0}, rate_{0};

    // Audio-thread state, sized by configure().
    std::vector<std::vector<float>> staging_;
    std::vector<const float*> inputs_; // this cycle's input port buffers
    std::vector<const float*> keys_;   // this cycle's key: the key ports, or the input
    std::vector<std::vector<float>> keyStaging_, loopKey_; // the loop as its own key
    std::vector<float> envelope_;       // the component writes each render's envelope here
    std::optional<BufferList> outList_; // sized once the port count is known
    Audio loop_;                        // the --input loop at JACK's rate
    std::uint64_t loopPosition_ = 0;
    std::uint64_t sampleTime_ = 0;

    std::atomic<std::uint64_t> xruns_{0};
    std::atomic<std::uint64_t> cycles_{0}; // every process call, silent or not
    std::atomic<bool> active_{false};
    std::uint64_t watchedCycles_ = 0; // the watching thread's own
    std::chrono::steady_clock::time_point lastCycleSeen_{};
    std::atomic<bool> serverGone_{false};
    std::atomic<bool> deactivated_{false};
    std::atomic<bool> claimed_{false}; // the first reason wins
    std::atomic<bool> stopped_{false}; // raised after reason_ is written
    char reason_[256] = {};

    // Measurements, written by the callback only.
    std::atomic<std::uint64_t> calls_{0}, silent_{0}, allocations_{0}, locks_{0};
    std::atomic<std::uint64_t> totalNanoseconds_{0}, worstNanoseconds_{0};
    std::atomic<std::uint64_t> worstCall_{0}, settledWorstNanoseconds_{0};
    std::uint64_t framesTimed_ = 0;
    // Callback times in 1 us steps, the last one holding everything longer; read only once
    // the client is deactivated.
    std::array<std::uint32_t, 4096> histogram_{};
    std::atomic<std::uint64_t> firstFrameTime_{0};
};

} // namespace vrell::live
