// Elements, their parameter storage and stream formats, and scopes.
#include "AUScopeElement.h"

#include "CAXException.h"

#include <cmath>

// Keeps each element's parameter values, checks stream formats, pulls input audio through a
// callback and builds the elements of a scope. AUScope::Initialize creates the elements, which
// start with no parameters, so UseIndexedParameters has to run before any identifier is accepted.
// PullInput makes the input's own buffer list the working list and lets the callback fill it or
// repoint it; later readers reach the audio through GetBufferList. Lookups and parameter access
// report failure by throwing a status, while PullInput returns one.
void AUElement::UseIndexedParameters(UInt32 n) {
    // With n == 0 one slot is still allocated, but mNumParameters becomes 0, so even identifier 0
    // is refused.
    auto storage = std::make_unique<std::atomic<AudioUnitParameterValue>[]>(n == 0 ? 1 : n);
    for (UInt32 i = 0; i < n; ++i) {
        storage[i].store(0.0f, std::memory_order_relaxed);
    }
    // Frees the previous array. The atomics protect single values, not this swap, so no other
    // thread may touch the parameters during the call.
    mParameters = std::move(storage);
    mNumParameters = n;
}

AudioUnitParameterValue AUElement::GetParameter(AudioUnitParameterID id) const {
    if (id >= mNumParameters) {
        AUThrowStatus(kAudioUnitErr_InvalidParameter);
    }
    // Relaxed order gives an untorn value but no ordering between parameters: a reader may see a
    // later write to one before an earlier write to another.
    return mParameters[id].load(std::memory_order_relaxed);
}

void AUElement::SetParameter(AudioUnitParameterID id, AudioUnitParameterValue value) {
    if (id >= mNumParameters) {
        AUThrowStatus(kAudioUnitErr_InvalidParameter);
    }
    // Stores the value as given; no range is applied here.
    mParameters[id].store(value, std::memory_order_relaxed);
}

// The format is usable at once, but the working list is still null: call SetBufferList or
// UseOwnBuffers before GetBufferList.
AUIOElement::AUIOElement(AUBase& audioUnit)
    : AUElement(audioUnit), mStreamFormat(CanonicalFormat(44100.0, 2)) {}

AudioStreamBasicDescription AUIOElement::CanonicalFormat(Float64 sampleRate, UInt32 channels) {
    AudioStreamBasicDescription f{};
    f.mSampleRate = sampleRate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagsNativeFloatPacked | kAudioFormatFlagIsNonInterleaved;
    // Non-interleaved sizes describe one channel's buffer, so this stays 4 bytes for two channels
    // as well.
    f.mBytesPerPacket = sizeof(Float32);
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = sizeof(Float32);
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = 32;
    return f;
}

bool AUIOElement::IsAcceptableFormat(const AudioStreamBasicDescription& f) {
    const bool interleaved = (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) == 0;
    // Interleaved mono gives 1 * 4 = 4 bytes. Interleaved stereo would give 8, but the channel
    // test below refuses it whatever its sizes.
    const UInt32 frameBytes = interleaved ? f.mChannelsPerFrame * 4u : 4u;
    return f.mFormatID == kAudioFormatLinearPCM &&
           (f.mFormatFlags & kAudioFormatFlagIsFloat) != 0 &&
           (f.mFormatFlags & kAudioFormatFlagIsBigEndian) == 0 &&
           (f.mFormatFlags & kAudioFormatFlagIsSignedInteger) == 0 && f.mBitsPerChannel == 32 &&
           f.mFramesPerPacket == 1 && f.mChannelsPerFrame >= 1 &&
           (!interleaved || f.mChannelsPerFrame == 1) && f.mBytesPerFrame == frameBytes &&
           f.mBytesPerPacket == frameBytes && std::isfinite(f.mSampleRate) && f.mSampleRate > 0.0;
}

// A null proc disconnects the input. The two fields are written separately without a lock, so this
// must not overlap a PullInput on another thread.
void AUInputElement::SetInputCallback(AURenderCallback proc, void* refCon) {
    mCallback.inputProc = proc;
    mCallback.inputProcRefCon = refCon;
}

OSStatus AUInputElement::PullInput(AudioUnitRenderActionFlags& flags,
                                   const AudioTimeStamp& timeStamp, AudioUnitElement element,
                                   UInt32 n) {
    if (!HasConnection()) {
        return kAudioUnitErr_NoConnection;
    }
    AudioBufferList& list = PrepareBuffer(n);
    SetBufferList(list);
    // Saved before the call because the callback can write to the list, its count included.
    const UInt32 buffers = list.mNumberBuffers;
    const OSStatus status =
        mCallback.inputProc(mCallback.inputProcRefCon, &flags, &timeStamp, element, n, &list);
    if (status != noErr) {
        return status;
    }
    // A callback may hand over its own memory, but never less than was asked for.
    if (list.mNumberBuffers != buffers) {
        return kAudio_ParamError;
    }
    for (UInt32 b = 0; b < buffers; ++b) {
        // Each buffer holds one channel of 4-byte samples: for n = 512 it needs at least 2048
        // bytes. More is accepted; a null pointer is refused even for n = 0.
        if (list.mBuffers[b].mData == nullptr || list.mBuffers[b].mDataByteSize < n * 4u) {
            return kAudio_ParamError;
        }
    }
    return noErr;
}

void AUScope::Initialize(AUBase& audioUnit, AudioUnitScope scope, UInt32 numElements) {
    mScope = scope;
    // Destroys the old elements, so pointers and references obtained earlier dangle.
    mElements.clear();
    for (UInt32 i = 0; i < numElements; ++i) {
        switch (scope) {
        case kAudioUnitScope_Input:
            mElements.push_back(std::make_unique<AUInputElement>(audioUnit));
            break;
        case kAudioUnitScope_Output:
            mElements.push_back(std::make_unique<AUOutputElement>(audioUnit));
            break;
        // Other scopes get plain elements without a stream format, which SafeGetIOElement refuses.
        default:
            mElements.push_back(std::make_unique<AUElement>(audioUnit));
            break;
        }
    }
}

AUElement& AUScope::SafeGetElement(UInt32 index) const {
    AUElement* element = GetElement(index);
    if (element == nullptr) {
        AUThrowStatus(kAudioUnitErr_InvalidElement);
    }
    return *element;
}

// The index is checked first: a bad index throws InvalidElement in any scope, and InvalidScope
// means the element exists but has no stream format.
AUIOElement& AUScope::SafeGetIOElement(UInt32 index) const {
    auto* io = dynamic_cast<AUIOElement*>(&SafeGetElement(index));
    if (io == nullptr) {
        AUThrowStatus(kAudioUnitErr_InvalidScope);
    }
    return *io;
}
