// The bundle loaded in-process through lilv, and one instance with its own port buffers,
// driven as a host drives it; shared by the lilv tests.
#pragma once

#include "Lv2TestSupport.h"

#include <lilv/lilv.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace lv2test {

using vrell::lv2::Variant;

struct World {
    World() {
        world = lilv_world_new();
        LilvNode* bundle = lilv_new_file_uri(world, nullptr, VRELL_LV2_BUNDLE "/");
        lilv_world_load_bundle(world, bundle);
        lilv_node_free(bundle);
    }
    ~World() { lilv_world_free(world); }
    const LilvPlugin* plugin(const Variant& v) const {
        LilvNode* uri = lilv_new_uri(world, v.uri);
        const LilvPlugin* p = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        lilv_node_free(uri);
        return p;
    }
    LilvWorld* world;
};

inline World& world() {
    static World w;
    return w;
}

// One instance with its own port buffers, driven as a host drives it.
struct Host {
    Host(const Variant& v, double rate) : variant(v) {
        const LilvPlugin* plugin = world().plugin(v);
        if (plugin == nullptr) throw std::runtime_error(std::string("not in the bundle: ") + v.uri);
        instance = lilv_plugin_instantiate(plugin, rate, nullptr);
        if (instance != nullptr) {
            for (std::uint32_t id = 0; id < kNumberOfParameters; ++id)
                lilv_instance_connect_port(instance, vrell::lv2::controlPort(v, id), &controls[id]);
            lilv_instance_connect_port(instance, vrell::lv2::kMonitorPort, &monitor);
            lilv_instance_connect_port(instance, vrell::lv2::enabledPort(v), &enabled);
            lilv_instance_connect_port(instance, vrell::lv2::frequencyReadoutPort(v), &hertz);
        }
    }
    ~Host() {
        if (instance != nullptr) lilv_instance_free(instance);
    }
    // The key variants' key ports from `at` (none: left unconnected) and the envelope
    // output, connected at every run that follows.
    void useKey(const Planar* k, std::vector<float>* e) {
        key = k;
        envelope = e;
    }
    // n frames of `in` from `at` into `out`, connecting the audio ports first.
    void run(const Planar& in, Planar& out, std::size_t at, std::uint32_t n) {
        if (key != nullptr)
            for (std::uint32_t c = 0; c < vrell::lv2::keyChannels(variant); ++c)
                lilv_instance_connect_port(instance, vrell::lv2::keyPort(variant, c),
                                           const_cast<float*>((*key)[c].data() + at));
        if (envelope != nullptr)
            lilv_instance_connect_port(instance, vrell::lv2::envelopePort(variant),
                                       envelope->data() + at);
        for (std::uint32_t c = 0; c < variant.inputs; ++c)
            lilv_instance_connect_port(instance, vrell::lv2::inputPort(variant, c),
                                       const_cast<float*>(in[c].data() + at));
        for (std::uint32_t c = 0; c < variant.outputs; ++c)
            lilv_instance_connect_port(instance, vrell::lv2::outputPort(variant, c),
                                       out[c].data() + at);
        lilv_instance_run(instance, n);
    }
    const Variant& variant;
    LilvInstance* instance = nullptr;
    float controls[kNumberOfParameters] = {};
    float monitor = -1.0f;
    float enabled = 1.0f;
    float hertz = -1.0f;
    const Planar* key = nullptr;
    std::vector<float>* envelope = nullptr;
};

} // namespace lv2test
