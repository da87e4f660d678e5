// The application object: only the current event, which NSWindow::sendEvent sets.
#pragma once

#include <AppKit/NSEvent.h>

class NSApplication : public NSObject {
  public:
    static NSApplication* sharedApplication();
    NSEvent* currentEvent() const { return currentEvent_; }
    // Our own: sets the current event (retained) for callers that dispatch events themselves.
    void setCurrentEvent(NSEvent* event);

  private:
    NSApplication() = default;
    NSEvent* currentEvent_ = nullptr;
};
#define NSApp (NSApplication::sharedApplication())
