// The subcommands; each takes its own arguments (after the subcommand's name) and returns
// the exit status. Errors leave as UserError or ComponentError, which main turns into a
// message and status.
#pragma once

#include <string>
#include <vector>

namespace vrell {

using Arguments = std::vector<std::string>;

int renderCommand(const Arguments& args);
int infoCommand(const Arguments& args);
int validateCommand(const Arguments& args);
int presetCommand(const Arguments& args);
int demoCommand(const Arguments& args);
int versionCommand(const Arguments& args);

// Warnings and notes, silenced by --quiet; errors always go out.
void warn(const std::string& message);
void setQuiet(bool quiet);
bool quiet();
// How the user started vrell ("vrell" when found on PATH, else the path typed, such as
// ./build/host/vrell), for commands printed to be pasted back.
void setInvokedAs(const std::string& argv0);
const std::string& invokedAs();

} // namespace vrell
