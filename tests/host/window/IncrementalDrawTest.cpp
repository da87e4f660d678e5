// The renderer that keeps what it drew, on the editor's own layer tree: after any sequence of
// changes, a frame drawn by redrawing only the damaged pixels equals the same state drawn from
// scratch, and equals drawing every glyph directly (no kept text images), pixel for pixel.
#include "PointerSupport.h"

#include <AppKit/NSScreen.h>
#include <AppKit/NSWindow.h>
#include <QuartzCore/CALayerRender.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

// Checks damage-only redrawing against two full redraws of the same layer tree. Each Sequence
// changes a live editor through its step, and then the test draws twelve frames. Every frame is
// drawn by one long-lived renderer into one kept image, and by two new renderers into blank
// images, the second with content caching off. The kept image and its renderer must last the whole
// sequence, because each frame builds on the pixels left by the one before. The main screen's
// scale outlives an editor, so the fixture puts it back to 1 after each test.
struct Image {
    explicit Image(double scale, CGSize size)
        : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32,
                                             static_cast<int>(std::ceil(size.width * scale)),
                                             static_cast<int>(std::ceil(size.height * scale)))) {}
    ~Image() { cairo_surface_destroy(surface); }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    cairo_surface_t* surface;
};

// The first pixel where two images differ, or "" when they are the same.
std::string firstDifference(cairo_surface_t* a, cairo_surface_t* b) {
    // Cairo may still hold pending drawing, so both surfaces are flushed before their bytes are
    // read directly.
    cairo_surface_flush(a);
    cairo_surface_flush(b);
    const int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
    if (w != cairo_image_surface_get_width(b) || h != cairo_image_surface_get_height(b))
        return "sizes differ";
    for (int y = 0; y < h; ++y) {
        // The stride is in bytes and may exceed width * 4, so the row offset is added to the byte
        // pointer before the cast to 32-bit pixels.
        const auto* ra = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(a) +
                                                           y * cairo_image_surface_get_stride(a));
        const auto* rb = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(b) +
                                                           y * cairo_image_surface_get_stride(b));
        for (int x = 0; x < w; ++x)
            if (ra[x] != rb[x]) {
                char text[96];
                std::snprintf(text, sizeof text, "pixel (%d, %d): %08x kept, %08x afresh", x, y,
                              ra[x], rb[x]);
                return text;
            }
    }
    return "";
}

// The scale is set before the window is told, so that whatever reads it in response sees the new
// value.
void setScreenScale(Editor& editor, double scale) {
    NSScreen::mainScreen()->setBackingScaleFactor(scale);
    editor.view()->window()->backingPropertiesChanged();
}

struct Sequence {
    const char* name;
    // Pixels per point of the images, independent of the screen's scale: a sequence can draw at 2
    // while the screen is still at 1.
    double imageScale;
    std::function<void(Editor&)> step; // one change; frames are drawn while it plays out
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Sequence's namespace.
void PrintTo(const Sequence& s, std::ostream* os) {
    *os << s.name;
}

class IncrementalDraw : public ::testing::TestWithParam<Sequence> {
  protected:
    void TearDown() override { NSScreen::mainScreen()->setBackingScaleFactor(1); }
};

TEST_P(IncrementalDraw, EveryFrameEqualsTheSameStateDrawnAfresh) {
    const Sequence& seq = GetParam();
    Editor editor;
    editor.unit().state().monitor = 0.6f;
    Editor::run(0.5);
    CALayer* root = editor.view()->layer();
    const CGRect bounds = editor.view()->bounds();
    Image kept(seq.imageScale, bounds.size);
    CALayerRenderer renderer;
    // This first render fills the blank image with the settled state; without it the loop's first
    // frame would have no earlier pixels to build on.
    renderer.render(root, kept.surface, bounds, seq.imageScale, CFAbsoluteTimeGetCurrent());

    seq.step(editor);
    int damagedFrames = 0;
    for (int frame = 0; frame < 12; ++frame) {
        // One time serves all three renders, since a glide sampled at different moments would
        // differ even when the drawing is right.
        const double now = CFAbsoluteTimeGetCurrent();
        if (!renderer.render(root, kept.surface, bounds, seq.imageScale, now).empty())
            ++damagedFrames;
        Image afresh(seq.imageScale, bounds.size);
        CALayerRenderer fresh;
        fresh.render(root, afresh.surface, bounds, seq.imageScale, now);
        ASSERT_EQ(firstDifference(kept.surface, afresh.surface), "") << "frame " << frame;
        Image direct(seq.imageScale, bounds.size);
        CALayerRenderer glyphs;
        glyphs.setCachesContents(false);
        glyphs.render(root, direct.surface, bounds, seq.imageScale, now);
        ASSERT_EQ(firstDifference(kept.surface, direct.surface), "") << "frame " << frame;
        Editor::run(0.037); // not a whole number of ticks: frames fall mid-glide and between ticks
    }
    // If a step changed nothing visible, all the images would match trivially; this makes such a
    // sequence fail.
    EXPECT_GT(damagedFrames, 0) << "the change was never drawn";
}

const Sequence kSequences[] = {
    {"GlideOfOneSlider", 1, [](Editor& e) { e.hostSet(5, 0.1f); }},
    {"GlidesOfSeveralSliders", 1,
     [](Editor& e) {
         e.hostSet(0, 0.95f);
         e.hostSet(3, 0.8f);
         e.hostSet(6, -0.7f);
     }},
    {"ModeChange", 1, [](Editor& e) { e.hostSet(4, 0.0f); }},
    {"ModeChangeAtScaleTwo", 2, [](Editor& e) { e.hostSet(4, 1.0f); }},
    {"WaveformUpdates", 1, [](Editor& e) { e.unit().state().monitor = 1.2f; }},
    {"WaveformToSilence", 2, [](Editor& e) { e.unit().state().monitor = 0.0f; }},
    {"DragThatReversesMidGlide", 1,
     [](Editor& e) {
         // Parameter 7 heads for 0 and is sent to 0.9 a tenth of a second later. The kept image
         // sees no frame in between, so its next one must cover both moves.
         e.hostSet(7, 0.0f);
         Editor::run(0.1);
         e.show(7, 0.9f, false);
     }},
    {"ScreenScaleRisesUnderAScaleTwoImage", 2, [](Editor& e) { setScreenScale(e, 2); }},
    {"ScreenScaleFallsUnderAScaleTwoImage", 2,
     [](Editor& e) {
         setScreenScale(e, 2);
         Editor::run(0.05);
         setScreenScale(e, 1);
         e.hostSet(2, 0.05f);
     }},
    {"EverythingAtOnceAtScaleOneAndAHalf", 1.5,
     [](Editor& e) {
         e.unit().state().monitor = 0.9f;
         e.hostSet(4, 2.0f);
         e.hostSet(5, 0.3f);
         setScreenScale(e, 1.5);
     }},
};

INSTANTIATE_TEST_SUITE_P(Sequences, IncrementalDraw, ::testing::ValuesIn(kSequences),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
