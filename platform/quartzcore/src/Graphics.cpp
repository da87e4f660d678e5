// Colours and paths: small reference-counted values.
#include <CoreGraphics/CoreGraphics.h>

#include <algorithm>
#include <atomic>
#include <vector>

// Colours hold four fixed components, and paths hold a list of element types beside a list of
// points. Each object starts with one reference owned by its creator, and the release that drops
// the last one deletes it. Paths are built by move, line and close, which keep the current point
// and the subpath's start in step with the lists; CGPathApply and the bounding box read those
// lists back. The counts are atomic but the path data is plain, so a path must not be edited while
// another thread uses it.
struct CGColor {
    std::atomic<long> refs{1};
    CGFloat components[4];
};

struct CGPath {
    std::atomic<long> refs{1};
    // A close adds a type but no point: move, line, line, close gives four types and three points.
    std::vector<CGPathElementType> types;
    std::vector<CGPoint> points; // one per move or line
    bool hasCurrent = false;
    CGPoint current{0, 0};
    CGPoint subpathStart{0, 0};
};

CGColorRef CGColorCreateGenericRGB(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha) {
    auto* c = new CGColor();
    c->components[0] = red;
    c->components[1] = green;
    c->components[2] = blue;
    c->components[3] = alpha;
    return c;
}

CGColorRef CGColorCreateCopyWithAlpha(CGColorRef color, CGFloat alpha) {
    if (!color) return nullptr;
    return CGColorCreateGenericRGB(color->components[0], color->components[1], color->components[2],
                                   alpha);
}

CGColorRef CGColorRetain(CGColorRef color) {
    if (color) color->refs.fetch_add(1, std::memory_order_relaxed);
    return color;
}

void CGColorRelease(CGColorRef color) {
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // The acquire-release order makes other threads' earlier work on the object visible before the
    // delete.
    if (color && color->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete color;
}

const CGFloat* CGColorGetComponents(CGColorRef color) {
    return color ? color->components : nullptr;
}
size_t CGColorGetNumberOfComponents(CGColorRef color) {
    return color ? 4 : 0;
}
CGFloat CGColorGetAlpha(CGColorRef color) {
    return color ? color->components[3] : 0;
}
long CGColorGetRetainCount(CGColorRef color) {
    return color ? color->refs.load() : 0;
}

bool CGColorEqualToColor(CGColorRef a, CGColorRef b) {
    // Two nulls count as equal here; the next line makes a null differ from any colour.
    if (a == b) return true;
    if (!a || !b) return false;
    return std::equal(a->components, a->components + 4, b->components);
}

CGMutablePathRef CGPathCreateMutable() {
    return new CGPath();
}

CGPathRef CGPathCreateCopy(CGPathRef path) {
    if (!path) return nullptr;
    // Copied field by field so that the new path starts with its own count of 1.
    auto* p = new CGPath();
    p->types = path->types;
    p->points = path->points;
    p->hasCurrent = path->hasCurrent;
    p->current = path->current;
    p->subpathStart = path->subpathStart;
    return p;
}

static CGPoint transformed(const CGAffineTransform* m, CGFloat x, CGFloat y) {
    return m ? CGPointApplyAffineTransform({x, y}, *m) : CGPoint{x, y};
}

void CGPathMoveToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat x, CGFloat y) {
    if (!path) return;
    const CGPoint p = transformed(m, x, y);
    path->types.push_back(kCGPathElementMoveToPoint);
    path->points.push_back(p);
    path->hasCurrent = true;
    path->current = path->subpathStart = p;
}

void CGPathAddLineToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat x, CGFloat y) {
    if (!path) return;
    // With no current point a line becomes a move, so a path's first element is a move. The raw x
    // and y are passed on, so that m is applied once.
    if (!path->hasCurrent) {
        CGPathMoveToPoint(path, m, x, y);
        return;
    }
    const CGPoint p = transformed(m, x, y);
    path->types.push_back(kCGPathElementAddLineToPoint);
    path->points.push_back(p);
    path->current = p;
}

void CGPathCloseSubpath(CGMutablePathRef path) {
    if (!path || !path->hasCurrent) return;
    path->types.push_back(kCGPathElementCloseSubpath);
    // hasCurrent stays true, so a line added next continues from the subpath's start without a new
    // move.
    path->current = path->subpathStart;
}

CGPathRef CGPathRetain(CGPathRef path) {
    if (path) const_cast<CGPath*>(path)->refs.fetch_add(1, std::memory_order_relaxed);
    return path;
}

void CGPathRelease(CGPathRef path) {
    if (path && const_cast<CGPath*>(path)->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete path;
}

bool CGPathIsEmpty(CGPathRef path) {
    return !path || path->types.empty();
}
CGPoint CGPathGetCurrentPoint(CGPathRef path) {
    return path && path->hasCurrent ? path->current : CGPointZero;
}
long CGPathGetRetainCount(CGPathRef path) {
    return path ? path->refs.load() : 0;
}

void CGPathApply(CGPathRef path, void* info, CGPathApplierFunction function) {
    if (!path || !function) return;
    std::size_t point = 0;
    for (CGPathElementType type : path->types) {
        CGPoint p{0, 0};
        CGPathElement e{type, nullptr};
        if (type != kCGPathElementCloseSubpath) {
            // The index advances for moves and lines alone, which keeps it in step with types. The
            // callback gets the address of a local copy, valid until it returns.
            p = path->points[point++];
            e.points = &p;
        }
        function(info, &e);
    }
}

CGRect CGPathGetBoundingBox(CGPathRef path) {
    if (!path || path->points.empty()) return CGRectZero;
    // Starts from the first point rather than from zero, which would pull the origin into the box.
    // Points (2, 5) and (-1, 3) give origin (-1, 3) and size 3 x 2.
    CGFloat x0 = path->points[0].x, x1 = x0, y0 = path->points[0].y, y1 = y0;
    for (const CGPoint& p : path->points) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}
