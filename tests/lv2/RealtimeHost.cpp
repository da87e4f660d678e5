// Runs every plug-in of the bundle under AllocShim (LD_PRELOAD) and fails if connect_port or
// run touched the heap or took a mutex. Controls, modes and block lengths change while armed,
// since a change of mode or length is where a hidden allocation would hide.
#include "lv2meta/Ports.h"

#include <lilv/lilv.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using ArmFn = void (*)(int);
using CountFn = long (*)();

// Looked up at run time so the program links without the shim; null when it was not preloaded,
// which main checks before the first call.
template <typename F> F shim(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

} // namespace

int main() {
    const auto arm = shim<ArmFn>("vrell_shim_arm");
    const auto allocations = shim<CountFn>("vrell_shim_allocations");
    const auto locks = shim<CountFn>("vrell_shim_locks");
    if (arm == nullptr || allocations == nullptr || locks == nullptr) {
        std::fprintf(stderr, "the allocation shim is not loaded (LD_PRELOAD)\n");
        return 1;
    }
    // The shim must see an allocation made while armed, or a zero below proves nothing.
    arm(1);
    // volatile keeps the compiler from dropping an otherwise unused malloc and free pair. The free
    // comes after disarming, so exactly one counted call is expected.
    void* volatile probe = std::malloc(16);
    arm(0);
    std::free(probe);
    if (allocations() != 1) {
        std::fprintf(stderr, "the shim did not count a malloc (%ld)\n", allocations());
        return 1;
    }

    LilvWorld* world = lilv_world_new();
    LilvNode* bundle = lilv_new_file_uri(world, nullptr, VRELL_LV2_BUNDLE "/");
    lilv_world_load_bundle(world, bundle);
    // Every buffer has this many samples, so no entry of lengths below may exceed it.
    constexpr std::uint32_t kMaxBlock = 8192;
    std::vector<float> in[2], out[2], envelope(kMaxBlock);
    for (int c = 0; c < 2; ++c) {
        in[c].resize(kMaxBlock);
        out[c].resize(kMaxBlock);
        // Sine bursts with gaps: i / 700 is integer division, so samples 0 to 699 are silent, 700
        // to 1399 sound at up to 0.8, and so on. The second channel has twice the frequency.
        for (std::uint32_t i = 0; i < kMaxBlock; ++i)
            in[c][i] = static_cast<float>(0.8 * std::sin(0.013 * i * (c + 1)) * ((i / 700) % 2));
    }
    int failures = 0;
    for (const auto& v : vrell::lv2::kVariants) {
        LilvNode* uri = lilv_new_uri(world, v.uri);
        const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        LilvInstance* instance =
            plugin ? lilv_plugin_instantiate(plugin, 44100.0, nullptr) : nullptr;
        if (instance == nullptr) {
            std::fprintf(stderr, "%s: cannot instantiate\n", v.uri);
            return 1;
        }
        // The ports are connected to these floats once, so they must stay in place until the last
        // run; assigning to controls in the loop is enough to change a parameter.
        float controls[kNumberOfParameters];
        float monitor = 0.0f;
        for (const ParameterDescriptor& p : kParameters)
            controls[p.id] = p.defaultValue;
        lilv_instance_activate(instance);

        // Taken after instantiation and activation, which may allocate. The counts are not reset
        // between variants and the probe already left 1, so only differences tell.
        const long allocBefore = allocations(), locksBefore = locks();
        arm(1);
        for (std::uint32_t id = 0; id < kNumberOfParameters; ++id)
            lilv_instance_connect_port(instance, vrell::lv2::controlPort(v, id), &controls[id]);
        lilv_instance_connect_port(instance, vrell::lv2::kMonitorPort, &monitor);
        // Eight lengths over 24 rounds, so each is used three times, including an empty block.
        // In-place rounds follow the same parity: 1, 0, 4096 and 3 run in place, the others into
        // separate buffers.
        const std::uint32_t lengths[] = {1, 64, 0, 511, 4096, kMaxBlock, 3, 1024};
        for (int round = 0; round < 24; ++round) {
            controls[kParamOscillatorMode] = static_cast<float>(round % kNumberOfModes);
            controls[kParamEnvelopeResolution] = round % 2 ? 0.3f : 1.0f;
            controls[kParamOscillatorEnvDepth] = round % 4 ? 0.7f : -0.7f;
            for (std::uint32_t c = 0; c < v.inputs; ++c)
                lilv_instance_connect_port(instance, vrell::lv2::inputPort(v, c), in[c].data());
            // Even rounds process in place, so later rounds may read already processed signal.
            for (std::uint32_t c = 0; c < v.outputs; ++c)
                lilv_instance_connect_port(instance, vrell::lv2::outputPort(v, c),
                                           round % 2 ? out[c].data() : in[c].data());
            // The key variants with their key (the other channel's signal) and envelope.
            for (std::uint32_t c = 0; c < vrell::lv2::keyChannels(v); ++c)
                lilv_instance_connect_port(instance, vrell::lv2::keyPort(v, c), in[1 - c].data());
            if (v.keyed)
                lilv_instance_connect_port(instance, vrell::lv2::envelopePort(v), envelope.data());
            lilv_instance_run(instance, lengths[round % std::size(lengths)]);
        }
        // Disarm before printf, which may itself allocate or lock.
        arm(0);
        const long a = allocations() - allocBefore, l = locks() - locksBefore;
        std::printf("%s: %ld heap calls, %ld locks in run and connect_port (monitor %g)\n", v.uri,
                    a, l, static_cast<double>(monitor));
        // A failure is only tallied, so the remaining variants still run and report.
        if (a != 0 || l != 0) ++failures;
        lilv_instance_deactivate(instance);
        lilv_instance_free(instance);
        lilv_node_free(uri);
    }
    lilv_node_free(bundle);
    lilv_world_free(world);
    return failures == 0 ? 0 : 1;
}
