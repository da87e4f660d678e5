// The effect as the host sees it: OrvaneVrell over AUEffectBase. It keeps the effect core by
// value and answers the few operations that are its own (metadata, the channel table, the
// editor's location and the envelope monitor); everything else is the base classes'. The
// base classes keep the component's bypass property and its split of a block at scheduled
// parameter events, since both act on what hosts see of the component (the property and its
// notification, the parameter storage that events write and hosts read back); each slice they
// hand on is one call of the core.
#pragma once

#include "AUEffectBase.h"
#include "engine/EffectCore.h"

#include <AudioUnit/AudioUnit.h>

class OrvaneVrell : public AUEffectBase {
  public:
    explicit OrvaneVrell(AudioComponentInstance component) : OrvaneVrell(component, false) {}
    ~OrvaneVrell() override;

    UInt32 Version() override;
    OSStatus Initialize() override;
    OSStatus Reset(AudioUnitScope scope, AudioUnitElement element) override;
    OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                             UInt32& outDataSize, bool& outWritable) override;
    OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                         void* outData) override;
    OSStatus ProcessBufferLists(AudioUnitRenderActionFlags& ioActionFlags,
                                const AudioBufferList& inBuffer, AudioBufferList& outBuffer,
                                UInt32 inFramesToProcess) override;
    OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id,
                              AudioUnitParameterInfo& outInfo) override;
    OSStatus GetParameterValueStrings(AudioUnitScope scope, AudioUnitParameterID id,
                                      CFArrayRef* outStrings) override;
    bool SupportsTail() override;
    UInt32 SupportedNumChannels(const AUChannelInfo** outInfo) override;
    AUKernelBase* NewKernel() override;

    // The codes the saved state carries, from the product's identity.
    AudioComponentDescription GetComponentDescription() const override;

  protected:
    // keyInput: a side chain on input element 1 feeds the follower (OrvaneVrellKey).
    OrvaneVrell(AudioComponentInstance component, bool keyInput);

    // Where ProcessBufferLists writes the shaped envelope of its frames; null (the plain
    // component's only value) writes none.
    float* envelopeOut = nullptr;

  private:
    OSStatus GetCocoaViewInfo(void* outData);

    EffectCore core; // its entry is render's view of the parameter storage (audio thread only)
};

// The key component: the effect with a key input on element 1, which the follower hears in
// place of the input when the host connects it (without a connection it follows the input, as
// the plain component does). The key has one or two channels at the output's rate.
class OrvaneVrellKey : public OrvaneVrell {
  public:
    explicit OrvaneVrellKey(AudioComponentInstance component) : OrvaneVrell(component, true) {}

    OSStatus Initialize() override;
    AudioComponentDescription GetComponentDescription() const override;
    // The parameters are the plain component's, so its saved states and presets apply here.
    bool AcceptsStateOfSubtype(OSType subtype) const override;

    // The envelope output (vrell::kEnvelopeOutputProperty): the host's buffer that each render
    // call fills with the shaped envelope of its frames, from its first one; a call longer
    // than the buffer's capacity writes none, and a bypassed one writes silence.
    OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                             UInt32& outDataSize, bool& outWritable) override;
    OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                         void* outData) override;
    OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                         const void* inData, UInt32 inDataSize) override;
    OSStatus Render(AudioUnitRenderActionFlags& ioActionFlags, const AudioTimeStamp& timeStamp,
                    UInt32 nFrames) override;
    OSStatus ProcessBufferLists(AudioUnitRenderActionFlags& ioActionFlags,
                                const AudioBufferList& inBuffer, AudioBufferList& outBuffer,
                                UInt32 inFramesToProcess) override;

  private:
    float* envelopeFrames = nullptr; // the host's buffer, by value
    UInt32 envelopeCapacity = 0;
    UInt32 envelopeFilled = 0; // frames of this render call written so far (its slices)
    bool envelopeFits = false; // this render call fits the buffer
};
