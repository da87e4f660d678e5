// Preset files: the effect's class-info dictionary (its saved state) as an XML property list,
// the platform's .aupreset format. Files are checked before the component sees them, so a
// truncated or foreign preset is refused with a reason and nothing is rendered.
#pragma once

#include "CFSupport.h"
#include "Component.h"

#include <string>

namespace vrell {

// Reads and checks a preset for the component described by `expected`; throws UserError
// naming the file and what is wrong with it.
CFOwned<CFDictionaryRef> readPresetFile(const std::string& path,
                                        const AudioComponentDescription& expected);

// Restores the state; a refusal by the component is the file's fault (UserError).
void applyPreset(Instance& instance, CFDictionaryRef preset, const std::string& path);

// The instance's current class info; `name` (when not empty) replaces the preset name.
CFOwned<CFDictionaryRef> copyClassInfo(Instance& instance, const std::string& name = {});

void writePresetFile(const std::string& path, CFDictionaryRef preset); // atomic

std::string presetName(CFDictionaryRef preset);

} // namespace vrell
