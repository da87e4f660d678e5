// vrell live with its editor in a private X server: a click on "ring" reaches the audio within
// a few periods and from then on the outputs carry mode 1's output, bit for bit, where they
// carried mode 0's before; the waveform follows the live monitor; and the process callback
// allocates and locks nothing while the editor's thread changes parameters; and closing the
// window ends the session even while the server stands still.
#include "LiveSession.h"
#include "tests/support/Wait.h"
#include "tests/support/Xvfb.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <set>

namespace vrell::test {
namespace {

using vrelltest::findWindow;
using vrelltest::xdotool;
using vrelltest::Xvfb;

constexpr double kHeight = 320;

std::string at(unsigned long xid, double x, double y) {
    return "mousemove --window " + std::to_string(xid) + " " + std::to_string(static_cast<int>(x)) +
           " " + std::to_string(static_cast<int>(kHeight - y));
}

// A hash of what the X server shows of the waveform strip (the top 100 points).
std::size_t waveformHash(unsigned long xid) {
    Display* display = XOpenDisplay(nullptr);
    XImage* image = XGetImage(display, xid, 0, 0, 400, 100, AllPlanes, ZPixmap);
    std::string pixels;
    for (int row = 0; image != nullptr && row < 100; ++row) {
        for (int column = 0; column < 400; ++column) {
            const unsigned long p = XGetPixel(image, column, row);
            pixels.append(reinterpret_cast<const char*>(&p), sizeof p);
        }
    }
    if (image) XDestroyImage(image);
    XCloseDisplay(display);
    return std::hash<std::string>{}(pixels);
}

// Asks the window to close, as a window manager's close button does.
void closeWindow(unsigned long xid) {
    Display* display = XOpenDisplay(nullptr);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = xid;
    e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    XSendEvent(display, xid, False, NoEventMask, &e);
    XCloseDisplay(display);
}

TEST(LiveEditor, ClickOnRingSwitchesTheOutputsToModeOneWithinAFewPeriods) {
    Xvfb x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    constexpr unsigned kPeriod = 256;
    LiveSession session(kPeriod, layoutNamed("stereo"), {});
    ASSERT_TRUE(session.ready()) << session.failure();
    const unsigned long xid = findWindow("Orvane Vrell", 30);
    ASSERT_NE(xid, 0u) << session.errors();

    const jack_nframes_t from = session.play();
    std::set<std::size_t> waveforms;
    EXPECT_TRUE(vrelltest::waitUntil(
        [&] {
            waveforms.insert(waveformHash(xid));
            return waveforms.size() >= 2;
        },
        vrelltest::kPatience, std::chrono::milliseconds(100)))
        << "the waveform stood still while the effect played";
    // The click lands somewhere between these two frame times (xdotool takes a while to start
    // and to end); a parameter set between two cycles takes effect in the next one.
    const jack_nframes_t before = session.sink().processedUntil();
    ASSERT_TRUE(xdotool(at(xid, 300, 160) + " click 1")) << session.errors(); // "ring"
    const jack_nframes_t clicked = session.sink().processedUntil();
    // Past the periods the click may take to reach the audio.
    ASSERT_TRUE(session.waitRecorded(clicked + 16 * kPeriod));
    // Then a drag on the frequency slider: many changes from the editor's thread.
    const jack_nframes_t dragged = session.sink().processedUntil();
    ASSERT_TRUE(xdotool(at(xid, 256, 121) + " mousedown 1 sleep 0.1 " + at(xid, 302, 121) +
                        " sleep 0.1 " + at(xid, 349, 121) + " sleep 0.1 mouseup 1"))
        << session.errors();
    ASSERT_TRUE(session.waitRecorded(session.sink().processedUntil() + 8 * kPeriod));
    ASSERT_EQ(session.stop(), 0) << session.errors();
    const std::string report = session.errors();
    EXPECT_GT(reported(report, "callbacks"), 0) << report;
    EXPECT_EQ(reported(report, "allocations"), 0) << report;
    if (report.find("not counted") == std::string::npos) {
        EXPECT_EQ(reported(report, "locks"), 0) << report;
    }

    // Compare whole periods from the start of the signal up to the drag.
    const jack_nframes_t first = session.firstFrame();
    const std::size_t skip = from - first;
    const std::size_t frames = (dragged - from) / kPeriod * kPeriod;
    const Audio got = session.recorded(from, frames);
    const Audio pure = framesOf(session.renderedOffline(skip + frames, {}), skip, frames);
    std::size_t change = frames;
    for (std::size_t b = 0; b < frames && change == frames; b += kPeriod) {
        if (!firstDifference(framesOf(got, b, kPeriod), framesOf(pure, b, kPeriod)).empty())
            change = b;
    }
    ASSERT_LT(change, frames) << "the outputs never left mode 0";
    const auto changed = static_cast<std::int32_t>(from + change);
    EXPECT_GE(changed - static_cast<std::int32_t>(before), 0)
        << "the outputs changed before the click";
    EXPECT_LT(changed - static_cast<std::int32_t>(clicked), 8 * static_cast<std::int32_t>(kPeriod))
        << "the click reached the audio more than 8 periods after xdotool returned";

    // From that period on, the effect in mode 1 (changed at that frame) and nothing else.
    const std::string automation = "4:" + std::to_string(skip + change) + "=1";
    const Audio ring =
        framesOf(session.renderedOffline(skip + frames, {"--automate", automation}), skip, frames);
    EXPECT_EQ(firstDifference(framesOf(got, change, frames - change),
                              framesOf(ring, change, frames - change)),
              "");
    EXPECT_NE(firstDifference(framesOf(pure, change, frames - change),
                              framesOf(ring, change, frames - change)),
              "");
}

// A server that stops answering while the editor is open: closing the window still ends
// vrell, with the settings saved.
TEST(LiveEditor, ClosingTheWindowEndsTheSessionWhileTheServerStandsStill) {
    Xvfb x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    vrelltest::TempDir dir;
    const std::string state = dir / "live.aupreset";
    LiveSession session(256, layoutNamed("mono"), {"--state", state, "--set", "4=2"});
    ASSERT_TRUE(session.ready()) << session.failure();
    const unsigned long xid = findWindow("Orvane Vrell", 30);
    ASSERT_NE(xid, 0u) << session.errors();
    ASSERT_TRUE(session.waitRecorded(session.play() + 4 * session.period()));
    ASSERT_TRUE(session.server().suspend()) << "the server did not stop";
    closeWindow(xid);
    EXPECT_EQ(session.waitForExit(60), 2)
        << "vrell did not end within 60 s of its window closing: " << session.errors();
    EXPECT_TRUE(fileExists(state)) << session.errors();
    EXPECT_NE(session.errors().find("settings saved to"), std::string::npos) << session.errors();
    session.server().kill(SIGTERM);
}

// The window's title as the window manager reads it.
std::string windowTitle(unsigned long xid) {
    Display* display = XOpenDisplay(nullptr);
    char* name = nullptr;
    std::string title;
    if (display != nullptr && XFetchName(display, xid, &name) && name != nullptr) {
        title = name;
        XFree(name);
    }
    if (display != nullptr) XCloseDisplay(display);
    return title;
}

// While a control moves the title names it with its value in its unit, and --print-changes
// prints the same on standard output.
TEST(LiveEditor, TheTitleAndTheTerminalTellTheValueWhileAControlMoves) {
    Xvfb x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    LiveSession session(256, layoutNamed("mono"), {"--print-changes", "--set", "7=50%"});
    ASSERT_TRUE(session.ready()) << session.failure();
    const unsigned long xid = findWindow("Orvane Vrell", 30);
    ASSERT_NE(xid, 0u) << session.errors();
    // Column 333 of the frequency slider is 108.5 / 155 = 0.7 of it: the pure sine at
    // ((0.7 * 0.7) * 9980) * 0.7 + 20 Hz.
    const float f = 108.5f / 155;
    char shown[64];
    std::snprintf(shown, sizeof shown, "Oscillator Frequency %.0f Hz",
                  static_cast<double>(((f * f) * 9980.0f) * f + 20.0f));
    ASSERT_TRUE(xdotool(at(xid, 333, 121) + " mousedown 1")) << session.errors();
    EXPECT_TRUE(vrelltest::waitUntil([&] { return windowTitle(xid) == shown; }))
        << "the title never became \"" << shown << "\"; it is \"" << windowTitle(xid) << "\"";
    ASSERT_TRUE(xdotool("mouseup 1"));
    EXPECT_TRUE(vrelltest::waitUntil([&] { return windowTitle(xid) == "Orvane Vrell"; }))
        << "the title stayed \"" << windowTitle(xid) << "\" after the gesture";
    EXPECT_TRUE(vrelltest::waitUntil([&] {
        return session.output().find(std::string(shown) + "\n") != std::string::npos;
    })) << "vrell live never printed \""
        << shown << "\"; it printed: " << session.output();
    EXPECT_EQ(session.stop(), 0) << session.errors();
}

} // namespace
} // namespace vrell::test
