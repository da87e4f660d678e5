// The waveform strip as the renderer draws it, against the same path stroked by cairo (round
// joins, butt ends, 2 points wide) over the editor drawn without the waveform: the picture
// the editor showed before it drew its own stroke. Every channel of every pixel in the strip
// within 16 levels of 255, and the strip's mean difference under one level, for each wave
// and for flat, dense and steep curves, at scale 1 and 2.
#include "ViewFixture.h"

#include <QuartzCore/QuartzCore.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

struct Wave {
    const char* name;
    float mode, frequency, depth, monitor;
};

constexpr Wave kWaves[] = {
    {"flat (silent)", 0, 0.5f, 0, 0},  {"pure at the defaults", 0, 0.5f, 0, 0.5f},
    {"pure, dense", 0, 0.5f, 0.5f, 1}, {"pure, densest", 0, 1, 1, 1},
    {"ring", 1, 0.75f, 0.3f, 0.8f},    {"phase", 2, 0.5f, 0.5f, 0.9f},
};

using Image = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

Image render(OrvaneVrell_CocoaView* view, double scale) {
    return Image(CALayerRenderImage(view->layer(), view->bounds(), scale, CACurrentMediaTime()),
                 cairo_surface_destroy);
}

// Strokes the waveform's path with cairo onto `image`, where the renderer puts the layer.
void strokeWithCairo(cairo_surface_t* image, OrvaneVrell_CocoaView* view, double scale) {
    CAShapeLayer* wave = view->waveformLayer();
    const CGRect frame = wave->frame();
    const CGRect bounds = wave->bounds();
    cairo_t* cr = cairo_create(image);
    cairo_translate(cr, 0, view->bounds().size.height * scale);
    cairo_scale(cr, scale, -scale);
    cairo_translate(cr, frame.origin.x - bounds.origin.x, frame.origin.y - bounds.origin.y);
    for (const PathPoint& p : pathPoints(wave->path())) {
        if (p.move) {
            cairo_move_to(cr, p.x, p.y);
        } else {
            cairo_line_to(cr, p.x, p.y);
        }
    }
    const std::array<double, 4> c = rgba(wave->strokeColor());
    cairo_set_source_rgba(cr, c[0], c[1], c[2], c[3]);
    cairo_set_line_width(cr, wave->lineWidth());
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_stroke(cr);
    cairo_destroy(cr);
    cairo_surface_flush(image);
}

TEST(ViewWaveformPicture, StripStaysWithinSixteenLevelsOfCairosStroke) {
    Editor editor;
    OrvaneVrell_CocoaView* view = editor.view();
    for (const Wave& w : kWaves) {
        editor.unit().state().monitor = w.monitor;
        editor.hostSet(4, w.mode);
        editor.hostSet(5, w.frequency);
        editor.hostSet(6, w.depth);
        Editor::run(0.2); // deliveries, then at least one tick
        for (const double scale : {1.0, 2.0}) {
            SCOPED_TRACE(std::string(w.name) + ", scale " + std::to_string(scale));
            NSScreen::mainScreen()->setBackingScaleFactor(scale);
            const Image drawn = render(view, scale);
            view->waveformLayer()->setHidden(true);
            const Image reference = render(view, scale);
            view->waveformLayer()->setHidden(false);
            ASSERT_TRUE(drawn && reference);
            strokeWithCairo(reference.get(), view, scale);

            const int width = cairo_image_surface_get_width(drawn.get());
            const int rows = static_cast<int>(100 * scale); // the strip, at the top
            const int stride = cairo_image_surface_get_stride(drawn.get());
            const unsigned char* a = cairo_image_surface_get_data(drawn.get());
            const unsigned char* b = cairo_image_surface_get_data(reference.get());
            int worst = 0, worstX = 0, worstY = 0;
            long sum = 0, inked = 0;
            for (int y = 0; y < rows; ++y) {
                for (int x = 0; x < width; ++x) {
                    const int i = y * stride + 4 * x;
                    inked += b[i + 1] > 128; // green where the reference has the line
                    for (int k = 0; k < 4; ++k) {
                        const int d = std::abs(a[i + k] - b[i + k]);
                        sum += d;
                        if (d > worst) {
                            worst = d;
                            worstX = x;
                            worstY = y;
                        }
                    }
                }
            }
            EXPECT_GT(inked, 300 * scale) << "the line crosses the strip";
            EXPECT_LE(worst, 16) << "at pixel " << worstX << ", " << worstY;
            EXPECT_LT(static_cast<double>(sum) / (4.0 * width * rows), 1.0);
        }
    }
    NSScreen::mainScreen()->setBackingScaleFactor(1);
}

} // namespace
