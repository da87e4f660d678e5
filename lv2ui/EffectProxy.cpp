// The in-process component behind the editor inside an LV2 host; see EffectProxy.h.
#include "lv2ui/EffectProxy.h"

#include "engine/ParameterEntry.h"
#include "engine/Product.h"
#include "lv2meta/Ports.h"

#include <CoreFoundation/CFRunLoop.h>

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

namespace vrell::lv2ui {
namespace {

// The plug-in interface record a factory call hands out; Close frees it.
struct ProxyInterface {
    AudioComponentPlugInInterface base;
    EffectProxy* owner;
};

// The proxy the next factory call belongs to. A factory function has no user data: a proxy
// sets this and opens its instance while holding the lock, and the factory, called inside
// that open on the same thread, takes the lock again; an open from any other thread waits
// and finds no proxy. Not thread_local: the host loads the UI at run time, where thread-local
// variables live in blocks that Debian 12's leak checker misreads (see the UI host tests).
std::recursive_mutex gOpeningLock;
EffectProxy* gOpening = nullptr;

EffectProxy* ownerOf(void* self) {
    return static_cast<ProxyInterface*>(self)->owner;
}

OSStatus open(void*, AudioComponentInstance) {
    return noErr;
}

OSStatus close(void* self) {
    delete static_cast<ProxyInterface*>(self);
    return noErr;
}

OSStatus getParameter(void* self, AudioUnitParameterID id, AudioUnitScope scope,
                      AudioUnitElement element, AudioUnitParameterValue* out) {
    return ownerOf(self)->getParameter(id, scope, element, out);
}

OSStatus setParameter(void* self, AudioUnitParameterID id, AudioUnitScope scope,
                      AudioUnitElement element, AudioUnitParameterValue value, UInt32) {
    return ownerOf(self)->setParameter(id, scope, element, value);
}

OSStatus getPropertyInfo(void* self, AudioUnitPropertyID id, AudioUnitScope scope,
                         AudioUnitElement element, UInt32* size, Boolean* writable) {
    return ownerOf(self)->getPropertyInfo(id, scope, element, size, writable);
}

OSStatus getProperty(void* self, AudioUnitPropertyID id, AudioUnitScope scope,
                     AudioUnitElement element, void* data, UInt32* size) {
    return ownerOf(self)->getProperty(id, scope, element, data, size);
}

OSStatus noOperation(void*) {
    return noErr;
}

AudioComponentMethod lookup(SInt16 selector) {
    switch (selector) {
    case kAudioUnitInitializeSelect:
    case kAudioUnitUninitializeSelect:
        return reinterpret_cast<AudioComponentMethod>(&noOperation);
    case kAudioUnitGetParameterSelect:
        return reinterpret_cast<AudioComponentMethod>(&getParameter);
    case kAudioUnitSetParameterSelect:
        return reinterpret_cast<AudioComponentMethod>(&setParameter);
    case kAudioUnitGetPropertyInfoSelect:
        return reinterpret_cast<AudioComponentMethod>(&getPropertyInfo);
    case kAudioUnitGetPropertySelect:
        return reinterpret_cast<AudioComponentMethod>(&getProperty);
    default:
        return nullptr; // the services answer kAudioComponentErr_BadSelector
    }
}

AudioComponentPlugInInterface* factory(const AudioComponentDescription*) {
    const std::lock_guard<std::recursive_mutex> opening(gOpeningLock);
    if (gOpening == nullptr) {
        return nullptr; // opened by someone else than a proxy: refuse
    }
    auto* record = new ProxyInterface{{&open, &close, &lookup, nullptr}, gOpening};
    return &record->base;
}

// One registration per process: the component table lives as long as the services do.
AudioComponent proxyComponent() {
    static const AudioComponent component = [] {
        const AudioComponentDescription description{product::kType, product::kSubtype,
                                                    product::kManufacturer, 0, 0};
        const std::string text = std::string(product::kComponentName) + " (LV2 ports)";
        CFStringRef name = CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
        AudioComponent c = AudioComponentRegister(&description, name, product::kVersion, &factory);
        CFRelease(name);
        return c;
    }();
    return component;
}

bool isParameter(AudioUnitParameterID id, AudioUnitScope scope, OSStatus* status) {
    if (scope != kAudioUnitScope_Global) {
        *status = kAudioUnitErr_InvalidScope;
        return false;
    }
    if (id >= kNumberOfParameters) {
        *status = kAudioUnitErr_InvalidParameter;
        return false;
    }
    return true;
}

AudioUnitEvent gestureEvent(AudioUnit unit, AudioUnitEventType type, UInt32 id) {
    AudioUnitEvent event{};
    event.mEventType = type;
    event.mArgument.mParameter = {unit, id, kAudioUnitScope_Global, 0};
    return event;
}

constexpr AudioUnitEventType kHeardEvents[] = {kAudioUnitEvent_BeginParameterChangeGesture,
                                               kAudioUnitEvent_ParameterValueChange,
                                               kAudioUnitEvent_EndParameterChangeGesture};

} // namespace

EffectProxy::EffectProxy(const lv2::Variant& variant, HostPort host)
    : variant_(variant), host_(std::move(host)) {
    for (const ParameterDescriptor& p : kParameters) {
        value_[p.id] = hostValue_[p.id] = p.defaultValue;
    }
    AudioComponent component = proxyComponent();
    if (component == nullptr) {
        throw std::runtime_error("the Audio Unit services refused the LV2 proxy component");
    }
    OSStatus opened;
    {
        const std::lock_guard<std::recursive_mutex> opening(gOpeningLock);
        gOpening = this;
        opened = AudioComponentInstanceNew(component, &unit_);
        gOpening = nullptr;
    }
    if (opened != noErr) {
        throw std::runtime_error("cannot open the LV2 proxy instance (" + std::to_string(opened) +
                                 ")");
    }
    // No interval: each change is forwarded on the next pass, in announcement order.
    if (AUEventListenerCreate(&EffectProxy::eventProc, this, CFRunLoopGetCurrent(),
                              kCFRunLoopDefaultMode, 0.0f, 0.0f, &listener_) != noErr) {
        AudioComponentInstanceDispose(unit_);
        throw std::runtime_error("cannot create the LV2 UI's event listener");
    }
    for (UInt32 id = 0; id < kNumberOfParameters; ++id) {
        for (AudioUnitEventType type : kHeardEvents) {
            const AudioUnitEvent event = gestureEvent(unit_, type, id);
            AUEventListenerAddEventType(listener_, nullptr, &event);
        }
    }
}

EffectProxy::~EffectProxy() {
    for (UInt32 id = 0; id < kNumberOfParameters; ++id) {
        for (AudioUnitEventType type : kHeardEvents) {
            const AudioUnitEvent event = gestureEvent(unit_, type, id);
            AUEventListenerRemoveEventType(listener_, nullptr, &event);
        }
    }
    AUListenerDispose(listener_);
    // The view may have gone with a gesture open (closed mid-drag): the host must not keep
    // the port grabbed.
    for (UInt32 id = 0; id < kNumberOfParameters; ++id) {
        writeIfChanged(id);
        if (touched_[id] && host_.touch) {
            host_.touch(lv2::controlPort(variant_, id), false);
        }
    }
    AudioComponentInstanceDispose(unit_);
}

void EffectProxy::portEvent(std::uint32_t port, std::uint32_t size, std::uint32_t format,
                            const void* buffer) {
    if (format != 0 || size != sizeof(float) || buffer == nullptr) {
        return;
    }
    float value;
    std::memcpy(&value, buffer, sizeof value);
    if (port == vrell::lv2::kMonitorPort) {
        monitor_ = value;
        return;
    }
    const std::uint32_t id = lv2::parameterAtPort(variant_, port);
    // An echo of our own write, or a stale one arriving while the user holds the control,
    // would pull the control back from under the pointer; a value the effect itself would
    // refuse is not shown either, since the effect keeps rendering from the last good one.
    if (!ParameterEntry::admits(id, value) || value == hostValue_[id] || touched_[id]) {
        return;
    }
    value_[id] = hostValue_[id] = value;
    // Announced with our own listener as sender: the view hears it, we don't write it back.
    const AudioUnitParameter parameter{unit_, id, kAudioUnitScope_Global, 0};
    AUParameterListenerNotify(listener_, nullptr, &parameter);
}

void EffectProxy::flush() {
    for (UInt32 id = 0; id < kNumberOfParameters; ++id) {
        writeIfChanged(id);
    }
}

void EffectProxy::writeIfChanged(std::uint32_t id) {
    if (value_[id] != hostValue_[id]) {
        hostValue_[id] = value_[id];
        host_.write(lv2::controlPort(variant_, id), value_[id]);
    }
}

void EffectProxy::eventProc(void* userData, void*, const AudioUnitEvent* event, UInt64,
                            AudioUnitParameterValue) {
    static_cast<EffectProxy*>(userData)->heard(*event);
}

void EffectProxy::heard(const AudioUnitEvent& event) {
    const UInt32 id = event.mArgument.mParameter.mParameterID;
    if (id >= kNumberOfParameters) {
        return;
    }
    switch (event.mEventType) {
    case kAudioUnitEvent_BeginParameterChangeGesture:
        // The view begins again before every drag step: one grab per gesture for the host.
        if (!touched_[id]) {
            touched_[id] = true;
            if (host_.touch) {
                host_.touch(lv2::controlPort(variant_, id), true);
            }
        }
        break;
    case kAudioUnitEvent_ParameterValueChange:
        writeIfChanged(id);
        break;
    case kAudioUnitEvent_EndParameterChangeGesture:
        writeIfChanged(id);
        if (touched_[id]) {
            touched_[id] = false;
            if (host_.touch) {
                host_.touch(lv2::controlPort(variant_, id), false);
            }
        }
        break;
    default:
        break;
    }
}

OSStatus EffectProxy::getParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement,
                                   AudioUnitParameterValue* out) const {
    OSStatus status = noErr;
    if (out == nullptr) {
        return kAudio_ParamError;
    }
    if (!isParameter(id, scope, &status)) {
        return status;
    }
    *out = value_[id];
    return noErr;
}

OSStatus EffectProxy::setParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement,
                                   AudioUnitParameterValue value) {
    OSStatus status = noErr;
    if (!isParameter(id, scope, &status)) {
        return status;
    }
    value_[id] = value;
    return noErr;
}

OSStatus EffectProxy::getPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope,
                                      AudioUnitElement, UInt32* size, Boolean* writable) const {
    if (id != kEnvelopeMonitorProperty) {
        return kAudioUnitErr_InvalidProperty;
    }
    if (scope != kAudioUnitScope_Global) {
        return kAudioUnitErr_InvalidScope;
    }
    if (size != nullptr) {
        *size = sizeof(Float32);
    }
    if (writable != nullptr) {
        *writable = false;
    }
    return noErr;
}

OSStatus EffectProxy::getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement,
                                  void* data, UInt32* size) const {
    if (id != kEnvelopeMonitorProperty) {
        return kAudioUnitErr_InvalidProperty;
    }
    if (scope != kAudioUnitScope_Global) {
        return kAudioUnitErr_InvalidScope;
    }
    if (data == nullptr || size == nullptr || *size < sizeof(Float32)) {
        return kAudioUnitErr_InvalidPropertyValue;
    }
    std::memcpy(data, &monitor_, sizeof monitor_);
    *size = sizeof(Float32);
    return noErr;
}

} // namespace vrell::lv2ui
