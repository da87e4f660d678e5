// The plug-ins loaded in-process through lilv: the lifecycle maps onto the engine
// (instantiate constructs, activate initialises, run renders one block, a deactivate/activate
// pair starts over as a fresh instance), the monitor port follows every run, in place equals
// separate buffers, the enable port bypasses, values no host should send change nothing, and
// the factory presets agree with the .aupreset files.
#include "LilvHost.h"
#include "Lv2TestSupport.h"
#include "engine/Modes.h"
#include "engine/ParameterMeaning.h"
#include "engine/Product.h"
#include "presets/FactoryPresets.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/urid/urid.h>

#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

using namespace lv2test;
using vrell::lv2::kVariants;
using vrell::lv2::Variant;

namespace {

// The channels of x from `at`, n frames.
Planar slice(const Planar& x, std::size_t at, std::size_t n) {
    Planar part;
    for (const auto& channel : x)
        part.emplace_back(channel.begin() + static_cast<std::ptrdiff_t>(at),
                          channel.begin() + static_cast<std::ptrdiff_t>(at + n));
    return part;
}

class EveryVariant : public ::testing::TestWithParam<Variant> {};

TEST_P(EveryVariant, LifecycleAndMonitorFollowTheEngine) {
    const Variant& v = GetParam();
    const std::uint32_t frames = 6000;
    const Planar input = testSignal(v.inputs, frames);
    Planar out(v.outputs, std::vector<float>(frames));
    Planar expected(v.outputs, std::vector<float>(frames));

    Host host(v, kRate);
    ASSERT_NE(host.instance, nullptr);
    std::optional<RenderPipeline> engine(std::in_place);

    // Blocks of uneven length, a block of none, a control change between blocks, and a
    // deactivate/activate in the middle, after which the plug-in is a fresh engine.
    const std::uint32_t blocks[] = {256, 0, 1, 700, 43, 1000, 0, 2000, 2000};
    const Params first = {0.2f, 1.0f, 0.9f, 0.3f, 1.0f, 0.4f, 0.5f, 0.8f};
    const Params second = {0.6f, 0.4f, 0.7f, -0.2f, 2.0f, 0.6f, -0.4f, 0.9f};
    std::copy(first.begin(), first.end(), host.controls);
    lilv_instance_activate(host.instance);
    engine->initialize(static_cast<float>(kRate));
    float p[kNumberOfParameters];
    std::copy(first.begin(), first.end(), p);

    std::size_t at = 0;
    for (std::size_t b = 0; b < std::size(blocks); ++b) {
        if (b == 5) {
            lilv_instance_deactivate(host.instance);
            lilv_instance_activate(host.instance);
            engine.emplace();
            engine->initialize(static_cast<float>(kRate));
        }
        if (b == 3) {
            std::copy(second.begin(), second.end(), host.controls);
            std::copy(second.begin(), second.end(), p);
        }
        const std::uint32_t n = blocks[b];
        host.run(input, out, at, n);
        const float* ins[2] = {input[0].data() + at, input[v.inputs - 1].data() + at};
        float* outs[2] = {expected[0].data() + at, expected[v.outputs - 1].data() + at};
        {
            DenormalGuard guard;
            engine->render(p, ins, v.inputs, outs, v.outputs, n);
        }
        EXPECT_EQ(host.monitor, engine->monitorValue()) << "block " << b;
        EXPECT_EQ(host.hertz, engine->frequencyReadout()) << "block " << b;
        at += n;
    }
    ASSERT_EQ(at, frames);
    lilv_instance_deactivate(host.instance);
    EXPECT_EQ(firstDifference(out, expected), -1);
    EXPECT_GT(host.monitor, 0.0f) << "a loud signal must move the monitor";
}

TEST_P(EveryVariant, InPlaceEqualsSeparateBuffers) {
    const Variant& v = GetParam();
    const std::uint32_t frames = 3000;
    const Planar input = testSignal(v.inputs, frames);
    const Params params = {0.4f, 0.8f, 0.7f, 0.2f, 2.0f, 0.3f, 0.7f, 0.6f};

    Planar separate(v.outputs, std::vector<float>(frames));
    Host a(v, kRate);
    std::copy(params.begin(), params.end(), a.controls);
    lilv_instance_activate(a.instance);
    a.run(input, separate, 0, frames);

    // Output c shares its memory with input sharing[c] (-1: a buffer of its own). Straight
    // and crossed: LV2 lets any output alias any input.
    const std::vector<std::vector<int>> cases =
        v.outputs == 1  ? std::vector<std::vector<int>>{{0}}
        : v.inputs == 1 ? std::vector<std::vector<int>>{{0, -1}, {-1, 0}}
                        : std::vector<std::vector<int>>{{0, 1}, {1, 0}};
    for (const auto& sharing : cases) {
        SCOPED_TRACE(::testing::PrintToString(sharing));
        Planar buffers = input;
        Host b(v, kRate);
        std::copy(params.begin(), params.end(), b.controls);
        lilv_instance_activate(b.instance);
        Planar own(v.outputs, std::vector<float>(frames));
        for (std::uint32_t c = 0; c < v.inputs; ++c)
            lilv_instance_connect_port(b.instance, vrell::lv2::inputPort(v, c), buffers[c].data());
        for (std::uint32_t c = 0; c < v.outputs; ++c)
            lilv_instance_connect_port(b.instance, vrell::lv2::outputPort(v, c),
                                       sharing[c] < 0 ? own[c].data() : buffers[sharing[c]].data());
        lilv_instance_run(b.instance, frames);
        Planar result(v.outputs);
        for (std::uint32_t c = 0; c < v.outputs; ++c)
            result[c] = sharing[c] < 0 ? own[c] : buffers[sharing[c]];
        EXPECT_EQ(firstDifference(result, separate), -1);
    }
}

#if defined(__x86_64__)
// run flushes denormals for its own duration only: a denormal input, passed dry, reads as
// zero inside run, and the host's floating-point mode is the same afterwards.
TEST_P(EveryVariant, RunFlushesDenormalsAndRestoresTheHostsMode) {
    const Variant& v = GetParam();
    const std::uint32_t frames = 64;
    const Planar input(v.inputs, std::vector<float>(frames, 1e-40f));
    Planar out(v.outputs, std::vector<float>(frames, 1.0f));
    Host host(v, kRate);
    Params dry = defaults();
    dry[kParamDryWetBalance] = 0.0f;
    std::copy(dry.begin(), dry.end(), host.controls);
    lilv_instance_activate(host.instance);

    const unsigned kModeBits = 0xFFC0u; // masks, rounding, FTZ, DAZ; not the sticky flags
    const unsigned before = _mm_getcsr() & kModeBits;
    host.run(input, out, 0, frames);
    EXPECT_EQ(_mm_getcsr() & kModeBits, before);
    for (const auto& channel : out)
        for (float x : channel)
            ASSERT_EQ(x, 0.0f);
}
#endif

// Hosts deactivate and activate on every transport flush and export: what follows must not
// depend on anything before, neither on audio nor on silence (which leaves the envelope and
// the oscillators elsewhere than a fresh instance has them).
TEST_P(EveryVariant, ActivateAfterDeactivateEqualsAFreshInstance) {
    const Variant& v = GetParam();
    const std::uint32_t history = 12345, probe = 4000;
    const Params before = {0.8f, 0.3f, 0.9f, -0.5f, 2.0f, 0.7f, 0.6f, 0.4f};
    const Params after = {0.2f, 1.0f, 0.6f, 0.3f, 1.0f, 0.4f, -0.3f, 0.9f};
    const Planar signal = testSignal(v.inputs, probe);
    for (const bool silence : {false, true}) {
        SCOPED_TRACE(silence ? "after silence" : "after audio");
        const Planar past =
            silence ? Planar(v.inputs, std::vector<float>(history)) : testSignal(v.inputs, history);
        Planar scratch(v.outputs, std::vector<float>(history));
        Host used(v, kRate), fresh(v, kRate);
        std::copy(before.begin(), before.end(), used.controls);
        lilv_instance_activate(used.instance);
        for (std::uint32_t at = 0; at < history; at += 1000)
            used.run(past, scratch, at, std::min<std::uint32_t>(1000, history - at));
        lilv_instance_deactivate(used.instance);
        lilv_instance_activate(used.instance);

        std::copy(after.begin(), after.end(), used.controls);
        std::copy(after.begin(), after.end(), fresh.controls);
        lilv_instance_activate(fresh.instance);
        Planar a(v.outputs, std::vector<float>(probe)), b = a;
        for (std::uint32_t at = 0; at < probe; at += 500) {
            used.run(signal, a, at, 500);
            fresh.run(signal, b, at, 500);
            EXPECT_EQ(used.monitor, fresh.monitor) << "frame " << at;
        }
        EXPECT_EQ(firstDifference(a, b), -1);
    }
}

// The enable port as hosts use it for bypass: off, the output is the input bit for bit (a
// mono input on both outputs) and the engine stands still; a NaN changes nothing; on again,
// the effect resumes where it stood, its smoothers snapped to the current values, as the
// component's bypass does.
TEST_P(EveryVariant, TheEnablePortBypasses) {
    const Variant& v = GetParam();
    const std::uint32_t n = 1000; // frames per run
    const std::size_t block = n;
    const Planar input = testSignal(v.inputs, 4 * block);
    const Params params = {0.3f, 0.8f, 0.7f, 0.2f, 1.0f, 0.4f, 0.5f, 0.7f};
    Host host(v, kRate);
    std::copy(params.begin(), params.end(), host.controls);
    lilv_instance_activate(host.instance);
    Planar out(v.outputs, std::vector<float>(4 * block));

    host.run(input, out, 0, n);
    host.enabled = 0.0f;
    // Changed while bypassed: on again, the smoothers start from these, not glide to them.
    host.controls[kParamOscillatorFrequency] = 0.9f;
    host.controls[kParamDryWetBalance] = 0.2f;
    host.run(input, out, block, n);
    host.enabled = std::nanf("");
    host.run(input, out, 2 * block, n);
    for (std::uint32_t c = 0; c < v.outputs; ++c) {
        const Planar from = slice(input, block, 2 * block);
        EXPECT_EQ(firstDifference(Planar{slice(out, block, 2 * block)[c]},
                                  Planar{from[std::min(c, v.inputs - 1)]}),
                  -1)
            << "channel " << c;
    }
    host.enabled = 1.0f;
    host.run(input, out, 3 * block, n);

    // The engine saw the first block and the last, with a reset request between.
    RenderPipeline engine;
    engine.initialize(static_cast<float>(kRate));
    float p[kNumberOfParameters];
    std::copy(params.begin(), params.end(), p);
    Planar expected(v.outputs, std::vector<float>(4 * block));
    for (const std::size_t at : {std::size_t{0}, 3 * block}) {
        if (at != 0) {
            engine.requestReset();
            p[kParamOscillatorFrequency] = 0.9f;
            p[kParamDryWetBalance] = 0.2f;
        }
        const float* ins[2] = {input[0].data() + at, input[v.inputs - 1].data() + at};
        float* outs[2] = {expected[0].data() + at, expected[v.outputs - 1].data() + at};
        DenormalGuard guard;
        engine.render(p, ins, v.inputs, outs, v.outputs, n);
    }
    EXPECT_EQ(firstDifference(slice(out, 0, block), slice(expected, 0, block)), -1);
    EXPECT_EQ(firstDifference(slice(out, 3 * block, block), slice(expected, 3 * block, block)), -1);
    EXPECT_EQ(host.monitor, engine.monitorValue());

    // In place with the channels crossed (left out over right in), bypass still passes each
    // channel to its own output.
    if (v.inputs == 2) {
        Planar buffers = slice(input, 0, block);
        host.enabled = 0.0f;
        lilv_instance_connect_port(host.instance, vrell::lv2::inputPort(v, 0), buffers[0].data());
        lilv_instance_connect_port(host.instance, vrell::lv2::inputPort(v, 1), buffers[1].data());
        lilv_instance_connect_port(host.instance, vrell::lv2::outputPort(v, 0), buffers[1].data());
        lilv_instance_connect_port(host.instance, vrell::lv2::outputPort(v, 1), buffers[0].data());
        lilv_instance_run(host.instance, n);
        const Planar original = slice(input, 0, block);
        EXPECT_EQ(firstDifference(Planar{buffers[1]}, Planar{original[0]}), -1);
        EXPECT_EQ(firstDifference(Planar{buffers[0]}, Planar{original[1]}), -1);
    }
}

// A finite value beyond a port's declared range is taken at the nearer end; one that is not
// finite changes nothing, whatever came before it.
TEST_P(EveryVariant, ControlsOutsideTheirRangesAreTakenAtTheNearerEnd) {
    const Variant& v = GetParam();
    const std::uint32_t n = 2000;
    const Planar input = testSignal(v.inputs, 2 * n);
    const float firstEight[] = {-5.0f, 9.0f, -1e30f, 7.0f, -7.0f, 1e30f, 3.0f, 1e30f};
    Params outside{}, clamped{};
    for (const ParameterDescriptor& p : kParameters) {
        // A later parameter is taken just above its range.
        outside[p.id] = p.id < std::size(firstEight) ? firstEight[p.id] : p.maxValue + 1.0f;
        clamped[p.id] = outside[p.id] < p.minValue ? p.minValue : p.maxValue;
        ASSERT_TRUE(outside[p.id] < p.minValue || outside[p.id] > p.maxValue) << p.name;
    }
    Host host(v, kRate);
    ASSERT_NE(host.instance, nullptr);
    std::copy(outside.begin(), outside.end(), host.controls);
    lilv_instance_activate(host.instance);
    Planar out(v.outputs, std::vector<float>(2 * n));
    host.run(input, out, 0, n);
    for (std::uint32_t id = 0; id < kNumberOfParameters; ++id)
        host.controls[id] = id % 2 ? HUGE_VALF : std::nanf("");
    host.run(input, out, n, n);
    EXPECT_EQ(firstDifference(out, engineRender(clamped, input, v.outputs, n)), -1);
    for (const float x : out[0])
        ASSERT_LE(std::fabs(x), 10.0f) << "the output stays near the input's level";
}

TEST_P(EveryVariant, RefusesRatesTheEngineCannotRunAt) {
    // Zero and subnormal once converted to the engine's float count as zero.
    for (double rate : {0.0, -44100.0, std::nan(""), HUGE_VAL, 1e300, 1e-40, 1e-300}) {
        Host host(GetParam(), rate);
        EXPECT_EQ(host.instance, nullptr) << rate;
    }
    Host ok(GetParam(), 8000.0);
    EXPECT_NE(ok.instance, nullptr);
}

TEST_P(EveryVariant, RangesAndDefaultsAreTheTablesExactFloats) {
    const LilvPlugin* plugin = world().plugin(GetParam());
    ASSERT_NE(plugin, nullptr);
    std::vector<float> mins(vrell::lv2::portCount(GetParam())), maxs(mins.size()),
        defs(mins.size());
    lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxs.data(), defs.data());
    for (const ParameterDescriptor& p : kParameters) {
        const std::uint32_t port = vrell::lv2::controlPort(GetParam(), p.id);
        EXPECT_EQ(mins[port], p.minValue) << p.name;
        EXPECT_EQ(maxs[port], p.maxValue) << p.name;
        EXPECT_EQ(defs[port], p.defaultValue) << p.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Lv2, EveryVariant, ::testing::ValuesIn(kVariants),
                         [](const auto& info) { return std::string(info.param.key); });

// The frequency readout, as a host finds it (an output in Hz) and as it reads: the first voice
// of each mode at the frequency control moved by the envelope, once the smoothers rest.
TEST_P(EveryVariant, TheFrequencyReadoutShowsWhatTheOscillatorPlays) {
    const Variant& v = GetParam();
    LilvWorld* w = world().world;
    const LilvPlugin* plugin = world().plugin(v);
    LilvNode* symbol = lilv_new_string(w, vrell::lv2::kFrequencyReadoutSymbol);
    const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin, symbol);
    lilv_node_free(symbol);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(lilv_port_get_index(plugin, port), vrell::lv2::enabledPort(v) + 1);
    LilvNode* output = lilv_new_uri(w, LILV_URI_OUTPUT_PORT);
    LilvNode* unit = lilv_new_uri(w, "http://lv2plug.in/ns/extensions/units#unit");
    LilvNode* hz = lilv_new_uri(w, "http://lv2plug.in/ns/extensions/units#hz");
    EXPECT_TRUE(lilv_port_is_a(plugin, port, output));
    LilvNodes* units = lilv_port_get_value(plugin, port, unit);
    EXPECT_TRUE(units != nullptr && lilv_nodes_contains(units, hz));
    lilv_nodes_free(units);
    for (LilvNode* n : {output, unit, hz})
        lilv_node_free(n);

    const struct {
        float mode, frequency, depth;
    } cases[] = {{0, 0.3f, 0}, {1, 0.5f, 0}, {2, 0.8f, 0}, {0, 0.2f, 0.6f}, {1, 0.9f, -0.5f}};
    const std::uint32_t block = 512, frames = 3 * static_cast<std::uint32_t>(kRate);
    const Planar input = testSignal(v.inputs, block);
    Planar out(v.outputs, std::vector<float>(block));
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "mode " << c.mode << " frequency " << c.frequency << " depth " << c.depth);
        Host host(v, kRate);
        const ParameterDescriptor* p = kParameters.data();
        for (std::uint32_t id = 0; id < kNumberOfParameters; ++id)
            host.controls[id] = p[id].defaultValue;
        host.controls[kParamOscillatorMode] = c.mode;
        host.controls[kParamOscillatorFrequency] = c.frequency;
        host.controls[kParamOscillatorEnvDepth] = c.depth;
        lilv_instance_activate(host.instance);
        for (std::uint32_t done = 0; done < frames; done += block)
            host.run(input, out, 0, block);
        const VoiceDescriptor& voice = kModes[static_cast<std::uint32_t>(c.mode)].voices[0];
        const float control = std::clamp(c.frequency + host.monitor * c.depth, 0.0f, 1.0f);
        EXPECT_FLOAT_EQ(host.hertz, voiceFrequency(voice, control));
        if (c.depth != 0) {
            EXPECT_NE(host.hertz, voiceFrequency(voice, c.frequency));
        }
        lilv_instance_deactivate(host.instance);
    }
}

// The 1.0 plug-ins as hosts have saved them in sessions: every URI, port symbol and index,
// written out here rather than taken from the code that makes them, read back from the bundle.
TEST(PublishedPorts, AreThoseOfRelease1_0InEveryVariant) {
    const std::vector<std::string> controls = {
        "envelope_time",        "envelope_resolution", "envelope_sensitivity",
        "envelope_curve",       "oscillator_mode",     "oscillator_frequency",
        "oscillator_env_depth", "dry_wet_balance",     "envelope_monitor"};
    struct Published {
        const char* uri;
        std::vector<std::string> audio; // from port 9 on
    };
    const Published published[] = {
        {"https://orvane.com/lv2/vrell#mono", {"in", "out", "enabled"}},
        {"https://orvane.com/lv2/vrell#mono_stereo", {"in", "out_l", "out_r", "enabled"}},
        {"https://orvane.com/lv2/vrell#stereo", {"in_l", "in_r", "out_l", "out_r", "enabled"}},
    };
    for (const Published& p : published) {
        SCOPED_TRACE(p.uri);
        LilvWorld* w = world().world;
        LilvNode* uri = lilv_new_uri(w, p.uri);
        const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(w), uri);
        lilv_node_free(uri);
        ASSERT_NE(plugin, nullptr);
        std::vector<std::string> symbols = controls;
        symbols.insert(symbols.end(), p.audio.begin(), p.audio.end());
        // A later port may follow `enabled`; none may come before it.
        ASSERT_GE(lilv_plugin_get_num_ports(plugin), symbols.size());
        for (std::uint32_t index = 0; index < symbols.size(); ++index) {
            LilvNode* symbol = lilv_new_string(w, symbols[index].c_str());
            const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin, symbol);
            lilv_node_free(symbol);
            ASSERT_NE(port, nullptr) << symbols[index];
            EXPECT_EQ(lilv_port_get_index(plugin, port), index) << symbols[index];
        }
    }
}

// ---- factory presets -------------------------------------------------------------------

std::vector<std::uint8_t> fromBase64(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    std::uint32_t word = 0;
    int bits = 0;
    for (char ch : text) {
        const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char* at = std::strchr(digits, ch);
        if (ch == '\0' || at == nullptr) continue; // padding and white space
        word = (word << 6) | static_cast<std::uint32_t>(at - digits);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>((word >> bits) & 0xFF));
        }
    }
    return bytes;
}

// The .aupreset dictionary's entries, read with a plain pattern: key followed by one value.
std::map<std::string, std::string> readAuPreset(const std::string& path) {
    const std::string s = readFile(path);
    std::map<std::string, std::string> entries;
    static const std::regex entry(R"(<key>([^<]*)</key>\s*<(integer|string|data)>([^<]*)</\2>)");
    for (auto it = std::sregex_iterator(s.begin(), s.end(), entry); it != std::sregex_iterator();
         ++it)
        entries[(*it)[1]] = (*it)[3];
    return entries;
}

std::uint32_t bigEndianWord(const std::vector<std::uint8_t>& b, std::size_t word) {
    const std::size_t i = word * 4;
    return (std::uint32_t{b[i]} << 24) | (std::uint32_t{b[i + 1]} << 16) |
           (std::uint32_t{b[i + 2]} << 8) | b[i + 3];
}

// The LV2 preset's port values, as a host restores them through lilv.
std::map<std::string, float> lv2PresetValues(const Variant& v, const char* key) {
    LilvWorld* w = world().world;
    LilvNode* uri = lilv_new_uri(w, vrell::lv2::presetUri(v, key).c_str());
    lilv_world_load_resource(w, uri);
    static LV2_URID_Map map{nullptr, [](LV2_URID_Map_Handle, const char* u) -> LV2_URID {
                                static std::map<std::string, LV2_URID> ids;
                                return ids.emplace(u, ids.size() + 1).first->second;
                            }};
    LilvState* state = lilv_state_new_from_world(w, &map, uri);
    lilv_node_free(uri);
    std::map<std::string, float> values;
    if (state == nullptr) return values;
    lilv_state_emit_port_values(
        state,
        [](const char* symbol, void* data, const void* value, uint32_t size, uint32_t) {
            if (size == sizeof(float))
                (*static_cast<std::map<std::string, float>*>(data))[symbol] =
                    *static_cast<const float*>(value);
        },
        &values);
    lilv_state_free(state);
    return values;
}

// A preset names its values by symbol; what it leaves out is the parameter's default.
TEST(FactoryPresets, AValueLeftOutIsTheDefault) {
    constexpr vrell::presets::FactoryPreset partial{
        "Partial", "partial", {{{"oscillator_mode", 2.0f}, {"dry_wet_balance", 0.25f}}}};
    for (const ParameterDescriptor& p : kParameters) {
        const float expected = p.id == kParamOscillatorMode  ? 2.0f
                               : p.id == kParamDryWetBalance ? 0.25f
                                                             : p.defaultValue;
        EXPECT_EQ(vrell::presets::presetValue(partial, p.id), expected) << p.symbol;
    }
}

TEST(FactoryPresets, LV2PresetsAndAuPresetFilesHoldTheSameValues) {
    std::set<int> modes;
    for (const auto& preset : vrell::presets::kFactoryPresets) {
        SCOPED_TRACE(preset.name);
        const auto au =
            readAuPreset(std::string(VRELL_AUPRESET_DIR) + "/" + preset.name + ".aupreset");
        EXPECT_EQ(au.at("version"), "0");
        EXPECT_EQ(au.at("type"), std::to_string(product::kType));
        EXPECT_EQ(au.at("subtype"), std::to_string(product::kSubtype));
        EXPECT_EQ(au.at("manufacturer"), std::to_string(product::kManufacturer));
        EXPECT_EQ(au.at("name"), preset.name);
        const auto data = fromBase64(au.at("data"));
        ASSERT_EQ(data.size(), 4u * (3 + 2 * kNumberOfParameters));
        EXPECT_EQ(bigEndianWord(data, 0), 0u); // scope
        EXPECT_EQ(bigEndianWord(data, 1), 0u); // element
        EXPECT_EQ(bigEndianWord(data, 2), kNumberOfParameters);

        for (const Variant& v : kVariants) {
            const auto lv2 = lv2PresetValues(v, preset.key);
            ASSERT_EQ(lv2.size(), kNumberOfParameters) << v.key;
            for (std::uint32_t id = 0; id < kNumberOfParameters; ++id) {
                EXPECT_EQ(bigEndianWord(data, 3 + 2 * id), id);
                const std::uint32_t bits = bigEndianWord(data, 4 + 2 * id);
                float value;
                std::memcpy(&value, &bits, sizeof value);
                EXPECT_EQ(lv2.at(kParameters[id].symbol), value)
                    << v.key << " " << kParameters[id].name;
                EXPECT_GE(value, kParameters[id].minValue) << kParameters[id].name;
                EXPECT_LE(value, kParameters[id].maxValue) << kParameters[id].name;
            }
        }
        modes.insert(oscillatorModeFor(vrell::presets::presetValue(preset, kParamOscillatorMode)));
    }
    EXPECT_EQ(modes, (std::set<int>{0, 1, 2})) << "a factory preset for every mode";
}

} // namespace
