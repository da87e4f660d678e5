// Paths: reference-counted sequences of move, line and close elements.
#pragma once

#include <CoreGraphics/CGGeometry.h>

#include <cstddef>

typedef struct CGPath* CGMutablePathRef;
typedef const struct CGPath* CGPathRef;

enum CGPathElementType {
    kCGPathElementMoveToPoint,
    kCGPathElementAddLineToPoint,
    kCGPathElementAddQuadCurveToPoint,
    kCGPathElementAddCurveToPoint,
    kCGPathElementCloseSubpath,
};
struct CGPathElement {
    CGPathElementType type;
    CGPoint* points; // one point for a move or a line, none for a close
};
typedef void (*CGPathApplierFunction)(void* info, const CGPathElement* element);

// A new, empty path with one reference.
CGMutablePathRef CGPathCreateMutable();
CGPathRef CGPathCreateCopy(CGPathRef path);
// `m` may be null; when given, the point is transformed before it is stored.
void CGPathMoveToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat x, CGFloat y);
// Adds a line from the current point; without a current point it starts a subpath instead.
void CGPathAddLineToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat x, CGFloat y);
void CGPathCloseSubpath(CGMutablePathRef path);
CGPathRef CGPathRetain(CGPathRef path);
void CGPathRelease(CGPathRef path);
bool CGPathIsEmpty(CGPathRef path);
CGPoint CGPathGetCurrentPoint(CGPathRef path);
// Calls `function` once per element, in order.
void CGPathApply(CGPathRef path, void* info, CGPathApplierFunction function);
// The bounding box of the points (CGRectZero for an empty path).
CGRect CGPathGetBoundingBox(CGPathRef path);
long CGPathGetRetainCount(CGPathRef path);
