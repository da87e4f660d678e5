// Writes the bundle's manifest.ttl and the plug-ins' description from the parameter table,
// so that no name, range or default is restated by hand. Run by the build:
//   vrell_lv2_turtle BUNDLE_DIR [--ui]
// --ui also describes the editor's X11 UI and links each plug-in to it.
#include "engine/Modes.h"
#include "engine/ParameterMeaning.h"
#include "engine/Parameters.h"
#include "engine/Product.h"
#include "lv2meta/Ports.h"
#include "lv2meta/PresetTurtle.h"
#include "lv2meta/TurtleFormat.h"
#include "presets/FactoryPresets.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>

namespace {

using namespace vrell::lv2;

// Both generated files start with this block, because prefixes hold only within the Turtle file
// that declares them. A prefix used by any writer below must be declared here, or the file that
// uses it no longer parses.
constexpr const char* kPrefixes = R"(@prefix doap:  <http://usefulinc.com/ns/doap#> .
@prefix foaf:  <http://xmlns.com/foaf/0.1/> .
@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .
@prefix pg:    <http://lv2plug.in/ns/ext/port-groups#> .
@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .
@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .
@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .
@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .
@prefix units: <http://lv2plug.in/ns/extensions/units#> .
)";

// Neither this address nor the home page carries angle brackets; the places that print them add
// those.
constexpr const char* kLicense = "http://opensource.org/licenses/isc"; // the ISC licence
constexpr const char* kHomepage = product::kHomepage;

// The result carries its own angle brackets and goes into the text as it is: for a variant with
// the URI urn:x it is <urn:x_in> or <urn:x_out>. writeGroup defines the group under this name and
// the ports and the plug-in refer to it, so they must all get it from here.
std::string groupUri(const Variant& v, bool output) {
    return std::string("<") + v.uri + (output ? "_out>" : "_in>");
}

std::string keyGroupUri(const Variant& v) {
    return std::string("<") + v.uri + "_key>";
}

// The key variants' side chain: an input group of its own, the side chain of the main input
// (the port-groups vocabulary has pg:sideChainOf for that, and no class of side-chain groups).
void writeKeyGroup(std::ostream& out, const Variant& v) {
    // The group's size follows the variant's main inputs: one gives a mono group, any other number
    // a stereo one. The ports join it through pg:group in writeKeyPort, which uses the same
    // keyGroupUri.
    out << keyGroupUri(v) << "\n    a pg:InputGroup , "
        << (v.inputs == 1 ? "pg:MonoGroup" : "pg:StereoGroup") << " ;\n"
        << "    pg:sideChainOf " << groupUri(v, false) << " ;\n"
        << "    lv2:symbol \"key\" ;\n"
        << "    rdfs:label \"Key\" .\n\n";
}

// Writes a complete statement with its closing full stop, so it has to come before the plug-in's
// own statement opens, not within it.
void writeGroup(std::ostream& out, const Variant& v, bool output) {
    const std::uint32_t channels = output ? v.outputs : v.inputs;
    out << groupUri(v, output) << "\n    a " << (output ? "pg:OutputGroup" : "pg:InputGroup")
        << " , " << (channels == 1 ? "pg:MonoGroup" : "pg:StereoGroup") << " ;\n"
        << "    lv2:symbol \"" << (output ? "out" : "in") << "\" ;\n"
        << "    rdfs:label \"" << (output ? "Output" : "Input") << "\" .\n\n";
}

// The description and what the range does in physical terms (the controls stay 0..1, so
// hosts show the span in the comment, beside the control).
std::string controlComment(const ParameterDescriptor& p) {
    // The first range line follows the description after a space, later ones after a semicolon,
    // and one full stop ends the whole. "Sets pitch" with the lines "a" and "b" becomes "Sets
    // pitch a; b."; without lines it is "Sets pitch.". The texts in the tables should therefore
    // have no full stop of their own.
    std::string text = p.description;
    // The meanings are looked up by parameter id, so that table must be in id order.
    const std::vector<std::string> lines = kParameterMeanings[p.id].range();
    for (std::size_t k = 0; k < lines.size(); ++k)
        text += (k == 0 ? " " : "; ") + lines[k];
    return text + ".";
}

// The entry ends with a comma, so another port must follow it in the list; in pluginTurtle the
// monitor port always does.
void writeControlPort(std::ostream& out, const Variant& v, const ParameterDescriptor& p) {
    const bool choice = p.kind == ControlKind::indexed;
    out << "    [\n        a lv2:InputPort , lv2:ControlPort ;\n"
        << "        lv2:index " << controlPort(v, p.id) << " ;\n"
        << "        lv2:symbol " << turtleString(p.symbol) << " ;\n"
        << "        lv2:name " << turtleString(p.name) << " ;\n"
        << "        rdfs:comment " << turtleString(controlComment(p).c_str()) << " ;\n";
    // The port is declared lv2:integer, so its numbers are written through int casts: turtleNumber
    // would turn 2 into 2.0. The casts drop any fraction, so an indexed parameter's values have to
    // be whole.
    if (choice) {
        // An integer enumeration: hosts offer the choices by name.
        out << "        lv2:portProperty lv2:integer , lv2:enumeration ;\n"
            << "        lv2:default " << static_cast<int>(p.defaultValue) << " ;\n"
            << "        lv2:minimum " << static_cast<int>(p.minValue) << " ;\n"
            << "        lv2:maximum " << static_cast<int>(p.maxValue) << " ;\n"
            << "        lv2:scalePoint";
        // All choices are objects of the one lv2:scalePoint already written, hence commas between
        // them and none before the first. At least one choice is needed, or the predicate would
        // stand without an object.
        for (std::uint32_t k = 0; k < choiceCount(p); ++k)
            out << (k == 0 ? " " : " ,\n            ") << "[ rdfs:label "
                << turtleString(choiceLabel(p, k)) << " ; rdf:value "
                << static_cast<int>(valueOfChoice(p, k)) << " ]";
        // No semicolon here: the scale points are the last property before the bracket closes.
        out << "\n";
    } else {
        // turtleNumber keeps a decimal point or an exponent in the text, so a maximum of 1 is
        // written as 1.0 and is read as a float.
        out << "        lv2:default " << turtleNumber(p.defaultValue) << " ;\n"
            << "        lv2:minimum " << turtleNumber(p.minValue) << " ;\n"
            << "        lv2:maximum " << turtleNumber(p.maxValue) << "\n";
    }
    out << "    ] ,\n";
}

// Unlike the other port writers this one adds no separator after its bracket; the caller does.
// With more than one channel, channel 0 is left and any other is right, so the names stay distinct
// for two channels at most.
void writeAudioPort(std::ostream& out, const Variant& v, bool output, std::uint32_t channel) {
    const std::uint32_t channels = output ? v.outputs : v.inputs;
    const char* designation = channels == 1 ? "pg:center" : (channel == 0 ? "pg:left" : "pg:right");
    const char* side = channels == 1 ? "" : (channel == 0 ? " Left" : " Right");
    const std::uint32_t index = output ? outputPort(v, channel) : inputPort(v, channel);
    out << "    [\n        a lv2:AudioPort , " << (output ? "lv2:OutputPort" : "lv2:InputPort")
        << " ;\n"
        << "        lv2:index " << index << " ;\n"
        << "        lv2:symbol \"" << audioSymbol(output, channels, channel) << "\" ;\n"
        << "        lv2:name \"" << (output ? "Output" : "Input") << side << "\" ;\n"
        << "        rdfs:comment \""
        << (output ? "Dry signal blended with the oscillator." : "Signal to follow and blend.")
        << "\" ;\n"
        << "        pg:group " << groupUri(v, output) << " ;\n"
        << "        lv2:designation " << designation << "\n    ]";
}

// Ends with a comma because the envelope port always follows the key ports. The channel count
// comes from keyChannels(), which connectPort in the plug-in also uses to bound the key ports.
void writeKeyPort(std::ostream& out, const Variant& v, std::uint32_t channel) {
    const std::uint32_t channels = keyChannels(v);
    const char* designation = channels == 1 ? "pg:center" : (channel == 0 ? "pg:left" : "pg:right");
    const char* side = channels == 1 ? "" : (channel == 0 ? " Left" : " Right");
    out << "    [\n        a lv2:AudioPort , lv2:InputPort ;\n"
        << "        lv2:index " << keyPort(v, channel) << " ;\n"
        << "        lv2:symbol \"" << keySymbol(channels, channel) << "\" ;\n"
        << "        lv2:name \"Key" << side << "\" ;\n"
        << "        rdfs:comment \"Signal whose loudness plays the oscillator in place of the "
           "input's.\" ;\n"
        << "        lv2:portProperty lv2:isSideChain ;\n"
        << "        pg:group " << keyGroupUri(v) << " ;\n"
        << "        lv2:designation " << designation << "\n    ] ,\n";
}

// The full stop after the bracket ends the plug-in's whole statement, so this must be the last
// port written for a keyed variant.
void writeEnvelopePort(std::ostream& out, const Variant& v) {
    out << "    [\n        a lv2:OutputPort , lv2:CVPort ;\n"
        << "        lv2:index " << envelopePort(v) << " ;\n"
        << "        lv2:symbol \"" << kEnvelopeSymbol << "\" ;\n"
        << "        lv2:name \"" << kEnvelopeName << "\" ;\n"
        << "        rdfs:comment \"The shaped envelope, every frame, to drive other effects.\" ;\n"
        << "        lv2:default 0.0 ;\n        lv2:minimum 0.0 ;\n"
        << "        lv2:maximum 1.0\n    ] .\n\n";
}

// The host's bypass: hosts that know lv2:enabled use it for their own bypass switch. Last
// says whether the plug-in's port list ends here.
void writeEnabledPort(std::ostream& out, const Variant& v, bool last) {
    // The sense is the reverse of a bypass: 1 runs the effect and 0 passes the input through. The
    // default of 1 lets the effect run when a host leaves the control alone.
    out << "    [\n        a lv2:InputPort , lv2:ControlPort ;\n"
        << "        lv2:index " << enabledPort(v) << " ;\n"
        << "        lv2:symbol \"" << kEnabledSymbol << "\" ;\n"
        << "        lv2:name \"" << kEnabledName << "\" ;\n"
        << "        rdfs:comment \"On: the effect runs. Off: the input passes unchanged.\" ;\n"
        << "        lv2:designation lv2:enabled ;\n"
        << "        lv2:portProperty lv2:toggled , lv2:integer ;\n"
        << "        lv2:default 1 ;\n        lv2:minimum 0 ;\n        lv2:maximum 1\n    ]"
        << (last ? " .\n\n" : " ,\n");
}

// The oscillator's frequency as a read-only readout in Hz, over every mode's first voice.
void writeFrequencyReadout(std::ostream& out, const Variant& v, bool last) {
    // Both bounds start from a real floor, so neither needs an artificial start value, and then
    // widen over the modes. Voices running from 20 to 200 and from 50 to 800 Hz give 20 and 800.
    // Only the sweep's two ends are sampled, which covers the range as long as no frequency in
    // between lies outside them.
    float low = kModes[0].voices[0].floor, high = low;
    for (const ModeDescriptor& m : kModes) {
        low = std::min(low, voiceFrequency(m.voices[0], 0.0f));
        high = std::max(high, voiceFrequency(m.voices[0], 1.0f));
    }
    // The default is the lower bound, which keeps it within the declared range whatever the mode
    // table holds.
    out << "    [\n        a lv2:OutputPort , lv2:ControlPort ;\n"
        << "        lv2:index " << frequencyReadoutPort(v) << " ;\n"
        << "        lv2:symbol \"" << kFrequencyReadoutSymbol << "\" ;\n"
        << "        lv2:name \"" << kFrequencyReadoutName << "\" ;\n"
        << "        rdfs:comment \"The frequency the oscillator plays (its first sine, or the "
           "carrier), the envelope's sweep included, at the start of the last block.\" ;\n"
        << "        units:unit units:hz ;\n"
        << "        lv2:default " << turtleNumber(low) << " ;\n"
        << "        lv2:minimum " << turtleNumber(low) << " ;\n"
        << "        lv2:maximum " << turtleNumber(high) << "\n    ]" << (last ? " .\n\n" : " ,\n");
}

std::string pluginTurtle(bool withUi) {
    std::ostringstream out;
    // The version is packed in bytes: micro in bits 0 to 7, minor in bits 8 to 15. For example
    // 0x010203 gives minor 2 and micro 3; the bits above are not written.
    const std::uint32_t minor = (product::kVersion >> 8) & 0xFF;
    const std::uint32_t micro = product::kVersion & 0xFF;
    out << kPrefixes << "\n";
    // The product is one project with one home page (a home page names one project only);
    // each plug-in is part of it and carries the licence and the maintainer itself, where
    // hosts look for them.
    const std::string maintainer = std::string("[\n        foaf:name ") +
                                   turtleString(product::kManufacturerName) +
                                   " ;\n        foaf:homepage <" + kHomepage + ">\n    ]";
    // This is the subject that each plug-in's lv2:project points to. The maintainer is an unnamed
    // node written out in place, so the same text can be repeated for every plug-in without a name
    // clash.
    out << "<" << kUriBase << ">\n    a doap:Project ;\n"
        << "    doap:name \"" << product::kName << "\" ;\n"
        << "    doap:homepage <" << kHomepage << "> ;\n"
        << "    doap:license <" << kLicense << "> ;\n"
        << "    doap:maintainer " << maintainer << " .\n\n";
    for (const Variant& v : kVariants) {
        // The groups are statements of their own and come first, because the plug-in's statement
        // below stays open from its first line to the full stop of its last port.
        writeGroup(out, v, false);
        writeGroup(out, v, true);
        if (v.keyed) writeKeyGroup(out, v);
        out << "<" << v.uri << ">\n    a lv2:Plugin , lv2:ModulatorPlugin , doap:Project ;\n"
            << "    doap:name \"" << product::kName << " (" << v.label << ")\" ;\n"
            << "    doap:license <" << kLicense << "> ;\n"
            << "    doap:maintainer " << maintainer << " ;\n"
            << "    lv2:project <" << kUriBase << "> ;\n"
            << "    lv2:minorVersion " << minor << " ;\n"
            << "    lv2:microVersion " << micro << " ;\n"
            << "    rdfs:comment \"Follows the loudness of the "
            << (v.keyed ? "key input" : "input")
            << " and plays a sine-based oscillator from it, blended with the dry signal.\" ;\n"
            << "    lv2:optionalFeature lv2:hardRTCapable ;\n";
        if (withUi) out << "    ui:ui <" << kUiUri << "> ;\n";
        out << "    pg:mainInput " << groupUri(v, false) << " ;\n"
            << "    pg:mainOutput " << groupUri(v, true) << " ;\n"
            << "    lv2:port\n";
        // A host goes by each port's lv2:index, not by its place in this text. The indexes come
        // from the functions of lv2meta/Ports.h that connectPort also uses, so moving a port means
        // changing it there, for both sides at once.
        for (const ParameterDescriptor& p : kParameters)
            writeControlPort(out, v, p);
        // The monitor's index is one constant for all variants, whereas the ports after it have
        // indexes that depend on the variant's channel counts.
        out << "    [\n        a lv2:OutputPort , lv2:ControlPort ;\n"
            << "        lv2:index " << kMonitorPort << " ;\n"
            << "        lv2:symbol \"" << kMonitorSymbol << "\" ;\n"
            << "        lv2:name \"" << kMonitorName << "\" ;\n"
            << "        rdfs:comment \"The envelope that drives the oscillator: 0 silent, 1 "
               "full level (the shaped input level at the start of the last block).\" ;\n"
            << "        lv2:default 0.0 ;\n        lv2:minimum 0.0 ;\n"
            << "        lv2:maximum 1.0\n    ] ,\n";
        // The comma can follow every audio port, the last output included, since the enable
        // control comes next.
        for (std::uint32_t c = 0; c < v.inputs; ++c) {
            writeAudioPort(out, v, false, c);
            out << " ,\n";
        }
        for (std::uint32_t c = 0; c < v.outputs; ++c) {
            writeAudioPort(out, v, true, c);
            out << " ,\n";
        }
        writeEnabledPort(out, v, false);
        // For a plain variant the readout closes the list; a keyed one goes on with its key ports
        // and envelope. The flag must match the condition below, or the statement ends too early
        // or not at all.
        writeFrequencyReadout(out, v, !v.keyed);
        if (v.keyed) {
            for (std::uint32_t c = 0; c < keyChannels(v); ++c)
                writeKeyPort(out, v, c);
            writeEnvelopePort(out, v);
        }
    }
    return out.str();
}

// The editor: embedded into the host's window (ui:parent) or a window of its own, driven by
// the host's idle calls, told the monitor value after every run.
void writeUi(std::ostream& out) {
    out << "<" << kUiUri << ">\n    a ui:X11UI ;\n"
        << "    lv2:binary <" << kUiBinaryName << "> ;\n"
        << "    lv2:requiredFeature ui:idleInterface ;\n"
        << "    lv2:optionalFeature ui:parent , ui:touch , ui:resize , ui:noUserResize ;\n"
        << "    lv2:extensionData ui:idleInterface ;\n"
        << "    ui:portNotification";
    // One notification is written for each plug-in the editor serves, all as objects of a single
    // ui:portNotification. The monitor port is named by its symbol, so it must be the symbol
    // pluginTurtle gives that port.
    for (std::size_t i = 0; i < kVariants.size(); ++i)
        out << (i == 0 ? " " : " ,\n        ") << "[ ui:plugin <" << kVariants[i].uri
            << "> ; lv2:symbol \"" << kMonitorSymbol << "\" ; ui:protocol ui:floatProtocol ]";
    out << " .\n\n";
}

// Hosts read the manifest to find out what the bundle holds, so each plug-in gets just its type,
// its binary and a pointer to the file with the full description.
std::string manifestTurtle(bool withUi) {
    std::ostringstream out;
    out << kPrefixes << "\n";
    if (withUi) writeUi(out);
    for (const Variant& v : kVariants) {
        out << "<" << v.uri << ">\n    a lv2:Plugin ;\n"
            << "    lv2:binary <" << kBinaryName << "> ;\n"
            << "    rdfs:seeAlso <" << kPluginTurtle << "> .\n\n";
        // Every preset is listed once for each variant, under a URI made from both: 3 variants and
        // 10 presets give 30 entries. They point to the preset file, which this program does not
        // write.
        for (const auto& preset : vrell::presets::kFactoryPresets)
            out << presetManifestEntry(presetUri(v, preset.key), {v.uri}, kPresetTurtle);
    }
    return out.str();
}

bool writeFile(const std::string& path, const std::string& text) {
    return vrell::lv2::writeGeneratedFile("vrell_lv2_turtle", path, text);
}

} // namespace

int main(int argc, char** argv) {
    // The option counts only as the second argument. Any other word there, or a wrong number of
    // arguments, prints the usage and returns 2, which sets it apart from the 1 of a failed write.
    const bool withUi = argc == 3 && std::string(argv[2]) == "--ui";
    if (argc != 2 && !withUi) {
        std::fprintf(stderr, "usage: vrell_lv2_turtle BUNDLE_DIR [--ui]\n");
        return 2;
    }
    const std::string dir = argv[1];
    // The manifest goes first, and when writing it fails the description is not attempted. withUi
    // goes to both, so that the ui:ui link in the description has its UI described in the
    // manifest.
    return writeFile(dir + "/manifest.ttl", manifestTurtle(withUi)) &&
                   writeFile(dir + "/" + kPluginTurtle, pluginTurtle(withUi))
               ? 0
               : 1;
}
