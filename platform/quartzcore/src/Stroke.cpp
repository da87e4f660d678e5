// A stroke that runs left to right, drawn without cairo's scan converter.
//
// The stroke is the union of one rectangle per segment and one disc per inner point (round
// joins, butt ends). When the points run strictly left to right, every vertical line meets
// that union in a single run, so the stroke is the area between two curves over x: the lowest
// and the highest reach of its pieces. Both are sampled kSamples times across each device
// pixel, straight between samples, and each pixel's coverage is the exact area between them
// inside it, integrated column by column. cairo instead fills the outline polygon with fifteen
// samples to a row over every edge that crosses it, which costs the editor several times more
// for the same picture (the pixels differ from cairo's by a few levels of 255, where cairo
// draws the joins' discs as polygons).
#include "Stroke.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace castroke {
namespace {

// Samples across a pixel: a power of two, so that sample places are exact. Eight leaves up to
// a dozen levels of 255 where two pieces cross between samples at a steep angle; sixteen, a few.
constexpr int kSamples = 8;
constexpr double kStep = 1.0 / kSamples;
// Samples kept beyond the columns drawn on either side, for the bends at their edges.
constexpr int kMargin = 2;
constexpr double kInf = std::numeric_limits<double>::infinity();
// Device coordinates beyond which cairo strokes instead.
constexpr double kFar = 1 << 20;

// One segment's rectangle, as the run of y it covers on the vertical line at x = ax + dx:
// from max(slope dx - across, lowEnd + endSlope dx) to min(slope dx + across, highEnd +
// endSlope dx) above ay. The first terms keep within half the width across the segment, the
// second between its ends (infinite for a level segment, whose ends are vertical lines that
// the range of samples already keeps to).
struct Rect {
    double ax, ay;
    double slope, across;
    double endSlope, lowEnd, highEnd;
    double left, right; // the rectangle's reach in x
    double ux, uy;      // the segment's direction
    double length;
};

Rect rectOf(CGPoint a, CGPoint b, double r) {
    const double dx = b.x - a.x, dy = b.y - a.y; // dx > 0
    const double length = std::sqrt(dx * dx + dy * dy);
    const double ux = dx / length, uy = dy / length;
    Rect s{
        a.x, a.y, dy / dx, r / ux, 0, -kInf, kInf, a.x - r * std::fabs(uy), b.x + r * std::fabs(uy),
        ux,  uy,  length};
    if (uy != 0) {
        s.endSlope = -ux / uy;
        const double e = length / uy;
        s.lowEnd = uy > 0 ? 0 : e;
        s.highEnd = uy > 0 ? e : 0;
    }
    return s;
}

inline bool rectRun(const Rect& s, double x, double& lo, double& hi) {
    const double dx = x - s.ax;
    const double across = s.slope * dx, along = s.endSlope * dx;
    const double a = std::max(across - s.across, s.lowEnd + along);
    const double b = std::min(across + s.across, s.highEnd + along);
    lo = s.ay + a;
    hi = s.ay + b;
    return a <= b;
}

// What one call needs besides the points, kept per thread from call to call so that a frame
// allocates nothing once the first has grown it.
struct Scratch {
    std::vector<CGPoint> points; // on the device
    std::vector<Rect> rects;
    std::vector<double> lo, hi; // the stroke's reach at every sample, +inf and -inf for none
    std::vector<double> step, direct;
    std::vector<unsigned char> mask;
};
thread_local Scratch gScratch;

// The run of y that the stroke covers on one vertical line.
struct Run {
    double lo = kInf, hi = -kInf;
};

// The stroke's reach on the vertical line at x, from every piece that may touch it.
bool reachAt(const std::vector<Rect>& rects, const std::vector<CGPoint>& p, double r, double x,
             Run& run) {
    double& lo = run.lo;
    double& hi = run.hi;
    for (const Rect& s : rects) {
        if (x < s.left || x > s.right) continue;
        // At a rectangle's outermost corner its run is a point, which rounding may turn
        // inside out by an ulp or two.
        double a, b;
        if (!rectRun(s, x, a, b)) {
            if (a - b > 1e-9 * (1 + std::fabs(a))) continue;
            a = b = 0.5 * (a + b);
        }
        lo = std::min(lo, a);
        hi = std::max(hi, b);
    }
    for (std::size_t i = 1; i + 1 < p.size(); ++i) {
        const double dx = x - p[i].x;
        if (std::fabs(dx) > r) continue;
        const double h = std::sqrt(std::max(0.0, r * r - dx * dx));
        lo = std::min(lo, p[i].y - h);
        hi = std::max(hi, p[i].y + h);
    }
    return lo <= hi;
}

// floor for values well inside int's range, without a call into libm.
inline int floorInt(double v) {
    const int i = static_cast<int>(v);
    return i - (v < i);
}

// Phi(t): the integral from -inf to t of clamp(v, 0, 1) dv.
inline double phi(double t) {
    if (t <= 0) return 0;
    if (t >= 1) return t - 0.5;
    return 0.5 * t * t;
}

// Where the curve v bends sharply between samples j and j + 1, as where the reach of one
// piece overtakes another's at a steep angle: the point where the lines through the samples
// on either side meet, as a fraction of the way from j; -1 where it runs on straight or bends
// smoothly. Each piece's lower edge (larger y) bends one way only (it is concave), so the
// lowest reach of them all (bend = 1) bends the other way only where two of them cross; the
// same holds, mirrored, for the upper edge (bend = -1).
template <class Valid> double kink(const double* v, int j, const Valid& valid, double bend) {
    if (!valid(j - 1) || !valid(j + 2)) return -1;
    const double before = v[j] - v[j - 1], within = v[j + 1] - v[j], after = v[j + 2] - v[j + 1];
    // A bend of under a millionth of a pixel per sample is rounding on a straight run.
    constexpr double kStraight = 1e-6;
    if (!(bend * (within - before) > kStraight && bend * (after - within) > kStraight)) return -1;
    return (within - after) / (before - after);
}

// One of a column's two curves as straight pieces, with its extent in y.
struct Curve {
    struct Piece {
        double width, a, b;
    };
    std::array<Piece, 2 * kSamples + 2> pieces;
    int count = 0;
    double least = kInf, most = -kInf;

    void piece(double xa, double ya, double xb, double yb) {
        pieces[static_cast<std::size_t>(count++)] = {xb - xa, ya, yb};
        least = std::min({least, ya, yb});
        most = std::max({most, ya, yb});
    }
    // The interval from sample j (at xa) to the next, bent at `at` (a fraction of it) when
    // at lies inside it.
    void interval(const double* v, int j, double xa, double at) {
        if (at > 0 && at < 1) {
            const double x = xa + at * kStep, y = v[j] + at * (v[j] - v[j - 1]);
            piece(xa, v[j], x, y);
            piece(x, y, xa + kStep, v[j + 1]);
        } else {
            piece(xa, v[j], xa + kStep, v[j + 1]);
        }
    }
};

// One column's coverage, cell by cell from row `top`: coverage(k) = base + step[0..k] +
// direct[k]. A straight piece of the lower curve (larger y) over `width` of the column counts
// `width` in every cell wholly above it and its share of the cells it passes through; a piece
// of the upper curve counts the same with `-width`. Pieces that stay inside one cell are
// gathered and counted together.
class Column {
  public:
    Column(double* step, double* direct, int top, int cells)
        : step_(step), direct_(direct), top_(top), cells_(cells) {}

    void add(double width, double va, double vb) {
        const int ka = floorInt(va), kb = floorInt(vb);
        if (ka == kb) {
            if (ka != cell_) {
                flush();
                cell_ = ka;
            }
            width_ += width;
            moment_ += width * (va + vb);
            return;
        }
        flush();
        const double v0 = std::min(va, vb), v1 = std::max(va, vb);
        const int k0 = std::min(ka, kb) - top_, k1 = std::max(ka, kb) - top_;
        base_ += width;
        if (k0 >= cells_) return;
        step_[std::max(k0, 0)] -= width;
        const double scale = width / (v1 - v0);
        for (int k = std::max(k0, 0); k <= std::min(k1, cells_ - 1); ++k) {
            const double y = k + top_;
            direct_[k] += scale * (phi(v1 - y) - phi(v0 - y));
        }
    }
    double base() const { return base_; }

    void flush() {
        if (width_ == 0) return;
        const int k = cell_ - top_;
        base_ += width_;
        if (k < cells_) {
            step_[std::max(k, 0)] -= width_;
            if (k >= 0) direct_[k] += 0.5 * moment_ - width_ * cell_;
        }
        width_ = moment_ = 0;
    }

  private:
    double* step_;
    double* direct_;
    int top_, cells_;
    double base_ = 0;
    int cell_ = 0;
    double width_ = 0, moment_ = 0;
};

} // namespace

bool strokeRightwardPolyline(cairo_t* cr, const CGPoint* points, std::size_t count,
                             double lineWidth) {
    if (count < 2 || !(lineWidth > 0)) return false;
    cairo_surface_t* target = cairo_get_group_target(cr);
    if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE) return false;
    double sx = 0, sy = 0, ox = 0, oy = 0;
    cairo_surface_get_device_scale(target, &sx, &sy);
    cairo_surface_get_device_offset(target, &ox, &oy);
    if (sx != 1 || sy != 1 || ox != 0 || oy != 0) return false;
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    if (m.xy != 0 || m.yx != 0 || !(m.xx > 0) || std::fabs(m.yy) != m.xx) return false;
    const double r = 0.5 * lineWidth * m.xx;
    if (!(r < kFar)) return false;

    // The points on the device, which must run strictly to the right.
    Scratch& s = gScratch;
    std::vector<CGPoint>& p = s.points;
    p.resize(count);
    double ymin = kInf, ymax = -kInf;
    for (std::size_t i = 0; i < count; ++i) {
        p[i] = {m.xx * points[i].x + m.x0, m.yy * points[i].y + m.y0};
        // Far off the device (or not a number), whole pixels no longer fit an int.
        if (!(std::fabs(p[i].x) < kFar && std::fabs(p[i].y) < kFar)) return false;
        if (i > 0 && !(p[i].x > p[i - 1].x)) return false;
        ymin = std::min(ymin, p[i].y);
        ymax = std::max(ymax, p[i].y);
    }

    // The pixels to draw: the stroke's box inside the clip.
    double cx0, cy0, cx1, cy1;
    cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
    cairo_user_to_device(cr, &cx0, &cy0);
    cairo_user_to_device(cr, &cx1, &cy1);
    const double left = std::max(std::min(cx0, cx1), p.front().x - r);
    const double right = std::min(std::max(cx0, cx1), p.back().x + r);
    const double upper = std::max(std::min(cy0, cy1), ymin - r);
    const double lower = std::min(std::max(cy0, cy1), ymax + r);
    if (!(left < right && upper < lower)) return true;
    const int X0 = static_cast<int>(std::floor(left)), X1 = static_cast<int>(std::ceil(right));
    const int Y0 = static_cast<int>(std::floor(upper)), Y1 = static_cast<int>(std::ceil(lower));
    const int width = X1 - X0, height = Y1 - Y0;

    s.rects.clear();
    for (std::size_t i = 0; i + 1 < count; ++i)
        s.rects.push_back(rectOf(p[i], p[i + 1], r));

    // Sample j lies at x = X0 + j / kSamples, from the left edge of the first column to the
    // right edge of the last, with kMargin more on either side, so that a column's curves
    // never depend on where the clip cuts.
    const int n = width * kSamples + 1;
    const std::size_t samples = static_cast<std::size_t>(n) + 2 * kMargin;
    s.lo.assign(samples, kInf);
    s.hi.assign(samples, -kInf);
    double* const sampleLo = s.lo.data() + kMargin;
    double* const sampleHi = s.hi.data() + kMargin;
    const auto firstSample = [X0, n](double x) {
        return std::clamp(static_cast<int>(std::ceil((x - X0) * kSamples)), -kMargin, n + kMargin);
    };
    const auto lastSample = [X0, n](double x) {
        return std::clamp(static_cast<int>(std::floor((x - X0) * kSamples)), -kMargin - 1,
                          n + kMargin - 1);
    };
    for (const Rect& rect : s.rects) {
        const int j1 = lastSample(rect.right);
        for (int j = firstSample(rect.left); j <= j1; ++j) {
            double a, b;
            if (rectRun(rect, X0 + j * kStep, a, b)) {
                sampleLo[j] = std::min(sampleLo[j], a);
                sampleHi[j] = std::max(sampleHi[j], b);
            }
        }
    }
    // A joint's disc reaches past its two rectangles only in the wedge ahead of the one and
    // behind the other, on the outside of the turn (when both segments are at least r long):
    // only the samples under that sector need it.
    const double rr = r * r;
    for (std::size_t i = 1; i + 1 < count; ++i) {
        const Rect& in = s.rects[i - 1];
        const Rect& out = s.rects[i];
        const double cx = p[i].x, cy = p[i].y;
        double from = cx - r, to = cx + r;
        if (in.length >= r && out.length >= r) {
            const double turn = in.ux * out.uy - in.uy * out.ux;
            if (turn == 0) continue;
            // The sector's edges: the normals that point away from the other segment.
            const double side = turn > 0 ? r : -r;
            const double ax = side * in.uy, bx = side * out.uy;
            from = cx + std::min({0.0, ax, bx});
            to = cx + std::max({0.0, ax, bx});
        }
        const int j1 = lastSample(to);
        for (int j = firstSample(from); j <= j1; ++j) {
            const double dx = X0 + j * kStep - cx;
            const double h = std::sqrt(std::max(0.0, rr - dx * dx));
            sampleLo[j] = std::min(sampleLo[j], cy - h);
            sampleHi[j] = std::max(sampleHi[j], cy + h);
        }
    }

    // Where the stroke begins or ends inside the columns drawn, its first and last run come
    // from its very ends, between samples.
    const double startX = s.rects.front().left, endX = s.rects.back().right;
    Run start, end;
    const bool hasStart = startX > X0 && reachAt(s.rects, p, r, startX, start);
    const bool hasEnd = endX < X1 && reachAt(s.rects, p, r, endX, end);
    const auto valid = [&](int j) { return sampleLo[j] <= sampleHi[j]; };

    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, width);
    s.mask.assign(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height), 0);
    for (int col = 0; col < width; ++col) {
        const int j0 = col * kSamples, j1 = j0 + kSamples;
        const double colLeft = X0 + col;
        // The column's two curves as straight pieces, and their extent in y.
        Curve lower, upper;
        for (int j = j0; j < j1; ++j) {
            const double xa = colLeft + (j - j0) * kStep, xb = xa + kStep;
            if (valid(j) && valid(j + 1)) {
                lower.interval(sampleHi, j, xa, kink(sampleHi, j, valid, 1));
                upper.interval(sampleLo, j, xa, kink(sampleLo, j, valid, -1));
            } else if (valid(j + 1) && hasStart && startX > xa && startX < xb) {
                lower.piece(startX, start.hi, xb, sampleHi[j + 1]);
                upper.piece(startX, start.lo, xb, sampleLo[j + 1]);
            } else if (valid(j) && hasEnd && endX > xa && endX < xb) {
                lower.piece(xa, sampleHi[j], endX, end.hi);
                upper.piece(xa, sampleLo[j], endX, end.lo);
            }
        }
        if (upper.count == 0) continue;
        // Every cell the column's stroke touches, clip or not, so that its coverage sums the
        // same way however the frame is cut.
        const int top = floorInt(std::min(upper.least, lower.least));
        const int cells = floorInt(std::max(upper.most, lower.most)) - top + 1;
        if (s.step.size() < static_cast<std::size_t>(cells)) {
            s.step.resize(static_cast<std::size_t>(cells));
            s.direct.resize(static_cast<std::size_t>(cells));
        }
        std::fill_n(s.step.begin(), cells, 0.0);
        std::fill_n(s.direct.begin(), cells, 0.0);
        Column column(s.step.data(), s.direct.data(), top, cells);
        for (int i = 0; i < lower.count; ++i)
            column.add(lower.pieces[i].width, lower.pieces[i].a, lower.pieces[i].b);
        column.flush();
        for (int i = 0; i < upper.count; ++i)
            column.add(-upper.pieces[i].width, upper.pieces[i].a, upper.pieces[i].b);
        column.flush();
        double running = column.base();
        unsigned char* out = s.mask.data() + col;
        for (int k = 0; k < cells; ++k) {
            running += s.step[static_cast<std::size_t>(k)];
            const int y = top + k;
            if (y < Y0 || y >= Y1) continue;
            const double coverage =
                std::min(1.0, std::fabs(running + s.direct[static_cast<std::size_t>(k)]));
            // Coverage is never negative, so adding a half rounds to nearest.
            // NOLINTNEXTLINE(bugprone-incorrect-roundings)
            const auto level = static_cast<unsigned char>(coverage * 255 + 0.5);
            out[static_cast<std::size_t>(y - Y0) * static_cast<std::size_t>(stride)] = level;
        }
    }

    cairo_surface_t* mask =
        cairo_image_surface_create_for_data(s.mask.data(), CAIRO_FORMAT_A8, width, height, stride);
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_mask_surface(cr, mask, X0, Y0);
    cairo_restore(cr);
    // An image target has drawn the mask by now; finishing it lets go of our pixels for good.
    cairo_surface_finish(mask);
    cairo_surface_destroy(mask);
    return true;
}

} // namespace castroke
