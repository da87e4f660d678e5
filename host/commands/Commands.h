// The subcommands; each takes its own arguments (after the subcommand's name) and returns
// the exit status. Errors leave as UserError or ComponentError, which main turns into a
// message and status.
#pragma once

#include "host/Messages.h"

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

} // namespace vrell
