// The fake component: a plug-in interface whose Lookup serves parameter reads and writes and
// property 65000, the calls the editor makes.
#include "tests/support/FakeUnit.h"

#include <cstring>
#include <stdexcept>

namespace {

// Registers an in-process effect once and opens instances of it, each a heap record holding both
// the interface table and the state a test inspects. Host-side calls reach getParameter,
// setParameter and getProperty through lookup, and these obey the failure switches and check their
// arguments. The factory leaves its newest record in gLastMade, where the FakeUnit constructor
// picks up the state pointer, so fake units must not be opened from two threads at once.
struct Instance {
    // Must stay the first member: the factory hands out its address, and self casts that same
    // pointer back to the whole Instance.
    AudioComponentPlugInInterface interface;
    FakeUnitState state;
};

Instance* self(void* p) {
    return static_cast<Instance*>(p);
}

OSStatus getParameter(void* p, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement,
                      AudioUnitParameterValue* out) {
    auto& s = self(p)->state;
    if (s.getParameterFails) {
        return kAudioUnitErr_CannotDoInCurrentContext;
    }
    if (id >= s.parameters.size() || scope != kAudioUnitScope_Global || out == nullptr) {
        return kAudioUnitErr_InvalidParameter;
    }
    *out = s.parameters[id];
    return noErr;
}

OSStatus setParameter(void* p, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement,
                      AudioUnitParameterValue value, UInt32) {
    auto& s = self(p)->state;
    // Counted before the checks, so refused writes count as well.
    ++s.setParameterCalls;
    if (s.setParameterFails) {
        return kAudioUnitErr_CannotDoInCurrentContext;
    }
    if (id >= s.parameters.size() || scope != kAudioUnitScope_Global) {
        return kAudioUnitErr_InvalidParameter;
    }
    s.parameters[id] = value;
    return noErr;
}

OSStatus getProperty(void* p, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement,
                     void* out, UInt32* ioSize) {
    auto& s = self(p)->state;
    if (id != 65000 || scope != kAudioUnitScope_Global || s.monitorReadFails) {
        return kAudioUnitErr_InvalidProperty;
    }
    if (out == nullptr || ioSize == nullptr || *ioSize < sizeof(float)) {
        return kAudioUnitErr_InvalidPropertyValue;
    }
    std::memcpy(out, &s.monitor, sizeof(float));
    *ioSize = sizeof(float);
    return noErr;
}

OSStatus open(void*, AudioComponentInstance) {
    return noErr;
}
OSStatus close(void* p) {
    // Frees the record that factory made with new. The state_ pointer of the FakeUnit is dead from
    // here on.
    delete self(p);
    return noErr;
}

AudioComponentMethod lookup(SInt16 selector) {
    switch (selector) {
    case kAudioUnitGetParameterSelect:
        return reinterpret_cast<AudioComponentMethod>(getParameter);
    case kAudioUnitSetParameterSelect:
        return reinterpret_cast<AudioComponentMethod>(setParameter);
    case kAudioUnitGetPropertySelect:
        return reinterpret_cast<AudioComponentMethod>(getProperty);
    default:
        // A null method tells the caller that the selector is not implemented.
        return nullptr;
    }
}

Instance* gLastMade = nullptr;

AudioComponentPlugInInterface* factory(const AudioComponentDescription*) {
    auto* i = new Instance{{open, close, lookup, nullptr}, {}};
    gLastMade = i;
    return &i->interface;
}

AudioComponent component() {
    // The static initializer runs once, so all fake units share one registration.
    static AudioComponent c = [] {
        AudioComponentDescription d{kAudioUnitType_Effect, 0x46616B65 /* 'Fake' */,
                                    0x54657374 /* 'Test' */, 0, 0};
        return AudioComponentRegister(&d, CFSTR("Test: Fake"), 1, factory);
    }();
    return c;
}

} // namespace

FakeUnit::FakeUnit() {
    if (AudioComponentInstanceNew(component(), &unit_) != noErr || gLastMade == nullptr) {
        throw std::runtime_error("the fake component does not open");
    }
    // Valid only after the open above, because that is what runs the factory and sets gLastMade.
    state_ = &gLastMade->state;
}

FakeUnit::~FakeUnit() {
    AudioComponentInstanceDispose(unit_);
}

FakeUnitState& FakeUnit::state() {
    return *state_;
}

void FakeUnit::bareSet(unsigned id, float value) {
    AudioUnitSetParameter(unit_, id, kAudioUnitScope_Global, 0, value, 0);
}
