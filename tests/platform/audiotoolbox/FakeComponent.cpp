// A minimal component for the host-side tests: every served method records its arguments
// and returns kFakeStatus; ScheduleParameters is deliberately not served.
#include "FakeComponent.h"

#include <AudioToolbox/AudioToolbox.h>
#include <CoreFoundation/CoreFoundation.h>

#include <cstdlib>
#include <mutex>

namespace {

// Builds plug-in instances whose methods write what they receive into this one log, which
// FakeComponentLog hands to the tests. A factory calls make, which fills in the interface; the
// host then asks lookup for a method by selector and calls it with that interface as self. The
// method has record start a blank entry and then fills in its arguments. Only open and close take
// the mutex, so calls to recording methods must not overlap.
FakeLog sLog;
std::mutex sLogMutex; // instances open and close from several threads in one test

// iface must stay the first member: self points to it, and both the cast to Plugin and the free of
// self depend on the two addresses being equal.
struct Plugin {
    AudioComponentPlugInInterface iface;
    AudioComponentInstance instance;
};

// Wipes the previous entry, so slots a method does not fill read as zero or null. The reference is
// to the shared entry, which the next call overwrites.
FakeCall& record(int selector, void* self) {
    sLog.last = FakeCall{};
    sLog.last.selector = selector;
    sLog.last.self = self;
    return sLog.last;
}

OSStatus open(void* self, AudioComponentInstance instance) {
    // Held across the host calls below, so they must not lead back into open or close on this
    // thread: std::mutex is not recursive.
    std::lock_guard lock(sLogMutex);
    ++sLog.opens;
    sLog.openedWith = instance;
    static_cast<Plugin*>(self)->instance = instance;
    sLog.foundOwnBundle = CFBundleGetBundleWithIdentifier(CFSTR("com.orvane.test.fake")) != nullptr;
    AudioComponentDescription d{};
    // The && order matters: d is compared only once the description has been fetched successfully.
    sLog.instanceKnowsComponent =
        AudioComponentGetDescription(AudioComponentInstanceGetComponent(instance), &d) == noErr &&
        d.componentSubType == fourcc("Fake");
    return noErr;
}

// Touches no counter, so the test can tell from closes alone whether the host wrongly called Close
// afterwards.
OSStatus failingOpen(void* self, AudioComponentInstance) {
    std::free(self); // as a real component does when its construction fails
    return kFakeOpenFailure;
}

OSStatus close(void* self) {
    std::lock_guard lock(sLogMutex);
    ++sLog.closes;
    // Pairs with the calloc in make; the interface address is also the start of the allocation.
    std::free(self);
    return noErr;
}

// A method is not told which selector found it, so each wrapper passes its own.
OSStatus noArgs(int selector, void* self) {
    record(selector, self);
    return kFakeStatus;
}
OSStatus initialize(void* self) {
    return noArgs(kAudioUnitInitializeSelect, self);
}
OSStatus uninitialize(void* self) {
    return noArgs(kAudioUnitUninitializeSelect, self);
}

OSStatus getPropertyInfo(void* self, AudioUnitPropertyID id, AudioUnitScope scope,
                         AudioUnitElement element, UInt32* size, Boolean* writable) {
    FakeCall& c = record(kAudioUnitGetPropertyInfoSelect, self);
    c.u[0] = id, c.u[1] = scope, c.u[2] = element, c.p[0] = size, c.p[1] = writable;
    return kFakeStatus;
}
OSStatus getProperty(void* self, AudioUnitPropertyID id, AudioUnitScope scope,
                     AudioUnitElement element, void* data, UInt32* size) {
    FakeCall& c = record(kAudioUnitGetPropertySelect, self);
    c.u[0] = id, c.u[1] = scope, c.u[2] = element, c.p[0] = data, c.p[1] = size;
    return kFakeStatus;
}
OSStatus setProperty(void* self, AudioUnitPropertyID id, AudioUnitScope scope,
                     AudioUnitElement element, const void* data, UInt32 size) {
    FakeCall& c = record(kAudioUnitSetPropertySelect, self);
    // size comes after data in the signature but is the fourth integer, so it goes to u[3].
    c.u[0] = id, c.u[1] = scope, c.u[2] = element, c.u[3] = size, c.p[0] = data;
    return kFakeStatus;
}
// Adding and removing share a signature. The template parameter gives each its own function, and
// so its own selector in the log; renderNotify does the same.
template <int Selector>
OSStatus propertyListener(void* self, AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc,
                          void* user) {
    FakeCall& c = record(Selector, self);
    c.u[0] = id, c.p[0] = reinterpret_cast<const void*>(proc), c.p[1] = user;
    return kFakeStatus;
}
template <int Selector> OSStatus renderNotify(void* self, AURenderCallback proc, void* user) {
    FakeCall& c = record(Selector, self);
    c.p[0] = reinterpret_cast<const void*>(proc), c.p[1] = user;
    return kFakeStatus;
}
OSStatus getParameter(void* self, AudioUnitParameterID id, AudioUnitScope scope,
                      AudioUnitElement element, AudioUnitParameterValue* value) {
    FakeCall& c = record(kAudioUnitGetParameterSelect, self);
    c.u[0] = id, c.u[1] = scope, c.u[2] = element, c.p[0] = value;
    return kFakeStatus;
}
OSStatus setParameter(void* self, AudioUnitParameterID id, AudioUnitScope scope,
                      AudioUnitElement element, AudioUnitParameterValue value, UInt32 offset) {
    FakeCall& c = record(kAudioUnitSetParameterSelect, self);
    // value is stored as the Float32 it arrived as, with no conversion, because the test compares
    // its bits.
    c.u[0] = id, c.u[1] = scope, c.u[2] = element, c.u[3] = offset, c.value = value;
    return kFakeStatus;
}
OSStatus render(void* self, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* time,
                UInt32 bus, UInt32 frames, AudioBufferList* data) {
    FakeCall& c = record(kAudioUnitRenderSelect, self);
    c.u[0] = bus, c.u[1] = frames, c.p[0] = flags, c.p[1] = time, c.p[2] = data;
    return kFakeStatus;
}
OSStatus reset(void* self, AudioUnitScope scope, AudioUnitElement element) {
    FakeCall& c = record(kAudioUnitResetSelect, self);
    c.u[0] = scope, c.u[1] = element;
    return kFakeStatus;
}

AudioComponentMethod lookup(SInt16 selector) {
    // Erases the signature. The caller must cast back to the method's real type before calling it.
    auto m = [](auto f) { return reinterpret_cast<AudioComponentMethod>(f); };
    switch (selector) {
    case kAudioUnitInitializeSelect:
        return m(initialize);
    case kAudioUnitUninitializeSelect:
        return m(uninitialize);
    case kAudioUnitGetPropertyInfoSelect:
        return m(getPropertyInfo);
    case kAudioUnitGetPropertySelect:
        return m(getProperty);
    case kAudioUnitSetPropertySelect:
        return m(setProperty);
    case kAudioUnitGetParameterSelect:
        return m(getParameter);
    case kAudioUnitSetParameterSelect:
        return m(setParameter);
    case kAudioUnitResetSelect:
        return m(reset);
    case kAudioUnitAddPropertyListenerSelect:
        return m(propertyListener<kAudioUnitAddPropertyListenerSelect>);
    case kAudioUnitRemovePropertyListenerWithUserDataSelect:
        return m(propertyListener<kAudioUnitRemovePropertyListenerWithUserDataSelect>);
    case kAudioUnitRenderSelect:
        return m(render);
    case kAudioUnitAddRenderNotifySelect:
        return m(renderNotify<kAudioUnitAddRenderNotifySelect>);
    case kAudioUnitRemoveRenderNotifySelect:
        return m(renderNotify<kAudioUnitRemoveRenderNotifySelect>);
    default:
        // Selectors without a case, such as the one for ScheduleParameters, end here, and the host
        // must report them without calling anything.
        return nullptr;
    }
}

// The factories differ only in the Open they pass. calloc leaves the remaining interface slot and
// instance null, and close or failingOpen must release the block with free.
AudioComponentPlugInInterface* make(OSStatus (*openFn)(void*, AudioComponentInstance)) {
    auto* p = static_cast<Plugin*>(std::calloc(1, sizeof(Plugin)));
    p->iface.Open = openFn;
    p->iface.Close = close;
    p->iface.Lookup = lookup;
    return &p->iface;
}

} // namespace

// C linkage keeps the plain name, by which fakeLog finds this function in the loaded bundle.
extern "C" __attribute__((visibility("default"))) FakeLog* FakeComponentLog() {
    return &sLog;
}

extern "C" __attribute__((visibility("default"))) AudioComponentPlugInInterface*
FakeFactory(const AudioComponentDescription*) {
    return make(open);
}

extern "C" __attribute__((visibility("default"))) AudioComponentPlugInInterface*
FakeFailingOpenFactory(const AudioComponentDescription*) {
    return make(failingOpen);
}

extern "C" __attribute__((visibility("default"))) AudioComponentPlugInInterface*
FakeNullFactory(const AudioComponentDescription*) {
    return nullptr;
}
