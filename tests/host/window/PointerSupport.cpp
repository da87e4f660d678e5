// Event helpers for the pointer tests.
#include "PointerSupport.h"

#include <gtest/gtest.h>

// Drives an editor with synthetic mouse events and records what a host would hear back. Events go
// through the view's window rather than straight to the view, so hit testing and the current event
// work as for real input. The log's callback runs only when the creating thread's run loop runs in
// its default mode, which is why events() makes a pass before returning.
void mouse(OrvaneVrell_CocoaView* view, NSEventType type, double x, double y,
           NSEventModifierFlags flags, NSInteger clicks) {
    ASSERT_NE(view->window(), nullptr) << "the view must be in a window to get events";
    const NSPoint inWindow = view->convertPointToView(NSPoint{x, y}, nullptr);
    NSEvent* event = NSEvent::mouseEventWithType(type, inWindow, flags, CFAbsoluteTimeGetCurrent(),
                                                 view->window(), clicks);
    view->window()->sendEvent(event);
}

void click(OrvaneVrell_CocoaView* view, double x, double y, NSEventModifierFlags flags,
           NSInteger clicks) {
    mouse(view, NSEventTypeLeftMouseDown, x, y, flags, clicks);
    mouse(view, NSEventTypeLeftMouseUp, x, y, flags, clicks);
}

void loadViewClasses() {
    if (NSClassFromString("OrvaneVrell_CocoaView") == nullptr) {
        if (AUCocoaUIBase* factory = viewFactory()) {
            // The factory is held through an interface type, so a dynamic_cast reaches the
            // NSObject base that has release().
            dynamic_cast<NSObject*>(factory)->release();
        }
    }
}

// The listener keeps a raw pointer to this log, so the log must stay at one address until it is
// disposed.
HostEventLog::HostEventLog(AudioUnit unit) {
    // No interval: every announcement is its own delivery, so nothing is merged away.
    EXPECT_EQ(noErr, AUEventListenerCreate(heard, this, CFRunLoopGetCurrent(),
                                           kCFRunLoopDefaultMode, 0.0f, 0.0f, &listener_));
    for (UInt32 id = 0; id < kNumberOfParameters; ++id) {
        for (AudioUnitEventType type :
             {kAudioUnitEvent_BeginParameterChangeGesture, kAudioUnitEvent_ParameterValueChange,
              kAudioUnitEvent_EndParameterChangeGesture}) {
            AudioUnitEvent event{};
            event.mEventType = type;
            event.mArgument.mParameter = {unit, id, kAudioUnitScope_Global, 0};
            EXPECT_EQ(noErr, AUEventListenerAddEventType(listener_, nullptr, &event));
        }
    }
}

HostEventLog::~HostEventLog() {
    // This runs before events_ is destroyed, so no later delivery can reach a dead vector.
    AUListenerDispose(listener_);
}

const std::vector<std::string>& HostEventLog::events() {
    // Zero seconds means a single pass without waiting, and false lets that pass handle more than
    // one ready source.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
    return events_;
}

void HostEventLog::heard(void* self, void*, const AudioUnitEvent* event, UInt64,
                         AudioUnitParameterValue) {
    // Only three event types are registered, so whatever is neither begin nor end is a value
    // change.
    const char* kind = event->mEventType == kAudioUnitEvent_BeginParameterChangeGesture ? "begin"
                       : event->mEventType == kAudioUnitEvent_EndParameterChangeGesture ? "end"
                                                                                        : "set";
    static_cast<HostEventLog*>(self)->events_.push_back(
        std::string(kind) + " " + std::to_string(event->mArgument.mParameter.mParameterID));
}
