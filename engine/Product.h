// Who the effect is to hosts: the component's codes, names, version and bundle identifiers.
// The shell's bundle description, the host tool, the editor, presets and the LV2 build read
// them here. The version itself comes from the build (engine/Version.h, made from project()).
#pragma once

#include "engine/Version.h"

#include <cstdint>

namespace product {
inline constexpr const char* kName = "Orvane Vrell";
inline constexpr const char* kComponentName = "Orvane: Vrell"; // "Manufacturer: Name"
inline constexpr const char* kManufacturerName = "Orvane";
// Packed as the platform packs it: major.minor.revision in the upper three bytes' order.
inline constexpr std::uint32_t kVersion =
    (kVersionMajor << 16) | (kVersionMinor << 8) | kVersionPatch;
static_assert(kVersionMinor < 256 && kVersionPatch < 256, "a version part fits its byte");
// The home page, and the base every published URI starts from.
inline constexpr char kHomepage[] = "https://orvane.com";

// Four-character codes, as the platform writes them.
inline constexpr std::uint32_t kType = 0x61756678;         // 'aufx', an effect
inline constexpr std::uint32_t kSubtype = 0x5672656C;      // 'Vrel'
inline constexpr std::uint32_t kManufacturer = 0x4F72766E; // 'Orvn'
inline constexpr const char* kTypeCode = "aufx";
inline constexpr const char* kSubtypeCode = "Vrel";
inline constexpr const char* kManufacturerCode = "Orvn";

inline constexpr const char* kBundleIdentifier = "com.orvane.audiounit.vrell";
inline constexpr const char* kViewBundleIdentifier = "com.orvane.audiounit.vrell.view";
inline constexpr const char* kViewFactoryClass = "OrvaneVrell_CocoaViewFactory";
inline constexpr const char* kFactoryFunction = "OrvaneVrellFactory";

// The second component of the bundle: the same effect with a key input (a side chain on input
// element 1) for the follower; its own subtype, so that hosts and saved states tell the two
// apart.
inline constexpr std::uint32_t kKeySubtype = 0x5672654B; // 'VreK'
inline constexpr const char* kKeySubtypeCode = "VreK";
inline constexpr const char* kKeyName = "Orvane Vrell Key";
inline constexpr const char* kKeyComponentName = "Orvane: Vrell Key";
inline constexpr const char* kKeyFactoryFunction = "OrvaneVrellKeyFactory";
} // namespace product
