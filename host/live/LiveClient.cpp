// The JACK client. Everything the process callback touches is sized in configure(), which runs
// before activation and again from JACK's buffer-size and sample-rate callbacks; those run on
// JACK's notification thread, never inside process, so they may allocate while the callback
// plays silence.
#include "host/live/LiveClient.h"

#include "host/AllocationCounter.h"
#include "host/Errors.h"
#include "host/client/Renderer.h"
#include "host/files/InputLoop.h"
#include "host/live/LockCounter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <thread>

namespace vrell::live {
namespace {

// Runs an audio effect as a JACK client. Construction opens the client, registers ports and
// prepares the effect; after activation each JACK cycle has the effect render into the output port
// buffers, and the effect pulls its input and key back through two render callbacks. Preparing for
// a new period or rate shares two flags with the cycle, so buffers are not resized while in use.
// Whatever ends the session records one reason for the waiting command to poll, and the timings
// gathered in the cycles are summarised after deactivation.
std::uint64_t nowNanoseconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t); // served by the vDSO: no system call
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(t.tv_nsec);
}

// Indexed by channel count minus one, then by channel: stereo's second input is [1][1], in_r. The
// nullptr entries are not reached, since a mono row is read for channel 0 only.
const char* const kInputNames[2][2] = {{"in", nullptr}, {"in_l", "in_r"}};
const char* const kOutputNames[2][2] = {{"out", nullptr}, {"out_l", "out_r"}};
const char* const kKeyNames[2][2] = {{"key", nullptr}, {"key_l", "key_r"}};

std::string statusText(jack_status_t status) {
    std::string text;
    if (status & JackServerFailed) text += "the server could not be reached; ";
    if (status & JackNameNotUnique) text += "the client name is taken; ";
    if (status & JackInvalidOption) text += "an option was refused; ";
    if (status & JackVersionError) text += "the server speaks another protocol version; ";
    if (status & JackShmFailure) text += "shared memory is unavailable; ";
    if (text.empty()) text = "status " + std::to_string(static_cast<int>(status)) + "; ";
    // Several status bits can add a phrase each, and the fallback ends the same way, so there is a
    // trailing separator of two characters to cut.
    return text.substr(0, text.size() - 2);
}

// libjack reports every failed connection attempt on standard error itself; while the client
// opens, the one message that matters is ours.
std::atomic<bool> gOpening{false};
void jackError(const char* message) {
    if (!gOpening.load()) std::fprintf(stderr, "vrell live: JACK: %s\n", message);
}
void jackInfo(const char*) {}

} // namespace

UInt32 inputChannels(Layout layout) {
    return layout == Layout::Stereo ? 2 : 1;
}
UInt32 outputChannels(Layout layout) {
    return layout == Layout::Mono ? 1 : 2;
}
UInt32 keyChannels(Layout layout) {
    return inputChannels(layout);
}

// Without key ports the input is its own key, so the key is as wide as the input.
UInt32 Client::keyChannelCount() const {
    return options_.key ? keyChannels(options_.layout) : inputChannels(options_.layout);
}

Layout parseLayout(const std::string& text) {
    if (text == "mono") return Layout::Mono;
    if (text == "mono-to-stereo") return Layout::MonoToStereo;
    if (text == "stereo") return Layout::Stereo;
    throw UserError("--layout must be mono, mono-to-stereo or stereo, not '" + text + "'");
}

void checkClientName(const std::string& name) {
    // The server keeps a name in 64 bytes with its terminating zero, one fewer than
    // jack_client_name_size() admits, and refuses a longer one as if it were not there.
    const auto limit =
        std::min<std::size_t>(63, static_cast<std::size_t>(jack_client_name_size() - 1));
    // The size counts bytes, not characters: a name of 64 bytes is refused even if accented
    // letters make it look shorter.
    if (name.size() > limit) {
        throw UserError("--name is " + std::to_string(name.size()) +
                        " bytes long; JACK takes client names of at most " + std::to_string(limit) +
                        " bytes");
    }
}

// The order matters: the ports fix the channel counts, the counts size the pointer lists, the
// effect learns its render callbacks, and configure() then initialises it. JACK's own callbacks
// come last, so none of them can meet a half-built client.
Client::Client(Instance& instance, const ClientOptions& options)
    : instance_(instance), options_(options) {
    jack_set_error_function(jackError);
    jack_set_info_function(jackInfo);
    jack_status_t status{};
    gOpening = true;
    // JackNoStartServer: a missing server is reported, never started behind the user's back.
    client_ = jack_client_open(options_.name.c_str(), JackNoStartServer, &status);
    gOpening = false;
    if (client_ == nullptr) {
        if (status & (JackServerFailed | JackServerError)) {
            throw NoServer("no JACK server is running (" + statusText(status) +
                           "). Start one, e.g. 'jackd -d alsa' (or 'jackd -d dummy' to try it "
                           "without a sound card), or run vrell in a PipeWire session: "
                           "'pw-jack vrell live ...'");
        }
        throw UserError("cannot open the JACK client '" + options_.name +
                        "': " + statusText(status));
    }
    // JACK may grant a different name when the one asked for is taken, so messages and
    // watchServer() use the granted one.
    name_ = jack_get_client_name(client_);

    const UInt32 ins = inputChannels(options_.layout), outs = outputChannels(options_.layout);
    if (options_.loop == nullptr) {
        for (UInt32 c = 0; c < ins; ++c) {
            jack_port_t* p = jack_port_register(client_, kInputNames[ins - 1][c],
                                                JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
            if (p == nullptr) throw UserError("JACK refused the port " + name_ + ":in");
            inPorts_.push_back(p);
        }
    }
    for (UInt32 c = 0; c < outs; ++c) {
        jack_port_t* p = jack_port_register(client_, kOutputNames[outs - 1][c],
                                            JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (p == nullptr) throw UserError("JACK refused the port " + name_ + ":out");
        outPorts_.push_back(p);
    }
    if (options_.key) {
        const UInt32 keys = keyChannels(options_.layout);
        for (UInt32 c = 0; c < keys; ++c) {
            jack_port_t* p = jack_port_register(client_, kKeyNames[keys - 1][c],
                                                JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
            if (p == nullptr)
                throw UserError(std::string("JACK refused the port ") + name_ + ":" +
                                kKeyNames[keys - 1][c]);
            keyPorts_.push_back(p);
        }
    }
    if (options_.envelopePort) {
        // An audio port: JACK's CV is audio-rate floats, so anything that takes CV takes it.
        envelopePort_ =
            jack_port_register(client_, "envelope", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (envelopePort_ == nullptr)
            throw UserError("JACK refused the port " + name_ + ":envelope");
    }
    // Sized once, because channel counts are fixed for the client's life; configure() sizes only
    // what depends on the period or rate. With no key in use keys_ stays empty, which turns the
    // key loops in process() into no-ops.
    inputs_.assign(ins, nullptr);
    keys_.assign(keyed() ? keyChannelCount() : 0, nullptr);
    outList_.emplace(outs);

    AURenderCallbackStruct callback{provideInput, this};
    check(instance_.set(kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, callback),
          "setting the input render callback");
    if (keyed()) {
        AURenderCallbackStruct keyCallback{provideKey, this};
        check(instance_.set(kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 1,
                            keyCallback),
              "setting the key's render callback (input element 1)");
    }
    // period_ is still zero here, so a refusal by the effect is thrown to whoever constructs the
    // client instead of being recorded as a stop reason.
    configure(jack_get_buffer_size(client_), jack_get_sample_rate(client_));

    // JACK accepts these registrations only while the client is inactive, so they must precede
    // activate().
    jack_set_process_callback(client_, process, this);
    jack_set_buffer_size_callback(client_, bufferSizeChanged, this);
    jack_set_sample_rate_callback(client_, sampleRateChanged, this);
    jack_set_xrun_callback(client_, xrun, this);
    jack_on_info_shutdown(client_, shutdown, this);
}

// Deactivation first ends the process calls, which use both the client and the effect; only then
// can the client be closed and the effect uninitialised.
Client::~Client() {
    deactivate();
    jack_client_close(client_);
    if (initialised_) AudioUnitUninitialize(instance_.unit());
}

// The exchange lets one call through, so the command can deactivate early to read the report and
// the destructor can call this again. With the server gone there is nobody left to ask.
void Client::deactivate() {
    if (!serverGone_ && !deactivated_.exchange(true)) jack_deactivate(client_);
}

void Client::activate() {
    if (jack_activate(client_) != 0) throw UserError("JACK refused to activate " + name_);
    // Set before active_ is raised, so that watchServer() measures its second from activation and
    // not from the clock's epoch.
    lastCycleSeen_ = std::chrono::steady_clock::now();
    active_.store(true);
}

// The server's mode is asked first, then the scheduling policy the process thread really has. If
// that policy cannot be read, the server's answer stands.
bool Client::realtime() const {
    if (jack_is_realtime(client_) == 0) return false;
    int policy = SCHED_OTHER;
    sched_param param{};
    if (pthread_getschedparam(jack_client_thread_id(client_), &policy, &param) != 0) return true;
    return policy == SCHED_FIFO || policy == SCHED_RR;
}

// A server killed outright is not always reported: libjack's notification thread can go on
// waiting for a server that no longer exists, and the session would then run on in silence
// until Ctrl-C, exit 0 and never say what happened. While cycles keep coming the server is
// there; after a second without one, a request that needs the server's answer tells.
void Client::watchServer() {
    if (!active_.load() || stopped()) return;
    const auto now = std::chrono::steady_clock::now();
    const std::uint64_t cycles = cycles_.load(std::memory_order_relaxed);
    if (cycles != watchedCycles_) {
        watchedCycles_ = cycles;
        lastCycleSeen_ = now;
        return;
    }
    if (now - lastCycleSeen_ < std::chrono::seconds(1)) return;
    // Restarting the wait here limits the question to about one a second while no cycles come.
    lastCycleSeen_ = now;
    // The client's own name is looked up because a living server must know it. Any answer proves
    // the server is there; its content does not matter, but it has to be freed.
    char* uuid = jack_get_uuid_for_client_name(client_, name_.c_str());
    if (uuid != nullptr) {
        jack_free(uuid);
        return;
    }
    // Raised before the stop becomes visible, so a command that reacts by deactivating does not
    // call into the dead server.
    serverGone_.store(true);
    stopWith("the JACK server went away (it stopped answering)");
}

std::vector<std::string> Client::connectPhysical() {
    std::vector<std::string> missed;
    // Directions are seen from JACK's graph: a physical capture port is an output, so our inputs
    // look for output ports and our outputs for input ports.
    auto connectAll = [&](unsigned long flags, const std::vector<jack_port_t*>& ours, bool ourOut) {
        const char** physical =
            jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | flags);
        std::vector<std::string> names;
        // The names are copied because the list JACK returned is freed next.
        for (std::size_t i = 0; physical != nullptr && physical[i] != nullptr; ++i)
            names.emplace_back(physical[i]);
        if (physical != nullptr) jack_free(physical);
        if (names.empty()) {
            for (jack_port_t* p : ours)
                missed.emplace_back(jack_port_name(p));
            return;
        }
        // A single output plays on both speakers; a single input takes the first capture.
        const std::size_t links =
            ourOut && ours.size() == 1 ? std::min<std::size_t>(2, names.size()) : ours.size();
        for (std::size_t i = 0; i < links; ++i) {
            // Both indices stop at the last entry. A mono output with two playback ports makes two
            // links from the same port, and stereo inputs with a single capture port both take
            // that one. With no input ports, as when a loop plays, there are no links at all.
            jack_port_t* port = ours[std::min(i, ours.size() - 1)];
            const std::string& other = names[std::min(i, names.size() - 1)];
            const std::string mine = jack_port_name(port);
            const int r = ourOut ? jack_connect(client_, mine.c_str(), other.c_str())
                                 : jack_connect(client_, other.c_str(), mine.c_str());
            // EEXIST means the connection was already there, which counts as success.
            if (r != 0 && r != EEXIST) missed.push_back(mine);
        }
    };
    connectAll(JackPortIsOutput, inPorts_, false);
    connectAll(JackPortIsInput, outPorts_, true);
    return missed;
}

std::vector<std::string> Client::connectKey(const std::vector<std::string>& sources) {
    std::vector<std::string> missed;
    if (sources.empty()) return missed;
    // Runs to the longer of the two lists. One source and two key ports link that source twice;
    // three sources and two key ports link the first two and report the third as missed.
    for (std::size_t i = 0; i < std::max(sources.size(), keyPorts_.size()); ++i) {
        const std::string& from = sources[std::min(i, sources.size() - 1)];
        if (i >= keyPorts_.size()) {
            missed.push_back(from + " (there are only " + std::to_string(keyPorts_.size()) +
                             " key ports)");
            continue;
        }
        const std::string mine = jack_port_name(keyPorts_[i]);
        const int r = jack_connect(client_, from.c_str(), mine.c_str());
        if (r != 0 && r != EEXIST) missed.push_back(from + " to " + mine);
    }
    return missed;
}

std::string Client::stopReason() const {
    // stopWith() raises stopped_ only after the text is complete, so reason_ must not be read
    // before this test passes.
    if (!stopped_.load()) return {};
    return reason_;
}

CallbackReport Client::report() const {
    CallbackReport r;
    r.calls = calls_.load();
    r.silent = silent_.load();
    r.allocations = allocations_.load();
    r.locks = locks_.load();
    r.worstMicroseconds = static_cast<double>(worstNanoseconds_.load()) / 1000.0;
    r.worstCall = worstCall_.load();
    r.settledWorstMicroseconds = static_cast<double>(settledWorstNanoseconds_.load()) / 1000.0;
    std::uint64_t total = 0;
    // The buckets hold plain integers that the callback increments, so this sum is reliable only
    // after deactivation.
    for (std::uint32_t n : histogram_)
        total += n;
    std::uint64_t below = 0;
    for (std::size_t us = 0; us < histogram_.size() && total > 0; ++us) {
        below += histogram_[us];
        // Takes the first bucket at which 99 % of the calls are covered and reports its upper
        // edge. With 1000 calls, if the running count reaches 990 in bucket 12, the result is 13
        // us. Zero marks the value as not yet found, which works because a found one is at least
        // 1.
        if (r.p99Microseconds == 0 && below * 100 >= total * 99) r.p99Microseconds = us + 1.0;
        if (below * 1000 >= total * 999) {
            r.p999Microseconds = us + 1.0;
            break;
        }
    }
    // Stays at zero when nothing rendered, which also avoids dividing by zero.
    r.meanMicroseconds = r.calls ? static_cast<double>(totalNanoseconds_.load()) / 1000.0 /
                                       static_cast<double>(r.calls)
                                 : 0.0;
    r.firstFrameTime = firstFrameTime_.load();
    return r;
}

void Client::configure(jack_nframes_t period, jack_nframes_t rate) {
    std::lock_guard<std::mutex> guard(configuring_);
    // A notification that repeats the current settings returns before anything is silenced.
    if (initialised_ && period == period_.load() && rate == rate_.load()) return;
    pending_.store(true);
    // Raising pending_ before reading inCallback_ mirrors process(), which raises inCallback_
    // before reading pending_. With sequentially consistent atomics, a cycle starting at this
    // moment either sees pending_ and plays silence or is seen here and waited for.
    while (inCallback_.load())
        std::this_thread::yield();
    if (initialised_) {
        AudioUnitUninitialize(instance_.unit());
        // Cleared at once, so that if the steps below fail the destructor does not uninitialise
        // the effect a second time.
        initialised_ = false;
    }
    const UInt32 ins = inputChannels(options_.layout), outs = outputChannels(options_.layout);
    try {
        // A period beyond the effect's maximum frames raises that maximum; a refusal stops.
        instance_.configure(rate, ins, outs, period);
        if (keyed()) {
            instance_.setStreamFormat(kAudioUnitScope_Input, keyChannelCount(), rate, 1);
            // Sized before its address is handed to the effect, since a later reallocation would
            // leave the effect writing to freed memory. It holds one period, the longest cycle
            // that process() renders.
            envelope_.assign(options_.envelopePort ? period : 0, 0.0f);
            if (options_.envelopePort)
                check(instance_.set(kEnvelopeOutputProperty, kAudioUnitScope_Global, 0,
                                    EnvelopeOutput{envelope_.data(), period}),
                      "asking for the envelope of every frame");
        }
        check(AudioUnitInitialize(instance_.unit()), "AudioUnitInitialize (" +
                                                         std::to_string(period) + " frames at " +
                                                         std::to_string(rate) + " Hz)");
    } catch (const ComponentError& e) {
        // period_ becomes non-zero only after a first success, so zero means the constructor is
        // the caller and can pass the error on. Later calls come from JACK's thread, where no
        // caller could handle it, so the session stops instead.
        if (client_ == nullptr || period_.load() == 0) throw;
        stopWith(("the effect cannot play at JACK's new period or rate: " + std::string(e.what()))
                     .c_str());
        return; // pending_ stays raised: silence until the user quits
    }
    initialised_ = true;
    staging_.assign(ins, std::vector<float>(period));
    keyStaging_.assign(keys_.size(), std::vector<float>(period));
    // Needed only when the loop serves as its own key; with key ports or live input the key points
    // straight into JACK's buffers.
    loopKey_.assign(options_.loop != nullptr && !options_.key ? keys_.size() : 0,
                    std::vector<float>(period));
    // rate_ starts at zero, so the first call prepares the loop too. Each new rate resamples from
    // the original, so losses do not add up, while a change of period alone keeps the loop and its
    // position.
    if (options_.loop != nullptr && rate != rate_.load()) {
        loop_ = resampleLoop(*options_.loop, rate);
        // The old position counted frames at the old rate and would point to another moment of the
        // new loop.
        loopPosition_ = 0;
    }
    period_.store(period);
    rate_.store(rate);
    // Lowered last: from here on a cycle may render, and it must find the buffers, period and rate
    // already in place.
    pending_.store(false);
}

void Client::stopWith(const char* reason) {
    // Callable from the audio, notification and watching threads: the first to claim writes the
    // reason and the others return without waiting.
    if (claimed_.exchange(true)) return;
    // Copies at most 255 bytes, so the last byte keeps the zero it was initialised with and the
    // text stays terminated.
    std::strncpy(reason_, reason, sizeof reason_ - 1);
    stopped_.store(true);
}

// JACK does not clear output buffers, so a cycle without rendering has to write the zeros itself,
// the envelope port included.
void Client::silence(jack_nframes_t frames) {
    for (jack_port_t* p : outPorts_) {
        std::memset(jack_port_get_buffer(p, frames), 0, frames * sizeof(float));
    }
    if (envelopePort_ != nullptr)
        std::memset(jack_port_get_buffer(envelopePort_, frames), 0, frames * sizeof(float));
}

// Called by the effect during its render for input element 1. process() must have filled keys_ for
// this cycle beforehand; if the effect asks for more buffers than there are key channels, the last
// one is repeated.
OSStatus Client::provideKey(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                            UInt32, UInt32 frames, AudioBufferList* data) {
    auto* self = static_cast<Client*>(refCon);
    for (UInt32 b = 0; b < data->mNumberBuffers; ++b) {
        float* dst = inputChannel(data, b, self->keyStaging_, frames);
        if (dst == nullptr) return kAudio_ParamError;
        std::memcpy(dst, self->keys_[std::min<std::size_t>(b, self->keys_.size() - 1)],
                    frames * sizeof(float));
    }
    return noErr;
}

OSStatus Client::provideInput(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                              UInt32, UInt32 frames, AudioBufferList* data) {
    auto* self = static_cast<Client*>(refCon);
    for (UInt32 b = 0; b < data->mNumberBuffers; ++b) {
        float* dst = inputChannel(data, b, self->staging_, frames);
        if (dst == nullptr) return kAudio_ParamError;
        if (self->options_.loop == nullptr) {
            // A buffer beyond the last input channel repeats that channel.
            const float* src = self->inputs_[std::min<std::size_t>(b, self->inputs_.size() - 1)];
            std::memcpy(dst, src, frames * sizeof(float));
            continue;
        }
        copyLooped(dst,
                   self->loop_.channels[std::min<std::size_t>(b, self->loop_.channelCount() - 1)],
                   self->loopPosition_, frames);
    }
    // Advanced only after all channels are copied, so that they read the same stretch of the loop
    // and stay aligned.
    if (self->options_.loop != nullptr) self->loopPosition_ += frames;
    return noErr;
}

// Fetches the port buffers, settles the key, renders, then does the book-keeping. It runs on
// JACK's real-time thread, so anything added here must not allocate, lock or wait.
int Client::process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<Client*>(arg);
    // Counted before the silent exit too, so watchServer() does not take a long re-configuration
    // for a dead server.
    self->cycles_.fetch_add(1, std::memory_order_relaxed);
    self->inCallback_.store(true);
    // The length test protects buffers sized for one period: if 512 frames arrive while 256 are
    // configured, the cycle plays silence.
    if (self->pending_.load() || frames > self->period_.load()) {
        self->silence(frames);
        self->silent_.fetch_add(1, std::memory_order_relaxed);
        self->inCallback_.store(false);
        // Zero even for silence, because JACK takes a non-zero result as failure and stops calling
        // the client.
        return 0;
    }
    const bool measure = self->options_.measure;
    std::uint64_t start = 0;
    if (measure) {
        start = nowNanoseconds();
        allocations::begin();
        locks::begin();
    }
    for (std::size_t c = 0; c < self->inPorts_.size(); ++c) {
        // Fetched anew in every cycle, since JACK does not promise the same address next time.
        self->inputs_[c] =
            static_cast<const float*>(jack_port_get_buffer(self->inPorts_[c], frames));
    }
    // The key: its ports, else the input ports, else the loop from where the input reads it.
    for (std::size_t c = 0; c < self->keys_.size(); ++c) {
        if (!self->keyPorts_.empty()) {
            self->keys_[c] =
                static_cast<const float*>(jack_port_get_buffer(self->keyPorts_[c], frames));
        } else if (self->options_.loop == nullptr) {
            // Relies on the input pointers having been fetched just above.
            self->keys_[c] = self->inputs_[c];
        } else {
            // Copied before the render, because provideInput() moves loopPosition_ on during it
            // and the key would then run ahead of the input.
            copyLooped(
                self->loopKey_[c].data(),
                self->loop_.channels[std::min<std::size_t>(c, self->loop_.channelCount() - 1)],
                self->loopPosition_, frames);
            self->keys_[c] = self->loopKey_[c].data();
        }
    }
    // The effect renders straight into JACK's output buffers.
    AudioBufferList* list = self->outList_->list();
    for (std::size_t c = 0; c < self->outPorts_.size(); ++c) {
        list->mBuffers[c].mNumberChannels = 1;
        list->mBuffers[c].mDataByteSize = frames * sizeof(float);
        list->mBuffers[c].mData = jack_port_get_buffer(self->outPorts_[c], frames);
    }
    const OSStatus status = renderList(self->instance_.unit(), list, frames, self->sampleTime_);
    if (status != noErr) {
        // A failed render may have left the output buffers partly written or untouched, so they
        // are cleared before JACK plays them.
        self->silence(frames);
        self->stopWith("the effect failed to render");
    } else if (self->envelopePort_ != nullptr) {
        std::memcpy(jack_port_get_buffer(self->envelopePort_, frames), self->envelope_.data(),
                    frames * sizeof(float));
    }
    // calls_ is incremented only at the end, so it is still zero throughout the first rendered
    // cycle.
    if (self->calls_.load(std::memory_order_relaxed) == 0) {
        self->firstFrameTime_.store(jack_last_frame_time(self->client_));
    }
    // Silent cycles return before this, so the effect's sample time continues without a jump after
    // a re-configuration.
    self->sampleTime_ += frames;
    if (measure) {
        self->allocations_.fetch_add(allocations::end(), std::memory_order_relaxed);
        self->locks_.fetch_add(locks::end(), std::memory_order_relaxed);
        const std::uint64_t took = nowNanoseconds() - start;
        self->totalNanoseconds_.fetch_add(took, std::memory_order_relaxed);
        // A plain load and store are enough for a maximum here, as no other thread writes these
        // values.
        if (took > self->worstNanoseconds_.load(std::memory_order_relaxed)) {
            self->worstNanoseconds_.store(took, std::memory_order_relaxed);
            // calls_ does not include this cycle yet, which makes it the index counted from zero.
            self->worstCall_.store(self->calls_.load(std::memory_order_relaxed),
                                   std::memory_order_relaxed);
        }
        const std::uint64_t micros = took / 1000;
        // A call of 12.7 us lands in bucket 12; from 4095 us up everything shares the last bucket.
        ++self->histogram_[std::min<std::uint64_t>(micros, self->histogram_.size() - 1)];
        self->framesTimed_ += frames;
        // Skips roughly the first second of audio: at 48000 Hz with 256 frames, 187 calls make
        // 47872 frames, so the 188th, reaching 48128, is the first to count.
        if (self->framesTimed_ > self->rate_.load(std::memory_order_relaxed) &&
            took > self->settledWorstNanoseconds_.load(std::memory_order_relaxed))
            self->settledWorstNanoseconds_.store(took, std::memory_order_relaxed);
    }
    self->calls_.fetch_add(1, std::memory_order_relaxed);
    // Must stay the last touch of shared state: once it is lowered, configure() may uninitialise
    // the effect and resize the buffers.
    self->inCallback_.store(false);
    return 0;
}

int Client::bufferSizeChanged(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<Client*>(arg);
    self->configure(frames,
                    self->rate_.load() ? self->rate_.load() : jack_get_sample_rate(self->client_));
    return 0;
}

// Only the rate is new, so the period in use is kept, and JACK is asked for it while none has been
// configured. bufferSizeChanged() does the same the other way round.
int Client::sampleRateChanged(jack_nframes_t rate, void* arg) {
    auto* self = static_cast<Client*>(arg);
    self->configure(
        self->period_.load() ? self->period_.load() : jack_get_buffer_size(self->client_), rate);
    return 0;
}

int Client::xrun(void* arg) {
    static_cast<Client*>(arg)->xruns_.fetch_add(1);
    return 0;
}

void Client::shutdown(jack_status_t, const char* reason, void* arg) {
    auto* self = static_cast<Client*>(arg);
    // Raised before stopWith(), so that whoever sees the stop also knows not to call
    // jack_deactivate().
    self->serverGone_.store(true);
    char text[256];
    std::strncpy(text, "the JACK server went away", sizeof text - 1);
    text[sizeof text - 1] = 0;
    if (reason != nullptr && *reason) {
        std::strncat(text, " (", sizeof text - std::strlen(text) - 1);
        // Each append is limited to the space left, less the terminator. A very long reason is cut
        // to fit, and the closing bracket is then dropped.
        std::strncat(text, reason, sizeof text - std::strlen(text) - 1);
        std::strncat(text, ")", sizeof text - std::strlen(text) - 1);
    }
    // The text is copied into reason_, so the local buffer may go out of scope.
    self->stopWith(text);
}

} // namespace vrell::live
