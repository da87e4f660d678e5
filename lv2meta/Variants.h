// The plug-ins of the LV2 bundle (the three 1.0 ones, then the two with a key input), their
// URIs and file names. The plug-in, the UI, the
// Turtle and preset generators and the tests all read this, so a URI is written down once;
// every URI is the product's LV2 base with a suffix.
#pragma once

#include "engine/Product.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vrell::lv2 {

// A string made at compile time, so that a URI built from the base is still a constant that
// a descriptor can point at.
template <std::size_t N> struct ConstantText {
    char chars[N]{};
    constexpr const char* c_str() const { return chars; }
};

template <std::size_t A, std::size_t B>
constexpr ConstantText<A + B - 1> joined(const char (&a)[A], const char (&b)[B]) {
    ConstantText<A + B - 1> text;
    for (std::size_t i = 0; i + 1 < A; ++i)
        text.chars[i] = a[i];
    for (std::size_t i = 0; i < B; ++i)
        text.chars[A - 1 + i] = b[i];
    return text;
}

inline constexpr const char* kBundleName = "orvane-vrell.lv2";
inline constexpr const char* kBinaryName = "orvane-vrell.so";
inline constexpr const char* kPluginTurtle = "orvane-vrell.ttl";
inline constexpr const char* kPresetTurtle = "presets.ttl";

// The project's URI; the plug-ins, the UI and the presets hang off it.
inline constexpr auto kUriBaseText = joined(product::kHomepage, "/lv2/vrell");
inline constexpr const char* kUriBase = kUriBaseText.c_str();
// The editor (an X11 UI) shared by the plug-ins, when the build has it.
inline constexpr auto kUiUriText = joined(kUriBaseText.chars, "#ui");
inline constexpr const char* kUiUri = kUiUriText.c_str();
inline constexpr const char* kUiBinaryName = "orvane-vrell-ui.so";

struct Variant {
    const char* uri;
    const char* key;   // the URI's fragment, also the prefix of the variant's group and presets
    const char* label; // appended to the product name for hosts
    std::uint32_t inputs;
    std::uint32_t outputs;
    // A key input of as many channels as the input feeds the follower (its ports, and the
    // envelope output, come after every port of the plain layout).
    bool keyed = false;
};

inline constexpr auto kMonoUri = joined(kUriBaseText.chars, "#mono");
inline constexpr auto kMonoStereoUri = joined(kUriBaseText.chars, "#mono_stereo");
inline constexpr auto kStereoUri = joined(kUriBaseText.chars, "#stereo");
inline constexpr auto kMonoKeyUri = joined(kUriBaseText.chars, "#mono_key");
inline constexpr auto kStereoKeyUri = joined(kUriBaseText.chars, "#stereo_key");

// In the order of the descriptors' indices, which hosts may keep: new ones go at the end.
inline constexpr std::array<Variant, 5> kVariants{{
    {kMonoUri.c_str(), "mono", "Mono", 1, 1},
    {kMonoStereoUri.c_str(), "mono_stereo", "Mono to Stereo", 1, 2},
    {kStereoUri.c_str(), "stereo", "Stereo", 2, 2},
    {kMonoKeyUri.c_str(), "mono_key", "Mono, Key Input", 1, 1, true},
    {kStereoKeyUri.c_str(), "stereo_key", "Stereo, Key Input", 2, 2, true},
}};

// Each factory preset exists once per plug-in, since a preset applies to one plug-in.
inline std::string presetUri(const Variant& v, const char* presetKey) {
    return std::string(kUriBase) + "/presets#" + v.key + "_" + presetKey;
}

} // namespace vrell::lv2
