// Preset files: the effect's class-info dictionary (its saved state) as an XML property list,
// the platform's .aupreset format. Files are checked before the component sees them, so a
// truncated or foreign preset is refused with a reason and nothing is rendered.
#pragma once

#include "host/client/CFSupport.h"
#include "host/client/Component.h"

#include <string>
#include <vector>

namespace vrell {

// Reads and checks a preset for the component described by `expected`; throws UserError
// naming the file and what is wrong with it. `pathOrName` is a file, or the name of a factory
// preset (findPreset).
CFOwned<CFDictionaryRef> readPresetFile(const std::string& pathOrName,
                                        const AudioComponentDescription& expected);

// The same settings for another component of the bundle (the key component takes the
// effect's presets): a copy whose subtype is `subtype`.
CFOwned<CFDictionaryRef> presetForSubtype(CFDictionaryRef preset, OSType subtype);

struct FactoryPresetFile {
    std::string name; // as the file names itself
    std::string path;
};

// Where the factory presets are: $VRELL_PRESETS, else the folder of the build tree or of the
// installed tree beside the vrell binary (../presets/aupreset, ../share/orvane-vrell/presets).
// Empty when there is none.
std::string factoryPresetDirectory();
// The factory presets there, by name.
std::vector<FactoryPresetFile> factoryPresets();

// A path that exists, or one that looks like a path (a '/' or an .aupreset ending), is kept;
// anything else is the name of a factory preset in any case, whose file is returned. An
// unknown name is a UserError listing the factory presets.
std::string findPreset(const std::string& pathOrName);

// Restores the state; a refusal by the component is the file's fault (UserError). Values
// outside their parameter's range are kept as the effect keeps them, with a warning (as for
// --set) unless `warnOutsideRange` is false.
void applyPreset(Instance& instance, CFDictionaryRef preset, const std::string& path,
                 bool warnOutsideRange = true);

// The instance's current class info; `name` (when not empty) replaces the preset name.
CFOwned<CFDictionaryRef> copyClassInfo(Instance& instance, const std::string& name = {});

void writePresetFile(const std::string& path, CFDictionaryRef preset); // atomic

std::string presetName(CFDictionaryRef preset);

} // namespace vrell
