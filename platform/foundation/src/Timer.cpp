// NSTimer over the run loop's timers. The run loop holds the CF timer, whose info retains the
// NSTimer; the NSTimer holds its target and userInfo until it is invalidated.
#include <Foundation/NSTimer.h>

NSTimer* NSTimer::scheduledTimerWithTimeInterval(NSTimeInterval interval, NSObject* target,
                                                 SEL selector, NSObject* userInfo, bool repeats) {
    auto* t = new NSTimer();
    t->interval_ = interval < 0.0001 ? 0.0001 : interval;
    t->repeats_ = repeats;
    t->target_ = NSRetain(target);
    t->userInfo_ = NSRetain(userInfo);
    t->selector_ = std::move(selector);
    CFRunLoopTimerContext context{
        0, t,
        [](const void* info) -> const void* {
            static_cast<NSTimer*>(const_cast<void*>(info))->retain();
            return info;
        },
        [](const void* info) { static_cast<NSTimer*>(const_cast<void*>(info))->release(); },
        nullptr};
    t->timer_ = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + t->interval_,
                                     repeats ? t->interval_ : 0, 0, 0, &NSTimer::callout, &context);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), t->timer_, kCFRunLoopDefaultMode);
    return NSAutorelease(t);
}

NSTimer* NSTimer::scheduledTimerWithTimeInterval(NSTimeInterval interval, bool repeats,
                                                 std::function<void(NSTimer*)> block) {
    NSTimer* t = scheduledTimerWithTimeInterval(interval, nullptr, SEL{}, nullptr, repeats);
    t->block_ = std::move(block);
    return t;
}

void NSTimer::callout(CFRunLoopTimerRef, void* info) {
    auto* t = static_cast<NSTimer*>(info);
    t->retain();
    t->fire();
    t->release();
}

void NSTimer::fire() {
    if (!isValid()) return;
    // Keep the target alive through its own method, even if it invalidates the timer there.
    NSObject* target = NSRetain(target_);
    if (block_)
        block_(this);
    else if (target && selector_)
        selector_.invoke(target, this);
    NSRelease(target);
    if (!repeats_) invalidate();
}

bool NSTimer::isValid() const {
    return timer_ && CFRunLoopTimerIsValid(timer_);
}

CFAbsoluteTime NSTimer::fireDate() const {
    return timer_ ? CFRunLoopTimerGetNextFireDate(timer_) : 0;
}

void NSTimer::invalidate() {
    if (!timer_ || !CFRunLoopTimerIsValid(timer_)) return;
    retain(); // the run loop's reference goes with the CF timer's info
    CFRunLoopTimerInvalidate(timer_);
    releaseTargets();
    release();
}

void NSTimer::releaseTargets() {
    NSObject* target = target_;
    NSObject* info = userInfo_;
    target_ = nullptr;
    userInfo_ = nullptr;
    block_ = nullptr;
    NSRelease(target);
    NSRelease(info);
}

void NSTimer::dealloc() {
    releaseTargets();
    // A valid timer's run loop holds a reference to us, so the CF timer is invalid by now.
    if (timer_) {
        CFRelease(timer_);
        timer_ = nullptr;
    }
    NSObject::dealloc();
}
