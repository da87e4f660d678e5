// The calls a host makes on an instance. Each finds the instance's plug-in interface, asks
// its Lookup for the selector's method and calls it with the interface as self and the host's
// arguments in the host's order. Nothing here allocates or locks: render comes through too.
#include "Components.h"

namespace {

// Resolves the handle to a live record, asks the plug-in's Lookup for the method behind the
// selector and calls it. Args is deduced from what each wrapper passes and goes by value, so a
// wrapper's argument order must match its Method alias; the alias alone fixes the types the
// plug-in receives. The method's own status goes back to the host unchanged.
template <class Method, class... Args>
OSStatus call(AudioComponentInstance unit, SInt16 selector, Args... args) {
    // The handle is looked up in the instance table first, so a null or foreign handle, or a
    // disposed one whose record has not been reused, ends in paramErr before any plug-in pointer
    // is followed.
    at::Instance* record = at::instance(unit);
    if (!record) return paramErr;
    AudioComponentPlugInInterface* plugin = record->plugin;
    // AudioComponentInstanceNew refuses an interface without a Lookup, so a live record has one to
    // call here.
    AudioComponentMethod method = plugin->Lookup(selector);
    // A null method means the plug-in does not offer this selector. The host can tell that apart
    // from a bad handle, which gives paramErr.
    if (!method) return kAudioComponentErr_BadSelector;
    // Called through its exact type, never through the variadic one: float arguments must not
    // be promoted.
    return reinterpret_cast<Method>(method)(plugin, args...);
}

using InitializeMethod = OSStatus (*)(void*);
using GetPropertyInfoMethod = OSStatus (*)(void*, AudioUnitPropertyID, AudioUnitScope,
                                           AudioUnitElement, UInt32*, Boolean*);
using GetPropertyMethod = OSStatus (*)(void*, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement,
                                       void*, UInt32*);
using SetPropertyMethod = OSStatus (*)(void*, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement,
                                       const void*, UInt32);
using PropertyListenerMethod = OSStatus (*)(void*, AudioUnitPropertyID,
                                            AudioUnitPropertyListenerProc, void*);
using RenderNotifyMethod = OSStatus (*)(void*, AURenderCallback, void*);
using GetParameterMethod = OSStatus (*)(void*, AudioUnitParameterID, AudioUnitScope,
                                        AudioUnitElement, AudioUnitParameterValue*);
using SetParameterMethod = OSStatus (*)(void*, AudioUnitParameterID, AudioUnitScope,
                                        AudioUnitElement, AudioUnitParameterValue, UInt32);
using ScheduleParametersMethod = OSStatus (*)(void*, const AudioUnitParameterEvent*, UInt32);
using RenderMethod = OSStatus (*)(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                                  UInt32, AudioBufferList*);
using ResetMethod = OSStatus (*)(void*, AudioUnitScope, AudioUnitElement);

} // namespace

// Initialize and Uninitialize take nothing but self, so both use InitializeMethod and differ only
// in the selector.
OSStatus AudioUnitInitialize(AudioUnit inUnit) {
    return call<InitializeMethod>(inUnit, kAudioUnitInitializeSelect);
}

OSStatus AudioUnitUninitialize(AudioUnit inUnit) {
    return call<InitializeMethod>(inUnit, kAudioUnitUninitializeSelect);
}

OSStatus AudioUnitGetPropertyInfo(AudioUnit inUnit, AudioUnitPropertyID inID,
                                  AudioUnitScope inScope, AudioUnitElement inElement,
                                  UInt32* outDataSize, Boolean* outWritable) {
    // Both out pointers are passed on as the host gave them, null included; the plug-in's method
    // has to deal with that.
    return call<GetPropertyInfoMethod>(inUnit, kAudioUnitGetPropertyInfoSelect, inID, inScope,
                                       inElement, outDataSize, outWritable);
}

OSStatus AudioUnitGetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, void* outData, UInt32* ioDataSize) {
    // The size travels as a pointer here, so the method can change it, while the set call passes
    // its size by value. That is why the two have separate aliases.
    return call<GetPropertyMethod>(inUnit, kAudioUnitGetPropertySelect, inID, inScope, inElement,
                                   outData, ioDataSize);
}

OSStatus AudioUnitSetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, const void* inData, UInt32 inDataSize) {
    return call<SetPropertyMethod>(inUnit, kAudioUnitSetPropertySelect, inID, inScope, inElement,
                                   inData, inDataSize);
}

OSStatus AudioUnitAddPropertyListener(AudioUnit inUnit, AudioUnitPropertyID inID,
                                      AudioUnitPropertyListenerProc inProc, void* inProcUserData) {
    // Adding and removing a listener take the same parameters, so they share
    // PropertyListenerMethod.
    return call<PropertyListenerMethod>(inUnit, kAudioUnitAddPropertyListenerSelect, inID, inProc,
                                        inProcUserData);
}

OSStatus AudioUnitRemovePropertyListenerWithUserData(AudioUnit inUnit, AudioUnitPropertyID inID,
                                                     AudioUnitPropertyListenerProc inProc,
                                                     void* inProcUserData) {
    // The user data is part of the request, so the plug-in can tell apart two registrations of one
    // procedure.
    return call<PropertyListenerMethod>(inUnit, kAudioUnitRemovePropertyListenerWithUserDataSelect,
                                        inID, inProc, inProcUserData);
}

OSStatus AudioUnitAddRenderNotify(AudioUnit inUnit, AURenderCallback inProc, void* inProcUserData) {
    return call<RenderNotifyMethod>(inUnit, kAudioUnitAddRenderNotifySelect, inProc,
                                    inProcUserData);
}

OSStatus AudioUnitRemoveRenderNotify(AudioUnit inUnit, AURenderCallback inProc,
                                     void* inProcUserData) {
    return call<RenderNotifyMethod>(inUnit, kAudioUnitRemoveRenderNotifySelect, inProc,
                                    inProcUserData);
}

OSStatus AudioUnitGetParameter(AudioUnit inUnit, AudioUnitParameterID inID, AudioUnitScope inScope,
                               AudioUnitElement inElement, AudioUnitParameterValue* outValue) {
    return call<GetParameterMethod>(inUnit, kAudioUnitGetParameterSelect, inID, inScope, inElement,
                                    outValue);
}

OSStatus AudioUnitSetParameter(AudioUnit inUnit, AudioUnitParameterID inID, AudioUnitScope inScope,
                               AudioUnitElement inElement, AudioUnitParameterValue inValue,
                               UInt32 inBufferOffsetInFrames) {
    // inValue is a float and SetParameterMethod declares it as one. Called through a variadic type
    // it would be widened to double, and the plug-in would read a wrong value.
    return call<SetParameterMethod>(inUnit, kAudioUnitSetParameterSelect, inID, inScope, inElement,
                                    inValue, inBufferOffsetInFrames);
}

OSStatus AudioUnitScheduleParameters(AudioUnit inUnit, const AudioUnitParameterEvent* inEvents,
                                     UInt32 inNumParamEvents) {
    // The events are passed by pointer and not copied here, so the host's array has to stay valid
    // at least until the call returns.
    return call<ScheduleParametersMethod>(inUnit, kAudioUnitScheduleParametersSelect, inEvents,
                                          inNumParamEvents);
}

OSStatus AudioUnitRender(AudioUnit inUnit, AudioUnitRenderActionFlags* ioActionFlags,
                         const AudioTimeStamp* inTimeStamp, UInt32 inOutputBusNumber,
                         UInt32 inNumberFrames, AudioBufferList* ioData) {
    // On the render thread the cost before the plug-in's own code is a scan of at most 64 chunk
    // addresses, one Lookup and one indirect call.
    return call<RenderMethod>(inUnit, kAudioUnitRenderSelect, ioActionFlags, inTimeStamp,
                              inOutputBusNumber, inNumberFrames, ioData);
}

OSStatus AudioUnitReset(AudioUnit inUnit, AudioUnitScope inScope, AudioUnitElement inElement) {
    return call<ResetMethod>(inUnit, kAudioUnitResetSelect, inScope, inElement);
}
