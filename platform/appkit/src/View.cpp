// Views and their layers, windows, the screen, events and the responder defaults.
#include <AppKit/NSApplication.h>
#include <AppKit/NSScreen.h>
#include <AppKit/NSView.h>
#include <AppKit/NSWindow.h>
#include <QuartzCore/CALayer.h>
#include <QuartzCore/CATransaction.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

// ---- Responder and events ----

void NSResponder::mouseDown(NSEvent* event) {
    // The event climbs unchanged, so a view without its own handler passes it to its superview,
    // the content view passes it to the window, and a null next responder drops it.
    if (next_) next_->mouseDown(event);
}
void NSResponder::mouseDragged(NSEvent* event) {
    if (next_) next_->mouseDragged(event);
}
void NSResponder::mouseUp(NSEvent* event) {
    if (next_) next_->mouseUp(event);
}

namespace {
// Holds the flags of the last non-null current event. They outlive the event, so modifierFlagsNow
// still answers between events.
NSEventModifierFlags& lastFlags() {
    static NSEventModifierFlags flags = 0;
    return flags;
}
} // namespace

NSEvent* NSEvent::mouseEventWithType(NSEventType type, NSPoint locationInWindow,
                                     NSEventModifierFlags flags, NSTimeInterval timestamp,
                                     NSWindow* window, NSInteger clickCount) {
    auto* e = new NSEvent();
    e->type_ = type;
    e->location_ = locationInWindow;
    e->flags_ = flags;
    e->timestamp_ = timestamp;
    e->window_ = window;
    e->clickCount_ = clickCount;
    // The caller receives an autoreleased event and must retain it to keep it beyond the current
    // pool.
    return NSAutorelease(e);
}

NSEventModifierFlags NSEvent::modifierFlagsNow() {
    return lastFlags();
}

NSApplication* NSApplication::sharedApplication() {
    static auto* app = new NSApplication();
    return app;
}

void NSApplication::setCurrentEvent(NSEvent* event) {
    // Retaining before releasing keeps the event alive when the same one is set again.
    NSRetain(event);
    NSRelease(currentEvent_);
    currentEvent_ = event;
    if (event) lastFlags() = event->modifierFlags();
}

// ---- Screen ----

NSScreen::NSScreen() {
    // Read once, when mainScreen first builds the screen. atof gives 0 for text that is no number,
    // so such a value fails the range check and the default scale stays.
    if (const char* s = std::getenv("VRELL_BACKING_SCALE")) {
        const double v = std::atof(s);
        if (v > 0 && v <= 16) scale_ = v;
    }
}

NSScreen* NSScreen::mainScreen() {
    static auto* screen = new NSScreen();
    return screen;
}

void NSScreen::setBackingScaleFactor(CGFloat scale) {
    // Written as a negated comparison so that NaN is rejected along with zero and negative scales.
    // An equal scale sends no notifications.
    if (!(scale > 0) || scale == scale_) return;
    scale_ = scale;
    for (NSWindow* w : NSWindow::windows())
        w->backingPropertiesChanged();
}

// ---- View ----

namespace {
// The layers AppKit manages follow their views at once: a view's geometry never animates
// implicitly (the editor animates only the layers it changes itself).
void setLayerFrame(CALayer* layer, NSRect frame) {
    // The nested transaction limits the disabled actions to this one change, leaving an enclosing
    // transaction's own setting as it was.
    CATransaction::begin();
    CATransaction::setDisableActions(true);
    layer->setFrame(frame);
    CATransaction::commit();
}
} // namespace

NSView::NSView() = default;
NSView::NSView(NSRect frame) : frame_(frame) {}

void NSView::setFrame(NSRect frame) {
    // A negative size is turned into a positive one with the origin moved: x 10 with width -4
    // becomes x 6 with width 4.
    frame_ = CGRectStandardize(frame);
    // A layer inside the superview's layer is placed at the frame, while a root layer has no
    // parent to be offset from and takes the bounds.
    if (layer_) setLayerFrame(layer_, superview_ && superview_->layer_ ? frame_ : bounds());
}

void NSView::setFrameSize(NSSize size) {
    setFrame({frame_.origin, size});
}
void NSView::setFrameOrigin(NSPoint origin) {
    setFrame({origin, frame_.size});
}

void NSView::setWantsLayer(bool wants) {
    // The layer is created once. Passing false later only clears the flag and leaves an existing
    // layer in place.
    wantsLayer_ = wants;
    if (wants && !layer_) {
        layer_ = new CALayer();
        setLayerFrame(layer_, bounds());
        attachLayer();
    }
}

// A subview's layer is a sublayer of the nearest layer-backed ancestor's layer, at the frame.
void NSView::attachLayer() {
    if (!layer_) return;
    // Only the direct superview is asked for a layer. Without one, this layer keeps the bounds it
    // was given and stays unparented.
    if (superview_ && superview_->layer_) {
        superview_->layer_->addSublayer(layer_);
        setLayerFrame(layer_, frame_);
    }
}

void NSView::addSubview(NSView* view) {
    if (!view || view == this) return;
    // This reference belongs to the new parent. It is taken before the removal below, which drops
    // the old parent's reference and could otherwise free the view.
    view->retain();
    // Only a view that has a superview is removed first: subclasses that stop work in
    // removeFromSuperview must not see a call when they are merely added.
    if (view->superview_) view->removeFromSuperview();
    subviews_.push_back(view);
    view->superview_ = this;
    view->setNextResponder(this);
    view->attachLayer();
    view->viewDidMoveToSuperview();
    // Runs last, so that viewDidMoveToWindow finds the superview, responder link and layer already
    // in place. Skipped when both sides have the same window, including none.
    if (window_ != view->window_) view->setWindowRecursively(window_);
}

void NSView::removeFromSuperview() {
    NSView* parent = superview_;
    if (!parent) return;
    auto& v = parent->subviews_;
    auto it = std::find(v.begin(), v.end(), this);
    if (it != v.end()) v.erase(it);
    superview_ = nullptr;
    setNextResponder(nullptr);
    if (layer_) layer_->removeFromSuperlayer();
    if (window_) {
        // The window holds its own reference to the view that took the mouse down. Dropping it
        // here cannot free the view, because the parent's reference is still held until the end.
        if (window_->mouseTarget_ == this) {
            window_->mouseTarget_ = nullptr;
            release();
        }
        setWindowRecursively(nullptr);
    }
    viewDidMoveToSuperview();
    // Gives up the parent's reference. This may destroy the view, so nothing may touch it
    // afterwards.
    release();
}

// The whole subtree is visited even if this view's window is unchanged. Subviews are notified
// before their parent, and a view whose window did not change is not notified.
void NSView::setWindowRecursively(NSWindow* window) {
    const bool changed = window_ != window;
    window_ = window;
    for (NSView* v : subviews_)
        v->setWindowRecursively(window);
    if (changed) {
        viewDidMoveToWindow();
        // Moving into a window (or out of it) may change the backing scale.
        viewDidChangeBackingProperties();
    }
}

void NSView::dealloc() {
    for (NSView* v : subviews_) {
        // A subview may outlive this view if someone else retains it, so its links back are
        // cleared before the release.
        v->superview_ = nullptr;
        v->setNextResponder(nullptr);
        v->release();
    }
    subviews_.clear();
    if (layer_) {
        layer_->removeFromSuperlayer();
        layer_->release();
        layer_ = nullptr;
    }
    NSResponder::dealloc();
}

// Sums the frame origins from this view up to the root, treating every level as an unflipped,
// unscaled offset.
NSPoint NSView::originInWindow() const {
    NSPoint p{0, 0};
    for (const NSView* v = this; v; v = v->superview_) {
        p.x += v->frame_.origin.x;
        p.y += v->frame_.origin.y;
    }
    return p;
}

// Goes through window coordinates; a null view means the point is already in them. With fromView
// at (100, 50) and this view at (30, 20), point (5, 5) becomes (75, 35).
NSPoint NSView::convertPoint(NSPoint point, NSView* fromView) const {
    const NSPoint from = fromView ? fromView->originInWindow() : NSPoint{0, 0};
    const NSPoint to = originInWindow();
    return {point.x + from.x - to.x, point.y + from.y - to.y};
}

NSPoint NSView::convertPointToView(NSPoint point, NSView* toView) const {
    const NSPoint from = originInWindow();
    const NSPoint to = toView ? toView->originInWindow() : NSPoint{0, 0};
    return {point.x + from.x - to.x, point.y + from.y - to.y};
}

// The point is in the superview's coordinates, as the frame is. For a frame at (10, 20), point
// (30, 40) is passed on to the subviews as (20, 20).
NSView* NSView::hitTest(NSPoint point) {
    if (!NSMouseInRect(point, frame_, superview_ && superview_->isFlipped())) return nullptr;
    const NSPoint local{point.x - frame_.origin.x, point.y - frame_.origin.y};
    // Subviews added later lie on top, so they are asked first. The view itself answers only if
    // none of them does.
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it)
        if (NSView* hit = (*it)->hitTest(local)) return hit;
    return this;
}

// ---- Window ----

namespace {
std::mutex& windowsMutex() {
    static std::mutex m;
    return m;
}
std::vector<NSWindow*>& allWindows() {
    // Allocated on the heap and kept for the life of the process, so the list is still usable
    // while other statics are destroyed.
    static auto* w = new std::vector<NSWindow*>();
    return *w;
}
} // namespace

NSWindow::NSWindow(NSRect contentRect) : frame_(contentRect) {
    {
        std::lock_guard g(windowsMutex());
        allWindows().push_back(this);
    }
    auto* content = new NSView(NSMakeRect(0, 0, contentRect.size.width, contentRect.size.height));
    content->setWantsLayer(true);
    setContentView(content);
    // setContentView took its own reference, so the one from new is given back.
    content->release();
}

void NSWindow::setContentView(NSView* view) {
    if (view == contentView_) return;
    if (view) {
        // Retained first, since leaving its old superview may drop the last other reference.
        view->retain();
        if (view->superview_) view->removeFromSuperview();
    }
    if (NSView* old = contentView_) {
        // Cleared before the old view is told, so its callbacks no longer find it as the content
        // view.
        contentView_ = nullptr;
        old->setWindowRecursively(nullptr);
        old->setNextResponder(nullptr);
        old->release();
    }
    contentView_ = view;
    if (view) {
        view->setNextResponder(this);
        view->setWindowRecursively(this);
    }
}

CGFloat NSWindow::backingScaleFactor() const {
    return NSScreen::mainScreen()->backingScaleFactor();
}

void NSWindow::backingPropertiesChanged() {
    struct Walk {
        // Parents are told before their subviews.
        static void send(NSView* v) {
            v->viewDidChangeBackingProperties();
            for (NSView* s : v->subviews())
                send(s);
        }
    };
    if (contentView_) Walk::send(contentView_);
}

std::vector<NSWindow*> NSWindow::windows() {
    std::lock_guard g(windowsMutex());
    // Returns a copy, so callers can walk it without holding the mutex.
    return allWindows();
}

bool NSWindow::makeFirstResponder(NSResponder* responder) {
    if (responder == firstResponder_) return true;
    // The current responder may refuse, and then nothing changes. Once it has resigned, a refusal
    // by the new one leaves the window with no first responder.
    if (firstResponder_ && !firstResponder_->resignFirstResponder()) return false;
    if (responder && (!responder->acceptsFirstResponder() || !responder->becomeFirstResponder())) {
        firstResponder_ = nullptr;
        return false;
    }
    firstResponder_ = responder;
    return true;
}

void NSWindow::sendEvent(NSEvent* event) {
    if (!event) return;
    NSApp->setCurrentEvent(event);
    switch (event->type()) {
    case NSEventTypeLeftMouseDown: {
        NSView* hit = contentView_ ? contentView_->hitTest(event->locationInWindow()) : nullptr;
        NSRelease(mouseTarget_);
        // The pressed view is retained until the mouse up, so drags and the release reach it even
        // when the pointer has left it. A press that hits nothing clears the target.
        mouseTarget_ = NSRetain(hit);
        if (hit) {
            // The result is ignored: the view gets the mouse down even if the focus change is
            // refused.
            if (hit->acceptsFirstResponder()) makeFirstResponder(hit);
            hit->mouseDown(event);
        }
        break;
    }
    case NSEventTypeLeftMouseDragged:
        if (mouseTarget_) mouseTarget_->mouseDragged(event);
        break;
    case NSEventTypeLeftMouseUp:
        if (NSView* target = mouseTarget_) {
            // The window's reference moves to the local before the callback. If mouseUp removes
            // the view from its superview, removeFromSuperview then finds no target and does not
            // release it a second time.
            mouseTarget_ = nullptr;
            target->mouseUp(event);
            target->release();
        }
        break;
    default:
        break;
    }
    NSApp->setCurrentEvent(nullptr);
}

void NSWindow::dealloc() {
    {
        // Taken off the list first, so windows() stops handing out a window that is being torn
        // down.
        std::lock_guard g(windowsMutex());
        auto& w = allWindows();
        w.erase(std::remove(w.begin(), w.end(), this), w.end());
    }
    NSRelease(mouseTarget_);
    mouseTarget_ = nullptr;
    setContentView(nullptr);
    NSResponder::dealloc();
}
