// The render loop. All buffers are sized once before the first block, so the loop itself
// allocates nothing (the validator counts allocations around AudioUnitRender).
#include "host/client/Renderer.h"

#include "host/Errors.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace vrell {
namespace {
// What the input callback reads: the input's frames of the current block, then silence. The
// block is filled before each render call, so the callback only copies.
struct Feed {
    std::vector<std::vector<float>> current; // one block per input channel
    UInt32 valid = 0;                        // input frames in it; the rest is silence
    UInt32 offset = 0;                       // where the current render call starts in the block
    // Kept apart from `current`, so an effect that works in place in a staging buffer cannot
    // change the block, which later calls of a split block still read.
    std::vector<std::vector<float>> staging; // handed out when the effect asks for our buffers
};

OSStatus provideInput(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                      UInt32 frames, AudioBufferList* data) {
    auto* feed = static_cast<Feed*>(refCon);
    // Both counts are unsigned, so valid > offset is tested before the subtraction. With valid
    // 300, offset 200 and 312 frames asked for, 100 are copied and 212 are silent; at offset 300
    // or beyond nothing is copied.
    const UInt32 copied =
        feed->valid > feed->offset ? std::min(frames, feed->valid - feed->offset) : 0;
    for (UInt32 b = 0; b < data->mNumberBuffers; ++b) {
        float* dst = inputChannel(data, b, feed->staging, frames);
        if (dst == nullptr) return kAudio_ParamError;
        const auto& src = feed->current[std::min<size_t>(b, feed->current.size() - 1)];
        if (copied) std::memcpy(dst, src.data() + feed->offset, copied * sizeof(float));
        // Makes the tail and the end of a short last block: `current` is not cleared between
        // blocks, and the destination may hold old samples.
        std::fill(dst + copied, dst + frames, 0.0f);
    }
    return noErr;
}

// Fills the key's block beside the input's `valid` frames and returns how many of them the key
// covers: the key is cut at the input's end and silent after its own.
UInt32 fillKey(const RenderJob& job, Feed& key, const Feed& input, UInt32 valid,
               std::uint64_t start, std::uint64_t keyLength, bool& keyEnded) {
    // Tested first, so it wins over a key reader or a key in memory. The input's block must
    // already be filled, which is why renderThrough calls this after reading the input.
    if (job.keyFromInput) {
        for (size_t c = 0; c < key.current.size(); ++c)
            std::memcpy(key.current[c].data(), input.current[c].data(), valid * sizeof(float));
        return valid;
    }
    UInt32 have = 0;
    if (job.keyReader != nullptr) {
        if (keyEnded) return 0;
        const auto block = static_cast<UInt32>(key.current[0].size());
        // Asks for a whole block even when the input has fewer frames left, so that a short read
        // can only mean the key's own end.
        have = static_cast<UInt32>(job.keyReader->read(key.current, block));
        if (have < block) keyEnded = true;
    } else if (start < keyLength) {
        // A key in memory is read at the render's own position: with 1000 key frames and blocks of
        // 512, the block at 512 gets 488 frames and later ones none.
        have =
            static_cast<UInt32>(std::min<std::uint64_t>(key.current[0].size(), keyLength - start));
        for (size_t c = 0; c < key.current.size(); ++c)
            std::memcpy(key.current[c].data(), job.key->channels[c].data() + start,
                        have * sizeof(float));
    }
    return std::min(have, valid);
}

// The key component's per-frame envelope: it writes each render call's frames into `frames`.
struct EnvelopeTap {
    std::vector<float> frames;
    OSStatus attach(Instance& instance, UInt32 block) {
        frames.assign(block, 0.0f);
        return instance.set(kEnvelopeOutputProperty, kAudioUnitScope_Global, 0,
                            EnvelopeOutput{frames.data(), block});
    }
    // Reads from the start of `frames`, where each render call's values are written, so it must
    // run after every call and before the next; the caller moves dst along the block.
    void take(float* dst, UInt32 n) const { std::memcpy(dst, frames.data(), n * sizeof(float)); }
};

// Uninitialises however the render ends.
struct Uninitializer {
    AudioUnit unit;
    ~Uninitializer() { AudioUnitUninitialize(unit); }
};
} // namespace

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

OSStatus renderBlock(AudioUnit unit, AudioBufferList* list,
                     std::vector<std::vector<float>>& channels, UInt32 frames,
                     std::uint64_t sampleTime) {
    // Pointers and sizes are set anew for each call, because AudioUnitRender may replace mData
    // with a buffer of the effect's and the previous call may have been shorter.
    for (UInt32 c = 0; c < list->mNumberBuffers && c < channels.size(); ++c) {
        AudioBuffer& b = list->mBuffers[c];
        b.mNumberChannels = 1;
        b.mDataByteSize = frames * sizeof(float);
        b.mData = channels[c].data();
    }
    return renderList(unit, list, frames, sampleTime);
}

void copyLooped(float* dst, const std::vector<float>& loop, std::uint64_t position, UInt32 frames) {
    const std::uint64_t length = loop.size();
    // `loop` must not be empty, since its length is the divisor. With 5 samples, position 13 and 8
    // frames, copying starts at sample 3 and takes 2, then 5, then 1.
    std::uint64_t at = position % length;
    UInt32 done = 0;
    while (done < frames) {
        const auto n = static_cast<UInt32>(std::min<std::uint64_t>(frames - done, length - at));
        std::memcpy(dst + done, loop.data() + at, n * sizeof(float));
        done += n;
        at = (at + n) % length;
    }
}

OSStatus renderList(AudioUnit unit, AudioBufferList* list, UInt32 frames,
                    std::uint64_t sampleTime) {
    AudioTimeStamp stamp{};
    stamp.mSampleTime = static_cast<Float64>(sampleTime);
    stamp.mFlags = kAudioTimeStampSampleTimeValid;
    AudioUnitRenderActionFlags flags = 0;
    return AudioUnitRender(unit, &flags, &stamp, 0, frames, list);
}

// AudioBufferList already contains one AudioBuffer, so 2 buffers need one more behind it, and 0 or
// 1 need none. The trailing () zeroes the storage, which leaves every mData null until it is set.
BufferList::BufferList(UInt32 count)
    : storage_(new unsigned char[sizeof(AudioBufferList) +
                                 sizeof(AudioBuffer) * (count > 0 ? count - 1 : 0)]()) {
    list()->mNumberBuffers = count;
}

RenderResult renderThrough(Instance& instance, const RenderJob& job) {
    const bool streamed = job.reader != nullptr;
    const bool keyed = job.key != nullptr || job.keyReader != nullptr || job.keyFromInput;
    const double sampleRate = streamed ? job.reader->sampleRate() : job.input->sampleRate;
    const UInt32 inputs = streamed ? job.reader->channelCount() : job.input->channelCount();
    const UInt32 outputs = job.outputs ? job.outputs : inputs;
    const std::uint32_t block = job.blockSize;
    AudioUnit unit = instance.unit();

    // Formats, callbacks and properties are all set before AudioUnitInitialize, since an Audio
    // Unit's stream formats cannot be changed while it is initialised.
    instance.configure(sampleRate, inputs, outputs, block);
    Feed feed;
    feed.current.assign(inputs, std::vector<float>(block));
    feed.staging.assign(inputs, std::vector<float>(block));
    AURenderCallbackStruct callback{provideInput, &feed};
    check(instance.set(kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, callback),
          "setting the input render callback");
    // The key has a feed of its own on element 1, filled beside the input's block by block.
    const UInt32 keyChannels = job.keyReader ? job.keyReader->channelCount()
                               : job.key     ? job.key->channelCount()
                                             : inputs;
    Feed keyFeed;
    if (keyed) {
        // The key's element has its own channel count but the input's sample rate, so that key and
        // input advance frame for frame.
        instance.setStreamFormat(kAudioUnitScope_Input, keyChannels, sampleRate, 1);
        keyFeed.current.assign(keyChannels, std::vector<float>(block));
        keyFeed.staging.assign(keyChannels, std::vector<float>(block));
        AURenderCallbackStruct keyCallback{provideInput, &keyFeed};
        check(instance.set(kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 1,
                           keyCallback),
              "setting the key's render callback (input element 1)");
    }
    const std::uint64_t keyLength = job.key ? job.key->frames() : 0;
    EnvelopeTap envelope;
    if (job.envelope)
        check(envelope.attach(instance, block),
              "asking for the envelope of every frame (property " +
                  std::to_string(kEnvelopeOutputProperty) + ")");
    bool keyEnded = job.keyReader == nullptr;
    UInt32 bypass = job.bypass ? 1 : 0;
    if (job.bypass)
        check(instance.set(kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, bypass),
              "switching bypass on");
    // Only switched off here, never on: with inPlace true the instance keeps whatever setting it
    // has.
    if (!job.inPlace) {
        UInt32 off = 0;
        check(instance.set(kAudioUnitProperty_InPlaceProcessing, kAudioUnitScope_Global, 0, off),
              "switching in-place processing off");
    }
    check(AudioUnitInitialize(unit), "AudioUnitInitialize (" + std::to_string(inputs) + " in, " +
                                         std::to_string(outputs) + " out, " +
                                         std::to_string(static_cast<long>(sampleRate)) + " Hz)");
    // Declared after the feeds and the envelope buffer, so on every way out, exceptions included,
    // the unit is uninitialised before the memory it points to goes. It follows the check above,
    // so a unit that failed to initialise is not uninitialised.
    Uninitializer uninitialize{unit};

    // A streamed input's length is known only once it ends; until then `total` is its claim,
    // used for progress alone.
    const std::uint64_t wholeInput = streamed ? job.reader->claimedFrames() : job.input->frames();
    std::uint64_t inputFrames = wholeInput;
    bool inputEnded = !streamed;
    std::uint64_t total = inputFrames + job.tailFrames;
    RenderResult result;
    const bool collect = !job.sink;
    result.audio.sampleRate = sampleRate;
    if (collect) {
        result.audio.channels.assign(outputs, std::vector<float>(total));
        // One value per block: 1000 frames in blocks of 512 give 2 values, and 1000 / 512 + 1 is
        // 2. A multiple of the block reserves one too many.
        if (job.monitor) result.monitor.reserve(total / block + 1);
    }
    std::vector<std::vector<float>> outBuffers(outputs, std::vector<float>(block));
    std::vector<std::vector<float>> rendered(collect ? 0 : outputs, std::vector<float>(block));
    BufferList outList(outputs);
    std::vector<std::vector<float>> envelopeBlock(job.envelope ? 1 : 0, std::vector<float>(block));
    if (collect && job.envelope) result.envelope.reserve(inputFrames);
    std::vector<AudioUnitParameterEvent> events, pending;
    events.reserve(job.automation.size());
    pending.reserve(job.automation.size());
    size_t nextEvent = 0;

    OSStatus failure = noErr;
    std::string failedCall;
    // A stream of 1000 frames with a 100-frame tail and blocks of 512 runs three times: the short
    // read at 512 returns 488 and fixes total at 1100, and the last block, at 1024, has 76 frames.
    // While a stream is still running, only its end stops the loop, not `total`.
    for (std::uint64_t start = 0; !inputEnded || start < total; start += block) {
        // Fill the block from the input first: the blocks are the same whether the input's
        // length was known in advance or found at its end.
        UInt32 valid = 0;
        if (!inputEnded) {
            valid = static_cast<UInt32>(job.reader->read(feed.current, block));
            if (valid < block) {
                inputEnded = true;
                inputFrames = start + valid;
                total = inputFrames + job.tailFrames;
                // A stream that ends exactly on a block boundary is noticed one block late, with 0
                // frames read. Without a tail there is nothing left to render, and n would come
                // out as 0.
                if (start >= total) break;
            }
        } else if (!streamed && start < inputFrames) {
            valid = static_cast<UInt32>(std::min<std::uint64_t>(block, inputFrames - start));
            for (UInt32 c = 0; c < inputs; ++c)
                std::memcpy(feed.current[c].data(), job.input->channels[c].data() + start,
                            valid * sizeof(float));
        }
        feed.valid = valid;
        if (keyed) keyFeed.valid = fillKey(job, keyFeed, feed, valid, start, keyLength, keyEnded);
        // A block of a streamed input that has not ended is whole, whatever its claim said
        // (a stream of unknown length claims nothing).
        const UInt32 n =
            inputEnded ? static_cast<UInt32>(std::min<std::uint64_t>(block, total - start)) : block;
        if (job.beforeBlock) job.beforeBlock(start);
        events.clear();
        // `nextEvent` only moves forward, so automation must be in frame order: changes before
        // this block are already taken and v.frame - start cannot go below zero. Changes at or
        // after the end of the render are never sent.
        while (nextEvent < job.automation.size() && job.automation[nextEvent].frame < start + n) {
            const ScheduledValue& v = job.automation[nextEvent++];
            AudioUnitParameterEvent e{};
            e.scope = kAudioUnitScope_Global;
            e.element = 0;
            e.parameter = v.id;
            e.eventType = kParameterEvent_Immediate;
            e.eventValues.immediate.bufferOffset = static_cast<UInt32>(v.frame - start);
            e.eventValues.immediate.value = v.value;
            events.push_back(e);
        }
        // The effect holds a limited number of events until its next render call: a block
        // with more is rendered in several calls, each starting at the first event the
        // previous one could not take. The result is the same as the effect's own slicing.
        size_t first = 0;
        for (UInt32 done = 0; done < n && failure == noErr;) {
            size_t scheduled = first;
            // Offers everything left at first and halves the offer on each refusal: five changes
            // are tried together, then 2, then 1. This counts on a refused call having taken none
            // of its changes, as they are offered again.
            size_t chunk = events.size() - first;
            while (scheduled < events.size()) {
                chunk = std::min(chunk, events.size() - scheduled);
                pending.assign(events.begin() + static_cast<std::ptrdiff_t>(scheduled),
                               events.begin() + static_cast<std::ptrdiff_t>(scheduled + chunk));
                // `events` keeps offsets from the block's start, but the effect counts from the
                // start of the call: a change at 300 in a call that starts at 200 goes in at 100.
                for (auto& e : pending)
                    e.eventValues.immediate.bufferOffset -= done;
                const OSStatus status = AudioUnitScheduleParameters(
                    unit, pending.data(), static_cast<UInt32>(pending.size()));
                if (status == noErr) {
                    scheduled += chunk;
                } else if (chunk > 1) {
                    chunk /= 2;
                } else {
                    // If not even one change is accepted with nothing yet queued, the refusal is
                    // an error; after at least one was taken it is read as a full queue.
                    if (scheduled == first) {
                        failure = status;
                        failedCall =
                            "AudioUnitScheduleParameters at frame " + std::to_string(start + done);
                    }
                    break;
                }
            }
            if (failure != noErr) break;
            // The call stops at the first change not taken. With room for 2 and changes at 0, 100
            // and 200 in a block of 512, it renders 200 frames, and the third change goes into a
            // second call of 312.
            const UInt32 until = scheduled < events.size()
                                     ? events[scheduled].eventValues.immediate.bufferOffset
                                     : n;
            // A call of no frames would leave `done` where it is, and the loop would make no
            // headway.
            if (until == done)
                throw UserError("the effect takes at most " + std::to_string(scheduled - first) +
                                " parameter changes before each render call, and more fall on "
                                "frame " +
                                std::to_string(start + done) + "; spread them over more frames");
            first = scheduled;
            feed.offset = done;
            keyFeed.offset = done;
            if (job.aroundRender) job.aroundRender(true);
            failure = renderBlock(unit, outList.list(), outBuffers, until - done, start + done);
            if (job.aroundRender) job.aroundRender(false);
            if (failure != noErr) {
                failedCall = "AudioUnitRender of " + std::to_string(until - done) +
                             " frames at frame " + std::to_string(start + done);
                break;
            }
            if (job.envelope) envelope.take(envelopeBlock[0].data() + done, until - done);
            for (UInt32 c = 0; c < outputs; ++c) {
                // Read from the list rather than from outBuffers, as the effect may have pointed
                // mData at a buffer of its own.
                const auto* src = static_cast<const float*>(outList.list()->mBuffers[c].mData);
                float* dst = collect ? result.audio.channels[c].data() + start : rendered[c].data();
                std::memcpy(dst + done, src, (until - done) * sizeof(float));
            }
            done = until;
        }
        if (failure != noErr) break;
        if (!collect) job.sink(rendered, n);
        if (job.envelope && start < inputFrames) {
            // Tail frames are dropped: with 1000 input frames the block at 512 gives 488 values.
            const auto frames =
                static_cast<UInt32>(std::min<std::uint64_t>(n, inputFrames - start));
            if (collect)
                result.envelope.insert(result.envelope.end(), envelopeBlock[0].begin(),
                                       envelopeBlock[0].begin() + frames);
            else if (job.envelopeSink)
                job.envelopeSink(envelopeBlock, frames);
        }
        if (job.monitor) {
            Float32 value = 0;
            failure = instance.get(kEnvelopeMonitorProperty, kAudioUnitScope_Global, 0, value);
            if (failure != noErr) {
                failedCall = "reading the envelope monitor (property 65000)";
                break;
            }
            if (collect)
                result.monitor.push_back(value);
            else if (job.monitorSink)
                job.monitorSink(value);
        }
        result.frames = start + n;
        // A stream can run past its claim, so the total reported is at least what is done. It is
        // also never zero here, which callbacks that divide by it need.
        if (job.progress) job.progress(start + n, std::max(total, start + n));
    }
    // Failing calls break out of the loops to end here, where the status becomes the exception; a
    // partial result is not returned.
    check(failure, failedCall);
    return result;
}

} // namespace vrell
