// Cairo drawing of the demo pictures. Waveforms are a min/max band per pixel column, so every
// sample shows however long the file, on a full-scale axis labelled in dBFS; spectrograms map
// time across and a logarithmic frequency axis up, level in dBFS to colour.
#include "host/pictures/Plot.h"

#include "host/Errors.h"
#include "host/files/AtomicFile.h"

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
// Pixel coordinates as cairo has them: x, y is the top left corner and y grows downwards, so r.y +
// r.h is the bottom edge and louder or higher values get a smaller y.
struct Rect {
    double x, y, w, h;
};

// Components run from 0 to 1, as cairo takes them; sonogramImage() scales them to bytes itself.
struct Colour {
    double r, g, b;
};

constexpr Colour kBackground{0.09, 0.10, 0.12};
constexpr Colour kPanel{0.13, 0.14, 0.17};
constexpr Colour kGrid{0.25, 0.27, 0.31};
constexpr Colour kText{0.88, 0.90, 0.93};
constexpr Colour kDim{0.62, 0.65, 0.70};
constexpr Colour kInput{0.45, 0.70, 0.95};
constexpr Colour kMonitor{0.98, 0.72, 0.30};
constexpr Colour kOutput{0.50, 0.90, 0.60};
constexpr Colour kWet{0.85, 0.55, 0.90};
constexpr Colour kKey{0.95, 0.45, 0.40};

// The spectrogram's level range and frequency span.
constexpr double kFloorDb = -90, kTopDb = 0;
// The axis starts above 0 because a logarithmic scale can't reach it. highHz() lowers the upper
// end for sounds with a low sample rate.
constexpr double kLowHz = 20, kHighHz = 20000;

void setColour(cairo_t* cr, Colour c, double alpha = 1.0) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

void font(cairo_t* cr, double size, bool bold = false) {
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

// Measures with the font currently set in cr, so call font() first. It returns the advance, not
// the inked width, so spaces count too.
double textWidth(cairo_t* cr, const std::string& text) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, text.c_str(), &e);
    return e.x_advance;
}

// align: 0 left, 0.5 centred, 1 right of x.
void label(cairo_t* cr, double x, double y, const std::string& text, double size, double align = 0,
           bool bold = false) {
    // The font has to be set before textWidth() measures, or the alignment would be worked out for
    // the previous text's size.
    font(cr, size, bold);
    cairo_move_to(cr, x - align * textWidth(cr, text), y);
    cairo_show_text(cr, text.c_str());
}

// Splits text at spaces into lines no wider than width at the given size.
std::vector<std::string> wrap(cairo_t* cr, const std::string& text, double size, double width) {
    font(cr, size);
    std::vector<std::string> lines;
    std::string line;
    size_t start = 0;
    // The last word sets end to text.size(), so start becomes size + 1 and the loop ends. An empty
    // text passes through once with an empty word and gives no lines.
    while (start <= text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        const std::string longer = line.empty() ? word : line + " " + word;
        // Breaks only when the line already holds something, so a single word wider than the width
        // gets a line to itself, overlong, instead of an empty line before it.
        if (!line.empty() && textWidth(cr, longer) > width) {
            lines.push_back(line);
            line = word;
        } else {
            line = longer;
        }
        start = end + 1;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

std::string db(double value) {
    char buffer[32];
    // Rounded to whole decibels: an amplitude of 0.5 is -6.02 dB and reads "-6 dBFS".
    std::snprintf(buffer, sizeof buffer, "%.0f dBFS", value);
    return buffer;
}

void panelBackground(cairo_t* cr, Rect r) {
    setColour(cr, kPanel);
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_fill(cr);
}

void timeGrid(cairo_t* cr, Rect r, double seconds) {
    setColour(cr, kGrid);
    cairo_set_line_width(cr, 1);
    // Lines fall on whole seconds strictly inside the panel: 1 to 5 for a sound of 6 s, 1 to 6 for
    // one of 6.2 s.
    for (int s = 1; s < static_cast<int>(std::ceil(seconds)); ++s) {
        // Rounding and adding a half puts the one-pixel line on the centre of a pixel column; on a
        // whole coordinate it would smear over two.
        const double x = std::round(r.x + r.w * s / seconds) + 0.5;
        cairo_move_to(cr, x, r.y);
        cairo_line_to(cr, x, r.y + r.h);
    }
    cairo_stroke(cr);
}

void timeLabels(cairo_t* cr, Rect r, double seconds) {
    setColour(cr, kDim);
    // The label at 0 starts at the panel's edge so that it doesn't stick out to the left; the
    // others are centred on their second.
    for (int s = 0; s <= static_cast<int>(seconds); ++s)
        label(cr, r.x + r.w * s / seconds, r.y + r.h + 18, std::to_string(s) + " s", 13,
              s == 0 ? 0 : 0.5);
}

// The waveform on a full-scale axis (or the peak, if louder), with 0, -6 and -12 dBFS marked.
void waveform(cairo_t* cr, Rect r, const Audio& audio, Colour colour, const std::string& title,
              double seconds) {
    panelBackground(cr, r);
    timeGrid(cr, r, seconds);
    // Starting at full scale keeps a quiet sound looking quiet; the axis stretches only for
    // samples beyond 1. Values that aren't finite are passed over, as one infinity would flatten
    // the whole picture.
    float peak = 1.0f;
    for (const auto& ch : audio.channels)
        for (float v : ch)
            if (std::isfinite(v)) peak = std::max(peak, std::fabs(v));
    const double mid = r.y + r.h / 2, half = r.h / 2 - 4;
    cairo_set_line_width(cr, 1);
    const double dashes[] = {3, 4};
    for (double level : {1.0, 0.5, 0.25}) {
        for (int sign : {1, -1}) {
            // Dividing by the peak keeps the marks on the same scale as the samples: with a peak
            // of 2, the 0 dBFS line lies halfway between the middle and the upper limit.
            const double y = std::round(mid - sign * level / peak * half) + 0.5;
            setColour(cr, kGrid);
            // A dash count of 0 gives a solid line, so full scale stands out from the dashed -6
            // and -12 dBFS.
            cairo_set_dash(cr, dashes, level == 1.0 ? 0 : 2, 0);
            cairo_move_to(cr, r.x, y);
            cairo_line_to(cr, r.x + r.w, y);
            cairo_stroke(cr);
            // The lower half mirrors the upper, so one set of labels will do. The 0 dBFS label
            // goes under its line, since above it there may be just the 4 pixel margin.
            if (sign == 1) {
                setColour(cr, kDim);
                label(cr, r.x + r.w - 6, y + (level == 1.0 ? 14 : -4), db(20 * std::log10(level)),
                      12, 1);
            }
        }
    }
    // The dash pattern stays set in the context, so without this the centre line and later strokes
    // would be dashed.
    cairo_set_dash(cr, nullptr, 0, 0);
    setColour(cr, kGrid);
    cairo_move_to(cr, r.x, std::round(mid) + 0.5);
    cairo_line_to(cr, r.x + r.w, std::round(mid) + 0.5);
    cairo_stroke(cr);

    const size_t frames = audio.frames();
    const int columns = static_cast<int>(r.w);
    for (unsigned c = 0; frames && c < audio.channelCount(); ++c) {
        // Channels are drawn over one another, so with more than one the colour is translucent and
        // both shapes show through.
        setColour(cr, colour, audio.channelCount() > 1 ? 0.6 : 0.9);
        for (int x = 0; x < columns; ++x) {
            const size_t begin = frames * static_cast<size_t>(x) / static_cast<size_t>(columns);
            // Column x ends where column x + 1 begins, so no frame is skipped: 264600 frames over
            // 780 columns give frames 0 to 338, then 339 to 677. With fewer frames than columns,
            // begin + 1 still gives each column one frame, and frames repeat across neighbours.
            const size_t end =
                std::min(frames, std::max(begin + 1, frames * static_cast<size_t>(x + 1) /
                                                         static_cast<size_t>(columns)));
            if (begin >= end) continue;
            auto [lo, hi] =
                std::minmax_element(audio.channels[c].begin() + static_cast<long>(begin),
                                    audio.channels[c].begin() + static_cast<long>(end));
            const double y0 = mid - *hi / peak * half, y1 = mid - *lo / peak * half;
            // At least one pixel high, so that silence or a constant value shows as a line instead
            // of vanishing.
            cairo_rectangle(cr, r.x + x, y0, 1, std::max(1.0, y1 - y0));
        }
        cairo_fill(cr);
    }
    setColour(cr, kText);
    label(cr, r.x + 8, r.y + 18, title, 14);
}

// Draws the values in one of two ways: as a band per pixel column when there are more than two
// values to a column, otherwise as a staircase that holds each value for the length of its block.
// An empty monitor leaves the bare panel with its grid and labels.
void envelopeLine(cairo_t* cr, Rect r, const std::vector<float>& monitor, size_t blockSize,
                  size_t frames, double seconds, const std::string& title) {
    panelBackground(cr, r);
    timeGrid(cr, r, seconds);
    // The value 0 lies 4 pixels above the bottom edge and 1 lies 26 below the top, which leaves
    // room for the title.
    const double bottom = r.y + r.h - 4, span = r.h - 30;
    setColour(cr, kDim);
    label(cr, r.x + r.w - 6, bottom - span + 4, "1", 12, 1);
    label(cr, r.x + r.w - 6, bottom - 4, "0", 12, 1);
    const auto columns = static_cast<size_t>(r.w);
    // Values outside 0 to 1 are drawn at the nearer limit, and those that aren't finite at 0, so
    // the curve can't leave the panel.
    auto clamped = [&](size_t i) {
        return std::isfinite(monitor[i]) ? std::clamp(monitor[i], 0.0f, 1.0f) : 0.0f;
    };
    if (monitor.size() > 2 * columns && columns > 0) {
        // More values than pixels (the envelope frame by frame): each column spans the values
        // of its frames, lowest to highest, as the waveforms do, so no frame's value is lost.
        setColour(cr, kMonitor);
        for (size_t x = 0; x < columns; ++x) {
            const size_t begin = monitor.size() * x / columns;
            const size_t end = std::max(begin + 1, monitor.size() * (x + 1) / columns);
            // These begin at the opposite ends of the clamped range, so the first value read
            // replaces both.
            float lo = 1, hi = 0;
            for (size_t i = begin; i < end && i < monitor.size(); ++i) {
                lo = std::min(lo, clamped(i));
                hi = std::max(hi, clamped(i));
            }
            const double y0 = bottom - hi * span, y1 = bottom - lo * span;
            // Widened by 0.75 pixels above and below, so a steady envelope shows 1.5 pixels thick,
            // like the staircase's line.
            cairo_rectangle(cr, r.x + static_cast<double>(x), y0 - 0.75, 1,
                            std::max(1.5, y1 - y0 + 1.5));
        }
        cairo_fill(cr);
    } else if (!monitor.empty() && frames) {
        setColour(cr, kMonitor);
        cairo_set_line_width(cr, 1.5);
        for (size_t b = 0; b < monitor.size(); ++b) {
            const double v = clamped(b);
            const double x0 =
                r.x + r.w * static_cast<double>(b * blockSize) / static_cast<double>(frames);
            // The last block may reach past the end of the sound, so its step is cut at the
            // panel's edge: with 1000 frames in blocks of 512, the second would end at 1.024 of
            // the width.
            const double x1 = r.x + r.w * std::min(1.0, static_cast<double>((b + 1) * blockSize) /
                                                            static_cast<double>(frames));
            const double y = bottom - v * span;
            // Later blocks join with a line from the previous block's end, which is also their own
            // start, so the change of value is drawn as a vertical step.
            if (b == 0)
                cairo_move_to(cr, x0, y);
            else
                cairo_line_to(cr, x0, y);
            cairo_line_to(cr, x1, y);
        }
        cairo_stroke(cr);
    }
    setColour(cr, kText);
    label(cr, r.x + 8, r.y + 18, title, 14);
}

// A dark-to-bright colour map: black, purple, red, orange, pale yellow.
Colour heat(double t) {
    static constexpr Colour stops[] = {{0.02, 0.02, 0.06},
                                       {0.28, 0.06, 0.42},
                                       {0.72, 0.20, 0.33},
                                       {0.97, 0.55, 0.06},
                                       {0.99, 0.98, 0.72}};
    // Five stops make four intervals. For t = 0.6 this gives 2.4: interval 2, and 40 % of the way
    // from stop 2 to stop 3.
    t = std::clamp(t, 0.0, 1.0) * 4;
    // Capped at 3 so that t = 1 reads the last interval at its far end (f = 1) and not a stop past
    // the array.
    const int i = std::min(3, static_cast<int>(t));
    const double f = t - i;
    return {stops[i].r + (stops[i + 1].r - stops[i].r) * f,
            stops[i].g + (stops[i + 1].g - stops[i].g) * f,
            stops[i].b + (stops[i + 1].b - stops[i].b) * f};
}

double highHz(const Sonogram& s) {
    // Above half the sample rate there are no bins to show: a sound at 16000 Hz gets an axis up to
    // 8000 Hz, one at 44100 Hz the full 20000.
    return std::min(kHighHz, s.sampleRate / 2);
}

// Frequency of a height within r (0 at the bottom, 1 at the top), logarithmic.
double hertzAt(double fraction, double top) {
    // Equal heights stand for equal ratios: with a top of 20000 Hz, the middle of the panel is 20
    // * sqrt(1000), about 632 Hz.
    return kLowHz * std::pow(top / kLowHz, fraction);
}

// Fills an off-screen image pixel by pixel and then paints it at r. Each pixel shows the loudest
// level among the columns and bins it covers, so short or narrow peaks survive the reduction.
void sonogramImage(cairo_t* cr, Rect r, const Sonogram& s) {
    const int w = static_cast<int>(r.w), h = static_cast<int>(r.h);
    if (w <= 0 || h <= 0 || s.columns.empty()) return;
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    // Cairo requires a flush before its pixels are touched directly and cairo_surface_mark_dirty()
    // afterwards; otherwise it may work from stale contents.
    cairo_surface_flush(image);
    unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    const double top = highHz(s);
    // Taken from the first column for all of them, so the columns must be equally long and not
    // empty, as computeSonogram() makes them.
    const size_t bins = s.columns[0].size();
    for (int y = 0; y < h; ++y) {
        // The bins this row of pixels covers; at least the nearest one.
        const double fHigh = hertzAt(1 - static_cast<double>(y) / h, top);
        // Row y spans the heights from y + 1 to y, counted from the top, so its lower frequency is
        // the next row's upper one and no gap opens between rows.
        const double fLow = hertzAt(1 - static_cast<double>(y + 1) / h, top);
        size_t b0 = static_cast<size_t>(std::lround(fLow / s.binHertz()));
        size_t b1 = static_cast<size_t>(std::lround(fHigh / s.binHertz()));
        // b0 is limited first because std::clamp on the next line needs its lower bound to be no
        // greater than its upper.
        b0 = std::min(b0, bins - 1);
        b1 = std::clamp(b1, b0, bins - 1);
        // A row narrower than a bin blends its two neighbours, so low notes are not blocks.
        const double at =
            std::clamp((fLow + fHigh) / 2 / s.binHertz(), 0.0, static_cast<double>(bins - 1));
        // With bins 10.77 Hz apart, a row centred on 27 Hz lies at 2.51, so it mixes the levels of
        // bins 2 and 3 about half and half. In the last bin, above equals below and the blend
        // changes nothing.
        const auto below = static_cast<size_t>(at);
        const size_t above = std::min(below + 1, bins - 1);
        const auto blend = static_cast<float>(at - static_cast<double>(below));
        const bool narrow = b0 == b1;
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<long>(y) * stride);
        for (int x = 0; x < w; ++x) {
            const size_t c0 = s.columns.size() * static_cast<size_t>(x) / static_cast<size_t>(w);
            // At least one column per pixel: when there are fewer columns than pixels,
            // neighbouring pixels repeat a column.
            const size_t c1 = std::max(c0 + 1, s.columns.size() * static_cast<size_t>(x + 1) /
                                                   static_cast<size_t>(w));
            // Below the -200 dB that computeSonogram() gives at the least, so the first level read
            // replaces it.
            float level = -1000;
            for (size_t c = c0; c < c1 && c < s.columns.size(); ++c) {
                const auto& column = s.columns[c];
                if (narrow)
                    level =
                        std::max(level, column[below] + (column[above] - column[below]) * blend);
                else
                    for (size_t b = b0; b <= b1; ++b)
                        level = std::max(level, column[b]);
            }
            // Maps -90 dBFS to 0 and 0 dBFS to 1, so -45 lands on the middle colour; heat() clamps
            // what lies outside.
            const Colour colour = heat((level - kFloorDb) / (kTopDb - kFloorDb));
            // CAIRO_FORMAT_RGB24 keeps a pixel in a native 32-bit word with red in bits 16 to 23,
            // green in 8 to 15 and blue in 0 to 7. Writing whole words makes this independent of
            // byte order.
            row[x] = (static_cast<std::uint32_t>(colour.r * 255) << 16) |
                     (static_cast<std::uint32_t>(colour.g * 255) << 8) |
                     static_cast<std::uint32_t>(colour.b * 255);
        }
    }
    cairo_surface_mark_dirty(image);
    cairo_set_source_surface(cr, image, r.x, r.y);
    cairo_paint(cr);
    // The context holds its own reference to the image as its source, so ours can be dropped here.
    cairo_surface_destroy(image);
}

void frequencyAxis(cairo_t* cr, Rect r, const Sonogram& s) {
    const double top = highHz(s);
    cairo_set_line_width(cr, 1);
    for (double f : {50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0}) {
        if (f > top) continue;
        // The inverse of hertzAt(), so the lines match the image: with a top of 20000 Hz, 200 Hz
        // lies at log(10) / log(1000), a third of the height. Change both together.
        const double y =
            std::round(r.y + r.h - std::log(f / kLowHz) / std::log(top / kLowHz) * r.h) + 0.5;
        // Faint, since the lines are drawn over the spectrogram and must not hide it.
        setColour(cr, kText, 0.18);
        cairo_move_to(cr, r.x, y);
        cairo_line_to(cr, r.x + r.w, y);
        cairo_stroke(cr);
        setColour(cr, kDim);
        char text[16];
        if (f >= 1000)
            std::snprintf(text, sizeof text, "%.0f kHz", f / 1000);
        else
            std::snprintf(text, sizeof text, "%.0f Hz", f);
        label(cr, r.x - 6, y + 4, text, 12, 1);
    }
}

void colourBar(cairo_t* cr, Rect r) {
    for (int y = 0; y < static_cast<int>(r.h); ++y) {
        setColour(cr, heat(1 - y / r.h));
        cairo_rectangle(cr, r.x, r.y + y, r.w, 1);
        cairo_fill(cr);
    }
    setColour(cr, kDim);
    for (double level = kTopDb; level >= kFloorDb; level -= 30) {
        // Linear in decibels, like the colour mapping in sonogramImage(): -30 dBFS sits a third of
        // the way down, beside the colour it stands for.
        const double y = r.y + (kTopDb - level) / (kTopDb - kFloorDb) * r.h;
        label(cr, r.x + r.w + 6, y + 4, db(level), 12);
    }
}

// The order matters: the image covers the whole panel, so the axis lines and the title have to
// come after it.
void sonogramPanel(cairo_t* cr, Rect r, const Sonogram& s, const std::string& title) {
    panelBackground(cr, r);
    sonogramImage(cr, r, s);
    frequencyAxis(cr, r, s);
    setColour(cr, kBackground, 0.65);
    // Set before measuring, at the size label() uses below, so that the backing box fits the
    // title.
    font(cr, 14);
    cairo_rectangle(cr, r.x + 4, r.y + 4, textWidth(cr, title) + 10, 20);
    cairo_fill(cr);
    setColour(cr, kText);
    label(cr, r.x + 8, r.y + 18, title, 14);
}

double secondsOf(const Sonogram& s) {
    // Counts whole hops, so it can run slightly past the sound: 264600 frames at a hop of 512 make
    // 517 columns, or 264704 frames. The lower limit keeps the time labels from dividing by zero
    // when there are no columns.
    return std::max(1e-3, static_cast<double>(s.columns.size() * s.hop) / s.sampleRate);
}

// Cairo's callback for PNG data. A write may take fewer bytes than asked for, so it goes on from
// where the last one stopped until the chunk is out; one interrupted by a signal is simply tried
// again.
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

// Title and settings lines; returns where the content may start.
double heading(cairo_t* cr, const std::string& title, const std::vector<std::string>& settings,
               double width) {
    setColour(cr, kText);
    label(cr, 20, 36, title, 24, 0, true);
    double y = 64;
    setColour(cr, kDim);
    for (const auto& text : settings)
        for (const auto& line : wrap(cr, text, 15, width - 40)) {
            label(cr, 20, y, line, 15);
            y += 22;
        }
    // The baseline for the next line, 22 pixels after the last: three lines stand at 64, 86 and
    // 108, and 130 is returned. Long settings that wrap thus push the pictures down.
    return y;
}

void writeSurface(cairo_surface_t* surface, const std::string& path) {
    AtomicFile out(path);
    cairo_surface_flush(surface);
    int fd = out.fd();
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface, writeToFd, &fd);
    // Throws before commit(), which is reached only once cairo has reported the whole PNG written.
    if (status != CAIRO_STATUS_SUCCESS)
        throw UserError("cannot write picture '" + path + "': " + cairo_status_to_string(status));
    out.commit();
}

// Owns one surface and its context for the length of a drawing.
struct Canvas {
    Canvas(int w, int h)
        : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)),
          cr(cairo_create(surface)) {
        setColour(cr, kBackground);
        cairo_paint(cr);
    }
    // Also runs when writeSurface() throws and the stack unwinds, so a failed write doesn't leak
    // the drawing.
    ~Canvas() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    // A copy would hold the same pointers and destroy them a second time.
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    // Must stay declared before cr: members are initialised in this order, and the context is
    // created from the surface.
    cairo_surface_t* surface;
    cairo_t* cr;
};
} // namespace

void writePlotPng(const std::string& path, const PlotContent& plot) {
    Canvas canvas(plot.width, plot.height);
    cairo_t* cr = canvas.cr;
    const double top = heading(cr, plot.title, plot.settings, plot.width) + 6;

    const size_t frames = plot.input ? plot.input->frames() : 0;
    const double rate = plot.input ? plot.input->sampleRate : 1;
    // The input's length sets the time axis for all the panels on the left. The lower limit avoids
    // dividing by zero when there is no input or it is empty.
    const double seconds = std::max(1e-3, static_cast<double>(frames) / rate);
    const double left = 20, bottom = 34, gap = 12;
    // Waveforms on the left, the spectrogram (with room for its axis and colour bar) right.
    const double leftWidth = std::round((plot.width - 2 * left) * 0.5);
    const int keyRows = plot.key ? 1 : 0;
    const int rows = (plot.wet ? 4 : 3) + keyRows;
    // Shares out what is left after the gaps: 900 pixels high with the content from 114 and four
    // rows gives (900 - 114 - 34 - 36) / 4 = 179 each.
    const double h = (plot.height - top - bottom - (rows - 1) * gap) / rows;
    // Top to bottom: input, key, envelope, oscillator, output. A missing key or oscillator leaves
    // no hole: its rectangle then coincides with that of the next row and isn't drawn.
    Rect inputRect{left, top, leftWidth, h}, keyRect{left, top + h + gap, leftWidth, h},
        envelopeRect{left, top + (1 + keyRows) * (h + gap), leftWidth, h},
        wetRect{left, top + (2 + keyRows) * (h + gap), leftWidth, h},
        outputRect{left, top + (rows - 1) * (h + gap), leftWidth, h};
    const double spectrumX = left + leftWidth + 70;
    // The 110 pixels on the right hold the 12 pixel gap, the 14 pixel colour bar and its level
    // labels; the 70 on the left hold the frequency labels.
    Rect spectrumRect{spectrumX, top, plot.width - spectrumX - 110, plot.height - top - bottom};

    // waveform() stretches a sound over the full width whatever its length, so the panels line up
    // in time only if the sounds are as long as the input.
    if (plot.input) waveform(cr, inputRect, *plot.input, kInput, "input", seconds);
    if (plot.key) waveform(cr, keyRect, *plot.key, kKey, plot.keyLabel, seconds);
    envelopeLine(cr, envelopeRect, plot.monitor, plot.blockSize, frames, seconds,
                 plot.key ? "envelope: the key's loudness as the effect follows it (0 to 1)"
                          : "envelope: the input's loudness as the effect follows it (0 to 1)");
    if (plot.wet) {
        waveform(cr, wetRect, *plot.wet, kWet, "the oscillator alone (100 % wet)", seconds);
    }
    if (plot.output) waveform(cr, outputRect, *plot.output, kOutput, plot.outputLabel, seconds);
    // One row of labels under the lowest panel serves the whole column, as all its panels share
    // the axis.
    timeLabels(cr, outputRect, seconds);
    if (plot.sonogram) {
        sonogramPanel(cr, spectrumRect, *plot.sonogram, "spectrogram of the output");
        timeLabels(cr, spectrumRect, secondsOf(*plot.sonogram));
        colourBar(cr, {spectrumRect.x + spectrumRect.w + 12, spectrumRect.y, 14, spectrumRect.h});
    }
    writeSurface(canvas.surface, path);
}

void writeOverviewPng(const std::string& path, const std::string& title,
                      const std::vector<OverviewPanel>& panels, int width, int height) {
    Canvas canvas(width, height);
    cairo_t* cr = canvas.cr;
    const double top = heading(cr, title, {}, width) + 4;
    const double left = 70, right = 100, gap = 64, bottom = 34;
    // At least 1, so that an empty list doesn't divide by zero below.
    const double n = std::max<double>(1, static_cast<double>(panels.size()));
    // For example, three panels in a width of 1600 get (1600 - 70 - 100 - 128) / 3 = 434 pixels
    // each.
    const double w = (width - left - right - gap * (n - 1)) / n;
    std::vector<std::vector<std::string>> wrapped;
    double settingsHeight = 0;
    // All the settings are wrapped before anything is drawn under the heading, because the tallest
    // block decides where every spectrogram starts; their tops and frequency axes then line up.
    for (const auto& p : panels) {
        wrapped.emplace_back();
        for (const auto& text : p.settings)
            for (const auto& line : wrap(cr, text, 14, w))
                wrapped.back().push_back(line);
        settingsHeight =
            std::max(settingsHeight, 20.0 * static_cast<double>(wrapped.back().size()));
    }
    const double panelTop = top + 24 + settingsHeight + 6;
    for (size_t i = 0; i < panels.size(); ++i) {
        const auto& p = panels[i];
        const double x = left + static_cast<double>(i) * (w + gap);
        setColour(cr, kText);
        label(cr, x, top + 16, p.title, 18, 0, true);
        setColour(cr, kDim);
        for (size_t k = 0; k < wrapped[i].size(); ++k)
            label(cr, x, top + 40 + 20 * static_cast<double>(k), wrapped[i][k], 14);
        // A panel without a sonogram keeps its title, settings and place in the row.
        if (!p.sonogram) continue;
        Rect r{x, panelTop, w, height - panelTop - bottom};
        sonogramPanel(cr, r, *p.sonogram, "output");
        timeLabels(cr, r, secondsOf(*p.sonogram));
    }
    // One bar serves all the panels, since they share the same fixed level range.
    colourBar(cr, {width - right + 14, panelTop, 14, height - panelTop - bottom});
    writeSurface(canvas.surface, path);
}

void releasePlotResources() {
    // Cairo goes first, as its font caches can hold fontconfig objects, which must be let go
    // before FcFini() tears the library down.
    cairo_debug_reset_static_data();
    FcFini();
}

} // namespace vrell
