// Cairo drawing of the demo plots: each waveform as a min/max band per pixel column, so that
// every sample shows up however long the file; the monitor as a step line per block.
#include "Plot.h"

#include "AtomicFile.h"
#include "Errors.h"

#include <algorithm>
#include <cairo.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fontconfig/fontconfig.h>
#include <unistd.h>

namespace vrell {
namespace {
// Draws one render into a cairo image surface and streams it as a PNG into an AtomicFile.
// writePlotPng lays out three equal panels below a title, and the helpers draw inside the Rect
// they are given, in pixels with y growing downwards. Order matters because later drawing covers
// earlier: background, panels with their grids, curves, then the time labels. The panels share one
// time axis, whose length comes from the input alone. The file is committed only after cairo
// reports that the whole PNG was written.
struct Rect {
    double x, y, w, h;
};

struct Colour {
    double r, g, b;
};

constexpr Colour kBackground{0.09, 0.10, 0.12};
constexpr Colour kPanel{0.13, 0.14, 0.17};
constexpr Colour kGrid{0.25, 0.27, 0.31};
constexpr Colour kText{0.85, 0.87, 0.90};
constexpr Colour kInput{0.45, 0.70, 0.95};
constexpr Colour kMonitor{0.98, 0.72, 0.30};
constexpr Colour kOutput{0.50, 0.90, 0.60};

void setColour(cairo_t* cr, Colour c, double alpha = 1.0) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

void label(cairo_t* cr, double x, double y, const std::string& text, double size) {
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, text.c_str());
}

// Panel background, a zero line or baseline, time grid and the panel's title.
void panel(cairo_t* cr, Rect r, const std::string& title, double seconds, bool bipolar) {
    setColour(cr, kPanel);
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_fill(cr);
    setColour(cr, kGrid);
    cairo_set_line_width(cr, 1);
    // Needs seconds above zero, which writePlotPng ensures. A length of 2.5 gives lines at 0, 1
    // and 2 seconds.
    for (int s = 0; s <= static_cast<int>(seconds); ++s) {
        // A line one unit wide, centred on a half coordinate, fills exactly one pixel column; on a
        // whole coordinate it would blur over two.
        double x = std::round(r.x + r.w * s / seconds) + 0.5;
        cairo_move_to(cr, x, r.y);
        cairo_line_to(cr, x, r.y + r.h);
    }
    double zero = std::round(bipolar ? r.y + r.h / 2 : r.y + r.h) + 0.5;
    cairo_move_to(cr, r.x, zero);
    cairo_line_to(cr, r.x + r.w, zero);
    cairo_stroke(cr);
    setColour(cr, kText);
    label(cr, r.x + 8, r.y + 18, title, 14);
}

void waveform(cairo_t* cr, Rect r, const Audio& audio, Colour colour) {
    const size_t frames = audio.frames();
    if (frames == 0) return;
    // Starting at full scale keeps quiet audio looking quiet. Only samples beyond 1.0 shrink the
    // trace: with a peak of 2.0, a sample of 1.0 reaches half the height.
    float peak = 1.0f;
    for (const auto& ch : audio.channels)
        for (float v : ch)
            peak = std::max(peak, std::fabs(v));
    const int columns = static_cast<int>(r.w);
    for (unsigned c = 0; c < audio.channelCount(); ++c) {
        // Each channel is filled separately, so with several channels the translucent bands blend
        // where they overlap.
        setColour(cr, colour, audio.channelCount() > 1 ? 0.6 : 0.9);
        for (int x = 0; x < columns; ++x) {
            size_t begin = frames * static_cast<size_t>(x) / static_cast<size_t>(columns);
            // With 48000 frames over 1160 columns, column 0 covers frames 0 to 40 and column 1
            // frames 41 to 81, without gaps. When there are fewer frames than columns the two
            // bounds can be equal, so a column takes at least one frame and neighbours repeat it.
            size_t end = std::max(begin + 1, frames * static_cast<size_t>(x + 1) /
                                                 static_cast<size_t>(columns));
            end = std::min(end, frames);
            if (begin >= end) continue;
            auto [lo, hi] =
                std::minmax_element(audio.channels[c].begin() + static_cast<long>(begin),
                                    audio.channels[c].begin() + static_cast<long>(end));
            double y0 = r.y + r.h / 2 - *hi / peak * (r.h / 2 - 4);
            double y1 = r.y + r.h / 2 - *lo / peak * (r.h / 2 - 4);
            // At least one pixel high, so silence still shows as a line.
            cairo_rectangle(cr, r.x + x, y0, 1, std::max(1.0, y1 - y0));
        }
        cairo_fill(cr);
    }
}

void monitorLine(cairo_t* cr, Rect r, const std::vector<float>& monitor, size_t blockSize,
                 size_t frames) {
    if (monitor.empty() || frames == 0) return;
    // Above zero so that an all-zero monitor divides cleanly and lies flat at the bottom.
    float top = 1e-6f;
    for (float v : monitor)
        if (std::isfinite(v)) top = std::max(top, std::fabs(v));
    char scale[64];
    std::snprintf(scale, sizeof scale, "max %.3g", static_cast<double>(top));
    setColour(cr, kText, 0.7);
    label(cr, r.x + r.w - 90, r.y + 18, scale, 12);
    setColour(cr, kMonitor);
    cairo_set_line_width(cr, 1.5);
    for (size_t b = 0; b < monitor.size(); ++b) {
        // A value that is not finite is drawn as zero, since it would give the path an unusable
        // coordinate.
        double v = std::isfinite(monitor[b]) ? monitor[b] : 0.0;
        double x0 = r.x + r.w * static_cast<double>(b * blockSize) / static_cast<double>(frames);
        // The last block may run past the end, so its right edge is clamped. With 1000 frames and
        // blocks of 512, block 1 would end at 1.024 of the width and stops at 1.
        double x1 = r.x + r.w * std::min(1.0, static_cast<double>((b + 1) * blockSize) /
                                                  static_cast<double>(frames));
        // Leaves 4 pixels below and 24 above, so the highest step stays under the title and scale
        // text.
        double y = r.y + r.h - 4 - std::fabs(v) / top * (r.h - 28);
        if (b == 0)
            cairo_move_to(cr, x0, y);
        else
            cairo_line_to(cr, x0, y);
        cairo_line_to(cr, x1, y);
    }
    cairo_stroke(cr);
}

// Cairo calls this with pieces of the encoded PNG. write may take only part of a piece, so the
// loop advances by what was taken and retries after a signal; an error status makes cairo stop and
// hand it back to writePlotPng.
cairo_status_t writeToFd(void* closure, const unsigned char* data, unsigned int length) {
    int fd = *static_cast<int*>(closure);
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return CAIRO_STATUS_WRITE_ERROR;
        }
        data += n;
        length -= static_cast<unsigned>(n);
    }
    return CAIRO_STATUS_SUCCESS;
}
} // namespace

void writePlotPng(const std::string& path, const PlotContent& plot) {
    AtomicFile out(path);
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, plot.width, plot.height);
    cairo_t* cr = cairo_create(surface);
    setColour(cr, kBackground);
    cairo_paint(cr);
    setColour(cr, kText);
    label(cr, 20, 32, plot.title, 20);

    const size_t frames = plot.input ? plot.input->frames() : 0;
    const double rate = plot.input ? plot.input->sampleRate : 1;
    // Without an input there are no frames; the floor keeps the divisions by seconds defined and
    // leaves a single grid line at 0.
    const double seconds = std::max(1e-3, static_cast<double>(frames) / rate);
    const double left = 20, top = 50, bottom = 36, gap = 14;
    const double w = plot.width - 2 * left;
    const double h = (plot.height - top - bottom - 2 * gap) / 3;
    Rect inputRect{left, top, w, h}, monitorRect{left, top + h + gap, w, h},
        outputRect{left, top + 2 * (h + gap), w, h};
    panel(cr, inputRect, "input", seconds, true);
    panel(cr, monitorRect,
          "envelope monitor (property 65000), per block of " + std::to_string(plot.blockSize),
          seconds, false);
    panel(cr, outputRect, "output", seconds, true);
    if (plot.input) waveform(cr, inputRect, *plot.input, kInput);
    monitorLine(cr, monitorRect, plot.monitor, plot.blockSize, frames);
    if (plot.output) waveform(cr, outputRect, *plot.output, kOutput);
    setColour(cr, kText, 0.8);
    for (int s = 0; s <= static_cast<int>(seconds); ++s)
        label(cr, left + w * s / seconds - (s == 0 ? 0 : 8), plot.height - 14,
              std::to_string(s) + " s", 12);

    cairo_surface_flush(surface);
    int fd = out.fd();
    cairo_status_t status = cairo_surface_write_to_png_stream(surface, writeToFd, &fd);
    // Both cairo objects are released before the status is tested, so the throw below does not
    // leak them.
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        throw UserError("cannot write picture '" + path + "': " + cairo_status_to_string(status));
    out.commit();
}

} // namespace vrell

namespace vrell {
// Cairo goes first because its font caches hold fontconfig objects. No cairo surface or context
// may still be in use here; writePlotPng destroys its own before it returns or reports a failed
// write.
void releasePlotResources() {
    cairo_debug_reset_static_data();
    FcFini();
}
} // namespace vrell
