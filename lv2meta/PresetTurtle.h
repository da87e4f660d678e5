// LV2 presets as Turtle, written in one place for the factory presets (presets/) and for the
// user presets vrell saves under ~/.lv2: a preset names its values by the parameters' symbols,
// and the manifest entry that lets hosts find it without reading every file.
#pragma once

#include "engine/Parameters.h"
#include "lv2meta/TurtleFormat.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vrell::lv2 {

inline constexpr const char* kPresetPrefixes =
    "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n";

inline std::string appliesToList(const std::vector<std::string>& plugins) {
    std::string list;
    for (const std::string& p : plugins)
        list += (list.empty() ? "<" : " , <") + p + ">";
    return list;
}

// One preset resource; `uri` as written between the angle brackets (absolute, or relative to
// the file), `values` by parameter identifier.
inline std::string presetTurtle(const std::string& uri, const std::vector<std::string>& appliesTo,
                                const std::string& label,
                                const float (&values)[kNumberOfParameters]) {
    std::string out = "<" + uri + ">\n    a pset:Preset ;\n    lv2:appliesTo " +
                      appliesToList(appliesTo) + " ;\n    rdfs:label " +
                      turtleString(label.c_str()) + " ;\n    lv2:port";
    for (std::uint32_t id = 0; id < kNumberOfParameters; ++id)
        out += std::string(id == 0 ? " " : " ,\n        ") + "[ lv2:symbol \"" +
               kParameters[id].symbol + "\" ; pset:value " + turtleNumber(values[id]) + " ]";
    return out + " .\n\n";
}

// The manifest's entry for a preset described in the file `seeAlso`.
inline std::string presetManifestEntry(const std::string& uri,
                                       const std::vector<std::string>& appliesTo,
                                       const std::string& seeAlso) {
    return "<" + uri + ">\n    a pset:Preset ;\n    lv2:appliesTo " + appliesToList(appliesTo) +
           " ;\n    rdfs:seeAlso <" + seeAlso + "> .\n\n";
}

} // namespace vrell::lv2
