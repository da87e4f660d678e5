// Points, sizes, rectangles and affine transforms, in the platform's names.
#pragma once

#include <cmath>

// Plain value types for geometry, with inline functions that take and return copies, so a caller's
// rectangle is never changed. A rectangle may hold a negative width or height; the functions that
// measure, compare or test one give the same answers as for its normalised form, while the raw
// fields keep what was stored.
typedef double CGFloat;

struct CGPoint {
    CGFloat x;
    CGFloat y;
};
struct CGSize {
    CGFloat width;
    CGFloat height;
};
struct CGRect {
    CGPoint origin;
    CGSize size;
};
struct CGAffineTransform {
    CGFloat a, b, c, d, tx, ty;
};

inline constexpr CGPoint CGPointZero{0, 0};
inline constexpr CGSize CGSizeZero{0, 0};
inline constexpr CGRect CGRectZero{{0, 0}, {0, 0}};
inline constexpr CGAffineTransform CGAffineTransformIdentity{1, 0, 0, 1, 0, 0};

inline constexpr CGPoint CGPointMake(CGFloat x, CGFloat y) {
    return {x, y};
}
inline constexpr CGSize CGSizeMake(CGFloat w, CGFloat h) {
    return {w, h};
}
// Stores the extents as given; a negative one stays negative until CGRectStandardize is applied.
inline constexpr CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat w, CGFloat h) {
    return {{x, y}, {w, h}};
}

// The same rectangle with a non-negative width and height: a negative extent is read as
// reaching from origin + extent to origin.
inline CGRect CGRectStandardize(CGRect r) {
    if (r.size.width < 0) {
        // The origin moves before the sign flips: x 10 with width -4 becomes x 6 with width 4.
        r.origin.x += r.size.width;
        r.size.width = -r.size.width;
    }
    if (r.size.height < 0) {
        r.origin.y += r.size.height;
        r.size.height = -r.size.height;
    }
    return r;
}
inline CGFloat CGRectGetMinX(CGRect r) {
    return CGRectStandardize(r).origin.x;
}
inline CGFloat CGRectGetMinY(CGRect r) {
    return CGRectStandardize(r).origin.y;
}
inline CGFloat CGRectGetMaxX(CGRect r) {
    // Without this step x 10 with width -4 would give 6, which is the minimum edge, instead of 10.
    r = CGRectStandardize(r);
    return r.origin.x + r.size.width;
}
inline CGFloat CGRectGetMaxY(CGRect r) {
    r = CGRectStandardize(r);
    return r.origin.y + r.size.height;
}
inline CGFloat CGRectGetMidX(CGRect r) {
    r = CGRectStandardize(r);
    return r.origin.x + r.size.width / 2;
}
inline CGFloat CGRectGetMidY(CGRect r) {
    r = CGRectStandardize(r);
    return r.origin.y + r.size.height / 2;
}
inline CGFloat CGRectGetWidth(CGRect r) {
    return std::fabs(r.size.width);
}
inline CGFloat CGRectGetHeight(CGRect r) {
    return std::fabs(r.size.height);
}
inline bool CGPointEqualToPoint(CGPoint a, CGPoint b) {
    // The comparison is exact, with no tolerance: 0.1 + 0.2 does not equal 0.3, and NaN equals
    // nothing.
    return a.x == b.x && a.y == b.y;
}
inline bool CGSizeEqualToSize(CGSize a, CGSize b) {
    return a.width == b.width && a.height == b.height;
}
inline bool CGRectEqualToRect(CGRect a, CGRect b) {
    // Two spellings of one area compare equal: x 10 with width -4 matches x 6 with width 4.
    a = CGRectStandardize(a);
    b = CGRectStandardize(b);
    return CGPointEqualToPoint(a.origin, b.origin) && CGSizeEqualToSize(a.size, b.size);
}
// Edges count as inside on the minimum side only, as on the platform.
inline bool CGRectContainsPoint(CGRect r, CGPoint p) {
    r = CGRectStandardize(r);
    // Half-open ranges let a point on the shared edge of two adjoining rectangles belong to just
    // one, and a rectangle of zero width or height contains no point.
    return p.x >= r.origin.x && p.x < r.origin.x + r.size.width && p.y >= r.origin.y &&
           p.y < r.origin.y + r.size.height;
}
inline CGPoint CGPointApplyAffineTransform(CGPoint p, CGAffineTransform t) {
    // The linear part applies first, then the translation. With a 0, b 1, c -1, d 0 and no
    // translation, (1, 0) goes to (0, 1), a quarter turn.
    return {t.a * p.x + t.c * p.y + t.tx, t.b * p.x + t.d * p.y + t.ty};
}
