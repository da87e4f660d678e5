// A private X server (Xvfb) for the UI tests, started once per test program and stopped at
// its end, so that the tests neither need nor disturb the user's display.
#pragma once

#include <string>

namespace lv2ui_test {

// Starts Xvfb on a free display and points $DISPLAY at it. Returns false when no server could
// be started (Xvfb missing).
bool startPrivateX(std::string* error);
void stopPrivateX();

} // namespace lv2ui_test
