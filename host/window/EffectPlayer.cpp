// The player's render loop: buffers are sized once before the thread starts, the input wraps
// around at its end, and each block waits for its moment on the steady clock, a wait that
// stop() ends early.
#include "EffectPlayer.h"

#include "Errors.h"
#include "InputLoop.h"
#include "Renderer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace vrell {

EffectPlayer::EffectPlayer(Instance& instance, Audio input, std::uint32_t blockSize)
    : instance_(instance), input_(std::move(input)), block_(blockSize) {
    if (input_.frames() == 0 || input_.channelCount() == 0) {
        throw UserError("the input has no audio to play");
    }
    checkLoopRate(input_.sampleRate, "the input");
    const UInt32 channels = input_.channelCount();
    // Mono plays to two outputs, as a mono track on a stereo bus.
    const UInt32 outputs = 2;
    instance_.configure(input_.sampleRate, channels, outputs, block_);
    AURenderCallbackStruct callback{provideInput, this};
    check(instance_.set(kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, callback),
          "setting the input render callback");
    check(AudioUnitInitialize(instance_.unit()), "AudioUnitInitialize");
    staging_.assign(channels, std::vector<float>(block_));
    output_.assign(outputs, std::vector<float>(block_));
    outList_.assign(sizeof(AudioBufferList) + sizeof(AudioBuffer) * (outputs - 1), 0);
    reinterpret_cast<AudioBufferList*>(outList_.data())->mNumberBuffers = outputs;
}

EffectPlayer::~EffectPlayer() {
    stop();
    AudioUnitUninitialize(instance_.unit());
}

void EffectPlayer::start() {
    if (running_.exchange(true)) {
        return;
    }
    thread_ = std::thread([this] { loop(); });
}

void EffectPlayer::stop() {
    {
        std::lock_guard<std::mutex> lock(waitMutex_);
        running_ = false;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

OSStatus EffectPlayer::provideInput(void* refCon, AudioUnitRenderActionFlags*,
                                    const AudioTimeStamp*, UInt32, UInt32 frames,
                                    AudioBufferList* data) {
    auto* self = static_cast<EffectPlayer*>(refCon);
    const Audio& in = self->input_;
    for (UInt32 b = 0; b < data->mNumberBuffers; ++b) {
        float* dst = inputChannel(data, b, self->staging_, frames);
        if (dst == nullptr) {
            return kAudio_ParamError;
        }
        copyLooped(dst, in.channels[std::min<size_t>(b, in.channelCount() - 1)], self->position_,
                   frames);
    }
    return noErr;
}

void EffectPlayer::loop() {
    using clock = std::chrono::steady_clock;
    const auto begin = clock::now();
    auto* list = reinterpret_cast<AudioBufferList*>(outList_.data());
    std::uint64_t done = 0;
    while (running_.load(std::memory_order_relaxed)) {
        position_ = done;
        const OSStatus status = renderBlock(instance_.unit(), list, output_, block_, done);
        if (status != noErr) {
            failure_ = status;
            return;
        }
        done += block_;
        rendered_.store(done, std::memory_order_relaxed);
        // Real-time pace: the next block is due when this one would have finished playing.
        const auto due = begin + std::chrono::duration_cast<clock::duration>(
                                     std::chrono::duration<double>(done / input_.sampleRate));
        std::unique_lock<std::mutex> lock(waitMutex_);
        wake_.wait_until(lock, due, [this] { return !running_.load(); });
    }
}

} // namespace vrell
