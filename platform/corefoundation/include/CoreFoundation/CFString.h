// Immutable Unicode strings, held as UTF-8. Lengths and ranges count UTF-16 units, as on the
// platform, so that a length read here means the same thing everywhere.
#pragma once

#include "CoreFoundation/CFBase.h"

typedef UInt32 CFStringEncoding;
enum : CFStringEncoding {
    kCFStringEncodingMacRoman = 0,
    kCFStringEncodingASCII = 0x0600,
    kCFStringEncodingUTF8 = 0x08000100,
};

typedef CFOptionFlags CFStringCompareFlags;
enum : CFStringCompareFlags {
    kCFCompareCaseInsensitive = 1, // ASCII letters only
    kCFCompareBackwards = 4,
    kCFCompareNumerically = 64, // runs of digits compare by value
};

// A constant string: one immortal object per distinct text for the life of the process.
#define CFSTR(cStr) __CFStringMakeConstantString("" cStr "")

extern "C" {
CFTypeID CFStringGetTypeID(void);
CFStringRef __CFStringMakeConstantString(const char* cStr);

// Null when cStr is null or not valid in the encoding (UTF-8 and ASCII are checked; MacRoman
// bytes above 127 are mapped to U+FFFD's place as '?').
CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr,
                                      CFStringEncoding encoding);
CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation);
CFStringRef CFStringCreateCopy(CFAllocatorRef alloc, CFStringRef theString);
// printf-style format (the C library's conversions; "%@" is not supported).
CFStringRef CFStringCreateWithFormat(CFAllocatorRef alloc, CFDictionaryRef formatOptions,
                                     CFStringRef format, ...);

CFIndex CFStringGetLength(CFStringRef theString);
// Copies the text with its terminating zero; false (and an empty buffer) if it does not fit
// or cannot be represented in the encoding.
Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding);
// The internal UTF-8 text for kCFStringEncodingUTF8 (and for ASCII when the text is ASCII),
// valid while the string lives; null otherwise.
const char* CFStringGetCStringPtr(CFStringRef theString, CFStringEncoding encoding);
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
CFComparisonResult CFStringCompare(CFStringRef theString1, CFStringRef theString2,
                                   CFStringCompareFlags compareOptions);
Boolean CFStringHasPrefix(CFStringRef theString, CFStringRef prefix);
Boolean CFStringHasSuffix(CFStringRef theString, CFStringRef suffix);
}
