// The root object: an intrusive reference count, dealloc when the last reference goes, and
// autorelease pools. Objective-C objects of the platform become subclasses of this.
//
// Ownership follows the platform's rules: a constructor (`new T`) or a create/copy function
// hands out one reference; retain adds one, release drops one, autorelease drops one when the
// innermost pool of the thread drains. A thread without an explicit pool drains its objects at
// the end of each pass of its run loop.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

typedef long NSInteger;
typedef unsigned long NSUInteger;
typedef double NSTimeInterval;

class NSObject;
class NSTimer;

// A selector: a method of the target bound at the call site. @selector(tick) becomes
// NSSelector(&MyView::tick) (a method taking nothing or the sender).
struct SEL {
    std::function<void(NSObject* target, NSObject* sender)> invoke;
    std::string name;
    explicit operator bool() const { return static_cast<bool>(invoke); }
};

class NSObject {
  public:
    NSObject();
    NSObject(const NSObject&) = delete;
    NSObject& operator=(const NSObject&) = delete;

    NSObject* retain();
    void release();
    NSObject* autorelease();
    NSUInteger retainCount() const { return refs_.load(std::memory_order_relaxed); }

    // The name the class was registered under (NSClassFromString), else the C++ type's name.
    std::string className() const;
    bool respondsToSelector(const SEL& selector) const { return static_cast<bool>(selector); }
    void performSelector(const SEL& selector, NSObject* sender = nullptr);

    // Key-value coding for outlets: the interface-file loader connects an outlet by name.
    // Returns false when the object has no such key (the default).
    virtual bool setValueForKey(NSObject* value, const std::string& key);

    virtual std::string description() const;

  protected:
    // Called when the last reference goes. Subclasses tear down and then call their base's
    // dealloc; NSObject::dealloc destroys the object.
    virtual void dealloc();
    virtual ~NSObject();

  private:
    std::atomic<NSUInteger> refs_;
};

// retain/release/autorelease keep the static type.
template <class T> T* NSRetain(T* object) {
    if (object) object->retain();
    return object;
}
template <class T> void NSRelease(T* object) {
    if (object) object->release();
}
template <class T> T* NSAutorelease(T* object) {
    if (object) object->autorelease();
    return object;
}

template <class T> SEL NSSelector(void (T::*method)(), const char* name = "") {
    return SEL{[method](NSObject* target, NSObject*) {
                   if (T* t = dynamic_cast<T*>(target)) (t->*method)();
               },
               name};
}
template <class T, class S> SEL NSSelector(void (T::*method)(S*), const char* name = "") {
    return SEL{[method](NSObject* target, NSObject* sender) {
                   if (T* t = dynamic_cast<T*>(target)) (t->*method)(dynamic_cast<S*>(sender));
               },
               name};
}

// An autorelease pool: objects autoreleased while it is the innermost pool of the thread are
// released when it is destroyed (or drained).
class NSAutoreleasePool {
  public:
    NSAutoreleasePool();
    ~NSAutoreleasePool();
    NSAutoreleasePool(const NSAutoreleasePool&) = delete;
    NSAutoreleasePool& operator=(const NSAutoreleasePool&) = delete;
    void drain();
    // Releases what was autoreleased outside any explicit pool on this thread (the run loop
    // calls this at the end of each pass).
    static void drainThreadPool();
    // Objects waiting in this thread's pools (for tests).
    static std::size_t pendingCount();

  private:
    std::size_t mark_;
};
