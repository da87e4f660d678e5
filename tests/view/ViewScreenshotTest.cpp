// The editor drawn into PNG files at scale 1 and 2, read back and checked by the colour of a
// few pixels where the layout puts the panel, the title, two grooves and the waveform.
#include "ViewFixture.h"
#include "tests/support/TempDir.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace {

struct Pixel {
    int r, g, b;
};

class Image {
  public:
    explicit Image(const std::string& path)
        : surface_(cairo_image_surface_create_from_png(path.c_str())) {}
    ~Image() { cairo_surface_destroy(surface_); }
    bool ok() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }
    int width() const { return cairo_image_surface_get_width(surface_); }
    int height() const { return cairo_image_surface_get_height(surface_); }
    // In view points, y up.
    Pixel at(double x, double y, double scale, double viewHeight) const {
        const int px = static_cast<int>(x * scale);
        const int py = static_cast<int>((viewHeight - y) * scale);
        const auto* row =
            cairo_image_surface_get_data(surface_) + py * cairo_image_surface_get_stride(surface_);
        const uint32_t argb = reinterpret_cast<const uint32_t*>(row)[px];
        return {static_cast<int>((argb >> 16) & 0xff), static_cast<int>((argb >> 8) & 0xff),
                static_cast<int>(argb & 0xff)};
    }

  private:
    cairo_surface_t* surface_;
};

bool near(Pixel p, double r, double g, double b, int tolerance = 4) {
    return std::abs(p.r - static_cast<int>(std::lround(r * 255))) <= tolerance &&
           std::abs(p.g - static_cast<int>(std::lround(g * 255))) <= tolerance &&
           std::abs(p.b - static_cast<int>(std::lround(b * 255))) <= tolerance;
}

TEST(ViewScreenshot, ShowsPanelTitleGroovesAndWaveformAtBothScales) {
    Editor editor;
    editor.unit().state().monitor = 1.0f;
    Editor::run(1.0); // the controls have glided into place, the waveform swings fully
    OrvaneVrell_CocoaView* view = editor.view();
    const double H = view->bounds().size.height;
    const vrelltest::TempDir dir("vrell-view");

    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        NSScreen::mainScreen()->setBackingScaleFactor(scale);
        const std::string path = dir / ("scale" + std::to_string(int(scale)) + ".png");
        ASSERT_TRUE(CALayerWritePNG(view->layer(), view->bounds(), scale, path));
        Image image(path);
        ASSERT_TRUE(image.ok());
        EXPECT_EQ(410 * scale, image.width());
        EXPECT_EQ(320 * scale, image.height());

        EXPECT_TRUE(near(image.at(400, 200, scale, H), 0.13, 0.13, 0.13)) << "panel";
        EXPECT_TRUE(near(image.at(5, 315, scale, H), 0.11, 0.11, 0.11)) << "view background";
        // Time at 0.2: the red groove spans x 30 to 66; frequency at 0.75: green to x 341.25.
        EXPECT_TRUE(near(image.at(45, 153.5, scale, H), 0.871, 0.247, 0.275)) << "time groove";
        EXPECT_TRUE(near(image.at(80, 153.5, scale, H), 0.13 * 0.8 + 0.871 * 0.2,
                         0.13 * 0.8 + 0.247 * 0.2, 0.13 * 0.8 + 0.275 * 0.2, 6))
            << "translucent track beyond the groove";
        EXPECT_TRUE(near(image.at(300, 121.5, scale, H), 0.0, 0.839, 0.51)) << "frequency groove";

        // The title: light grey text in the band centred at the bottom.
        int titlePixels = 0;
        for (double x = 130; x < 280; x += 0.5) {
            for (double y = 17; y < 39; y += 0.5) {
                const Pixel p = image.at(x, y, scale, H);
                titlePixels += p.r > 45 && std::abs(p.r - p.g) < 4 && std::abs(p.g - p.b) < 4;
            }
        }
        EXPECT_GT(titlePixels, 20) << "title text";
        int outside = 0;
        for (double x = 5; x < 100; x += 1) {
            const Pixel p = image.at(x, 27, scale, H);
            outside += p.r > 45;
        }
        EXPECT_EQ(0, outside) << "the title is centred, nothing at the far left";

        // The waveform crosses every column of the top strip in green.
        for (double x : {60.0, 205.0, 350.0}) {
            bool green = false;
            for (double y = 221; y < 320; y += 0.5) {
                const Pixel p = image.at(x, y, scale, H);
                green = green || (p.g > 150 && p.r < 80);
            }
            EXPECT_TRUE(green) << "waveform at x " << x;
        }
        // With a full envelope it swings well away from its middle line (view y 270).
        int swinging = 0;
        for (double x = 100; x < 310; x += 1) {
            for (double y = 221; y < 320; y += 1) {
                const Pixel p = image.at(x, y, scale, H);
                swinging += std::abs(y - 270) > 8 && p.g > 150 && p.r < 80;
            }
        }
        EXPECT_GT(swinging, 50) << "waveform swing";
        std::remove(path.c_str());
    }
    NSScreen::mainScreen()->setBackingScaleFactor(1);
}

} // namespace
