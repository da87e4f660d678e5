// A small LV2 host for the peer benchmark: loads one plug-in by URI through lilv, feeds its
// audio inputs a test signal (plucked tones over a little noise, so envelope followers and
// filters have something to follow), and times run() block by block.
//   vrell_lv2_bench URI [--block N] [--frames N] [--repeats N] [--rate HZ] [--set SYM=VALUE]...
// Prints one line per repeat and a last line "median_ns_per_frame X".
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace {

// The run's options, filled in by parse. The default 1 << 18 = 262144 frames last about 5.5 s at
// 48000 Hz, and controls maps a port symbol to the value that replaces its default.
struct Settings {
    std::string uri;
    unsigned block = 512;
    unsigned frames = 1u << 18;
    unsigned repeats = 7;
    double rate = 48000.0;
    std::map<std::string, float> controls;
};

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "vrell_lv2_bench: %s\n", message.c_str());
    std::exit(1);
}

// Accepts a whole decimal number from 1 to 1 << 26 (67108864) and exits through fail on anything
// else. Checking end rejects empty text and trailing characters such as "512x"; a negative number
// wraps to a huge unsigned value in strtoul and fails the upper bound. The bound also keeps at +
// block in the timing loop far from overflowing an unsigned.
unsigned parseCount(const char* text, const char* what) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || v == 0 || v > (1ul << 26)) fail(std::string("bad ") + what);
    return static_cast<unsigned>(v);
}

Settings parse(int argc, char** argv) {
    Settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A flag given last without its value matches none of the branches below and ends at the
        // usage message, as does a second URI.
        const bool hasValue = i + 1 < argc;
        if (a == "--block" && hasValue)
            s.block = parseCount(argv[++i], "--block");
        else if (a == "--frames" && hasValue)
            s.frames = parseCount(argv[++i], "--frames");
        else if (a == "--repeats" && hasValue)
            s.repeats = parseCount(argv[++i], "--repeats");
        else if (a == "--rate" && hasValue)
            s.rate = parseCount(argv[++i], "--rate");
        else if (a == "--set" && hasValue) {
            const std::string kv = argv[++i];
            // The split is at the first '=', so gain=0.5 stores 0.5 under gain. Whether the symbol
            // exists is only known once the ports have been walked in main.
            const auto eq = kv.find('=');
            if (eq == std::string::npos) fail("--set wants SYMBOL=VALUE");
            s.controls[kv.substr(0, eq)] = std::strtof(kv.c_str() + eq + 1, nullptr);
        } else if (a.rfind("--", 0) != 0 && s.uri.empty())
            s.uri = a;
        else
            fail("usage: vrell_lv2_bench URI [--block N] [--frames N] [--repeats N] "
                 "[--rate HZ] [--set SYM=VALUE]...");
    }
    if (s.uri.empty()) fail("no plug-in URI");
    return s;
}

// Plucked tones every 250 ms with exponential decays, over noise 40 dB down.
std::vector<float> testSignal(unsigned frames, double rate, unsigned channel) {
    std::vector<float> x(frames);
    // A fixed seed per channel makes every run see the same samples, while different channels get
    // different noise.
    std::uint32_t seed = 0x9E3779B9u + channel;
    const double pitches[] = {110.0, 164.8, 220.0, 329.6, 196.0, 146.8};
    const unsigned period = static_cast<unsigned>(rate * 0.25);
    for (unsigned i = 0; i < frames; ++i) {
        // At 48000 Hz the period is 12000 frames, so frame 12000 starts note 1 at 164.8 Hz with t
        // back at 0. By its end a note has decayed to exp(-2.25), about a tenth of its start.
        const unsigned note = i / period;
        const double t = static_cast<double>(i % period) / rate;
        // Channels after the first are detuned by 0.3 %, 110 Hz becoming 110.33, so a stereo
        // plug-in doesn't get two identical inputs.
        const double f = pitches[note % 6] * (channel == 0 ? 1.0 : 1.003);
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits of the seed give a value in [0, 1), which is centred and scaled to -0.01
        // up to 0.01.
        const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.02;
        x[i] = static_cast<float>(0.7 * std::exp(-t * 9.0) * std::sin(6.283185307179586 * f * t) +
                                  noise);
    }
    return x;
}

// Points at the map owned by main and must be set before the first mapUri call; the callback
// ignores its handle and reads this instead.
std::map<std::string, LV2_URID>* gUrids;
LV2_URID mapUri(LV2_URID_Map_Handle, const char* uri) {
    // Ids count from 1 because LV2 reserves 0 for no URID. For a URI already present emplace
    // inserts nothing and yields the existing entry, so an id never changes once given out.
    auto [it, added] = gUrids->emplace(uri, static_cast<LV2_URID>(gUrids->size() + 1));
    return it->second;
}

double seconds() {
    // The monotonic clock isn't moved by changes to the system time, so differences between two
    // readings are valid durations.
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

} // namespace

int main(int argc, char** argv) {
    const Settings s = parse(argc, argv);

    LilvWorld* world = lilv_world_new();
    lilv_world_load_all(world);
    LilvNode* uri = lilv_new_uri(world, s.uri.c_str());
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    if (plugin == nullptr) fail("no such plug-in: " + s.uri + " (check LV2_PATH)");

    std::map<std::string, LV2_URID> urids;
    gUrids = &urids;
    LV2_URID_Map map{nullptr, mapUri};
    const int32_t block = static_cast<int32_t>(s.block);
    const int32_t sequenceSize = 8192;
    // Minimum and maximum block length are both the chosen block, a promise the timing loop keeps
    // by running whole blocks only. The entries hold pointers to block and sequenceSize, which
    // therefore have to outlive the instance, and the zeroed entry ends the array.
    const LV2_Options_Option options[] = {
        {LV2_OPTIONS_INSTANCE, 0, mapUri(nullptr, LV2_BUF_SIZE__minBlockLength), sizeof(int32_t),
         mapUri(nullptr, LV2_ATOM__Int), &block},
        {LV2_OPTIONS_INSTANCE, 0, mapUri(nullptr, LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
         mapUri(nullptr, LV2_ATOM__Int), &block},
        {LV2_OPTIONS_INSTANCE, 0, mapUri(nullptr, LV2_BUF_SIZE__sequenceSize), sizeof(int32_t),
         mapUri(nullptr, LV2_ATOM__Int), &sequenceSize},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
    const LV2_Feature mapFeature{LV2_URID__map, &map};
    const LV2_Feature optionsFeature{LV2_OPTIONS__options,
                                     const_cast<LV2_Options_Option*>(options)};
    const LV2_Feature boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    const LV2_Feature* features[] = {&mapFeature, &optionsFeature, &boundedFeature, nullptr};

    LilvInstance* instance = lilv_plugin_instantiate(plugin, s.rate, features);
    if (instance == nullptr) fail("cannot instantiate " + s.uri);

    LilvNode* audioClass = lilv_new_uri(world, LILV_URI_AUDIO_PORT);
    LilvNode* controlClass = lilv_new_uri(world, LILV_URI_CONTROL_PORT);
    LilvNode* atomClass = lilv_new_uri(world, LV2_ATOM__AtomPort);
    LilvNode* inputClass = lilv_new_uri(world, LILV_URI_INPUT_PORT);

    const uint32_t ports = lilv_plugin_get_num_ports(plugin);
    std::vector<float> mins(ports), maxs(ports), defaults(ports);
    // Values a port doesn't declare come back as NaN, which the choice of control values below
    // relies on.
    lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxs.data(), defaults.data());

    // Sized once and never grown, because ports are connected to the addresses of its elements.
    std::vector<float> controls(ports, 0.0f);
    std::vector<std::vector<float>> signals;       // one per audio input
    std::vector<uint32_t> audioInputs;             // their port indices
    std::vector<std::vector<float>> scratch;       // audio outputs
    std::vector<std::vector<std::uint64_t>> atoms; // 8-byte aligned sequences
    // A working copy: each symbol is erased when its port is found, so what remains after the walk
    // matched no control port.
    std::map<std::string, float> unused = s.controls;
    for (uint32_t p = 0; p < ports; ++p) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
        const bool input = lilv_port_is_a(plugin, port, inputClass);
        if (lilv_port_is_a(plugin, port, audioClass)) {
            if (input) {
                // The channel number is the count of signals so far, so the first audio input gets
                // channel 0 and the next one 1.
                signals.push_back(
                    testSignal(s.frames, s.rate, static_cast<unsigned>(signals.size())));
                // Inputs are only noted here; the timing loop connects them, since their address
                // moves forward with every block.
                audioInputs.push_back(p);
            } else {
                scratch.emplace_back(s.block);
                // Growing scratch later moves the inner vectors but not their heap buffers, so the
                // connected pointer stays valid. The same holds for atoms.
                lilv_instance_connect_port(instance, p, scratch.back().data());
            }
        } else if (lilv_port_is_a(plugin, port, controlClass)) {
            const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
            // The declared default is preferred, then the minimum, then 0; a --set value overrides
            // all three.
            float value =
                std::isnan(defaults[p]) ? (std::isnan(mins[p]) ? 0.0f : mins[p]) : defaults[p];
            if (auto it = unused.find(symbol); it != unused.end()) {
                value = it->second;
                unused.erase(it);
            }
            controls[p] = value;
            lilv_instance_connect_port(instance, p, &controls[p]);
        } else if (lilv_port_is_a(plugin, port, atomClass)) {
            // 8192 / 8 = 1024 words, matching the sequence size announced in the options.
            atoms.emplace_back(sequenceSize / 8);
            auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(atoms.back().data());
            seq->atom.type = mapUri(nullptr, LV2_ATOM__Sequence);
            // An input sequence whose size covers just its body holds no events.
            seq->atom.size =
                input ? sizeof(LV2_Atom_Sequence_Body) : sequenceSize - sizeof(LV2_Atom);
            seq->body.unit = 0;
            seq->body.pad = 0;
            lilv_instance_connect_port(instance, p, seq);
        } else {
            lilv_instance_connect_port(instance, p, nullptr);
        }
    }
    // A mistyped symbol stops the program before anything is timed, rather than measuring with the
    // wrong settings.
    if (!unused.empty()) fail("no control port " + unused.begin()->first);

    lilv_instance_activate(instance);
    std::vector<double> perFrame;
    // Runs repeats + 1 passes over the same signal on one instance, which stays active throughout,
    // so its state carries over between passes.
    for (unsigned r = 0; r <= s.repeats; ++r) { // repeat 0 warms caches and is not counted
        const double start = seconds();
        for (unsigned at = 0; at + s.block <= s.frames; at += s.block) {
            // Reconnecting happens inside the timed span, so its small cost is part of the figure.
            for (std::size_t c = 0; c < audioInputs.size(); ++c)
                lilv_instance_connect_port(instance, audioInputs[c], signals[c].data() + at);
            lilv_instance_run(instance, s.block);
        }
        const double elapsed = seconds() - start;
        if (r == 0) continue;
        // Integer division drops the tail that the loop above didn't render: 262144 frames in
        // blocks of 1000 give 262000.
        const unsigned wholeBlocks = s.frames / s.block * s.block; // the frames rendered
        const double ns = elapsed * 1e9 / wholeBlocks;
        perFrame.push_back(ns);
        std::printf("repeat %u ns_per_frame %.3f\n", r, ns);
    }
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
    std::sort(perFrame.begin(), perFrame.end());
    // With the default 7 repeats this is index 3, the fourth smallest; an even count takes the
    // upper of the two middle values.
    std::printf("median_ns_per_frame %.3f\n", perFrame[perFrame.size() / 2]);

    // Nodes and the instance belong to the world, so they are released before it.
    for (LilvNode* n : {uri, audioClass, controlClass, atomClass, inputClass})
        lilv_node_free(n);
    lilv_world_free(world);
    return 0;
}
