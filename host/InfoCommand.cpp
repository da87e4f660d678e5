// vrell info: what a host learns about the effect, as a table or as JSON.
#include "Args.h"
#include "CFSupport.h"
#include "Commands.h"
#include "Component.h"
#include "ComponentLocator.h"
#include "Errors.h"
#include "ParameterSettings.h"
#include "ParameterText.h"

#include "engine/Modes.h"
#include "engine/ParameterMeaning.h"
#include "engine/Product.h"

#include <cmath>
#include <cstdio>
#include <memory>

namespace vrell {
namespace {
// infoCommand prints this for --help before it looks for a bundle, so help works where none is
// installed.
const char* const kUsage = R"(usage: vrell info [--json] [--component PATH]
Prints the effect's identity, its parameters (with what their values do in hertz, decibels,
steps and seconds), channel configurations, latency, tail and editor, then the key
component beside it: the same effect with a key input, another track whose loudness plays
the oscillator instead of the input's. --json gives the same for scripts.
)";

// Units without a case share "Other". The JSON output gives the unit's number beside this name, so
// a script can still tell them apart; the table shows the name alone.
const char* unitName(AudioUnitParameterUnit unit) {
    switch (unit) {
    case kAudioUnitParameterUnit_Generic:
        return "Generic";
    case kAudioUnitParameterUnit_Indexed:
        return "Indexed";
    case kAudioUnitParameterUnit_Boolean:
        return "Boolean";
    case kAudioUnitParameterUnit_Percent:
        return "Percent";
    case kAudioUnitParameterUnit_Seconds:
        return "Seconds";
    case kAudioUnitParameterUnit_Hertz:
        return "Hertz";
    case kAudioUnitParameterUnit_Decibels:
        return "Decibels";
    case kAudioUnitParameterUnit_LinearGain:
        return "LinearGain";
    case kAudioUnitParameterUnit_Milliseconds:
        return "Milliseconds";
    default:
        return "Other";
    }
}

// Names come out in the order of the add calls, not in bit order, and bits that no call claims end
// up in one last entry. Readable and writable plus bit 0 gives "readable", "writable", "other bits
// 0x00000001".
std::vector<std::string> flagNames(UInt32 flags) {
    std::vector<std::string> names;
    // Clears each bit it has dealt with, so that whatever is left in flags after the calls is
    // unknown. It works on the by-value parameter, so the caller's flags keep their value.
    auto add = [&](UInt32 bit, const char* name) {
        if (flags & bit) names.emplace_back(name);
        flags &= ~bit;
    };
    add(kAudioUnitParameterFlag_IsReadable, "readable");
    add(kAudioUnitParameterFlag_IsWritable, "writable");
    add(kAudioUnitParameterFlag_HasCFNameString, "has a name");
    add(kAudioUnitParameterFlag_CFNameRelease, "name released");
    add(kAudioUnitParameterFlag_ValuesHaveStrings, "value strings");
    add(kAudioUnitParameterFlag_CanRamp, "can ramp");
    if (flags) {
        char rest[32];
        std::snprintf(rest, sizeof rest, "other bits 0x%08X", static_cast<unsigned>(flags));
        names.emplace_back(rest);
    }
    return names;
}

// The separator goes in only once the result holds text, so no items give "" and a single item
// stands alone.
std::string joined(const std::vector<std::string>& items, const char* separator) {
    std::string s;
    for (const auto& item : items)
        s += (s.empty() ? "" : separator) + item;
    return s;
}

// The major number is the upper 16 bits, minor and patch one byte each, printed in decimal:
// 0x00010A03 gives "1.10.3".
std::string versionText(UInt32 v) {
    return std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xFF) + "." +
           std::to_string(v & 0xFF);
}

std::string json(const std::string& s) {
    std::string out = "\"";
    // The unsigned type matters: as a signed char, a UTF-8 byte above 0x7F would be negative,
    // count as less than 0x20 and be escaped as a control character.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\')
            out += '\\', out += static_cast<char>(c);
        else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else
            out += static_cast<char>(c);
    }
    return out + "\"";
}

std::string jsonNumber(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

// The figures behind the meaning, for scripts: each voice's frequency span, the mode names,
// or the parameter's own figure at the ends of its range.
std::string physicalJson(AudioUnitParameterID id) {
    // Keeps an id beyond the product's tables from indexing past their end. The empty result adds
    // no members to the parameter's JSON object.
    if (id >= kNumberOfParameters) return "";
    std::string o;
    if (id == kParamOscillatorFrequency) {
        // Each fragment built here starts with a comma, because infoCommand appends it directly
        // after the "meaning" member of an object that is still open.
        o = ", \"voices\": [";
        for (const ModeDescriptor& m : kModes)
            for (std::uint32_t i = 0; i < m.voiceCount; ++i) {
                const VoiceDescriptor& v = m.voices[i];
                // The test on the last character finds the first voice of the whole list. The
                // index i would not do, since it starts again at 0 for each mode and would drop
                // the comma between modes.
                o += std::string(o.back() == '[' ? "" : ", ") + "{\"mode\": " + json(m.name) +
                     ", \"voice\": " + json(v.role) +
                     ", \"minHz\": " + jsonNumber(voiceFrequency(v, 0)) +
                     ", \"maxHz\": " + jsonNumber(voiceFrequency(v, 1)) + "}";
            }
        o += "]";
    } else if (kParameters[id].kind == ControlKind::indexed) {
        o = ", \"modes\": [";
        // The choice index k doubles as the position in the array, so a script can look up a
        // mode's name by the parameter's value.
        for (std::uint32_t k = 0; k < choiceCount(kParameters[id]); ++k)
            o += std::string(k ? ", " : "") + json(choiceLabel(kParameters[id], k));
        o += "]";
    } else if (const ParameterMeaning& m = kParameterMeanings[id]; m.figureKey != nullptr) {
        // The meaning table supplies the member's name, the function and the two inputs it is
        // evaluated at, so the array runs from the figure at figureLow to the one at figureHigh. A
        // parameter without a figureKey adds nothing.
        o = std::string(", \"") + m.figureKey + "\": [" + jsonNumber(m.figure(m.figureLow)) + ", " +
            jsonNumber(m.figure(m.figureHigh)) + "]";
    }
    return o;
}

// The table's sentence on what the parameter does; "" for one the table does not know.
std::string description(AudioUnitParameterID id) {
    return id < kNumberOfParameters ? kParameters[id].description : "";
}

// The strings are filled only when status is noErr; infoCommand tests status, not the strings, to
// decide whether there is an editor.
struct EditorInfo {
    OSStatus status = noErr;
    std::string bundle, factoryClass;
};

// Asks for the Cocoa view property and turns its references into plain strings. A refusal is kept
// in status instead of thrown, since an effect without an editor is still worth describing.
EditorInfo readEditor(Instance& instance) {
    EditorInfo e;
    AudioUnitCocoaViewInfo info{};
    UInt32 size = sizeof info;
    e.status = AudioUnitGetProperty(instance.unit(), kAudioUnitProperty_CocoaUI,
                                    kAudioUnitScope_Global, 0, &info, &size);
    if (e.status == noErr) {
        e.bundle = urlPath(info.mCocoaAUViewBundleLocation);
        e.factoryClass = toStdString(info.mCocoaAUViewClass[0]);
        // The property hands its references to the caller, who must release them. This comes after
        // the strings are made from them, and each is tested first because CFRelease does not
        // accept null.
        if (info.mCocoaAUViewBundleLocation) CFRelease(info.mCocoaAUViewBundleLocation);
        if (info.mCocoaAUViewClass[0]) CFRelease(info.mCocoaAUViewClass[0]);
    }
    return e;
}

// The bundle's key component, if it has one, and the key channel counts it initialises with
// (the effect in stereo at the key element's default rate).
struct KeyInfo {
    // Null when the bundle has no key component. With a component but an empty channels list, the
    // key section is still printed, with "none" for the counts.
    std::unique_ptr<Component> component;
    std::vector<UInt32> channels;
};

// Looks in the same bundle for a component with the same type and manufacturer but the key
// subtype, then finds the accepted key channel counts by trying them on real instances.
KeyInfo readKeyComponent(const Component& plain) {
    KeyInfo k;
    const AudioComponentDescription d = plain.description();
    try {
        k.component = std::make_unique<Component>(
            plain.bundlePath(), AudioComponentDescription{d.componentType, product::kKeySubtype,
                                                          d.componentManufacturer, 0, 0});
    } catch (const ComponentError&) {
        // A ComponentError here is taken to mean that there is no key component, so info goes on
        // without that section. Errors of other types, and those from the trials below, leave the
        // function.
        return k;
    }
    for (UInt32 channels = 1; channels <= 3; ++channels) {
        // A new instance for each count, so that no trial starts from the formats or the
        // initialised state that the one before left behind.
        Instance instance(*k.component);
        if (!hasKeyElement(instance)) break;
        AudioStreamBasicDescription key{};
        // The default rate is read before configure and then used for both the effect and the key,
        // so the two agree in every trial.
        check(instance.get(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 1, key),
              "reading the key element's format");
        instance.configure(key.mSampleRate, 2, 2, 512);
        // A refused format or a failed initialisation is an answer, not an error: the count is
        // just left out. If the format is refused, initialisation is not attempted, as it would
        // test the element's old format instead.
        if (instance.set(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 1,
                         floatFormat(channels, key.mSampleRate)) == noErr &&
            AudioUnitInitialize(instance.unit()) == noErr)
            k.channels.push_back(channels);
    }
    return k;
}

// Writes the counts as a phrase: 1 gives "1", 1 and 2 give "1 or 2", 1 to 3 give "1, 2 or 3".
std::string keyChannelsText(const std::vector<UInt32>& channels) {
    std::string s;
    // The first entry is tested before the last, because a single entry is both and must not get "
    // or " in front.
    for (std::size_t i = 0; i < channels.size(); ++i)
        s += (i == 0 ? "" : i + 1 == channels.size() ? " or " : ", ") + std::to_string(channels[i]);
    return s.empty() ? "none" : s;
}
} // namespace

// Reads what it needs from the effect and tries the key component before either form is printed,
// so an error thrown while reading leaves no half-written output. The two forms then share the
// same values.
int infoCommand(const Arguments& argv) {
    ParsedArgs args =
        parseArgs("info", argv, {{"component", true, "--component PATH"}, {"json", false, ""}});
    if (args.help) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (!args.positional.empty())
        throw UserError("vrell info takes no arguments ('" + args.positional[0] +
                        "'); see 'vrell info --help'");
    Component component(locateComponent(args.last("component")));
    Instance instance(component);
    const AudioComponentDescription d = component.description();
    const std::string name = component.name();
    const UInt32 version = component.version();
    const auto params = instance.parameters();
    const auto channels = instance.channelTable();
    Float64 latency = 0;
    // The statuses of latency and tail are kept and not passed to check, because an effect may
    // leave these properties out; both output forms have their own way to say so.
    OSStatus latencyStatus =
        instance.get(kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0, latency);
    Float64 tail = 0;
    OSStatus tailStatus =
        instance.get(kAudioUnitProperty_TailTime, kAudioUnitScope_Global, 0, tail);
    EditorInfo editor = readEditor(instance);
    const KeyInfo key = readKeyComponent(component);

    if (args.has("json")) {
        std::string o = "{\n";
        o += "  \"name\": " + json(name) + ",\n";
        o += "  \"type\": " + json(fourCC(d.componentType)) + ",\n";
        o += "  \"subtype\": " + json(fourCC(d.componentSubType)) + ",\n";
        o += "  \"manufacturer\": " + json(fourCC(d.componentManufacturer)) + ",\n";
        o += "  \"version\": " + std::to_string(version) + ",\n";
        o += "  \"versionString\": " + json(versionText(version)) + ",\n";
        o += "  \"bundle\": " + json(component.bundlePath()) + ",\n";
        o += "  \"parameters\": [\n";
        for (size_t i = 0; i < params.size(); ++i) {
            const auto& p = params[i];
            char hex[16];
            // JSON has no hexadecimal numbers, so the hex form goes out as a string beside the
            // decimal flags.
            std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(p.flags));
            std::string names;
            for (const auto& n : flagNames(p.flags))
                names += (names.empty() ? "" : ", ") + json(n);
            o += "    {\"id\": " + std::to_string(p.id) + ", \"name\": " + json(p.name) +
                 ", \"symbol\": " + json(parameterSymbol(p.id)) +
                 ", \"description\": " + json(description(p.id)) +
                 ", \"unit\": " + std::to_string(p.unit) +
                 ", \"unitName\": " + json(unitName(p.unit)) +
                 ", \"min\": " + jsonNumber(p.minValue) + ", \"max\": " + jsonNumber(p.maxValue) +
                 ", \"default\": " + jsonNumber(p.defaultValue) +
                 ", \"flags\": " + std::to_string(p.flags) + ", \"flagsHex\": " + json(hex) +
                 ", \"flagNames\": [" + names + "]" +
                 ", \"meaning\": " + json(joined(rangeMeaning(p.id), "; ")) + physicalJson(p.id) +
                 "}" + (i + 1 < params.size() ? "," : "") + "\n";
        }
        o += "  ],\n  \"channels\": [";
        for (size_t i = 0; i < channels.size(); ++i)
            o += std::string(i ? ", " : "") + "[" + std::to_string(channels[i].inChannels) + ", " +
                 std::to_string(channels[i].outChannels) + "]";
        o += "],\n";
        // null means that the effect did not answer, which a script can tell from 0, an answer of
        // no delay. The tail follows the same rule.
        o += "  \"latency\": " + (latencyStatus == noErr ? jsonNumber(latency) : "null") + ",\n";
        o += "  \"tail\": " + (tailStatus == noErr ? jsonNumber(tail) : "null") + ",\n";
        o += "  \"editor\": " +
             (editor.status == noErr ? "{\"bundle\": " + json(editor.bundle) +
                                           ", \"class\": " + json(editor.factoryClass) + "}"
                                     : "null") +
             ",\n";
        std::string keyJson = "null";
        if (key.component) {
            std::string counts;
            for (UInt32 c : key.channels)
                counts += (counts.empty() ? "" : ", ") + std::to_string(c);
            // The fixed keyElement of 1 is the input element that readKeyComponent tried the
            // counts on; the two must change together. If no count worked, keyChannels is an empty
            // array.
            keyJson = "{\"name\": " + json(key.component->name()) + ", \"subtype\": " +
                      json(fourCC(key.component->description().componentSubType)) +
                      ", \"keyElement\": 1, \"keyChannels\": [" + counts + "]}";
        }
        o += "  \"keyComponent\": " + keyJson + "\n}\n";
        // The document is written in one go, and with fputs, so percent signs in names or
        // descriptions are not taken as format directives.
        std::fputs(o.c_str(), stdout);
        return kExitOk;
    }

    std::printf("%s\n", printable(name).c_str());
    std::printf("  type %s  subtype %s  manufacturer %s  version %s (0x%08X)\n",
                fourCC(d.componentType).c_str(), fourCC(d.componentSubType).c_str(),
                fourCC(d.componentManufacturer).c_str(), versionText(version).c_str(), version);
    std::printf("  bundle %s\n\n", component.bundlePath().c_str());
    // Each parameter's row, then what its values do, under the name.
    std::printf("  %-3s %-22s %-21s %-10s %5s %5s  %-8s %s\n", "id", "name", "symbol", "unit",
                "min", "max", "default", "flags");
    for (const auto& p : params) {
        std::string defaultText = formatValue(p.defaultValue);
        // An indexed default gets its meaning after the number, as the bare index says little. The
        // id is compared with the table size first, since kParameters must not be read for an id
        // beyond it.
        if (p.id < kNumberOfParameters && kParameters[p.id].kind == ControlKind::indexed)
            defaultText.append(" ").append(valueMeaning(p.id, p.defaultValue, p.defaultValue));
        std::printf("  %-3u %-22s %-21s %-10s %5s %5s  %-8s %s\n", p.id, printable(p.name).c_str(),
                    parameterSymbol(p.id).c_str(), unitName(p.unit),
                    formatValue(p.minValue).c_str(), formatValue(p.maxValue).c_str(),
                    defaultText.c_str(), joined(flagNames(p.flags), ", ").c_str());
        if (!description(p.id).empty()) std::printf("      %s\n", description(p.id).c_str());
        for (const auto& line : rangeMeaning(p.id))
            std::printf("      %s\n", line.c_str());
    }
    std::printf("\n  channels  %s\n", describeChannelTable(channels).c_str());
    // The text built for a delay is a temporary string, but it lives until the whole printf
    // statement ends, so its c_str stays valid. Moving that pointer into a variable before the
    // call would leave it dangling.
    if (latencyStatus == noErr)
        std::printf("  latency   %s\n", latency == 0
                                            ? "none: the output is not delayed"
                                            : (formatSeconds(latency) + " of delay").c_str());
    else
        std::printf("  latency   the effect does not say how much it delays the output (%s)\n",
                    describeStatus(latencyStatus).c_str());
    // Zero and a failed read both appear as no tail here, the latter with its status; in the JSON
    // they are 0 and null.
    if (tailStatus == noErr)
        std::printf(
            "  tail      %s\n",
            tail == 0
                ? "none: the output stops when the input stops"
                : ("it sounds on for " + formatSeconds(tail) + " after the input stops").c_str());
    else
        std::printf(
            "  tail      none: the output stops when the input stops (the effect reports no "
            "tail time: %s)\n",
            describeStatus(tailStatus).c_str());
    if (editor.status == noErr)
        std::printf("  editor    %s in %s\n", editor.factoryClass.c_str(), editor.bundle.c_str());
    else
        std::printf("  editor    none: the effect offers no editor (%s)\n",
                    describeStatus(editor.status).c_str());
    // Name, codes and version come from the key component itself, and only its key channel counts
    // were tried out.
    if (key.component) {
        const AudioComponentDescription k = key.component->description();
        std::printf("\n%s\n", printable(key.component->name()).c_str());
        std::printf("  type %s  subtype %s  manufacturer %s  version %s (0x%08X)\n",
                    fourCC(k.componentType).c_str(), fourCC(k.componentSubType).c_str(),
                    fourCC(k.componentManufacturer).c_str(),
                    versionText(key.component->version()).c_str(), key.component->version());
        // The closing "as above" is fixed text and nothing here compares the two components, so a
        // change that makes their parameters, latency, tail or editor differ has to change this
        // text too.
        std::printf("  the same effect with a key input: the envelope follows the loudness of "
                    "another\n  signal (a kick, a vocal) instead of the input's, and the "
                    "oscillator plays from it;\n  the input is still what is heard dry. The key "
                    "is input element 1, %s channel(s)\n  at the effect's rate; with no key "
                    "connected it follows the input. Parameters, channels,\n  latency, tail and "
                    "editor as above.\n",
                    keyChannelsText(key.channels).c_str());
    }
    return kExitOk;
}

} // namespace vrell
