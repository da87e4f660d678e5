// Writes the factory presets from the one list: as LV2 presets (presets.ttl in the bundle)
// and as .aupreset files for the component, the component's saved-state dictionary as an
// XML property list, made with the platform's property-list calls.
//   vrell_presets LV2_BUNDLE_DIR AUPRESET_DIR
#include "engine/Parameters.h"
#include "engine/Product.h"
#include "lv2meta/PresetTurtle.h"
#include "lv2meta/TurtleFormat.h"
#include "lv2meta/Variants.h"
#include "presets/FactoryPresets.h"

#include <AudioUnit/AudioUnitProperties.h>
#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vrell::presets::FactoryPreset;
using vrell::presets::kFactoryPresets;
using vrell::presets::presetValue;

// Owns one Core Foundation reference.
template <typename Ref> struct Owned {
    explicit Owned(Ref r) : ref(r) {}
    ~Owned() {
        if (ref != nullptr) CFRelease(ref);
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Ref ref;
};

void putBigEndian(std::vector<UInt8>& bytes, std::uint32_t word) {
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<UInt8>((word >> shift) & 0xFF));
}

// The saved state's "data", as the component writes it for its one element with parameters
// (global scope, element 0): the scope, the element, the count, then (identifier, value bits).
std::vector<UInt8> stateData(const FactoryPreset& preset) {
    std::vector<UInt8> bytes;
    putBigEndian(bytes, kAudioUnitScope_Global);
    putBigEndian(bytes, 0);
    putBigEndian(bytes, kNumberOfParameters);
    for (std::uint32_t id = 0; id < kNumberOfParameters; ++id) {
        const float value = presetValue(preset, id);
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        putBigEndian(bytes, id);
        putBigEndian(bytes, bits);
    }
    return bytes;
}

void setNumber(CFMutableDictionaryRef dict, const char* key, SInt32 value) {
    const Owned<CFStringRef> k(CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8));
    const Owned<CFNumberRef> number(CFNumberCreate(nullptr, kCFNumberSInt32Type, &value));
    CFDictionarySetValue(dict, k.ref, number.ref);
}

// The component's class-info dictionary for the preset, written by the property-list code the
// host reads presets with.
std::string auPreset(const FactoryPreset& preset) {
    const Owned<CFMutableDictionaryRef> dict(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    setNumber(dict.ref, kAUPresetVersionKey, 0);
    setNumber(dict.ref, kAUPresetTypeKey, static_cast<SInt32>(product::kType));
    setNumber(dict.ref, kAUPresetSubtypeKey, static_cast<SInt32>(product::kSubtype));
    setNumber(dict.ref, kAUPresetManufacturerKey, static_cast<SInt32>(product::kManufacturer));
    const std::vector<UInt8> bytes = stateData(preset);
    const Owned<CFDataRef> data(
        CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size())));
    CFDictionarySetValue(dict.ref, CFSTR(kAUPresetDataKey), data.ref);
    const Owned<CFStringRef> name(
        CFStringCreateWithCString(nullptr, preset.name, kCFStringEncodingUTF8));
    CFDictionarySetValue(dict.ref, CFSTR(kAUPresetNameKey), name.ref);
    const Owned<CFDataRef> xml(
        CFPropertyListCreateData(nullptr, dict.ref, kCFPropertyListXMLFormat_v1_0, 0, nullptr));
    if (xml.ref == nullptr) return "";
    return {reinterpret_cast<const char*>(CFDataGetBytePtr(xml.ref)),
            static_cast<std::size_t>(CFDataGetLength(xml.ref))};
}

std::string lv2Presets() {
    using namespace vrell::lv2;
    std::string out = std::string(kPresetPrefixes) + "\n";
    for (const Variant& v : kVariants) {
        for (const FactoryPreset& preset : kFactoryPresets) {
            float values[kNumberOfParameters];
            for (std::uint32_t id = 0; id < kNumberOfParameters; ++id)
                values[id] = presetValue(preset, id);
            out += presetTurtle(presetUri(v, preset.key), {v.uri}, preset.name, values);
        }
    }
    return out;
}

bool writeFile(const std::string& path, const std::string& text) {
    return vrell::lv2::writeGeneratedFile("vrell_presets", path, text);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vrell_presets LV2_BUNDLE_DIR AUPRESET_DIR\n");
        return 2;
    }
    bool ok = writeFile(std::string(argv[1]) + "/" + vrell::lv2::kPresetTurtle, lv2Presets());
    for (const FactoryPreset& preset : kFactoryPresets)
        ok = writeFile(std::string(argv[2]) + "/" + preset.name + ".aupreset", auPreset(preset)) &&
             ok;
    return ok ? 0 : 1;
}
