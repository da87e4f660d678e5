// Reference counts, pools, timers that own their targets, the log and the assertion handler.
#include <AppKit/AppKit.h>

#include <gtest/gtest.h>

namespace {

// Records its deallocation in a flag owned by the test, so nothing freed is touched.
class Tracked : public NSObject {
  public:
    // The flag must outlive the object, since dealloc writes through it. Null means nobody is
    // watching.
    explicit Tracked(bool* freed = nullptr) : freed_(freed) {}
    void tick(NSTimer* timer) {
        ++ticks;
        lastTimer = timer;
        // With stopAfter at 0 the timer is left running. Invalidating comes last because it drops
        // the timer's reference to this object, which may be the final one.
        if (stopAfter && ticks == stopAfter) timer->invalidate();
    }
    int ticks = 0;
    int stopAfter = 0;
    // Borrowed and used just for comparing pointers.
    NSTimer* lastTimer = nullptr;

  protected:
    // The flag is written before the base dealloc runs, because members must count as gone after
    // it.
    void dealloc() override {
        if (freed_) *freed_ = true;
        NSObject::dealloc();
    }

  private:
    bool* freed_;
};

// Passing false makes the run last the whole interval instead of ending after one handled source.
// On the manual clock these seconds are simulated, so the caller selects that clock first.
void runFor(double seconds) {
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, seconds, false);
}

TEST(Object, DeallocRunsWhenTheLastReferenceGoes) {
    bool freed = false;
    auto* o = new Tracked(&freed);
    // Creation gives a count of 1 and this makes it 2, so the first release below must leave the
    // object alive.
    o->retain();
    EXPECT_EQ(o->retainCount(), 2u);
    o->release();
    EXPECT_FALSE(freed);
    o->release();
    EXPECT_TRUE(freed);
}

TEST(Object, PoolsReleaseWhatWasAutoreleasedInThem) {
    bool outer = false, inner = false;
    {
        NSAutoreleasePool pool;
        NSAutorelease(new Tracked(&outer));
        {
            // The innermost pool takes the object. Its scope ends before the checks, so inner is
            // already freed while outer still waits for its own pool.
            NSAutoreleasePool nested;
            NSAutorelease(new Tracked(&inner));
        }
        EXPECT_TRUE(inner);
        EXPECT_FALSE(outer);
    }
    EXPECT_TRUE(outer);
    // Outside any pool, the end of a run-loop pass drains.
    CFRunLoopUseManualClock(0);
    bool loose = false;
    NSAutorelease(new Tracked(&loose));
    EXPECT_FALSE(loose);
    // A run of zero seconds still makes a pass, and the end of that pass drains the loose object.
    runFor(0);
    EXPECT_TRUE(loose);
}

TEST(Object, ClassNamesComeFromTheRegistry) {
    Tracked t;
    EXPECT_EQ(t.className(), "(anonymous namespace)::Tracked");
    EXPECT_EQ(NSClassFromString("NoSuchClass"), nullptr);
}

class Timers : public ::testing::Test {
  protected:
    void SetUp() override { CFRunLoopUseManualClock(0); }
    // Drains autoreleased leftovers so that they do not reach into the next test.
    void TearDown() override { NSAutoreleasePool::drainThreadPool(); }
};

TEST_F(Timers, RepeatingTimerRetainsItsTargetUntilInvalidated) {
    bool freed = false;
    auto* target = new Tracked(&freed);
    // The extra retain keeps the timer readable after invalidate(), when the loop has let go of
    // it.
    NSTimer* timer = NSRetain(NSTimer::scheduledTimerWithTimeInterval(
        0.04, target, NSSelector(&Tracked::tick), nullptr, true));
    EXPECT_EQ(target->retainCount(), 2u);
    target->release(); // the timer's reference keeps it alive
    runFor(1.0);
    EXPECT_FALSE(freed);
    // Ticks fall at 0.04, 0.08 and so on up to 1.00. 1.0 / 0.04 = 25, so the tick due exactly at
    // the limit is included.
    EXPECT_EQ(target->ticks, 25);
    EXPECT_EQ(target->lastTimer, timer);
    EXPECT_TRUE(timer->isValid());
    timer->invalidate();
    EXPECT_TRUE(freed);
    EXPECT_FALSE(timer->isValid());
    runFor(1.0); // no further ticks (the target is gone; a tick would touch freed memory)
    timer->release();
}

TEST_F(Timers, OneShotTimerFiresOnceAndLetsGo) {
    bool freed = false;
    auto* target = new Tracked(&freed);
    NSTimer::scheduledTimerWithTimeInterval(0.5, target, NSSelector(&Tracked::tick), nullptr,
                                            false);
    EXPECT_EQ(target->retainCount(), 2u);
    runFor(0.4);
    EXPECT_EQ(target->ticks, 0);
    // The clock goes from 0.4 to 1.4 and passes the date 0.5 once. After firing, the timer gives
    // back its target, so the count falls from 2 to 1.
    runFor(1.0);
    EXPECT_EQ(target->ticks, 1);
    EXPECT_EQ(target->retainCount(), 1u);
    target->release();
    EXPECT_TRUE(freed);
}

TEST_F(Timers, TargetMayInvalidateItsTimerFromTheTick) {
    bool freed = false;
    auto* target = new Tracked(&freed);
    // Ticks come at 0.1, 0.2 and 0.3; the third invalidates the timer from inside its own
    // callback, and the remaining 0.7 seconds must add none.
    target->stopAfter = 3;
    NSTimer::scheduledTimerWithTimeInterval(0.1, target, NSSelector(&Tracked::tick), nullptr, true);
    runFor(1.0);
    EXPECT_EQ(target->ticks, 3);
    EXPECT_EQ(target->retainCount(), 1u);
    target->release();
    EXPECT_TRUE(freed);
}

TEST(Log, MessagesCanBeCaptured) {
    NSLogCapture capture;
    NSLog("Unable to load nib for view.");
    NSLog("%d of %s", 3, "eight");
    EXPECT_EQ(capture.messages(),
              (std::vector<std::string>{"Unable to load nib for view.", "3 of eight"}));
}

TEST(Assertions, FailuresReachTheInstalledHandler) {
    Tracked object;
    {
        // The capture is in force for this scope only; the last part of the test relies on the
        // default handler being back.
        NSAssertionCapture capture;
        NSAssertionHandler::currentHandler()->handleFailureInMethod(
            "_addListeners", &object, "CocoaView", 42,
            "[OrvaneVrell_CocoaView _addListeners] AUListenerCreate()");
        // A null format must give an empty description.
        NSAssertionHandler::currentHandler()->handleFailureInMethod("setParameter:value:", &object,
                                                                    "CocoaView", 7, nullptr);
        ASSERT_EQ(capture.failures().size(), 2u);
        const auto& f = capture.failures()[0];
        EXPECT_EQ(f.method, "_addListeners");
        EXPECT_EQ(f.object, &object);
        EXPECT_EQ(f.file, "CocoaView");
        EXPECT_EQ(f.line, 42);
        EXPECT_EQ(f.description, "[OrvaneVrell_CocoaView _addListeners] AUListenerCreate()");
        EXPECT_EQ(capture.failures()[1].description, "");
    }
    // The default handler logs and returns.
    NSLogCapture log;
    // The logged text is built from method, file, line and the formatted description: "m", "F", 3
    // and "broke 1".
    NSAssertionHandler::currentHandler()->handleFailureInMethod("m", &object, "F", 3, "broke %d",
                                                                1);
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"*** Assertion failure in m, F:3: broke 1"}));
}

} // namespace
