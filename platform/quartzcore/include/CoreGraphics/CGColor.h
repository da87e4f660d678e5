// Colours: reference-counted RGBA values in the generic RGB colour space.
#pragma once

#include <CoreGraphics/CGGeometry.h>

#include <cstddef>

typedef struct CGColor* CGColorRef;

// A new colour with one reference; the components are kept as given (not clamped).
CGColorRef CGColorCreateGenericRGB(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha);
// The same red, green, blue with another alpha; a new colour.
CGColorRef CGColorCreateCopyWithAlpha(CGColorRef color, CGFloat alpha);
// Both accept null and return their argument.
CGColorRef CGColorRetain(CGColorRef color);
void CGColorRelease(CGColorRef color);
// Four components: red, green, blue, alpha (valid while the colour lives).
const CGFloat* CGColorGetComponents(CGColorRef color);
size_t CGColorGetNumberOfComponents(CGColorRef color);
CGFloat CGColorGetAlpha(CGColorRef color);
bool CGColorEqualToColor(CGColorRef a, CGColorRef b);
// References held now (for ownership tests).
long CGColorGetRetainCount(CGColorRef color);
