// Timers on the run loop (CFRunLoop.h). A scheduled timer is retained by its run loop while
// it is valid; the timer retains its target and userInfo until it is invalidated (a one-shot
// timer invalidates itself after firing), so a repeating timer keeps its target alive.
#pragma once

#include <CoreFoundation/CFRunLoop.h>
#include <Foundation/NSObject.h>

class NSTimer : public NSObject {
  public:
    // A timer on the current thread's run loop in the default mode, firing first after
    // `interval` seconds (at least 0.0001) and, when repeats, every `interval` after that.
    // Calls `selector` on `target` with the timer as sender. Autoreleased.
    static NSTimer* scheduledTimerWithTimeInterval(NSTimeInterval interval, NSObject* target,
                                                   SEL selector, NSObject* userInfo, bool repeats);
    // The same without a target: `block` is called with the timer.
    static NSTimer* scheduledTimerWithTimeInterval(NSTimeInterval interval, bool repeats,
                                                   std::function<void(NSTimer*)> block);

    void invalidate();
    bool isValid() const;
    // Fires now, out of schedule (a one-shot timer is invalidated by it).
    void fire();
    NSTimeInterval timeInterval() const { return interval_; }
    CFAbsoluteTime fireDate() const;
    NSObject* userInfo() const { return userInfo_; }
    CFRunLoopTimerRef runLoopTimer() const { return timer_; }

  protected:
    void dealloc() override;

  private:
    NSTimer() = default;
    static void callout(CFRunLoopTimerRef, void* info);
    void releaseTargets();

    CFRunLoopTimerRef timer_ = nullptr;
    NSObject* target_ = nullptr;
    NSObject* userInfo_ = nullptr;
    SEL selector_;
    std::function<void(NSTimer*)> block_;
    NSTimeInterval interval_ = 0;
    bool repeats_ = false;
};
