// The effect as the editor view sees it inside an LV2 host: an in-process Audio Unit instance
// whose parameters and monitor property are the ports of the host's plug-in. The view keeps
// talking to "the effect" through the host-side services; this instance answers them from
// what the host sent to the UI and hands the view's edits back to the host.
//
//   reading a parameter      -> the last value the host sent for its port (or the view set)
//   setting a parameter      -> remembered at once; written to the host's port in announcement
//                               order, between the touch calls of the gesture around it
//   property 65000           -> the last value of the monitor output port
//   a port event             -> a change announced to every listener of the parameter
//
// Writes travel through an event listener of our own, so that a gesture's begin, its writes
// and its end reach the host in the order the view made them, even though the listener service
// delivers gestures one run-loop pass later than the set that follows them.
#pragma once

#include "engine/Interfaces.h"
#include "engine/Parameters.h"
#include "lv2meta/Variants.h"

#include <AudioToolbox/AudioToolbox.h>
#include <AudioToolbox/AudioUnitUtilities.h>

#include <array>
#include <cstdint>
#include <functional>

namespace vrell::lv2ui {

// What the UI may do to the host, port by port. touch is empty when the host offers no
// ui:touch.
struct HostPort {
    std::function<void(std::uint32_t port, float value)> write;
    std::function<void(std::uint32_t port, bool grabbed)> touch;
};

class EffectProxy {
  public:
    // Opens the proxy instance and the listener that forwards writes and gestures; both on
    // the calling thread's run loop. `variant` is the plug-in whose ports the host talks
    // about. Throws std::runtime_error when the services refuse.
    EffectProxy(const lv2::Variant& variant, HostPort host);
    // Ends an open touch, then disposes the listener and the instance.
    ~EffectProxy();
    EffectProxy(const EffectProxy&) = delete;
    EffectProxy& operator=(const EffectProxy&) = delete;

    AudioUnit unit() const { return unit_; }

    // A port event from the host (only the float protocol, format 0, is understood).
    void portEvent(std::uint32_t port, std::uint32_t size, std::uint32_t format,
                   const void* buffer);
    // Writes what was set without an announcement; called after each idle pass.
    void flush();

    // The plug-in interface's methods.
    OSStatus getParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                          AudioUnitParameterValue* out) const;
    OSStatus setParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                          AudioUnitParameterValue value);
    OSStatus getPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                             UInt32* size, Boolean* writable) const;
    OSStatus getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                         void* data, UInt32* size) const;

  private:
    static void eventProc(void* userData, void* object, const AudioUnitEvent* event,
                          UInt64 hostTime, AudioUnitParameterValue value);
    void heard(const AudioUnitEvent& event);
    void writeIfChanged(std::uint32_t id);

    const lv2::Variant& variant_;
    HostPort host_;
    AudioUnit unit_ = nullptr;
    AUEventListenerRef listener_ = nullptr;
    std::array<Float32, kNumberOfParameters> value_{};     // what reading answers
    std::array<Float32, kNumberOfParameters> hostValue_{}; // what the host last has
    std::array<bool, kNumberOfParameters> touched_{};
    Float32 monitor_ = 0.0f;
};

} // namespace vrell::lv2ui
