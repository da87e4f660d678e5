// File URLs: a POSIX path, remembered with whether it names a directory.
#pragma once

#include "CoreFoundation/CFBase.h"

typedef CFIndex CFURLPathStyle;
enum : CFURLPathStyle {
    kCFURLPOSIXPathStyle = 0,
};

extern "C" {
CFTypeID CFURLGetTypeID(void);
// A relative path is made absolute against the current directory; "//" and trailing "/" are
// tidied; "." and ".." are kept as written. Null for a null or empty path.
CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef allocator, CFStringRef filePath,
                                       CFURLPathStyle pathStyle, Boolean isDirectory);
CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef allocator, const UInt8* buffer,
                                                 CFIndex bufLen, Boolean isDirectory);
CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef allocator, CFURLRef url,
                                               CFStringRef pathComponent, Boolean isDirectory);
CFURLRef CFURLCreateCopyDeletingLastPathComponent(CFAllocatorRef allocator, CFURLRef url);
// The path, zero-terminated; false if it does not fit in maxBufLen bytes.
Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase, UInt8* buffer,
                                         CFIndex maxBufLen);
CFStringRef CFURLCopyFileSystemPath(CFURLRef anURL, CFURLPathStyle pathStyle);
CFStringRef CFURLCopyLastPathComponent(CFURLRef url);
CFStringRef CFURLCopyPathExtension(CFURLRef url); // null when there is none
Boolean CFURLHasDirectoryPath(CFURLRef anURL);
// "file://" and the percent-escaped path; valid while the URL lives.
CFStringRef CFURLGetString(CFURLRef anURL);
}
