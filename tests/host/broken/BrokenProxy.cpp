// A deliberately broken effect, built only for the tests of `vrell validate`: a component
// that wraps a real instance of the built effect and forwards every call to it through the
// host-side services, except for one planted fault:
//   BROKEN_EXTRA_CHANNELS  Initialize also "accepts" 2 in 1 out, which its table doesn't list;
//   BROKEN_ALLOCATES       every render call allocates on the heap.
// Everything else (parameters, class info, render) is the real effect's, so the validator
// should fail exactly the check the fault belongs to.
#include <AudioToolbox/AudioToolbox.h>
#include <CoreFoundation/CoreFoundation.h>

#include "engine/Product.h"

#include <cstdlib>
#include <new>

#ifndef REAL_BUNDLE
#error "REAL_BUNDLE: path of the effect bundle to wrap"
#endif
#ifndef PROXY_SUBTYPE
#error "PROXY_SUBTYPE: this component's subtype code"
#endif

namespace {
// Presents the audio component interface to a host and answers it with a second instance, held in
// `inner`. The factory returns the address of `iface`, and the host passes that same pointer back
// to each method, so `iface` must stay the first member for self() to cast it to a Proxy. Open
// creates the inner instance before the methods found through Lookup can use it, and Close
// disposes of it and frees the Proxy. Saved state is the one property rewritten on the way, in
// opposite directions for reading and writing. `fakeInitialized` links Initialize, Uninitialize
// and Render: it marks an initialization the inner instance refused.
struct Proxy {
    AudioComponentPlugInInterface iface;
    AudioUnit inner = nullptr;
    bool fakeInitialized = false;
};

Proxy* self(void* p) {
    return static_cast<Proxy*>(p);
}

// The saved state names the component it belongs to; translate between the two subtypes.
CFPropertyListRef withSubtype(CFPropertyListRef state, OSType from, OSType to) {
    // The caller owns one reference to whatever comes back, changed or not, hence the CFRetain on
    // the paths that return the state itself. Null stays null, and a state that is not a
    // dictionary passes through for the real effect to judge.
    if (!state || CFGetTypeID(state) != CFDictionaryGetTypeID())
        return state ? CFRetain(state) : nullptr;
    CFStringRef key = CFSTR("subtype");
    auto number =
        static_cast<CFNumberRef>(CFDictionaryGetValue(static_cast<CFDictionaryRef>(state), key));
    SInt64 value = 0;
    // The type is checked before the number is read. A subtype other than `from` leaves the state
    // as it is, so a state belonging to some third component is not relabelled as one the receiver
    // would take for its own. The cast to OSType compares only the low 32 bits, so a code stored
    // as a negative number still matches.
    if (!number || CFGetTypeID(number) != CFNumberGetTypeID() ||
        (CFNumberGetValue(number, kCFNumberSInt64Type, &value), static_cast<OSType>(value) != from))
        return CFRetain(state);
    // The state may be shared or immutable, so the change goes into a copy; capacity 0 sets no
    // limit on its size.
    CFMutableDictionaryRef copy =
        CFDictionaryCreateMutableCopy(nullptr, 0, static_cast<CFDictionaryRef>(state));
    SInt64 replaced = to;
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt64Type, &replaced);
    CFDictionarySetValue(copy, key, n);
    // The dictionary keeps its own reference to the number, so the one from CFNumberCreate is
    // given up here.
    CFRelease(n);
    return copy;
}

OSStatus Initialize(void* p) {
    // The real effect is asked first, and its answer stands unless the planted fault below
    // replaces it.
    OSStatus s = AudioUnitInitialize(self(p)->inner);
#ifdef BROKEN_EXTRA_CHANNELS
    // Only a refusal is looked at, so layouts the effect does support are initialized for real and
    // render normally.
    if (s != noErr) {
        AudioStreamBasicDescription in{}, out{};
        UInt32 size = sizeof in;
        AudioUnitGetProperty(self(p)->inner, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input,
                             0, &in, &size);
        // The size is both input and output of AudioUnitGetProperty, so it is set again before the
        // second query.
        size = sizeof out;
        AudioUnitGetProperty(self(p)->inner, kAudioUnitProperty_StreamFormat,
                             kAudioUnitScope_Output, 0, &out, &size);
        // With 2 in 1 out the refusal turns into noErr; with 3 in 1 out neither branch applies and
        // the effect's own error is returned. Both formats start zeroed, so a query that writes
        // nothing leaves 0 channels and matches nothing.
        if (in.mChannelsPerFrame == 2 && out.mChannelsPerFrame == 1) {
            self(p)->fakeInitialized = true;
            return noErr;
        }
    }
#endif
    return s;
}

OSStatus Uninitialize(void* p) {
    // Cleared before forwarding, so that a later Initialize with a supported layout is not held
    // back in Render by an earlier pretended one.
    self(p)->fakeInitialized = false;
    return AudioUnitUninitialize(self(p)->inner);
}

OSStatus GetPropertyInfo(void* p, AudioUnitPropertyID id, AudioUnitScope scope,
                         AudioUnitElement element, UInt32* size, Boolean* writable) {
    return AudioUnitGetPropertyInfo(self(p)->inner, id, scope, element, size, writable);
}

OSStatus GetProperty(void* p, AudioUnitPropertyID id, AudioUnitScope scope,
                     AudioUnitElement element, void* data, UInt32* size) {
    OSStatus s = AudioUnitGetProperty(self(p)->inner, id, scope, element, data, size);
    // A host reading the state must find the proxy's subtype in it, not the real effect's. The
    // caller owns the list it receives, so the original reference is released here and the
    // translated one takes its place in the same slot.
    if (s == noErr && id == kAudioUnitProperty_ClassInfo && data) {
        auto* slot = static_cast<CFPropertyListRef*>(data);
        CFPropertyListRef translated = withSubtype(*slot, product::kSubtype, PROXY_SUBTYPE);
        CFRelease(*slot);
        *slot = translated;
    }
    return s;
}

OSStatus SetProperty(void* p, AudioUnitPropertyID id, AudioUnitScope scope,
                     AudioUnitElement element, const void* data, UInt32 size) {
    // The reverse of GetProperty: a state saved from this proxy is given the real subtype before
    // the inner instance sees it. Data that is missing or too small to hold a reference falls
    // through to the plain call, which leaves the error to the real effect.
    if (id == kAudioUnitProperty_ClassInfo && data && size >= sizeof(CFPropertyListRef)) {
        CFPropertyListRef translated = withSubtype(*static_cast<const CFPropertyListRef*>(data),
                                                   PROXY_SUBTYPE, product::kSubtype);
        OSStatus s = AudioUnitSetProperty(self(p)->inner, id, scope, element, &translated,
                                          sizeof translated);
        // withSubtype returned a reference of our own, and it is dropped whether or not the set
        // succeeded.
        if (translated) CFRelease(translated);
        return s;
    }
    return AudioUnitSetProperty(self(p)->inner, id, scope, element, data, size);
}

OSStatus GetParameter(void* p, AudioUnitParameterID id, AudioUnitScope scope,
                      AudioUnitElement element, AudioUnitParameterValue* value) {
    return AudioUnitGetParameter(self(p)->inner, id, scope, element, value);
}

OSStatus SetParameter(void* p, AudioUnitParameterID id, AudioUnitScope scope,
                      AudioUnitElement element, AudioUnitParameterValue value, UInt32 offset) {
    return AudioUnitSetParameter(self(p)->inner, id, scope, element, value, offset);
}

OSStatus ScheduleParameters(void* p, const AudioUnitParameterEvent* events, UInt32 count) {
    return AudioUnitScheduleParameters(self(p)->inner, events, count);
}

OSStatus Reset(void* p, AudioUnitScope scope, AudioUnitElement element) {
    return AudioUnitReset(self(p)->inner, scope, element);
}

OSStatus Render(void* p, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* stamp, UInt32 bus,
                UInt32 frames, AudioBufferList* data) {
#ifdef BROKEN_ALLOCATES
    // Through a volatile pointer, so that the compiler cannot drop the pair.
    static float* volatile scratch;
    // The allocation happens on the render thread in each call, before the render itself, and is
    // freed at once, so nothing but the heap traffic differs from the real effect.
    scratch = new float[frames + 1];
    delete[] scratch;
#endif
    // The inner instance was never initialized in this state, so the call is answered here and not
    // passed on.
    if (self(p)->fakeInitialized) return kAudioUnitErr_Uninitialized;
    return AudioUnitRender(self(p)->inner, flags, stamp, bus, frames, data);
}

OSStatus AddPropertyListener(void* p, AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc,
                             void* user) {
    return AudioUnitAddPropertyListener(self(p)->inner, id, proc, user);
}

OSStatus RemovePropertyListener(void* p, AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc,
                                void* user) {
    return AudioUnitRemovePropertyListenerWithUserData(self(p)->inner, id, proc, user);
}

OSStatus Open(void* p, AudioComponentInstance) {
    AudioComponent real = nullptr;
    // The wrapped bundle's path is fixed at build time by REAL_BUNDLE. On failure `inner` stays
    // null, which Close allows for.
    OSStatus s = AudioComponentLoadBundle(REAL_BUNDLE, &real);
    if (s != noErr) return s;
    return AudioComponentInstanceNew(real, &self(p)->inner);
}

OSStatus Close(void* p) {
    Proxy* proxy = self(p);
    if (proxy->inner) AudioComponentInstanceDispose(proxy->inner);
    // The memory came from malloc with the object built in place, so the destructor and free are
    // called separately; `delete` would not match. The proxy must not be touched after this.
    proxy->~Proxy();
    std::free(proxy);
    return noErr;
}

template <class F> AudioComponentMethod method(F f) {
    // The lookup table deals in one generic function type; the host casts back to the signature
    // that belongs to the selector before calling.
    return reinterpret_cast<AudioComponentMethod>(f);
}

AudioComponentMethod Lookup(SInt16 selector) {
    switch (selector) {
    case kAudioUnitInitializeSelect:
        return method(Initialize);
    case kAudioUnitUninitializeSelect:
        return method(Uninitialize);
    case kAudioUnitGetPropertyInfoSelect:
        return method(GetPropertyInfo);
    case kAudioUnitGetPropertySelect:
        return method(GetProperty);
    case kAudioUnitSetPropertySelect:
        return method(SetProperty);
    case kAudioUnitGetParameterSelect:
        return method(GetParameter);
    case kAudioUnitSetParameterSelect:
        return method(SetParameter);
    case kAudioUnitScheduleParametersSelect:
        return method(ScheduleParameters);
    case kAudioUnitResetSelect:
        return method(Reset);
    case kAudioUnitRenderSelect:
        return method(Render);
    case kAudioUnitAddPropertyListenerSelect:
        return method(AddPropertyListener);
    case kAudioUnitRemovePropertyListenerWithUserDataSelect:
        return method(RemovePropertyListener);
    default:
        // A null method tells the host that the selector is not supported.
        return nullptr;
    }
}
} // namespace

extern "C" __attribute__((visibility("default"))) AudioComponentPlugInInterface*
BrokenVrellFactory(const AudioComponentDescription*) {
    void* memory = std::malloc(sizeof(Proxy));
    if (!memory) return nullptr;
    // The braces give `inner` and `fakeInitialized` their defaults, so Close can tell an instance
    // that was never opened.
    auto* proxy = new (memory) Proxy{};
    // Open, Close and Lookup are the host's only direct entries; everything else is reached
    // through Lookup. The last field is reserved.
    proxy->iface = AudioComponentPlugInInterface{Open, Close, Lookup, nullptr};
    return &proxy->iface;
}
