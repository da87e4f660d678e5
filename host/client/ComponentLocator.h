// Where vrell finds the effect bundle: --component PATH, else $VRELL_COMPONENT, else, relative
// to the vrell binary itself, an OrvaneVrell.component beside it, the one the install rules put
// under lib/orvane-vrell, or the one the build tree lays out. No absolute path is compiled in,
// so an installed tree works wherever it is moved and never reaches back into a build tree.
#pragma once

#include <string>

namespace vrell {

// Returns the bundle directory; throws UserError saying where it looked and how to point
// vrell at a bundle.
std::string locateComponent(const std::string& explicitPath);

// The real directory of the running binary: a symbolic link to vrell (say in ~/bin) still
// finds the tree vrell belongs to. Empty when it cannot be read.
std::string executableDirectory();

bool isDirectory(const std::string& path);

} // namespace vrell
