// The editor in a real LV2 UI host: Debian's lilv finds the UI of the stereo plug-in and
// suil instantiates it into a parent window of ours, in a private X server. The pointer is
// moved by xdotool, as a user would; what the UI shows is read back from the X server.
#include "support/TempDir.h"
#include "support/Wait.h"
#include "support/Xvfb.h"

#include "engine/Parameters.h"
#include "lv2meta/Ports.h"

#include <AudioToolbox/AUListenerCounts.h>
#include <CoreFoundation/CFRunLoop.h>
#include <QuartzCore/CALayerRender.h>

// gtest before Xlib: Xlib's None and Bool macros would break gtest's own names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo/cairo.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>
#include <suil/suil.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <link.h>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using vrell::lv2::kMonitorPort;

constexpr int kViewWidth = 410, kViewHeight = 320;

struct HostEvent {
    enum Kind { Write, Grab, Release } kind;
    std::uint32_t port;
    float value;
};

struct Rgb {
    int r, g, b;
};

class UiHost {
  public:
    // scale > 0: the host passes ui:scaleFactor among its options (with the URID map it needs).
    // lv2Path: where the host looks for bundles.
    // parentX: where the parent window sits on the screen, so that two hosts' windows can
    // stand side by side.
    explicit UiHost(float scale = 0, const std::string& lv2Path = VRELL_LV2_PATH, int parentX = 0)
        : scale_(scale > 0 ? scale : 1) {
        display_ = XOpenDisplay(nullptr);
        if (display_ == nullptr) return;
        parent_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), parentX, 0,
                                      parentX > 0 ? 420 : 900, 700, 0, 0, 0x404040);
        XMapWindow(display_, parent_);
        XSync(display_, False);

        setenv("LV2_PATH", lv2Path.c_str(), 1);
        world_ = lilv_world_new();
        lilv_world_load_all(world_);
        LilvNode* uri = lilv_new_uri(world_, vrell::lv2::kVariants[2].uri);
        const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
        lilv_node_free(uri);
        if (plugin == nullptr) return;
        LilvUIs* uis = lilv_plugin_get_uis(plugin);
        LilvNode* x11 = lilv_new_uri(world_, LV2_UI__X11UI);
        LILV_FOREACH(uis, i, uis) {
            const LilvUI* ui = lilv_uis_get(uis, i);
            if (!lilv_ui_is_a(ui, x11)) continue;
            uiUri_ = lilv_node_as_uri(lilv_ui_get_uri(ui));
            char* bundle =
                lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_bundle_uri(ui)), nullptr);
            char* binary =
                lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_binary_uri(ui)), nullptr);
            bundle_ = bundle;
            binary_ = binary;
            lilv_free(bundle);
            lilv_free(binary);
        }
        lilv_node_free(x11);
        lilv_uis_free(uis);
        if (uiUri_.empty()) return;

        host_ = suil_host_new(&UiHost::writeFn, nullptr, nullptr, nullptr);
        suil_host_set_touch_func(host_, &UiHost::touchFn);
        parentFeature_ = {LV2_UI__parent, reinterpret_cast<void*>(parent_)};
        resize_ = {this, &UiHost::resizeFn};
        resizeFeature_ = {LV2_UI__resize, &resize_};
        map_ = {this, &UiHost::mapFn};
        mapFeature_ = {LV2_URID__map, &map_};
        options_[0] = {LV2_OPTIONS_INSTANCE,
                       0,
                       mapFn(this, LV2_UI__scaleFactor),
                       sizeof scale,
                       mapFn(this, LV2_ATOM__Float),
                       &scaleOption_};
        scaleOption_ = scale;
        optionsFeature_ = {LV2_OPTIONS__options, options_};
        const LV2_Feature* features[] = {&parentFeature_, &resizeFeature_,
                                         scale > 0 ? &mapFeature_ : nullptr,
                                         scale > 0 ? &optionsFeature_ : nullptr, nullptr};
        instance_ = suil_instance_new(host_, this, LV2_UI__X11UI, vrell::lv2::kVariants[2].uri,
                                      uiUri_.c_str(), LV2_UI__X11UI, bundle_.c_str(),
                                      binary_.c_str(), features);
        if (instance_ == nullptr) return;
        idle_ = static_cast<const LV2UI_Idle_Interface*>(
            suil_instance_extension_data(instance_, LV2_UI__idleInterface));
        child_ = reinterpret_cast<std::uintptr_t>(suil_instance_get_widget(instance_));
        // As hosts do after instantiation: the current value of every control port.
        for (const ParameterDescriptor& p : kParameters)
            sendPort(p.id, p.defaultValue);
        sendPort(kMonitorPort, 0.0f);
    }

    ~UiHost() {
        close();
        if (host_ != nullptr) suil_host_free(host_);
        if (world_ != nullptr) lilv_world_free(world_);
        if (display_ != nullptr) XCloseDisplay(display_);
    }

    bool ready() const { return instance_ != nullptr && idle_ != nullptr && child_ != 0; }

    void close() {
        if (instance_ != nullptr) suil_instance_free(instance_);
        instance_ = nullptr;
    }

    void sendPort(std::uint32_t port, float value) {
        suil_instance_port_event(instance_, port, sizeof value, 0, &value);
    }

    // Calls the UI's idle every 10 ms for `seconds`, as a host's GUI loop does.
    void pump(double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        do {
            ASSERT_EQ(idle_->idle(suil_instance_get_handle(instance_)), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < end);
    }

    // Calls the UI's idle every 10 ms until `done` (true), or false after `seconds`.
    template <typename Condition>
    bool pumpUntil(Condition&& done, double seconds = vrelltest::kPatience) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            pump(0.01);
        }
        return true;
    }

    // xdotool at view coordinates (origin bottom-left), then idle until the UI has told the
    // host `events` more things (the X server may take its time on a busy machine). The
    // window reports a pixel's centre, so x and y should be pixel centres (n + 0.5).
    void pointer(const std::string& action, double x, double y, std::size_t events) {
        int rootX = 0, rootY = 0;
        Window ignored;
        XTranslateCoordinates(display_, child_, DefaultRootWindow(display_), 0, 0, &rootX, &rootY,
                              &ignored);
        const std::string command = "xdotool mousemove " +
                                    std::to_string(rootX + std::lround(x - 0.5)) + " " +
                                    std::to_string(rootY + std::lround(kViewHeight - y - 0.5)) +
                                    (action.empty() ? "" : " " + action);
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const std::size_t before = this->events.size();
        ASSERT_TRUE(pumpUntil([&] { return this->events.size() >= before + events; }))
            << command << ": the UI told the host " << this->events.size() - before << " of "
            << events << " things";
    }

    // The X server shows the UI (its pixels cannot be read before).
    bool viewable() {
        XWindowAttributes a{};
        return XGetWindowAttributes(display_, child_, &a) && a.map_state == IsViewable;
    }

    // The UI's pixel at view coordinates (the pixel whose lower-left corner is there), as the
    // X server holds it.
    Rgb pixel(int x, int y) {
        XImage* image = XGetImage(display_, child_, static_cast<int>(std::lround(x * scale_)),
                                  static_cast<int>(std::lround((kViewHeight - y) * scale_)) - 1, 1,
                                  1, AllPlanes, ZPixmap);
        const unsigned long p = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
                static_cast<int>(p & 0xFF)};
    }

    // How many rows of the waveform strip (the top 100 points) hold the waveform's green.
    int greenRowsInStrip() {
        XImage* image = XGetImage(display_, child_, 0, 0, kViewWidth, 100, AllPlanes, ZPixmap);
        int rows = 0;
        for (int y = 0; y < 100; ++y) {
            for (int x = 20; x < kViewWidth - 20; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                if (((p >> 8) & 0xFF) > 150 && ((p >> 16) & 0xFF) < 60) {
                    ++rows;
                    break;
                }
            }
        }
        XDestroyImage(image);
        return rows;
    }

    // The parent window and everything embedded in it, as a PNG (for looking at by hand).
    void screenshot(const std::string& path) {
        XWindowAttributes a;
        XGetWindowAttributes(display_, parent_, &a);
        XImage* image = XGetImage(display_, parent_, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, a.width, a.height);
        cairo_surface_flush(s);
        unsigned char* data = cairo_image_surface_get_data(s);
        const int stride = cairo_image_surface_get_stride(s);
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x)
                reinterpret_cast<std::uint32_t*>(data + y * stride)[x] =
                    static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF);
        cairo_surface_mark_dirty(s);
        cairo_surface_write_to_png(s, path.c_str());
        cairo_surface_destroy(s);
        XDestroyImage(image);
    }

    std::vector<Window> childrenOfParent() {
        Window root, parent, *children = nullptr;
        unsigned int count = 0;
        XQueryTree(display_, parent_, &root, &parent, &children, &count);
        std::vector<Window> out(children, children + count);
        if (children != nullptr) XFree(children);
        return out;
    }

    Display* display() const { return display_; }
    Window parentWindow() const { return parent_; }
    Window child() const { return child_; }
    std::vector<HostEvent> events;
    std::pair<int, int> requestedSize{0, 0}; // what the UI asked for through ui:resize

  private:
    static void writeFn(SuilController controller, uint32_t port, uint32_t size, uint32_t protocol,
                        const void* buffer) {
        auto* self = static_cast<UiHost*>(controller);
        float value = NAN;
        if (protocol == 0 && size == sizeof value) value = *static_cast<const float*>(buffer);
        self->events.push_back({HostEvent::Write, port, value});
    }

    static int resizeFn(LV2UI_Feature_Handle handle, int width, int height) {
        static_cast<UiHost*>(handle)->requestedSize = {width, height};
        return 0;
    }

    static LV2_URID mapFn(LV2_URID_Map_Handle handle, const char* uri) {
        auto& uris = static_cast<UiHost*>(handle)->uris_;
        const auto it = std::find(uris.begin(), uris.end(), uri);
        if (it != uris.end()) return static_cast<LV2_URID>(it - uris.begin() + 1);
        uris.push_back(uri);
        return static_cast<LV2_URID>(uris.size());
    }

    static void touchFn(SuilController controller, uint32_t port, bool grabbed) {
        static_cast<UiHost*>(controller)
            ->events.push_back({grabbed ? HostEvent::Grab : HostEvent::Release, port, 0.0f});
    }

    Display* display_ = nullptr;
    Window parent_ = 0;
    Window child_ = 0;
    LilvWorld* world_ = nullptr;
    std::string uiUri_, bundle_, binary_;
    SuilHost* host_ = nullptr;
    SuilInstance* instance_ = nullptr;
    const LV2UI_Idle_Interface* idle_ = nullptr;
    LV2_Feature parentFeature_{};
    LV2UI_Resize resize_{};
    LV2_Feature resizeFeature_{};
    LV2_URID_Map map_{};
    LV2_Feature mapFeature_{};
    float scaleOption_ = 0;
    LV2_Options_Option options_[2]{};
    LV2_Feature optionsFeature_{};
    std::vector<std::string> uris_;
    double scale_;
};

bool near(Rgb a, Rgb b, int tolerance = 4) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

std::string show(Rgb c) {
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

std::string show(const std::vector<HostEvent>& events) {
    std::string s;
    for (const HostEvent& e : events) {
        s += e.kind == HostEvent::Write  ? "write "
             : e.kind == HostEvent::Grab ? "grab "
                                         : "release ";
        s += std::to_string(e.port);
        if (e.kind == HostEvent::Write) s += "=" + std::to_string(e.value);
        s += "; ";
    }
    return s;
}

// The colours the view paints, in 8-bit sRGB.
constexpr Rgb kPanel{33, 33, 33};  // 0.13 grey
constexpr Rgb kStrip{28, 28, 28};  // 0.11 grey above the panel
constexpr Rgb kGreen{0, 214, 130}; // the oscillator's controls
constexpr int kDryWetTrackY = 57;  // inside the dry/wet track, y 55 to 60
constexpr double kPressY = kDryWetTrackY + 0.5;

// The dry/wet slider's value at x: its track starts 5 points right of its anchor at x = 220
// and is 155 points long.
float dryWetAt(double x) {
    return std::clamp(static_cast<float>((x - 220 - 5) * (1.0 / 155)), 0.0f, 1.0f);
}

// The controls glide into place together when the UI opens; dry/wet, at its default of 1,
// ends with its groove filling the track.
auto settled(UiHost& ui) {
    return [&ui] { return ui.viewable() && near(ui.pixel(370, kDryWetTrackY), kGreen); };
}

class Lv2Ui : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(ui.ready()) << "the host could not open the UI";
        ASSERT_TRUE(ui.pumpUntil(settled(ui))) << "the controls did not glide into place";
    }
    UiHost ui;
};

TEST_F(Lv2Ui, OpensInsideTheParentAtTheViewsSizeAndDrawsIt) {
    EXPECT_EQ(ui.childrenOfParent(), std::vector<Window>{ui.child()});
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(ui.display(), ui.child(), &a));
    EXPECT_EQ(a.width, kViewWidth);
    EXPECT_EQ(a.height, kViewHeight);
    EXPECT_TRUE(a.map_state == IsViewable);
    EXPECT_EQ(ui.requestedSize, std::make_pair(kViewWidth, kViewHeight));

    EXPECT_TRUE(near(ui.pixel(5, 5), kPanel)) << show(ui.pixel(5, 5));
    EXPECT_TRUE(near(ui.pixel(5, kViewHeight - 5), kStrip)) << show(ui.pixel(5, kViewHeight - 5));
    // Dry/wet stands at 1: its groove fills the track to the right end.
    EXPECT_TRUE(near(ui.pixel(370, kDryWetTrackY), kGreen)) << show(ui.pixel(370, kDryWetTrackY));
    // Opening and synchronising wrote nothing back to the host.
    EXPECT_TRUE(ui.events.empty()) << show(ui.events);
    // For looking at by hand: the UI in its host with the monitor moving the waveform.
    if (const char* path = std::getenv("VRELL_LV2UI_SCREENSHOT")) {
        ui.sendPort(kMonitorPort, 0.6f);
        ui.pump(0.2);
        ui.screenshot(path);
    }
}

TEST_F(Lv2Ui, DraggingASliderWritesItsPortBetweenGrabAndRelease) {
    const std::uint32_t port = kParamDryWetBalance;
    // Press inside the track, drag right, then beyond the end (clamped), release there.
    const double xs[] = {264.5, 318.5, 440.5};
    ui.pointer("mousedown 1", xs[0], kPressY, 2); // grab, write
    ui.pointer("", xs[1], kPressY, 1);
    ui.pointer("", xs[2], kPressY, 1);
    ui.pointer("mouseup 1", xs[2], kPressY, 1); // release

    const std::vector<float> expected = {dryWetAt(xs[0]), dryWetAt(xs[1]), 1.0f};
    ASSERT_EQ(ui.events.size(), expected.size() + 2) << show(ui.events);
    EXPECT_EQ(ui.events.front().kind, HostEvent::Grab);
    EXPECT_EQ(ui.events.back().kind, HostEvent::Release);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const HostEvent& e = ui.events[i + 1];
        EXPECT_EQ(e.kind, HostEvent::Write) << show(ui.events);
        EXPECT_NEAR(e.value, expected[i], 1e-6) << show(ui.events);
    }
    for (const HostEvent& e : ui.events)
        EXPECT_EQ(e.port, port) << show(ui.events);
    // The groove followed the pointer: the track is full again.
    EXPECT_TRUE(ui.pumpUntil(settled(ui))) << show(ui.pixel(370, kDryWetTrackY));
}

TEST_F(Lv2Ui, APortEventFromTheHostMovesTheControlWithoutAnEcho) {
    ASSERT_TRUE(near(ui.pixel(300, kDryWetTrackY), kGreen));
    // The groove now ends at x = 264.5.
    const float value = dryWetAt(264.5);
    ui.sendPort(kParamDryWetBalance, value);
    EXPECT_TRUE(ui.pumpUntil([&] { return !near(ui.pixel(300, kDryWetTrackY), kGreen, 60); }))
        << show(ui.pixel(300, kDryWetTrackY));
    EXPECT_TRUE(near(ui.pixel(240, kDryWetTrackY), kGreen)) << show(ui.pixel(240, kDryWetTrackY));
    EXPECT_TRUE(ui.events.empty()) << show(ui.events);

    // A press that sets the value the host already has writes nothing, but still grabs.
    ui.pointer("click 1", 264.5, kPressY, 2);
    ASSERT_EQ(ui.events.size(), 2u) << show(ui.events);
    EXPECT_EQ(ui.events[0].kind, HostEvent::Grab);
    EXPECT_EQ(ui.events[1].kind, HostEvent::Release);
}

TEST_F(Lv2Ui, TheWaveformFollowsTheMonitorPort) {
    const int flat = ui.greenRowsInStrip();
    EXPECT_GT(flat, 0);
    EXPECT_LE(flat, 4) << "a silent monitor draws a flat line";
    // The waveform is rebuilt 25 times a second.
    ui.sendPort(kMonitorPort, 0.8f);
    EXPECT_TRUE(ui.pumpUntil([&] { return ui.greenRowsInStrip() > 20; })) << "no swing";
    ui.sendPort(kMonitorPort, 0.0f);
    EXPECT_TRUE(ui.pumpUntil([&] { return ui.greenRowsInStrip() <= 4; })) << "no flat line";
}

TEST_F(Lv2Ui, ClosingReleasesTheViewAndItsListenersAndCanOpenAgain) {
    ui.close();
    XSync(ui.display(), False);
    EXPECT_TRUE(ui.childrenOfParent().empty());
    const AUListenerCounts counts = AUListenerGetCounts();
    EXPECT_EQ(counts.listeners, 0u);
    EXPECT_EQ(counts.registrations, 0u);
    EXPECT_EQ(counts.pending, 0u);
    // Nothing keeps ticking on the host's thread: the waveform's timer went with the view.
    EXPECT_EQ(CFRunLoopGetNextTimerFireDate(CFRunLoopGetCurrent(), kCFRunLoopDefaultMode), 0.0);

    // The host opens the editor again in the same process.
    UiHost again;
    ASSERT_TRUE(again.ready());
    EXPECT_TRUE(again.pumpUntil(settled(again))) << show(again.pixel(370, kDryWetTrackY));
}

TEST(Lv2UiScale, TheHostsScaleFactorSizesAndDrawsTheWindowInPixels) {
    UiHost ui(2.0f);
    ASSERT_TRUE(ui.ready());
    EXPECT_TRUE(ui.pumpUntil(settled(ui))) << show(ui.pixel(370, kDryWetTrackY));
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(ui.display(), ui.child(), &a));
    EXPECT_EQ(std::make_pair(a.width, a.height), std::make_pair(2 * kViewWidth, 2 * kViewHeight));
    EXPECT_EQ(ui.requestedSize, std::make_pair(2 * kViewWidth, 2 * kViewHeight));
    EXPECT_TRUE(near(ui.pixel(370, kDryWetTrackY), kGreen)) << show(ui.pixel(370, kDryWetTrackY));
    EXPECT_TRUE(near(ui.pixel(5, 5), kPanel)) << show(ui.pixel(5, 5));
}

TEST(Lv2UiTwice, TwoEditorsOpenAtOnceStayApart) {
    // Two instances of the plug-in with their editors open, in one host process and thread.
    UiHost left(0, VRELL_LV2_PATH, 0);
    UiHost right(0, VRELL_LV2_PATH, 500);
    ASSERT_TRUE(left.ready() && right.ready());
    auto pumpBoth = [&](auto&& done) {
        return left.pumpUntil([&] {
            right.pump(0.01);
            return done();
        });
    };
    ASSERT_TRUE(pumpBoth([&] { return settled(left)() && settled(right)(); }))
        << "the controls did not glide into place";
    right.sendPort(kParamDryWetBalance, dryWetAt(264.5));
    right.sendPort(kMonitorPort, 0.8f);
    EXPECT_TRUE(pumpBoth([&] {
        return !near(right.pixel(300, kDryWetTrackY), kGreen, 60) && right.greenRowsInStrip() > 20;
    })) << "the right editor did not follow its host";
    EXPECT_TRUE(near(left.pixel(300, kDryWetTrackY), kGreen));
    EXPECT_FALSE(near(right.pixel(300, kDryWetTrackY), kGreen, 60));
    EXPECT_LE(left.greenRowsInStrip(), 4);
    EXPECT_GT(right.greenRowsInStrip(), 20);

    // A drag in the left editor reaches the left host only.
    left.pointer("mousedown 1", 318.5, kPressY, 2);
    left.pointer("mouseup 1", 318.5, kPressY, 1);
    right.pump(0.05);
    ASSERT_EQ(left.events.size(), 3u) << show(left.events);
    EXPECT_NEAR(left.events[1].value, dryWetAt(318.5), 1e-6);
    EXPECT_TRUE(right.events.empty()) << show(right.events);
    EXPECT_FALSE(near(right.pixel(300, kDryWetTrackY), kGreen, 60));
}

// The libraries in the process with thread-local storage, by path.
std::vector<std::string> modulesWithThreadLocals() {
    std::vector<std::string> found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
            if (info->dlpi_tls_modid != 0)
                static_cast<std::vector<std::string>*>(out)->push_back(info->dlpi_name);
            return 0;
        },
        &found);
    return found;
}

// Taken before any test runs, when only what the test host links is loaded.
const std::vector<std::string> gThreadLocalsAtStart = modulesWithThreadLocals();

// A library the host opens at run time keeps its thread-local variables in blocks allocated
// on first use. Debian 12's leak checker (GCC 12's) guesses such a block's bounds from the
// bytes in front of it, and when the block happens to start 16 bytes into a page it scans a
// made-up range and crashes at exit. So the UI, and whatever it loads that the host has not
// loaded already, keeps no thread-local storage; this host links the frameworks beforehand.
TEST(Lv2UiLoading, OpeningTheEditorBringsNoThreadLocalStorageIntoTheHost) {
    {
        UiHost ui;
        ASSERT_TRUE(ui.ready());
        ui.pump(0.1);
    }
    std::vector<std::string> added;
    for (const std::string& path : modulesWithThreadLocals())
        if (std::find(gThreadLocalsAtStart.begin(), gThreadLocalsAtStart.end(), path) ==
            gThreadLocalsAtStart.end())
            added.push_back(path);
    EXPECT_TRUE(added.empty()) << "loaded with thread-local storage: "
                               << ::testing::PrintToString(added);
}

// A copy of the bundle elsewhere, as `cmake --install` lays it out.
std::string copyBundle(const vrelltest::TempDir& dir, const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path folder = dir.mkdir(name);
    fs::copy(VRELL_LV2_BUNDLE, folder / vrell::lv2::kBundleName, fs::copy_options::recursive);
    return folder.string();
}

TEST(Lv2UiInstall, ACopiedBundleShowsItsEditorAndOneWithoutItsViewFailsCleanly) {
    namespace fs = std::filesystem;
    const vrelltest::TempDir dir("vrell-lv2ui");
    const std::string good = copyBundle(dir, "good");
    {
        UiHost ui(0, good + ":/usr/lib/lv2");
        ASSERT_TRUE(ui.ready());
        EXPECT_TRUE(ui.pumpUntil(settled(ui))) << show(ui.pixel(370, kDryWetTrackY));
    }
    // A broken install: the host is told there is no UI, and nothing is left in its window.
    const std::string broken = copyBundle(dir, "broken");
    fs::remove_all(fs::path(broken) / vrell::lv2::kBundleName /
                   "OrvaneVrell_CocoaViewFactory.bundle");
    {
        UiHost ui(0, broken + ":/usr/lib/lv2");
        EXPECT_FALSE(ui.ready());
        XSync(ui.display(), False);
        EXPECT_TRUE(ui.childrenOfParent().empty());
    }
    const AUListenerCounts counts = AUListenerGetCounts();
    EXPECT_EQ(counts.listeners + counts.registrations + counts.pending, 0u);
}

class PrivateXEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        server_ = std::make_unique<vrelltest::Xvfb>();
        ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
    }
    void TearDown() override {
        server_.reset();
        // Fontconfig's and pango's caches are the process's, not the UI's (a host's own
        // toolkit shares them): the host lets them go at its exit, here before the leak check.
        CARendererReleaseFontCaches();
    }

  private:
    std::unique_ptr<vrelltest::Xvfb> server_;
};

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new PrivateXEnvironment);

} // namespace
