// User presets for LV2 hosts: a preset bundle of its own under ~/.lv2 (where Ardour, Carla,
// jalv and every lilv host look), holding the effect's values by parameter symbol for the
// three plug-ins, in the Turtle the factory presets are written in (lv2meta/PresetTurtle.h).
#pragma once

#include "engine/Parameters.h"
#include "host/client/CFSupport.h"
#include "host/client/Component.h"

#include <string>
#include <vector>

namespace vrell {

// A preset name made safe for a folder name: letters, digits, '-', '_' and '.' stay, any
// other run of characters becomes one '_'; no leading dot; "preset" when nothing is left.
std::string lv2BundleStem(const std::string& name);

// The folder ~/.lv2 ($HOME/.lv2); throws UserError when $HOME is not set.
std::string userLv2Directory();

// Writes the bundle DIR/STEM.preset.lv2 (manifest.ttl and STEM.ttl) labelled `name`; returns
// its folder. A folder there that vrell did not write is someone else's: refused unless
// `force`. One that vrell wrote is replaced. Throws UserError.
std::string writeLv2Preset(const std::string& directory, const std::string& name,
                           const float (&values)[kNumberOfParameters], bool force);

// The values of a preset bundle vrell wrote under `directory` whose label is `name` in any
// case; false when there is none.
bool readLv2Preset(const std::string& directory, const std::string& name,
                   float (&values)[kNumberOfParameters]);

// --preset's reading: a preset file or factory preset (readPresetFile), else a user LV2 preset
// of that label in ~/.lv2, as the component's own state; the file's error when neither is.
CFOwned<CFDictionaryRef> readAnyPreset(const Component& component, const std::string& pathOrName);

} // namespace vrell
