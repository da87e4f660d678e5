// Mouse events for an editor view in its window, and a host's event listener that writes down
// every gesture and value change it hears, in the order it hears them.
#pragma once

#include "ViewFixture.h"

#include <string>
#include <vector>

// Sends a left-mouse event at (x, y) in the view's coordinates through the view's window, as
// the window system delivers it (the window makes it the application's current event).
void mouse(OrvaneVrell_CocoaView* view, NSEventType type, double x, double y,
           NSEventModifierFlags flags = 0, NSInteger clicks = 1);
// A press and a release at one point.
void click(OrvaneVrell_CocoaView* view, double x, double y, NSEventModifierFlags flags = 0,
           NSInteger clicks = 1);

// Loads the view bundle so that its classes can be made by name (and lets go of the factory
// that loading takes).
void loadViewClasses();

class HostEventLog {
  public:
    explicit HostEventLog(AudioUnit unit);
    ~HostEventLog();
    HostEventLog(const HostEventLog&) = delete;
    HostEventLog& operator=(const HostEventLog&) = delete;

    // "begin 5", "set 5", "end 5" in delivery order; values are checked on the unit itself.
    // Runs one pass of the run loop first so that everything announced so far is delivered.
    const std::vector<std::string>& events();

  private:
    static void heard(void* self, void*, const AudioUnitEvent* event, UInt64,
                      AudioUnitParameterValue);
    AUEventListenerRef listener_ = nullptr;
    std::vector<std::string> events_;
};
