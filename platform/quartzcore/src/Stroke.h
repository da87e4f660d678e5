// The renderer's own stroke for the shape the editor redraws on every tick: an open polyline
// whose points run strictly left to right on the device, with round joins and butt ends.
#pragma once

#include <CoreGraphics/CGGeometry.h>

#include <cairo.h>

#include <cstddef>

namespace castroke {

// Strokes the polyline (in cr's user space) `lineWidth` wide with cr's source, inside cr's
// clip, and returns true; returns false and draws nothing when the points do not run left to
// right on the device, or when cr's transformation or target is one it does not handle (a
// rotation, unequal scales, a target other than an image), so that the caller strokes it
// through cairo. Every pixel it draws depends only on the points and its place, never on the
// clip, so a frame redrawn in parts equals one drawn whole.
bool strokeRightwardPolyline(cairo_t* cr, const CGPoint* points, std::size_t count,
                             double lineWidth);

} // namespace castroke
