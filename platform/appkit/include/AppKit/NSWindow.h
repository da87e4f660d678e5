// A window: a content view, a backing scale and event dispatch. The real window (X11) and the
// headless editor both use it; it draws nothing itself (see CALayerRender.h).
#pragma once

#include <AppKit/NSView.h>

class NSWindow : public NSResponder {
  public:
    // A window whose content view (layer-backed) has the size of `contentRect`.
    explicit NSWindow(NSRect contentRect);
    NSView* contentView() const { return contentView_; }
    // Replaces the content view (retained).
    void setContentView(NSView* view);
    NSRect frame() const { return frame_; }

    // The window's screen's factor (the main screen).
    CGFloat backingScaleFactor() const;
    // Sends viewDidChangeBackingProperties through the whole view tree.
    void backingPropertiesChanged();

    // Dispatches a mouse event: a press goes to the deepest view under it (hitTest) and makes
    // it the target of the drags and the release that follow. While it runs, the event is the
    // application's current event.
    void sendEvent(NSEvent* event);
    NSResponder* firstResponder() const { return firstResponder_; }
    bool makeFirstResponder(NSResponder* responder);

    // Every window alive (for backing-scale changes).
    static std::vector<NSWindow*> windows();

  protected:
    void dealloc() override;

  private:
    friend class NSView;
    NSRect frame_;
    NSView* contentView_ = nullptr;
    NSView* mouseTarget_ = nullptr; // retained between press and release
    NSResponder* firstResponder_ = nullptr;
};
