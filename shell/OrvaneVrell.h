// The effect as the host sees it: OrvaneVrell over AUEffectBase. It keeps the engine by
// value and answers the few operations that are its own (metadata, the channel table, the
// editor's location and the envelope monitor); everything else is the base classes'.
#pragma once

#include "AUEffectBase.h"
#include "engine/ParameterEntry.h"
#include "engine/RenderPipeline.h"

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

    ParameterEntry entry; // audio thread only: render's view of the parameter storage
    RenderPipeline pipeline;
};
