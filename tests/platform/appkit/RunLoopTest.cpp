// The run loop on the hand-driven clock: timer order, modes, re-arming, performed callbacks
// and the end-of-pass observers.
#include <CoreFoundation/CFRunLoop.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Firing {
    std::string name;
    double time;
    // Times come from floating-point sums such as 1000.0 + 0.04 * k, so two routes to one date can
    // differ in the last bits. The margin of 1e-9 is far wider than that error and far narrower
    // than any gap between dates used here.
    bool operator==(const Firing& o) const {
        return name == o.name && std::abs(time - o.time) < 1e-9;
    }
};
// Lets gtest print readable firings when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Firing& f) {
    return os << f.name << "@" << f.time;
}

struct Recorder {
    std::vector<Firing> firings;
};

// A timer context carries a single info pointer, so the name and the place to record it travel
// together in one struct.
struct TimerInfo {
    std::string name;
    Recorder* recorder;
};

// Reads the loop's clock inside the callout, which makes the recorded time the moment of firing
// rather than the end of the run.
void record(CFRunLoopTimerRef, void* info) {
    auto* t = static_cast<TimerInfo*>(info);
    t->recorder->firings.push_back({t->name, CFAbsoluteTimeGetCurrent()});
}

class RunLoop : public ::testing::Test {
  protected:
    void SetUp() override { CFRunLoopUseManualClock(1000.0); }
    void TearDown() override {
        // Timers go first because they hold raw pointers to the infos. A one-shot timer that
        // already fired is invalidated again here, which does no harm.
        for (CFRunLoopTimerRef t : timers) {
            CFRunLoopTimerInvalidate(t);
            CFRelease(t);
        }
        for (TimerInfo* i : infos)
            delete i;
    }
    // The date counts from the fixture's start at 1000.0, not from the current clock. The fixture
    // keeps the creation reference and releases it in TearDown, so callers must not release the
    // result.
    CFRunLoopTimerRef schedule(const std::string& name, double at, double interval,
                               CFIndex order = 0, CFRunLoopMode mode = kCFRunLoopDefaultMode) {
        auto* info = new TimerInfo{name, &recorder};
        infos.push_back(info);
        // With no retain or release callbacks the timer does not manage the info; the infos vector
        // owns it.
        CFRunLoopTimerContext context{0, info, nullptr, nullptr, nullptr};
        CFRunLoopTimerRef t =
            CFRunLoopTimerCreate(nullptr, 1000.0 + at, interval, 0, order, record, &context);
        CFRunLoopAddTimer(CFRunLoopGetCurrent(), t, mode);
        timers.push_back(t);
        return t;
    }
    static SInt32 run(double seconds, CFRunLoopMode mode = kCFRunLoopDefaultMode) {
        return CFRunLoopRunInMode(mode, seconds, false);
    }
    Recorder recorder;
    // Kept in scheduling order, so a test can pick a timer by index.
    std::vector<CFRunLoopTimerRef> timers;
    std::vector<TimerInfo*> infos;
};

TEST_F(RunLoop, TimersFireInDateOrderAtTheirOwnTimes) {
    schedule("tick", 0.04, 0.04);
    schedule("slow", 0.1, 0.1);
    schedule("once", 0.07, 0);
    schedule("tie-late", 0.2, 0, 5);
    schedule("tie-early", 0.2, 0, -5);
    EXPECT_EQ(run(0.3), kCFRunLoopRunTimedOut);
    EXPECT_NEAR(CFAbsoluteTimeGetCurrent(), 1000.3, 1e-9);

    // Expected by merging each timer's dates; ties by order, then by scheduling.
    std::vector<Firing> expected;
    for (int k = 1; 0.04 * k <= 0.3 + 1e-9; ++k)
        expected.push_back({"tick", 1000.0 + 0.04 * k});
    // The slack in the bound matters: 0.1 * 3 is slightly more than 0.3 in binary, and a plain
    // comparison would lose the third date.
    for (int k = 1; 0.1 * k <= 0.3 + 1e-9; ++k)
        expected.push_back({"slow", 1000.0 + 0.1 * k});
    expected.push_back({"once", 1000.07});
    expected.push_back({"tie-early", 1000.2});
    expected.push_back({"tie-late", 1000.2});
    auto rank = [](const std::string& n) {
        return n == "tie-early" ? -5 : n == "tie-late" ? 5 : 0;
    };
    // Four firings share the date 1000.2. Rank puts tie-early first and tie-late last; the stable
    // sort keeps tick before slow, the order in which they were scheduled.
    std::stable_sort(expected.begin(), expected.end(), [&](const Firing& a, const Firing& b) {
        if (std::abs(a.time - b.time) > 1e-9) return a.time < b.time;
        return rank(a.name) < rank(b.name);
    });
    EXPECT_EQ(recorder.firings, expected);
    EXPECT_FALSE(CFRunLoopTimerIsValid(timers[2])); // one-shot timers invalidate themselves
    EXPECT_TRUE(CFRunLoopTimerIsValid(timers[0]));
}

TEST_F(RunLoop, StepsThatAddUpToADateReachIt) {
    schedule("tick", 0.04, 0.04);
    for (int i = 0; i < 10; ++i)
        run(0.1); // 0.1 ten times is not exactly 1.0 in binary
    // The 25th tick is due at 1001.0. If the loop compared dates exactly, ten steps ending a hair
    // short of it would give 24.
    EXPECT_EQ(recorder.firings.size(), 25u);
}

TEST_F(RunLoop, ModesSelectWhichTimersRun) {
    CFStringRef other = CFStringCreateWithCString(nullptr, "other", kCFStringEncodingUTF8);
    schedule("default", 0.1, 0);
    schedule("other", 0.1, 0, 0, other);
    schedule("common", 0.1, 0, 0, kCFRunLoopCommonModes);
    // Fires "other" and "common" at 1000.1 and leaves the clock at 1000.2. "default" is due as
    // well but is not in this mode.
    run(0.2, other);
    // A mode made from the same text matches the constant.
    CFStringRef defaultAgain =
        CFStringCreateWithCString(nullptr, "kCFRunLoopDefaultMode", kCFStringEncodingUTF8);
    // The overdue "default" timer fires at once, so it is recorded at 1000.2 and not at its date
    // of 1000.1. "common" has already fired and does not return.
    run(0.2, defaultAgain);
    EXPECT_EQ(recorder.firings,
              (std::vector<Firing>{{"other", 1000.1}, {"common", 1000.1}, {"default", 1000.2}}));
    CFRelease(other);
    CFRelease(defaultAgain);
}

// Firing counter handed to a timer as its info. It lives on the test's stack, so it has to outlast
// the run.
struct Rearm {
    int fired = 0;
};

TEST_F(RunLoop, TimersCanBeReArmedAndInvalidatedFromTheirCallout) {
    Rearm state;
    CFRunLoopTimerContext context{0, &state, nullptr, nullptr, nullptr};
    // A one-shot timer that re-arms itself twice, then lets itself end.
    CFRunLoopTimerRef t = CFRunLoopTimerCreate(
        nullptr, 1000.1, 0, 0, 0,
        [](CFRunLoopTimerRef timer, void* info) {
            auto* s = static_cast<Rearm*>(info);
            // Fires at 1000.1, 1000.6 and 1001.1. The third call sets no new date, and a timer
            // with interval 0 then becomes invalid.
            if (++s->fired < 3)
                CFRunLoopTimerSetNextFireDate(timer, CFAbsoluteTimeGetCurrent() + 0.5);
        },
        &context);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), t, kCFRunLoopDefaultMode);
    // A repeating timer that stops itself at the second firing.
    Rearm stopper;
    CFRunLoopTimerContext c2{0, &stopper, nullptr, nullptr, nullptr};
    CFRunLoopTimerRef r = CFRunLoopTimerCreate(
        nullptr, 1000.1, 0.1, 0, 0,
        [](CFRunLoopTimerRef timer, void* info) {
            if (++static_cast<Rearm*>(info)->fired == 2) CFRunLoopTimerInvalidate(timer);
        },
        &c2);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), r, kCFRunLoopDefaultMode);
    // Runs far beyond the last expected firing, so that a surplus one would show in the counts.
    run(5);
    EXPECT_EQ(state.fired, 3);
    EXPECT_EQ(stopper.fired, 2);
    EXPECT_FALSE(CFRunLoopTimerIsValid(t));
    // A date of 0 means that no timer is left in the mode.
    EXPECT_EQ(CFRunLoopGetNextTimerFireDate(CFRunLoopGetCurrent(), kCFRunLoopDefaultMode), 0);
    CFRelease(t);
    CFRelease(r);
}

TEST_F(RunLoop, InvalidationReleasesTheInfoOnce) {
    // The callbacks are plain C function pointers, so their lambdas cannot capture locals and
    // count in statics instead. The next line resets them in case the test is repeated in one
    // process.
    static int retains, releases;
    retains = releases = 0;
    CFRunLoopTimerContext context{0, &retains,
                                  [](const void* i) {
                                      ++retains;
                                      return i;
                                  },
                                  [](const void*) { ++releases; }, nullptr};
    // The info here is not a TimerInfo, which record would take it for. That is fine only because
    // this test does not run the loop.
    CFRunLoopTimerRef t = CFRunLoopTimerCreate(nullptr, 1000.1, 0.1, 0, 0, record, &context);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), t, kCFRunLoopDefaultMode);
    EXPECT_EQ(CFGetRetainCount(t), 2); // ours and the loop's
    CFRunLoopTimerInvalidate(t);
    CFRunLoopTimerInvalidate(t);
    EXPECT_EQ(retains, 1);
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(CFGetRetainCount(t), 1);
    CFRelease(t);
}

TEST_F(RunLoop, PerformedBlocksRunInTheirModeInTheNextPass) {
    std::vector<std::string> order;
    CFStringRef other = CFStringCreateWithCString(nullptr, "other", kCFStringEncodingUTF8);
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    // Queued first, but for another mode, so the default run below must pass over it and leave it
    // waiting.
    CFRunLoopPerformBlock(rl, other, [&] { order.push_back("other"); });
    CFRunLoopPerformBlock(rl, kCFRunLoopDefaultMode, [&] {
        order.push_back("first");
        // Queued from a block: runs in a later pass of the same run, at the same time.
        CFRunLoopPerformBlock(rl, kCFRunLoopDefaultMode, [&] { order.push_back("second"); });
    });
    run(0);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
    run(0, other);
    EXPECT_EQ(order.back(), "other");
    CFRelease(other);
}

TEST_F(RunLoop, ObserversEndEveryPassInOrder) {
    std::vector<std::string> seen;
    CFRunLoopObserverRef late = CFRunLoopObserverCreateWithHandler(
        nullptr, kCFRunLoopBeforeWaiting, true, 10, [&](CFRunLoopObserverRef, CFRunLoopActivity) {
            // to_string gives six decimals, so the first three characters turn 0.500000 into
            // "0.5".
            seen.push_back("late@" +
                           std::to_string(CFAbsoluteTimeGetCurrent() - 1000.0).substr(0, 3));
        });
    CFRunLoopObserverRef early = CFRunLoopObserverCreateWithHandler(
        nullptr, kCFRunLoopBeforeWaiting, true, 1,
        [&](CFRunLoopObserverRef, CFRunLoopActivity) { seen.push_back("early"); });
    // Added first but with order 10, so "early" with order 1 must still come before it. It is
    // registered for the common modes, which include the default one.
    CFRunLoopAddObserver(CFRunLoopGetCurrent(), late, kCFRunLoopCommonModes);
    CFRunLoopAddObserver(CFRunLoopGetCurrent(), early, kCFRunLoopDefaultMode);
    schedule("a", 0.5, 0);
    run(1); // one pass at the start, one at the timer's date
    EXPECT_EQ(seen, (std::vector<std::string>{"early", "late@0.0", "early", "late@0.5"}));
    // Both handlers refer to the local vector, so they must leave the loop before it goes out of
    // scope. TearDown deals with timers, not observers.
    CFRunLoopObserverInvalidate(late);
    CFRunLoopObserverInvalidate(early);
    CFRelease(late);
    CFRelease(early);
}

TEST(RunLoopRealTime, AnotherThreadCanQueueWorkAndWakeTheLoop) {
    // This test stands outside the fixture, which would put the loop on the manual clock.
    CFRunLoopUseRealClock();
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    bool ran = false;
    std::thread other(
        [&] { CFRunLoopPerformBlock(rl, kCFRunLoopDefaultMode, [&] { ran = true; }); });
    // After the join the block is certainly queued. It runs on this thread, inside the run below,
    // so the flag needs no lock.
    other.join();
    // Returns as soon as the block ran, long before the limit.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 30, true), kCFRunLoopRunHandledSource);
    EXPECT_TRUE(ran);
    EXPECT_NE(CFRunLoopGetMain(), nullptr);
    CFRunLoopRef otherLoop = nullptr;
    // Each thread has a loop of its own. The thread has ended by the time of the check, so the
    // pointer is compared and not used.
    std::thread([&] { otherLoop = CFRunLoopGetCurrent(); }).join();
    EXPECT_NE(otherLoop, CFRunLoopGetMain());
}

} // namespace
