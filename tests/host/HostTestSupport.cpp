// Test helpers.
#include "HostTestSupport.h"

#include "engine/DenormalGuard.h"
#include "engine/Parameters.h"
#include "engine/RenderPipeline.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vrell::test {

// Runs the built vrell through a shell and captures what it prints, makes repeatable audio,
// renders audio straight through the engine, and compares two recordings bit for bit. A test can
// thus write a signal to a file, have vrell process it, and hold the result against the engine's
// own render of the same input. No state is held here between calls: each run gets its own
// temporary directory and each reference render a new engine.
std::string componentPath() {
    return VRELL_TEST_COMPONENT;
}

std::vector<std::string> modeNames() {
    const char* const published[] = {"pure", "ring", "phase"};
    std::vector<std::string> names;
    for (std::uint32_t k = 0; k < kNumberOfModes; ++k) {
        // Indexes 0 to 2 keep their fixed names whatever kModes says; from index 3 on the table
        // decides.
        names.emplace_back(k < std::size(published) ? published[k] : kModes[k].name);
    }
    return names;
}

std::string asNobodyIn(const TempDir& dir) {
    const std::string setpriv = "setpriv --reuid=65534 --regid=65534 --clear-groups";
    if (geteuid() != 0 || std::system("command -v setpriv >/dev/null 2>&1") != 0) return "";
    if (chmod(dir.path().c_str(), 0777) != 0) return "";
    // Each path is quoted for the inner sh, then the whole script again so that it reaches sh -c
    // as one word. Using the prefix that is returned also proves that setpriv can switch user
    // here.
    const std::string probe = setpriv + " sh -c " +
                              shellQuoted("test -w " + shellQuoted(dir.path()) + " && test -x " +
                                          shellQuoted(VRELL_TEST_BINARY) + " && test -r " +
                                          shellQuoted(componentPath() + "/Contents/Info.plist"));
    return std::system(probe.c_str()) == 0 ? setpriv : "";
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

RunResult runVrell(const std::vector<std::string>& args, const std::string& env) {
    TempDir io;
    // The caller's env follows the -u so that an assignment in it wins. It stays unquoted because
    // it may hold several words, such as the setpriv command from asNobodyIn.
    std::string command = "env -u VRELL_COMPONENT " + env + " " + shellQuoted(VRELL_TEST_BINARY);
    for (const auto& a : args)
        command += " " + shellQuoted(a);
    // The shell opens these files before it starts the command, so they need not be writable for
    // the user that setpriv switches to.
    command += " >" + shellQuoted(io / "out") + " 2>" + shellQuoted(io / "err") + " </dev/null";
    RunResult r;
    int raw = std::system(command.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = readFile(io / "out");
    r.err = readFile(io / "err");
    return r;
}

Audio testSignal(unsigned channels, size_t frames, double rate, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    Audio a;
    a.sampleRate = rate;
    a.channels.assign(channels, std::vector<float>(frames));
    // Noise is drawn frame by frame across the channels, so another channel count gives different
    // noise for the same seed.
    for (size_t i = 0; i < frames; ++i) {
        // A burst every ~0.1 s, a quiet bed between them.
        const double t = static_cast<double>(i) / rate;
        // At 48 kHz about 1440 loud frames are followed by 3360 quiet ones. Noise of 0.8 plus a
        // sine of 0.2 stays within full scale.
        const double burst = std::fmod(t, 0.1) < 0.03 ? 0.8 : 0.05;
        for (unsigned c = 0; c < channels; ++c)
            a.channels[c][i] =
                static_cast<float>(burst * d(rng) + 0.2 * std::sin(6.2831853 * 220 * t + c));
    }
    return a;
}

void writeFloatWav(const std::string& path, const Audio& audio) {
    writeAudioFile(path, audio, defaultOutputFormat());
}

// Needs at most two inputs and two outputs, a block above zero, and automation sorted by frame,
// since `next` only moves forward.
Reference renderWithEngine(const Audio& input, unsigned outputs, std::uint32_t block,
                           const std::vector<std::pair<unsigned, float>>& params,
                           const std::vector<ScheduledValue>& automation,
                           std::uint64_t tailFrames) {
    auto engine = std::make_unique<RenderPipeline>();
    engine->initialize(static_cast<float>(input.sampleRate));
    float values[kNumberOfParameters];
    for (const auto& p : kParameters)
        values[p.id] = p.defaultValue;
    for (const auto& [id, v] : params)
        values[id] = v;

    const unsigned ins = input.channelCount();
    const size_t total = input.frames() + tailFrames;
    std::vector<std::vector<float>> padded(ins, std::vector<float>(total, 0.0f));
    for (unsigned c = 0; c < ins; ++c)
        std::copy(input.channels[c].begin(), input.channels[c].end(), padded[c].begin());
    Reference ref;
    ref.audio.sampleRate = input.sampleRate;
    ref.audio.channels.assign(outputs, std::vector<float>(total));
    size_t next = 0;
    for (size_t start = 0; start < total; start += block) {
        const size_t end = std::min<size_t>(start + block, total);
        size_t sliceStart = start;
        while (sliceStart < end) {
            // Of several events on one frame for the same parameter the last wins. Afterwards the
            // next event lies beyond sliceStart, so a slice is never empty.
            while (next < automation.size() && automation[next].frame <= sliceStart) {
                values[automation[next].id] = automation[next].value;
                ++next;
            }
            size_t sliceEnd = end;
            // With blocks of 512, an event at frame 700 splits the second block into 512 to 700
            // and 700 to 1024. An event exactly at the end waits for the next block.
            if (next < automation.size() && automation[next].frame < end)
                sliceEnd = automation[next].frame;
            const float* in[2];
            float* out[2];
            // The effect renders in place: the input is copied into the output first, as the
            // effect base's in-place buffers do.
            std::vector<std::vector<float>> io(std::max(ins, outputs),
                                               std::vector<float>(sliceEnd - sliceStart));
            for (unsigned c = 0; c < ins; ++c) {
                std::copy(padded[c].begin() + static_cast<long>(sliceStart),
                          padded[c].begin() + static_cast<long>(sliceEnd), io[c].begin());
                in[c] = io[c].data();
            }
            for (unsigned c = 0; c < outputs; ++c)
                out[c] = ref.audio.channels[c].data() + sliceStart;
            {
                DenormalGuard guard;
                engine->render(values, in, ins, out, outputs,
                               static_cast<std::uint32_t>(sliceEnd - sliceStart));
            }
            sliceStart = sliceEnd;
        }
        // Taken once per block, not per slice: 1000 frames in blocks of 512 give two values.
        ref.monitor.push_back(engine->monitorValue());
    }
    return ref;
}

std::string firstDifference(const Audio& a, const Audio& b) {
    if (a.channelCount() != b.channelCount())
        return std::to_string(a.channelCount()) + " vs " + std::to_string(b.channelCount()) +
               " channels";
    if (a.frames() != b.frames())
        return std::to_string(a.frames()) + " vs " + std::to_string(b.frames()) + " frames";
    // Compares bits, not values: 0.0 and -0.0 differ, while identical NaNs match. The search
    // finishes one channel before the next, so the result need not be the earliest difference in
    // time.
    for (unsigned c = 0; c < a.channelCount(); ++c)
        for (size_t i = 0; i < a.frames(); ++i)
            if (std::memcmp(&a.channels[c][i], &b.channels[c][i], sizeof(float)) != 0) {
                char buf[128];
                std::snprintf(buf, sizeof buf, "channel %u frame %zu: %.9g vs %.9g", c, i,
                              static_cast<double>(a.channels[c][i]),
                              static_cast<double>(b.channels[c][i]));
                return buf;
            }
    return "";
}

} // namespace vrell::test
