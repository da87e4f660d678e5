// Who the effect is to hosts: the component's codes, names, version and bundle identifiers.
// The shell's bundle description, the host tool, presets and the LV2 build read them here.
#pragma once

#include <cstdint>

namespace product {
inline constexpr const char* kName = "Orvane Vrell";
inline constexpr const char* kComponentName = "Orvane: Vrell"; // "Manufacturer: Name"
inline constexpr const char* kManufacturerName = "Orvane";
inline constexpr std::uint32_t kVersion = 0x00010000; // 1.0.0, packed major.minor.revision
inline constexpr const char* kVersionString = "1.0.0";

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
} // namespace product
