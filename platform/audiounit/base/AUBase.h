// The base of every Audio Unit instance: scopes and elements, the property table a host
// reads and writes, parameter access and scheduled parameter events, saved state, the
// render framing with its checks, and the listener and notification lists. Subclasses
// override the virtual operations; the Dispatch*/Do* members are what the entry points call.
#pragma once

#include "AUCallbackList.h"
#include "AUScopeElement.h"
#include "ComponentBase.h"

#include <AudioUnit/AudioUnit.h>
#include <CoreFoundation/CFBase.h>

#include <atomic>
#include <vector>

class AUBase : public ComponentBase {
  public:
    static constexpr UInt32 kDefaultMaxFramesPerSlice = 1156;
    // Keeps the I/O buffers that Initialize allocates within reason.
    static constexpr UInt32 kLargestMaxFramesPerSlice = 65536;
    static constexpr UInt32 kScheduledEventCapacity = 256;

    AUBase(AudioComponentInstance inInstance, UInt32 numInputElements, UInt32 numOutputElements);
    ~AUBase() override;

    void PostConstructor() override;
    void PreDestructor() override;

    // Creates the scopes' elements once; later calls do nothing.
    void CreateElements();

    // The Component Manager dispatch of every selector but Open (obj: the instance's storage).
    static OSStatus ComponentEntryDispatch(ComponentParameters* params, AUBase* obj);

    // ---- entry operations (called by the dispatchers) ----
    OSStatus DoInitialize();
    void DoCleanup();
    OSStatus DoReset(AudioUnitScope scope, AudioUnitElement element);
    OSStatus DispatchGetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope,
                                     AudioUnitElement element, UInt32& outDataSize,
                                     bool& outWritable);
    OSStatus DispatchGetProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                 AudioUnitElement element, void* outData);
    OSStatus DispatchSetProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                 AudioUnitElement element, const void* inData, UInt32 inDataSize);
    OSStatus DoRender(AudioUnitRenderActionFlags& ioActionFlags, const AudioTimeStamp& timeStamp,
                      UInt32 bus, UInt32 nFrames, AudioBufferList& ioData);
    OSStatus ScheduleParameter(const AudioUnitParameterEvent* events, UInt32 numEvents);
    OSStatus AddPropertyListener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc,
                                 void* userData);
    OSStatus RemovePropertyListener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc,
                                    void* userData, bool matchUserData);
    OSStatus SetRenderNotification(AURenderCallback proc, void* refCon);
    OSStatus RemoveRenderNotification(AURenderCallback proc, void* refCon);

    // ---- overridable operations ----
    virtual OSStatus Initialize() { return noErr; }
    virtual void Cleanup() {}
    virtual OSStatus Reset(AudioUnitScope scope, AudioUnitElement element);
    virtual OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope,
                                     AudioUnitElement element, UInt32& outDataSize,
                                     bool& outWritable);
    virtual OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                 AudioUnitElement element, void* outData);
    virtual OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                 AudioUnitElement element, const void* inData, UInt32 inDataSize);
    virtual OSStatus GetParameter(AudioUnitParameterID id, AudioUnitScope scope,
                                  AudioUnitElement element, AudioUnitParameterValue& outValue);
    virtual OSStatus SetParameter(AudioUnitParameterID id, AudioUnitScope scope,
                                  AudioUnitElement element, AudioUnitParameterValue value,
                                  UInt32 bufferOffsetInFrames);
    virtual OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id,
                                      AudioUnitParameterInfo& outInfo);
    virtual OSStatus GetParameterValueStrings(AudioUnitScope scope, AudioUnitParameterID id,
                                              CFArrayRef* outStrings);
    virtual OSStatus SaveState(CFPropertyListRef* outData);
    virtual OSStatus RestoreState(CFPropertyListRef plist);
    // Whether RestoreState takes a state saved by a component of this subtype: its own only,
    // unless a subclass shares its parameters with another component.
    virtual bool AcceptsStateOfSubtype(OSType subtype) const {
        return subtype == GetComponentDescription().componentSubType;
    }
    virtual bool SupportsTail() { return false; }
    virtual Float64 GetTailTime() { return 0.0; }
    virtual Float64 GetLatency() { return 0.0; }
    // The channel table; 0 (no table) means any count with as many outputs as inputs.
    virtual UInt32 SupportedNumChannels(const AUChannelInfo** outInfo);
    virtual OSStatus ChangeStreamFormat(AudioUnitScope scope, AudioUnitElement element,
                                        const AudioStreamBasicDescription& format);
    // Renders nFrames into the output element's buffer list.
    virtual OSStatus Render(AudioUnitRenderActionFlags& ioActionFlags,
                            const AudioTimeStamp& timeStamp, UInt32 nFrames);
    virtual bool CanScheduleParameters() const = 0;
    // Called once per slice by ProcessForScheduledParams.
    virtual OSStatus ProcessScheduledSlice(void* userData, UInt32 startFrame, UInt32 sliceFrames,
                                           UInt32 totalFrames);

    // ---- for subclasses ----
    bool IsInitialized() const { return mInitialized.load(std::memory_order_acquire); }
    AUScope& GetScope(AudioUnitScope scope); // throws kAudioUnitErr_InvalidScope
    AUElement& GetElement(AudioUnitScope scope, AudioUnitElement element) {
        return GetScope(scope).SafeGetElement(element);
    }
    AUElement* Globals() { return mGlobalScope.GetElement(0); }
    AUScope& Inputs() { return mInputScope; }
    AUScope& Outputs() { return mOutputScope; }
    AUInputElement& GetInput(AudioUnitElement element);
    AUOutputElement& GetOutput(AudioUnitElement element);
    const AudioStreamBasicDescription& GetStreamFormat(AudioUnitScope scope,
                                                       AudioUnitElement element);
    UInt32 GetMaxFramesPerSlice() const {
        return mMaxFramesPerSlice.load(std::memory_order_relaxed);
    }
    CFStringRef GetPresetName() const { return mPresetName; }

    // Tells every listener of this property.
    void PropertyChanged(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element);

    // Splits nFrames at the offsets of the events scheduled for this call, applies the events
    // of each slice to the parameter storage before it, and calls ProcessScheduledSlice.
    OSStatus ProcessForScheduledParams(UInt32 nFrames, void* userData);
    bool HasScheduledEvents() const { return mNumScheduled != 0; }

  private:
    struct PropertyListener {
        AudioUnitPropertyID id;
        AudioUnitPropertyListenerProc proc;
        void* userData;
        bool operator==(const PropertyListener&) const = default;
    };
    struct RenderNotification {
        AURenderCallback proc;
        void* refCon;
        bool operator==(const RenderNotification&) const = default;
    };

    OSStatus CheckRenderArguments(UInt32 bus, UInt32 nFrames, const AudioBufferList& ioData);
    void ApplyEvent(const AudioUnitParameterEvent& event);
    void NotifyRender(AudioUnitRenderActionFlags flags, const AudioTimeStamp& timeStamp, UInt32 bus,
                      UInt32 nFrames, AudioBufferList& ioData);
    OSStatus CheckChannelTable();

    UInt32 mInitialInputs;
    UInt32 mInitialOutputs;
    bool mElementsCreated = false;
    AUScope mGlobalScope;
    AUScope mInputScope;
    AUScope mOutputScope;
    std::atomic<bool> mInitialized{false};
    std::atomic<UInt32> mMaxFramesPerSlice{kDefaultMaxFramesPerSlice};
    CFStringRef mPresetName;
    AUCallbackList<PropertyListener> mPropertyListeners;
    AUCallbackList<RenderNotification> mRenderNotifications;
    // Scheduled events for the next render call; fixed room, so render never allocates.
    AudioUnitParameterEvent mScheduled[kScheduledEventCapacity];
    UInt32 mNumScheduled = 0;
};
