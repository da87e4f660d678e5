// AppKit's geometry names over Core Graphics'.
#pragma once

#include <CoreGraphics/CGGeometry.h>

typedef CGPoint NSPoint;
typedef CGSize NSSize;
typedef CGRect NSRect;

inline constexpr NSPoint NSMakePoint(CGFloat x, CGFloat y) {
    return {x, y};
}
inline constexpr NSSize NSMakeSize(CGFloat w, CGFloat h) {
    return {w, h};
}
inline constexpr NSRect NSMakeRect(CGFloat x, CGFloat y, CGFloat w, CGFloat h) {
    return {{x, y}, {w, h}};
}
inline constexpr NSRect NSZeroRect{{0, 0}, {0, 0}};
inline constexpr NSPoint NSZeroPoint{0, 0};
inline bool NSPointInRect(NSPoint p, NSRect r) {
    return CGRectContainsPoint(r, p);
}
// Whether a pointer at `p` is in `r`, as hit testing counts it: the left and the upper edge
// (in y-up coordinates; the lower edge when `flipped`) are inside, the others outside.
inline bool NSMouseInRect(NSPoint p, NSRect r, bool flipped) {
    r = CGRectStandardize(r);
    const bool inX = p.x >= r.origin.x && p.x < r.origin.x + r.size.width;
    const bool inY = flipped ? (p.y >= r.origin.y && p.y < r.origin.y + r.size.height)
                             : (p.y > r.origin.y && p.y <= r.origin.y + r.size.height);
    return inX && inY;
}
inline bool NSEqualRects(NSRect a, NSRect b) {
    return CGRectEqualToRect(a, b);
}
