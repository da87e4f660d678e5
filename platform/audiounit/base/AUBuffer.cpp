// Owned buffer lists.
#include "AUBuffer.h"

#include <cstring>

void AUBufferListHolder::Allocate(UInt32 numBuffers) {
    // Rounds the byte size up to whole max_align_t units, which keeps the list aligned: with
    // 16-byte units, 40 bytes need (40 + 15) / 16 = 3.
    const std::size_t words =
        (AudioBufferListSize(numBuffers) + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
    mStorage = std::make_unique<std::max_align_t[]>(words);
    std::memset(mStorage.get(), 0, words * sizeof(std::max_align_t));
    mCapacity = numBuffers;
    List().mNumberBuffers = numBuffers;
}

void AUBufferListHolder::Deallocate() {
    mStorage.reset();
    mCapacity = 0;
}

void AUBufferList::Allocate(UInt32 numChannels, UInt32 maxFrames) {
    const std::size_t samples = static_cast<std::size_t>(numChannels) * maxFrames;
    // Zero samples still get one float, so the channel pointers have real storage behind them.
    mSamples = std::make_unique<float[]>(samples == 0 ? 1 : samples); // value-initialised
    mList.Allocate(numChannels);
    mChannels = numChannels;
    mMaxFrames = maxFrames;
    PrepareBuffer(maxFrames);
}

void AUBufferList::Deallocate() {
    mSamples.reset();
    mList.Deallocate();
    mChannels = 0;
    mMaxFrames = 0;
}

// Rewrites every field, undoing changes a previous user made to the list. Channels stay mMaxFrames
// apart whatever n is: with 512, channel 1 starts at sample 512 even for n = 64.
AudioBufferList& AUBufferList::PrepareBuffer(UInt32 n) {
    AudioBufferList& list = mList.List();
    list.mNumberBuffers = mChannels;
    for (UInt32 c = 0; c < mChannels; ++c) {
        list.mBuffers[c].mNumberChannels = 1;
        list.mBuffers[c].mDataByteSize = n * sizeof(float);
        list.mBuffers[c].mData = mSamples.get() + static_cast<std::size_t>(c) * mMaxFrames;
    }
    return list;
}
