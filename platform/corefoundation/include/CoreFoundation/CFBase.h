// Core Foundation's opaque reference types. The functions are declared beside their types
// in the other headers of this folder.
#pragma once

#include "MacTypes.h"

typedef long CFIndex;
typedef unsigned long CFTypeID;
typedef unsigned long CFHashCode;
typedef unsigned long CFOptionFlags;
typedef const void* CFTypeRef;

typedef const struct __CFAllocator* CFAllocatorRef;
typedef const struct __CFString* CFStringRef;
typedef struct __CFString* CFMutableStringRef;
typedef const struct __CFNumber* CFNumberRef;
typedef const struct __CFBoolean* CFBooleanRef;
typedef const struct __CFData* CFDataRef;
typedef struct __CFData* CFMutableDataRef;
typedef const struct __CFArray* CFArrayRef;
typedef struct __CFArray* CFMutableArrayRef;
typedef const struct __CFDictionary* CFDictionaryRef;
typedef struct __CFDictionary* CFMutableDictionaryRef;
typedef const struct __CFURL* CFURLRef;
typedef struct __CFBundle* CFBundleRef;
typedef struct __CFRunLoop* CFRunLoopRef;
typedef CFTypeRef CFPropertyListRef;

struct CFRange {
    CFIndex location;
    CFIndex length;
};

enum : CFIndex {
    kCFNotFound = -1,
};

typedef CFIndex CFComparisonResult;
enum : CFComparisonResult {
    kCFCompareLessThan = -1,
    kCFCompareEqualTo = 0,
    kCFCompareGreaterThan = 1,
};

inline CFRange CFRangeMake(CFIndex location, CFIndex length) {
    return CFRange{location, length};
}

// Every object is reference counted: Create and Copy calls hand out one reference that the
// caller releases, Get calls hand out none. Constant objects (CFSTR strings, the two booleans)
// ignore retain and release. Null is tolerated by CFRetain and CFRelease and ignored.
extern "C" {
extern const CFAllocatorRef kCFAllocatorDefault; // null: allocators are not modelled
extern const CFAllocatorRef kCFAllocatorNull;

CFTypeRef CFRetain(CFTypeRef cf);
void CFRelease(CFTypeRef cf);
CFIndex CFGetRetainCount(CFTypeRef cf);
CFTypeID CFGetTypeID(CFTypeRef cf);
Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2);
CFHashCode CFHash(CFTypeRef cf);
// A short readable description (strings give their text), for logs and test messages.
CFStringRef CFCopyDescription(CFTypeRef cf);
}
