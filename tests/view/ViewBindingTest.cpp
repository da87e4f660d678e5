// Binding a view to an instance: the values arrive through the view's own listener, outside
// changes reach it at most once per interval, its own writes never echo back, failures go to
// the assertion handler, and teardown leaves nothing registered.
#include "ViewFixture.h"

#include <gtest/gtest.h>

namespace {

// Binds a view to a fake unit, turns the run loop by hand and checks what each side has seen. A
// test usually builds an Editor, advances the clock with Editor::run, then compares the view's
// cached values and delivery count with the state the fake unit recorded. HostEar plays the host:
// a second listener on the same unit that collects id and value pairs in the order they arrive.
// Tests that count listeners take the global counts before binding and compare differences. The
// failure tests collect assertion reports in an NSAssertionCapture.
struct HostEar {
    std::vector<std::pair<UInt32, float>> heard;
    AUParameterListenerRef listener = nullptr;

    explicit HostEar(AudioUnit unit) {
        // The listener hangs on the current loop's default mode, so nothing is heard until
        // Editor::run turns it. The object's address is the user data, so a HostEar has to stay
        // where it was built.
        AUListenerCreate(
            [](void* user, void*, const AudioUnitParameter* p, AudioUnitParameterValue v) {
                static_cast<HostEar*>(user)->heard.push_back({p->mParameterID, v});
            },
            this, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode, 0.1f, &listener);
        for (UInt32 i = 0; i < kNumberOfParameters; ++i) {
            const AudioUnitParameter p{unit, i, kAudioUnitScope_Global, 0};
            AUListenerAddParameter(listener, nullptr, &p);
        }
    }
    // The body runs before the members are destroyed, so no delivery can find the vector gone.
    ~HostEar() { AUListenerDispose(listener); }
};

TEST(ViewBinding, FirstDeliveriesFillTheCacheAndLeaveTheUnitAlone) {
    Editor editor;
    OrvaneVrell_CocoaView* view = editor.view();
    for (unsigned i = 0; i < kNumberOfParameters; ++i) {
        EXPECT_EQ(0.0f, view->cachedParameterValue(i)) << "nothing arrives before the loop runs";
    }
    // A run of zero seconds makes one pass without moving the clock, enough to deliver what
    // binding announced.
    Editor::run(0.0);
    for (unsigned i = 0; i < kNumberOfParameters; ++i) {
        EXPECT_EQ(kBindingValues[i], view->cachedParameterValue(i)) << i;
        EXPECT_EQ(kBindingValues[i], editor.unit().state().parameters[i]) << i;
    }
    // Written back once each, announced twice each, heard once each.
    EXPECT_EQ(static_cast<int>(kNumberOfParameters), editor.unit().state().setParameterCalls);
    // Repeated announcements for one parameter merge into one delivery, so the count equals the
    // number of parameters, not twice that.
    EXPECT_EQ(kNumberOfParameters, view->listenerDeliveryCount());

    // The controls glide to their values over the long transition.
    CALayer* groove7 = view->groove(7);
    // A fill is 5 wide at value 0 and 160 at value 1. For 0.6 that gives 155 * 0.6 + 5 = 98.
    const double target = 155.0 * 0.6f + 5.0;
    EXPECT_NEAR(target, groove7->frame().size.width, 1e-4) << "the model moves at once";
    Editor::run(0.2);
    const double halfway = groove7->presentationFrame().size.width;
    EXPECT_GT(halfway, 5.0);
    // After 0.2 of the 0.4 seconds the presentation width must lie strictly between 5 and 97,
    // neither still at the start nor already at the end.
    EXPECT_LT(halfway, target - 1.0);
    Editor::run(0.2);
    EXPECT_NEAR(target, groove7->presentationFrame().size.width, 1e-4);
    // Mode 2 puts the highlight at 220 + 2 * 57.5 = 335.
    EXPECT_NEAR(335, view->highlight(4)->presentationFrame().origin.x, 1e-9);
}

// The listener and the timer are attached to the binding thread's loop in the default mode:
// turning the loop in another mode delivers nothing and redraws nothing.
TEST(ViewBinding, DeliveriesAndTicksWaitForTheDefaultMode) {
    Editor editor;
    OrvaneVrell_CocoaView* view = editor.view();
    editor.unit().state().monitor = 1.0f;
    // Retained so that its address can't be reused by a later path, which would make the pointer
    // comparisons below meaningless.
    CGPathRef flat = CGPathRetain(view->waveformLayer()->path());
    CFStringRef other = CFStringCreateWithCString(nullptr, "VrellOtherMode", kCFStringEncodingUTF8);
    // Half a second is well past the listener's interval, so silence here comes from the mode and
    // not from too short a wait.
    CFRunLoopRunInMode(other, 0.5, false);
    CFRelease(other);
    EXPECT_EQ(0u, view->listenerDeliveryCount());
    EXPECT_EQ(flat, view->waveformLayer()->path());
    Editor::run(0.05);
    EXPECT_EQ(kNumberOfParameters, view->listenerDeliveryCount());
    EXPECT_NE(flat, view->waveformLayer()->path());
    CGPathRelease(flat);
}

TEST(ViewBinding, HostSetReachesTheViewOnceAndABareSetNotAtAll) {
    Editor editor;
    OrvaneVrell_CocoaView* view = editor.view();
    Editor::run(1.0);
    // The delivery count only grows, so it is read once the binding's own deliveries are through
    // and later checks look at the difference.
    const UInt64 before = view->listenerDeliveryCount();

    editor.hostSet(7, 0.25f);
    Editor::run(0.0);
    EXPECT_EQ(before + 1, view->listenerDeliveryCount());
    EXPECT_EQ(0.25f, view->cachedParameterValue(7));
    // The clock stands still between the delivery and this line, so the end of the 0.4 second move
    // can be compared almost exactly.
    EXPECT_NEAR(CFAbsoluteTimeGetCurrent() + 0.4, view->groove(7)->animationEndTime(), 1e-9)
        << "drawn with the long transition";
    Editor::run(1.0);
    EXPECT_EQ(before + 1, view->listenerDeliveryCount());

    // A bare set changes the unit without announcing it. The view therefore keeps 0.25 and its
    // groove stays 155 * 0.25 + 5 = 43.75 wide.
    editor.unit().bareSet(7, 0.9f);
    Editor::run(1.0);
    EXPECT_EQ(before + 1, view->listenerDeliveryCount());
    EXPECT_EQ(0.25f, view->cachedParameterValue(7));
    EXPECT_NEAR(155.0 * 0.25f + 5.0, view->groove(7)->frame().size.width, 1e-4);
}

TEST(ViewBinding, DenseAutomationArrivesAtMostOncePerIntervalWithTheLastValue) {
    Editor editor;
    OrvaneVrell_CocoaView* view = editor.view();
    Editor::run(1.0);
    std::vector<double> deliveries;
    UInt64 count = view->listenerDeliveryCount();
    // Ten announced values, 0.05 up to 0.5, arrive 0.01 seconds apart, so the whole burst is about
    // as long as one interval.
    for (int k = 1; k <= 10; ++k) {
        editor.hostSet(5, 0.05f * k);
        Editor::run(0.01);
        if (view->listenerDeliveryCount() != count) {
            count = view->listenerDeliveryCount();
            deliveries.push_back(CFAbsoluteTimeGetCurrent());
        }
    }
    // Another 0.3 seconds without new values leaves room for a delivery held back by the interval.
    for (int k = 0; k < 30; ++k) {
        Editor::run(0.01);
        if (view->listenerDeliveryCount() != count) {
            count = view->listenerDeliveryCount();
            deliveries.push_back(CFAbsoluteTimeGetCurrent());
        }
    }
    ASSERT_FALSE(deliveries.empty());
    // One delivery may come at the start of the burst and one after the interval; a third would
    // mean the limit isn't kept.
    EXPECT_LE(deliveries.size(), 2u);
    for (size_t i = 1; i < deliveries.size(); ++i) {
        // The small tolerance absorbs rounding from adding up steps of 0.01.
        EXPECT_GE(deliveries[i] - deliveries[i - 1], 0.1 - 1e-6);
    }
    EXPECT_EQ(0.5f, view->cachedParameterValue(5));
}

TEST(ViewBinding, OwnWritesReachTheHostButDoNotEchoBack) {
    Editor editor;
    OrvaneVrell_CocoaView* view = editor.view();
    Editor::run(1.0);
    // Created after the binding has settled, so that what it hears comes from the writes below.
    HostEar host(editor.unit().unit());
    std::vector<AudioUnitEventType> gestures;
    AUEventListenerRef automation = nullptr;
    ASSERT_EQ(noErr,
              AUEventListenerCreate(
                  [](void* user, void*, const AudioUnitEvent* e, UInt64, Float32) {
                      static_cast<std::vector<AudioUnitEventType>*>(user)->push_back(e->mEventType);
                  },
                  &gestures, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode, 0.1f, 0, &automation));
    // Each event type has to be registered by itself; a type left out would be missing from the
    // recorded sequence.
    for (AudioUnitEventType type :
         {kAudioUnitEvent_BeginParameterChangeGesture, kAudioUnitEvent_ParameterValueChange,
          kAudioUnitEvent_EndParameterChangeGesture}) {
        AudioUnitEvent e{};
        e.mEventType = type;
        e.mArgument.mParameter = {editor.unit().unit(), 5, kAudioUnitScope_Global, 0};
        ASSERT_EQ(noErr, AUEventListenerAddEventType(automation, nullptr, &e));
    }
    const UInt64 before = view->listenerDeliveryCount();

    // The set has to stand between begin and end, since the recorded order of the three events is
    // checked below.
    view->beginParameterGesture(5);
    view->setParameter(5, 0.4f);
    view->endParameterGesture(5);
    Editor::run(1.0);
    // Automation sees one change between one begin and one end gesture.
    ASSERT_EQ(3u, gestures.size());
    EXPECT_EQ(kAudioUnitEvent_BeginParameterChangeGesture, gestures[0]);
    EXPECT_EQ(kAudioUnitEvent_ParameterValueChange, gestures[1]);
    EXPECT_EQ(kAudioUnitEvent_EndParameterChangeGesture, gestures[2]);
    // The callback writes into the local vector, so the listener goes before the vector does.
    AUListenerDispose(automation);
    // The view's own listener stays silent although the host's hears the same change; the cache
    // was filled by setParameter itself.
    EXPECT_EQ(before, view->listenerDeliveryCount());
    EXPECT_EQ(0.4f, view->cachedParameterValue(5));
    EXPECT_EQ(0.4f, editor.unit().state().parameters[5]);
    ASSERT_EQ(1u, host.heard.size());
    EXPECT_EQ(5u, host.heard[0].first);
    EXPECT_EQ(0.4f, host.heard[0].second);

    // An identifier outside the table writes nothing anywhere.
    view->setParameter(kNumberOfParameters, 1.0f);
    // Identifiers start at 0, so kNumberOfParameters is the first one past the table. The earlier
    // single entry must remain the only one.
    Editor::run(1.0);
    EXPECT_EQ(1u, host.heard.size());
}

struct FailureCase {
    const char* name;
    bool getFails, setFails;
    std::vector<std::string> descriptions; // for the first parameter, in order
    // Failures over all parameters. A refused read reports twice for each, 16 with eight
    // parameters; a refused write reports once for each, 8.
    size_t total;
};

TEST(ViewBinding, RefusedCallsDuringBindingGoToTheAssertionHandler) {
    const FailureCase cases[] = {
        {"read refused",
         true,
         false,
         {"[OrvaneVrell_CocoaView synchronizeUIWithParameterValues] (x.1)",
          "[OrvaneVrell_CocoaView synchronizeUIWithParameterValues] (x.3)"},
         2 * kNumberOfParameters},
        {"write refused",
         false,
         true,
         {"[OrvaneVrell_CocoaView synchronizeUIWithParameterValues] (x.2)"},
         kNumberOfParameters},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Left unbound so that the refusals and the capture are in place before setAU makes its
        // first call.
        Editor editor(410, false, kBindingValues);
        editor.unit().state().getParameterFails = c.getFails;
        editor.unit().state().setParameterFails = c.setFails;
        NSAssertionCapture capture;
        editor.view()->setAU(editor.unit().unit());
        // Whatever was refused, the effect keeps its settings; a value that could not be read
        // is not written back at all.
        EXPECT_EQ(kBindingValues, editor.unit().state().parameters);
        EXPECT_EQ(c.getFails ? 0 : static_cast<int>(kNumberOfParameters),
                  editor.unit().state().setParameterCalls);
        ASSERT_EQ(c.total, capture.failures().size());
        // Failures come parameter by parameter, so the first entries belong to parameter 0; the
        // total above covers the rest.
        for (size_t i = 0; i < c.descriptions.size(); ++i) {
            const auto& f = capture.failures()[i];
            EXPECT_EQ(c.descriptions[i], f.description);
            EXPECT_EQ("_synchronizeUIWithParameterValues", f.method);
            EXPECT_EQ("CocoaView", f.file);
            EXPECT_EQ(editor.view(), f.object);
            EXPECT_GT(f.line, 0);
        }
    }
}

TEST(ViewBinding, RefusedPointerWriteIsReportedWithoutDescription) {
    Editor editor;
    Editor::run(1.0);
    // Set after binding has finished, so the one failure can come only from the pointer write.
    editor.unit().state().setParameterFails = true;
    NSAssertionCapture capture;
    editor.view()->setParameter(2, 0.1f);
    ASSERT_EQ(1u, capture.failures().size());
    EXPECT_EQ("", capture.failures()[0].description);
    EXPECT_EQ("setParameter:value:", capture.failures()[0].method);
    EXPECT_EQ("CocoaView", capture.failures()[0].file);
    // The cache takes the new value even though the unit refused it.
    EXPECT_EQ(0.1f, editor.view()->cachedParameterValue(2));
}

// The listener gone behind the view's back: teardown reports each refused removal and the
// refused disposal, going on with the next parameter after each.
TEST(ViewLifecycle, RefusedListenerRemovalsGoToTheAssertionHandler) {
    // Bound but in no window; close still runs removeFromSuperview, which ends the timer and lets
    // the release reach dealloc.
    Editor editor(410, true);
    ASSERT_EQ(noErr, AUListenerDispose(editor.view()->parameterListener()));
    NSAssertionCapture capture;
    // Kept because close clears the editor's pointer. Afterwards it serves only as an address to
    // compare.
    const NSObject* view = editor.view();
    editor.close();
    const auto& failures = capture.failures();
    // One removal for each parameter, then the disposal.
    ASSERT_EQ(kNumberOfParameters + 1, failures.size());
    for (size_t i = 0; i < failures.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(i < kNumberOfParameters
                      ? "[OrvaneVrell_CocoaView _removeListeners] AUListenerRemoveParameter()"
                      : "[OrvaneVrell_CocoaView _removeListeners] AUListenerDispose()",
                  failures[i].description);
        EXPECT_EQ("_removeListeners", failures[i].method);
        EXPECT_EQ("CocoaView", failures[i].file);
        EXPECT_EQ(view, failures[i].object);
        EXPECT_GT(failures[i].line, 0);
    }
    // Removal and disposal are reported from different places in the source.
    EXPECT_NE(failures[0].line, failures[kNumberOfParameters].line);
}

TEST(ViewLifecycle, TimerKeepsTheViewAliveUntilItIsRemoved) {
    const AUListenerCounts baseline = AUListenerGetCounts();
    Editor editor;
    OrvaneVrell_CocoaView* view = editor.view();
    // This turn also drains the factory's autoreleased reference, which would otherwise show up in
    // the retain count below.
    Editor::run(0.1);
    EXPECT_EQ(baseline.listeners + 1, AUListenerGetCounts().listeners);
    EXPECT_EQ(baseline.registrations + kNumberOfParameters, AUListenerGetCounts().registrations);
    ASSERT_NE(nullptr, view->waveformRefreshTimer());
    EXPECT_TRUE(view->waveformRefreshTimer()->isValid());
    // The host's reference, the window's and the timer's.
    EXPECT_EQ(3u, view->retainCount());

    // Drops two references at once, the window's and that of the timer it invalidates: 3 becomes
    // 1.
    view->removeFromSuperview();
    EXPECT_FALSE(view->waveformRefreshTimer()->isValid());
    EXPECT_EQ(1u, view->retainCount()) << "only the host holds it now";

    // The waveform is no longer rebuilt, whatever the monitor does.
    editor.unit().state().monitor = 1.0f;
    CGPathRef before = view->waveformLayer()->path();
    Editor::run(0.5);
    EXPECT_EQ(before, view->waveformLayer()->path());
    // Leaving the superview stops the timer but keeps the listener registered; that goes with
    // dealloc.
    EXPECT_EQ(baseline.registrations + kNumberOfParameters, AUListenerGetCounts().registrations);

    editor.close(); // the last reference: dealloc
    EXPECT_EQ(baseline.listeners, AUListenerGetCounts().listeners);
    EXPECT_EQ(baseline.registrations, AUListenerGetCounts().registrations);
    EXPECT_EQ(baseline.pending, AUListenerGetCounts().pending);
}

TEST(ViewLifecycle, ReleasedButNotRemovedViewLivesOnThroughItsTimer) {
    const AUListenerCounts baseline = AUListenerGetCounts();
    Editor editor(410, true);
    Editor::run(0.0);
    OrvaneVrell_CocoaView* view = editor.abandon();
    view->release(); // the host lets go without removing the view
    // The remaining reference is the timer's, since this view was never put in a window.
    EXPECT_EQ(1u, view->retainCount());
    editor.unit().state().monitor = 1.0f;
    // The path is rebuilt on a timer tick, so the new monitor value shows later: this point rises
    // from 50 to 75.
    EXPECT_DOUBLE_EQ(50, pathPoints(view->waveformLayer()->path())[206].y);
    Editor::run(0.1);
    EXPECT_NEAR(75, pathPoints(view->waveformLayer()->path())[206].y, 1e-4) << "still ticking";
    EXPECT_EQ(baseline.listeners + 1, AUListenerGetCounts().listeners);

    view->removeFromSuperview(); // invalidating the timer drops the last reference
    Editor::run(0.0);
    EXPECT_EQ(baseline.listeners, AUListenerGetCounts().listeners);
    EXPECT_EQ(baseline.registrations, AUListenerGetCounts().registrations);
}

TEST(ViewLifecycle, SecondBindingStopsTheFirstTimerAndMovesTheListener) {
    const AUListenerCounts baseline = AUListenerGetCounts();
    Editor editor(410, true);
    // Its value is stored before binding, so setAU finds 0.8 to read.
    FakeUnit other;
    other.bareSet(7, 0.8f);
    OrvaneVrell_CocoaView* view = editor.view();
    // Retained so it can still be asked after the view lets go of it, and so the second timer
    // can't take its address.
    NSTimer* first = NSRetain(view->waveformRefreshTimer());
    view->setAU(other.unit());
    EXPECT_FALSE(first->isValid());
    EXPECT_TRUE(view->waveformRefreshTimer()->isValid());
    EXPECT_NE(first, view->waveformRefreshTimer());
    first->release();
    // Still one listener and one set of registrations: the second binding replaces the first
    // rather than adding to it.
    EXPECT_EQ(baseline.listeners + 1, AUListenerGetCounts().listeners);
    EXPECT_EQ(baseline.registrations + kNumberOfParameters, AUListenerGetCounts().registrations);

    Editor::run(0.0);
    EXPECT_EQ(0.8f, view->cachedParameterValue(7));
    editor.hostSet(7, 0.1f); // the old instance: no longer heard
    Editor::run(1.0);
    EXPECT_EQ(0.8f, view->cachedParameterValue(7));
    // Closed by hand because the second unit, declared later, is destroyed before the editor,
    // while the view is still bound to it.
    editor.close();
    EXPECT_EQ(baseline.registrations, AUListenerGetCounts().registrations);
}

TEST(ViewLifecycle, NeverBoundViewTearsDownWithoutTouchingAListener) {
    const AUListenerCounts baseline = AUListenerGetCounts();
    NSAssertionCapture capture;
    {
        // The inner scope ends the editor before the checks, while the capture is still recording.
        Editor editor(410, false);
        Editor::run(0.5);
    }
    EXPECT_TRUE(capture.failures().empty());
    EXPECT_EQ(baseline.listeners, AUListenerGetCounts().listeners);
}

} // namespace
