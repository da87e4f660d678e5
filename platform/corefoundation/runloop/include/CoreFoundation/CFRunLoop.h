// The run loop: timers, performed callbacks and per-pass observers, on one process-wide clock.
//
// The clock is either real time (the editor's window) or a hand-driven clock that only moves
// inside CFRunLoopRunInMode, so that tests and the headless editor see timers, listener
// deliveries and animations at exact, repeatable times. Every function here may be called from
// any thread; callbacks always run on the thread that runs the loop, without any lock held.
#pragma once

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFDate.h>
#include <CoreFoundation/CFString.h>

#include <functional>

typedef struct __CFRunLoopTimer* CFRunLoopTimerRef;
typedef struct __CFRunLoopObserver* CFRunLoopObserverRef;
typedef CFStringRef CFRunLoopMode;

// Modes are compared by their text, so a mode made with CFStringCreateWithCString matches too.
// A timer or observer added in kCFRunLoopCommonModes runs in every mode.
extern const CFRunLoopMode kCFRunLoopDefaultMode;
extern const CFRunLoopMode kCFRunLoopCommonModes;

// Results of CFRunLoopRunInMode.
enum : SInt32 {
    kCFRunLoopRunFinished = 1,
    kCFRunLoopRunStopped = 2,
    kCFRunLoopRunTimedOut = 3,
    kCFRunLoopRunHandledSource = 4,
};

// ---- The clock (our own extension: the platform has only real time) ----

// Switches the process to the hand-driven clock, standing at `start` seconds. Timers already
// scheduled keep their fire dates.
void CFRunLoopUseManualClock(CFAbsoluteTime start = 0.0);
// Switches back to real time (seconds since the epoch of the platform, 2001-01-01).
void CFRunLoopUseRealClock();
bool CFRunLoopClockIsManual();

// Now, on the run loop's clock.
CFAbsoluteTime CFAbsoluteTimeGetCurrent();

// ---- Run loops ----

// The calling thread's run loop (made on first use) and the main thread's (the thread that
// loaded this library). Neither is owned by the caller.
CFRunLoopRef CFRunLoopGetCurrent();
CFRunLoopRef CFRunLoopGetMain();

// Runs the current thread's loop in `mode` for `seconds`. Each pass performs the callbacks
// queued for the mode, fires the due timers in fire-date order (ties: lower order, then
// earlier scheduling), and ends with the observers (kCFRunLoopBeforeWaiting).
//  - Manual clock: the clock jumps from due time to due time, one pass per fire date, and
//    stands at now + seconds on return. seconds = 0 runs one pass at the current time.
//  - Real clock: waits until the next due time, a CFRunLoopWakeUp, or the end.
// Returns kCFRunLoopRunTimedOut, or kCFRunLoopRunStopped after CFRunLoopStop, or
// kCFRunLoopRunHandledSource when returnAfterSourceHandled and a performed callback ran.
SInt32 CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds,
                          Boolean returnAfterSourceHandled);
// Runs the current loop in the default mode until CFRunLoopStop (real clock only).
void CFRunLoopRun();
void CFRunLoopStop(CFRunLoopRef rl);
// Interrupts a real-time wait of `rl` (for example when another thread queued work).
void CFRunLoopWakeUp(CFRunLoopRef rl);
// Whether the loop is inside CFRunLoopRunInMode now.
Boolean CFRunLoopIsWaiting(CFRunLoopRef rl);

// Queues `block` to run once on `rl` in `mode` (a CFRunLoopMode) during its next pass in that
// mode. The platform takes an Objective-C block; here any callable.
void CFRunLoopPerformBlock(CFRunLoopRef rl, CFTypeRef mode, std::function<void()> block);

// The earliest fire date among the valid timers of `rl` in `mode`, or 0 when there is none.
CFAbsoluteTime CFRunLoopGetNextTimerFireDate(CFRunLoopRef rl, CFRunLoopMode mode);

// ---- Timers ----

struct CFRunLoopTimerContext {
    CFIndex version;
    void* info;
    const void* (*retain)(const void* info);
    void (*release)(const void* info);
    CFStringRef (*copyDescription)(const void* info);
};
typedef void (*CFRunLoopTimerCallBack)(CFRunLoopTimerRef timer, void* info);

// A timer firing first at `fireDate`, then every `interval` seconds when interval > 0 (a
// one-shot timer invalidates itself after firing). The context's retain is applied to info at
// creation and its release at invalidation. Returned with one reference (CFRelease it).
CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef allocator, CFAbsoluteTime fireDate,
                                       CFTimeInterval interval, CFOptionFlags flags, CFIndex order,
                                       CFRunLoopTimerCallBack callout,
                                       CFRunLoopTimerContext* context);
// Schedules the timer (the loop retains it until it is invalidated or removed). A timer
// belongs to one run loop; it may be added there in several modes.
void CFRunLoopAddTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFRunLoopMode mode);
void CFRunLoopRemoveTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFRunLoopMode mode);
Boolean CFRunLoopContainsTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFRunLoopMode mode);
// Stops the timer for good: removed from its loop, info released. Safe from its own callout.
void CFRunLoopTimerInvalidate(CFRunLoopTimerRef timer);
Boolean CFRunLoopTimerIsValid(CFRunLoopTimerRef timer);
CFAbsoluteTime CFRunLoopTimerGetNextFireDate(CFRunLoopTimerRef timer);
// Re-arms the timer (also a one-shot timer that has not fired yet, or from its callout).
void CFRunLoopTimerSetNextFireDate(CFRunLoopTimerRef timer, CFAbsoluteTime fireDate);
CFTimeInterval CFRunLoopTimerGetInterval(CFRunLoopTimerRef timer);
void CFRunLoopTimerGetContext(CFRunLoopTimerRef timer, CFRunLoopTimerContext* context);

// ---- Observers ----

typedef CFOptionFlags CFRunLoopActivity;
enum : CFOptionFlags {
    kCFRunLoopEntry = 1UL << 0,
    kCFRunLoopBeforeTimers = 1UL << 1,
    kCFRunLoopBeforeSources = 1UL << 2,
    kCFRunLoopBeforeWaiting = 1UL << 5,
    kCFRunLoopAfterWaiting = 1UL << 6,
    kCFRunLoopExit = 1UL << 7,
    kCFRunLoopAllActivities = 0x0FFFFFFFUL,
};
struct CFRunLoopObserverContext {
    CFIndex version;
    void* info;
    const void* (*retain)(const void* info);
    void (*release)(const void* info);
    CFStringRef (*copyDescription)(const void* info);
};
typedef void (*CFRunLoopObserverCallBack)(CFRunLoopObserverRef observer, CFRunLoopActivity activity,
                                          void* info);

// Only kCFRunLoopBeforeWaiting (the end of every pass) and kCFRunLoopExit are reported.
// Observers run in ascending order. Returned with one reference.
CFRunLoopObserverRef CFRunLoopObserverCreate(CFAllocatorRef allocator, CFOptionFlags activities,
                                             Boolean repeats, CFIndex order,
                                             CFRunLoopObserverCallBack callout,
                                             CFRunLoopObserverContext* context);
CFRunLoopObserverRef CFRunLoopObserverCreateWithHandler(
    CFAllocatorRef allocator, CFOptionFlags activities, Boolean repeats, CFIndex order,
    std::function<void(CFRunLoopObserverRef, CFRunLoopActivity)> handler);
void CFRunLoopAddObserver(CFRunLoopRef rl, CFRunLoopObserverRef observer, CFRunLoopMode mode);
void CFRunLoopRemoveObserver(CFRunLoopRef rl, CFRunLoopObserverRef observer, CFRunLoopMode mode);
void CFRunLoopObserverInvalidate(CFRunLoopObserverRef observer);
Boolean CFRunLoopObserverIsValid(CFRunLoopObserverRef observer);
