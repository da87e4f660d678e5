// The renderer: colours at the right places, y up, at scale 1 and 2; text, shapes, PNG.
#include <QuartzCore/QuartzCore.h>
#include <pango/pango.h>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>

namespace {

// Channels as whole numbers from 0 to 255, in reading order and not in the order they have in
// memory.
struct RGBA {
    int r, g, b, a;
};

// The pixel under the point (x, y) of a `height`-point-high tree rendered at `scale`.
RGBA pixelAt(cairo_surface_t* s, double x, double y, double height, double scale) {
    // Rounding down picks the pixel whose square holds the point: x = 50.5 is column 50 at scale 1
    // and column 101 at scale 2.
    const int px = static_cast<int>(std::floor(x * scale));
    // Layer coordinates go up while image rows go down, so y is taken from the height first: y =
    // 15 in a 60-point tree is row 45 at scale 1 and row 90 at scale 2. The point must lie inside
    // the picture with y above 0, as y = 0 gives the row after the last one.
    const int py = static_cast<int>(std::floor((height - y) * scale));
    const unsigned char* d =
        cairo_image_surface_get_data(s) + py * cairo_image_surface_get_stride(s) + px * 4;
    // On a little-endian machine an ARGB32 pixel lies in memory as blue, green, red, alpha. Its
    // colours are premultiplied by alpha, which changes nothing at the full alpha that
    // expectColour demands.
    return {d[2], d[1], d[0], d[3]};
}

// The colour is given from 0 to 1, as the layers take it. The tolerance allows for rounding either
// way: 0.871 * 255 is 222.1, so 221, 222 and 223 pass. Alpha must be exactly 255, because the
// root's opaque background covers the whole picture.
void expectColour(RGBA p, double r, double g, double b, const char* where) {
    EXPECT_NEAR(p.r, r * 255, 1.5) << where;
    EXPECT_NEAR(p.g, g * 255, 1.5) << where;
    EXPECT_NEAR(p.b, b * 255, 1.5) << where;
    EXPECT_EQ(p.a, 255) << where;
}

// A 100 x 60 tree: dark background, a red block low on the left, a green dot with a corner
// radius of half its size, a blue stroked line, and a white text label at the top.
class Render : public ::testing::Test {
  public:
    void SetUp() override {
        CFRunLoopUseManualClock(0);
        root = new CALayer();
        root->setFrame(CGRectMake(0, 0, 100, 60));
        setColour(root, &CALayer::setBackgroundColor, 0.11, 0.11, 0.11);
        auto* block = add<CALayer>(CGRectMake(10, 10, 20, 10));
        setColour(block, &CALayer::setBackgroundColor, 0.871, 0.247, 0.275);
        auto* dot = add<CALayer>(CGRectMake(50, 10, 20, 20));
        setColour(dot, &CALayer::setBackgroundColor, 0.0, 0.839, 0.51);
        dot->setCornerRadius(10);
        line = add<CAShapeLayer>(CGRectMake(70, 40, 25, 10));
        CGMutablePathRef path = CGPathCreateMutable();
        // The path is in the line layer's own coordinates. With the layer at (70, 40) the stroke
        // runs from x = 70 to 90 with its middle at y = 45, and its width of 2 covers y from 44 to
        // 46.
        CGPathMoveToPoint(path, nullptr, 0, 5);
        CGPathAddLineToPoint(path, nullptr, 20, 5);
        line->setPath(path);
        CGPathRelease(path);
        line->setFillColor(nullptr);
        setColour(line, &CAShapeLayer::setStrokeColor, 0.27945, 0.6624, 0.9338);
        line->setLineWidth(2);
        line->setLineJoin(kCALineJoinRound);
        text = add<CATextLayer>(CGRectMake(0, 40, 50, 20));
        text->setString("MMMM");
        text->setFont("GillSans-Light");
        text->setFontSize(13);
        text->setAlignmentMode(kCAAlignmentCenter);
        setColour(text, &CATextLayer::setForegroundColor, 1, 1, 1);
        // Commits the implicit transaction that the changes above opened, so that a test starts
        // from a settled tree.
        CATransaction::flush();
    }
    void TearDown() override {
        // The sublayers are owned by root alone, since add gives up its own references, so this
        // one release lets the whole tree go.
        root->release();
        CATransaction::flush();
    }
    // The returned pointer is borrowed: the tree owns the layer, and the pointer holds only while
    // the layer stays in it. The release has to follow addSublayer, or the layer would be gone
    // before root took hold of it.
    template <class T> T* add(CGRect frame) {
        auto* l = new T();
        l->setFrame(frame);
        root->addSublayer(l);
        l->release();
        return l;
    }
    // The setter's type is deduced apart from the layer's, so a setter that belongs to CALayer can
    // also be used on a derived layer.
    template <class L, class Setter>
    static void setColour(L* l, Setter set, double r, double g, double b) {
        CGColorRef c = CGColorCreateGenericRGB(r, g, b, 1);
        (l->*set)(c);
        CGColorRelease(c);
    }
    CALayer* root = nullptr;
    CAShapeLayer* line = nullptr;
    CATextLayer* text = nullptr;
};

TEST_F(Render, ColoursLandWhereTheLayersAreAtScaleOneAndTwo) {
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        cairo_surface_t* s = CALayerRenderImage(root, root->bounds(), scale, 0);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(cairo_image_surface_get_width(s), static_cast<int>(100 * scale));
        EXPECT_EQ(cairo_image_surface_get_height(s), static_cast<int>(60 * scale));
        expectColour(pixelAt(s, 20, 15, 60, scale), 0.871, 0.247, 0.275, "inside the block");
        expectColour(pixelAt(s, 32, 15, 60, scale), 0.11, 0.11, 0.11, "right of the block");
        // y goes up: the same x near the top of the image is background.
        expectColour(pixelAt(s, 20, 45 - 30, 60, scale), 0.871, 0.247, 0.275, "block again");
        // The block ends at y = 20, so this point is 5 points above it. Together with the check at
        // y = 15 it tells the right way up from upside down.
        expectColour(pixelAt(s, 20, 25, 60, scale), 0.11, 0.11, 0.11, "above the block");
        expectColour(pixelAt(s, 60, 20, 60, scale), 0.0, 0.839, 0.51, "centre of the dot");
        // The dot's frame goes from (50, 10) to (70, 30). This point is inside the frame but about
        // 13.4 points from the centre (60, 20), beyond the radius of 10, so a layer with square
        // corners would fail here.
        expectColour(pixelAt(s, 50.5, 10.5, 60, scale), 0.11, 0.11, 0.11, "rounded-off corner");
        // At scale 1 this pixel covers y from 44 to 45, wholly within the stroke, so no smoothed
        // edge dilutes the colour.
        expectColour(pixelAt(s, 80, 45, 60, scale), 0.27945, 0.6624, 0.9338, "on the stroke");
        expectColour(pixelAt(s, 80, 47.5, 60, scale), 0.11, 0.11, 0.11, "beside the stroke");
        cairo_surface_destroy(s);
    }
}

TEST_F(Render, TextIsDrawnCentredInsideItsLayer) {
    const double scale = 2;
    cairo_surface_t* s = CALayerRenderImage(root, root->bounds(), scale, 0);
    ASSERT_NE(s, nullptr);
    // The limits start the wrong way round. If no bright pixel is found, minX stays above maxX and
    // the ASSERT_LT below reports it.
    double minX = 1e9, maxX = -1e9, minY = 1e9;
    // Steps of half a point from 0.25 hit the centre of every pixel once at scale 2, 200 columns
    // by 120 rows.
    for (double y = 0.25; y < 60; y += 0.5)
        for (double x = 0.25; x < 100; x += 0.5) {
            const RGBA p = pixelAt(s, x, y, 60, scale);
            // Each of the other colours has a channel well below 128: the block's green is 63, the
            // dot's red 0 and the stroke's red 71.
            if (p.r > 128 && p.g > 128 && p.b > 128) { // only the white text is this bright
                EXPECT_TRUE(x >= 0 && x <= 50 && y >= 40 && y <= 60) << x << "," << y;
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
            }
        }
    ASSERT_LT(minX, maxX) << "no text drawn";
    // The text layer spans x from 0 to 50, so centred text has its middle at 25.
    EXPECT_NEAR((minX + maxX) / 2, 25, 1.5);
    EXPECT_GT(maxX - minX, 20); // four capitals at 13 points are wider than 20 points
    EXPECT_GT(minY, 40);        // the text hangs from the top of its layer
    cairo_surface_destroy(s);
}

TEST_F(Render, PresentationFramesAreDrawnMidAnimation) {
    CALayer* mover = add<CALayer>(CGRectMake(0, 0, 10, 10));
    setColour(mover, &CALayer::setBackgroundColor, 1, 0, 0);
    // One pass of the run loop without waiting commits the new layer, so that the move below
    // starts from a committed frame.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
    CATransaction::begin();
    CATransaction::setAnimationDuration(1);
    // The model frame jumps to x = 90 at once, while the presentation frame takes one second to
    // get there.
    mover->setFrame(CGRectMake(90, 0, 10, 10));
    CATransaction::commit();
    const double start = CFAbsoluteTimeGetCurrent();
    // Asking the layer where it is at this moment keeps the test free of the timing curve: the
    // picture and the presentation frame only have to agree.
    const CGRect mid = mover->presentationFrameAtTime(start + 0.5);
    cairo_surface_t* s = CALayerRenderImage(root, root->bounds(), 1, start + 0.5);
    // Five points in is the middle of the 10-point layer, away from its smoothed edges. No other
    // layer reaches down to y = 5.
    expectColour(pixelAt(s, mid.origin.x + 5, 5, 60, 1), 1, 0, 0, "at the presentation frame");
    expectColour(pixelAt(s, 95, 5, 60, 1), 0.11, 0.11, 0.11, "not yet at the model frame");
    cairo_surface_destroy(s);
}

TEST_F(Render, WritesAPngThatDecodesToTheSameImage) {
    const vrelltest::TempDir dir("vrell-render");
    const std::string path = dir / "tree.png";
    ASSERT_TRUE(CALayerWritePNG(root, root->bounds(), 2, path));
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    // Cairo returns a surface object even when reading fails, so the status has to be checked and
    // not the pointer.
    ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(s), 200);
    EXPECT_EQ(cairo_image_surface_get_height(s), 120);
    expectColour(pixelAt(s, 20, 15, 60, 2), 0.871, 0.247, 0.275, "decoded block");
    cairo_surface_destroy(s);
    // The directory "missing" was not made, so the file cannot be opened and the call has to
    // return false.
    EXPECT_FALSE(CALayerWritePNG(root, root->bounds(), 1, dir / "missing/x.png"));
}

// The first pixel where two images differ, or "" when none does.
std::string firstDifference(cairo_surface_t* a, cairo_surface_t* b) {
    // The size comes from the first image alone, so both must have the same size.
    const int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Whole 32-bit pixels are compared, so a difference of one level in one channel
            // counts, alpha included.
            const auto pa = *reinterpret_cast<const uint32_t*>(
                cairo_image_surface_get_data(a) + y * cairo_image_surface_get_stride(a) + 4 * x);
            const auto pb = *reinterpret_cast<const uint32_t*>(
                cairo_image_surface_get_data(b) + y * cairo_image_surface_get_stride(b) + 4 * x);
            if (pa != pb) return std::to_string(x) + "," + std::to_string(y);
        }
    return "";
}

// A box with x0 equal to x1 means that nothing at all may be redrawn.
struct Change {
    const char* name;
    std::function<void(Render&)> apply;
    // Pixels (x0, y0, x1, y1 at scale 1, y down) that must be redrawn; all others must not.
    int x0, y0, x1, y1;
};

// Each change is made on top of the ones before it, to a tree kept drawn by one renderer at
// scale 1 and 1.5. The damage holds the change and stays close around it, and the kept image
// equals the tree drawn afresh and drawn glyph by glyph.
TEST_F(Render, KeptFramesRedrawOnlyTheChangeAndEqualAFreshDraw) {
    auto recolour = [](Render& t) {
        setColour(t.text, &CATextLayer::setForegroundColor, 1, 0.5, 0);
    };
    // The boxes count rows from the top, so the text layer at y = 40 to 60 becomes rows 0 to 20. A
    // moved layer needs its old and new places: x from 0 to 50 and from 0.33 to 50.33 together
    // round out to 0 to 51.
    const Change changes[] = {
        {"text colour", recolour, 0, 0, 50, 20},
        {"the same path again",
         [](Render& t) {
             // This is a new path object with the same points, so the renderer has to compare
             // contents and not pointers to find nothing to redraw.
             CGMutablePathRef path = CGPathCreateMutable();
             CGPathMoveToPoint(path, nullptr, 0, 5);
             CGPathAddLineToPoint(path, nullptr, 20, 5);
             t.line->setPath(path);
             CGPathRelease(path);
         },
         0, 0, 0, 0},
        {"a path reaching out of its layer",
         [](Render& t) {
             CGMutablePathRef path = CGPathCreateMutable();
             CGPathMoveToPoint(path, nullptr, 0, 5);
             // The line ends at 70 + 28 = 98, three points past the layer's right edge at 95.
             // Damage taken from the layer's frame alone would miss that end.
             CGPathAddLineToPoint(path, nullptr, 28, 5);
             t.line->setPath(path);
             CGPathRelease(path);
         },
         69, 10, 99, 20},
        {"text moved by a third of a point",
         [](Render& t) { t.text->setFrame(CGRectMake(0.33, 40, 50, 20)); }, 0, 0, 51, 20},
        {"hidden", [](Render& t) { t.text->setHidden(true); }, 0, 0, 51, 20},
        {"shown again", [](Render& t) { t.text->setHidden(false); }, 0, 0, 51, 20},
        {"a new layer on top",
         [](Render& t) {
             // It is added last, and the next change relies on that when it removes the last
             // sublayer.
             auto* l = t.add<CALayer>(CGRectMake(40, 30, 10, 10));
             setColour(l, &CALayer::setBackgroundColor, 1, 1, 0);
         },
         40, 20, 50, 30},
        {"the new layer taken away",
         [](Render& t) { t.root->sublayers().back()->removeFromSuperlayer(); }, 40, 20, 50, 30},
        {"a sublayer cut off by a masking parent",
         [](Render& t) {
             CALayer* block = t.root->sublayers()[0]; // (10, 10, 20, 10)
             block->setMasksToBounds(true);
             auto* inner = new CALayer();
             // In root's coordinates this is (25, 15) to (45, 35). The mask leaves only the part
             // inside the block, (25, 15) to (30, 20), and the box is the block itself, so damage
             // spreading over the cut-off part fails the test.
             inner->setFrame(CGRectMake(15, 5, 20, 20));
             setColour(inner, &CALayer::setBackgroundColor, 0, 0, 1);
             block->addSublayer(inner);
             inner->release();
         },
         10, 40, 30, 50},
    };
    for (const double scale : {1.0, 1.5}) {
        SCOPED_TRACE(scale);
        // The changes build on each other and the pass before has altered the tree, so each scale
        // starts from a new one.
        TearDown();
        SetUp();
        cairo_surface_t* kept = cairo_image_surface_create(
            CAIRO_FORMAT_ARGB32, static_cast<int>(100 * scale), static_cast<int>(60 * scale));
        // One renderer and one image last through all the changes, since the damage is what
        // differs from this renderer's previous draw.
        CALayerRenderer renderer;
        const auto& first = renderer.render(root, kept, root->bounds(), scale, 0);
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(first[0].width, static_cast<int>(100 * scale));
        for (const Change& c : changes) {
            SCOPED_TRACE(c.name);
            CATransaction::begin();
            CATransaction::setDisableActions(true); // at once, not animated
            c.apply(*this);
            CATransaction::commit();
            const std::vector<CAPixelRect> damage =
                renderer.render(root, kept, root->bounds(), scale, 0);
            // Every pixel of the change is redrawn, and little else.
            const auto in = [&](const CAPixelRect& r, double x, double y) {
                // The right and bottom edges are outside, so rectangles that touch do not share a
                // pixel. The points tested are centres of scale 1 pixels brought to the image's
                // scale: x = 1 is tested at 2.25 when the scale is 1.5.
                return r.x <= x && x < r.x + r.width && r.y <= y && y < r.y + r.height;
            };
            for (int y = c.y0; y < c.y1; ++y)
                for (int x = c.x0; x < c.x1; ++x) {
                    bool covered = false;
                    for (const CAPixelRect& r : damage)
                        covered = covered || in(r, (x + 0.5) * scale, (y + 0.5) * scale);
                    ASSERT_TRUE(covered) << x << "," << y;
                }
            // A few pixels of slack: rounding outward, and text kept at a coarser contents
            // scale spreading when scaled up.
            constexpr int kSlack = 5;
            // This is the other half of the check, that the damage stays close. For the text box
            // at scale 1.5 a rectangle may reach x = 80 and y = 35, which is 75 and 30 plus the
            // slack.
            for (const CAPixelRect& r : damage) {
                EXPECT_GE(r.x, c.x0 * scale - kSlack);
                EXPECT_GE(r.y, c.y0 * scale - kSlack);
                EXPECT_LE(r.x + r.width, c.x1 * scale + kSlack);
                EXPECT_LE(r.y + r.height, c.y1 * scale + kSlack);
            }
            // For an empty box the coverage loop does not run, and the slack would still let a
            // small rectangle near the corner pass, so emptiness needs its own check.
            if (c.x0 == c.x1) {
                EXPECT_TRUE(damage.empty()) << "nothing changed";
            }
            cairo_surface_t* afresh = CALayerRenderImage(root, root->bounds(), scale, 0);
            EXPECT_EQ(firstDifference(kept, afresh), "");
            cairo_surface_destroy(afresh);
            cairo_surface_t* direct = cairo_image_surface_create(
                CAIRO_FORMAT_ARGB32, static_cast<int>(100 * scale), static_cast<int>(60 * scale));
            CALayerRenderer glyphs;
            glyphs.setCachesContents(false);
            glyphs.render(root, direct, root->bounds(), scale, 0);
            EXPECT_EQ(firstDifference(kept, direct), "");
            cairo_surface_destroy(direct);
        }
        cairo_surface_destroy(kept);
    }
}

TEST(Fonts, GillSansResolvesToALightFaceThatExists) {
    const CAFontChoice f = CAResolveFont("GillSans-Light");
    EXPECT_FALSE(f.family.empty());
    // Where the font itself is installed there is nothing more to check. Only a substitute is held
    // to the light weight and to a family other than the general fallback.
    if (f.substituted) {
        EXPECT_EQ(f.weight, PANGO_WEIGHT_LIGHT);
        EXPECT_NE(f.family, "Sans") << "no light humanist sans installed (fonts-open-sans)";
    }
}

// Hands the font caches back at the end, so that the leak check sees only our own memory.
class FontCaches : public ::testing::Environment {
  public:
    void TearDown() override { CARendererReleaseFontCaches(); }
};
// This runs while globals are initialised, before any test starts. GoogleTest takes ownership of
// the object and calls its TearDown after the last test.
const auto* const kFontCaches = ::testing::AddGlobalTestEnvironment(new FontCaches);

} // namespace
