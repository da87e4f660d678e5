// Writes the factory presets from the one list: as LV2 presets (presets.ttl in the bundle)
// and as .aupreset files for the component, the component's saved-state dictionary as an
// XML property list.
//   vrell_presets LV2_BUNDLE_DIR AUPRESET_DIR
#include "engine/Parameters.h"
#include "engine/Product.h"
#include "lv2meta/TurtleFormat.h"
#include "lv2meta/Variants.h"
#include "presets/FactoryPresets.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vrell::presets::FactoryPreset;
using vrell::presets::kFactoryPresets;

std::string base64(const std::vector<std::uint8_t>& bytes) {
    static const char* const kDigits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        std::uint32_t word = std::uint32_t{bytes[i]} << 16;
        if (left > 1) word |= std::uint32_t{bytes[i + 1]} << 8;
        if (left > 2) word |= bytes[i + 2];
        out += kDigits[(word >> 18) & 63];
        out += kDigits[(word >> 12) & 63];
        out += left > 1 ? kDigits[(word >> 6) & 63] : '=';
        out += left > 2 ? kDigits[word & 63] : '=';
    }
    return out;
}

void putBigEndian(std::vector<std::uint8_t>& bytes, std::uint32_t word) {
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back((word >> shift) & 0xFF);
}

// The saved state's "data": scope 0, element 0, the count, then (identifier, value bits).
std::vector<std::uint8_t> stateData(const FactoryPreset& preset) {
    std::vector<std::uint8_t> bytes;
    putBigEndian(bytes, 0);
    putBigEndian(bytes, 0);
    putBigEndian(bytes, kNumberOfParameters);
    for (std::uint32_t id = 0; id < kNumberOfParameters; ++id) {
        std::uint32_t bits;
        std::memcpy(&bits, &preset.values[id], sizeof bits);
        putBigEndian(bytes, id);
        putBigEndian(bytes, bits);
    }
    return bytes;
}

std::string xmlEscaped(const char* text) {
    std::string s;
    for (const char* p = text; *p != '\0'; ++p) {
        switch (*p) {
        case '&':
            s += "&amp;";
            break;
        case '<':
            s += "&lt;";
            break;
        case '>':
            s += "&gt;";
            break;
        default:
            s += *p;
        }
    }
    return s;
}

std::string auPreset(const FactoryPreset& preset) {
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        << "<plist version=\"1.0\">\n<dict>\n"
        << "\t<key>data</key>\n\t<data>" << base64(stateData(preset)) << "</data>\n"
        << "\t<key>manufacturer</key>\n\t<integer>" << product::kManufacturer << "</integer>\n"
        << "\t<key>name</key>\n\t<string>" << xmlEscaped(preset.name) << "</string>\n"
        << "\t<key>subtype</key>\n\t<integer>" << product::kSubtype << "</integer>\n"
        << "\t<key>type</key>\n\t<integer>" << product::kType << "</integer>\n"
        << "\t<key>version</key>\n\t<integer>0</integer>\n"
        << "</dict>\n</plist>\n";
    return out.str();
}

std::string lv2Presets() {
    using namespace vrell::lv2;
    std::ostringstream out;
    out << "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
        << "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
        << "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n\n";
    for (const Variant& v : kVariants) {
        for (const FactoryPreset& preset : kFactoryPresets) {
            out << "<" << presetUri(v, preset.key) << ">\n    a pset:Preset ;\n"
                << "    lv2:appliesTo <" << v.uri << "> ;\n"
                << "    rdfs:label " << turtleString(preset.name) << " ;\n    lv2:port";
            for (std::uint32_t id = 0; id < kNumberOfParameters; ++id)
                out << (id == 0 ? " " : " ,\n        ") << "[ lv2:symbol \""
                    << kParameters[id].symbol << "\" ; pset:value "
                    << turtleNumber(preset.values[id]) << " ]";
            out << " .\n\n";
        }
    }
    return out.str();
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
