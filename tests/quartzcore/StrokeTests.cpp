// Shape strokes against cairo's own stroke of the same path over the same background. A run
// of lines from left to right with round joins is drawn by the renderer's own stroke: within
// 16 levels of 255 in every channel and under one level on average, with its butt ends inside
// the picture, at whole and fractional scales. Any other path keeps cairo's picture exactly.
#include <QuartzCore/QuartzCore.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Image = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

// The points function is called once for the layer and once for cairo's picture, so it must give
// the same points each time.
struct Case {
    const char* name;
    std::function<std::vector<CGPoint>()> points;
    CAShapeLayerLineJoin join;
    double scale;
    bool ownStroke; // drawn by the renderer's own stroke, else exactly as cairo draws it
};

// Both ends stay inside the 200-point picture, so the butt ends are compared too. A step of 1
// gives 193 points ending at 196, while a step of 7.3 ends at 193.8, the last point that fits.
std::vector<CGPoint> sampled(double step, const std::function<double(double)>& y) {
    std::vector<CGPoint> p;
    for (double x = 4; x <= 196; x += step)
        p.push_back({x, y(x)});
    return p;
}

const Case kCases[] = {
    {"dense sine, ends inside",
     [] { return sampled(1, [](double x) { return 50 + 30 * std::sin(x * 0.7); }); },
     kCALineJoinRound, 1, true},
    {"dense sine at scale 2",
     [] { return sampled(1, [](double x) { return 50 + 30 * std::sin(x * 0.7); }); },
     kCALineJoinRound, 2, true},
    {"steep zigzag at scale 1.5",
     [] { return sampled(1, [](double x) { return std::fmod(x, 2) < 1 ? 20.3 : 80.6; }); },
     kCALineJoinRound, 1.5, true},
    {"gentle slope off the pixel grid",
     [] { return sampled(7.3, [](double x) { return 40.25 + 0.05 * x + 3 * std::sin(x / 9); }); },
     kCALineJoinRound, 1, true},
    {"level line, two points",
     [] {
         // Two points make a single segment without a join, so the mitre setting has nothing to
         // act on and the renderer's own stroke is still expected.
         return std::vector<CGPoint>{{3.5, 50.37}, {190.2, 50.37}};
     },
     kCALineJoinMiter, 2, true},
    {"a path that turns back",
     [] {
         // The last segment goes back from x = 150 to x = 40, so this is no longer a run from left
         // to right.
         return std::vector<CGPoint>{{10, 10}, {150, 80}, {40, 60}};
     },
     kCALineJoinRound, 1, false},
    {"a point far off the picture",
     [] {
         // Here x still rises and the joins are round. The height of 4e6 alone is what rules out
         // the renderer's own stroke.
         return std::vector<CGPoint>{{10, 50}, {100, 4e6}, {190, 50}};
     },
     kCALineJoinRound, 1, false},
    {"mitred joins",
     [] { return sampled(9, [](double x) { return 50 + 30 * std::sin(x * 0.2); }); },
     kCALineJoinMiter, 1, false},
};

class Stroke : public ::testing::TestWithParam<Case> {
  public:
    void SetUp() override {
        CFRunLoopUseManualClock(0);
        root = new CALayer();
        root->setFrame(CGRectMake(0, 0, 200, 100));
        CGColorRef dark = CGColorCreateGenericRGB(0.11, 0.11, 0.11, 1);
        root->setBackgroundColor(dark);
        CGColorRelease(dark);
        shape = new CAShapeLayer();
        shape->setFrame(CGRectMake(0, 0, 200, 100));
        root->addSublayer(shape);
        shape->release();
        CGMutablePathRef path = CGPathCreateMutable();
        const std::vector<CGPoint> p = GetParam().points();
        // The first point starts the path, so a case must supply at least one.
        CGPathMoveToPoint(path, nullptr, p[0].x, p[0].y);
        for (std::size_t i = 1; i < p.size(); ++i)
            CGPathAddLineToPoint(path, nullptr, p[i].x, p[i].y);
        shape->setPath(path);
        CGPathRelease(path);
        shape->setFillColor(nullptr);
        CGColorRef green = CGColorCreateGenericRGB(0.0, 0.839, 0.51, 1);
        // Colour, width and join are repeated in reference() and must be changed in both places,
        // or the test compares two different strokes.
        shape->setStrokeColor(green);
        CGColorRelease(green);
        shape->setLineWidth(2);
        shape->setLineJoin(GetParam().join);
        shape->setContentsScale(GetParam().scale); // drawn at the image's scale, not scaled up
        CATransaction::flush();
    }
    void TearDown() override {
        root->release();
        CATransaction::flush();
    }

    Image render() const {
        return Image(CALayerRenderImage(root, root->bounds(), GetParam().scale, 0),
                     cairo_surface_destroy);
    }
    // The background alone, then the path stroked onto it by cairo.
    Image reference() const {
        // Hiding the shape lets the same renderer paint the background, so any difference that
        // remains comes from the stroke. The method can be const because only the layer behind the
        // pointer changes, and the layer is shown again before cairo draws.
        shape->setHidden(true);
        Image image = render();
        shape->setHidden(false);
        const double scale = GetParam().scale;
        cairo_t* cr = cairo_create(image.get());
        // Puts the origin at the bottom left with y going up, as in the layer: at scale 2, y = 80
        // lands on 200 - 160 = 40 from the top.
        cairo_translate(cr, 0, 100 * scale);
        cairo_scale(cr, scale, -scale);
        const std::vector<CGPoint> p = GetParam().points();
        cairo_move_to(cr, p[0].x, p[0].y);
        for (std::size_t i = 1; i < p.size(); ++i)
            cairo_line_to(cr, p[i].x, p[i].y);
        cairo_set_source_rgb(cr, 0.0, 0.839, 0.51);
        cairo_set_line_width(cr, 2);
        cairo_set_line_join(cr, GetParam().join == kCALineJoinRound ? CAIRO_LINE_JOIN_ROUND
                                                                    : CAIRO_LINE_JOIN_MITER);
        // The shape layer keeps its defaults for mitre limit and line cap, which are 10 and butt,
        // so cairo is given the same.
        cairo_set_miter_limit(cr, 10);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        cairo_stroke(cr);
        cairo_destroy(cr);
        // Cairo must finish its pending drawing before the test reads the pixels directly.
        cairo_surface_flush(image.get());
        return image;
    }

    CALayer* root = nullptr;
    CAShapeLayer* shape = nullptr;
};

TEST_P(Stroke, MatchesCairosStrokeWithinTheTolerance) {
    const Image drawn = render(), want = reference();
    ASSERT_TRUE(drawn && want);
    const int w = cairo_image_surface_get_width(drawn.get());
    const int h = cairo_image_surface_get_height(drawn.get());
    // Both pictures come from render() at one size and scale, so one width, height and stride
    // serve for both.
    const int stride = cairo_image_surface_get_stride(drawn.get());
    const unsigned char* a = cairo_image_surface_get_data(drawn.get());
    const unsigned char* b = cairo_image_surface_get_data(want.get());
    int worst = 0, worstX = 0, worstY = 0;
    long sum = 0, inked = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int i = y * stride + 4 * x;
            // Byte 1 is green, 28 in the background and 214 in the stroke, so this counts pixels a
            // little more than half covered. It is counted in cairo's picture and keeps two empty
            // pictures from passing as equal.
            inked += b[i + 1] > 128;
            for (int k = 0; k < 4; ++k) {
                const int d = std::abs(a[i + k] - b[i + k]);
                if (d > worst) {
                    worst = d;
                    worstX = x;
                    worstY = y;
                }
                sum += d;
            }
        }
    EXPECT_GT(inked, 150) << "the line is drawn";
    if (GetParam().ownStroke) {
        EXPECT_LE(worst, 16) << "at pixel " << worstX << ", " << worstY;
        // The average is taken over all channels of all pixels: at scale 1 that is 200 * 100 * 4 =
        // 80000 values, so the sum has to stay below 80000.
        EXPECT_LT(static_cast<double>(sum) / (4.0 * w * h), 1.0);
        EXPECT_GT(worst, 0) << "drawn by cairo, not by the renderer's own stroke";
    } else {
        EXPECT_EQ(0, worst) << "other paths keep cairo's picture";
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, Stroke, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // GoogleTest accepts only letters, digits and underscores here, so
                             // "mitred joins" becomes "mitred_joins". Names must still differ
                             // after the replacement. The cast is needed because isalnum is
                             // undefined for negative char values.
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

} // namespace
