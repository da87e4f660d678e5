// A private X server for the tests that open windows: Xvfb on a display it picks itself, with
// $DISPLAY pointing at it for the life of the object, so that tests neither need nor disturb
// the user's display and parallel test programs never collide; and xdotool to drive it.
#pragma once

#include <string>
#include <sys/types.h>

namespace vrelltest {

class Xvfb {
  public:
    Xvfb();  // starts the server; display() is empty when it could not start
    ~Xvfb(); // stops it and restores $DISPLAY
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    const std::string& display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
    std::string oldDisplay_;
    bool hadDisplay_ = false;
};

// Runs xdotool with `arguments` (split by the shell) on the current $DISPLAY; true on success.
bool xdotool(const std::string& arguments);
// The X window whose name is `title`, waiting up to `seconds` for it to appear; 0 if none.
unsigned long findWindow(const std::string& title, double seconds);

} // namespace vrelltest
