// Draws a layer tree's presentation values through cairo, text through pango.
//
// User space is set up in points with y up, so layer geometry is used as it is; only text,
// which pango lays out downward, flips locally to the top of its layer.
#include <QuartzCore/CALayerRender.h>
#include <QuartzCore/CAShapeLayer.h>
#include <QuartzCore/CATextLayer.h>

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <mutex>

namespace {

bool setSource(cairo_t* cr, CGColorRef color) {
    const CGFloat* c = CGColorGetComponents(color);
    if (!c || c[3] <= 0) return false;
    cairo_set_source_rgba(cr, c[0], c[1], c[2], std::min<CGFloat>(c[3], 1));
    return true;
}

void roundedRect(cairo_t* cr, double w, double h, double r) {
    r = std::max(0.0, std::min({r, w / 2, h / 2}));
    if (r <= 0) {
        cairo_rectangle(cr, 0, 0, w, h);
        return;
    }
    cairo_new_sub_path(cr);
    cairo_arc(cr, w - r, h - r, r, 0, M_PI / 2);
    cairo_arc(cr, r, h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
    cairo_arc(cr, w - r, r, r, 3 * M_PI / 2, 2 * M_PI);
    cairo_close_path(cr);
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

std::string patternString(FcPattern* p, const char* object) {
    FcChar8* s = nullptr;
    return FcPatternGetString(p, object, 0, &s) == FcResultMatch && s ? reinterpret_cast<char*>(s)
                                                                      : "";
}

// Whether fontconfig has `family` itself (not a substitute) at about `weight` (OpenType).
bool hasFamily(const std::string& family, int weight) {
    FcPattern* p = FcPatternCreate();
    FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(p, FC_WEIGHT, FcWeightFromOpenType(weight));
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult result;
    FcPattern* m = FcFontMatch(nullptr, p, &result);
    bool ok = false;
    if (m) {
        for (int i = 0;; ++i) {
            FcChar8* s = nullptr;
            if (FcPatternGetString(m, FC_FAMILY, i, &s) != FcResultMatch) break;
            if (equalsIgnoringCase(reinterpret_cast<char*>(s), family)) ok = true;
        }
        FcPatternDestroy(m);
    }
    FcPatternDestroy(p);
    return ok;
}

CAFontChoice resolve(const std::string& name) {
    // The face itself, by its PostScript name.
    FcPattern* p = FcPatternCreate();
    FcPatternAddString(p, FC_POSTSCRIPT_NAME, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult result;
    FcPattern* m = FcFontMatch(nullptr, p, &result);
    FcPatternDestroy(p);
    if (m) {
        const bool exact = equalsIgnoringCase(patternString(m, FC_POSTSCRIPT_NAME), name);
        const std::string family = patternString(m, FC_FAMILY);
        int weight = FC_WEIGHT_REGULAR;
        FcPatternGetInteger(m, FC_WEIGHT, 0, &weight);
        FcPatternDestroy(m);
        if (exact && !family.empty())
            return {family, static_cast<int>(FcWeightToOpenType(weight)), false};
    }
    // A PostScript name reads Family-Style; a light style asks for a light face.
    const auto dash = name.find('-');
    std::string style = dash == std::string::npos ? "" : name.substr(dash + 1);
    std::transform(style.begin(), style.end(), style.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    const int weight =
        style.find("light") != std::string::npos ? PANGO_WEIGHT_LIGHT : PANGO_WEIGHT_NORMAL;
    // Gill Sans is a humanist sans; Open Sans (fonts-open-sans) and Cantarell (fonts-cantarell)
    // are the closest light humanist faces Debian ships.
    for (const char* family : {"Gill Sans", "Open Sans", "Cantarell"})
        if (hasFamily(family, weight)) return {family, weight, true};
    return {"Sans", weight, true};
}

// Draws the text of `layer` into its bounds (w x h points), top-aligned, clipped.
void drawText(cairo_t* cr, CATextLayer* layer, double w, double h) {
    if (layer->string().empty() || !setSource(cr, layer->foregroundColor())) return;
    const CAFontChoice font = CAResolveFont(layer->font());
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_clip(cr);
    cairo_translate(cr, 0, h);
    cairo_scale(cr, 1, -1);

    PangoLayout* pl = pango_cairo_create_layout(cr);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(pango_layout_get_context(pl), options);
    cairo_font_options_destroy(options);
    pango_cairo_update_layout(cr, pl);

    PangoFontDescription* fd = pango_font_description_new();
    pango_font_description_set_family(fd, font.family.c_str());
    pango_font_description_set_weight(fd, static_cast<PangoWeight>(font.weight));
    pango_font_description_set_absolute_size(fd, layer->fontSize() * PANGO_SCALE);
    pango_layout_set_font_description(pl, fd);
    pango_font_description_free(fd);

    pango_layout_set_width(pl, static_cast<int>(std::lround(w * PANGO_SCALE)));
    pango_layout_set_wrap(pl, PANGO_WRAP_WORD_CHAR);
    const std::string& mode = layer->alignmentMode();
    pango_layout_set_alignment(pl, mode == kCAAlignmentCenter  ? PANGO_ALIGN_CENTER
                                   : mode == kCAAlignmentRight ? PANGO_ALIGN_RIGHT
                                                               : PANGO_ALIGN_LEFT);
    pango_layout_set_justify(pl, mode == kCAAlignmentJustified);
    pango_layout_set_text(pl, layer->string().c_str(), -1);
    pango_cairo_show_layout(cr, pl);
    g_object_unref(pl);
    cairo_restore(cr);
}

struct PathWalk {
    cairo_t* cr;
};

void drawShape(cairo_t* cr, CAShapeLayer* layer) {
    CGPathRef path = layer->path();
    if (CGPathIsEmpty(path)) return;
    cairo_new_path(cr);
    PathWalk walk{cr};
    CGPathApply(path, &walk, [](void* info, const CGPathElement* e) {
        cairo_t* c = static_cast<PathWalk*>(info)->cr;
        switch (e->type) {
        case kCGPathElementMoveToPoint:
            cairo_move_to(c, e->points[0].x, e->points[0].y);
            break;
        case kCGPathElementAddLineToPoint:
            cairo_line_to(c, e->points[0].x, e->points[0].y);
            break;
        case kCGPathElementCloseSubpath:
            cairo_close_path(c);
            break;
        default:
            break;
        }
    });
    if (setSource(cr, layer->fillColor())) {
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        cairo_fill_preserve(cr);
    }
    if (layer->lineWidth() > 0 && setSource(cr, layer->strokeColor())) {
        cairo_set_line_width(cr, layer->lineWidth());
        const std::string& join = layer->lineJoin();
        cairo_set_line_join(cr, join == kCALineJoinRound   ? CAIRO_LINE_JOIN_ROUND
                                : join == kCALineJoinBevel ? CAIRO_LINE_JOIN_BEVEL
                                                           : CAIRO_LINE_JOIN_MITER);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        cairo_set_miter_limit(cr, 10);
        cairo_stroke_preserve(cr);
    }
    cairo_new_path(cr);
}

bool hasContent(CALayer* layer) {
    return dynamic_cast<CATextLayer*>(layer) || dynamic_cast<CAShapeLayer*>(layer);
}

void drawContent(cairo_t* cr, CALayer* layer, double w, double h) {
    if (auto* t = dynamic_cast<CATextLayer*>(layer))
        drawText(cr, t, w, h);
    else if (auto* s = dynamic_cast<CAShapeLayer*>(layer))
        drawShape(cr, s);
}

// The layer's content as the layer system keeps it: a bitmap at its contents scale. When that
// is coarser than the image, draw it there first and scale it up.
void drawContentAtScale(cairo_t* cr, CALayer* layer, double w, double h, double imageScale) {
    const double cs = layer->contentsScale();
    if (cs >= imageScale - 1e-9 || w <= 0 || h <= 0) {
        drawContent(cr, layer, w, h);
        return;
    }
    const int pw = std::max(1, static_cast<int>(std::ceil(w * cs)));
    const int ph = std::max(1, static_cast<int>(std::ceil(h * cs)));
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
    cairo_t* c = cairo_create(s);
    cairo_translate(c, 0, ph);
    cairo_scale(c, cs, -cs);
    drawContent(c, layer, w, h);
    cairo_destroy(c);
    cairo_save(cr);
    cairo_translate(cr, 0, h);
    cairo_scale(cr, 1 / cs, -1 / cs);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(s);
}

// Draws `layer` in its own bounds coordinates (origin already translated to its corner).
void drawLayer(cairo_t* cr, CALayer* layer, CGSize size, double imageScale, CFTimeInterval time) {
    if (layer->isHidden()) return;
    const double w = size.width, h = size.height;
    if (setSource(cr, layer->backgroundColor())) {
        roundedRect(cr, w, h, layer->cornerRadius());
        cairo_fill(cr);
    }
    if (hasContent(layer)) drawContentAtScale(cr, layer, w, h, imageScale);
    cairo_save(cr);
    if (layer->masksToBounds()) {
        roundedRect(cr, w, h, layer->cornerRadius());
        cairo_clip(cr);
    }
    const CGRect bounds = layer->bounds();
    cairo_translate(cr, -bounds.origin.x, -bounds.origin.y);
    for (CALayer* sub : layer->sublayers()) {
        const CGRect f = sub->presentationFrameAtTime(time);
        cairo_save(cr);
        cairo_translate(cr, f.origin.x, f.origin.y);
        drawLayer(cr, sub, f.size, imageScale, time);
        cairo_restore(cr);
    }
    cairo_restore(cr);
}

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* v = static_cast<std::string*>(closure);
    v->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

} // namespace

CAFontChoice CAResolveFont(const std::string& name) {
    static std::mutex m;
    static std::map<std::string, CAFontChoice> cache;
    std::lock_guard g(m);
    auto it = cache.find(name);
    if (it == cache.end()) it = cache.emplace(name, resolve(name)).first;
    return it->second;
}

void CALayerRenderInCairo(CALayer* layer, cairo_t* cr, CGRect rect, CGFloat scale,
                          CFTimeInterval time) {
    if (!layer || !cr || !(scale > 0)) return;
    rect = CGRectStandardize(rect);
    cairo_save(cr);
    cairo_translate(cr, 0, rect.size.height * scale);
    cairo_scale(cr, scale, -scale);
    cairo_translate(cr, -rect.origin.x, -rect.origin.y);
    const CGRect bounds = layer->bounds();
    // The layer is drawn in its own bounds space: its bounds origin sits at user (origin).
    cairo_translate(cr, bounds.origin.x, bounds.origin.y);
    drawLayer(cr, layer, bounds.size, scale, time);
    cairo_restore(cr);
}

cairo_surface_t* CALayerRenderImage(CALayer* layer, CGRect rect, CGFloat scale,
                                    CFTimeInterval time) {
    if (!layer || !(scale > 0)) return nullptr;
    rect = CGRectStandardize(rect);
    const int w = static_cast<int>(std::ceil(rect.size.width * scale - 1e-9));
    const int h = static_cast<int>(std::ceil(rect.size.height * scale - 1e-9));
    if (w <= 0 || h <= 0) return nullptr;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    cairo_t* cr = cairo_create(s);
    CALayerRenderInCairo(layer, cr, rect, scale, time);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    return s;
}

bool CALayerWritePNG(CALayer* layer, CGRect rect, CGFloat scale, const std::string& path) {
    cairo_surface_t* s = CALayerRenderImage(layer, rect, scale, CACurrentMediaTime());
    if (!s) return false;
    const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok;
}

void CARendererReleaseFontCaches() {
    // Only pango's font map can be let go safely: cairo's font cache and fontconfig's
    // configuration assert when torn down while pango's worker thread still holds fonts.
    pango_cairo_font_map_set_default(nullptr);
}

std::string CAEncodePNG(cairo_surface_t* surface) {
    std::string bytes;
    if (!surface ||
        cairo_surface_write_to_png_stream(surface, appendBytes, &bytes) != CAIRO_STATUS_SUCCESS)
        bytes.clear();
    return bytes;
}
