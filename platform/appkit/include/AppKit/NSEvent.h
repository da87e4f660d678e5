// Mouse events: type, location in the window (origin bottom-left), modifier flags, clicks.
#pragma once

#include <AppKit/NSGeometry.h>
#include <Foundation/NSObject.h>

// A mouse event is a reference-counted object that mouseEventWithType fills once; after that the
// public members shown here only read it. The constructor is private, so callers get their events
// from that factory, already autoreleased, and must retain one they keep. Window and location
// belong together: the point is in that window's coordinates.
class NSWindow;

// The numbers are AppKit's own, with its gap at 8 and 9, so raw values compare equal to those of
// the platform.
enum NSEventType : NSUInteger {
    NSEventTypeLeftMouseDown = 1,
    NSEventTypeLeftMouseUp = 2,
    NSEventTypeRightMouseDown = 3,
    NSEventTypeRightMouseUp = 4,
    NSEventTypeMouseMoved = 5,
    NSEventTypeLeftMouseDragged = 6,
    NSEventTypeRightMouseDragged = 7,
    NSEventTypeKeyDown = 10,
    NSEventTypeKeyUp = 11,
    NSEventTypeFlagsChanged = 12,
};

typedef NSUInteger NSEventModifierFlags;
enum : NSEventModifierFlags {
    NSEventModifierFlagCapsLock = 1UL << 16,
    NSEventModifierFlagShift = 1UL << 17,
    NSEventModifierFlagControl = 1UL << 18,
    NSEventModifierFlagOption = 1UL << 19,
    NSEventModifierFlagCommand = 1UL << 20,
    NSEventModifierFlagNumericPad = 1UL << 21,
    NSEventModifierFlagHelp = 1UL << 22,
    NSEventModifierFlagFunction = 1UL << 23,
    // Keeps bits 16 to 31, where the flags above live: 0x20102 masked gives 0x20000, Shift alone.
    NSEventModifierFlagDeviceIndependentFlagsMask = 0xffff0000UL,
};

class NSEvent : public NSObject {
  public:
    // A new mouse event, autoreleased. `window` is not retained.
    static NSEvent* mouseEventWithType(NSEventType type, NSPoint locationInWindow,
                                       NSEventModifierFlags flags, NSTimeInterval timestamp,
                                       NSWindow* window, NSInteger clickCount = 1);

    NSEventType type() const { return type_; }
    NSPoint locationInWindow() const { return location_; }
    NSEventModifierFlags modifierFlags() const { return flags_; }
    NSTimeInterval timestamp() const { return timestamp_; }
    NSWindow* window() const { return window_; }
    NSInteger clickCount() const { return clickCount_; }

    // The modifier keys held now (as the last event reported them).
    static NSEventModifierFlags modifierFlagsNow();

  private:
    NSEvent() = default;
    NSEventType type_ = NSEventTypeLeftMouseDown;
    NSPoint location_{0, 0};
    NSEventModifierFlags flags_ = 0;
    NSTimeInterval timestamp_ = 0;
    // Not retained, so it is valid only while the window lives.
    NSWindow* window_ = nullptr;
    NSInteger clickCount_ = 1;
};
