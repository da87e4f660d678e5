// What every windowed front end of vrell does to show the effect's editor: the --scale
// option's range, the screen's backing scale, the view from the effect's factory and the X11
// window that holds it.
#pragma once

#include "host/Args.h"

#include <AudioUnit/AudioUnit.h>
#include <VrellX11/ViewWindow.h>

#include <memory>
#include <string>

namespace vrell {

// --scale for a window: 0.5 to 4, 1 when absent.
double parseWindowScale(const ParsedArgs& args);

// Sets the screen's backing scale, asks the effect for its view and shows it in a new window
// titled with the product's name; the window holds the view. When no window can be opened,
// throws UserError with `noDisplayHint` ("without a display use ...") appended.
std::unique_ptr<x11::ViewWindow> openEditorWindow(AudioUnit unit, double scale,
                                                  const std::string& noDisplayHint);

} // namespace vrell
