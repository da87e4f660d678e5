// AppKit's geometry names over Core Graphics'.
#pragma once

#include <CoreGraphics/CGGeometry.h>

typedef CGPoint NSPoint;
typedef CGSize NSSize;
typedef CGRect NSRect;

inline constexpr NSPoint NSMakePoint(CGFloat x, CGFloat y) { return {x, y}; }
inline constexpr NSSize NSMakeSize(CGFloat w, CGFloat h) { return {w, h}; }
inline constexpr NSRect NSMakeRect(CGFloat x, CGFloat y, CGFloat w, CGFloat h) { return {{x, y}, {w, h}}; }
inline constexpr NSRect NSZeroRect{{0, 0}, {0, 0}};
inline constexpr NSPoint NSZeroPoint{0, 0};
inline bool NSPointInRect(NSPoint p, NSRect r) { return CGRectContainsPoint(r, p); }
inline bool NSEqualRects(NSRect a, NSRect b) { return CGRectEqualToRect(a, b); }
