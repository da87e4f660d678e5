// Property lists: trees of dictionaries (string keys), arrays, strings, numbers, booleans,
// data and dates, read from and written to the XML format. Reading never trusts its input:
// anything malformed gives null and an error, never a partial tree.
#pragma once

#include "CoreFoundation/CFBase.h"
#include "CoreFoundation/CFError.h"

typedef CFIndex CFPropertyListFormat;
enum : CFPropertyListFormat {
    kCFPropertyListOpenStepFormat = 1,
    kCFPropertyListXMLFormat_v1_0 = 100,
    kCFPropertyListBinaryFormat_v1_0 = 200, // not supported
};

typedef CFOptionFlags CFPropertyListMutabilityOptions;
enum : CFPropertyListMutabilityOptions {
    kCFPropertyListImmutable = 0,
    kCFPropertyListMutableContainers = 1,
    kCFPropertyListMutableContainersAndLeaves = 2,
};

extern "C" {
// options: the mutability of the containers handed back. format (may be null) receives the
// format read. error (may be null) receives a kCFErrorDomainCocoa error with code
// kCFPropertyListReadCorruptError and a description naming the fault and its line.
CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef allocator, CFDataRef data,
                                               CFOptionFlags options, CFPropertyListFormat* format,
                                               CFErrorRef* error);
// Only kCFPropertyListXMLFormat_v1_0 is written. Dictionary keys are written sorted.
CFDataRef CFPropertyListCreateData(CFAllocatorRef allocator, CFPropertyListRef propertyList,
                                   CFPropertyListFormat format, CFOptionFlags options,
                                   CFErrorRef* error);
Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format);
CFPropertyListRef CFPropertyListCreateDeepCopy(CFAllocatorRef allocator,
                                               CFPropertyListRef propertyList,
                                               CFOptionFlags mutabilityOption);
}
