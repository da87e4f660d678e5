// One function per Audio Unit selector, shared by the plug-in interface's Lookup and the
// Component Manager dispatch. Each checks its pointers and catches everything.
#include "AUPlugInDispatch.h"

#include <cstring>

namespace dispatch {

// Carries each Audio Unit call from either of two entry paths to the AUBase object that serves it.
// A host using the plug-in interface gets a function from Lookup and calls it with self, which
// Instance turns into the object. A Component Manager call arrives at ComponentEntryDispatch with
// the object already known and its arguments packed in words. Both paths meet in the functions of
// namespace dispatch, which check pointers and turn exceptions into a status. A new selector needs
// an entry in Lookup, ArgumentCount and the dispatch switch alike. Instance's cast is unchecked,
// so self has to belong to an AUBase.
AUBase* Instance(void* self) {
    return static_cast<AUBase*>(ComponentBase::FromPlugIn(self));
}

OSStatus Initialize(AUBase* au) {
    return AUCatchToStatus([&]() -> OSStatus { return au->DoInitialize(); });
}

// DoCleanup's result isn't consulted: the call reports noErr unless something throws.
OSStatus Uninitialize(AUBase* au) {
    return AUCatchToStatus([&]() -> OSStatus {
        au->DoCleanup();
        return noErr;
    });
}

// Both outputs are optional. The locals give the object something to write to when the caller
// passes null, and the caller's variables stay unchanged on failure.
OSStatus GetPropertyInfo(AUBase* au, AudioUnitPropertyID id, AudioUnitScope scope,
                         AudioUnitElement element, UInt32* outDataSize, Boolean* outWritable) {
    return AUCatchToStatus([&]() -> OSStatus {
        UInt32 size = 0;
        bool writable = false;
        const OSStatus status = au->DispatchGetPropertyInfo(id, scope, element, size, writable);
        if (status == noErr) {
            if (outDataSize != nullptr) {
                *outDataSize = size;
            }
            if (outWritable != nullptr) {
                *outWritable = writable ? 1 : 0;
            }
        }
        return status;
    });
}

// Works in a fixed order: ask the object for the value's size, answer a size-only query, refuse a
// buffer that is too small, then fetch. For a 4-byte value, *ioDataSize of 2 is refused, while 16
// is accepted and comes back as 4.
OSStatus GetProperty(AUBase* au, AudioUnitPropertyID id, AudioUnitScope scope,
                     AudioUnitElement element, void* outData, UInt32* ioDataSize) {
    // The size is needed in both uses, as the buffer's capacity on the way in and the value's size
    // on the way out, so it can't be left out even when outData is null.
    if (ioDataSize == nullptr) {
        return kAudio_ParamError;
    }
    return AUCatchToStatus([&]() -> OSStatus {
        UInt32 size = 0;
        bool writable = false;
        OSStatus status = au->DispatchGetPropertyInfo(id, scope, element, size, writable);
        if (status != noErr) {
            return status;
        }
        if (outData == nullptr) {
            *ioDataSize = size; // asks for the size only
            return noErr;
        }
        if (*ioDataSize < size) {
            // Some values hand out objects; a partial copy would leak or tear them.
            return static_cast<OSStatus>(kAudio_ParamError);
        }
        // DispatchGetProperty isn't told the buffer's size, so the comparison above is what keeps
        // it from writing past the end. It relies on the size from DispatchGetPropertyInfo being
        // what the getter really writes.
        status = au->DispatchGetProperty(id, scope, element, outData);
        if (status == noErr) {
            *ioDataSize = size;
        }
        return status;
    });
}

OSStatus SetProperty(AUBase* au, AudioUnitPropertyID id, AudioUnitScope scope,
                     AudioUnitElement element, const void* inData, UInt32 inDataSize) {
    // Null data is refused even with a size of 0, so a property can't be cleared by passing null.
    if (inData == nullptr) {
        return kAudio_ParamError;
    }
    return AUCatchToStatus([&]() -> OSStatus {
        return au->DispatchSetProperty(id, scope, element, inData, inDataSize);
    });
}

OSStatus GetParameter(AUBase* au, AudioUnitParameterID id, AudioUnitScope scope,
                      AudioUnitElement element, AudioUnitParameterValue* outValue) {
    // The value goes to the object by reference, so null has to be caught before the pointer is
    // dereferenced.
    if (outValue == nullptr) {
        return kAudio_ParamError;
    }
    return AUCatchToStatus(
        [&]() -> OSStatus { return au->GetParameter(id, scope, element, *outValue); });
}

OSStatus SetParameter(AUBase* au, AudioUnitParameterID id, AudioUnitScope scope,
                      AudioUnitElement element, AudioUnitParameterValue value, UInt32 offset) {
    return AUCatchToStatus(
        [&]() -> OSStatus { return au->SetParameter(id, scope, element, value, offset); });
}

OSStatus Reset(AUBase* au, AudioUnitScope scope, AudioUnitElement element) {
    return AUCatchToStatus([&]() -> OSStatus { return au->DoReset(scope, element); });
}

OSStatus AddPropertyListener(AUBase* au, AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc,
                             void* userData) {
    return AUCatchToStatus(
        [&]() -> OSStatus { return au->AddPropertyListener(id, proc, userData); });
}

// This selector carries no user data, so null goes along with false to say that it isn't to be
// compared. The WithUserData form below passes the caller's pointer and true.
OSStatus RemovePropertyListener(AUBase* au, AudioUnitPropertyID id,
                                AudioUnitPropertyListenerProc proc) {
    return AUCatchToStatus(
        [&]() -> OSStatus { return au->RemovePropertyListener(id, proc, nullptr, false); });
}

OSStatus RemovePropertyListenerWithUserData(AUBase* au, AudioUnitPropertyID id,
                                            AudioUnitPropertyListenerProc proc, void* userData) {
    return AUCatchToStatus(
        [&]() -> OSStatus { return au->RemovePropertyListener(id, proc, userData, true); });
}

// The time stamp and buffer list are required because both are dereferenced for DoRender. The
// flags are optional.
OSStatus Render(AUBase* au, AudioUnitRenderActionFlags* ioActionFlags,
                const AudioTimeStamp* timeStamp, UInt32 bus, UInt32 nFrames,
                AudioBufferList* ioData) {
    if (timeStamp == nullptr || ioData == nullptr) {
        return kAudio_ParamError;
    }
    return AUCatchToStatus([&]() -> OSStatus {
        // Stands in when the caller gives no flags, since DoRender needs a reference it can write
        // to. Whatever it leaves here is dropped.
        AudioUnitRenderActionFlags none = 0;
        return au->DoRender(ioActionFlags != nullptr ? *ioActionFlags : none, *timeStamp, bus,
                            nFrames, *ioData);
    });
}

OSStatus AddRenderNotify(AUBase* au, AURenderCallback proc, void* refCon) {
    return AUCatchToStatus([&]() -> OSStatus { return au->SetRenderNotification(proc, refCon); });
}

OSStatus RemoveRenderNotify(AUBase* au, AURenderCallback proc, void* refCon) {
    return AUCatchToStatus(
        [&]() -> OSStatus { return au->RemoveRenderNotification(proc, refCon); });
}

OSStatus ScheduleParameters(AUBase* au, const AudioUnitParameterEvent* events, UInt32 numEvents) {
    return AUCatchToStatus([&]() -> OSStatus { return au->ScheduleParameter(events, numEvents); });
}

} // namespace dispatch

namespace {
using namespace dispatch;

// ---- the plug-in interface: self is the factory record ----

OSStatus AUMethodInitialize(void* self) {
    // This and the functions below only turn self into the object and pass the rest on, so pointer
    // checks belong in the dispatch functions, where the Component Manager path gets them too.
    return Initialize(Instance(self));
}
OSStatus AUMethodUninitialize(void* self) {
    return Uninitialize(Instance(self));
}
OSStatus AUMethodGetPropertyInfo(void* self, AudioUnitPropertyID id, AudioUnitScope scope,
                                 AudioUnitElement element, UInt32* outDataSize,
                                 Boolean* outWritable) {
    return GetPropertyInfo(Instance(self), id, scope, element, outDataSize, outWritable);
}
OSStatus AUMethodGetProperty(void* self, AudioUnitPropertyID id, AudioUnitScope scope,
                             AudioUnitElement element, void* outData, UInt32* ioDataSize) {
    return GetProperty(Instance(self), id, scope, element, outData, ioDataSize);
}
OSStatus AUMethodSetProperty(void* self, AudioUnitPropertyID id, AudioUnitScope scope,
                             AudioUnitElement element, const void* inData, UInt32 inDataSize) {
    return SetProperty(Instance(self), id, scope, element, inData, inDataSize);
}
OSStatus AUMethodGetParameter(void* self, AudioUnitParameterID id, AudioUnitScope scope,
                              AudioUnitElement element, AudioUnitParameterValue* outValue) {
    return GetParameter(Instance(self), id, scope, element, outValue);
}
OSStatus AUMethodSetParameter(void* self, AudioUnitParameterID id, AudioUnitScope scope,
                              AudioUnitElement element, AudioUnitParameterValue value,
                              UInt32 offset) {
    return SetParameter(Instance(self), id, scope, element, value, offset);
}
OSStatus AUMethodReset(void* self, AudioUnitScope scope, AudioUnitElement element) {
    return Reset(Instance(self), scope, element);
}
OSStatus AUMethodAddPropertyListener(void* self, AudioUnitPropertyID id,
                                     AudioUnitPropertyListenerProc proc, void* userData) {
    return AddPropertyListener(Instance(self), id, proc, userData);
}
OSStatus AUMethodRemovePropertyListener(void* self, AudioUnitPropertyID id,
                                        AudioUnitPropertyListenerProc proc) {
    return RemovePropertyListener(Instance(self), id, proc);
}
OSStatus AUMethodRemovePropertyListenerWithUserData(void* self, AudioUnitPropertyID id,
                                                    AudioUnitPropertyListenerProc proc,
                                                    void* userData) {
    return RemovePropertyListenerWithUserData(Instance(self), id, proc, userData);
}
OSStatus AUMethodRender(void* self, AudioUnitRenderActionFlags* ioActionFlags,
                        const AudioTimeStamp* timeStamp, UInt32 bus, UInt32 nFrames,
                        AudioBufferList* ioData) {
    return Render(Instance(self), ioActionFlags, timeStamp, bus, nFrames, ioData);
}
OSStatus AUMethodAddRenderNotify(void* self, AURenderCallback proc, void* refCon) {
    return AddRenderNotify(Instance(self), proc, refCon);
}
OSStatus AUMethodRemoveRenderNotify(void* self, AURenderCallback proc, void* refCon) {
    return RemoveRenderNotify(Instance(self), proc, refCon);
}
OSStatus AUMethodScheduleParameters(void* self, const AudioUnitParameterEvent* events,
                                    UInt32 numEvents) {
    return ScheduleParameters(Instance(self), events, numEvents);
}

// Erases the function's type so that Lookup can return every method as one pointer type. The
// caller casts it back by selector, so the compiler can't catch a mismatch: each AUMethod
// signature has to be exactly the one its selector calls for.
template <typename Fn> AudioComponentMethod Method(Fn fn) {
    return reinterpret_cast<AudioComponentMethod>(fn);
}

// ---- the Component Manager: arguments are words of the parameter block ----

struct Words {
    // Borrowed, not copied: the block has to outlive this object, and it has to be non-null
    // because the readers below don't test it.
    const ComponentParameters* params;
    // paramSize counts bytes and each argument takes one long: with 8-byte longs, five arguments
    // need 40. The readers below don't check bounds, so this test has to come first.
    bool Has(unsigned count) const { return params->paramSize >= count * sizeof(long); }
    template <typename T> T Pointer(unsigned i) const {
        return reinterpret_cast<T>(params->params[i]);
    }
    // Keeps the low 32 bits of the word, so upper bits in a wider long don't matter.
    UInt32 U32(unsigned i) const { return static_cast<UInt32>(params->params[i]); }
    // The word holds the float's bit pattern, not its numeric value. 0x3F800000 has to come out as
    // 1.0, where a plain conversion would give 1065353216, so the bits are copied.
    Float32 F32(unsigned i) const {
        const UInt32 bits = U32(i);
        Float32 value;
        std::memcpy(&value, &bits, sizeof(value));
        return value;
    }
};

// Argument words each served selector needs.
unsigned ArgumentCount(SInt16 selector) {
    // Each count is one more than the highest word index the selector's case reads in
    // ComponentEntryDispatch: render reads words 0 to 4 and so needs 5. The two have to change
    // together.
    switch (selector) {
    case kAudioUnitInitializeSelect:
    case kAudioUnitUninitializeSelect:
        return 0;
    case kAudioUnitResetSelect:
    case kAudioUnitAddRenderNotifySelect:
    case kAudioUnitRemoveRenderNotifySelect:
    case kAudioUnitScheduleParametersSelect:
    case kAudioUnitRemovePropertyListenerSelect:
        return 2;
    case kAudioUnitAddPropertyListenerSelect:
    case kAudioUnitRemovePropertyListenerWithUserDataSelect:
        return 3;
    case kAudioUnitGetPropertyInfoSelect:
    case kAudioUnitGetPropertySelect:
    case kAudioUnitSetPropertySelect:
    case kAudioUnitSetParameterSelect:
    case kAudioUnitRenderSelect:
        return 5;
    case kAudioUnitGetParameterSelect:
        return 4;
    // A selector added elsewhere but not here would land on 0, which any block satisfies, and its
    // words would then be read without a size check.
    default:
        return 0;
    }
}

} // namespace

// Null means the selector isn't served. AUBaseServesSelector relies on that, so adding a case here
// also makes the Component Manager path accept the selector.
AudioComponentMethod AUBaseLookup::Lookup(SInt16 selector) {
    switch (selector) {
    case kAudioUnitInitializeSelect:
        return Method(AUMethodInitialize);
    case kAudioUnitUninitializeSelect:
        return Method(AUMethodUninitialize);
    case kAudioUnitGetPropertyInfoSelect:
        return Method(AUMethodGetPropertyInfo);
    case kAudioUnitGetPropertySelect:
        return Method(AUMethodGetProperty);
    case kAudioUnitSetPropertySelect:
        return Method(AUMethodSetProperty);
    case kAudioUnitGetParameterSelect:
        return Method(AUMethodGetParameter);
    case kAudioUnitSetParameterSelect:
        return Method(AUMethodSetParameter);
    case kAudioUnitResetSelect:
        return Method(AUMethodReset);
    case kAudioUnitAddPropertyListenerSelect:
        return Method(AUMethodAddPropertyListener);
    case kAudioUnitRemovePropertyListenerSelect:
        return Method(AUMethodRemovePropertyListener);
    case kAudioUnitRenderSelect:
        return Method(AUMethodRender);
    case kAudioUnitAddRenderNotifySelect:
        return Method(AUMethodAddRenderNotify);
    case kAudioUnitRemoveRenderNotifySelect:
        return Method(AUMethodRemoveRenderNotify);
    case kAudioUnitScheduleParametersSelect:
        return Method(AUMethodScheduleParameters);
    case kAudioUnitRemovePropertyListenerWithUserDataSelect:
        return Method(AUMethodRemovePropertyListenerWithUserData);
    default:
        return nullptr;
    }
}

// Answers the can-do query and also guards the dispatch below, so the two agree on what is served,
// open excepted. The four component selectors are listed here because Lookup has no method for
// them.
bool AUBaseServesSelector(SInt16 selector) {
    switch (selector) {
    case kComponentOpenSelect:
    case kComponentCloseSelect:
    case kComponentCanDoSelect:
    case kComponentVersionSelect:
        return true;
    default:
        return AUBaseLookup::Lookup(selector) != nullptr;
    }
}

// The order of the checks matters. Can-do is answered before au is tested because it needs no
// instance, an unknown selector is reported ahead of a missing instance, and the argument count is
// checked before any word is read for an Audio Unit selector.
OSStatus AUBase::ComponentEntryDispatch(ComponentParameters* params, AUBase* au) {
    if (params == nullptr) {
        return kAudio_ParamError;
    }
    const Words w{params};
    const SInt16 selector = params->what;
    if (selector == kComponentCanDoSelect) {
        // The result is a yes or no, 1 or 0, and not a status. A block too short to hold the
        // queried selector gets 0.
        return w.Has(1) && AUBaseServesSelector(static_cast<SInt16>(params->params[0])) ? 1 : 0;
    }
    // Open counts as served in a can-do query but is refused here, because this function works on
    // an existing instance and creates none.
    if (!AUBaseServesSelector(selector) || selector == kComponentOpenSelect) {
        return badComponentSelector;
    }
    if (au == nullptr) {
        return badComponentInstance;
    }
    if (selector == kComponentCloseSelect) {
        return AUCatchToStatus([&]() -> OSStatus {
            // PreDestructor has to run while the object is still whole: once delete begins,
            // virtual calls no longer reach the derived class. Nothing may use au after this case.
            au->PreDestructor();
            delete au;
            return noErr;
        });
    }
    // The version number itself travels in the return value, so a nonzero result here isn't an
    // error.
    if (selector == kComponentVersionSelect) {
        return AUCatchToStatus([&]() -> OSStatus { return static_cast<OSStatus>(au->Version()); });
    }
    if (!w.Has(ArgumentCount(selector))) {
        return kAudio_ParamError;
    }
    switch (selector) {
    case kAudioUnitInitializeSelect:
        // The dispatch:: prefix is needed: inside an AUBase member, plain Initialize would name
        // the class's own method and skip both DoInitialize and the exception guard. The same goes
        // for the other names that AUBase shares.
        return dispatch::Initialize(au);
    case kAudioUnitUninitializeSelect:
        return dispatch::Uninitialize(au);
    case kAudioUnitGetPropertyInfoSelect:
        return dispatch::GetPropertyInfo(au, w.U32(0), w.U32(1), w.U32(2), w.Pointer<UInt32*>(3),
                                         w.Pointer<Boolean*>(4));
    case kAudioUnitGetPropertySelect:
        return dispatch::GetProperty(au, w.U32(0), w.U32(1), w.U32(2), w.Pointer<void*>(3),
                                     w.Pointer<UInt32*>(4));
    case kAudioUnitSetPropertySelect:
        return dispatch::SetProperty(au, w.U32(0), w.U32(1), w.U32(2), w.Pointer<const void*>(3),
                                     w.U32(4));
    case kAudioUnitGetParameterSelect:
        return dispatch::GetParameter(au, w.U32(0), w.U32(1), w.U32(2),
                                      w.Pointer<AudioUnitParameterValue*>(3));
    case kAudioUnitSetParameterSelect:
        // The value in word 3 goes through F32 because it is a float; reading it with U32 would
        // pass the bit pattern on as a huge number.
        return dispatch::SetParameter(au, w.U32(0), w.U32(1), w.U32(2), w.F32(3), w.U32(4));
    case kAudioUnitResetSelect:
        return dispatch::Reset(au, w.U32(0), w.U32(1));
    case kAudioUnitAddPropertyListenerSelect:
        return dispatch::AddPropertyListener(
            au, w.U32(0), w.Pointer<AudioUnitPropertyListenerProc>(1), w.Pointer<void*>(2));
    case kAudioUnitRemovePropertyListenerSelect:
        return dispatch::RemovePropertyListener(au, w.U32(0),
                                                w.Pointer<AudioUnitPropertyListenerProc>(1));
    case kAudioUnitRemovePropertyListenerWithUserDataSelect:
        return RemovePropertyListenerWithUserData(
            au, w.U32(0), w.Pointer<AudioUnitPropertyListenerProc>(1), w.Pointer<void*>(2));
    case kAudioUnitRenderSelect:
        return dispatch::Render(au, w.Pointer<AudioUnitRenderActionFlags*>(0),
                                w.Pointer<const AudioTimeStamp*>(1), w.U32(2), w.U32(3),
                                w.Pointer<AudioBufferList*>(4));
    case kAudioUnitAddRenderNotifySelect:
        return dispatch::AddRenderNotify(au, w.Pointer<AURenderCallback>(0), w.Pointer<void*>(1));
    case kAudioUnitRemoveRenderNotifySelect:
        return dispatch::RemoveRenderNotify(au, w.Pointer<AURenderCallback>(0),
                                            w.Pointer<void*>(1));
    case kAudioUnitScheduleParametersSelect:
        return dispatch::ScheduleParameters(au, w.Pointer<const AudioUnitParameterEvent*>(0),
                                            w.U32(1));
    // Selectors that aren't served have already been turned away above, so this is reached only if
    // Lookup gains a selector that has no case here.
    default:
        return badComponentSelector;
    }
}
