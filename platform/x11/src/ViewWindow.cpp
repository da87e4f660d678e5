// The X11 side of the editor window: Xlib for the window and its events; the renderer keeps
// the layer tree drawn in a cairo image in our memory and redraws only what changed, and only
// those rectangles go to the window (shared memory where the server offers it, else
// XPutImage), after the frame is complete, so no half-drawn frame shows, and cairo keeps no
// per-display state that could outlive the window. No toolkit: one window, one image, and the
// calling thread's run loop between X events.
#include "VrellX11/ViewWindow.h"

#include <AppKit/AppKit.h>
#include <CoreFoundation/CFRunLoop.h>
#include <QuartzCore/CALayerRender.h>
#include <QuartzCore/QuartzCore.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <cairo.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace vrell::x11 {

namespace {

// The pace of a common display; repainting faster shows nothing more.
constexpr double kFrameInterval = 1.0 / 60.0;
// Two presses closer than this in time and space are one double click.
constexpr double kDoubleClickTime = 0.4;
constexpr int kDoubleClickDistance = 4;

// Whether the last X request failed (set by the handler below while it is installed).
bool gXRequestFailed = false;
int noteXError(Display*, XErrorEvent*) {
    gXRequestFailed = true;
    return 0;
}

} // namespace

NSEventModifierFlags modifierFlagsFromX11State(unsigned int state) {
    NSEventModifierFlags flags = 0;
    if (state & ShiftMask) {
        flags |= NSEventModifierFlagShift;
    }
    if (state & LockMask) {
        flags |= NSEventModifierFlagCapsLock;
    }
    // PC keyboards have no Command key: Control and Super stand in for it, Alt for Option.
    if (state & ControlMask) {
        flags |= NSEventModifierFlagCommand | NSEventModifierFlagControl;
    }
    if (state & Mod4Mask) {
        flags |= NSEventModifierFlagCommand;
    }
    if (state & Mod1Mask) {
        flags |= NSEventModifierFlagOption;
    }
    return flags;
}

struct ViewWindow::State {
    Display* display = nullptr;
    Window window = 0;
    Atom wmProtocols = 0, wmDelete = 0;
    cairo_surface_t* image = nullptr; // the frame, ARGB32 in the pixel layout of the visual
    XImage* ximage = nullptr;         // the same pixels as Xlib sees them
    XShmSegmentInfo shm{};            // where they live when the server shares them
    bool shared = false;
    GC gc = nullptr;
    CALayerRenderer renderer;
    std::vector<CAPixelRect> sent; // the rectangles of the last frame
    NSWindow* nsWindow = nullptr;
    NSView* view = nullptr;
    double scale = 1;
    int pixelsWide = 0, pixelsHigh = 0;
    bool embedded = false;

    int wakePipe[2] = {-1, -1};
    std::atomic<bool> closing{false};

    bool mustPaint = true; // exposed, or never painted
    double lastPaint = -1e9;
    std::uint64_t paints = 0;
    unsigned long checkedGeneration = 0; // the layers' change counter at the last look
    bool checkedWhileAnimating = false;

    // Double-click detection and the press a drag belongs to.
    bool buttonDown = false;
    Time lastPressTime = 0;
    int lastPressX = -1000, lastPressY = -1000;
    NSInteger clickCount = 1;

    NSPoint toWindowPoint(int x, int y) const {
        // X counts pixels down from the top; the window counts points up from the bottom. A
        // pixel stands for its centre, so the top row lies inside the view, as does column 0.
        return {(x + 0.5) / scale, (pixelsHigh - y - 0.5) / scale};
    }

    void send(NSEventType type, int x, int y, unsigned int xstate) {
        NSEvent* event = NSEvent::mouseEventWithType(
            type, toWindowPoint(x, y), modifierFlagsFromX11State(xstate),
            CFAbsoluteTimeGetCurrent(), nsWindow, clickCount);
        nsWindow->sendEvent(event);
    }

    void handle(XEvent& e) {
        switch (e.type) {
        case Expose:
            if (e.xexpose.count == 0) {
                mustPaint = true;
            }
            break;
        case ButtonPress:
            if (e.xbutton.button != Button1) {
                break;
            }
            if (e.xbutton.time - lastPressTime < static_cast<Time>(kDoubleClickTime * 1000) &&
                std::abs(e.xbutton.x - lastPressX) <= kDoubleClickDistance &&
                std::abs(e.xbutton.y - lastPressY) <= kDoubleClickDistance) {
                ++clickCount;
            } else {
                clickCount = 1;
            }
            lastPressTime = e.xbutton.time;
            lastPressX = e.xbutton.x;
            lastPressY = e.xbutton.y;
            buttonDown = true;
            send(NSEventTypeLeftMouseDown, e.xbutton.x, e.xbutton.y, e.xbutton.state);
            break;
        case MotionNotify: {
            if (!buttonDown) {
                break;
            }
            // Only the latest position of a burst matters: every mapping is absolute. Only
            // motions right behind this one merge, never across a release or a press.
            XEvent next;
            while (XPending(display) > 0) {
                XPeekEvent(display, &next);
                if (next.type != MotionNotify || next.xmotion.window != window) {
                    break;
                }
                XNextEvent(display, &e);
            }
            send(NSEventTypeLeftMouseDragged, e.xmotion.x, e.xmotion.y, e.xmotion.state);
            break;
        }
        case ButtonRelease:
            if (e.xbutton.button != Button1 || !buttonDown) {
                break;
            }
            buttonDown = false;
            send(NSEventTypeLeftMouseUp, e.xbutton.x, e.xbutton.y, e.xbutton.state);
            break;
        case ClientMessage:
            if (e.xclient.message_type == wmProtocols &&
                static_cast<Atom>(e.xclient.data.l[0]) == wmDelete) {
                closing = true;
            }
            break;
        case DestroyNotify:
            if (e.xdestroywindow.window == window) {
                // Someone else destroyed our window (an embedding host going away).
                window = 0;
                closing = true;
            }
            break;
        default:
            break;
        }
    }

    void pumpX() {
        while (window != 0 && XPending(display) > 0) {
            XEvent e;
            XNextEvent(display, &e);
            handle(e);
        }
    }

    // Sends the frame's changed rectangles (all of it after an exposure) to the server.
    void put(const std::vector<CAPixelRect>& rects) {
        for (const CAPixelRect& r : rects) {
            const auto w = static_cast<unsigned>(r.width), h = static_cast<unsigned>(r.height);
            if (shared) {
                XShmPutImage(display, window, gc, ximage, r.x, r.y, r.x, r.y, w, h, False);
            } else {
                XPutImage(display, window, gc, ximage, r.x, r.y, r.x, r.y, w, h);
            }
        }
        // The server reads shared pixels when it gets to the request: wait for it, so that the
        // next frame never draws into pixels still being shown.
        if (shared) {
            XSync(display, False);
        } else {
            XFlush(display);
        }
    }

    // Repaints when the picture changed and a frame interval has passed; returns whether a
    // later frame is still owed (so the caller wakes up for it). The layers' change counter
    // says when to look; the renderer says what really differs (the waveform is rebuilt 25
    // times a second, mostly into the same path) and draws only that.
    bool paintIfChanged() {
        CALayer* root = view->layer();
        if (image == nullptr || window == 0 || root == nullptr) {
            return false;
        }
        const CFAbsoluteTime now = CFAbsoluteTimeGetCurrent();
        const bool animating = CALayerTreeIsAnimating(root, now);
        const unsigned long generation = CALayerTreeGeneration();
        if (!mustPaint && generation == checkedGeneration && !animating && !checkedWhileAnimating) {
            return false;
        }
        if (now - lastPaint < kFrameInterval) {
            return true;
        }
        const std::vector<CAPixelRect>& changed =
            renderer.render(root, image, view->bounds(), scale, now);
        checkedGeneration = generation;
        checkedWhileAnimating = animating;
        if (changed.empty() && !mustPaint) {
            return animating;
        }
        sent = mustPaint ? std::vector<CAPixelRect>{{0, 0, pixelsWide, pixelsHigh}} : changed;
        put(sent);
        lastPaint = now;
        mustPaint = false;
        ++paints;
        return animating;
    }

    // The frame's pixels, shared with the server through the MIT-SHM extension when it offers
    // it and accepts our segment (a local server); else in our memory, copied by XPutImage.
    void makeImage(Visual* visual, int depth, bool mayShare) {
        const auto w = static_cast<unsigned>(pixelsWide), h = static_cast<unsigned>(pixelsHigh);
        const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, pixelsWide);
        if (mayShare && XShmQueryExtension(display)) {
            ximage = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap,
                                     nullptr, &shm, w, h);
            if (ximage != nullptr && ximage->bytes_per_line == stride &&
                ximage->bits_per_pixel == 32) {
                shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(stride) * h, IPC_CREAT | 0600);
                if (shm.shmid >= 0) {
                    void* at = shmat(shm.shmid, nullptr, 0);
                    // shmat says "failed" with the address -1.
                    const bool mapped = reinterpret_cast<std::intptr_t>(at) != -1;
                    shm.shmaddr = mapped ? static_cast<char*>(at) : nullptr;
                    if (mapped) {
                        shm.readOnly = False;
                        // A remote server refuses the segment with an error, not a result.
                        gXRequestFailed = false;
                        XSync(display, False);
                        const auto previous = XSetErrorHandler(noteXError);
                        const bool attached = XShmAttach(display, &shm) != 0;
                        XSync(display, False);
                        XSetErrorHandler(previous);
                        shared = attached && !gXRequestFailed;
                    }
                    // Gone once both sides let go; nothing is left over if we die.
                    shmctl(shm.shmid, IPC_RMID, nullptr);
                    if (!shared && mapped) {
                        shmdt(shm.shmaddr);
                    }
                }
            }
            if (shared) {
                ximage->data = shm.shmaddr;
                image = cairo_image_surface_create_for_data(
                    reinterpret_cast<unsigned char*>(shm.shmaddr), CAIRO_FORMAT_RGB24, pixelsWide,
                    pixelsHigh, stride);
            } else if (ximage != nullptr) {
                XDestroyImage(ximage);
                ximage = nullptr;
            }
        }
        if (!shared) {
            image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, pixelsWide, pixelsHigh);
            ximage = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0,
                                  reinterpret_cast<char*>(cairo_image_surface_get_data(image)), w,
                                  h, 32, cairo_image_surface_get_stride(image));
        }
        // The pixels are words in this machine's order; Xlib swaps them if the server differs.
        const unsigned one = 1;
        ximage->byte_order =
            *reinterpret_cast<const unsigned char*>(&one) == 1 ? LSBFirst : MSBFirst;
    }

    void destroyImage() {
        if (ximage != nullptr) {
            ximage->data = nullptr; // cairo's or the shared memory, let go of below
            XDestroyImage(ximage);
            ximage = nullptr;
        }
        if (image != nullptr) {
            cairo_surface_destroy(image);
            image = nullptr;
        }
        if (shared) {
            XShmDetach(display, &shm);
            XSync(display, False);
            shmdt(shm.shmaddr);
            shared = false;
        }
    }

    void onePass() {
        pumpX();
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
    }
};

namespace {
// The name in both the old property and the one window managers read as UTF-8.
void storeTitle(ViewWindow::State& s, const std::string& title) {
    XStoreName(s.display, s.window, title.c_str());
    const Atom utf8 = XInternAtom(s.display, "UTF8_STRING", False);
    XChangeProperty(s.display, s.window, XInternAtom(s.display, "_NET_WM_NAME", False), utf8, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title.c_str()),
                    static_cast<int>(title.size()));
}
} // namespace

ViewWindow::ViewWindow(NSView* view, const ViewWindowOptions& options) : state_(new State) {
    State& s = *state_;
    // The pipe that wakes run() from any thread or a signal handler.
    if (pipe(s.wakePipe) != 0) {
        throw std::runtime_error(std::string("cannot make the window's wake-up pipe: ") +
                                 std::strerror(errno));
    }
    for (int fd : s.wakePipe) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    s.display = XOpenDisplay(options.display.empty() ? nullptr : options.display.c_str());
    if (s.display == nullptr) {
        close(s.wakePipe[0]);
        close(s.wakePipe[1]);
        throw std::runtime_error(
            "cannot open the X display" +
            (options.display.empty() ? std::string(" (is DISPLAY set?)") : " " + options.display));
    }
    s.scale = options.scale > 0 ? options.scale : 1;
    s.view = view;
    view->retain();
    const NSRect frame = view->frame();
    s.pixelsWide = std::max(1, static_cast<int>(std::ceil(frame.size.width * s.scale)));
    s.pixelsHigh = std::max(1, static_cast<int>(std::ceil(frame.size.height * s.scale)));

    s.nsWindow = new NSWindow(NSRect{{0, 0}, frame.size});
    s.nsWindow->setContentView(view);

    const int screen = DefaultScreen(s.display);
    s.embedded = options.parent != 0;
    const Window parent = s.embedded ? options.parent : RootWindow(s.display, screen);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(s.display, screen);
    attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | Button1MotionMask |
                            StructureNotifyMask;
    s.window = XCreateWindow(s.display, parent, 0, 0, static_cast<unsigned>(s.pixelsWide),
                             static_cast<unsigned>(s.pixelsHigh), 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWBackPixel | CWEventMask, &attributes);

    // The view has one size: tell the window manager not to offer others.
    XSizeHints* hints = XAllocSizeHints();
    hints->flags = PMinSize | PMaxSize;
    hints->min_width = hints->max_width = s.pixelsWide;
    hints->min_height = hints->max_height = s.pixelsHigh;
    XSetWMNormalHints(s.display, s.window, hints);
    XFree(hints);

    storeTitle(s, options.title);
    XClassHint* classHint = XAllocClassHint();
    char resName[] = "vrell";
    char resClass[] = "OrvaneVrell";
    classHint->res_name = resName;
    classHint->res_class = resClass;
    XSetClassHint(s.display, s.window, classHint);
    XFree(classHint);
    s.wmProtocols = XInternAtom(s.display, "WM_PROTOCOLS", False);
    s.wmDelete = XInternAtom(s.display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(s.display, s.window, &s.wmDelete, 1);

    // cairo's ARGB32 is what a 24- or 32-bit TrueColor visual with the usual masks holds.
    Visual* visual = DefaultVisual(s.display, screen);
    const int depth = DefaultDepth(s.display, screen);
    if ((depth != 24 && depth != 32) || visual->red_mask != 0xFF0000 ||
        visual->green_mask != 0xFF00 || visual->blue_mask != 0xFF) {
        XDestroyWindow(s.display, s.window);
        XCloseDisplay(s.display);
        s.view->release();
        s.nsWindow->release();
        close(s.wakePipe[0]);
        close(s.wakePipe[1]);
        throw std::runtime_error("the X display needs a 24-bit true-colour visual");
    }
    s.makeImage(visual, depth, options.sharedMemory);
    s.gc = XCreateGC(s.display, s.window, 0, nullptr);
    XMapWindow(s.display, s.window);
    XFlush(s.display);
}

ViewWindow::~ViewWindow() {
    State& s = *state_;
    // The view leaves the window first, so it stops its timer while everything still exists.
    s.view->removeFromSuperview();
    s.view->release();
    s.nsWindow->release();
    // Let the autoreleased leftovers of the last events go while the view's code is loaded.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
    s.destroyImage();
    if (s.gc != nullptr) {
        XFreeGC(s.display, s.gc);
    }
    if (s.window != 0) {
        XDestroyWindow(s.display, s.window);
    }
    XCloseDisplay(s.display);
    for (int fd : s.wakePipe) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

unsigned long ViewWindow::xid() const {
    return state_->window;
}
NSWindow* ViewWindow::window() const {
    return state_->nsWindow;
}
bool ViewWindow::closeRequested() const {
    return state_->closing.load();
}
std::uint64_t ViewWindow::paintCount() const {
    return state_->paints;
}
std::vector<CAPixelRect> ViewWindow::lastPaintedRects() const {
    return state_->sent;
}
bool ViewWindow::sharesMemoryWithServer() const {
    return state_->shared;
}

void ViewWindow::setTitle(const std::string& title) {
    storeTitle(*state_, title);
    XFlush(state_->display);
}

void ViewWindow::requestClose() {
    state_->closing = true;
    if (state_->wakePipe[1] >= 0) {
        const char byte = 1;
        // Only async-signal-safe calls here; a full pipe already holds a wake-up.
        (void)!write(state_->wakePipe[1], &byte, 1);
    }
}

void ViewWindow::idle() {
    State& s = *state_;
    s.onePass();
    s.paintIfChanged();
}

void ViewWindow::run() {
    State& s = *state_;
    const int xfd = ConnectionNumber(s.display);
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    // The run loop itself does the waiting, so timers and work that other threads add to it
    // are served on time; this thread only watches the X connection and the close pipe and
    // stops the wait when either has something, then lets the loop read it first.
    std::mutex mutex;
    std::condition_variable read;
    std::uint64_t pumped = 0;
    bool watching = true;
    std::thread watcher([&] {
        for (;;) {
            std::uint64_t seen;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (!watching) {
                    return;
                }
                seen = pumped;
            }
            pollfd fds[2] = {{xfd, POLLIN, 0}, {s.wakePipe[0], POLLIN, 0}};
            if (poll(fds, s.wakePipe[0] >= 0 ? 2 : 1, -1) < 0 && errno == EINTR) {
                continue;
            }
            if (fds[1].revents & POLLIN) {
                char drain[16];
                while (::read(s.wakePipe[0], drain, sizeof drain) > 0) {
                }
            }
            const bool hungUp = (fds[0].revents & (POLLERR | POLLHUP)) != 0;
            if (hungUp) {
                // The X server went away: nothing left to show.
                s.closing = true;
            }
            CFRunLoopStop(loop);
            if (hungUp) {
                return;
            }
            std::unique_lock<std::mutex> lock(mutex);
            read.wait(lock, [&] { return pumped != seen || !watching; });
        }
    });

    while (!s.closing) {
        s.onePass();
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++pumped;
        }
        read.notify_all();
        const bool frameOwed = s.paintIfChanged();
        if (s.closing) {
            break;
        }
        if (XPending(s.display) > 0) {
            continue;
        }
        // Wait in the run loop until the next timer (it returns after firing it, so its
        // changes get painted), the next owed frame, work from another thread, or the watcher.
        const CFAbsoluteTime now = CFAbsoluteTimeGetCurrent();
        double wait = 1e6;
        const CFAbsoluteTime nextTimer = CFRunLoopGetNextTimerFireDate(loop, kCFRunLoopDefaultMode);
        if (nextTimer > 0) {
            wait = std::max(0.0, nextTimer - now);
        }
        if (frameOwed) {
            wait = std::min(wait, std::max(0.0, s.lastPaint + kFrameInterval - now));
        }
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, wait, true);
    }

    {
        std::lock_guard<std::mutex> lock(mutex);
        watching = false;
    }
    read.notify_all();
    if (s.wakePipe[1] >= 0) {
        const char byte = 1;
        (void)!write(s.wakePipe[1], &byte, 1);
    }
    watcher.join();
}

} // namespace vrell::x11
