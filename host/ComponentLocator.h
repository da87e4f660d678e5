// Where vrell finds the effect bundle: --component PATH, else $VRELL_COMPONENT, else an
// OrvaneVrell.component beside the vrell binary, else the bundle of the build tree.
#pragma once

#include <string>

namespace vrell {

// Returns the bundle directory; throws UserError saying where it looked and how to point
// vrell at a bundle.
std::string locateComponent(const std::string& explicitPath);

} // namespace vrell
