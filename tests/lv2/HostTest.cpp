// The bundle in the hosts Debian ships (lilv-utils): lv2info must describe the
// plug-ins as the parameter table does, lv2apply must render exactly what the engine renders,
// lv2bench must run every variant, and the binary must export lv2_descriptor alone.
#include "Lv2TestSupport.h"
#include "presets/FactoryPresets.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

using namespace lv2test;
using vrell::lv2::kVariants;
using vrell::lv2::Variant;

namespace {

// One "Port N:" block (or the plug-in's header) of lv2info's output: each key's lines.
struct InfoBlock {
    // Values stand in the order printed. A key printed without a value still gets an entry with an
    // empty vector, so count() tells an absent key from an empty one.
    std::map<std::string, std::vector<std::string>> fields;
    std::map<int, std::string> scalePoints;
    // Matches a whole value, not a part of one, and is false for a missing key. Use it for keys
    // that carry several values, such as Type.
    bool has(const std::string& key, const std::string& value) const {
        auto it = fields.find(key);
        if (it == fields.end()) return false;
        return std::find(it->second.begin(), it->second.end(), value) != it->second.end();
    }
    std::string one(const std::string& key) const {
        auto it = fields.find(key);
        return it == fields.end() || it->second.empty() ? std::string("<none>") : it->second[0];
    }
};

// Ports are keyed by the N of "Port N:", so a gap in the numbering shows as a missing key.
struct Info {
    InfoBlock plugin;
    std::map<int, InfoBlock> ports;
};

// Reads line by line with two pieces of state: the block being filled (the plug-in's header until
// the first port line) and the last key seen, which takes the lines that follow it. Indentation is
// stripped first, so nesting depth plays no part.
Info parseInfo(const std::string& text) {
    static const std::regex portLine(R"(^Port (\d+):$)");
    // A key starts with a capital and has only letters and spaces, so "Port 3:" cannot match. A
    // URI on its own line fails too, by its small first letter, and is taken as a further value of
    // the current key.
    static const std::regex keyLine(R"(^([A-Z][A-Za-z ]*):(?:\s+(.*))?$)");
    static const std::regex pointLine(R"(^(-?\d+) = \"(.*)\"$)");
    Info info;
    InfoBlock* block = &info.plugin;
    std::string key;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos) continue;
        line = line.substr(start);
        std::smatch m;
        if (std::regex_match(line, m, portLine)) {
            // The pointer stays good while more ports are added, because std::map does not move
            // its elements. Clearing the key keeps a stray line of this port from landing under
            // the previous block's last key.
            block = &info.ports[std::stoi(m[1])];
            key.clear();
        } else if (std::regex_match(line, m, pointLine)) {
            // The current key is left as it is, so plain lines after a scale point still belong to
            // it.
            block->scalePoints[std::stoi(m[1])] = m[2];
        } else if (std::regex_match(line, m, keyLine)) {
            key = m[1];
            // "Class: X" stores X at once. A bare "Presets:" only creates the entry, and the lines
            // below it fill the list.
            if (m[2].length() > 0)
                block->fields[key].push_back(m[2]);
            else
                block->fields[key];
        } else if (!key.empty()) {
            // Text before the first key of a block has no place to go and is dropped.
            block->fields[key].push_back(line);
        }
    }
    return info;
}

// A shell prefix that sets the variable for one command only. The trailing space is needed, since
// callers append the program's name directly. LV2_PATH replaces lilv's default folders, so
// installed plug-ins do not get in.
std::string lv2Env() {
    return std::string("LV2_PATH=") + shellQuoted(VRELL_LV2_PATH) + " ";
}

// Ends in '#', so appending a bare name gives the full URI that lv2info prints.
constexpr const char* kCore = "http://lv2plug.in/ns/lv2core#";
constexpr const char* kGroups = "http://lv2plug.in/ns/ext/port-groups#";

class EveryVariant : public ::testing::TestWithParam<Variant> {};
class PlainVariant : public ::testing::TestWithParam<Variant> {};

std::vector<Variant> plainVariants() {
    std::vector<Variant> plain;
    for (const Variant& v : kVariants)
        if (!v.keyed) plain.push_back(v);
    return plain;
}

TEST_P(EveryVariant, Lv2infoDescribesThePortsOfTheParameterTable) {
    const Variant& v = GetParam();
    const CommandResult r = run(lv2Env() + "lv2info " + shellQuoted(v.uri));
    ASSERT_EQ(r.status, 0) << r.output;
    const Info info = parseInfo(r.output);

    EXPECT_EQ(info.plugin.one("Name"), std::string("Orvane Vrell (") + v.label + ")");
    EXPECT_EQ(info.plugin.one("Class"), "Modulator Plugin");
    EXPECT_TRUE(info.plugin.has("Optional Features", std::string(kCore) + "hardRTCapable"));
    // Absence of the key itself is the test: a host with no optional support can then still load
    // the plug-in.
    EXPECT_EQ(info.plugin.fields.count("Required Features"), 0u);
    for (const auto& preset : vrell::presets::kFactoryPresets)
        EXPECT_TRUE(info.plugin.has("Presets", preset.name)) << preset.name;
    // Fatal on purpose: with a wrong count the lookups by at() below could throw, and hide the
    // plain cause.
    ASSERT_EQ(info.ports.size(), vrell::lv2::portCount(v));

    for (const ParameterDescriptor& p : kParameters) {
        SCOPED_TRACE(p.name);
        const InfoBlock& port = info.ports.at(static_cast<int>(vrell::lv2::controlPort(v, p.id)));
        EXPECT_TRUE(port.has("Type", std::string(kCore) + "ControlPort"));
        EXPECT_TRUE(port.has("Type", std::string(kCore) + "InputPort"));
        EXPECT_EQ(port.one("Symbol"), p.symbol);
        EXPECT_EQ(port.one("Name"), p.name);
        // lv2info prints six decimals; the exact floats are compared through lilv.
        EXPECT_NEAR(std::stod(port.one("Minimum")), p.minValue, 5e-7);
        // The tolerance is half a unit of the sixth decimal: 0.1234567 is printed as 0.123457,
        // which is about 3e-7 off.
        EXPECT_NEAR(std::stod(port.one("Maximum")), p.maxValue, 5e-7);
        EXPECT_NEAR(std::stod(port.one("Default")), p.defaultValue, 5e-7);
        // Comparing has() with this flag checks both ways: the mode port must have the two
        // properties, and no other control may have them.
        const bool mode = p.id == kParamOscillatorMode;
        EXPECT_EQ(port.has("Properties", std::string(kCore) + "enumeration"), mode);
        EXPECT_EQ(port.has("Properties", std::string(kCore) + "integer"), mode);
        // Stays empty for the other parameters, so a scale point printed for one of them fails the
        // comparison as well.
        std::map<int, std::string> expectedPoints;
        if (mode)
            for (std::uint32_t k = 0; k < kNumberOfModes; ++k)
                expectedPoints[static_cast<int>(k)] = kModes[k].name;
        EXPECT_EQ(port.scalePoints, expectedPoints);
    }

    const InfoBlock& monitor = info.ports.at(static_cast<int>(vrell::lv2::kMonitorPort));
    EXPECT_TRUE(monitor.has("Type", std::string(kCore) + "OutputPort"));
    EXPECT_TRUE(monitor.has("Type", std::string(kCore) + "ControlPort"));
    EXPECT_EQ(monitor.one("Symbol"), vrell::lv2::kMonitorSymbol);

    // Inputs first, then outputs. Each channel's port index comes from the same helpers the
    // variant table uses, and the group is the plug-in's URI with a suffix: #stereo gives
    // #stereo_in and #stereo_out.
    for (bool output : {false, true}) {
        const std::uint32_t channels = output ? v.outputs : v.inputs;
        for (std::uint32_t c = 0; c < channels; ++c) {
            const int index = static_cast<int>(output ? vrell::lv2::outputPort(v, c)
                                                      : vrell::lv2::inputPort(v, c));
            SCOPED_TRACE("audio port " + std::to_string(index));
            const InfoBlock& port = info.ports.at(index);
            EXPECT_TRUE(port.has("Type", std::string(kCore) + "AudioPort"));
            EXPECT_TRUE(
                port.has("Type", std::string(kCore) + (output ? "OutputPort" : "InputPort")));
            EXPECT_EQ(port.one("Symbol"), vrell::lv2::audioSymbol(output, channels, c));
            EXPECT_EQ(port.one("Group"), std::string(v.uri) + (output ? "_out" : "_in"));
            // A single channel is the center; of two, channel 0 is left and channel 1 right. A
            // layout with more channels would need further designations here.
            const char* designation = channels == 1 ? "center" : (c == 0 ? "left" : "right");
            EXPECT_EQ(port.one("Designation"), std::string(kGroups) + designation);
        }
    }
}

TEST_P(EveryVariant, Lv2benchRunsIt) {
    const Variant& v = GetParam();
    for (const char* block : {"64", "512"}) {
        const CommandResult r =
            run(lv2Env() + "lv2bench -b " + block + " -n 96000 " + shellQuoted(v.uri));
        ASSERT_EQ(r.status, 0) << r.output;
        std::smatch m;
        // Looks for a line of the form "number URI". Dots and '#' in the URI are escaped to match
        // literally, and the first group accepts either the start of the output or a line break,
        // as other text may come before. Group 2 is the number.
        const std::regex line("(^|\\n)([0-9.]+) " +
                              std::regex_replace(v.uri, std::regex("[.#]"), "\\$&") + "\\n");
        ASSERT_TRUE(std::regex_search(r.output, m, line)) << r.output;
        EXPECT_GT(std::stod(m[2]), 0.0);
    }
}

// lv2apply calls run once per frame (as a debugger shows); the references render the same
// blocks.
constexpr std::uint32_t kLv2applyBlock = 1;

// A few settings that take every oscillator and the quantiser through the same file.
struct Setting {
    // Only names the row in failure messages.
    const char* label;
    Params params;
};
// Rows are indexed by parameter id, so the values must stay in id order, and a parameter added to
// the table needs a value in each row.
const Setting kSettings[] = {
    {"defaults", defaults()},
    {"ring with depth", {0.3f, 1.0f, 0.8f, 0.4f, 1.0f, 0.35f, 0.6f, 0.7f}},
    {"phase quantised, falling", {0.7f, 0.3f, 0.6f, -0.5f, 2.0f, 0.8f, -0.9f, 0.9f}},
    {"dry only", {0.5f, 1.0f, 0.5f, 0.0f, 2.0f, 0.5f, 0.0f, 0.0f}},
};

// One argument per parameter, each with its own leading space. With byName the flag takes a single
// quoted word, the id number and the value joined by '='; without it, the symbol and the value are
// two words, as lv2apply expects after -c.
std::string controlArgs(const Params& p, const char* flag, bool byName) {
    std::string args;
    char value[32];
    for (const ParameterDescriptor& parameter : kParameters) {
        // Nine significant digits bring any float back exactly: 0.3f is written as 0.300000012 and
        // parses to the same bits. Fewer could shift a setting and break the bit-for-bit
        // comparisons.
        std::snprintf(value, sizeof value, "%.9g", static_cast<double>(p[parameter.id]));
        if (byName)
            args += std::string(" ") + flag + " " +
                    shellQuoted(std::to_string(parameter.id) + "=" + value);
        else
            args += std::string(" ") + flag + " " + parameter.symbol + " " + value;
    }
    return args;
}

TEST_P(PlainVariant, Lv2applyRendersBitForBitWhatTheEngineRenders) {
    const Variant& v = GetParam();
    const Planar input = testSignal(v.inputs, 24000);
    const vrelltest::TempDir dir("vrell-lv2apply");
    const std::string in = dir / "in.wav";
    // The engine gets the samples from memory and lv2apply gets them from this file, so the WAV
    // helpers must keep every sample exactly for the comparison to hold.
    writeWav(in, input);
    for (const Setting& s : kSettings) {
        SCOPED_TRACE(s.label);
        const std::string out = dir / "out.wav";
        const CommandResult r =
            run(lv2Env() + "lv2apply -i " + shellQuoted(in) + " -o " + shellQuoted(out) +
                controlArgs(s.params, "-c", false) + " " + shellQuoted(v.uri));
        // Each setting writes to the same out.wav, so a failed run must stop here; otherwise the
        // previous setting's output would be compared.
        ASSERT_EQ(r.status, 0) << r.output;
        const Planar rendered = readWav(out);
        const Planar expected = engineRender(s.params, input, v.outputs, kLv2applyBlock);
        // -1 means that no sample differs; other results point at a difference.
        EXPECT_EQ(firstDifference(rendered, expected), -1);
    }
}

// Both hosts run the same engine: the component through `vrell render` and the LV2 plug-in
// through lv2apply agree sample for sample, for settings and for the factory presets.
TEST_P(PlainVariant, VrellRenderOfTheComponentEqualsLv2apply) {
    const Variant& v = GetParam();
    const Planar input = testSignal(v.inputs, 24000);
    const vrelltest::TempDir dir("vrell-lv2-render");
    const std::string in = dir / "in.wav";
    writeWav(in, input);
    const std::string outputs = " --outputs " + std::to_string(v.outputs);

    // Renders one set of values through both hosts. The values for lv2apply and the arguments for
    // vrell are passed separately and must mean the same settings. A failed ASSERT leaves only
    // this lambda, so the caller's loop goes on with the next case.
    auto compare = [&](const Params& params, const std::string& vrellArgs) {
        const std::string a = dir / "a.wav";
        const std::string b = dir / "b.wav";
        const CommandResult lv2 =
            run(lv2Env() + "lv2apply -i " + shellQuoted(in) + " -o " + shellQuoted(a) +
                controlArgs(params, "-c", false) + " " + shellQuoted(v.uri));
        ASSERT_EQ(lv2.status, 0) << lv2.output;
        const CommandResult au =
            run(shellQuoted(VRELL_TOOL) + " render " + shellQuoted(in) + " " + shellQuoted(b) +
                " --block " + std::to_string(kLv2applyBlock) + " --quiet" + outputs + vrellArgs);
        ASSERT_EQ(au.status, 0) << au.output;
        EXPECT_EQ(firstDifference(readWav(a), readWav(b)), -1);
    };
    for (const Setting& s : kSettings) {
        SCOPED_TRACE(s.label);
        compare(s.params, controlArgs(s.params, "--set", true));
    }
    // lv2apply gets the numbers from the preset table while vrell reads the .aupreset file, so
    // this also shows that the files hold the table's values.
    for (const auto& preset : vrell::presets::kFactoryPresets) {
        SCOPED_TRACE(preset.name);
        Params p;
        for (std::uint32_t id = 0; id < kNumberOfParameters; ++id)
            p[id] = vrell::presets::presetValue(preset, id);
        compare(p, " --preset " + shellQuoted(std::string(VRELL_AUPRESET_DIR) + "/" + preset.name +
                                              ".aupreset"));
    }
}

// The key becomes part of the test's name, so it must be unique among the variants and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Lv2, EveryVariant, ::testing::ValuesIn(kVariants),
                         [](const auto& info) { return std::string(info.param.key); });
// lv2apply feeds audio inputs from one file and knows no CV port, so the key plug-ins are
// rendered through lilv instead (KeyPluginTest).
INSTANTIATE_TEST_SUITE_P(Lv2, PlainVariant, ::testing::ValuesIn(plainVariants()),
                         [](const auto& info) { return std::string(info.param.key); });

TEST(Lv2Binary, ExportsOnlyTheDescriptor) {
    const CommandResult r =
        run(std::string("nm -D --defined-only ") + shellQuoted(VRELL_LV2_BINARY));
    ASSERT_EQ(r.status, 0) << r.output;
    std::vector<std::string> symbols;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string address, type, name;
        // A defined symbol is printed as address, type and name; lines with fewer fields are
        // skipped.
        if (fields >> address >> type >> name) symbols.push_back(name);
    }
    // The whole list is compared, so one extra exported symbol fails, as does a missing
    // descriptor.
    EXPECT_EQ(symbols, std::vector<std::string>{"lv2_descriptor"}) << r.output;
}

TEST(Lv2Bundle, TurtlePassesTheLv2Schemas) {
    const std::string b = VRELL_LV2_BUNDLE;
    const CommandResult r =
        run("lv2_validate " + shellQuoted(b + "/manifest.ttl") + " " +
            shellQuoted(b + "/orvane-vrell.ttl") + " " + shellQuoted(b + "/presets.ttl"));
    EXPECT_EQ(r.status, 0) << r.output;
    // The summary and the absence of warnings are checked besides the exit status, so a mere
    // warning in the bundle's Turtle fails the test too.
    EXPECT_NE(r.output.find("Found 0 errors"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("warning"), std::string::npos) << r.output;
}

} // namespace

// A user preset saved for LV2 hosts: lv2info finds it beside the factory presets for every
// plug-in (as Ardour, Carla and jalv do, through lilv and LV2_PATH), vrell reads it back by its
// label, and someone else's bundle of that name is kept unless --force.
TEST(UserPresets, HostsListThemAndVrellReadsThemByLabel) {
    // Serves as HOME for each vrell call below, so presets are written under this folder and not
    // in the real user's .lv2.
    vrelltest::TempDir home;
    const std::string env = "HOME=" + shellQuoted(home.path()) + " ";
    const std::string vrell = env + shellQuoted(VRELL_TOOL) + " ";
    // Used for saving and again for the second render, so the preset and the plain settings start
    // from the same text.
    const std::string sets = " --set oscillator_mode=ring --set oscillator_frequency=440Hz "
                             "--set dry_wet_balance=30%";
    CommandResult r = run(vrell + "preset save --lv2 'Bright Ring / 2'" + sets);
    ASSERT_EQ(r.status, 0) << r.output;
    // The folder's name differs from the label: " / " becomes one underscore, as do single spaces,
    // so "Bright Ring / 2" gives Bright_Ring_2.
    const std::string bundle = home / ".lv2/Bright_Ring_2.preset.lv2";
    EXPECT_NE(r.output.find(bundle), std::string::npos) << r.output;
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.key);
        // Both folders are needed: the first holds the user's preset, the second the plug-in it
        // applies to.
        r = run("LV2_PATH=" + shellQuoted(home / ".lv2") + ":" + shellQuoted(VRELL_LV2_PATH) +
                " lv2info " + shellQuoted(v.uri));
        ASSERT_EQ(r.status, 0) << r.output;
        const Info info = parseInfo(r.output);
        EXPECT_TRUE(info.plugin.has("Presets", "Bright Ring / 2")) << r.output;
        // A factory preset must still be listed, so the user's bundle adds to the list and does
        // not replace it.
        EXPECT_TRUE(info.plugin.has("Presets", "Ring Tremor")) << r.output;
    }
    // Saved again under its name: vrell's own bundle is replaced.
    r = run(vrell + "preset save --lv2 'Bright Ring / 2'" + sets);
    EXPECT_EQ(r.status, 0) << r.output;

    // --preset by label renders what the settings render.
    const std::string in = home / "in.wav";
    writeWav(in, testSignal(1, 4000));
    // The label is given in small letters here but was saved with capitals, so the lookup has to
    // ignore case.
    r = run(vrell + "render " + shellQuoted(in) + " " + shellQuoted(home / "a.wav") +
            " --quiet --preset 'bright ring / 2'");
    ASSERT_EQ(r.status, 0) << r.output;
    r = run(vrell + "render " + shellQuoted(in) + " " + shellQuoted(home / "b.wav") + " --quiet" +
            sets);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(firstDifference(readWav(home / "a.wav"), readWav(home / "b.wav")), -1);

    // A folder of that name that vrell did not write.
    const std::string taken = home / ".lv2/Taken.preset.lv2";
    // mkdir needs no -p, because the save above has already created .lv2. The echo adds the line
    // break that the comparison with "mine\n" expects.
    ASSERT_EQ(run("mkdir " + shellQuoted(taken) + " && echo mine > " +
                  shellQuoted(taken + "/manifest.ttl"))
                  .status,
              0);
    r = run(vrell + "preset save --lv2 Taken");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("vrell did not write it"), std::string::npos) << r.output;
    // Refusing is not enough: the file must also be left as it was.
    EXPECT_EQ(readFile(taken + "/manifest.ttl"), "mine\n");
    r = run(vrell + "preset save --lv2 Taken --force");
    EXPECT_EQ(r.status, 0) << r.output;
    // Shows only that --force replaced the manifest; the new content is not examined.
    EXPECT_NE(readFile(taken + "/manifest.ttl"), "mine\n");
}
