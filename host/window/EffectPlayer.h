// Plays audio through an effect instance in a loop, on its own thread, at the audio's real
// pace, as a host's audio thread would: no sound device, the output is dropped. The editor
// window uses it so that the effect's monitor value, and with it the waveform, follows the
// music.
#pragma once

#include "AudioFile.h"
#include "Component.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace vrell {

class EffectPlayer {
  public:
    // Configures and initialises the (uninitialised) instance for `input`; throws
    // ComponentError when the effect refuses the format, UserError for an input without
    // audio or at a rate no loop plays at (checkLoopRate).
    EffectPlayer(Instance& instance, Audio input, std::uint32_t blockSize = 512);
    // Stops the thread and uninitialises the instance.
    ~EffectPlayer();
    EffectPlayer(const EffectPlayer&) = delete;
    EffectPlayer& operator=(const EffectPlayer&) = delete;

    void start();
    // Ends the thread at once, also while it waits for its next block's moment.
    void stop();
    // Frames rendered so far (from any thread).
    std::uint64_t framesRendered() const { return rendered_.load(std::memory_order_relaxed); }
    // The first failing AudioUnitRender status, or noErr.
    OSStatus failure() const { return failure_.load(std::memory_order_relaxed); }

  private:
    static OSStatus provideInput(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                                 UInt32, UInt32 frames, AudioBufferList* data);
    void loop();

    Instance& instance_;
    Audio input_;
    std::uint32_t block_;
    std::uint64_t position_ = 0; // next input frame, render thread only
    std::vector<std::vector<float>> staging_;
    std::vector<std::vector<float>> output_;
    std::vector<unsigned char> outList_;
    std::atomic<bool> running_{false};
    std::mutex waitMutex_; // the wait between blocks, which stop() cuts short
    std::condition_variable wake_;
    std::atomic<std::uint64_t> rendered_{0};
    std::atomic<OSStatus> failure_{noErr};
    std::thread thread_;
};

} // namespace vrell
