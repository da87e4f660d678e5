// The host's listener services: who hears an announcement, when and how often, and that a
// disposed listener hears nothing more.
#include "tests/support/FakeUnit.h"

#include <AudioToolbox/AUListenerCounts.h>
#include <AudioToolbox/AudioUnitUtilities.h>
#include <CoreFoundation/CFRunLoop.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Checks the parameter and event listener calls against the fake unit: which registrations a
// change reaches, when, and on which thread. A test registers a listener, makes a change, turns
// the run loop for a given time and then reads what the callbacks logged through their user
// pointer. The fixture switches the run loop to a manual clock before the test body and disposes
// the listeners in made afterwards. Callbacks push into plain vectors without a lock, which relies
// on delivery happening on the thread that runs the loop.
struct Heard {
    std::string who;
    void* object;
    UInt32 parameter;
    float value;
    double time;
    std::thread::id thread;
};

struct Ear {
    std::string name;
    std::vector<Heard>* log;
};

void hear(void* user, void* object, const AudioUnitParameter* p, AudioUnitParameterValue v) {
    auto* ear = static_cast<Ear*>(user);
    ear->log->push_back({ear->name, object, p->mParameterID, v, CFAbsoluteTimeGetCurrent(),
                         std::this_thread::get_id()});
}

class ListenerService : public ::testing::Test {
  protected:
    void SetUp() override { CFRunLoopUseManualClock(100.0); }
    void TearDown() override {
        // The Ear objects are locals of the test body and already gone here, so the run loop must
        // not turn again before the listeners are disposed.
        for (auto l : made) {
            AUListenerDispose(l);
        }
    }

    AUParameterListenerRef make(Ear* ear, Float32 interval = 0.1f,
                                CFRunLoopMode mode = kCFRunLoopDefaultMode) {
        AUParameterListenerRef l = nullptr;
        // EXPECT, because gtest's ASSERT macros return without a value and so do not compile in a
        // function that returns one.
        EXPECT_EQ(noErr, AUListenerCreate(hear, ear, CFRunLoopGetCurrent(), mode, interval, &l));
        made.push_back(l);
        return l;
    }
    AudioUnitParameter param(UInt32 id) const {
        return {unit.unit(), id, kAudioUnitScope_Global, 0};
    }
    void run(double seconds) { CFRunLoopRunInMode(kCFRunLoopDefaultMode, seconds, false); }

    FakeUnit unit;
    std::vector<Heard> log;
    std::vector<AUParameterListenerRef> made;
};

// Listener A has two registrations of parameter 7 (no object, object X), B one (no object).
TEST_F(ListenerService, SendingListenerAndObjectDecideWhoIsLeftOut) {
    // Only the addresses matter: they serve as identities for the object argument.
    int objectX = 0, objectY = 0;
    // The table spells out the rule. Without a sender all registrations hear the change. A sender
    // without an object silences all of its own registrations, so A leaves only B:none. A sender
    // with an object silences only its registration for that object: A with X leaves out A:X,
    // while A with Y, which nobody registered, leaves out none.
    struct Case {
        const char* sender; // "", "A" or "B"
        void* object;
        std::vector<std::string> expected; // registrations that hear it, in order
    } cases[] = {
        {"", nullptr, {"A:none", "A:X", "B:none"}},
        {"", &objectX, {"A:none", "A:X", "B:none"}},
        {"A", nullptr, {"B:none"}},
        {"A", &objectX, {"A:none", "B:none"}},
        {"A", &objectY, {"A:none", "A:X", "B:none"}},
        {"B", nullptr, {"A:none", "A:X"}},
    };
    Ear a{"A", &log}, b{"B", &log};
    AUParameterListenerRef la = make(&a), lb = make(&b);
    const AudioUnitParameter p7 = param(7);
    ASSERT_EQ(noErr, AUListenerAddParameter(la, nullptr, &p7));
    ASSERT_EQ(noErr, AUListenerAddParameter(la, &objectX, &p7));
    ASSERT_EQ(noErr, AUListenerAddParameter(lb, nullptr, &p7));

    float value = 0.0f;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("sender ") + c.sender +
                     (c.object == &objectX   ? ", object X"
                      : c.object == &objectY ? ", object Y"
                                             : ", no object"));
        log.clear();
        AUParameterListenerRef sender = std::string(c.sender) == "A"   ? la
                                        : std::string(c.sender) == "B" ? lb
                                                                       : nullptr;
        // Each case sends a new value, 1 to 6, so a delivery left over from the case before would
        // fail the value check.
        value += 1.0f;
        ASSERT_EQ(noErr, AUParameterSet(sender, c.object, &p7, value, 0));
        EXPECT_TRUE(log.empty()) << "delivered before the run loop ran";
        run(1.0); // past every interval
        std::vector<std::string> heard;
        for (const auto& h : log) {
            // The object heard is that of the registration, not of the announcement: A:X is
            // expected even when the change is sent with no object.
            heard.push_back(h.who + (h.object == &objectX ? ":X" : ":none"));
            EXPECT_EQ(7u, h.parameter);
            EXPECT_EQ(value, h.value);
        }
        // Both lists are sorted, so the order of delivery among registrations does not affect the
        // result.
        std::sort(heard.begin(), heard.end());
        std::vector<std::string> expected = c.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, heard);
    }
    // The stored value is the last one sent, 6, so leaving the sender out of the announcement does
    // not stop its write.
    EXPECT_EQ(value, unit.state().parameters[7]);
}

TEST_F(ListenerService, NotifyAnnouncesTheStoredValueAndABareSetNothing) {
    Ear a{"A", &log};
    AUParameterListenerRef la = make(&a);
    const AudioUnitParameter p3 = param(3);
    ASSERT_EQ(noErr, AUListenerAddParameter(la, nullptr, &p3));

    unit.bareSet(3, -0.25f);
    run(1.0);
    EXPECT_TRUE(log.empty());

    // The call carries no value, so the -0.25 heard below must have been read back from the unit.
    ASSERT_EQ(noErr, AUParameterListenerNotify(nullptr, nullptr, &p3));
    // A turn of zero seconds has to be enough: nothing was delivered before, so no interval holds
    // this one back.
    run(0.0);
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ(-0.25f, log[0].value);

    // Other parameters of the same unit are not registered and never arrive.
    const AudioUnitParameter p2 = param(2);
    ASSERT_EQ(noErr, AUParameterSet(nullptr, nullptr, &p2, 0.5f, 0));
    run(1.0);
    EXPECT_EQ(1u, log.size());
}

TEST_F(ListenerService, ChangesWithinAnIntervalCollapseToTheLatestValue) {
    Ear a{"A", &log};
    AUParameterListenerRef la = make(&a, 0.1f);
    const AudioUnitParameter p5 = param(5);
    ASSERT_EQ(noErr, AUListenerAddParameter(la, nullptr, &p5));

    // Ten automation writes 10 ms apart, the run loop turning between them.
    for (int k = 1; k <= 10; ++k) {
        ASSERT_EQ(noErr, AUParameterSet(nullptr, nullptr, &p5, 0.1f * k, 0));
        run(0.01);
    }
    run(0.5);
    ASSERT_GE(log.size(), 1u);
    // The ten turns of 0.01 s span 0.1 s, the listener's interval, so at most two deliveries fit:
    // for instance 0.1 at once and 1.0 when the interval is over.
    EXPECT_LE(log.size(), 2u);
    for (size_t i = 1; i < log.size(); ++i) {
        // The small slack absorbs rounding in the difference of two clock values.
        EXPECT_GE(log[i].time - log[i - 1].time, 0.1 - 1e-9);
    }
    EXPECT_FLOAT_EQ(1.0f, log.back().value);
    // Nothing may stay queued once the latest value has been delivered.
    EXPECT_EQ(0u, AUListenerGetCounts().pending);
}

TEST_F(ListenerService, DeliversOnlyInTheListenersMode) {
    Ear a{"A", &log};
    CFRunLoopMode other = CFSTR("OtherMode");
    AUParameterListenerRef la = make(&a, 0.1f, other);
    const AudioUnitParameter p0 = param(0);
    ASSERT_EQ(noErr, AUListenerAddParameter(la, nullptr, &p0));
    ASSERT_EQ(noErr, AUParameterSet(nullptr, nullptr, &p0, 0.3f, 0));
    run(1.0);
    EXPECT_TRUE(log.empty());
    // run turns only the default mode, so this is the first turn of the listener's own mode. The
    // change must have been kept until now, not dropped.
    CFRunLoopRunInMode(other, 0.0, false);
    ASSERT_EQ(1u, log.size());
    EXPECT_FLOAT_EQ(0.3f, log[0].value);
}

TEST_F(ListenerService, DisposedListenerHearsNothingAndIsGoneFromTheCounts) {
    // Later counts are compared with this snapshot, so the test does not depend on the counts
    // starting at zero.
    const AUListenerCounts before = AUListenerGetCounts();
    Ear a{"A", &log};
    // Created without make, because the test disposes it itself and TearDown would otherwise
    // dispose it a second time.
    AUParameterListenerRef la = nullptr;
    ASSERT_EQ(noErr,
              AUListenerCreate(hear, &a, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode, 0.1f, &la));
    const AudioUnitParameter p1 = param(1);
    ASSERT_EQ(noErr, AUListenerAddParameter(la, nullptr, &p1));
    EXPECT_EQ(before.listeners + 1, AUListenerGetCounts().listeners);
    EXPECT_EQ(before.registrations + 1, AUListenerGetCounts().registrations);

    ASSERT_EQ(noErr, AUParameterSet(nullptr, nullptr, &p1, 0.7f, 0));
    // Disposed while the change is still undelivered: the pending delivery has to go with the
    // listener, and the pending count must return to its old value.
    ASSERT_EQ(noErr, AUListenerDispose(la));
    run(1.0);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(before.listeners, AUListenerGetCounts().listeners);
    EXPECT_EQ(before.registrations, AUListenerGetCounts().registrations);
    EXPECT_EQ(before.pending, AUListenerGetCounts().pending);

    // The handle is dead: every call refuses it instead of touching freed memory.
    EXPECT_NE(noErr, AUListenerDispose(la));
    EXPECT_NE(noErr, AUListenerAddParameter(la, nullptr, &p1));
    EXPECT_NE(noErr, AUListenerRemoveParameter(la, nullptr, &p1));
}

TEST_F(ListenerService, RefusedCallsReportTheirStatusAndAnnounceNothing) {
    Ear a{"A", &log};
    AUParameterListenerRef la = make(&a);
    const AudioUnitParameter p6 = param(6);
    ASSERT_EQ(noErr, AUListenerAddParameter(la, nullptr, &p6));
    // Removal must match the object as well as the parameter. The listener is registered with no
    // object, so an unrelated address finds nothing to remove.
    EXPECT_NE(noErr, AUListenerRemoveParameter(la, &log, &p6)) << "never registered with it";

    unit.state().setParameterFails = true;
    EXPECT_NE(noErr, AUParameterSet(nullptr, nullptr, &p6, 0.4f, 0));
    // Each switch is turned off again before the next call, so that every refusal has a single
    // cause.
    unit.state().setParameterFails = false;
    unit.state().getParameterFails = true;
    // Notify has to read the current value from the unit, so a failing read makes it fail too.
    EXPECT_NE(noErr, AUParameterListenerNotify(nullptr, nullptr, &p6));
    unit.state().getParameterFails = false;
    // An id expected to lie beyond the fake's parameter array, so that its setParameter refuses
    // the write.
    const AudioUnitParameter bad = param(42);
    EXPECT_NE(noErr, AUParameterSet(nullptr, nullptr, &bad, 1.0f, 0));
    EXPECT_NE(noErr, AUParameterSet(nullptr, nullptr, nullptr, 1.0f, 0));
    EXPECT_NE(noErr, AUListenerCreate(nullptr, nullptr, nullptr, nullptr, 0.1f, nullptr));
    run(1.0);
    EXPECT_TRUE(log.empty());
}

// Automation writes from its own thread; deliveries still come on the listener's run loop,
// the last one with the last value.
TEST_F(ListenerService, AnnouncementsFromAnotherThreadArriveOnTheListenersLoop) {
    Ear a{"A", &log};
    AUParameterListenerRef la = make(&a, 0.1f);
    const AudioUnitParameter p4 = param(4);
    ASSERT_EQ(noErr, AUListenerAddParameter(la, nullptr, &p4));
    std::atomic<bool> done{false};
    const std::thread::id loopThread = std::this_thread::get_id();
    std::thread automation([&] {
        for (int k = 1; k <= 2000; ++k) {
            AUParameterSet(nullptr, nullptr, &p4, static_cast<float>(k), 0);
        }
        done = true;
    });
    // The loop has to turn on this thread, where the listener was created, while the other one
    // writes. done is set only after the last write.
    while (!done) {
        run(0.05);
    }
    automation.join();
    // The last change may still be waiting for its interval when the writer ends; this turn gives
    // it time to arrive.
    run(1.0);
    ASSERT_FALSE(log.empty());
    // Whole numbers up to 2000 are exact in a float, so the comparison can be exact.
    EXPECT_EQ(2000.0f, log.back().value);
    for (size_t i = 1; i < log.size(); ++i) {
        EXPECT_GE(log[i].time - log[i - 1].time, 0.1 - 1e-9);
    }
    for (const auto& h : log) {
        EXPECT_EQ(loopThread, h.thread);
    }
}

struct EventHeard {
    AudioUnitEventType type;
    UInt32 parameter;
    float value;
};

// Here the user pointer is the vector itself, not an Ear. Reading mParameter from the argument
// union is right because the test registers only event types that carry a parameter.
void hearEvent(void* user, void*, const AudioUnitEvent* e, UInt64, AudioUnitParameterValue v) {
    static_cast<std::vector<EventHeard>*>(user)->push_back(
        {e->mEventType, e->mArgument.mParameter.mParameterID, v});
}

TEST_F(ListenerService, EventListenerSeesGesturesAndChangesInOrder) {
    std::vector<EventHeard> events;
    AUEventListenerRef el = nullptr;
    ASSERT_EQ(noErr, AUEventListenerCreate(hearEvent, &events, CFRunLoopGetCurrent(),
                                           kCFRunLoopDefaultMode, 0.1f, 0.0f, &el));
    // An event listener has the same handle type as a parameter listener, so TearDown can dispose
    // it with the others.
    made.push_back(el);
    for (AudioUnitEventType type :
         {kAudioUnitEvent_ParameterValueChange, kAudioUnitEvent_BeginParameterChangeGesture,
          kAudioUnitEvent_EndParameterChangeGesture}) {
        AudioUnitEvent e{};
        e.mEventType = type;
        e.mArgument.mParameter = param(5);
        ASSERT_EQ(noErr, AUEventListenerAddEventType(el, nullptr, &e));
    }
    int view = 0;
    auto gesture = [&](AudioUnitEventType type) {
        AudioUnitEvent e{};
        e.mEventType = type;
        e.mArgument.mParameter = param(5);
        // There is no sending listener, so the object &view leaves nobody out.
        ASSERT_EQ(noErr, AUEventListenerNotify(nullptr, &view, &e));
    };
    const AudioUnitParameter p5 = param(5);
    gesture(kAudioUnitEvent_BeginParameterChangeGesture);
    ASSERT_EQ(noErr, AUParameterSet(nullptr, nullptr, &p5, 0.25f, 0));
    // Shorter than the 0.1 s interval, so the end of the gesture is announced while the value
    // change may still be held back. It must not overtake that change.
    run(0.02);
    gesture(kAudioUnitEvent_EndParameterChangeGesture);
    run(1.0);
    // Exactly three: the gesture events are neither merged with the value change nor dropped.
    ASSERT_EQ(3u, events.size());
    EXPECT_EQ(kAudioUnitEvent_BeginParameterChangeGesture, events[0].type);
    EXPECT_EQ(kAudioUnitEvent_ParameterValueChange, events[1].type);
    EXPECT_FLOAT_EQ(0.25f, events[1].value);
    EXPECT_EQ(kAudioUnitEvent_EndParameterChangeGesture, events[2].type);
    for (const auto& e : events) {
        EXPECT_EQ(5u, e.parameter);
    }
}

} // namespace
