// Points in time, as seconds since 2001-01-01 00:00:00 UTC. The current time belongs to the
// run loop's clock (CFRunLoop.h), so that tests can drive it; this header only holds dates.
#pragma once

#include "CoreFoundation/CFBase.h"

typedef double CFTimeInterval;
typedef CFTimeInterval CFAbsoluteTime;
typedef const struct __CFDate* CFDateRef;

extern "C" {
CFTypeID CFDateGetTypeID(void);
CFDateRef CFDateCreate(CFAllocatorRef allocator, CFAbsoluteTime at);
CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef theDate);
}
