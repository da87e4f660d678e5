// The layer system's clock: the run loop's clock, so animations follow the hand-driven clock
// in tests and real time in the window.
#pragma once

#include <CoreFoundation/CFRunLoop.h>

CFTimeInterval CACurrentMediaTime();
