// `vrell editor` end to end in a private X server: the effect's own editor in a window, played
// with xdotool; the effect's parameter values at exit and the pictures (what the X server
// shows, and the view's own Control-Alt capture) must agree with the pointer mappings. Under
// AddressSanitizer the clean exit also means no leak.
#include <gtest/gtest.h>

#include "engine/Parameters.h"
#include "tests/support/Child.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"
#include "tests/support/Wait.h"
#include "tests/support/Xvfb.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;
using vrelltest::findWindow;
using vrelltest::readFile;
using vrelltest::waitExit;
using vrelltest::xdotool;

namespace {

constexpr double kHeight = 320;

// Starts vrell with `args`, HOME set to `home`; returns the child's pid.
pid_t startVrell(const std::vector<std::string>& args, const fs::path& home,
                 const fs::path& errors) {
    return vrelltest::startChild(VRELL_BINARY, args, {{"HOME", home.string()}}, errors);
}

// The "value" of each entry of the dump's "parameters" array, in order.
std::vector<float> dumpedParameters(const std::string& json) {
    std::vector<float> values;
    const auto key = json.find("\"parameters\"");
    if (key == std::string::npos) {
        return values;
    }
    const auto close = json.find(']', key);
    for (auto at = json.find("\"value\":", key); at < close; at = json.find("\"value\":", at + 1)) {
        values.push_back(std::stof(json.substr(at + 8)));
    }
    return values;
}

std::string at(unsigned long xid, double x, double y) {
    return "mousemove --window " + std::to_string(xid) + " " + std::to_string(static_cast<int>(x)) +
           " " + std::to_string(static_cast<int>(kHeight - y));
}

unsigned long shownAt(unsigned long xid, double x, double y) {
    Display* display = XOpenDisplay(nullptr);
    XImage* image = XGetImage(display, xid, static_cast<int>(x), static_cast<int>(kHeight - y), 1,
                              1, AllPlanes, ZPixmap);
    const unsigned long pixel = image ? XGetPixel(image, 0, 0) & 0xFFFFFF : 0xDEADBEEF;
    if (image) {
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return pixel;
}

unsigned long pictureAt(cairo_surface_t* image, double x, double y) {
    const auto* row = cairo_image_surface_get_data(image) +
                      static_cast<int>(kHeight - y) * cairo_image_surface_get_stride(image);
    return reinterpret_cast<const uint32_t*>(row)[static_cast<int>(x)] & 0xFFFFFF;
}

// A hash of what the X server shows in a rectangle of view points (top-left corner given).
std::size_t shownHash(unsigned long xid, int x, int top, int width, int height) {
    Display* display = XOpenDisplay(nullptr);
    XImage* image =
        XGetImage(display, xid, x, static_cast<int>(kHeight) - top, static_cast<unsigned>(width),
                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
    std::string pixels;
    for (int row = 0; image != nullptr && row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const unsigned long p = XGetPixel(image, column, row);
            pixels.append(reinterpret_cast<const char*>(&p), sizeof p);
        }
    }
    if (image) {
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return std::hash<std::string>{}(pixels);
}

// 0xRRGGBB within a few steps of each other in every component.
bool near(unsigned long a, unsigned long b) {
    for (int shift : {0, 8, 16}) {
        const long d =
            static_cast<long>((a >> shift) & 0xFF) - static_cast<long>((b >> shift) & 0xFF);
        if (d < -4 || d > 4) {
            return false;
        }
    }
    return true;
}

constexpr unsigned long kGreen = 0x00D682; // the oscillator's controls and the dry/wet groove

class EditorWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(server_.display().empty()) << "Xvfb did not start";
        fs::create_directories(dir_ / "Desktop");
    }

    vrelltest::Xvfb server_;
    vrelltest::TempDir scratch_{"vrell-editor-window"};
    fs::path dir_{scratch_.path()};
};

TEST_F(EditorWindow, MouseMovesTheEffectsParametersAndTheGrooves) {
    const fs::path dump = dir_ / "dump.json";
    const pid_t pid =
        startVrell({"editor", "--dump-on-exit", dump.string()}, dir_, dir_ / "stderr");
    const unsigned long xid = findWindow("Orvane Vrell", 30);
    ASSERT_NE(xid, 0u) << readFile(dir_ / "stderr");
    // The binding's glide: the controls move into place together, the dry/wet groove to the
    // end of its track (its default, 1).
    ASSERT_TRUE(vrelltest::waitUntil([&] { return near(shownAt(xid, 370, 57.5), kGreen); }))
        << "the dry/wet groove never reached its end";
    // The rest of the glide, less than its 0.4 s: the panel the same twice half a second apart.
    std::size_t shown = 0;
    ASSERT_TRUE(vrelltest::waitUntil(
        [&] {
            const std::size_t now = shownHash(xid, 0, 200, 410, 200);
            return std::exchange(shown, now) == now;
        },
        vrelltest::kPatience, std::chrono::milliseconds(500)))
        << "the panel never stood still";

    // The effect plays the built-in loop behind the window: the waveform strip (the top 100
    // points) follows it while the panel below stays as it is.
    std::set<std::size_t> waveforms;
    const std::size_t panel = shownHash(xid, 0, 200, 410, 200);
    EXPECT_TRUE(vrelltest::waitUntil(
        [&] {
            waveforms.insert(shownHash(xid, 0, 320, 410, 100));
            return waveforms.size() >= 2;
        },
        vrelltest::kPatience, std::chrono::milliseconds(100)))
        << "the waveform stood still";
    EXPECT_EQ(shownHash(xid, 0, 200, 410, 200), panel);

    // Frequency: a click at column 333 (x = 333.5) gives 108.5 / 155 = 0.7; then a drag that
    // ends at column 349 gives 124.5 / 155, about 0.803.
    ASSERT_TRUE(xdotool(at(xid, 333, 121) + " click 1"));
    ASSERT_TRUE(xdotool(at(xid, 256, 121) + " mousedown 1 sleep 0.1 " + at(xid, 302, 121) +
                        " sleep 0.1 " + at(xid, 349, 121) + " sleep 0.1 mouseup 1"));
    // Mode: the middle segment, "ring".
    ASSERT_TRUE(xdotool(at(xid, 300, 160) + " click 1"));

    // The groove of the frequency slider ends at x = 349.5: solid before, track after.
    const unsigned long groove = shownAt(xid, 222, 121.5);
    EXPECT_TRUE(vrelltest::waitUntil([&] {
        return shownAt(xid, 340, 121.5) == groove && shownAt(xid, 360, 121.5) != groove;
    })) << "the frequency groove did not come to end at the drag's end";

    // Control-Alt in the top strip: the view's own picture on the desktop shows the same.
    ASSERT_TRUE(
        xdotool("keydown ctrl keydown alt " + at(xid, 60, 315) + " click 1 keyup alt keyup ctrl"));
    const fs::path picture = dir_ / "Desktop" / "Vrell.png";
    ASSERT_TRUE(vrelltest::waitUntil([&] { return fs::exists(picture); }))
        << "no picture on the desktop";
    cairo_surface_t* image = cairo_image_surface_create_from_png(picture.c_str());
    ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(image), 410);
    EXPECT_EQ(cairo_image_surface_get_height(image), 320);
    EXPECT_EQ(pictureAt(image, 340, 121.5), pictureAt(image, 222, 121.5));
    EXPECT_NE(pictureAt(image, 360, 121.5), pictureAt(image, 222, 121.5));
    cairo_surface_destroy(image);

    kill(pid, SIGTERM);
    ASSERT_EQ(waitExit(pid, 30), 0) << readFile(dir_ / "stderr");
    const std::vector<float> values = dumpedParameters(readFile(dump));
    ASSERT_EQ(values.size(), kNumberOfParameters) << readFile(dump);
    for (unsigned id = 0; id < kNumberOfParameters; ++id) {
        if (id == kParamOscillatorFrequency) {
            EXPECT_NEAR(values[id], 124.5 / 155, 1e-6);
        } else if (id == kParamOscillatorMode) {
            EXPECT_EQ(values[id], 1.0f);
        } else {
            EXPECT_EQ(values[id], kParameters[id].defaultValue) << "parameter " << id;
        }
    }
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

// Waits for the title; returns the last one seen, for the failure to show.
std::string waitForTitle(unsigned long xid, const std::string& wanted) {
    std::string title;
    vrelltest::waitUntil([&] { return (title = windowTitle(xid)) == wanted; });
    return title;
}

// While a control moves, the title names it and its value in its unit; after, it is the
// window's own again. The view draws no value, so this is all the musician reads.
TEST_F(EditorWindow, TheTitleTellsTheValueWhileAGestureLasts) {
    const pid_t pid = startVrell({"editor", "--set", "oscillator_mode=ring", "--set", "7=30%"},
                                 dir_, dir_ / "stderr");
    const unsigned long xid = findWindow("Orvane Vrell", 30);
    ASSERT_NE(xid, 0u) << readFile(dir_ / "stderr");
    // Column 333 of the frequency slider is 108.5 / 155 = 0.7 of it: in ring mode the first
    // sine at ((0.7 * 0.7) * 1980) * 0.7 + 20 Hz.
    const float x = 108.5f / 155;
    char hertz[64];
    std::snprintf(hertz, sizeof hertz, "Oscillator Frequency %.0f Hz",
                  static_cast<double>(((x * x) * 1980.0f) * x + 20.0f));
    ASSERT_TRUE(xdotool(at(xid, 333, 121) + " mousedown 1"));
    EXPECT_EQ(waitForTitle(xid, hertz), hertz);
    // Dragging on: the title follows the value (column 349: 124.5 / 155).
    const float y = 124.5f / 155;
    std::snprintf(hertz, sizeof hertz, "Oscillator Frequency %.0f Hz",
                  static_cast<double>(((y * y) * 1980.0f) * y + 20.0f));
    ASSERT_TRUE(xdotool(at(xid, 349, 121)));
    EXPECT_EQ(waitForTitle(xid, hertz), hertz);
    ASSERT_TRUE(xdotool("mouseup 1"));
    EXPECT_EQ(waitForTitle(xid, "Orvane Vrell"), "Orvane Vrell");
    kill(pid, SIGTERM);
    ASSERT_EQ(waitExit(pid, 30), 0) << readFile(dir_ / "stderr");
}

TEST_F(EditorWindow, TimeLimitAndStartValuesFromTheCommandLine) {
    const fs::path dump = dir_ / "dump.json";
    // Long enough for the test to see the window on a busy machine.
    const pid_t pid = startVrell({"editor", "--set", "7=0.25", "--seconds", "5", "--scale", "2",
                                  "--dump-on-exit", dump.string()},
                                 dir_, dir_ / "stderr");
    const unsigned long xid = findWindow("Orvane Vrell", 30);
    ASSERT_NE(xid, 0u);
    Display* display = XOpenDisplay(nullptr);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, xid, &attributes);
    XCloseDisplay(display);
    EXPECT_EQ(attributes.width, 820) << "two pixels per point";
    EXPECT_EQ(attributes.height, 640);
    ASSERT_EQ(waitExit(pid, 30), 0) << readFile(dir_ / "stderr");
    const std::vector<float> values = dumpedParameters(readFile(dump));
    ASSERT_EQ(values.size(), kNumberOfParameters);
    EXPECT_EQ(values[kParamDryWetBalance], 0.25f);
}

TEST_F(EditorWindow, BadArgumentsAndNoDisplayAreUserErrors) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
        bool display;
    };
    const Case cases[] = {
        {{"editor", "--input", (dir_ / "missing.wav").string()}, "missing.wav", true},
        {{"editor", "--scale", "9"}, "--scale", true},
        {{"editor", "--frobnicate"}, "frobnicate", true},
        {{"editor"}, "display", false},
    };
    for (const Case& c : cases) {
        if (!c.display) {
            unsetenv("DISPLAY");
        }
        const pid_t pid = startVrell(c.args, dir_, dir_ / "stderr");
        EXPECT_EQ(waitExit(pid, 30), 1) << c.message;
        EXPECT_NE(readFile(dir_ / "stderr").find(c.message), std::string::npos)
            << readFile(dir_ / "stderr");
        setenv("DISPLAY", server_.display().c_str(), 1);
    }
}

} // namespace
