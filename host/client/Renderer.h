// Rendering audio through an instance the way a host does: stream formats from the audio,
// an input render callback that feeds the file, AudioUnitRender block by block, parameter
// events scheduled into the blocks they fall in, the monitor property read after each block.
#pragma once

#include "host/client/Component.h"
#include "host/files/AudioFile.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vrell {

struct ScheduledValue {
    std::uint64_t frame; // from the start of the render
    AudioUnitParameterID id;
    float value;
};

struct RenderJob {
    // The input: a whole file in memory, or one read block by block as it renders.
    const Audio* input = nullptr;
    AudioReader* reader = nullptr;
    unsigned outputs = 0; // 0: as many as the input has
    std::uint32_t blockSize = 512;
    std::uint64_t tailFrames = 0; // silence rendered after the input
    // The key the follower hears, fed to input element 1 of a key component: a whole file or
    // one read block by block, or the input itself (keyFromInput). Its frames past the
    // input's end are never used; it is silent after its own end, and in the tail.
    const Audio* key = nullptr;
    AudioReader* keyReader = nullptr;
    bool keyFromInput = false;
    // The shaped envelope of every frame, from a key component: collected into the result, or
    // handed to envelopeSink block by block when there is a sink; one value per input frame.
    bool envelope = false;
    bool bypass = false;
    bool inPlace = true;                    // the effect's in-place processing property
    std::vector<ScheduledValue> automation; // in frame order; same frame: last one wins
    bool monitor = false;
    // When set, each rendered block goes here (channels[c][0..frames)) instead of into the
    // result, and so does the monitor value after it: memory stays one block.
    std::function<void(const std::vector<std::vector<float>>& channels, UInt32 frames)> sink;
    std::function<void(float value)> monitorSink;
    // envelope[0][0..frames): the input's frames of the block (none in the tail).
    std::function<void(const std::vector<std::vector<float>>& envelope, UInt32 frames)>
        envelopeSink;
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
    // Called with the first frame of each block before its events are scheduled (the
    // validator changes parameters there), and around each AudioUnitRender call.
    std::function<void(std::uint64_t start)> beforeBlock;
    std::function<void(bool entering)> aroundRender;
};

struct RenderResult {
    Audio audio;                 // empty when the job has a sink
    std::vector<float> monitor;  // after every block, when asked for and there is no sink
    std::vector<float> envelope; // every frame, when asked for and there is no sink
    std::uint64_t frames = 0;    // rendered
};

// An AudioBufferList with room for `count` buffers.
class BufferList {
  public:
    explicit BufferList(UInt32 count);
    AudioBufferList* list() { return reinterpret_cast<AudioBufferList*>(storage_.get()); }

  private:
    std::unique_ptr<unsigned char[]> storage_;
};

// `frames` frames of `loop` played round and round, from the `position`-th frame since its
// start (taken modulo its length), into dst. Allocates nothing.
void copyLooped(float* dst, const std::vector<float>& loop, std::uint64_t position, UInt32 frames);

// The host's half of one render call: `frames` frames into the buffers the list points at, at
// sample time `sampleTime`. Allocates nothing (vrell live calls it from JACK's callback).
OSStatus renderList(AudioUnit unit, AudioBufferList* list, UInt32 frames, std::uint64_t sampleTime);

// The same for the offline renderer, the headless editor and the player: every output buffer
// points at its channel's block storage first. Allocates nothing.
OSStatus renderBlock(AudioUnit unit, AudioBufferList* list,
                     std::vector<std::vector<float>>& channels, UInt32 frames,
                     std::uint64_t sampleTime);

// Where an input callback writes buffer b of `data` for `frames` frames: the effect's own
// buffer when it brought one that holds them, else the staging block, which is handed out.
// Null (the callback fails the render) when neither fits.
float* inputChannel(AudioBufferList* data, UInt32 b, std::vector<std::vector<float>>& staging,
                    UInt32 frames);

// The instance must be uninitialised; it is initialised for the job and uninitialised after.
// Throws ComponentError for any failing call, and passes on what the reader and the sinks
// throw (the instance is uninitialised all the same).
RenderResult renderThrough(Instance& instance, const RenderJob& job);

} // namespace vrell
