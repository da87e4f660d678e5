// The editor view in a real X window (a private Xvfb): its size, title and picture, the mouse
// through the X server with xdotool, the keyboard's stand-ins for Command and Option, the
// repaint pace, and closing. The run loop runs on the real clock here, as in the editor.
// gtest before Xlib: Xlib's macros (None, Bool) would break gtest's own names.
#include <gtest/gtest.h>

#include "PointerSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/Xvfb.h"

#include <QuartzCore/CALayerRender.h>
#include <VrellX11/ViewWindow.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace fs = std::filesystem;
using vrell::x11::ViewWindow;
using vrelltest::findWindow;
using vrelltest::xdotool;
using vrelltest::Xvfb;

namespace {

TEST(ModifierMapping, PcKeysStandInForCommandAndOption) {
    struct Case {
        unsigned state;
        NSEventModifierFlags flags;
    };
    const NSEventModifierFlags command = NSEventModifierFlagCommand,
                               option = NSEventModifierFlagOption;
    for (const Case& c :
         {Case{0, 0}, Case{ShiftMask, NSEventModifierFlagShift},
          Case{ControlMask, command | NSEventModifierFlagControl}, Case{Mod4Mask, command},
          Case{Mod1Mask, option},
          Case{ControlMask | Mod1Mask, command | NSEventModifierFlagControl | option},
          Case{Mod4Mask | Mod1Mask | ShiftMask, command | option | NSEventModifierFlagShift},
          // Buttons held and Num Lock (Mod2) are no modifiers of ours.
          Case{Button1Mask | Mod2Mask, 0}}) {
        EXPECT_EQ(vrell::x11::modifierFlagsFromX11State(c.state), c.flags) << "state " << c.state;
    }
}

// Runs the window's idle step until `done` or `seconds` pass; what comes through the X server
// (xdotool's pointer, another client's event) may take long on a busy machine.
bool pumpUntil(ViewWindow& window, const std::function<bool()>& done, double seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        window.idle();
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void pumpFor(ViewWindow& window, double seconds) {
    pumpUntil(
        window, [] { return false; }, seconds);
}

// What the X server shows at view point (x, y), as 0xRRGGBB.
unsigned long shownAt(unsigned long xid, double x, double y, double height = 320) {
    Display* display = XOpenDisplay(nullptr);
    XImage* image = XGetImage(display, xid, static_cast<int>(x), static_cast<int>(height - y), 1, 1,
                              AllPlanes, ZPixmap);
    const unsigned long pixel = image ? XGetPixel(image, 0, 0) & 0xFFFFFF : 0xDEADBEEF;
    if (image) {
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return pixel;
}

// "xdotool mousemove --window W X Y" for a view point.
std::string at(unsigned long xid, double x, double y) {
    return "mousemove --window " + std::to_string(xid) + " " + std::to_string(static_cast<int>(x)) +
           " " + std::to_string(static_cast<int>(320 - y));
}

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(server_.display().empty()) << "Xvfb did not start";
        CFRunLoopUseRealClock();
        AUCocoaUIBase* factory = viewFactory();
        ASSERT_NE(factory, nullptr);
        NSView* made = factory->uiViewForAudioUnit(unit_.unit(), NSMakeSize(410, 320));
        dynamic_cast<NSObject*>(factory)->release();
        view_ = dynamic_cast<OrvaneVrell_CocoaView*>(made);
        ASSERT_NE(view_, nullptr);
        view_->retain();
        window_.emplace(view_);
        pumpFor(*window_, 0.6); // the binding's glide into place
    }
    void TearDown() override {
        window_.reset();
        if (view_ != nullptr) {
            view_->release();
        }
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
    }
    float value(unsigned id) { return unit_.state().parameters[id]; }

    Xvfb server_;
    FakeUnit unit_;
    OrvaneVrell_CocoaView* view_ = nullptr;
    std::optional<ViewWindow> window_;
};

TEST_F(WindowTest, ShowsTheViewAtItsSizeUnderTheProductsName) {
    Display* display = XOpenDisplay(nullptr);
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(display, window_->xid(), &attributes));
    EXPECT_EQ(attributes.width, 410);
    EXPECT_EQ(attributes.height, 320);
    char* name = nullptr;
    ASSERT_TRUE(XFetchName(display, window_->xid(), &name));
    EXPECT_STREQ(name, "Orvane Vrell");
    XFree(name);
    XCloseDisplay(display);
    EXPECT_EQ(findWindow("Orvane Vrell", 2), window_->xid());

    EXPECT_EQ(shownAt(window_->xid(), 5, 5), 0x212121u); // the panel
    // Frequency 0 from the fake unit: only the groove's 5-point dot at the track's start.
    const unsigned long dot = shownAt(window_->xid(), 222, 121.5);
    const unsigned long track = shownAt(window_->xid(), 300, 121.5);
    EXPECT_NE(dot, track);
    EXPECT_NE(track, 0x212121u);
}

TEST_F(WindowTest, ClickAndDragThroughTheXServerWriteTheMappedValues) {
    HostEventLog log(unit_.unit());
    const auto xid = window_->xid();
    ASSERT_TRUE(xdotool(at(xid, 302, 121) + " click 1"));
    // Column 302 stands for x = 302.5, the middle of the track.
    ASSERT_TRUE(pumpUntil(*window_, [&] { return value(5) == 0.5f; })) << value(5);
    // The groove glides to the middle: what the window shows there changes from the track.
    EXPECT_TRUE(pumpUntil(*window_, [&] {
        return shownAt(xid, 290, 121.5) == shownAt(xid, 222, 121.5);
    })) << "the groove did not reach the middle";

    ASSERT_TRUE(xdotool(at(xid, 256, 121) + " mousedown 1 " + at(xid, 300, 121) + " sleep 0.1 " +
                        at(xid, 349, 121) + " sleep 0.1 " + at(xid, 900, 500) +
                        " sleep 0.1 mouseup 1"));
    // Dragged past the window's edge: the slider holds its top end.
    ASSERT_TRUE(pumpUntil(*window_, [&] { return value(5) == 1.0f; })) << value(5);
    // The release ends the second gesture.
    ASSERT_TRUE(pumpUntil(*window_, [&] {
        const auto& heard = log.events();
        return std::count(heard.begin(), heard.end(), "end 5") >= 2;
    })) << ::testing::PrintToString(log.events());
    // Two gestures, each opened before its first write and closed once. (Changes announced
    // between two passes of the run loop reach the listener as one; gestures never merge.)
    const auto& events = log.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "end 5");
    std::vector<std::vector<std::string>> gestures(1);
    for (const std::string& e : events) {
        gestures.back().push_back(e);
        if (e == "end 5") {
            gestures.emplace_back();
        }
    }
    gestures.pop_back();
    ASSERT_EQ(gestures.size(), 2u) << ::testing::PrintToString(events);
    for (const auto& g : gestures) {
        EXPECT_EQ(g.front(), "begin 5");
        EXPECT_GE(std::count(g.begin(), g.end(), "set 5"), 1);
        EXPECT_GE(std::count(g.begin(), g.end(), "begin 5"),
                  std::count(g.begin(), g.end(), "set 5"));
    }
    EXPECT_GE(std::count(gestures[1].begin(), gestures[1].end(), "begin 5"), 2)
        << "the press and the drag each begin";

    ASSERT_TRUE(xdotool(at(xid, 300, 160) + " click 1"));
    EXPECT_TRUE(pumpUntil(*window_, [&] { return value(4) == 1.0f; })) << value(4);
}

TEST_F(WindowTest, ControlOrSuperWithAltSavesThePicture) {
    const vrelltest::TempDir scratch("vrell-window-home");
    const fs::path home = scratch.path();
    fs::create_directories(home / "Desktop");
    const char* oldHome = std::getenv("HOME");
    const std::string saved = oldHome ? oldHome : "";
    setenv("HOME", home.c_str(), 1);
    const fs::path picture = home / "Desktop" / "Vrell.png";
    const auto xid = window_->xid();

    for (const char* command : {"ctrl", "super"}) {
        fs::remove(picture);
        ASSERT_TRUE(xdotool(std::string("keydown ") + command + " keydown alt " + at(xid, 60, 315) +
                            " click 1 keyup alt keyup " + command));
        EXPECT_TRUE(pumpUntil(*window_, [&] { return fs::exists(picture); }))
            << command << ": no picture on the desktop";
    }
    fs::remove(picture);
    // A plain click on a slider after it: once its value arrives, the Alt click has been
    // handled too.
    ASSERT_TRUE(xdotool("keydown alt " + at(xid, 60, 315) + " click 1 keyup alt " +
                        at(xid, 302, 121) + " click 1"));
    ASSERT_TRUE(pumpUntil(*window_, [&] { return value(5) == 0.5f; })) << value(5);
    EXPECT_FALSE(fs::exists(picture)) << "Alt alone is no screenshot";

    setenv("HOME", saved.c_str(), 1);
}

TEST_F(WindowTest, RepaintsOnlyWhileSomethingMovesAndAtMostPerFrame) {
    // The waveform's timer ticks, but with the monitor at 0 its picture stays the same.
    const auto before = window_->paintCount();
    pumpFor(*window_, 0.5);
    EXPECT_EQ(window_->paintCount(), before) << "nothing moved, nothing to paint";

    view_->setParameter(kParamDryWetBalance, 1.0f);
    view_->updateControl(kParamDryWetBalance, true); // a 0.4 s glide
    const auto start = window_->paintCount();
    pumpFor(*window_, 0.8);
    const auto painted = window_->paintCount() - start;
    EXPECT_GE(painted, 5u) << "the glide is shown while it runs";
    EXPECT_LE(painted, static_cast<std::uint64_t>(0.8 * 60 + 3))
        << "no more than one frame per display frame";
}

TEST_F(WindowTest, AWaveformUpdateRedrawsOnlyTheWaveformStrip) {
    pumpFor(*window_, 0.2);
    const auto before = window_->paintCount();
    unit_.state().monitor = 0.8f; // the next tick draws a swinging curve
    ASSERT_TRUE(pumpUntil(*window_, [&] { return window_->paintCount() > before; }));
    const std::vector<CAPixelRect> rects = window_->lastPaintedRects();
    ASSERT_FALSE(rects.empty());
    for (const CAPixelRect& r : rects) {
        EXPECT_GE(r.x, 0);
        EXPECT_LE(r.x + r.width, 410);
        EXPECT_GE(r.y, 0);
        EXPECT_LE(r.y + r.height, 100) << "below the 100-point strip at the top";
    }
    // The curve swings well away from the middle line (y = 50 of the strip).
    bool swings = false;
    for (const CAPixelRect& r : rects) {
        swings = swings || (r.y <= 35 && r.y + r.height >= 65);
    }
    EXPECT_TRUE(swings);
}

// What the server shows, as 0xRRGGBB rows.
std::vector<unsigned long> shownImage(unsigned long xid, int width, int height) {
    Display* display = XOpenDisplay(nullptr);
    XImage* image = XGetImage(display, xid, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    std::vector<unsigned long> pixels;
    for (int y = 0; image != nullptr && y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            pixels.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
        }
    }
    if (image != nullptr) {
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return pixels;
}

// The same state drawn afresh, as 0xRRGGBB rows.
std::vector<unsigned long> drawnAfresh(NSView* view) {
    cairo_surface_t* s =
        CALayerRenderImage(view->layer(), view->bounds(), 1, CFAbsoluteTimeGetCurrent());
    std::vector<unsigned long> pixels;
    for (int y = 0; y < cairo_image_surface_get_height(s); ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) +
                                                            y * cairo_image_surface_get_stride(s));
        for (int x = 0; x < cairo_image_surface_get_width(s); ++x) {
            pixels.push_back(row[x] & 0xFFFFFF);
        }
    }
    cairo_surface_destroy(s);
    return pixels;
}

TEST(WindowTransport, SharedMemoryAndPlainCopiesShowTheSamePictureAsAFreshDraw) {
    for (const bool shared : {true, false}) {
        SCOPED_TRACE(shared ? "shared memory" : "XPutImage");
        Xvfb server;
        ASSERT_FALSE(server.display().empty());
        CFRunLoopUseRealClock();
        FakeUnit unit;
        AUCocoaUIBase* factory = viewFactory();
        ASSERT_NE(factory, nullptr);
        NSView* view = factory->uiViewForAudioUnit(unit.unit(), NSMakeSize(410, 320));
        dynamic_cast<NSObject*>(factory)->release();
        ASSERT_NE(view, nullptr);
        vrell::x11::ViewWindowOptions options;
        options.sharedMemory = shared;
        {
            ViewWindow window(view, options);
            EXPECT_EQ(window.sharesMemoryWithServer(), shared) << "Xvfb offers MIT-SHM";
            unit.state().monitor = 0.7f;
            pumpFor(window, 0.3);
            // Frames drawn piecemeal: a glide of two grooves, a mode change, the curve.
            auto* editor = dynamic_cast<OrvaneVrell_CocoaView*>(view);
            ASSERT_NE(editor, nullptr);
            editor->setParameter(kParamOscillatorFrequency, 0.8f);
            editor->updateControl(kParamOscillatorFrequency, true);
            editor->setParameter(kParamOscillatorMode, 2.0f);
            editor->updateControl(kParamOscillatorMode, true);
            // Past the glides; the monitor and the parameters stay put, so every later tick
            // rebuilds the same curve.
            pumpFor(window, 0.7);
            EXPECT_EQ(shownImage(window.xid(), 410, 320), drawnAfresh(view));
        }
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
    }
}

TEST(WindowLoop, SleepsWhenNothingIsScheduled) {
    Xvfb server;
    ASSERT_FALSE(server.display().empty());
    CFRunLoopUseRealClock();
    NSView* view = new NSView(NSMakeRect(0, 0, 100, 80));
    view->setWantsLayer(true);
    unsigned long passes = 0;
    CFRunLoopObserverRef observer = CFRunLoopObserverCreateWithHandler(
        nullptr, kCFRunLoopBeforeWaiting, true, 0,
        [&](CFRunLoopObserverRef, CFRunLoopActivity) { ++passes; });
    CFRunLoopAddObserver(CFRunLoopGetCurrent(), observer, kCFRunLoopDefaultMode);
    {
        ViewWindow window(view);
        std::thread closer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            window.requestClose();
        });
        window.run();
        closer.join();
        EXPECT_LE(window.paintCount(), 2u);
    }
    CFRunLoopObserverInvalidate(observer);
    CFRelease(observer);
    // A loop that spins would pass thousands of times in half a second; one that sleeps wakes
    // only for the window's own events, which a loaded machine delivers in more batches.
    EXPECT_LE(passes, 100u);
    EXPECT_EQ(view->retainCount(), 1u) << "the window gave its references back";
    EXPECT_EQ(view->window(), nullptr);
    view->release();
}

TEST(WindowLoop, WindowManagerCloseEndsTheLoopAndReleasesTheView) {
    Xvfb server;
    ASSERT_FALSE(server.display().empty());
    CFRunLoopUseRealClock();
    FakeUnit unit;
    AUCocoaUIBase* factory = viewFactory();
    ASSERT_NE(factory, nullptr);
    NSView* view = factory->uiViewForAudioUnit(unit.unit(), NSMakeSize(410, 320));
    dynamic_cast<NSObject*>(factory)->release();
    ASSERT_NE(view, nullptr);
    const UInt32 listenersBefore = AUListenerGetCounts().listeners;
    {
        ViewWindow window(view); // the window's is the only reference once the pool drains
        std::thread closer([xid = window.xid()] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            Display* display = XOpenDisplay(nullptr);
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = xid;
            e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
            e.xclient.format = 32;
            e.xclient.data.l[0] =
                static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
            XSendEvent(display, xid, False, NoEventMask, &e);
            XCloseDisplay(display);
        });
        window.run();
        closer.join();
        EXPECT_TRUE(window.closeRequested());
    }
    // Closing released the view: its listener is gone with it.
    EXPECT_EQ(AUListenerGetCounts().listeners, listenersBefore - 1);
}

TEST(WindowLoop, EmbedsInAHostsWindowDrivenByItsIdleCallback) {
    Xvfb server;
    ASSERT_FALSE(server.display().empty());
    CFRunLoopUseRealClock();
    // The host: its own connection and a window to put the editor into.
    Display* host = XOpenDisplay(nullptr);
    const Window parent =
        XCreateSimpleWindow(host, DefaultRootWindow(host), 0, 0, 500, 400, 0, 0, 0);
    XStoreName(host, parent, "host");
    XMapWindow(host, parent);
    XSync(host, False);
    ASSERT_NE(findWindow("host", 5), 0u);

    FakeUnit unit;
    AUCocoaUIBase* factory = viewFactory();
    ASSERT_NE(factory, nullptr);
    NSView* view = factory->uiViewForAudioUnit(unit.unit(), NSMakeSize(410, 320));
    dynamic_cast<NSObject*>(factory)->release();
    ASSERT_NE(view, nullptr);
    vrell::x11::ViewWindowOptions options;
    options.parent = parent;
    auto window = std::make_unique<ViewWindow>(view, options);

    Window root, reportedParent, *children = nullptr;
    unsigned count = 0;
    XSync(host, False);
    ASSERT_TRUE(XQueryTree(host, window->xid(), &root, &reportedParent, &children, &count));
    if (children != nullptr) {
        XFree(children);
    }
    EXPECT_EQ(reportedParent, parent);

    // The pointer reaches the editor once the X server shows it.
    ASSERT_TRUE(pumpUntil(*window, [&] {
        XWindowAttributes a{};
        return XGetWindowAttributes(host, window->xid(), &a) && a.map_state == IsViewable;
    })) << "the embedded editor was never shown";
    ASSERT_TRUE(xdotool("mousemove --window " + std::to_string(parent) + " 302 199 click 1"));
    EXPECT_TRUE(pumpUntil(*window, [&] { return unit.state().parameters[5] == 0.5f; }))
        << unit.state().parameters[5];

    // The host closes its window first: the editor notices and goes quietly.
    XDestroyWindow(host, parent);
    XSync(host, False);
    EXPECT_TRUE(pumpUntil(*window, [&] { return window->closeRequested(); }))
        << "the editor did not notice its parent window go";
    window.reset();
    XCloseDisplay(host);
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
}

TEST(WindowLoop, ServesWorkAndTimersThatOtherThreadsQueue) {
    Xvfb server;
    ASSERT_FALSE(server.display().empty());
    CFRunLoopUseRealClock();
    NSView* view = new NSView(NSMakeRect(0, 0, 100, 80));
    view->setWantsLayer(true);
    struct Shared {
        ViewWindow* window = nullptr;
        std::atomic<bool> blockRan{false}, timerFired{false}, gaveUp{false};
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    } shared;
    {
        ViewWindow window(view);
        shared.window = &window;
        CFRunLoopRef loop = CFRunLoopGetCurrent();
        // Nothing of the window's own is due: only the other thread's work can wake the loop.
        std::thread other([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            CFRunLoopPerformBlock(loop, kCFRunLoopDefaultMode, [&] { shared.blockRan = true; });
            CFRunLoopWakeUp(loop);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            CFRunLoopTimerContext context{0, &shared, nullptr, nullptr, nullptr};
            CFRunLoopTimerRef timer = CFRunLoopTimerCreate(
                nullptr, CFAbsoluteTimeGetCurrent() + 0.1, 0, 0, 0,
                [](CFRunLoopTimerRef, void* info) {
                    auto* sh = static_cast<Shared*>(info);
                    sh->timerFired = true;
                    sh->window->requestClose();
                },
                &context);
            CFRunLoopAddTimer(loop, timer, kCFRunLoopDefaultMode);
            CFRelease(timer);
        });
        // Only if the loop never wakes for them: end the test instead of hanging.
        std::thread guard([&] {
            std::unique_lock<std::mutex> lock(shared.mutex);
            if (!shared.done.wait_for(lock, std::chrono::seconds(10),
                                      [&] { return shared.finished; })) {
                shared.gaveUp = true;
                window.requestClose();
            }
        });
        window.run();
        {
            std::lock_guard<std::mutex> lock(shared.mutex);
            shared.finished = true;
        }
        shared.done.notify_all();
        other.join();
        guard.join();
    }
    EXPECT_TRUE(shared.blockRan);
    EXPECT_TRUE(shared.timerFired);
    EXPECT_FALSE(shared.gaveUp);
    view->release();
}

} // namespace
