// The Foundation stand-ins: root object, pools, class lookup, strings, data, log, assertion
// handler, timers and bundles.
#pragma once

#include <Foundation/NSObjCRuntime.h>
#include <Foundation/NSObject.h>

#if __has_include(<Foundation/NSTimer.h>)
#include <Foundation/NSAssertionHandler.h>
#include <Foundation/NSBundle.h>
#include <Foundation/NSData.h>
#include <Foundation/NSLog.h>
#include <Foundation/NSString.h>
#include <Foundation/NSTimer.h>
#endif
