// The base of effects: one input and one output element, a channel check at Initialize, the
// bypass and in-place properties, and render that pulls the input, bypasses or processes
// (in place when it can), and slices the block at scheduled parameter events. An effect with a
// side chain has a second input element: render pulls it too when the host has connected it,
// and ProcessBufferLists finds it, sliced as the main input is, in SideChainBuffers.
#pragma once

#include "AUBase.h"

#include <atomic>
#include <memory>
#include <vector>

// A per-channel processor; effects that process whole buffer lists have none.
class AUKernelBase {
  public:
    virtual ~AUKernelBase() = default;
    virtual void Reset() {}
};

class AUEffectBase : public AUBase {
  public:
    // inSideChain: a second input element (element 1) for a side chain.
    explicit AUEffectBase(AudioComponentInstance inInstance, bool inProcessesInPlace = true,
                          bool inSideChain = false);

    OSStatus Initialize() override;
    void Cleanup() override;
    OSStatus Reset(AudioUnitScope scope, AudioUnitElement element) override;
    OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                             UInt32& outDataSize, bool& outWritable) override;
    OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                         void* outData) override;
    OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                         const void* inData, UInt32 inDataSize) override;
    OSStatus Render(AudioUnitRenderActionFlags& ioActionFlags, const AudioTimeStamp& timeStamp,
                    UInt32 nFrames) override;
    bool CanScheduleParameters() const override { return true; }
    OSStatus ProcessScheduledSlice(void* userData, UInt32 startFrame, UInt32 sliceFrames,
                                   UInt32 totalFrames) override;

    // Processes one block or slice; the default runs the kernels (this base has none of its
    // own to run, so it copies input to output).
    virtual OSStatus ProcessBufferLists(AudioUnitRenderActionFlags& ioActionFlags,
                                        const AudioBufferList& inBuffer, AudioBufferList& outBuffer,
                                        UInt32 inFramesToProcess);
    virtual AUKernelBase* NewKernel() { return nullptr; }

    Float64 GetSampleRate() { return GetStreamFormat(kAudioUnitScope_Output, 0).mSampleRate; }
    bool ProcessesInPlace() const { return mProcessesInPlace.load(std::memory_order_relaxed); }
    void SetProcessesInPlace(bool inPlace) {
        mProcessesInPlace.store(inPlace, std::memory_order_relaxed);
    }
    bool ShouldBypassEffect() const { return mBypassEffect.load(std::memory_order_relaxed); }
    void SetBypassEffect(bool bypass) { mBypassEffect.store(bypass, std::memory_order_relaxed); }
    UInt32 NumberOfKernels() const { return static_cast<UInt32>(mKernelList.size()); }
    // The side chain of the block or slice ProcessBufferLists is working on; null when the
    // effect has none or the host has connected nothing to element 1.
    const AudioBufferList* SideChainBuffers() const { return mSideChain; }

  private:
    OSStatus CheckChannelConfiguration();

    std::atomic<bool> mProcessesInPlace;
    std::atomic<bool> mBypassEffect{false};
    std::vector<std::unique_ptr<AUKernelBase>> mKernelList;
    // The slice lists and the render state of one call, sized at Initialize.
    AUBufferListHolder mSliceInput;
    AUBufferListHolder mSliceOutput;
    AUBufferListHolder mSliceSideChain;
    const bool mHasSideChain;
    const AudioBufferList* mSideChain = nullptr;
    struct RenderLists {
        const AudioBufferList* input;
        AudioBufferList* output;
        AudioUnitRenderActionFlags* flags;
        const AudioBufferList* sideChain;
    };
};
