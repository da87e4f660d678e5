// Draws a layer's presentation tree through cairo and pango (our own; the platform composites
// layers itself). Points are mapped to pixels by `scale`; y goes up in the layer tree and down
// in the image. Backgrounds with corner radius, shape paths (filled, then stroked with width
// and join) and text (font through fontconfig, size, colour, alignment) are drawn, sublayers
// in order above their superlayer. Text and shape contents are drawn at their layer's
// contents scale and scaled to the image, so a contents scale below the image's blurs them.
#pragma once

#include <QuartzCore/CALayer.h>

#include <cairo.h>

#include <memory>
#include <string>
#include <vector>

// Draws `layer` and its sublayers as they are at `time`, taking `rect` (in the layer's bounds
// coordinates) as the area shown: its bottom-left corner goes to the bottom-left of the
// `cr`'s current user space, whose height is rect.size.height * scale pixels.
void CALayerRenderInCairo(CALayer* layer, cairo_t* cr, CGRect rect, CGFloat scale,
                          CFTimeInterval time);
// The same into a new ARGB32 image (by a CALayerRenderer) of ceil(width * scale) x ceil(height *
// scale) pixels, the area first cleared to transparent. Release with cairo_surface_destroy; null on
// failure.
cairo_surface_t* CALayerRenderImage(CALayer* layer, CGRect rect, CGFloat scale,
                                    CFTimeInterval time);
// A rectangle of an image's pixels: origin top-left, y down.
struct CAPixelRect {
    int x, y, width, height;
};

// A renderer that keeps what it drew into one image (our own; the platform composites layers
// itself). Between frames it keeps each layer's laid-out text and, where laying the kept
// image over the picture gives exactly the pixels that drawing it would, its drawn contents.
// A frame redraws only the damaged pixels: the old and new places of every layer whose
// drawing changed or that moved, appeared or went away; the result equals drawing the whole
// tree afresh.
class CALayerRenderer {
  public:
    CALayerRenderer();
    ~CALayerRenderer();
    CALayerRenderer(const CALayerRenderer&) = delete;
    CALayerRenderer& operator=(const CALayerRenderer&) = delete;

    // Brings `target`, an image surface of ceil(rect * scale) pixels laid out as
    // CALayerRenderImage's, up to the tree as it is at `time`: the damaged pixels are cleared
    // (to transparent; black in an image without alpha) and drawn again. Returns the damaged
    // rectangles, none when the picture is the same. The first frame, and the first with another
    // target, rect or scale, is the whole image.
    const std::vector<CAPixelRect>& render(CALayer* root, cairo_surface_t* target, CGRect rect,
                                           CGFloat scale, CFTimeInterval time);
    // Whether text contents are kept as images (on by default). Off draws every glyph each
    // time, as a reference to compare against.
    void setCachesContents(bool caches);

    struct State;

  private:
    std::unique_ptr<State> state_;
};

// Renders now and writes a PNG file; false when it cannot be written.
bool CALayerWritePNG(CALayer* layer, CGRect rect, CGFloat scale, const std::string& path);
// A cairo image encoded as PNG bytes (empty on failure).
std::string CAEncodePNG(cairo_surface_t* surface);

// Lets go of pango's font map (its fonts and layouts caches). fontconfig's configuration and
// cairo's font cache stay for the life of the process, so leak checkers need to be told about
// them (see tests/platform/quartzcore/LeakSuppressions.cpp). Only for a program that owns the
// process, at its very end: never from a plug-in, whose host may still draw with the same
// libraries.
void CARendererReleaseFontCaches();

// The font family fontconfig resolves "GillSans-Light" (and other names asked for) to, and
// whether it is the face asked for or a substitute.
struct CAFontChoice {
    std::string family; // as given to pango
    int weight;         // pango weight
    bool substituted;
};
CAFontChoice CAResolveFont(const std::string& name);
