// Releases a Core Foundation object at the end of a test scope.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

template <class T> struct CFOwned {
    T ref;
    explicit CFOwned(T r = nullptr) : ref(r) {}
    ~CFOwned() { CFRelease(ref); }
    CFOwned(const CFOwned&) = delete;
    CFOwned& operator=(const CFOwned&) = delete;
    operator T() const { return ref; }
    T get() const { return ref; }
};

inline CFStringRef str(const char* s) {
    return CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8);
}

inline std::string utf8(CFStringRef s) {
    const char* p = CFStringGetCStringPtr(s, kCFStringEncodingUTF8);
    return p ? p : "<null>";
}
