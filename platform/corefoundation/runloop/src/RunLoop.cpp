// The run loop: one loop per thread, one clock per process, one lock for all loop state.
//
// A single mutex keeps the bookkeeping simple and is cheap at the editor's rates (a few
// timers, a few deliveries per tenth of a second). Callouts always run with it released, so
// they may schedule, re-arm and invalidate freely, also from other threads.
#include <CoreFoundation/CFRunLoop.h>
#include <CoreFoundation/CFRuntime.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A timer counts as due this close before its date, so that a clock advanced in steps that
// add up to the date (ten waits of 0.1 s) fires it as an exact sum would.
constexpr CFTimeInterval kDueTolerance = 1e-9;
// Seconds from 1970-01-01 to 2001-01-01, the platform's reference date.
constexpr double kUnixToReference = 978307200.0;

// Guards the clock and the bookkeeping of loops, timers and observers. The mutex is not recursive,
// so functions whose names end in Locked expect it held and must not take it, and no user callback
// may run under it: a callback that schedules a timer would deadlock. Being a local static, it is
// ready even when static initialisers call in.
std::mutex& lock() {
    static std::mutex m;
    return m;
}

// manualNow counts only while manual is true; otherwise the time comes from realNow.
struct Clock {
    bool manual = false;
    CFAbsoluteTime manualNow = 0;
};
Clock& theClock() {
    static Clock c;
    return c;
}

// Wall-clock time at the first call, then advanced by the monotonic clock, so that a change
// of the system time cannot make timers or animations jump.
CFAbsoluteTime realNow() {
    using namespace std::chrono;
    // Both starting points are taken once, on the first call. If that call sees 100 s and the
    // steady clock has since advanced 5 s, the result is 105 s, whatever was done to the system
    // time in between.
    static const auto steadyStart = steady_clock::now();
    static const double wallStart =
        duration<double>(system_clock::now().time_since_epoch()).count() - kUnixToReference;
    return wallStart + duration<double>(steady_clock::now() - steadyStart).count();
}

// For callers already holding the lock; CFAbsoluteTimeGetCurrent would try to take it a second
// time.
CFAbsoluteTime nowLocked() {
    return theClock().manual ? theClock().manualNow : realNow();
}

// Turns a mode into text for comparison. Null gives the empty name, and so does a string that
// offers no direct UTF-8 pointer and does not fit the 256-byte buffer with its terminating zero.
std::string modeName(CFTypeRef mode) {
    if (!mode) return {};
    auto s = static_cast<CFStringRef>(mode);
    if (const char* p = CFStringGetCStringPtr(s, kCFStringEncodingUTF8)) return p;
    char buffer[256];
    if (CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8)) return buffer;
    return {};
}

const std::string kCommon = "kCFRunLoopCommonModes";

// The common-modes entry is a wildcard on the registered side only: a timer added in the common
// modes matches any running mode, but running the common mode itself does not pick up timers added
// only in the default mode.
bool modeMatches(const std::vector<std::string>& modes, const std::string& running) {
    for (const auto& m : modes)
        if (m == running || m == kCommon) return true;
    return false;
}

CFTypeID timerTypeID() {
    static const CFTypeID id = _CFRuntimeRegisterClass("CFRunLoopTimer");
    return id;
}
CFTypeID observerTypeID() {
    static const CFTypeID id = _CFRuntimeRegisterClass("CFRunLoopObserver");
    return id;
}

} // namespace

const CFRunLoopMode kCFRunLoopDefaultMode = CFSTR("kCFRunLoopDefaultMode");
const CFRunLoopMode kCFRunLoopCommonModes = CFSTR("kCFRunLoopCommonModes");

// A timer moves from created to scheduled to invalid, and never becomes valid again. While loop is
// set, that loop's list holds one reference and modes has at least one entry; loop itself is a
// plain back pointer.
struct __CFRunLoopTimer : __CFRuntimeBase {
    __CFRunLoopTimer() : __CFRuntimeBase(timerTypeID()) {}
    ~__CFRunLoopTimer() override { releaseInfo(); }
    const char* cfClassName() const override { return "CFRunLoopTimer"; }

    // Clearing both fields makes a second call do nothing, so the destructor of an invalidated
    // timer does not release the info twice.
    void releaseInfo() {
        if (context.release && context.info) context.release(context.info);
        context.info = nullptr;
        context.release = nullptr;
    }

    CFRunLoopTimerCallBack callout = nullptr;
    CFRunLoopTimerContext context{};
    CFAbsoluteTime anchor = 0; // fire dates are anchor + k * interval, free of drift
    // Intervals gone by since anchor. With anchor 10 and interval 0.1, count 3 gives 10.3 from one
    // multiplication, so rounding errors do not pile up.
    long long count = 0;
    CFTimeInterval interval = 0;
    CFIndex order = 0;
    unsigned long long sequence = 0; // scheduling order, for ties
    // Lets fireDueTimers see whether a one-shot timer's callout gave it a new date.
    unsigned long long armed = 0;    // bumped by every re-arm
    bool valid = true;
    CFRunLoopRef loop = nullptr;
    std::vector<std::string> modes;

    CFAbsoluteTime fireDate() const { return anchor + static_cast<double>(count) * interval; }
};

// Unlike a timer, an observer keeps its info until the last reference goes; invalidation only
// detaches it. Either handler or callout is set, depending on which create call made it.
struct __CFRunLoopObserver : __CFRuntimeBase {
    __CFRunLoopObserver() : __CFRuntimeBase(observerTypeID()) {}
    ~__CFRunLoopObserver() override {
        if (context.release && context.info) context.release(context.info);
    }
    const char* cfClassName() const override { return "CFRunLoopObserver"; }

    CFOptionFlags activities = 0;
    bool repeats = true;
    bool valid = true;
    CFIndex order = 0;
    CFRunLoopObserverCallBack callout = nullptr;
    std::function<void(CFRunLoopObserverRef, CFRunLoopActivity)> handler;
    CFRunLoopObserverContext context{};
    CFRunLoopRef loop = nullptr;
    std::vector<std::string> modes;
};

// A plain struct, not derived from __CFRuntimeBase, so it must not be passed to CFRetain or
// CFRelease. Its lists and flags are read and changed under the global lock.
struct __CFRunLoop {
    std::condition_variable wake;
    std::vector<__CFRunLoopTimer*> timers; // retained while scheduled
    std::vector<__CFRunLoopObserver*> observers;
    struct Block {
        std::string mode;
        std::function<void()> fn;
    };
    std::deque<Block> blocks;
    unsigned long long nextSequence = 0;
    bool stopRequested = false;
    // Remembers a wake-up that arrives while the loop is busy in callouts, when notifying the
    // condition variable would reach nobody.
    bool wakeRequested = false;
    // A depth rather than a flag, because a callout may run the same loop again.
    int running = 0;
};

namespace {

// Never destroyed, so that the main loop and what it holds stay reachable until exit.
std::vector<CFRunLoopRef>& allLoops() {
    static auto* loops = new std::vector<CFRunLoopRef>();
    return *loops;
}

CFRunLoopRef newLoop() {
    auto* rl = new __CFRunLoop();
    std::lock_guard g(lock());
    allLoops().push_back(rl);
    return rl;
}

// The thread that loads the library is the main thread.
struct MainLoop {
    std::thread::id thread = std::this_thread::get_id();
    CFRunLoopRef loop = newLoop();
};
MainLoop& mainLoop() {
    static MainLoop m;
    return m;
}
// Forces the main loop into being during static initialisation, on the loading thread. Left to the
// first caller, whichever thread asked first would be taken for the main one.
[[maybe_unused]] const bool kMainLoopMade = (mainLoop(), true);

// Hands the loop's reference to the caller instead of dropping it here. A final CFRelease runs the
// info's release callback, which must not happen under the lock; callers pass the list to
// releaseAll after unlocking.
void detachTimerLocked(__CFRunLoopTimer* t, std::vector<__CFRunLoopTimer*>& toRelease) {
    if (!t->loop) return;
    auto& v = t->loop->timers;
    auto it = std::find(v.begin(), v.end(), t);
    if (it != v.end()) {
        v.erase(it);
        toRelease.push_back(t);
    }
    t->loop = nullptr;
    t->modes.clear();
}

void releaseAll(std::vector<__CFRunLoopTimer*>& timers) {
    for (auto* t : timers)
        CFRelease(t);
    timers.clear();
}

// The next due timer of `rl` in `mode` at `limit`, not yet fired in this pass; retained.
__CFRunLoopTimer* takeDueTimerLocked(CFRunLoopRef rl, const std::string& mode, CFAbsoluteTime limit,
                                     const std::vector<__CFRunLoopTimer*>& firedThisPass) {
    __CFRunLoopTimer* best = nullptr;
    for (auto* t : rl->timers) {
        if (!t->valid || !modeMatches(t->modes, mode)) continue;
        if (t->fireDate() > limit + kDueTolerance) continue;
        // The addresses in this list stay unique because fireDueTimers keeps a reference to each
        // fired timer until the pass ends.
        if (std::find(firedThisPass.begin(), firedThisPass.end(), t) != firedThisPass.end())
            continue;
        // Dates within the tolerance are simultaneous: the timers' orders decide.
        const double d = t->fireDate() - (best ? best->fireDate() : 0);
        // For example, a timer at 5.0 with order 2 loses to one at 5.0000000005 with order 0: the
        // dates differ by less than the tolerance, so the lower order wins. Equal orders fall back
        // to the earlier sequence.
        if (!best || d < -kDueTolerance ||
            (d <= kDueTolerance &&
             (t->order < best->order || (t->order == best->order && t->sequence < best->sequence))))
            best = t;
    }
    // The callout may invalidate the timer and so drop the loop's reference; this one keeps it
    // alive until the pass ends.
    if (best) CFRetain(best);
    return best;
}

// Leaves *date untouched and returns false when no valid timer matches the mode.
bool nextTimerDateLocked(CFRunLoopRef rl, const std::string& mode, CFAbsoluteTime* date) {
    bool found = false;
    for (auto* t : rl->timers) {
        if (!t->valid || !modeMatches(t->modes, mode)) continue;
        if (!found || t->fireDate() < *date) *date = t->fireDate();
        found = true;
    }
    return found;
}

bool hasBlocksLocked(CFRunLoopRef rl, const std::string& mode) {
    for (const auto& b : rl->blocks)
        if (b.mode == mode || b.mode == kCommon) return true;
    return false;
}

// Runs the callbacks queued for `mode` before this call; later ones wait for the next pass.
bool performBlocks(CFRunLoopRef rl, const std::string& mode) {
    std::vector<std::function<void()>> run;
    {
        std::lock_guard g(lock());
        for (auto it = rl->blocks.begin(); it != rl->blocks.end();) {
            if (it->mode == mode || it->mode == kCommon) {
                // Blocks leave the queue before any of them runs, so a block that runs the loop
                // again cannot cause a second execution, and one that queues more work does not
                // disturb this iteration.
                run.push_back(std::move(it->fn));
                it = rl->blocks.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& fn : run)
        fn();
    return !run.empty();
}

// Fires every timer due at `limit`, earliest first, each at most once.
void fireDueTimers(CFRunLoopRef rl, const std::string& mode, bool manual) {
    std::vector<__CFRunLoopTimer*> fired;
    for (;;) {
        __CFRunLoopTimer* t;
        unsigned long long armedBefore;
        {
            std::lock_guard g(lock());
            // Read afresh each round, so on the real clock a timer that falls due during another's
            // callout still fires in this pass.
            const CFAbsoluteTime limit = nowLocked();
            t = takeDueTimerLocked(rl, mode, limit, fired);
            if (!t) break;
            // A timer may be taken up to the tolerance early. With the clock at 0.9999999999 and a
            // date of 1.0, the clock moves to 1.0, so the callout sees the exact date.
            if (manual && t->fireDate() > theClock().manualNow)
                theClock().manualNow = t->fireDate();
            if (t->interval > 0) {
                // Skip the dates that passed unfired (a late timer fires once, not in a burst).
                const CFAbsoluteTime now = nowLocked();
                // The next date is set before the callout, so a date the callout sets itself is
                // not overwritten afterwards.
                ++t->count;
                if (t->fireDate() <= now + kDueTolerance) {
                    // With anchor 10, interval 2 and now 17, floor(7 / 2) + 1 gives count 4, so
                    // the next date is 18 and those at 12, 14 and 16 are skipped. The loop below
                    // steps once more when the result still lies within the tolerance of now.
                    t->count =
                        static_cast<long long>(std::floor((now - t->anchor) / t->interval)) + 1;
                    while (t->fireDate() <= now + kDueTolerance)
                        ++t->count;
                }
            }
            armedBefore = t->armed;
        }
        fired.push_back(t);
        if (t->callout) t->callout(t, t->context.info);
        bool invalidateNow = false;
        {
            std::lock_guard g(lock());
            // A one-shot timer ends here unless its callout re-armed it, which changes armed, or
            // already invalidated it. Invalidation takes the lock itself, so it waits until this
            // block is left.
            invalidateNow = t->valid && t->interval <= 0 && t->armed == armedBefore;
        }
        if (invalidateNow) CFRunLoopTimerInvalidate(t);
    }
    for (auto* t : fired)
        CFRelease(t);
}

// Works on a retained snapshot, so observers may add, remove or invalidate others while being
// called. Stable sorting keeps observers of equal order in the sequence they were added.
void notifyObservers(CFRunLoopRef rl, const std::string& mode, CFRunLoopActivity activity) {
    std::vector<__CFRunLoopObserver*> run;
    {
        std::lock_guard g(lock());
        for (auto* o : rl->observers)
            if (o->valid && (o->activities & activity) && modeMatches(o->modes, mode)) {
                CFRetain(o);
                run.push_back(o);
            }
    }
    std::stable_sort(run.begin(), run.end(), [](auto* a, auto* b) { return a->order < b->order; });
    for (auto* o : run) {
        bool stillValid;
        {
            std::lock_guard g(lock());
            // Checked again just before the call, because an earlier observer in this round may
            // have invalidated this one.
            stillValid = o->valid;
        }
        if (stillValid) {
            if (o->handler)
                o->handler(o, activity);
            else if (o->callout)
                o->callout(o, activity, o->context.info);
            if (!o->repeats) CFRunLoopObserverInvalidate(o);
        }
        CFRelease(o);
    }
}

} // namespace

// Calling it again on a manual clock simply sets the time, even backwards.
void CFRunLoopUseManualClock(CFAbsoluteTime start) {
    std::lock_guard g(lock());
    theClock().manual = true;
    theClock().manualNow = start;
}

void CFRunLoopUseRealClock() {
    {
        std::lock_guard g(lock());
        theClock().manual = false;
    }
    for (auto* rl : allLoops())
        rl->wake.notify_all();
}

bool CFRunLoopClockIsManual() {
    std::lock_guard g(lock());
    return theClock().manual;
}

CFAbsoluteTime CFAbsoluteTimeGetCurrent() {
    std::lock_guard g(lock());
    return nowLocked();
}

CFRunLoopRef CFRunLoopGetMain() {
    return mainLoop().loop;
}

namespace {
// A thread's loop goes with the thread: its timers and observers are invalidated.
struct ThreadLoop {
    CFRunLoopRef loop = nullptr;
    ~ThreadLoop() {
        if (!loop) return;
        std::vector<__CFRunLoopTimer*> timers;
        std::vector<__CFRunLoopObserver*> observers;
        {
            std::lock_guard g(lock());
            auto& all = allLoops();
            all.erase(std::remove(all.begin(), all.end(), loop), all.end());
            timers = loop->timers;
            observers = loop->observers;
        }
        for (auto* t : timers)
            CFRunLoopTimerInvalidate(t);
        for (auto* o : observers)
            CFRunLoopObserverInvalidate(o);
        // The loop goes last, since invalidation reaches its lists through each timer's and
        // observer's loop pointer.
        delete loop;
    }
};
} // namespace

// The main thread is answered first, so its loop never enters a ThreadLoop, whose destructor would
// delete it.
CFRunLoopRef CFRunLoopGetCurrent() {
    if (std::this_thread::get_id() == mainLoop().thread) return mainLoop().loop;
    thread_local ThreadLoop holder;
    if (!holder.loop) holder.loop = newLoop();
    return holder.loop;
}

// Each round performs blocks, fires timers and notifies observers without the lock, then takes it
// to decide whether to stop, go round again, move the manual clock or wait. Checks come in that
// order, so a stop request wins over a handled block, and both end the run only after a complete
// pass.
SInt32 CFRunLoopRunInMode(CFRunLoopMode modeRef, CFTimeInterval seconds,
                          Boolean returnAfterSourceHandled) {
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    const std::string mode = modeName(modeRef);
    // Written this way round so that NaN, like a negative time, becomes 0.
    if (!(seconds > 0)) seconds = 0;
    CFAbsoluteTime end;
    {
        std::lock_guard g(lock());
        end = nowLocked() + seconds;
        ++rl->running;
    }
    SInt32 result = kCFRunLoopRunTimedOut;
    for (;;) {
        bool manual;
        {
            std::lock_guard g(lock());
            manual = theClock().manual;
        }
        const bool handled = performBlocks(rl, mode);
        fireDueTimers(rl, mode, manual);
        notifyObservers(rl, mode, kCFRunLoopBeforeWaiting);

        // Held without a gap from these checks into the wait, which releases it atomically. Work
        // queued by another thread is therefore either seen here or arrives in time to interrupt
        // the wait.
        std::unique_lock g(lock());
        if (rl->stopRequested) {
            // Consumed by the run that sees it, so with nested runs one stop request ends only one
            // of them. On the manual clock the time stays where the last pass left it, not at end.
            rl->stopRequested = false;
            result = kCFRunLoopRunStopped;
            break;
        }
        if (returnAfterSourceHandled && handled) {
            result = kCFRunLoopRunHandledSource;
            break;
        }
        if (hasBlocksLocked(rl, mode)) continue;
        CFAbsoluteTime next = 0;
        const bool hasTimer = nextTimerDateLocked(rl, mode, &next);
        if (theClock().manual) {
            // Running 1 s from 0 with a timer due every 0.3 s gives passes at 0, 0.3, 0.6 and 0.9;
            // the next date, 1.2, lies past the end, so the clock is set to 1. The max keeps an
            // overdue timer from turning the clock back.
            if (hasTimer && next <= end + kDueTolerance) {
                theClock().manualNow = std::max(theClock().manualNow, next);
                continue;
            }
            theClock().manualNow = std::max(theClock().manualNow, end);
            break;
        }
        const CFAbsoluteTime now = nowLocked();
        // A timer already due when the time is up still gets one more pass.
        if (now >= end && !(hasTimer && next <= now)) break;
        if (rl->wakeRequested) {
            rl->wakeRequested = false;
            continue;
        }
        const CFAbsoluteTime until = hasTimer ? std::min(next, end) : end;
        if (until > now) {
            // Why the wait ended does not matter, be it a timeout, a notification or a spurious
            // wake-up: the next pass works everything out again.
            rl->wake.wait_for(g, std::chrono::duration<double>(until - now));
            rl->wakeRequested = false;
        }
    }
    {
        std::lock_guard g(lock());
        --rl->running;
    }
    // The run is already counted as over, so an exit observer of an outermost run sees
    // CFRunLoopIsWaiting return false.
    notifyObservers(rl, mode, kCFRunLoopExit);
    return result;
}

// A run that merely times out is started again; only a stop leaves the loop.
void CFRunLoopRun() {
    while (CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0e10, false) != kCFRunLoopRunStopped) {
    }
}

// The request stays set if the loop is not running, and the next run then returns after its first
// pass.
void CFRunLoopStop(CFRunLoopRef rl) {
    if (!rl) return;
    std::lock_guard g(lock());
    rl->stopRequested = true;
    rl->wake.notify_all();
}

void CFRunLoopWakeUp(CFRunLoopRef rl) {
    if (!rl) return;
    std::lock_guard g(lock());
    rl->wakeRequested = true;
    rl->wake.notify_all();
}

Boolean CFRunLoopIsWaiting(CFRunLoopRef rl) {
    if (!rl) return false;
    std::lock_guard g(lock());
    return rl->running > 0;
}

void CFRunLoopPerformBlock(CFRunLoopRef rl, CFTypeRef mode, std::function<void()> block) {
    // An empty std::function is turned away here because calling it in performBlocks would throw.
    if (!rl || !block) return;
    std::string name = modeName(mode);
    std::lock_guard g(lock());
    rl->blocks.push_back({std::move(name), std::move(block)});
    rl->wake.notify_all();
}

CFAbsoluteTime CFRunLoopGetNextTimerFireDate(CFRunLoopRef rl, CFRunLoopMode mode) {
    if (!rl) return 0;
    std::lock_guard g(lock());
    CFAbsoluteTime next = 0;
    // A timer due at exactly 0 gives the same answer as no timer at all.
    return nextTimerDateLocked(rl, modeName(mode), &next) ? next : 0;
}

CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef, CFAbsoluteTime fireDate,
                                       CFTimeInterval interval, CFOptionFlags, CFIndex order,
                                       CFRunLoopTimerCallBack callout,
                                       CFRunLoopTimerContext* context) {
    auto* t = new __CFRunLoopTimer();
    t->anchor = fireDate;
    // Zero marks a one-shot timer; negative and NaN intervals become zero too.
    t->interval = interval > 0 ? interval : 0;
    t->order = order;
    t->callout = callout;
    if (context) {
        t->context = *context;
        if (t->context.retain && t->context.info)
            t->context.info = const_cast<void*>(t->context.retain(t->context.info));
    }
    return t;
}

void CFRunLoopAddTimer(CFRunLoopRef rl, CFRunLoopTimerRef t, CFRunLoopMode mode) {
    if (!rl || !t) return;
    std::string name = modeName(mode);
    std::lock_guard g(lock());
    if (!t->valid) return;
    if (t->loop && t->loop != rl) return; // a timer belongs to one loop
    // Only the first mode takes a reference and a sequence number; further modes just extend the
    // list. A timer removed entirely and added again gets a new number and goes behind its equals.
    if (!t->loop) {
        t->loop = rl;
        t->sequence = rl->nextSequence++;
        rl->timers.push_back(t);
        CFRetain(t);
    }
    if (std::find(t->modes.begin(), t->modes.end(), name) == t->modes.end())
        t->modes.push_back(name);
    rl->wake.notify_all();
}

void CFRunLoopRemoveTimer(CFRunLoopRef rl, CFRunLoopTimerRef t, CFRunLoopMode mode) {
    if (!rl || !t) return;
    std::string name = modeName(mode);
    std::vector<__CFRunLoopTimer*> toRelease;
    {
        std::lock_guard g(lock());
        if (t->loop != rl) return;
        // Removing from the common modes removes the timer from every mode. Removing one named
        // mode leaves a common-modes entry in place, so such a timer still runs in that mode. A
        // detached timer stays valid and may be added to another loop.
        if (name == kCommon)
            t->modes.clear();
        else
            t->modes.erase(std::remove(t->modes.begin(), t->modes.end(), name), t->modes.end());
        if (t->modes.empty()) detachTimerLocked(t, toRelease);
    }
    releaseAll(toRelease);
}

Boolean CFRunLoopContainsTimer(CFRunLoopRef rl, CFRunLoopTimerRef t, CFRunLoopMode mode) {
    if (!rl || !t) return false;
    std::string name = modeName(mode);
    std::lock_guard g(lock());
    return t->loop == rl && t->valid && modeMatches(t->modes, name);
}

void CFRunLoopTimerInvalidate(CFRunLoopTimerRef t) {
    if (!t) return;
    std::vector<__CFRunLoopTimer*> toRelease;
    {
        std::lock_guard g(lock());
        // Whoever clears valid does the clean-up; any later call returns here.
        if (!t->valid) return;
        t->valid = false;
        detachTimerLocked(t, toRelease);
    }
    // The info's release may drop the last reference to objects that invalidate other timers.
    CFRetain(t);
    // Runs without the lock, because the callback may call back into these functions.
    t->releaseInfo();
    releaseAll(toRelease);
    CFRelease(t);
}

Boolean CFRunLoopTimerIsValid(CFRunLoopTimerRef t) {
    if (!t) return false;
    std::lock_guard g(lock());
    return t->valid;
}

CFAbsoluteTime CFRunLoopTimerGetNextFireDate(CFRunLoopTimerRef t) {
    if (!t) return 0;
    std::lock_guard g(lock());
    return t->fireDate();
}

void CFRunLoopTimerSetNextFireDate(CFRunLoopTimerRef t, CFAbsoluteTime fireDate) {
    if (!t) return;
    std::lock_guard g(lock());
    // Restarts the series from the new date: with interval 5 and date 12, the timer fires at 12,
    // 17 and 22. Called from the timer's own callout, even a past date waits for the next pass, as
    // a timer fires once per pass.
    t->anchor = fireDate;
    t->count = 0;
    ++t->armed;
    if (t->loop) t->loop->wake.notify_all();
}

CFTimeInterval CFRunLoopTimerGetInterval(CFRunLoopTimerRef t) {
    if (!t) return 0;
    // Needs no lock, as the interval is not changed after creation.
    return t->interval;
}

void CFRunLoopTimerGetContext(CFRunLoopTimerRef t, CFRunLoopTimerContext* context) {
    if (!t || !context) return;
    std::lock_guard g(lock());
    *context = t->context;
}

CFRunLoopObserverRef CFRunLoopObserverCreate(CFAllocatorRef, CFOptionFlags activities,
                                             Boolean repeats, CFIndex order,
                                             CFRunLoopObserverCallBack callout,
                                             CFRunLoopObserverContext* context) {
    auto* o = new __CFRunLoopObserver();
    o->activities = activities;
    o->repeats = repeats;
    o->order = order;
    o->callout = callout;
    if (context) {
        o->context = *context;
        if (o->context.retain && o->context.info)
            o->context.info = const_cast<void*>(o->context.retain(o->context.info));
    }
    return o;
}

CFRunLoopObserverRef CFRunLoopObserverCreateWithHandler(
    CFAllocatorRef, CFOptionFlags activities, Boolean repeats, CFIndex order,
    std::function<void(CFRunLoopObserverRef, CFRunLoopActivity)> handler) {
    auto* o = new __CFRunLoopObserver();
    o->activities = activities;
    o->repeats = repeats;
    o->order = order;
    o->handler = std::move(handler);
    return o;
}

void CFRunLoopAddObserver(CFRunLoopRef rl, CFRunLoopObserverRef o, CFRunLoopMode mode) {
    if (!rl || !o) return;
    std::string name = modeName(mode);
    std::lock_guard g(lock());
    // An observer, like a timer, belongs to one loop at a time; adding it elsewhere is ignored.
    if (!o->valid || (o->loop && o->loop != rl)) return;
    if (!o->loop) {
        o->loop = rl;
        rl->observers.push_back(o);
        CFRetain(o);
    }
    if (std::find(o->modes.begin(), o->modes.end(), name) == o->modes.end())
        o->modes.push_back(name);
}

namespace {
// True means the loop's reference is now the caller's to release, after unlocking, since the last
// release runs the info callback.
bool detachObserverLocked(__CFRunLoopObserver* o) {
    if (!o->loop) return false;
    auto& v = o->loop->observers;
    auto it = std::find(v.begin(), v.end(), o);
    const bool found = it != v.end();
    if (found) v.erase(it);
    o->loop = nullptr;
    o->modes.clear();
    return found;
}
} // namespace

void CFRunLoopRemoveObserver(CFRunLoopRef rl, CFRunLoopObserverRef o, CFRunLoopMode mode) {
    if (!rl || !o) return;
    std::string name = modeName(mode);
    bool release = false;
    {
        std::lock_guard g(lock());
        if (o->loop != rl) return;
        if (name == kCommon)
            o->modes.clear();
        else
            o->modes.erase(std::remove(o->modes.begin(), o->modes.end(), name), o->modes.end());
        if (o->modes.empty()) release = detachObserverLocked(o);
    }
    if (release) CFRelease(o);
}

// May be called from the observer's own callout: notifyObservers holds a reference of its own
// until the callout returns.
void CFRunLoopObserverInvalidate(CFRunLoopObserverRef o) {
    if (!o) return;
    bool release;
    {
        std::lock_guard g(lock());
        if (!o->valid) return;
        o->valid = false;
        release = detachObserverLocked(o);
    }
    if (release) CFRelease(o);
}

Boolean CFRunLoopObserverIsValid(CFRunLoopObserverRef o) {
    if (!o) return false;
    std::lock_guard g(lock());
    return o->valid;
}
