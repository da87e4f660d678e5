// Elements and scopes. An element keeps its parameters in indexed storage: one 32-bit word
// per identifier, read by render and written by control threads without a lock. Input and
// output elements add a stream format and their buffers; an input also holds the render
// callback it pulls its audio from.
#pragma once

#include "AUBuffer.h"

#include <AudioUnit/AudioUnitProperties.h>

#include <atomic>
#include <memory>
#include <vector>

class AUBase;

class AUElement {
  public:
    explicit AUElement(AUBase& audioUnit) : mAudioUnit(audioUnit) {}
    virtual ~AUElement() = default;
    AUElement(const AUElement&) = delete;
    AUElement& operator=(const AUElement&) = delete;

    // Switches to dense storage of n parameters, every value 0.
    void UseIndexedParameters(UInt32 n);
    UInt32 GetNumberOfParameters() const { return mNumParameters; }
    bool HasParameterID(AudioUnitParameterID id) const { return id < mNumParameters; }

    // Both throw kAudioUnitErr_InvalidParameter for an identifier that is not stored here.
    AudioUnitParameterValue GetParameter(AudioUnitParameterID id) const;
    void SetParameter(AudioUnitParameterID id, AudioUnitParameterValue value);

    AUBase& GetAudioUnit() const { return mAudioUnit; }

  private:
    AUBase& mAudioUnit;
    std::unique_ptr<std::atomic<AudioUnitParameterValue>[]> mParameters;
    UInt32 mNumParameters = 0;
};

class AUIOElement : public AUElement {
  public:
    explicit AUIOElement(AUBase& audioUnit);

    const AudioStreamBasicDescription& GetStreamFormat() const { return mStreamFormat; }
    void SetStreamFormat(const AudioStreamBasicDescription& format) { mStreamFormat = format; }
    UInt32 NumberChannels() const { return mStreamFormat.mChannelsPerFrame; }

    // Non-interleaved float formats are one buffer per channel; an interleaved mono format is
    // a single buffer as well.
    UInt32 NumberBuffers() const { return NumberChannels(); }

    void AllocateBuffer(UInt32 maxFrames) { mBuffers.Allocate(NumberBuffers(), maxFrames); }
    void DeallocateBuffer() { mBuffers.Deallocate(); }
    AudioBufferList& PrepareBuffer(UInt32 n) { return mBuffers.PrepareBuffer(n); }

    // The list render works on: the owned one, or one that SetBufferList pointed it at.
    AudioBufferList& GetBufferList() { return *mWorkingList; }
    void SetBufferList(AudioBufferList& list) { mWorkingList = &list; }
    void UseOwnBuffers(UInt32 n) { mWorkingList = &mBuffers.PrepareBuffer(n); }
    bool WillAllocateBuffer() const { return true; }

    // The default: 44100 Hz, two channels of native 32-bit float, non-interleaved.
    static AudioStreamBasicDescription CanonicalFormat(Float64 sampleRate, UInt32 channels);
    // Linear PCM, 32-bit float, native order, one buffer per channel (a single channel may be
    // interleaved), one frame per packet, a positive finite rate, at least one channel.
    static bool IsAcceptableFormat(const AudioStreamBasicDescription& format);

  private:
    AudioStreamBasicDescription mStreamFormat;
    AUBufferList mBuffers;
    AudioBufferList* mWorkingList = nullptr;
};

class AUInputElement : public AUIOElement {
  public:
    using AUIOElement::AUIOElement;

    void SetInputCallback(AURenderCallback proc, void* refCon);
    bool HasConnection() const { return mCallback.inputProc != nullptr; }

    // Calls the render callback into the owned buffers (or the ones the callback points the
    // list at). kAudioUnitErr_NoConnection without a callback; the callback's status as is.
    OSStatus PullInput(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp,
                       AudioUnitElement element, UInt32 n);

  private:
    AURenderCallbackStruct mCallback{nullptr, nullptr};
};

class AUOutputElement : public AUIOElement {
  public:
    using AUIOElement::AUIOElement;
};

class AUScope {
  public:
    void Initialize(AUBase& audioUnit, AudioUnitScope scope, UInt32 numElements);
    AudioUnitScope GetScope() const { return mScope; }
    UInt32 GetNumberOfElements() const { return static_cast<UInt32>(mElements.size()); }

    AUElement* GetElement(UInt32 index) const {
        return index < mElements.size() ? mElements[index].get() : nullptr;
    }
    // Throws kAudioUnitErr_InvalidElement when there is no such element.
    AUElement& SafeGetElement(UInt32 index) const;
    AUIOElement& SafeGetIOElement(UInt32 index) const;

  private:
    AudioUnitScope mScope = kAudioUnitScope_Global;
    std::vector<std::unique_ptr<AUElement>> mElements;
};
