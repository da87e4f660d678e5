// The control view class: a view that shows and edits a value. Our controls draw with layers
// and keep their own values, so this adds only what they call.
#pragma once

#include <AppKit/NSView.h>

class NSControl : public NSView {
  public:
    NSControl() = default;
    explicit NSControl(NSRect frame) : NSView(frame) {}
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }

  private:
    bool enabled_ = true;
};
