// The root object's reference count and the per-thread autorelease pools.
#include <Foundation/NSObjCRuntime.h>
#include <Foundation/NSObject.h>

#include <CoreFoundation/CFRunLoop.h>

#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>
#include <vector>

NSObject::NSObject() : refs_(1) {}
NSObject::~NSObject() = default;

NSObject* NSObject::retain() {
    refs_.fetch_add(1, std::memory_order_relaxed);
    return this;
}

void NSObject::release() {
    const NSUInteger before = refs_.fetch_sub(1, std::memory_order_acq_rel);
    if (before == 0) {
        // A release too many is a fault in the caller; stop here rather than corrupt memory.
        std::fprintf(stderr, "*** over-release of %s\n", className().c_str());
        std::abort();
    }
    if (before == 1) dealloc();
}

void NSObject::dealloc() {
    delete this;
}

std::string NSObject::className() const {
    if (Class c = NSClassOfObject(this)) return c->name;
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(typeid(*this).name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? name.get() : typeid(*this).name();
}

void NSObject::performSelector(const SEL& selector, NSObject* sender) {
    if (selector) selector.invoke(this, sender);
}

bool NSObject::setValueForKey(NSObject*, const std::string&) {
    return false;
}

std::string NSObject::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "<" + className() + ": " + address + ">";
}

namespace {

// One stack of pending objects per thread; each pool drains down to the mark it took.
struct ThreadPool {
    std::vector<NSObject*> pending;
    int explicitPools = 0;
    CFRunLoopObserverRef drainObserver = nullptr;
    ~ThreadPool() {
        drainTo(0);
        if (drainObserver) {
            CFRunLoopObserverInvalidate(drainObserver);
            CFRelease(drainObserver);
        }
    }
    void drainTo(std::size_t mark) {
        // Releasing may autorelease more objects; keep going until the stack is back at mark.
        while (pending.size() > mark) {
            NSObject* o = pending.back();
            pending.pop_back();
            o->release();
        }
    }
};

ThreadPool& threadPool() {
    thread_local ThreadPool pool;
    return pool;
}

// Outside every explicit pool the thread's run loop drains at the end of each pass.
void ensureDrainObserver(ThreadPool& pool) {
    if (pool.drainObserver) return;
    pool.drainObserver =
        CFRunLoopObserverCreateWithHandler(nullptr, kCFRunLoopBeforeWaiting | kCFRunLoopExit, true,
                                           2000000, [](CFRunLoopObserverRef, CFRunLoopActivity) {
                                               if (threadPool().explicitPools == 0)
                                                   NSAutoreleasePool::drainThreadPool();
                                           });
    CFRunLoopAddObserver(CFRunLoopGetCurrent(), pool.drainObserver, kCFRunLoopCommonModes);
}

} // namespace

NSObject* NSObject::autorelease() {
    ThreadPool& pool = threadPool();
    if (pool.explicitPools == 0) ensureDrainObserver(pool);
    pool.pending.push_back(this);
    return this;
}

NSAutoreleasePool::NSAutoreleasePool() : mark_(threadPool().pending.size()) {
    ++threadPool().explicitPools;
}

NSAutoreleasePool::~NSAutoreleasePool() {
    drain();
    --threadPool().explicitPools;
}

void NSAutoreleasePool::drain() {
    threadPool().drainTo(mark_);
}

void NSAutoreleasePool::drainThreadPool() {
    threadPool().drainTo(0);
}

std::size_t NSAutoreleasePool::pendingCount() {
    return threadPool().pending.size();
}
