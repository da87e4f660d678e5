// Ordered collections of values. With kCFTypeArrayCallBacks the array retains what it holds;
// with null callbacks it holds plain pointers.
#pragma once

#include "CoreFoundation/CFBase.h"

// Declares an ordered collection whose treatment of its values is decided by the callbacks given
// at creation. Arrays come from the Create calls, either fixed or mutable, and the calls that
// change contents take only the mutable type. By the reference rule in CFBase.h, the caller
// releases what a Create call returns, while a value read out by index carries no reference and
// must be retained to outlive its place in the array.
typedef const void* (*CFArrayRetainCallBack)(CFAllocatorRef allocator, const void* value);
typedef void (*CFArrayReleaseCallBack)(CFAllocatorRef allocator, const void* value);
typedef CFStringRef (*CFArrayCopyDescriptionCallBack)(const void* value);
typedef Boolean (*CFArrayEqualCallBack)(const void* value1, const void* value2);

// The function pointers applied to each value as it enters, leaves, is described or is compared.
struct CFArrayCallBacks {
    CFIndex version;
    CFArrayRetainCallBack retain;
    CFArrayReleaseCallBack release;
    CFArrayCopyDescriptionCallBack copyDescription;
    CFArrayEqualCallBack equal;
};

extern "C" {
extern const CFArrayCallBacks kCFTypeArrayCallBacks;

CFTypeID CFArrayGetTypeID(void);
CFArrayRef CFArrayCreate(CFAllocatorRef alloc, const void** values, CFIndex numValues,
                         const CFArrayCallBacks* callBacks);
CFArrayRef CFArrayCreateCopy(CFAllocatorRef alloc, CFArrayRef theArray);
CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef alloc, CFIndex capacity,
                                       const CFArrayCallBacks* callBacks);
CFMutableArrayRef CFArrayCreateMutableCopy(CFAllocatorRef alloc, CFIndex capacity,
                                           CFArrayRef theArray);
CFIndex CFArrayGetCount(CFArrayRef theArray);
// Null for an index out of range (the platform would stop the process).
const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx);
// The range is a start and a length, not two ends: {2, 3} covers indexes 2, 3 and 4.
Boolean CFArrayContainsValue(CFArrayRef theArray, CFRange range, const void* value);
// Gives kCFNotFound (-1) when the value is absent, so test the result before using it as an index.
CFIndex CFArrayGetFirstIndexOfValue(CFArrayRef theArray, CFRange range, const void* value);
void CFArrayAppendValue(CFMutableArrayRef theArray, const void* value);
void CFArrayInsertValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void* value);
void CFArraySetValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void* value);
void CFArrayRemoveValueAtIndex(CFMutableArrayRef theArray, CFIndex idx);
void CFArrayRemoveAllValues(CFMutableArrayRef theArray);
}
