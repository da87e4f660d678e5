// Draws a layer tree's presentation values through cairo, text through pango.
//
// User space is set up in points with y up, so layer geometry is used as it is; only text,
// which pango lays out downward, flips locally to the top of its layer.
#include <QuartzCore/CALayerRender.h>
#include <QuartzCore/CAShapeLayer.h>
#include <QuartzCore/CATextLayer.h>

#include "Stroke.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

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

// A 64-bit hash of what a layer draws, taken a word at a time (a path of the waveform's 400
// points is hashed on every tick), each word mixed through all bits before the next.
struct Print {
    std::uint64_t h = 1469598103934665603ULL;
    void word(std::uint64_t w) {
        h = (h ^ w) * 0x9E3779B97F4A7C15ULL;
        h ^= h >> 29;
    }
    void bytes(const void* p, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (; n >= 8; n -= 8, b += 8) {
            std::uint64_t w;
            std::memcpy(&w, b, 8);
            word(w);
        }
        std::uint64_t rest = 0;
        std::memcpy(&rest, b, n);
        word(rest ^ (static_cast<std::uint64_t>(n) << 56));
    }
    void number(double v) {
        std::uint64_t w;
        std::memcpy(&w, &v, sizeof w);
        word(w);
    }
    void colour(CGColorRef c) {
        const CGFloat* comps = CGColorGetComponents(c);
        if (!comps) {
            number(-1);
            return;
        }
        const std::size_t n = CGColorGetNumberOfComponents(c);
        for (std::size_t i = 0; i < n; ++i)
            number(comps[i]);
    }
    void text(const std::string& s) {
        number(static_cast<double>(s.size()));
        bytes(s.data(), s.size());
    }
};

// Everything a layer draws of its own, apart from where and how big.
std::uint64_t drawingPrint(CALayer* layer) {
    Print p;
    p.text(layer->kind());
    p.colour(layer->backgroundColor());
    p.number(layer->cornerRadius());
    p.number(layer->contentsScale());
    p.number(layer->masksToBounds() ? 1 : 0);
    if (auto* t = dynamic_cast<CATextLayer*>(layer)) {
        p.text(t->string());
        p.text(t->font());
        p.number(t->fontSize());
        p.colour(t->foregroundColor());
        p.text(t->alignmentMode());
    } else if (auto* shape = dynamic_cast<CAShapeLayer*>(layer)) {
        if (shape->path()) {
            CGPathApply(shape->path(), &p, [](void* info, const CGPathElement* e) {
                auto* q = static_cast<Print*>(info);
                q->number(static_cast<double>(e->type));
                if (e->type == kCGPathElementMoveToPoint ||
                    e->type == kCGPathElementAddLineToPoint) {
                    q->number(e->points[0].x);
                    q->number(e->points[0].y);
                }
            });
        }
        p.colour(shape->fillColor());
        p.colour(shape->strokeColor());
        p.number(shape->lineWidth());
        p.text(shape->lineJoin());
    }
    return p.h;
}

// A rectangle of whole pixels, origin top-left, y down, right and bottom edges excluded.
struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
    long area() const { return empty() ? 0 : static_cast<long>(x1 - x0) * (y1 - y0); }
    bool operator==(const Box& o) const {
        return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1;
    }
    bool operator!=(const Box& o) const { return !(*this == o); }
};
Box intersect(Box a, Box b) {
    Box r{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
    return r.empty() ? Box{} : r;
}
Box unite(Box a, Box b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// How a point of the tree's root space maps to the image's pixels.
struct Mapping {
    CGRect rect;
    double scale;
    // The pixels that a rectangle of root space touches, rounded outward; a sliver thinner
    // than a millionth of a pixel covers nothing.
    Box box(double x, double y, double w, double h) const {
        constexpr double e = 1e-6;
        const double top = rect.origin.y + rect.size.height;
        return {static_cast<int>(std::floor((x - rect.origin.x) * scale + e)),
                static_cast<int>(std::floor((top - (y + h)) * scale + e)),
                static_cast<int>(std::ceil((x + w - rect.origin.x) * scale - e)),
                static_cast<int>(std::ceil((top - y) * scale - e))};
    }
};

bool isWhole(double v) {
    return std::fabs(v - std::round(v)) < 1e-6;
}

bool hasContent(CALayer* layer) {
    return dynamic_cast<CATextLayer*>(layer) || dynamic_cast<CAShapeLayer*>(layer);
}

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* v = static_cast<std::string*>(closure);
    v->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

} // namespace

// What a renderer keeps between frames: what it last drew of each layer, where, and the
// layers' laid-out texts and drawn contents.
struct CALayerRenderer::State {
    struct Record {
        unsigned long version = 0;
        std::uint64_t print = 0;
        CGRect frame{}; // where the layer's corner was, in root space, and its size
        Box extent;     // every pixel the layer's own drawing may touch
        unsigned long parent = 0;
        unsigned order = 0; // among its siblings
        unsigned long pass = 0;
    };
    struct Layout {
        std::uint64_t key = 0;
        PangoLayout* layout = nullptr;
    };
    struct Contents {
        std::uint64_t key = 0;
        cairo_surface_t* surface = nullptr;
    };

    cairo_surface_t* target = nullptr;
    CGRect rect{};
    double scale = 0;
    bool fresh = true;
    bool cachesContents = true;
    unsigned long pass = 0;
    std::unordered_map<unsigned long, Record> records;
    std::unordered_map<unsigned long, Layout> layouts;
    std::unordered_map<unsigned long, Contents> contents;
    std::vector<Box> damage;
    std::vector<CAPixelRect> changed;

    ~State() {
        for (auto& [serial, l] : layouts)
            g_object_unref(l.layout);
        for (auto& [serial, c] : contents)
            cairo_surface_destroy(c.surface);
    }

    void forget(unsigned long serial) {
        if (auto it = layouts.find(serial); it != layouts.end()) {
            g_object_unref(it->second.layout);
            layouts.erase(it);
        }
        if (auto it = contents.find(serial); it != contents.end()) {
            cairo_surface_destroy(it->second.surface);
            contents.erase(it);
        }
    }

    // The layer's own pixels: its frame, and for a shape the ink of its path, which may reach
    // beyond the frame; contents kept at a coarser scale spread up to a pixel of theirs further.
    Box extentOf(CALayer* layer, const Mapping& m, CGRect f) const {
        double x0 = f.origin.x, y0 = f.origin.y, x1 = x0 + f.size.width, y1 = y0 + f.size.height;
        if (auto* shape = dynamic_cast<CAShapeLayer*>(layer);
            shape && !CGPathIsEmpty(shape->path())) {
            const CGRect b = CGPathGetBoundingBox(shape->path());
            const bool miter = shape->lineJoin() == kCALineJoinMiter;
            const double reach = std::max(0.0, shape->lineWidth()) * 0.5 * (miter ? 10 : 1);
            x0 = std::min(x0, f.origin.x + b.origin.x - reach);
            y0 = std::min(y0, f.origin.y + b.origin.y - reach);
            x1 = std::max(x1, f.origin.x + b.origin.x + b.size.width + reach);
            y1 = std::max(y1, f.origin.y + b.origin.y + b.size.height + reach);
        }
        Box box = m.box(x0, y0, x1 - x0, y1 - y0);
        const double cs = layer->contentsScale();
        if (hasContent(layer) && cs < m.scale - 1e-9) {
            // The kept bitmap ends up to one of its pixels past the layer, and the filter
            // blends half a pixel further.
            const int spread = static_cast<int>(std::ceil(2 * m.scale / cs)) + 1;
            box = {box.x0 - spread, box.y0 - spread, box.x1 + spread, box.y1 + spread};
        }
        return box;
    }

    void damageBox(Box b) {
        if (!b.empty()) damage.push_back(b);
    }

    // Walks the tree as it will be drawn, compares each layer with what was drawn of it and
    // notes the pixels of every layer that changed, moved, appeared or went away.
    void survey(CALayer* layer, const Mapping& m, CGRect f, Box clip, unsigned long parent,
                unsigned order) {
        if (layer->isHidden()) return;
        Record& r = records[layer->serial()];
        const bool known = r.pass != 0;
        bool redrawn = !known;
        // A setter was called: whether it changed anything shows in the drawing's hash (the
        // waveform gets an equal path on most ticks).
        if (!known || r.version != layer->drawingVersion()) {
            const std::uint64_t print = drawingPrint(layer);
            if (known && print != r.print) {
                redrawn = true;
                forgetContents(layer->serial());
            }
            r.print = print;
            r.version = layer->drawingVersion();
        }
        const Box extent = intersect(extentOf(layer, m, f), clip);
        if (redrawn || !CGRectEqualToRect(r.frame, f) || r.extent != extent || r.parent != parent ||
            r.order != order) {
            damageBox(r.extent);
            damageBox(extent);
        }
        r.frame = f;
        r.extent = extent;
        r.parent = parent;
        r.order = order;
        r.pass = pass;
        if (layer->masksToBounds())
            clip = intersect(clip, m.box(f.origin.x, f.origin.y, f.size.width, f.size.height));
        const CGRect b = layer->bounds();
        unsigned index = 0;
        for (CALayer* sub : layer->sublayerList()) {
            const CGRect sf = sub->presentationFrameAtTime(time);
            survey(sub, m,
                   CGRectMake(f.origin.x - b.origin.x + sf.origin.x,
                              f.origin.y - b.origin.y + sf.origin.y, sf.size.width, sf.size.height),
                   clip, layer->serial(), index++);
        }
    }

    void forgetContents(unsigned long serial) {
        if (auto it = contents.find(serial); it != contents.end()) {
            cairo_surface_destroy(it->second.surface);
            contents.erase(it);
        }
    }

    // Whether the layer's own drawing may reach into the pixels being drawn now (all of them
    // when there is no record, as when drawing into someone else's cairo context).
    bool reaches(CALayer* layer) const {
        if (!culling) return true;
        auto it = records.find(layer->serial());
        if (it == records.end()) return true;
        for (const Box& d : damage)
            if (!intersect(d, it->second.extent).empty()) return true;
        return false;
    }

    PangoLayout* layoutFor(cairo_t* cr, CATextLayer* layer, double w);
    void drawText(cairo_t* cr, CATextLayer* layer, double w, double h);
    void drawContent(cairo_t* cr, CALayer* layer, double w, double h);
    void drawContentAtScale(cairo_t* cr, CALayer* layer, double w, double h, double imageScale);
    void drawLayer(cairo_t* cr, CALayer* layer, CGSize size, double imageScale);
    void drawTree(CALayer* root, cairo_t* cr, CGRect area, CGFloat imageScale);

    CFTimeInterval time = 0;
    bool culling = false;
};

namespace {

std::uint64_t layoutKey(CATextLayer* layer, double w) {
    Print p;
    p.text(layer->string());
    p.text(layer->font());
    p.number(layer->fontSize());
    p.text(layer->alignmentMode());
    p.number(w);
    return p.h;
}

} // namespace

// The layer's text laid out for `cr`: made once per string, font, size, width and alignment;
// pango lays it out again by itself only when the context's scale or font options differ.
PangoLayout* CALayerRenderer::State::layoutFor(cairo_t* cr, CATextLayer* layer, double w) {
    const std::uint64_t key = layoutKey(layer, w);
    Layout& entry = layouts[layer->serial()];
    if (entry.layout && entry.key == key) {
        pango_cairo_update_layout(cr, entry.layout);
        return entry.layout;
    }
    if (entry.layout) g_object_unref(entry.layout);
    const CAFontChoice font = CAResolveFont(layer->font());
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
    entry = {key, pl};
    return pl;
}

// Draws the text of `layer` into its bounds (w x h points), top-aligned, clipped.
void CALayerRenderer::State::drawText(cairo_t* cr, CATextLayer* layer, double w, double h) {
    if (layer->string().empty() || !setSource(cr, layer->foregroundColor())) return;
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_clip(cr);
    cairo_translate(cr, 0, h);
    cairo_scale(cr, 1, -1);
    pango_cairo_show_layout(cr, layoutFor(cr, layer, w));
    cairo_restore(cr);
}

namespace {

struct PathWalk {
    cairo_t* cr;
    // The points while the path is one open run of lines, for the stroke of our own.
    std::vector<CGPoint>* run;
    bool single = true;
};

void drawShape(cairo_t* cr, CAShapeLayer* layer) {
    CGPathRef path = layer->path();
    if (CGPathIsEmpty(path)) return;
    cairo_new_path(cr);
    thread_local std::vector<CGPoint> run;
    run.clear();
    PathWalk walk{cr, &run};
    CGPathApply(path, &walk, [](void* info, const CGPathElement* e) {
        auto* w = static_cast<PathWalk*>(info);
        cairo_t* c = w->cr;
        switch (e->type) {
        case kCGPathElementMoveToPoint:
            cairo_move_to(c, e->points[0].x, e->points[0].y);
            w->single = w->single && w->run->empty();
            w->run->push_back(e->points[0]);
            break;
        case kCGPathElementAddLineToPoint:
            cairo_line_to(c, e->points[0].x, e->points[0].y);
            w->run->push_back(e->points[0]);
            break;
        case kCGPathElementCloseSubpath:
            cairo_close_path(c);
            w->single = false;
            break;
        default:
            w->single = false;
            break;
        }
    });
    if (setSource(cr, layer->fillColor())) {
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        cairo_fill_preserve(cr);
    }
    if (layer->lineWidth() > 0 && setSource(cr, layer->strokeColor())) {
        const std::string& join = layer->lineJoin();
        // A run of lines from left to right with round joins (the waveform) is drawn by our
        // own stroke, within a few levels of cairo's picture at a fraction of its cost.
        if (walk.single && (join == kCALineJoinRound || run.size() == 2) &&
            castroke::strokeRightwardPolyline(cr, run.data(), run.size(), layer->lineWidth())) {
            cairo_new_path(cr);
            return;
        }
        cairo_set_line_width(cr, layer->lineWidth());
        cairo_set_line_join(cr, join == kCALineJoinRound   ? CAIRO_LINE_JOIN_ROUND
                                : join == kCALineJoinBevel ? CAIRO_LINE_JOIN_BEVEL
                                                           : CAIRO_LINE_JOIN_MITER);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        cairo_set_miter_limit(cr, 10);
        cairo_stroke_preserve(cr);
    }
    cairo_new_path(cr);
}

} // namespace

// Text is kept as an image of the layer's pixels when that image, laid over the picture,
// gives exactly what drawing the glyphs there would: the layer covers whole pixels and the
// glyphs are its only drawing, one composite of one colour through one coverage mask.
void CALayerRenderer::State::drawContent(cairo_t* cr, CALayer* layer, double w, double h) {
    if (auto* s = dynamic_cast<CAShapeLayer*>(layer)) {
        drawShape(cr, s);
        return;
    }
    auto* t = dynamic_cast<CATextLayer*>(layer);
    if (!t) return;
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    double dx = 0, dy = h;
    cairo_user_to_device(cr, &dx, &dy);
    const double pw = w * m.xx, ph = -h * m.yy;
    if (!cachesContents || m.xy != 0 || m.yx != 0 || !(m.xx > 0) || m.yy != -m.xx || !isWhole(dx) ||
        !isWhole(dy) || !isWhole(pw) || !isWhole(ph) || pw < 1 || ph < 1) {
        drawText(cr, t, w, h);
        return;
    }
    Print key;
    key.number(static_cast<double>(drawingPrint(layer)));
    key.number(w);
    key.number(h);
    key.number(m.xx);
    Contents& c = contents[layer->serial()];
    if (!c.surface || c.key != key.h) {
        if (c.surface) cairo_surface_destroy(c.surface);
        c.surface =
            cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(std::lround(pw)),
                                       static_cast<int>(std::lround(ph)));
        c.key = key.h;
        cairo_t* own = cairo_create(c.surface);
        cairo_translate(own, 0, std::round(ph));
        cairo_scale(own, m.xx, m.yy);
        drawText(own, t, w, h);
        cairo_destroy(own);
        cairo_surface_flush(c.surface);
    }
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_set_source_surface(cr, c.surface, std::round(dx), std::round(dy));
    cairo_rectangle(cr, std::round(dx), std::round(dy), std::round(pw), std::round(ph));
    cairo_fill(cr);
    cairo_restore(cr);
}

// The layer's content as the layer system keeps it: a bitmap at its contents scale. When that
// is coarser than the image, draw it there first (once, while the content stays the same) and
// scale it up.
void CALayerRenderer::State::drawContentAtScale(cairo_t* cr, CALayer* layer, double w, double h,
                                                double imageScale) {
    const double cs = layer->contentsScale();
    if (cs >= imageScale - 1e-9 || w <= 0 || h <= 0) {
        drawContent(cr, layer, w, h);
        return;
    }
    const int pw = std::max(1, static_cast<int>(std::ceil(w * cs)));
    const int ph = std::max(1, static_cast<int>(std::ceil(h * cs)));
    Print key;
    key.number(static_cast<double>(drawingPrint(layer)));
    key.number(w);
    key.number(h);
    key.number(-cs);
    Contents& c = contents[layer->serial()];
    if (!c.surface || c.key != key.h) {
        if (c.surface) cairo_surface_destroy(c.surface);
        c.surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
        c.key = key.h;
        cairo_t* own = cairo_create(c.surface);
        cairo_translate(own, 0, ph);
        cairo_scale(own, cs, -cs);
        if (auto* t = dynamic_cast<CATextLayer*>(layer))
            drawText(own, t, w, h);
        else if (auto* s = dynamic_cast<CAShapeLayer*>(layer))
            drawShape(own, s);
        cairo_destroy(own);
        cairo_surface_flush(c.surface);
    }
    cairo_save(cr);
    cairo_translate(cr, 0, h);
    cairo_scale(cr, 1 / cs, -1 / cs);
    cairo_set_source_surface(cr, c.surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_paint(cr);
    cairo_restore(cr);
}

// Draws `layer` in its own bounds coordinates (origin already translated to its corner).
void CALayerRenderer::State::drawLayer(cairo_t* cr, CALayer* layer, CGSize size,
                                       double imageScale) {
    if (layer->isHidden()) return;
    const double w = size.width, h = size.height;
    if (reaches(layer)) {
        if (setSource(cr, layer->backgroundColor())) {
            roundedRect(cr, w, h, layer->cornerRadius());
            cairo_fill(cr);
        }
        if (hasContent(layer)) drawContentAtScale(cr, layer, w, h, imageScale);
    }
    const std::vector<CALayer*>& sublayers = layer->sublayerList();
    if (sublayers.empty()) return;
    cairo_save(cr);
    if (layer->masksToBounds()) {
        roundedRect(cr, w, h, layer->cornerRadius());
        cairo_clip(cr);
    }
    const CGRect bounds = layer->bounds();
    cairo_translate(cr, -bounds.origin.x, -bounds.origin.y);
    for (CALayer* sub : sublayers) {
        const CGRect f = sub->presentationFrameAtTime(time);
        cairo_save(cr);
        cairo_translate(cr, f.origin.x, f.origin.y);
        drawLayer(cr, sub, f.size, imageScale);
        cairo_restore(cr);
    }
    cairo_restore(cr);
}

void CALayerRenderer::State::drawTree(CALayer* root, cairo_t* cr, CGRect area, CGFloat imageScale) {
    cairo_save(cr);
    cairo_translate(cr, 0, area.size.height * imageScale);
    cairo_scale(cr, imageScale, -imageScale);
    cairo_translate(cr, -area.origin.x, -area.origin.y);
    const CGRect bounds = root->bounds();
    // The layer is drawn in its own bounds space: its bounds origin sits at user (origin).
    cairo_translate(cr, bounds.origin.x, bounds.origin.y);
    drawLayer(cr, root, bounds.size, imageScale);
    cairo_restore(cr);
}

namespace {

// Fewer, larger rectangles: overlapping or touching ones become one, and so do any two whose
// union wastes little; past a handful, one rectangle around them all.
std::vector<Box> simplify(std::vector<Box> boxes) {
    bool merged = true;
    while (merged) {
        merged = false;
        for (std::size_t i = 0; i < boxes.size() && !merged; ++i)
            for (std::size_t j = i + 1; j < boxes.size() && !merged; ++j) {
                const Box& a = boxes[i];
                const Box& b = boxes[j];
                const Box u = unite(a, b);
                const bool touch = a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
                if (touch || u.area() <= (a.area() + b.area()) * 5 / 4) {
                    boxes[i] = u;
                    boxes.erase(boxes.begin() + static_cast<long>(j));
                    merged = true;
                }
            }
    }
    constexpr std::size_t kMostRectangles = 8;
    if (boxes.size() > kMostRectangles) {
        Box all;
        for (const Box& b : boxes)
            all = unite(all, b);
        boxes = {all};
    }
    return boxes;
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
    // Someone else's context, drawn whole: nothing to remember for the next time.
    CALayerRenderer::State state;
    state.time = time;
    state.drawTree(layer, cr, CGRectStandardize(rect), scale);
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
    CALayerRenderer renderer;
    renderer.render(layer, s, rect, scale, time);
    return s;
}

CALayerRenderer::CALayerRenderer() : state_(new State) {}
CALayerRenderer::~CALayerRenderer() = default;

void CALayerRenderer::setCachesContents(bool caches) {
    State& s = *state_;
    if (s.cachesContents == caches) return;
    s.cachesContents = caches;
    for (auto& [serial, c] : s.contents)
        cairo_surface_destroy(c.surface);
    s.contents.clear();
    s.fresh = true;
}

const std::vector<CAPixelRect>& CALayerRenderer::render(CALayer* root, cairo_surface_t* target,
                                                        CGRect rect, CGFloat scale,
                                                        CFTimeInterval time) {
    State& s = *state_;
    s.changed.clear();
    if (!root || !target || !(scale > 0) ||
        cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE)
        return s.changed;
    rect = CGRectStandardize(rect);
    const Box image{0, 0, cairo_image_surface_get_width(target),
                    cairo_image_surface_get_height(target)};
    if (target != s.target || !CGRectEqualToRect(rect, s.rect) || scale != s.scale) {
        s.target = target;
        s.rect = rect;
        s.scale = scale;
        s.fresh = true;
    }
    s.time = time;
    ++s.pass;
    s.damage.clear();
    const Mapping m{rect, scale};
    const CGRect bounds = root->bounds();
    const CGRect f = root->presentationFrameAtTime(time);
    s.survey(root, m, CGRectMake(bounds.origin.x, bounds.origin.y, f.size.width, f.size.height),
             image, 0, 0);
    for (auto it = s.records.begin(); it != s.records.end();) {
        if (it->second.pass == s.pass) {
            ++it;
            continue;
        }
        s.damageBox(it->second.extent);
        s.forget(it->first);
        it = s.records.erase(it);
    }
    if (s.fresh) s.damage = {image};
    s.fresh = false;
    std::vector<Box> boxes;
    for (const Box& b : s.damage)
        if (Box c = intersect(b, image); !c.empty()) boxes.push_back(c);
    s.damage = simplify(std::move(boxes));
    if (s.damage.empty()) return s.changed;

    cairo_t* cr = cairo_create(target);
    for (const Box& b : s.damage) {
        cairo_rectangle(cr, b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
        s.changed.push_back({b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0});
    }
    cairo_clip(cr);
    // An opaque, square-cornered root that covers the image in whole pixels replaces every
    // damaged pixel by itself: clearing them first would change nothing.
    const CGFloat* bg = CGColorGetComponents(root->backgroundColor());
    const Box rootBox = m.box(bounds.origin.x, bounds.origin.y, f.size.width, f.size.height);
    const double top = (rect.origin.y + rect.size.height - bounds.origin.y - f.size.height) * scale;
    const bool covered = bg && bg[3] >= 1 && root->cornerRadius() <= 0 && !root->isHidden() &&
                         isWhole((bounds.origin.x - rect.origin.x) * scale) && isWhole(top) &&
                         isWhole(f.size.width * scale) && isWhole(f.size.height * scale) &&
                         rootBox.x0 <= 0 && rootBox.y0 <= 0 && rootBox.x1 >= image.x1 &&
                         rootBox.y1 >= image.y1;
    if (!covered) {
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    }
    s.culling = true;
    s.drawTree(root, cr, rect, scale);
    s.culling = false;
    cairo_destroy(cr);
    cairo_surface_flush(target);
    return s.changed;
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
