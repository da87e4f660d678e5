// Opening and closing editors for the tests.
#include "ViewFixture.h"

#include <gtest/gtest.h>

// Opens the view in one of two ways and closes it as a host would. The first Editor constructor
// goes through the bundle's factory and puts the view in a window; the second makes the view by
// class, without a window, and binds it on request. Both switch to the manual clock and store the
// unit's values before any view exists, so binding reads those values. The editor holds one
// reference to the view until close or abandon.
AUCocoaUIBase* viewFactory(const std::string& bundlePath) {
    NSBundle* bundle = NSBundle::bundleWithPath(NSString(bundlePath));
    if (bundle == nullptr) {
        ADD_FAILURE() << "no bundle at " << bundlePath;
        return nullptr;
    }
    Class cls = bundle->classNamed("OrvaneVrell_CocoaViewFactory");
    if (cls == nullptr) {
        ADD_FAILURE() << "no factory class in " << bundlePath << ": " << bundle->loadError();
        return nullptr;
    }
    NSObject* object = NSCreateInstanceOfClass(cls);
    auto* factory = dynamic_cast<AUCocoaUIBase*>(object);
    if (factory == nullptr) {
        ADD_FAILURE() << "the factory is no AUCocoaUIBase";
    }
    return factory;
}

namespace {
void setValues(FakeUnit& unit, const ParameterValues& values) {
    for (unsigned i = 0; i < values.size(); ++i) {
        unit.bareSet(i, values[i]);
    }
    // Cleared so that tests count the view's writes from zero.
    unit.state().setParameterCalls = 0;
}
} // namespace

Editor::Editor(const ParameterValues& values) {
    // Switched once per process: a later editor goes on from the time already reached.
    if (!CFRunLoopClockIsManual()) {
        CFRunLoopUseManualClock(0.0);
    }
    setValues(unit_, values);
    AUCocoaUIBase* factory = viewFactory();
    if (factory == nullptr) {
        throw std::runtime_error("no factory");
    }
    // The requested size has no effect on the result: the view comes out 410 by 320, as the
    // interface file sets it.
    NSView* view = factory->uiViewForAudioUnit(unit_.unit(), NSMakeSize(100, 100));
    dynamic_cast<NSObject*>(factory)->release();
    view_ = dynamic_cast<OrvaneVrell_CocoaView*>(view);
    if (view_ == nullptr) {
        throw std::runtime_error("no view");
    }
    view_->retain(); // the host's reference; the factory's autorelease drains with the pass
    // The window's content view takes its own reference to the view, next to the editor's.
    window_ = new NSWindow(view_->frame());
    window_->contentView()->addSubview(view_);
}

Editor::Editor(double width, bool bind, const ParameterValues& values) {
    if (!CFRunLoopClockIsManual()) {
        CFRunLoopUseManualClock(0.0);
    }
    setValues(unit_, values);
    Class cls = NSClassFromString("OrvaneVrell_CocoaView");
    if (cls == nullptr) {
        // Loading the bundle registers the view class.
        NSBundle* bundle = NSBundle::bundleWithPath(NSString(VRELL_VIEW_BUNDLE_DIR));
        cls = bundle != nullptr ? bundle->classNamed("OrvaneVrell_CocoaView") : nullptr;
    }
    // Creation already gives the editor its reference, so there is no retain here.
    view_ = dynamic_cast<OrvaneVrell_CocoaView*>(NSCreateInstanceOfClass(cls));
    if (view_ == nullptr) {
        throw std::runtime_error("no view class");
    }
    view_->initWithFrame(NSMakeRect(0, 0, width, 320));
    // No interface file is loaded on this path, so the call is made by hand.
    view_->awakeFromNib();
    if (bind) {
        view_->setAU(unit_.unit());
    }
}

Editor::~Editor() {
    close();
}

void Editor::close() {
    if (view_ != nullptr) {
        // Removal comes first because it stops the timer, whose reference would keep a bound view
        // alive after the release.
        view_->removeFromSuperview();
        view_->release();
        view_ = nullptr;
    }
    if (window_ != nullptr) {
        window_->release();
        window_ = nullptr;
    }
    run(0.0); // drains what was autoreleased
}

void Editor::hostSet(unsigned id, float value) {
    const AudioUnitParameter p{unit_.unit(), id, kAudioUnitScope_Global, 0};
    // No sending listener is named, so none is left out of the announcement.
    ASSERT_EQ(noErr, AUParameterSet(nullptr, nullptr, &p, value, 0));
}

void Editor::show(unsigned id, float value, bool animated) {
    // Storing the value doesn't move the control; updateControl does that.
    view_->setParameter(id, value);
    view_->updateControl(static_cast<SInt32>(id), animated);
}

void Editor::run(double seconds) {
    // The false makes the loop run for the full time instead of returning after the first source
    // it handles.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, seconds, false);
}

std::vector<PathPoint> pathPoints(CGPathRef path) {
    std::vector<PathPoint> points;
    if (path == nullptr) {
        return points;
    }
    CGPathApply(path, &points, [](void* info, const CGPathElement* e) {
        auto* out = static_cast<std::vector<PathPoint>*>(info);
        // Other element types are skipped, so an index counts only move and line points.
        if (e->type == kCGPathElementMoveToPoint || e->type == kCGPathElementAddLineToPoint) {
            out->push_back({e->type == kCGPathElementMoveToPoint, e->points[0].x, e->points[0].y});
        }
    });
    return points;
}

std::array<double, 4> rgba(CGColorRef color) {
    if (color == nullptr) {
        // No real component is negative, so a missing colour can't match an expected one.
        return {-1, -1, -1, -1};
    }
    const CGFloat* c = CGColorGetComponents(color);
    return {c[0], c[1], c[2], c[3]};
}
