// An X11 window that shows one NSView tree at its size and feeds it the mouse.
//
// Shared by the host tool's editor (a top-level window with its own wait loop) and by plug-in
// UIs that live inside a host's window and are driven from the host's idle callback. Either
// way the run loop of the calling thread runs on the real-time clock: timers, listener
// deliveries and animations happen at their dates, and the window is repainted only when the
// drawn picture changed, at most once per display frame, and only where it changed.
//
// Mouse buttons become left-mouse events in window coordinates (origin bottom-left, points).
// Modifiers: Super or Control count as Command, Alt as Option, Shift as Shift.
#pragma once

#include <AppKit/NSEvent.h>
#include <QuartzCore/CALayerRender.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class NSView;
class NSWindow;

namespace vrell::x11 {

struct ViewWindowOptions {
    std::string title = "Orvane Vrell";
    // An X window to embed into (the host's parent window); 0 makes a top-level window.
    unsigned long parent = 0;
    // Pixels per point.
    double scale = 1;
    // The display to open; empty uses $DISPLAY.
    std::string display;
    // Whether frames may go through memory shared with the X server (MIT-SHM), where the
    // server offers it; otherwise, and over a remote display, they are copied with XPutImage.
    bool sharedMemory = true;
};

// Maps the X modifier state (ShiftMask, ControlMask, Mod1Mask, Mod4Mask...) to NSEvent flags.
NSEventModifierFlags modifierFlagsFromX11State(unsigned int state);

class ViewWindow {
  public:
    // Opens the display and maps a window of the view's size; the view (retained) becomes the
    // content view of an NSWindow. Throws std::runtime_error when no display can be opened.
    ViewWindow(NSView* view, const ViewWindowOptions& options = {});
    // Removes the view from its window, releases it and closes the X window and display.
    ~ViewWindow();
    ViewWindow(const ViewWindow&) = delete;
    ViewWindow& operator=(const ViewWindow&) = delete;

    // The X window id (for embedding hosts and tests).
    unsigned long xid() const;
    NSWindow* window() const;

    // One step that never waits, for a host's idle callback: handles the pending X events,
    // runs one pass of the run loop and repaints when the picture changed.
    void idle();
    // Runs until the window is closed (window manager, requestClose, or a signal that calls
    // requestClose). Sleeps in the run loop until the next X event, timer date or display
    // frame, or work that another thread queues on the loop (CFRunLoopPerformBlock with
    // CFRunLoopWakeUp); a timer that another thread adds fires at its date.
    void run();
    // Asks run() to return; safe from any thread and from a signal handler.
    void requestClose();
    // Renames the window (UTF-8); on the window's own thread, as its run loop's callbacks are.
    void setTitle(const std::string& title);
    bool closeRequested() const;

    // Frames painted so far, the rectangles (pixels, origin top-left) that the last one sent
    // to the server, and whether they go through shared memory (for tests and diagnostics).
    std::uint64_t paintCount() const;
    std::vector<CAPixelRect> lastPaintedRects() const;
    bool sharesMemoryWithServer() const;

    struct State;

  private:
    std::unique_ptr<State> state_;
};

} // namespace vrell::x11
