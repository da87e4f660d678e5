// The render loop. All buffers are sized once before the first block, so the loop itself
// allocates nothing (the validator counts allocations around AudioUnitRender).
#include "Renderer.h"

#include "Errors.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace vrell {
namespace {
// What the input callback reads: the input audio, then silence.
struct Feed {
    // Borrowed, not owned: the callback reads it at each pull, so the audio must outlive the
    // rendering.
    const Audio* input = nullptr;
    // Moved by the render loop, not by the callback, so a repeated pull within one render call
    // gets the same frames again.
    std::uint64_t position = 0;              // first frame of the current render call
    std::vector<std::vector<float>> staging; // handed out when the effect asks for our buffers
};

// Copies what is left of the input from position on and pads with zeros. With 1000 input frames
// and blocks of 512, the pull at position 512 copies 488 frames and adds 24 zeros; the one at 1024
// is all zeros.
OSStatus provideInput(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                      UInt32 frames, AudioBufferList* data) {
    auto* feed = static_cast<Feed*>(refCon);
    const Audio& in = *feed->input;
    // The test comes first because the subtraction is unsigned and would wrap once the tail has
    // moved position past the end.
    const std::uint64_t available = feed->position < in.frames() ? in.frames() - feed->position : 0;
    const UInt32 copied = static_cast<UInt32>(std::min<std::uint64_t>(frames, available));
    for (UInt32 b = 0; b < data->mNumberBuffers; ++b) {
        float* dst = inputChannel(data, b, feed->staging, frames);
        if (dst == nullptr) return kAudio_ParamError;
        const auto& src = in.channels[std::min<size_t>(b, in.channelCount() - 1)];
        // Skipped when nothing is left, since position may then lie beyond the end of src.
        if (copied) std::memcpy(dst, src.data() + feed->position, copied * sizeof(float));
        std::fill(dst + copied, dst + frames, 0.0f);
    }
    return noErr;
}
} // namespace

// Picks where channel b is written: the effect's own memory if it brought some, else staging. Null
// means that staging does not cover this channel or frame count, which is tested even when the
// effect brought memory, or that the effect's buffer is too small.
float* inputChannel(AudioBufferList* data, UInt32 b, std::vector<std::vector<float>>& staging,
                    UInt32 frames) {
    AudioBuffer& buffer = data->mBuffers[b];
    if (b >= staging.size() || staging[b].size() < frames) return nullptr;
    if (!buffer.mData)
        buffer.mData = staging[b].data();
    else if (buffer.mDataByteSize < frames * sizeof(float))
        return nullptr;
    buffer.mDataByteSize = frames * sizeof(float);
    buffer.mNumberChannels = 1;
    return static_cast<float*>(buffer.mData);
}

// Renders one block and returns the status to the caller. The output must be read through the list
// afterwards, because an effect may replace mData with a pointer to its own memory.
OSStatus renderBlock(AudioUnit unit, AudioBufferList* list,
                     std::vector<std::vector<float>>& channels, UInt32 frames,
                     std::uint64_t sampleTime) {
    // Filled in again for each call, as the previous render may have changed the pointers and
    // sizes.
    for (UInt32 c = 0; c < list->mNumberBuffers && c < channels.size(); ++c) {
        AudioBuffer& b = list->mBuffers[c];
        b.mNumberChannels = 1;
        b.mDataByteSize = frames * sizeof(float);
        b.mData = channels[c].data();
    }
    AudioTimeStamp stamp{};
    stamp.mSampleTime = static_cast<Float64>(sampleTime);
    stamp.mFlags = kAudioTimeStampSampleTimeValid;
    AudioUnitRenderActionFlags flags = 0;
    return AudioUnitRender(unit, &flags, &stamp, 0, frames, list);
}

// AudioBufferList already contains one AudioBuffer, so two channels need room for one more. The
// test on count keeps 0 - 1 from wrapping, and the trailing () zeroes the storage.
BufferList::BufferList(UInt32 count)
    : storage_(new unsigned char[sizeof(AudioBufferList) +
                                 sizeof(AudioBuffer) * (count > 0 ? count - 1 : 0)]()) {
    list()->mNumberBuffers = count;
}

RenderResult renderThrough(Instance& instance, const RenderJob& job) {
    const Audio& input = *job.input;
    const UInt32 inputs = input.channelCount();
    // Zero outputs means as many as the input has.
    const UInt32 outputs = job.outputs ? job.outputs : inputs;
    const std::uint32_t block = job.blockSize;
    AudioUnit unit = instance.unit();

    instance.configure(input.sampleRate, inputs, outputs, block);
    Feed feed;
    feed.input = &input;
    feed.staging.assign(inputs, std::vector<float>(block));
    AURenderCallbackStruct callback{provideInput, &feed};
    check(instance.set(kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, callback),
          "setting the input render callback");
    // Sent only when bypass is asked for; otherwise the instance keeps the setting it came with.
    UInt32 bypass = job.bypass ? 1 : 0;
    if (job.bypass)
        check(instance.set(kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, bypass),
              "switching bypass on");
    if (!job.inPlace) {
        UInt32 off = 0;
        check(instance.set(kAudioUnitProperty_InPlaceProcessing, kAudioUnitScope_Global, 0, off),
              "switching in-place processing off");
    }
    check(AudioUnitInitialize(unit),
          "AudioUnitInitialize (" + std::to_string(inputs) + " in, " + std::to_string(outputs) +
              " out, " + std::to_string(static_cast<long>(input.sampleRate)) + " Hz)");

    // 1000 input frames and a tail of 500 make 1500, rendered as 512, 512 and 476.
    const std::uint64_t total = input.frames() + job.tailFrames;
    RenderResult result;
    result.audio.sampleRate = input.sampleRate;
    result.audio.channels.assign(outputs, std::vector<float>(total));
    // One reading per block, with the + 1 for a short last one: 1500 / 512 + 1 = 3.
    if (job.monitor) result.monitor.reserve(total / block + 1);
    std::vector<std::vector<float>> outBuffers(outputs, std::vector<float>(block));
    BufferList outList(outputs);
    std::vector<AudioUnitParameterEvent> events;
    // Room for the whole automation, in case it all falls into one block.
    events.reserve(job.automation.size());
    size_t nextEvent = 0;

    OSStatus failure = noErr;
    std::string failedCall;
    for (std::uint64_t start = 0; start < total; start += block) {
        const UInt32 n = static_cast<UInt32>(std::min<std::uint64_t>(block, total - start));
        if (job.beforeBlock) job.beforeBlock(start);
        events.clear();
        // Takes the values before the end of this block; one exactly at start + n waits and gets
        // offset 0 in the next. The cursor only moves forward, so the automation must be sorted by
        // frame.
        while (nextEvent < job.automation.size() && job.automation[nextEvent].frame < start + n) {
            const ScheduledValue& v = job.automation[nextEvent++];
            AudioUnitParameterEvent e{};
            e.scope = kAudioUnitScope_Global;
            e.element = 0;
            e.parameter = v.id;
            e.eventType = kParameterEvent_Immediate;
            // Relative to the block: frame 700 in the block starting at 512 becomes offset 188.
            e.eventValues.immediate.bufferOffset = static_cast<UInt32>(v.frame - start);
            e.eventValues.immediate.value = v.value;
            events.push_back(e);
        }
        if (!events.empty()) {
            failure = AudioUnitScheduleParameters(unit, events.data(),
                                                  static_cast<UInt32>(events.size()));
            // Leaves the loop instead of reporting here, so that the unit is still uninitialised
            // below.
            if (failure != noErr) {
                failedCall = "AudioUnitScheduleParameters at frame " + std::to_string(start);
                break;
            }
        }
        feed.position = start;
        // The pair encloses the render call alone, and the closing call comes before the status is
        // looked at, so it is made on failure too.
        if (job.aroundRender) job.aroundRender(true);
        failure = renderBlock(unit, outList.list(), outBuffers, n, start);
        if (job.aroundRender) job.aroundRender(false);
        if (failure != noErr) {
            failedCall = "AudioUnitRender of " + std::to_string(n) + " frames at frame " +
                         std::to_string(start);
            break;
        }
        for (UInt32 c = 0; c < outputs; ++c) {
            const auto* src = static_cast<const float*>(outList.list()->mBuffers[c].mData);
            std::memcpy(result.audio.channels[c].data() + start, src, n * sizeof(float));
        }
        if (job.monitor) {
            Float32 value = 0;
            // Read after the render, so entry i belongs to the end of block i.
            failure = instance.get(kEnvelopeMonitorProperty, kAudioUnitScope_Global, 0, value);
            if (failure != noErr) {
                failedCall = "reading the envelope monitor (property 65000)";
                break;
            }
            result.monitor.push_back(value);
        }
        if (job.progress) job.progress(start + n, total);
    }
    // Reached after success and after a break alike; the status is checked only once the unit is
    // uninitialised.
    AudioUnitUninitialize(unit);
    check(failure, failedCall);
    return result;
}

} // namespace vrell
