// The responder chain's base: mouse handlers and first-responder answers. The defaults pass
// a mouse event on to the next responder (the superview), which drops it at the top.
#pragma once

#include <AppKit/NSEvent.h>

class NSResponder : public NSObject {
  public:
    NSResponder* nextResponder() const { return next_; }
    void setNextResponder(NSResponder* next) { next_ = next; }

    virtual void mouseDown(NSEvent* event);
    virtual void mouseDragged(NSEvent* event);
    virtual void mouseUp(NSEvent* event);
    virtual bool acceptsFirstResponder() { return false; }
    virtual bool becomeFirstResponder() { return true; }
    virtual bool resignFirstResponder() { return true; }

  private:
    NSResponder* next_ = nullptr; // not retained
};
