// The one dump format of the editor front ends' parameter values, written by the headless
// editor's --dump and the window's --dump-on-exit alike.
#pragma once

#include "host/files/JsonWriter.h"

#include <AudioUnit/AudioUnit.h>

namespace vrell {

// Writes "parameters": [{"id", "symbol", "value"}, ...] in the table's order, a value the
// unit will not give as null, into the open object.
void writeParameters(JsonWriter& json, AudioUnit unit);

} // namespace vrell
