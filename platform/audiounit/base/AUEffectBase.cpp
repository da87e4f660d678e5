// Effect framing over AUBase.
#include "AUEffectBase.h"

#include "CAXException.h"

#include <algorithm>
#include <cstring>

// Runs an effect's render cycle: pull the input, then either pass it through or hand it to
// ProcessBufferLists, whole or in slices cut at scheduled parameter events. Initialize must
// succeed first, because it makes the kernels and sizes the slice lists that ProcessScheduledSlice
// fills while rendering. Render passes its buffer lists to the slices through a RenderLists on its
// own stack, where a null flags pointer means bypass. mSideChain is set just before
// ProcessBufferLists runs and cleared when Render finishes processing, so SideChainBuffers is
// meaningful only inside that call.
AUEffectBase::AUEffectBase(AudioComponentInstance inInstance, bool inProcessesInPlace,
                           bool inSideChain)
    : AUBase(inInstance, inSideChain ? 2 : 1, 1), mProcessesInPlace(inProcessesInPlace),
      mHasSideChain(inSideChain) {}

// Without a table from SupportedNumChannels, the input and output counts have to be equal. With
// one, some entry has to match both counts exactly: given {1,1} and {2,2}, a 1-in 2-out setup is
// refused even though each count appears in the table.
OSStatus AUEffectBase::CheckChannelConfiguration() {
    const UInt32 in = GetInput(0).NumberChannels();
    const UInt32 out = GetOutput(0).NumberChannels();
    const AUChannelInfo* table = nullptr;
    const UInt32 n = SupportedNumChannels(&table);
    if (n == 0 || table == nullptr) {
        return in == out ? static_cast<OSStatus>(noErr)
                         : static_cast<OSStatus>(kAudioUnitErr_FormatNotSupported);
    }
    for (UInt32 i = 0; i < n; ++i) {
        if (table[i].inChannels >= 0 && table[i].outChannels >= 0 &&
            static_cast<UInt32>(table[i].inChannels) == in &&
            static_cast<UInt32>(table[i].outChannels) == out) {
            return noErr;
        }
    }
    return kAudioUnitErr_FormatNotSupported;
}

// The channel check comes before any change, so a refused format leaves the kernels and slice
// lists as they were.
OSStatus AUEffectBase::Initialize() {
    const OSStatus status = CheckChannelConfiguration();
    if (status != noErr) {
        return status;
    }
    const UInt32 in = GetInput(0).NumberBuffers();
    const UInt32 out = GetOutput(0).NumberBuffers();
    mKernelList.clear();
    // One kernel per output buffer. NewKernel returns null by default, so the list can hold null
    // entries, yet its size still equals the output buffer count.
    for (UInt32 c = 0; c < out; ++c) {
        mKernelList.emplace_back(NewKernel());
    }
    // These hold only list headers, since slices point into the block's own memory. Their capacity
    // has to cover every buffer of the lists Render passes on, because slicing writes one entry
    // per buffer without checking.
    mSliceInput.Allocate(in);
    mSliceOutput.Allocate(out);
    if (mHasSideChain) {
        mSliceSideChain.Allocate(GetInput(1).NumberBuffers());
    }
    return noErr;
}

void AUEffectBase::Cleanup() {
    mKernelList.clear();
    mSliceInput.Deallocate();
    mSliceOutput.Deallocate();
    mSliceSideChain.Deallocate();
}

// Scope and element are ignored: every kernel is reset whatever the caller names. Null entries
// from the default NewKernel are skipped.
OSStatus AUEffectBase::Reset(AudioUnitScope, AudioUnitElement) {
    for (auto& kernel : mKernelList) {
        if (kernel) {
            kernel->Reset();
        }
    }
    return noErr;
}

OSStatus AUEffectBase::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope,
                                       AudioUnitElement element, UInt32& outDataSize,
                                       bool& outWritable) {
    if (scope == kAudioUnitScope_Global &&
        (id == kAudioUnitProperty_BypassEffect || id == kAudioUnitProperty_InPlaceProcessing)) {
        outDataSize = sizeof(UInt32);
        outWritable = true;
        return noErr;
    }
    return AUBase::GetPropertyInfo(id, scope, element, outDataSize, outWritable);
}

OSStatus AUEffectBase::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                   AudioUnitElement element, void* outData) {
    if (scope == kAudioUnitScope_Global && id == kAudioUnitProperty_BypassEffect) {
        const UInt32 value = ShouldBypassEffect() ? 1 : 0;
        std::memcpy(outData, &value, sizeof(value));
        return noErr;
    }
    if (scope == kAudioUnitScope_Global && id == kAudioUnitProperty_InPlaceProcessing) {
        const UInt32 value = ProcessesInPlace() ? 1 : 0;
        std::memcpy(outData, &value, sizeof(value));
        return noErr;
    }
    return AUBase::GetProperty(id, scope, element, outData);
}

OSStatus AUEffectBase::SetProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                   AudioUnitElement element, const void* inData,
                                   UInt32 inDataSize) {
    if (scope == kAudioUnitScope_Global &&
        (id == kAudioUnitProperty_BypassEffect || id == kAudioUnitProperty_InPlaceProcessing)) {
        // A larger size is accepted and only the first four bytes are read; memcpy makes no demand
        // on the alignment of inData.
        if (inDataSize < sizeof(UInt32)) {
            return kAudioUnitErr_InvalidPropertyValue;
        }
        UInt32 value;
        std::memcpy(&value, inData, sizeof(value));
        if (id == kAudioUnitProperty_BypassEffect) {
            const bool wasBypassed = ShouldBypassEffect();
            SetBypassEffect(value != 0);
            // Going from bypassed to active resets the effect, so state kept from before the
            // bypass doesn't sound again. Setting 0 when it is already active resets nothing.
            // Reset is virtual, so a subclass's override runs here.
            if (wasBypassed && value == 0 && IsInitialized()) {
                Reset(kAudioUnitScope_Global, 0);
            }
        } else {
            SetProcessesInPlace(value != 0);
        }
        PropertyChanged(id, scope, element);
        return noErr;
    }
    return AUBase::SetProperty(id, scope, element, inData, inDataSize);
}

OSStatus AUEffectBase::Render(AudioUnitRenderActionFlags& ioActionFlags,
                              const AudioTimeStamp& timeStamp, UInt32 nFrames) {
    AUInputElement& input = GetInput(0);
    if (!input.HasConnection()) {
        return kAudioUnitErr_NoConnection;
    }
    OSStatus status = input.PullInput(ioActionFlags, timeStamp, 0, nFrames);
    if (status != noErr) {
        return status;
    }
    // The side chain, pulled after the main input for the same time stamp, when connected.
    const AudioBufferList* sideChain = nullptr;
    if (mHasSideChain && GetInput(1).HasConnection()) {
        AUInputElement& key = GetInput(1);
        // The side chain gets its own flags, so whatever its pull reports, such as silence, can't
        // be taken for the state of the main input.
        AudioUnitRenderActionFlags keyFlags = 0;
        status = key.PullInput(keyFlags, timeStamp, 1, nFrames);
        if (status != noErr) {
            return status;
        }
        sideChain = &key.GetBufferList();
    }
    AUOutputElement& output = GetOutput(0);
    AudioBufferList& in = input.GetBufferList();
    // In place only where the lists can be the same: a mono input can't carry a stereo output.
    const bool inPlace = ProcessesInPlace() && output.WillAllocateBuffer() &&
                         in.mNumberBuffers == output.NumberBuffers();
    // This has to precede the GetBufferList call below, so that out already has the input's data
    // pointers.
    if (inPlace) {
        output.SetBufferList(in);
    }
    AudioBufferList& out = output.GetBufferList();
    const UInt32 bytes = nFrames * sizeof(Float32);

    // The bypass flag is read once per block, so a change made during the block takes effect at
    // the next one.
    if (ShouldBypassEffect()) {
        // Events still land in the parameter storage; nothing of the effect runs.
        if (HasScheduledEvents()) {
            RenderLists lists{&in, &out, nullptr, nullptr};
            ProcessForScheduledParams(nFrames, &lists);
        }
        if (!inPlace) {
            for (UInt32 b = 0; b < out.mNumberBuffers; ++b) {
                // When the output has more buffers than the input, the last input buffer is
                // repeated: with mono in and stereo out, b = 1 gives min(1, 0) = 0, so both sides
                // get the same samples.
                const UInt32 from = std::min(b, in.mNumberBuffers - 1);
                if (bytes != 0) {
                    std::memcpy(out.mBuffers[b].mData, in.mBuffers[from].mData, bytes);
                }
            }
        }
        return noErr;
    }

    if (HasScheduledEvents()) {
        // All slices share the one flags word, so what stands in it after the last slice counts
        // for the whole block.
        RenderLists lists{&in, &out, &ioActionFlags, sideChain};
        status = ProcessForScheduledParams(nFrames, &lists);
    } else {
        mSideChain = sideChain;
        status = ProcessBufferLists(ioActionFlags, in, out, nFrames);
    }
    mSideChain = nullptr;
    // The input pull and the processing use the same flags, so a ProcessBufferLists that makes
    // sound from silent input has to clear the silence flag, or its output is zeroed here. In
    // place, the output is the input's memory and is left alone.
    if (status == noErr && (ioActionFlags & kAudioUnitRenderAction_OutputIsSilence) != 0 &&
        !inPlace) {
        for (UInt32 b = 0; b < out.mNumberBuffers; ++b) {
            if (bytes != 0) {
                std::memset(out.mBuffers[b].mData, 0, bytes);
            }
        }
    }
    return status;
}

OSStatus AUEffectBase::ProcessScheduledSlice(void* userData, UInt32 startFrame, UInt32 sliceFrames,
                                             UInt32) {
    auto* lists = static_cast<RenderLists*>(userData);
    if (lists->flags == nullptr) {
        return noErr; // bypassed: the events are applied, nothing is processed
    }
    // Points part at a window of whole without copying samples. With startFrame 128 and
    // sliceFrames 64, each mData moves on 128 floats (512 bytes) and mDataByteSize becomes 256.
    auto slice = [&](const AudioBufferList& whole, AudioBufferList& part) {
        part.mNumberBuffers = whole.mNumberBuffers;
        for (UInt32 b = 0; b < whole.mNumberBuffers; ++b) {
            part.mBuffers[b].mNumberChannels = whole.mBuffers[b].mNumberChannels;
            part.mBuffers[b].mDataByteSize = sliceFrames * sizeof(Float32);
            part.mBuffers[b].mData = static_cast<Float32*>(whole.mBuffers[b].mData) + startFrame;
        }
    };
    AudioBufferList& in = mSliceInput.List();
    AudioBufferList& out = mSliceOutput.List();
    slice(*lists->input, in);
    slice(*lists->output, out);
    // Cleared for each slice, then set to the sliced list rather than the whole one, so that frame
    // 0 of the side chain lines up with frame 0 of in.
    mSideChain = nullptr;
    if (lists->sideChain != nullptr) {
        AudioBufferList& sideChain = mSliceSideChain.List();
        slice(*lists->sideChain, sideChain);
        mSideChain = &sideChain;
    }
    return ProcessBufferLists(*lists->flags, in, out, sliceFrames);
}

OSStatus AUEffectBase::ProcessBufferLists(AudioUnitRenderActionFlags&, const AudioBufferList& in,
                                          AudioBufferList& out, UInt32 nFrames) {
    for (UInt32 b = 0; b < out.mNumberBuffers; ++b) {
        const UInt32 from = std::min(b, in.mNumberBuffers - 1);
        // Equal pointers mean the block is processed in place and needs no copy. memmove also
        // allows for buffers that partly overlap.
        if (out.mBuffers[b].mData != in.mBuffers[from].mData && nFrames != 0) {
            std::memmove(out.mBuffers[b].mData, in.mBuffers[from].mData, nFrames * sizeof(Float32));
        }
    }
    return noErr;
}
