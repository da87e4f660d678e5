// OrvaneVrell's lifecycle, render and metadata.
#include "OrvaneVrell.h"

#include "engine/Interfaces.h"
#include "engine/Parameters.h"
#include "engine/Product.h"

#include <CoreFoundation/CoreFoundation.h>

#include <cmath>
#include <cstring>

namespace {
// Each pair is {inputs, outputs}: mono to mono, mono to stereo, stereo to stereo. Two inputs to
// one output is not offered. The table has static storage because SupportedNumChannels hands out a
// pointer to it.
const AUChannelInfo sChannels[] = {{1, 1}, {1, 2}, {2, 2}};
constexpr const char* kViewBundleType = "bundle";
} // namespace

// The order matters: CreateElements makes the global element that Globals() returns,
// UseIndexedParameters gives it its parameter slots, and only then can the defaults be stored in
// them.
OrvaneVrell::OrvaneVrell(AudioComponentInstance component, bool keyInput)
    : AUEffectBase(component, true, keyInput) {
    CreateElements();
    Globals()->UseIndexedParameters(kNumberOfParameters);
    for (const ParameterDescriptor& p : kParameters) {
        Globals()->SetParameter(p.id, p.defaultValue);
    }
}

OrvaneVrell::~OrvaneVrell() = default;

UInt32 OrvaneVrell::Version() {
    return product::kVersion;
}

AudioComponentDescription OrvaneVrell::GetComponentDescription() const {
    return AudioComponentDescription{product::kType, product::kSubtype, product::kManufacturer, 0,
                                     0};
}

OSStatus OrvaneVrell::Initialize() {
    // A rate the engine cannot run at is refused like a layout.
    const auto rate = static_cast<float>(GetSampleRate());
    // The rate is tested first, so the base class is not initialized for a rate the engine
    // refuses. A failure of the base class is reported as an unsupported format too, whatever its
    // own code was. The core is set up only once both have passed.
    if (!EffectCore::runsAt(rate) || AUEffectBase::Initialize() != noErr) {
        return kAudioUnitErr_FormatNotSupported;
    }
    core.initialize(rate);
    return noErr;
}

// Also the base classes' call on leaving bypass.
OSStatus OrvaneVrell::Reset(AudioUnitScope, AudioUnitElement) {
    // One core serves the whole unit, so the scope and element make no difference.
    core.reset();
    return noErr;
}

// Sizes here must match what GetProperty copies out for the same id. Both properties exist in the
// global scope only; the same id in another scope goes on to the base class.
OSStatus OrvaneVrell::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope,
                                      AudioUnitElement element, UInt32& outDataSize,
                                      bool& outWritable) {
    if (scope == kAudioUnitScope_Global) {
        if (id == kAudioUnitProperty_CocoaUI) {
            outDataSize = sizeof(AudioUnitCocoaViewInfo);
            outWritable = false;
            return noErr;
        }
        if (id == vrell::kEnvelopeMonitorProperty) {
            outDataSize = sizeof(Float32);
            outWritable = true;
            return noErr;
        }
    }
    return AUEffectBase::GetPropertyInfo(id, scope, element, outDataSize, outWritable);
}

OSStatus OrvaneVrell::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                  AudioUnitElement element, void* outData) {
    if (scope == kAudioUnitScope_Global) {
        if (id == kAudioUnitProperty_CocoaUI) {
            return GetCocoaViewInfo(outData);
        }
        if (id == vrell::kEnvelopeMonitorProperty) {
            const Float32 value = core.monitorValue();
            std::memcpy(outData, &value, sizeof(value));
            return noErr;
        }
    }
    return AUEffectBase::GetProperty(id, scope, element, outData);
}

// Finds the bundle by the identifier that the Info.plist generator also takes from the product's
// identity, then looks in it for a resource named after the view factory class with the type
// "bundle". The bundle reference comes from a Get call and is not released here.
OSStatus OrvaneVrell::GetCocoaViewInfo(void* outData) {
    CFBundleRef bundle =
        CFBundleGetBundleWithIdentifier(__CFStringMakeConstantString(product::kBundleIdentifier));
    if (bundle == nullptr) {
        return fnfErr;
    }
    CFStringRef factoryName = __CFStringMakeConstantString(product::kViewFactoryClass);
    // A Copy call: from here on this method owns the URL, until it is handed to the caller or
    // released on the failure path below.
    CFURLRef location = CFBundleCopyResourceURL(
        bundle, factoryName, __CFStringMakeConstantString(kViewBundleType), nullptr);
    if (location == nullptr) {
        return fnfErr;
    }
    // Created rather than made as a constant, so that the caller receives a reference of its own
    // to release, like the URL.
    CFStringRef className =
        CFStringCreateWithCString(nullptr, product::kViewFactoryClass, kCFStringEncodingUTF8);
    if (className == nullptr) {
        CFRelease(location);
        return kAudio_MemFullError;
    }
    AudioUnitCocoaViewInfo info{location, {className}};
    std::memcpy(outData, &info, sizeof(info)); // the caller owns both objects now
    return noErr;
}

OSStatus OrvaneVrell::ProcessBufferLists(AudioUnitRenderActionFlags&,
                                         const AudioBufferList& inBuffer,
                                         AudioBufferList& outBuffer, UInt32 inFramesToProcess) {
    // Whatever path a value took into the storage (a call, an event, a restored state), it
    // reaches the engine through the core's entry.
    const AUElement* globals = Globals();
    // Runs for each slice, before the core renders it, so a value stored at a scheduled event is
    // in place for the frames that follow that event.
    for (UInt32 id = 0; id < kNumberOfParameters; ++id) {
        core.setParameter(id, globals->GetParameter(id));
    }
    // The channel table admits one or two buffers on each side.
    const float* in[2];
    float* out[2];
    // Capped at two so that the loops stay within the two-entry pointer arrays.
    const UInt32 numIn = inBuffer.mNumberBuffers < 2 ? inBuffer.mNumberBuffers : 2;
    const UInt32 numOut = outBuffer.mNumberBuffers < 2 ? outBuffer.mNumberBuffers : 2;
    for (UInt32 c = 0; c < numIn; ++c) {
        in[c] = static_cast<const float*>(inBuffer.mBuffers[c].mData);
    }
    for (UInt32 c = 0; c < numOut; ++c) {
        out[c] = static_cast<float*>(outBuffer.mBuffers[c].mData);
    }
    // The key, where the host feeds one: the base classes slice it as they slice the input.
    const float* key[2] = {};
    FollowerBuses buses;
    if (const AudioBufferList* sideChain = SideChainBuffers()) {
        const UInt32 numKey = sideChain->mNumberBuffers < 2 ? sideChain->mNumberBuffers : 2;
        for (UInt32 c = 0; c < numKey; ++c) {
            key[c] = static_cast<const float*>(sideChain->mBuffers[c].mData);
        }
        buses = FollowerBuses{key, numKey, nullptr};
    }
    // Set after the key branch, because that branch replaces the whole struct with a null envelope
    // and would discard an earlier value.
    buses.envelope = envelopeOut;
    // No events are passed: the base classes have already split the block at them, and their
    // values arrive through the parameter loop above.
    core.process(in, numIn, out, numOut, inFramesToProcess, nullptr, 0, buses);
    return noErr;
}

// The id is used directly as an index into kParameters, so the table must stay in id order.
OSStatus OrvaneVrell::GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id,
                                       AudioUnitParameterInfo& outInfo) {
    outInfo.flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
    if (scope != kAudioUnitScope_Global || id >= kNumberOfParameters) {
        return kAudioUnitErr_InvalidParameter;
    }
    const ParameterDescriptor& p = kParameters[id];
    outInfo.cfNameString = __CFStringMakeConstantString(p.name); // constant: never released
    outInfo.flags = p.flags;
    // strncpy writes no terminator when the name fills the space it is given, hence one byte is
    // held back and set to zero on the next line.
    std::strncpy(outInfo.name, p.name, sizeof(outInfo.name) - 1);
    outInfo.name[sizeof(outInfo.name) - 1] = '\0';
    outInfo.unit = p.unit;
    outInfo.minValue = p.minValue;
    outInfo.maxValue = p.maxValue;
    outInfo.defaultValue = p.defaultValue;
    return noErr;
}

OSStatus OrvaneVrell::GetParameterValueStrings(AudioUnitScope, AudioUnitParameterID, CFArrayRef*) {
    return kAudioUnitErr_InvalidProperty;
}

bool OrvaneVrell::SupportsTail() {
    return false;
}

// Returns the number of table entries, three; a null outInfo asks for the count alone.
UInt32 OrvaneVrell::SupportedNumChannels(const AUChannelInfo** outInfo) {
    if (outInfo != nullptr) {
        *outInfo = sChannels;
    }
    return sizeof(sChannels) / sizeof(sChannels[0]);
}

// There are no per-channel kernels: ProcessBufferLists hands all channels to the one core
// together.
AUKernelBase* OrvaneVrell::NewKernel() {
    return nullptr;
}

AudioComponentDescription OrvaneVrellKey::GetComponentDescription() const {
    return AudioComponentDescription{product::kType, product::kKeySubtype, product::kManufacturer,
                                     0, 0};
}

// The key element must have one or two channels at the output's rate (the follower's constants
// are the output's); a layout or rate it cannot take is refused like the main element's.
OSStatus OrvaneVrellKey::Initialize() {
    // Reads the format of input element 1 whether or not a key is connected. Rates are compared
    // exactly: with the output at 48000, a key at 44100 is refused before the base initialization
    // starts.
    const AudioStreamBasicDescription& key = GetStreamFormat(kAudioUnitScope_Input, 1);
    if (key.mChannelsPerFrame < 1 || key.mChannelsPerFrame > 2 ||
        key.mSampleRate != GetSampleRate()) {
        return kAudioUnitErr_FormatNotSupported;
    }
    return OrvaneVrell::Initialize();
}

bool OrvaneVrellKey::AcceptsStateOfSubtype(OSType subtype) const {
    return subtype == product::kKeySubtype || subtype == product::kSubtype;
}

OSStatus OrvaneVrellKey::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope,
                                         AudioUnitElement element, UInt32& outDataSize,
                                         bool& outWritable) {
    if (id == vrell::kEnvelopeOutputProperty && scope == kAudioUnitScope_Global) {
        outDataSize = sizeof(vrell::EnvelopeOutput);
        outWritable = true;
        return noErr;
    }
    return OrvaneVrell::GetPropertyInfo(id, scope, element, outDataSize, outWritable);
}

OSStatus OrvaneVrellKey::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                     AudioUnitElement element, void* outData) {
    if (id == vrell::kEnvelopeOutputProperty && scope == kAudioUnitScope_Global) {
        const vrell::EnvelopeOutput value{envelopeFrames, envelopeCapacity};
        std::memcpy(outData, &value, sizeof(value));
        return noErr;
    }
    return OrvaneVrell::GetProperty(id, scope, element, outData);
}

OSStatus OrvaneVrellKey::SetProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                     AudioUnitElement element, const void* inData,
                                     UInt32 inDataSize) {
    if (id == vrell::kEnvelopeOutputProperty && scope == kAudioUnitScope_Global) {
        // The size must match exactly, since the copy below reads a whole EnvelopeOutput from the
        // host's data.
        if (inDataSize != sizeof(vrell::EnvelopeOutput)) {
            return kAudioUnitErr_InvalidPropertyValue;
        }
        vrell::EnvelopeOutput value;
        std::memcpy(&value, inData, sizeof(value));
        // Only the pointer is kept. The memory stays the host's and must remain valid until
        // another value replaces it. A null pointer turns the output off, and its capacity is then
        // stored as 0 whatever the host sent.
        envelopeFrames = value.frames;
        envelopeCapacity = value.frames != nullptr ? value.capacity : 0;
        return noErr;
    }
    return OrvaneVrell::SetProperty(id, scope, element, inData, inDataSize);
}

OSStatus OrvaneVrellKey::Render(AudioUnitRenderActionFlags& ioActionFlags,
                                const AudioTimeStamp& timeStamp, UInt32 nFrames) {
    envelopeFilled = 0;
    // Decided once for the whole call, before it is sliced, so an envelope is never written in
    // part. With a capacity of 512, a call of 512 frames fits and one of 513 writes nothing.
    envelopeFits = envelopeFrames != nullptr && nFrames <= envelopeCapacity;
    // Bypassed, the effect does not run: nothing follows, and the envelope is silent.
    if (envelopeFits && ShouldBypassEffect()) {
        std::memset(envelopeFrames, 0, nFrames * sizeof(float));
    }
    return OrvaneVrell::Render(ioActionFlags, timeStamp, nFrames);
}

// Each slice of the call writes its own part of the envelope.
OSStatus OrvaneVrellKey::ProcessBufferLists(AudioUnitRenderActionFlags& ioActionFlags,
                                            const AudioBufferList& inBuffer,
                                            AudioBufferList& outBuffer, UInt32 inFramesToProcess) {
    // In a call of 512 frames split at 200, the first slice writes from frame 0 and the second
    // from frame 200, because envelopeFilled has advanced by then.
    envelopeOut = envelopeFits ? envelopeFrames + envelopeFilled : nullptr;
    const OSStatus status =
        OrvaneVrell::ProcessBufferLists(ioActionFlags, inBuffer, outBuffer, inFramesToProcess);
    envelopeFilled += inFramesToProcess;
    // Cleared so that the pointer does not outlast the slice it was computed for.
    envelopeOut = nullptr;
    return status;
}
