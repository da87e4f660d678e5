// Views: ownership, layers, backing-scale notices, event dispatch and bitmap capture.
#include <AppKit/AppKit.h>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Kept outside the view so that it can be read after the view is freed.
struct Log {
    std::vector<std::string> events;
    bool freed = false;
};

class ProbeView : public NSView {
  public:
    // The log must outlive the view, because dealloc still writes to it.
    ProbeView(NSRect frame, Log* log) : NSView(frame), log_(log) {}
    void viewDidChangeBackingProperties() override { log_->events.push_back("backing"); }
    void mouseDown(NSEvent* e) override { note("down", e); }
    void mouseDragged(NSEvent* e) override { note("drag", e); }
    void mouseUp(NSEvent* e) override { note("up", e); }
    // Lets the window make this view first responder on a press, which the routing test checks.
    bool acceptsFirstResponder() override { return true; }

  protected:
    void dealloc() override {
        log_->freed = true;
        NSView::dealloc();
    }

  private:
    // A null source view means window coordinates, so the point is converted from the window to
    // this view. Reading NSApp's current event here shows that it is set while the handler runs.
    void note(const char* what, NSEvent* e) {
        const NSPoint p = convertPoint(e->locationInWindow(), nullptr);
        char text[96];
        std::snprintf(text, sizeof text, "%s %g,%g flags=%lx current=%d", what, p.x, p.y,
                      NSApp->currentEvent()->modifierFlags(), NSApp->currentEvent() == e);
        log_->events.push_back(text);
    }
    Log* log_;
};

class Views : public ::testing::Test {
  protected:
    void SetUp() override { CFRunLoopUseManualClock(0); }
    void TearDown() override {
        // The screen is shared by the whole process. Without this reset a factor of 2 would carry
        // over into later tests.
        NSScreen::mainScreen()->setBackingScaleFactor(1);
        NSAutoreleasePool::drainThreadPool();
        CATransaction::flush();
    }
};

TEST_F(Views, SuperviewOwnsItsSubviewsAndTheLayersFollow) {
    Log log;
    auto* parent = new NSView(NSMakeRect(0, 0, 500, 400));
    parent->setWantsLayer(true);
    auto* child = new ProbeView(NSMakeRect(50, 40, 400, 320), &log);
    child->setWantsLayer(true);
    parent->addSubview(child);
    // The superview took its own reference, so dropping the creator's leaves a count of 1.
    child->release();
    EXPECT_EQ(child->retainCount(), 1u);
    EXPECT_EQ(child->superview(), parent);
    EXPECT_EQ(parent->layer()->sublayers(), std::vector<CALayer*>{child->layer()});
    EXPECT_TRUE(CGRectEqualToRect(child->layer()->frame(), NSMakeRect(50, 40, 400, 320)));
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
    child->setFrameOrigin(NSMakePoint(60, 40)); // a view's own layer follows at once
    EXPECT_TRUE(
        CGRectEqualToRect(child->layer()->presentationFrame(), NSMakeRect(60, 40, 400, 320)));
    // Moving the frame must not move the bounds, whose origin stays at 0,0.
    EXPECT_TRUE(CGRectEqualToRect(child->bounds(), NSMakeRect(0, 0, 400, 320)));

    // Removal drops the superview's reference. This one keeps the view alive until the explicit
    // release, where freed must turn true.
    child->retain(); // as a host holding the view
    child->removeFromSuperview();
    EXPECT_EQ(child->superview(), nullptr);
    EXPECT_TRUE(parent->layer()->sublayers().empty());
    EXPECT_FALSE(log.freed);
    child->release();
    EXPECT_TRUE(log.freed);

    Log second;
    auto* other = new ProbeView(NSMakeRect(0, 0, 10, 10), &second);
    parent->addSubview(other);
    other->release();
    parent->release(); // takes its subviews with it
    EXPECT_TRUE(second.freed);
}

TEST_F(Views, BackingPropertiesAreAnnouncedOnWindowAndScaleChanges) {
    Log log;
    auto* window = new NSWindow(NSMakeRect(0, 0, 400, 320));
    auto* view = new ProbeView(NSMakeRect(0, 0, 400, 320), &log);
    window->contentView()->addSubview(view);
    // Adding the view to a window announces the backing once, before any change of scale.
    EXPECT_EQ(log.events, std::vector<std::string>{"backing"});
    NSScreen::mainScreen()->setBackingScaleFactor(2);
    EXPECT_EQ(log.events.size(), 2u);
    EXPECT_DOUBLE_EQ(window->backingScaleFactor(), 2);
    NSScreen::mainScreen()->setBackingScaleFactor(2); // no change, no notice
    EXPECT_EQ(log.events.size(), 2u);
    view->removeFromSuperview();
    EXPECT_EQ(log.events.size(), 3u); // leaving the window
    view->release();
    window->release();
}

TEST_F(Views, WindowRoutesTheDragAndReleaseToThePressedView) {
    Log a, b;
    auto* window = new NSWindow(NSMakeRect(0, 0, 300, 100));
    auto* left = new ProbeView(NSMakeRect(0, 0, 100, 100), &a);
    auto* right = new ProbeView(NSMakeRect(150, 20, 100, 50), &b);
    window->contentView()->addSubview(left);
    window->contentView()->addSubview(right);
    // Adding the views logged "backing" notices, which would upset the exact comparisons below.
    a.events.clear();
    b.events.clear();
    // The handlers print the flags in hex: 1 << 20 is 100000 and 1 << 19 is 80000, together
    // 180000.
    const NSEventModifierFlags cmdOpt = NSEventModifierFlagCommand | NSEventModifierFlagOption;
    window->sendEvent(
        NSEvent::mouseEventWithType(NSEventTypeLeftMouseDown, {160, 30}, cmdOpt, 0, window));
    // The point 20,90 lies over the left view, yet the drag belongs to the pressed one. The right
    // view starts at 150,20, so it sees 20 - 150 = -130 and 90 - 20 = 70.
    window->sendEvent(
        NSEvent::mouseEventWithType(NSEventTypeLeftMouseDragged, {20, 90}, 0, 0, window));
    window->sendEvent(NSEvent::mouseEventWithType(NSEventTypeLeftMouseUp, {400, -5}, 0, 0, window));
    EXPECT_TRUE(a.events.empty());
    EXPECT_EQ(b.events, (std::vector<std::string>{"down 10,10 flags=180000 current=1",
                                                  "drag -130,70 flags=0 current=1",
                                                  "up 250,-25 flags=0 current=1"}));
    EXPECT_EQ(window->firstResponder(), right);
    // The current event is cleared once dispatch is over.
    EXPECT_EQ(NSApp->currentEvent(), nullptr);
    EXPECT_EQ(cmdOpt, (1UL << 20) | (1UL << 19));
    left->release();
    right->release();
    window->release();
    EXPECT_TRUE(a.freed);
    EXPECT_TRUE(b.freed);
}

// A view that counts removeFromSuperview calls, as the editor's view stops its timer there.
class RemovalCounter : public NSView {
  public:
    using NSView::NSView;
    // Counts the call and then does the real removal, so the view still leaves its superview.
    void removeFromSuperview() override {
        ++removals;
        NSView::removeFromSuperview();
    }
    int removals = 0;
};

TEST_F(Views, AddingAViewDoesNotRemoveItFromAnything) {
    auto* window = new NSWindow(NSMakeRect(0, 0, 100, 100));
    auto* view = new RemovalCounter(NSMakeRect(0, 0, 10, 10));
    window->contentView()->addSubview(view);
    EXPECT_EQ(view->removals, 0);
    auto* other = new NSView(NSMakeRect(0, 0, 50, 50));
    // The move has to go through the virtual removeFromSuperview, or a subclass that cleans up
    // there would miss it.
    other->addSubview(view); // moving it: one removal from the old superview
    EXPECT_EQ(view->removals, 1);
    auto* content = new RemovalCounter(NSMakeRect(0, 0, 100, 100));
    // The new content view had no superview before, so installing it must not count as a removal.
    window->setContentView(content);
    EXPECT_EQ(content->removals, 0);
    // The element type is spelled out because the pointers have different classes. Each object was
    // made with new and gets one release.
    for (NSObject* o : std::initializer_list<NSObject*>{view, other, content, window})
        o->release();
}

TEST_F(Views, HitTestingCountsTheTopEdgeOfAnUnflippedView) {
    auto* window = new NSWindow(NSMakeRect(0, 0, 400, 320));
    auto* view = new NSView(NSMakeRect(0, 0, 400, 320));
    window->contentView()->addSubview(view);
    // The cases fix half-open edges: x counts from 0 up to but not including 400, y from just
    // above 0 up to and including 320. So 200,320 hits and 200,0 does not.
    struct Case {
        NSPoint p;
        bool inside;
    } cases[] = {{{200, 320}, true},
                 {{200, 0}, false},
                 {{0, 10}, true},
                 {{400, 10}, false},
                 {{200, 160}, true}};
    // A miss may return another view or null, so the result is compared with this view alone.
    for (const auto& c : cases)
        EXPECT_EQ(window->contentView()->hitTest(c.p) == view, c.inside) << c.p.x << "," << c.p.y;
    view->release();
    window->release();
}

TEST_F(Views, BitmapCaptureRendersTheLayerTreeAtTheBackingScale) {
    // Set before the bitmap is made, since its size depends on the scale: 40 x 30 points become 80
    // x 60 pixels.
    NSScreen::mainScreen()->setBackingScaleFactor(2);
    auto* view = new NSView(NSMakeRect(0, 0, 40, 30));
    view->setWantsLayer(true);
    CGColorRef panel = CGColorCreateGenericRGB(0.13, 0.13, 0.13, 1);
    view->layer()->setBackgroundColor(panel);
    // The layer holds the colour from here on, so the creator's reference can go.
    CGColorRelease(panel);
    NSBitmapImageRep* rep = view->bitmapImageRepForCachingDisplayInRect(view->bounds());
    ASSERT_NE(rep, nullptr);
    EXPECT_EQ(rep->pixelsWide(), 80);
    EXPECT_EQ(rep->pixelsHigh(), 60);
    view->cacheDisplayInRect(view->bounds(), rep);
    const NSData png = rep->representationUsingType(NSBitmapImageFileTypePNG, {});
    // A PNG file opens with an 8-byte signature whose second byte is 'P'; asking for more than 8
    // bytes also makes the index below valid.
    ASSERT_GT(png.length(), 8u);
    EXPECT_EQ(png.bytes()[1], 'P');
    // An image type that is not supported gives empty data.
    EXPECT_EQ(rep->representationUsingType(NSBitmapImageFileTypeJPEG, {}).length(), 0u);

    const vrelltest::TempDir dir("vrell-capture");
    const std::string path = dir / "Vrell.png";
    // Puts three unrelated bytes at the path first, so the later decoding proves that the file was
    // replaced.
    ASSERT_TRUE(NSData(std::vector<std::uint8_t>{1, 2, 3}).writeToFile(path, true));
    ASSERT_TRUE(png.writeToFile(path, true)); // replaces the earlier file
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(s), 80);
    // Steps to row 30, column 40, the middle of the image, at 4 bytes per pixel. Rows are reached
    // through the stride because cairo may pad them.
    const unsigned char* d =
        cairo_image_surface_get_data(s) + 30 * cairo_image_surface_get_stride(s) + 40 * 4;
    // 0.13 * 255 is 33.15, so stored values from 32 to 34 pass, which leaves room for rounding.
    EXPECT_NEAR(d[2], 0.13 * 255, 1.5);
    EXPECT_EQ(d[3], 255);
    cairo_surface_destroy(s);
    // A folder that does not exist: false, and nothing is left behind.
    EXPECT_FALSE(png.writeToFile(dir / "Desktop/Vrell.png", true));
    // Removes the one file that should exist; anything still listed afterwards is a leftover of
    // the writes.
    std::remove(path.c_str());
    EXPECT_TRUE(dir.entries().empty()) << "no temporary file was left";
    view->release();
}

TEST(Strings, TildeExpandsToTheHomeFolder) {
    const char* old = std::getenv("HOME");
    // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
    const std::string saved = old ? old : "";
    // A home given with a trailing slash must not double it in the expansion.
    const std::string home = ::testing::TempDir() + "tester";
    setenv("HOME", (home + "/").c_str(), 1);
    EXPECT_EQ(NSString("~/Desktop/Vrell.png").stringByExpandingTildeInPath().string(),
              home + "/Desktop/Vrell.png");
    EXPECT_EQ(NSString("~").stringByExpandingTildeInPath().string(), home);
    // "~" expands alone or before a slash. Another user's name after it leaves the path as it was.
    EXPECT_EQ(NSString("~other/x").stringByExpandingTildeInPath().string(), "~other/x");
    EXPECT_EQ(NSString("/abs").stringByExpandingTildeInPath().string(), "/abs");
    // The pointer is only tested for null here, which tells a HOME that was unset from one that
    // was empty.
    if (old)
        setenv("HOME", saved.c_str(), 1);
    else
        unsetenv("HOME");
}

} // namespace
