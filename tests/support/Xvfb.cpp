// Starting and stopping Xvfb, and running xdotool.
#include "tests/support/Xvfb.h"

#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vrelltest {

// Starts an X server as a child process, learns its display number through a pipe and points
// DISPLAY at it; the destructor undoes both. The constructor blocks until the number has arrived
// or the pipe is closed, so clients can connect once it returns with a non-empty display().
// xdotool and findWindow take the display from the environment, so they reach this server only
// while the object lives.
Xvfb::Xvfb() {
    const char* old = std::getenv("DISPLAY");
    hadDisplay_ = old != nullptr;
    oldDisplay_ = old ? old : "";
    int fds[2];
    if (pipe(fds) != 0) {
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        // -displayfd: the server picks a free display and writes its number to the pipe.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
               "tcp", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent has to drop its copy of the write end, or the read below would never see end of
    // file when the server fails to start.
    close(fds[1]);
    if (pid_ < 0) {
        close(fds[0]);
        return;
    }
    char buffer[32] = {};
    size_t got = 0;
    // The number may come in pieces, so reading goes on up to the newline. The last byte stays
    // zero to end the string for atoi: "99\n" becomes display ":99".
    while (got < sizeof buffer - 1) {
        const ssize_t n = read(fds[0], buffer + got, sizeof buffer - 1 - got);
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
        if (std::memchr(buffer, '\n', got) != nullptr) {
            break;
        }
    }
    close(fds[0]);
    const int number = std::atoi(buffer);
    // Without a leading digit DISPLAY stays as it was, but pid_ is kept so that the destructor
    // still collects the child.
    if (got == 0 || buffer[0] < '0' || buffer[0] > '9') {
        return;
    }
    display_ = ":" + std::to_string(number);
    setenv("DISPLAY", display_.c_str(), 1);
}

Xvfb::~Xvfb() {
    // pid_ is -1 when pipe or fork failed, and kill with -1 would signal every process the user
    // may signal.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (hadDisplay_) {
        setenv("DISPLAY", oldDisplay_.c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
}

bool xdotool(const std::string& arguments) {
    const std::string command = "xdotool " + arguments + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

unsigned long findWindow(const std::string& title, double seconds) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return 0;
    }
    unsigned long found = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (found == 0 && std::chrono::steady_clock::now() < end) {
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        // Lists only the direct children of the root window, so a window that a window manager has
        // put inside a frame is not found.
        if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count && found == 0; ++i) {
                char* name = nullptr;
                if (XFetchName(display, children[i], &name) && name != nullptr) {
                    XWindowAttributes attributes;
                    // A window can exist and have its name before it is shown, so it must be
                    // viewable too.
                    if (title == name && XGetWindowAttributes(display, children[i], &attributes) &&
                        attributes.map_state == IsViewable) {
                        found = children[i];
                    }
                    XFree(name);
                }
            }
            if (children != nullptr) {
                XFree(children);
            }
        }
        if (found == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    XCloseDisplay(display);
    return found;
}

} // namespace vrelltest
