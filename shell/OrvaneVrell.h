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
    explicit OrvaneVrell(AudioComponentInstance component);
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

  private:
    OSStatus GetCocoaViewInfo(void* outData);

    EffectCore core; // its entry is render's view of the parameter storage (audio thread only)
};
