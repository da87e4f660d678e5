// Bitmap capture of a view's layer tree and its PNG encoding.
#include <AppKit/NSBitmapImageRep.h>
#include <AppKit/NSScreen.h>
#include <AppKit/NSView.h>
#include <AppKit/NSWindow.h>
#include <QuartzCore/CALayerRender.h>

#include <cmath>

// Captures a view's layer tree as pixels and encodes them. An NSBitmapImageRep owns one cairo
// surface from construction to destruction; NSView makes a bitmap at the right scale, then renders
// its layers into it, and representationUsingType turns the result into PNG bytes.
NSBitmapImageRep::NSBitmapImageRep(NSSize size, CGFloat scale)
    : size_(size), scale_(scale > 0 ? scale : 1) {
    // Rounds a partial pixel up, so 100.5 gives 101, while the 1e-9 keeps a product like
    // 300.0000000001 at 300. An empty size still gets one pixel.
    const int w = std::max(1, static_cast<int>(std::ceil(size.width * scale_ - 1e-9)));
    const int h = std::max(1, static_cast<int>(std::ceil(size.height * scale_ - 1e-9)));
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
}

NSBitmapImageRep::~NSBitmapImageRep() {
    cairo_surface_destroy(surface_);
}

NSInteger NSBitmapImageRep::pixelsWide() const {
    return cairo_image_surface_get_width(surface_);
}
NSInteger NSBitmapImageRep::pixelsHigh() const {
    return cairo_image_surface_get_height(surface_);
}

NSData NSBitmapImageRep::representationUsingType(NSBitmapImageFileType type,
                                                 const std::map<std::string, std::string>&) const {
    if (type != NSBitmapImageFileTypePNG) return NSData();
    // Cairo may hold pending drawing; it must reach the pixels before they are read.
    cairo_surface_flush(surface_);
    const std::string bytes = CAEncodePNG(surface_);
    return NSData(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

NSBitmapImageRep* NSView::bitmapImageRepForCachingDisplayInRect(NSRect rect) {
    const CGFloat scale =
        window() ? window()->backingScaleFactor() : NSScreen::mainScreen()->backingScaleFactor();
    rect = CGRectStandardize(rect);
    return NSAutorelease(new NSBitmapImageRep(rect.size, scale));
}

void NSView::cacheDisplayInRect(NSRect rect, NSBitmapImageRep* bitmap) {
    if (!bitmap || !layer()) return;
    cairo_t* cr = cairo_create(bitmap->surface());
    // Wipes what an earlier capture left, then returns to normal blending, without which the
    // layers would erase too.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    CALayerRenderInCairo(layer(), cr, rect, bitmap->scale(), CACurrentMediaTime());
    cairo_destroy(cr);
    cairo_surface_flush(bitmap->surface());
}
