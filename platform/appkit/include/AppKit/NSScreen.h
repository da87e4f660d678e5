// Screens: only the main screen and its backing scale factor (points to pixels).
#pragma once

#include <AppKit/NSGeometry.h>
#include <Foundation/NSObject.h>

class NSScreen : public NSObject {
  public:
    // Lives for the whole process; not to be released.
    static NSScreen* mainScreen();
    // 1 unless set ($VRELL_BACKING_SCALE is read once at start, for the headless editor).
    CGFloat backingScaleFactor() const { return scale_; }
    // Our own, for tests, the headless editor and the window: changes the factor and tells
    // every window on this screen (NSWindow::backingPropertiesChanged).
    void setBackingScaleFactor(CGFloat scale);
    NSRect frame() const { return frame_; }

  private:
    NSScreen();
    CGFloat scale_ = 1;
    NSRect frame_{{0, 0}, {1920, 1080}};
};
