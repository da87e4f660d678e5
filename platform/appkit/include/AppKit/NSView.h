// Views: a tree of rectangles, each optionally backed by a layer.
//
// A view retains its subviews; removeFromSuperview releases the view from its superview. The
// geometry is not flipped (origin bottom-left, y up). A layer-backed view's layer has the
// view's bounds as its frame and, for a subview of a layer-backed view, is a sublayer of the
// superview's layer. When the view's window changes (or the window's backing scale),
// viewDidChangeBackingProperties is sent to it and to its subviews.
#pragma once

#include <AppKit/NSGeometry.h>
#include <AppKit/NSResponder.h>

#include <vector>

class CALayer;
class NSBitmapImageRep;
class NSWindow;

class NSView : public NSResponder {
  public:
    NSView();
    explicit NSView(NSRect frame);
    // initWithFrame: for views made by name (the interface-file loader calls it).
    virtual void initWithFrame(NSRect frame) { setFrame(frame); }

    NSRect frame() const { return frame_; }
    virtual void setFrame(NSRect frame);
    void setFrameSize(NSSize size);
    void setFrameOrigin(NSPoint origin);
    NSRect bounds() const { return {{0, 0}, frame_.size}; }
    virtual bool isFlipped() const { return false; }

    NSView* superview() const { return superview_; }
    // A copy, so the tree may change while the caller walks it.
    std::vector<NSView*> subviews() const { return subviews_; }
    void addSubview(NSView* view);
    virtual void removeFromSuperview();
    NSWindow* window() const { return window_; }

    bool wantsLayer() const { return wantsLayer_; }
    // Makes the view layer-backed: creates its layer (a plain CALayer) once.
    void setWantsLayer(bool wants);
    CALayer* layer() const { return layer_; }

    virtual void awakeFromNib() {}
    virtual void viewDidChangeBackingProperties() {}
    virtual void viewDidMoveToWindow() {}
    virtual void viewDidMoveToSuperview() {}
    virtual bool acceptsFirstMouse(NSEvent*) { return false; }

    // Converts between this view's coordinates and `view`'s (null: the window's).
    NSPoint convertPoint(NSPoint point, NSView* fromView) const;
    NSPoint convertPointToView(NSPoint point, NSView* toView) const;
    // The deepest subview (or this view) that contains `point`, given in the superview's
    // coordinates; null when outside.
    virtual NSView* hitTest(NSPoint point);

    // Image capture: a bitmap of `rect` at the backing scale of the view's window (else of
    // the main screen), autoreleased; then drawing the layer tree of `rect` into it.
    NSBitmapImageRep* bitmapImageRepForCachingDisplayInRect(NSRect rect);
    void cacheDisplayInRect(NSRect rect, NSBitmapImageRep* bitmap);

    // Our own: the view's position in window coordinates is the sum of its ancestors' origins.
    NSPoint originInWindow() const;

  protected:
    void dealloc() override;

  private:
    friend class NSWindow;
    void setWindowRecursively(NSWindow* window);
    void attachLayer();

    NSRect frame_{{0, 0}, {0, 0}};
    NSView* superview_ = nullptr; // not retained
    std::vector<NSView*> subviews_;
    NSWindow* window_ = nullptr; // not retained
    bool wantsLayer_ = false;
    CALayer* layer_ = nullptr;
};
