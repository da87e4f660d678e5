// Buffer lists that own their sample memory: one non-interleaved Float32 buffer per channel,
// sized once (at Initialize) for the largest slice, so render only repoints them.
#pragma once

#include <CoreAudio/CoreAudioTypes.h>

#include <cstddef>
#include <memory>

// Bytes of an AudioBufferList holding n buffers.
constexpr std::size_t AudioBufferListSize(UInt32 n) {
    return offsetof(AudioBufferList, mBuffers) + sizeof(AudioBuffer) * (n == 0 ? 1 : n);
}

// Room for a buffer list of up to a fixed number of buffers, with no sample memory of its own
// (slices, working lists).
class AUBufferListHolder {
  public:
    void Allocate(UInt32 numBuffers);
    void Deallocate();
    AudioBufferList& List() { return *reinterpret_cast<AudioBufferList*>(mStorage.get()); }
    UInt32 Capacity() const { return mCapacity; }

  private:
    std::unique_ptr<std::max_align_t[]> mStorage;
    UInt32 mCapacity = 0;
};

class AUBufferList {
  public:
    // Channels × maxFrames samples of zeroed memory; may throw std::bad_alloc.
    void Allocate(UInt32 numChannels, UInt32 maxFrames);
    void Deallocate();
    bool IsAllocated() const { return mSamples != nullptr; }
    UInt32 NumberChannels() const { return mChannels; }

    // The list pointed at the owned memory, each buffer holding n frames.
    AudioBufferList& PrepareBuffer(UInt32 n);
    // The list as the last Prepare (or a caller through GetBufferList) left it.
    AudioBufferList& GetBufferList() { return mList.List(); }

  private:
    std::unique_ptr<float[]> mSamples;
    AUBufferListHolder mList;
    UInt32 mChannels = 0;
    UInt32 mMaxFrames = 0;
};
