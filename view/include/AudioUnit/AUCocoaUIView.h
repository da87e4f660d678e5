// What a host asks of a Cocoa view factory: the object it instantiates by the class name that
// the effect's Cocoa view property gives, and from which it requests one editor view per
// instance. The host owns the view it gets.
#pragma once

#include <AppKit/NSView.h>
#include <AudioUnit/AudioUnit.h>

class AUCocoaUIBase {
  public:
    virtual ~AUCocoaUIBase() = default;
    virtual UInt32 interfaceVersion() = 0;
    // Null when no view can be made. The view is autoreleased: the caller retains it to keep it.
    virtual NSView* uiViewForAudioUnit(AudioUnit inAudioUnit, NSSize inPreferredSize) = 0;
};
