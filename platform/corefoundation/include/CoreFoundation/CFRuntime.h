// How other stand-ins (the run loop, timers) make their own reference-counted objects that
// CFRetain, CFRelease, CFGetTypeID and CFEqual understand. C++ only; not a platform header.
#pragma once

#include <atomic>

#include "CoreFoundation/CFBase.h"

// Base of every object. Derive, give the constructor a type from _CFRuntimeRegisterClass
// (once per class), and create with new: the last CFRelease deletes through the virtual
// destructor. Objects start with one reference.
struct __CFRuntimeBase {
    explicit __CFRuntimeBase(CFTypeID type) : cfTypeID(type) {}
    virtual ~__CFRuntimeBase() = default;
    __CFRuntimeBase(const __CFRuntimeBase&) = delete;
    __CFRuntimeBase& operator=(const __CFRuntimeBase&) = delete;

    // Called only with another object of the same type id.
    virtual bool cfEqual(const __CFRuntimeBase* other) const { return this == other; }
    virtual CFHashCode cfHash() const { return reinterpret_cast<CFHashCode>(this); }
    // UTF-8 text of CFCopyDescription.
    virtual const char* cfClassName() const { return "CFType"; }

    const CFTypeID cfTypeID;
    std::atomic<CFIndex> cfRetainCount{1};
    bool cfImmortal = false; // constants: retain and release do nothing
};

extern "C" CFTypeID _CFRuntimeRegisterClass(const char* className);
