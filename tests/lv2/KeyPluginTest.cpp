// The key plug-ins in lilv: every port of the plain plug-in at its index, then the key and the
// envelope ports as published; a key equal to the input gives the plain plug-in's output bit
// for bit, a silent key leaves (1 - w) * dry, another key gives what the engine makes of it,
// and the envelope port carries the shaped envelope of every frame.
#include "LilvHost.h"
#include "Lv2TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace lv2test;
using vrell::lv2::kVariants;

namespace {

// The plain plug-in with the key plug-in's channels.
const Variant& plainOf(const Variant& key) {
    for (const Variant& v : kVariants)
        if (!v.keyed && v.inputs == key.inputs && v.outputs == key.outputs) return v;
    throw std::logic_error(std::string("no plain plug-in for ") + key.uri);
}

std::vector<Variant> keyVariants() {
    std::vector<Variant> keyed;
    for (const Variant& v : kVariants)
        if (v.keyed) keyed.push_back(v);
    return keyed;
}

// frames of `in` through a fresh instance in runs of `block`, with the key if given; the
// monitor after each run must be the envelope's first frame of that run.
Planar runThrough(const Variant& v, const Params& params, const Planar& in, const Planar* key,
                  std::vector<float>* envelope, std::uint32_t block) {
    Host host(v, kRate);
    if (host.instance == nullptr) throw std::runtime_error("no instance");
    std::copy(params.begin(), params.end(), host.controls);
    host.useKey(key, envelope);
    lilv_instance_activate(host.instance);
    const std::size_t frames = in[0].size();
    Planar out(v.outputs, std::vector<float>(frames));
    for (std::size_t at = 0; at < frames; at += block) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block, frames - at));
        host.run(in, out, at, n);
        if (envelope != nullptr) {
            EXPECT_EQ(host.monitor, (*envelope)[at]) << "frame " << at;
        }
    }
    lilv_instance_deactivate(host.instance);
    return out;
}

const Params kWorking = {0.4f, 0.6f, 0.7f, 0.3f, 1.0f, 0.4f, 0.6f, 0.8f};

class KeyVariant : public ::testing::TestWithParam<Variant> {};

TEST_P(KeyVariant, KeyEqualToTheInputGivesThePlainPlugInsOutput) {
    const Variant& v = GetParam();
    const Planar input = testSignal(v.inputs, 9000);
    for (std::uint32_t block : {64u, 1000u, 4096u}) {
        SCOPED_TRACE(block);
        std::vector<float> envelope(input[0].size(), -1.0f);
        const Planar plain = runThrough(plainOf(v), kWorking, input, nullptr, nullptr, block);
        const Planar keyed = runThrough(v, kWorking, input, &input, &envelope, block);
        EXPECT_EQ(firstDifference(keyed, plain), -1);
        // Unconnected key ports leave the follower on the input.
        EXPECT_EQ(firstDifference(runThrough(v, kWorking, input, nullptr, nullptr, block), plain),
                  -1);
    }
}

TEST_P(KeyVariant, SilentKeyLeavesTheDryPart) {
    const Variant& v = GetParam();
    const Planar input = testSignal(v.inputs, 6000);
    const Planar silence(v.inputs, std::vector<float>(6000));
    std::vector<float> envelope(6000, -1.0f);
    const Planar out = runThrough(v, kWorking, input, &silence, &envelope, 512);
    const double dryWeight = 1.0 - static_cast<double>(kWorking[kParamDryWetBalance]);
    for (std::size_t i = 0; i < 6000; ++i) {
        ASSERT_EQ(envelope[i], 0.0f) << "frame " << i;
        for (std::uint32_t c = 0; c < v.outputs; ++c)
            ASSERT_EQ(out[c][i], static_cast<float>(dryWeight * input[c][i])) << "frame " << i;
    }
}

// Another signal as the key: the output and the envelope port are the engine's with that key.
TEST_P(KeyVariant, KeyAndEnvelopeAreTheEnginesWithThatKey) {
    const Variant& v = GetParam();
    const Planar input = testSignal(v.inputs, 9000);
    Planar key = testSignal(v.inputs + 1, 9000);
    key.erase(key.begin()); // other tones than the input's
    for (float& x : key[0])
        x *= 1.7f;
    std::vector<float> envelope(9000, -1.0f), expectedEnvelope(9000, -2.0f);
    const Planar out = runThrough(v, kWorking, input, &key, &envelope, 700);
    const Planar expected = engineRender(kWorking, input, v.outputs, 700, &key, &expectedEnvelope);
    EXPECT_EQ(firstDifference(out, expected), -1);
    EXPECT_EQ(firstDifference({envelope}, {expectedEnvelope}), -1);
    EXPECT_EQ(firstDifference(out, engineRender(kWorking, input, v.outputs, 700)) == -1, false)
        << "the key must change the result";
}

INSTANTIATE_TEST_SUITE_P(Lv2, KeyVariant, ::testing::ValuesIn(keyVariants()),
                         [](const auto& info) { return std::string(info.param.key); });

// The key plug-ins as published, written out here: the ports of #mono or #stereo at their
// 1.0 indices, then the side-chain ports in a group that is the main input's side chain, then
// the envelope CV output.
TEST(KeyPlugins, PublishTheirPortsAfterThoseOfThePlainPlugIn) {
    const std::vector<std::string> controls = {
        "envelope_time",        "envelope_resolution", "envelope_sensitivity",
        "envelope_curve",       "oscillator_mode",     "oscillator_frequency",
        "oscillator_env_depth", "dry_wet_balance",     "envelope_monitor"};
    struct Published {
        const char* uri;
        const char* plain;
        std::vector<std::string> audio; // from port 9 to enabled
        std::vector<std::string> key;
    };
    const Published published[] = {
        {"https://orvane.com/lv2/vrell#mono_key",
         "https://orvane.com/lv2/vrell#mono",
         {"in", "out", "enabled"},
         {"key"}},
        {"https://orvane.com/lv2/vrell#stereo_key",
         "https://orvane.com/lv2/vrell#stereo",
         {"in_l", "in_r", "out_l", "out_r", "enabled"},
         {"key_l", "key_r"}},
    };
    LilvWorld* w = world().world;
    const auto pluginAt = [w](const char* text) {
        LilvNode* uri = lilv_new_uri(w, text);
        const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(w), uri);
        lilv_node_free(uri);
        return plugin;
    };
    LilvNode* sideChain = lilv_new_uri(w, LV2_CORE_PREFIX "isSideChain");
    LilvNode* cv = lilv_new_uri(w, LV2_CORE__CVPort);
    LilvNode* output = lilv_new_uri(w, LV2_CORE__OutputPort);
    LilvNode* audio = lilv_new_uri(w, LV2_CORE__AudioPort);
    LilvNode* group = lilv_new_uri(w, "http://lv2plug.in/ns/ext/port-groups#group");
    LilvNode* sideChainOf = lilv_new_uri(w, "http://lv2plug.in/ns/ext/port-groups#sideChainOf");
    for (const Published& p : published) {
        SCOPED_TRACE(p.uri);
        const LilvPlugin* plugin = pluginAt(p.uri);
        const LilvPlugin* plain = pluginAt(p.plain);
        ASSERT_NE(plugin, nullptr);
        ASSERT_NE(plain, nullptr);
        std::vector<std::string> symbols = controls;
        symbols.insert(symbols.end(), p.audio.begin(), p.audio.end());
        // Whatever the plain plug-in has after `enabled` comes before the key ports too.
        const std::uint32_t plainPorts = lilv_plugin_get_num_ports(plain);
        ASSERT_GE(plainPorts, symbols.size());
        for (std::uint32_t i = symbols.size(); i < plainPorts; ++i)
            symbols.push_back(lilv_node_as_string(
                lilv_port_get_symbol(plain, lilv_plugin_get_port_by_index(plain, i))));
        const std::uint32_t firstKey = static_cast<std::uint32_t>(symbols.size());
        symbols.insert(symbols.end(), p.key.begin(), p.key.end());
        symbols.push_back("envelope");
        ASSERT_EQ(lilv_plugin_get_num_ports(plugin), symbols.size());
        for (std::uint32_t index = 0; index < symbols.size(); ++index) {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, index);
            EXPECT_EQ(lilv_node_as_string(lilv_port_get_symbol(plugin, port)), symbols[index])
                << "port " << index;
            const bool isKey = index >= firstKey && index + 1 < symbols.size();
            EXPECT_EQ(lilv_port_has_property(plugin, port, sideChain), isKey) << symbols[index];
            if (isKey) {
                EXPECT_TRUE(lilv_port_is_a(plugin, port, audio));
                LilvNodes* groups = lilv_port_get_value(plugin, port, group);
                ASSERT_EQ(lilv_nodes_size(groups), 1u);
                LilvNodes* mainOf =
                    lilv_world_find_nodes(w, lilv_nodes_get_first(groups), sideChainOf, nullptr);
                EXPECT_EQ(lilv_nodes_size(mainOf), 1u) << "the key group is a side chain";
                lilv_nodes_free(mainOf);
                lilv_nodes_free(groups);
            }
        }
        const LilvPort* envelope = lilv_plugin_get_port_by_index(plugin, symbols.size() - 1);
        EXPECT_TRUE(lilv_port_is_a(plugin, envelope, cv));
        EXPECT_TRUE(lilv_port_is_a(plugin, envelope, output));
    }
    for (LilvNode* n : {sideChain, cv, output, audio, group, sideChainOf})
        lilv_node_free(n);
}

} // namespace
