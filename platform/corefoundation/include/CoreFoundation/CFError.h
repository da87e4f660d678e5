// Errors handed out by the calls that can fail for outside reasons (property-list parsing,
// loading a bundle's executable). The caller releases them.
#pragma once

#include "CoreFoundation/CFBase.h"

typedef struct __CFError* CFErrorRef;
typedef CFStringRef CFErrorDomain;

extern "C" {
extern const CFErrorDomain kCFErrorDomainPOSIX;
extern const CFErrorDomain kCFErrorDomainOSStatus;
extern const CFErrorDomain kCFErrorDomainCocoa;
// Key of the user-info dictionary whose string value CFErrorCopyDescription returns.
extern const CFStringRef kCFErrorDescriptionKey;

enum : CFIndex {
    kCFPropertyListReadCorruptError = 3840,  // malformed property list
    kCFPropertyListWriteInvalidError = 3851, // a value that cannot be written
    kCFFileReadNoSuchFileError = 260,
    kCFExecutableLoadError = 3587,
};

CFTypeID CFErrorGetTypeID(void);
CFErrorRef CFErrorCreate(CFAllocatorRef allocator, CFErrorDomain domain, CFIndex code,
                         CFDictionaryRef userInfo);
CFErrorDomain CFErrorGetDomain(CFErrorRef err);
CFIndex CFErrorGetCode(CFErrorRef err);
CFDictionaryRef CFErrorCopyUserInfo(CFErrorRef err);
// The description from the user info, or a generic one naming domain and code.
CFStringRef CFErrorCopyDescription(CFErrorRef err);
}
