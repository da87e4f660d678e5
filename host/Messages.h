// What every part of vrell says besides its results: warnings and notes (silenced by --quiet)
// and the name it was started by. main defines them.
#pragma once

#include <string>

namespace vrell {

// Warnings and notes, silenced by --quiet; errors always go out.
void warn(const std::string& message);
void setQuiet(bool quiet);
bool quiet();
// How the user started vrell ("vrell" when found on PATH, else the path typed, such as
// ./build/host/vrell), for commands printed to be pasted back.
void setInvokedAs(const std::string& argv0);
const std::string& invokedAs();

} // namespace vrell
