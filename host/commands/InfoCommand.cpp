// vrell info: what a host learns about the effect, as a table or as JSON.
#include "host/Args.h"
#include "host/Errors.h"
#include "host/client/CFSupport.h"
#include "host/client/Component.h"
#include "host/client/ComponentLocator.h"
#include "host/client/ParameterSettings.h"
#include "host/client/ParameterText.h"
#include "host/commands/Commands.h"

#include "engine/Modes.h"
#include "engine/ParameterMeaning.h"
#include "engine/Product.h"

#include <cmath>
#include <cstdio>
#include <memory>

namespace vrell {
namespace {
// Opens the effect the way a host does, gathers what it reports and prints that to standard
// output. Control runs in one line: infoCommand parses the arguments, runInfo fills an InfoReport,
// and printJson or printTable turns the report into text. Optional properties that cannot be read
// are kept as a status beside their value, so the printers can tell zero from unknown. The report
// owns plain values except for the key component, which stays open because the printers still ask
// it for its name, description and version.
const char* const kUsage = R"(usage: vrell info [--json] [--component PATH]
Prints the effect's identity, its parameters (with what their values do in hertz, decibels,
steps and seconds), channel configurations, latency, tail and editor, then the key
component beside it: the same effect with a key input, another track whose loudness plays
the oscillator instead of the input's, and which hands out the envelope itself, every
frame. --json gives the same for scripts.
)";

// A unit with no case here becomes "Other". The JSON prints the numeric unit beside this name, so
// scripts can still tell such units apart.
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

// Works on its own copy of the flags: each known bit is named and then cleared, so whatever is
// left at the end is a bit with no name here. For example 0xC0000001 gives "readable", "writable"
// and "other bits 0x00000001".
std::vector<std::string> flagNames(UInt32 flags) {
    std::vector<std::string> names;
    auto add = [&](UInt32 bit, const char* name) {
        if (flags & bit) names.emplace_back(name);
        // Cleared whether or not it was set; without this every named bit would be reported again
        // among the other bits.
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

// The separator goes in only once the result holds text, so an empty list gives "" and empty items
// at the front leave no separator behind.
std::string joined(const std::vector<std::string>& items, const char* separator) {
    std::string s;
    for (const auto& item : items)
        s += (s.empty() ? "" : separator) + item;
    return s;
}

// The version packs major, minor and patch as 16, 8 and 8 bits: 0x00010203 reads as 1.2.3.
std::string versionText(UInt32 v) {
    return std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xFF) + "." +
           std::to_string(v & 0xFF);
}

// Returns the string with its quotes, ready to be placed as a JSON value. Bytes from 0x80 up pass
// through unchanged, so UTF-8 text stays UTF-8.
std::string json(const std::string& s) {
    std::string out = "\"";
    // The bytes must be unsigned: where char is signed, a UTF-8 byte such as 0xC3 would be
    // negative, count as below 0x20 and be escaped as a control character.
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

// Nine significant digits are enough to recover any 32-bit float exactly, so 0.1f prints as
// 0.100000001 and reads back as the same value.
std::string jsonNumber(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

// The figures behind the meaning, for scripts: each voice's frequency span, the mode names,
// or the parameter's own figure at the ends of its range.
std::string physicalJson(AudioUnitParameterID id) {
    // The tables below are indexed by ID, so one outside them must leave here. The empty result
    // adds no field to the parameter's object; every other result opens with its own comma because
    // printJson appends it after an existing field.
    if (id >= kNumberOfParameters) return "";
    std::string o;
    if (id == kParamOscillatorFrequency) {
        o = ", \"voices\": [";
        for (const ModeDescriptor& m : kModes)
            for (std::uint32_t i = 0; i < m.voiceCount; ++i) {
                const VoiceDescriptor& v = m.voices[i];
                // The comma depends on whether the array is still empty, not on i, because i
                // starts again at 0 with each mode and the voices of all modes share one flat
                // array.
                o += std::string(o.back() == '[' ? "" : ", ") + "{\"mode\": " + json(m.name) +
                     ", \"voice\": " + json(v.role) +
                     ", \"minHz\": " + jsonNumber(voiceFrequency(v, 0)) +
                     ", \"maxHz\": " + jsonNumber(voiceFrequency(v, 1)) + "}";
            }
        o += "]";
    } else if (kParameters[id].kind == ControlKind::indexed) {
        // The labels stand in index order, so a script can use the parameter's value as the
        // position in this array.
        o = ", \"modes\": [";
        for (std::uint32_t k = 0; k < choiceCount(kParameters[id]); ++k)
            o += std::string(k ? ", " : "") + json(choiceLabel(kParameters[id], k));
        o += "]";
    } else if (const ParameterMeaning& m = kParameterMeanings[id]; m.figureKey != nullptr) {
        // Two figures, for the low and then the high end, under the parameter's own key. A
        // parameter whose key is null skips this and leaves the result empty.
        o = std::string(", \"") + m.figureKey + "\": [" + jsonNumber(m.figure(m.figureLow)) + ", " +
            jsonNumber(m.figure(m.figureHigh)) + "]";
    }
    return o;
}

// The table's sentence on what the parameter does; "" for one the table does not know.
std::string description(AudioUnitParameterID id) {
    // The same bound as in physicalJson: an ID past the table must not index it.
    return id < kNumberOfParameters ? kParameters[id].description : "";
}

// The two strings hold something only when status is noErr; both printers test it before using
// them.
struct EditorInfo {
    OSStatus status = noErr;
    std::string bundle, factoryClass;
};

// The structure has room for one class name, so a view list is read no further than its first
// entry. A failure is returned in status rather than thrown, since an effect may have no editor.
EditorInfo readEditor(Instance& instance) {
    EditorInfo e;
    AudioUnitCocoaViewInfo info{};
    UInt32 size = sizeof info;
    e.status = AudioUnitGetProperty(instance.unit(), kAudioUnitProperty_CocoaUI,
                                    kAudioUnitScope_Global, 0, &info, &size);
    // Ownership is taken only after success; on failure there are no references to release.
    if (e.status == noErr) {
        // The property hands over one reference to each.
        const CFOwned<CFURLRef> location(info.mCocoaAUViewBundleLocation);
        const CFOwned<CFStringRef> factoryClass(info.mCocoaAUViewClass[0]);
        e.bundle = urlPath(location);
        e.factoryClass = toStdString(factoryClass);
    }
    return e;
}
// The bundle's key component, if it has one, and the key channel counts it initialises with
// (the effect in stereo at the key element's default rate).
struct KeyInfo {
    // Null when the bundle has no key component. The other fields then keep their defaults, and
    // both printers check this pointer first.
    std::unique_ptr<Component> component;
    std::vector<UInt32> channels;
    bool envelopeOutput = false; // hands out the envelope of every frame
};

// Looks in the plain effect's own bundle for a component of the same type and manufacturer but
// with the key subtype, then learns what it supports by trying it on short-lived instances.
KeyInfo readKeyComponent(const Component& plain) {
    KeyInfo k;
    const AudioComponentDescription d = plain.description();
    // Only the opening is guarded: a ComponentError here means there is no key component to
    // describe, and the rest of the report still stands. An error while examining a component that
    // did open is not caught and ends the command.
    try {
        k.component = std::make_unique<Component>(
            plain.bundlePath(), AudioComponentDescription{d.componentType, product::kKeySubtype,
                                                          d.componentManufacturer, 0, 0});
    } catch (const ComponentError&) {
        return k;
    }
    {
        // The inner scope closes this instance before the channel trials open theirs.
        Instance instance(*k.component);
        UInt32 size = 0;
        Boolean writable = false;
        // Asks about the property without reading it. It counts as offered only if the unit knows
        // it and also lets a host write it.
        k.envelopeOutput =
            AudioUnitGetPropertyInfo(instance.unit(), kEnvelopeOutputProperty,
                                     kAudioUnitScope_Global, 0, &size, &writable) == noErr &&
            writable;
    }
    // Each count gets a fresh instance, so the formats and the initialised state of one trial
    // cannot affect the next. If 1 and 2 are accepted and 3 is refused, the list ends up as {1,
    // 2}.
    for (UInt32 channels = 1; channels <= 3; ++channels) {
        Instance instance(*k.component);
        // Without a key element no count can succeed, so the list stays empty and the table says
        // "none".
        if (!hasKeyElement(instance)) break;
        AudioStreamBasicDescription key{};
        // Read before anything is configured, so this is the element's default format. Its rate is
        // then used for the main stereo streams and for the key alike.
        check(instance.get(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 1, key),
              "reading the key element's format");
        instance.configure(key.mSampleRate, 2, 2, 512);
        // A count must pass both steps, because a unit can take a format and still refuse to
        // initialise with it. A refusal is an answer here, not an error, so neither status is
        // checked by throwing.
        if (instance.set(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 1,
                         floatFormat(channels, key.mSampleRate)) == noErr &&
            AudioUnitInitialize(instance.unit()) == noErr)
            k.channels.push_back(channels);
    }
    return k;
}

// Gives {1, 2} as "1 or 2", {1, 2, 3} as "1, 2 or 3" and an empty list as "none". The first item
// is tested before the last, so a single count gets no "or" in front.
std::string keyChannelsText(const std::vector<UInt32>& channels) {
    std::string s;
    for (std::size_t i = 0; i < channels.size(); ++i)
        s += (i == 0 ? "" : i + 1 == channels.size() ? " or " : ", ") + std::to_string(channels[i]);
    return s.empty() ? "none" : s;
}

// What the user asked for.
struct InfoOptions {
    std::string component;
    bool json = false;
};

// A stray argument is refused rather than ignored, because a path given without --component would
// otherwise report on a different component than the user meant.
InfoOptions infoOptions(const ParsedArgs& args) {
    if (!args.positional.empty())
        throw UserError("vrell info takes no arguments ('" + args.positional[0] +
                        "'); see 'vrell info --help'");
    return {args.last("component"), args.has("json")};
}

// What a host learns of the effect.
struct InfoReport {
    std::string bundle;
    AudioComponentDescription description{};
    std::string name;
    UInt32 version = 0;
    std::vector<ParameterInfo> parameters;
    std::vector<AUChannelInfo> channels;
    // Meaningful only when the status below it is noErr; a zero by itself could also mean that the
    // read failed. The tail follows the same rule.
    Float64 latency = 0;
    OSStatus latencyStatus = noErr;
    Float64 tail = 0;
    OSStatus tailStatus = noErr;
    EditorInfo editor;
    KeyInfo key;
};

// The instance is declared after the component it comes from, so it is closed first on return.
// What is read from it is stored in the report and outlives it.
InfoReport runInfo(const InfoOptions& options) {
    Component component(locateComponent(options.component));
    Instance instance(component);
    InfoReport r;
    r.bundle = component.bundlePath();
    r.description = component.description();
    r.name = component.name();
    r.version = component.version();
    r.parameters = instance.parameters();
    r.channels = instance.channelTable();
    // The status is kept, not checked by throwing, so an effect that lacks latency or tail still
    // gets a full report.
    r.latencyStatus =
        instance.get(kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0, r.latency);
    r.tailStatus = instance.get(kAudioUnitProperty_TailTime, kAudioUnitScope_Global, 0, r.tail);
    r.editor = readEditor(instance);
    r.key = readKeyComponent(component);
    return r;
}

// Builds the whole document before writing it, so an exception on the way leaves no half-written
// JSON on standard output.
void printJson(const InfoReport& r) {
    std::string o = "{\n";
    o += "  \"name\": " + json(r.name) + ",\n";
    o += "  \"type\": " + json(fourCC(r.description.componentType)) + ",\n";
    o += "  \"subtype\": " + json(fourCC(r.description.componentSubType)) + ",\n";
    o += "  \"manufacturer\": " + json(fourCC(r.description.componentManufacturer)) + ",\n";
    o += "  \"version\": " + std::to_string(r.version) + ",\n";
    o += "  \"versionString\": " + json(versionText(r.version)) + ",\n";
    o += "  \"bundle\": " + json(r.bundle) + ",\n";
    o += "  \"parameters\": [\n";
    for (size_t i = 0; i < r.parameters.size(); ++i) {
        const auto& p = r.parameters[i];
        char hex[16];
        // Ten characters and the terminator. The same flags are also given as a number and as
        // names.
        std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(p.flags));
        std::string names;
        for (const auto& n : flagNames(p.flags))
            names += (names.empty() ? "" : ", ") + json(n);
        // The row closes with a comma unless it is the last, as JSON allows none before the
        // closing bracket. The physical figures bring their own leading comma, or nothing at all.
        o += "    {\"id\": " + std::to_string(p.id) + ", \"name\": " + json(p.name) +
             ", \"symbol\": " + json(parameterSymbol(p.id)) +
             ", \"description\": " + json(description(p.id)) +
             ", \"unit\": " + std::to_string(p.unit) + ", \"unitName\": " + json(unitName(p.unit)) +
             ", \"min\": " + jsonNumber(p.minValue) + ", \"max\": " + jsonNumber(p.maxValue) +
             ", \"default\": " + jsonNumber(p.defaultValue) +
             ", \"flags\": " + std::to_string(p.flags) + ", \"flagsHex\": " + json(hex) +
             ", \"flagNames\": [" + names + "]" +
             ", \"meaning\": " + json(joined(rangeMeaning(p.id), "; ")) + physicalJson(p.id) + "}" +
             (i + 1 < r.parameters.size() ? "," : "") + "\n";
    }
    o += "  ],\n  \"channels\": [";
    // The pairs are written as the effect reports them, so negative counts, which Audio Units use
    // as wildcards, reach the script unchanged.
    for (size_t i = 0; i < r.channels.size(); ++i)
        o += std::string(i ? ", " : "") + "[" + std::to_string(r.channels[i].inChannels) + ", " +
             std::to_string(r.channels[i].outChannels) + "]";
    o += "],\n";
    // A failed read becomes null, which a script can tell from a real latency or tail of 0
    // seconds.
    o += "  \"latency\": " + (r.latencyStatus == noErr ? jsonNumber(r.latency) : "null") + ",\n";
    o += "  \"tail\": " + (r.tailStatus == noErr ? jsonNumber(r.tail) : "null") + ",\n";
    o += "  \"editor\": " +
         (r.editor.status == noErr ? "{\"bundle\": " + json(r.editor.bundle) +
                                         ", \"class\": " + json(r.editor.factoryClass) + "}"
                                   : "null") +
         ",\n";
    std::string keyJson = "null";
    if (r.key.component) {
        std::string counts;
        for (UInt32 c : r.key.channels)
            counts += (counts.empty() ? "" : ", ") + std::to_string(c);
        // The key element number is the one readKeyComponent probed. The envelope property's
        // number appears only when that probe found it writable, else null.
        keyJson =
            "{\"name\": " + json(r.key.component->name()) +
            ", \"subtype\": " + json(fourCC(r.key.component->description().componentSubType)) +
            ", \"keyElement\": 1, \"keyChannels\": [" + counts + "], \"envelopeOutputProperty\": " +
            (r.key.envelopeOutput ? std::to_string(kEnvelopeOutputProperty) : "null") + "}";
    }
    o += "  \"keyComponent\": " + keyJson + "\n}\n";
    std::fputs(o.c_str(), stdout);
}

// Writes row by row for a person to read. Component and parameter names go through printable
// first, and failed reads are put into words with their status.
void printTable(const InfoReport& r) {
    std::printf("%s\n", printable(r.name).c_str());
    std::printf("  type %s  subtype %s  manufacturer %s  version %s (0x%08X)\n",
                fourCC(r.description.componentType).c_str(),
                fourCC(r.description.componentSubType).c_str(),
                fourCC(r.description.componentManufacturer).c_str(), versionText(r.version).c_str(),
                r.version);
    std::printf("  bundle %s\n\n", r.bundle.c_str());
    // Each parameter's row, then what its values do, under the name.
    std::printf("  %-3s %-22s %-21s %-10s %5s %5s  %-8s %s\n", "id", "name", "symbol", "unit",
                "min", "max", "default", "flags");
    for (const auto& p : r.parameters) {
        std::string defaultText = formatValue(p.defaultValue);
        // An indexed default gets its label after the number, since the number alone says little.
        // The ID is tested first because it indexes the table. A long label widens the row; it is
        // not cut.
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
    std::printf("\n  channels  %s\n", describeChannelTable(r.channels).c_str());
    // Three cases: a known zero, a known delay and no answer. The temporary string behind c_str()
    // lives until the printf call ends, so passing its pointer is valid.
    if (r.latencyStatus == noErr)
        std::printf("  latency   %s\n", r.latency == 0
                                            ? "none: the output is not delayed"
                                            : (formatSeconds(r.latency) + " of delay").c_str());
    else
        std::printf("  latency   the effect does not say how much it delays the output (%s)\n",
                    describeStatus(r.latencyStatus).c_str());
    // Unlike latency, a missing tail time is shown as no tail, with the status added so the reader
    // can tell it from a reported zero.
    if (r.tailStatus == noErr)
        std::printf(
            "  tail      %s\n",
            r.tail == 0
                ? "none: the output stops when the input stops"
                : ("it sounds on for " + formatSeconds(r.tail) + " after the input stops").c_str());
    else
        std::printf(
            "  tail      none: the output stops when the input stops (the effect reports no "
            "tail time: %s)\n",
            describeStatus(r.tailStatus).c_str());
    if (r.editor.status == noErr)
        std::printf("  editor    %s in %s\n", r.editor.factoryClass.c_str(),
                    r.editor.bundle.c_str());
    else
        std::printf("  editor    none: the effect offers no editor (%s)\n",
                    describeStatus(r.editor.status).c_str());
    // Asks the key component itself, which is why the report keeps it open until printing is over.
    if (r.key.component) {
        const AudioComponentDescription k = r.key.component->description();
        std::printf("\n%s\n", printable(r.key.component->name()).c_str());
        std::printf("  type %s  subtype %s  manufacturer %s  version %s (0x%08X)\n",
                    fourCC(k.componentType).c_str(), fourCC(k.componentSubType).c_str(),
                    fourCC(k.componentManufacturer).c_str(),
                    versionText(r.key.component->version()).c_str(), r.key.component->version());
        std::printf("  the same effect with a key input: the envelope follows the loudness of "
                    "another\n  signal (a kick, a vocal) instead of the input's, and the "
                    "oscillator plays from it;\n  the input is still what is heard dry. The key "
                    "is input element 1, %s channel(s)\n  at the effect's rate; with no key "
                    "connected it follows the input. Parameters, channels,\n  latency, tail and "
                    "editor as above.\n",
                    keyChannelsText(r.key.channels).c_str());
        if (r.key.envelopeOutput)
            std::printf(
                "  envelope  the envelope itself, as the follower shapes it (0 to 1), every "
                "frame, for a host\n            to drive other things with (property %u): "
                "'vrell render --envelope-out'\n            writes it as a file, 'vrell "
                "live --envelope-port' plays it as a port\n",
                static_cast<unsigned>(kEnvelopeOutputProperty));
    }
}

} // namespace

// Help returns before any component is located, so it works without the effect installed. Errors
// are not caught here but passed on to the caller.
int infoCommand(const Arguments& argv) {
    const ParsedArgs args =
        parseArgs("info", argv, {{"component", true, "--component PATH"}, {"json", false, ""}});
    if (args.help) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    const InfoOptions options = infoOptions(args);
    // Everything is gathered before the first line is printed, so a failure to open the effect
    // leaves standard output empty.
    const InfoReport report = runInfo(options);
    if (options.json) {
        printJson(report);
    } else {
        printTable(report);
    }
    return kExitOk;
}

} // namespace vrell
