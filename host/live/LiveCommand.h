// `vrell live`: the effect live through JACK, with its editor.
#pragma once

#include "host/commands/Commands.h"

namespace vrell {

int liveCommand(const Arguments& args);

} // namespace vrell
