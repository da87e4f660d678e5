// vrell render --key and --envelope-out: a key equal to the input changes nothing, a silent key
// leaves (1 - w) * dry, a short key is silent after its end and a long one is cut, a key at
// another rate or on the same standard input as IN is refused before anything is written, and
// the envelope file holds one value per input frame whose block starts are the monitor's.
#include "tests/host/HostTestSupport.h"

#include "engine/Parameters.h"

#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <set>

namespace vrell::test {
namespace {

// Settings that keep the follower and the oscillator audible in the output.
const std::vector<std::string> kSettings = {"--set", "oscillator mode=1",   "--set",  "6=0.7",
                                            "--set", "dry_wet_balance=0.6", "--quiet"};

RunResult render(const std::string& in, const std::string& out,
                 const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"render", in, out, "--component", componentPath()};
    args.insert(args.end(), kSettings.begin(), kSettings.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return runVrell(args);
}

Audio slice(const Audio& a, size_t from, size_t frames) {
    Audio s;
    s.sampleRate = a.sampleRate;
    for (const auto& c : a.channels)
        s.channels.emplace_back(c.begin() + static_cast<std::ptrdiff_t>(from),
                                c.begin() + static_cast<std::ptrdiff_t>(from + frames));
    return s;
}

std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

struct Layout {
    unsigned ins, outs, keys;
    std::uint32_t block;
};

std::string layoutName(const ::testing::TestParamInfo<Layout>& info) {
    const Layout& l = info.param;
    return std::to_string(l.ins) + "in" + std::to_string(l.outs) + "out_key" +
           std::to_string(l.keys) + "_block" + std::to_string(l.block);
}

class KeyEqualsInput : public ::testing::TestWithParam<Layout> {};
INSTANTIATE_TEST_SUITE_P(Layouts, KeyEqualsInput,
                         ::testing::Values(Layout{1, 1, 1, 512}, Layout{1, 2, 1, 333},
                                           Layout{2, 2, 2, 256}),
                         layoutName);

class SilentKey : public ::testing::TestWithParam<Layout> {};
INSTANTIATE_TEST_SUITE_P(Layouts, SilentKey,
                         ::testing::Values(Layout{1, 1, 1, 512}, Layout{1, 2, 2, 333},
                                           Layout{2, 2, 2, 256}, Layout{2, 2, 1, 100}),
                         layoutName);

// The key is the input itself, a copy of it, the input with more after it (cut at the input's
// end), or absent with only the envelope asked for: the audio is the plain render's.
TEST_P(KeyEqualsInput, GivesThePlainOutput) {
    const Layout l = GetParam();
    TempDir dir;
    const Audio input = testSignal(l.ins, 5 * l.block + 41, 44100);
    writeFloatWav(dir / "in.wav", input);
    Audio longer = input;
    const Audio more = testSignal(l.ins, 3000, 44100, 9);
    for (unsigned c = 0; c < l.ins; ++c)
        longer.channels[c].insert(longer.channels[c].end(), more.channels[c].begin(),
                                  more.channels[c].end());
    writeFloatWav(dir / "longer.wav", longer);
    const std::vector<std::string> block = {"--block", std::to_string(l.block), "--outputs",
                                            std::to_string(l.outs)};
    RunResult r = render(dir / "in.wav", dir / "plain.wav", block);
    ASSERT_EQ(r.status, 0) << r.err;
    const Audio plain = readAudioFile(dir / "plain.wav");

    const std::vector<std::vector<std::string>> ways = {
        {"--key", dir / "in.wav"},
        {"--key", dir / "longer.wav", "--envelope-out", dir / "env.wav"},
        {"--envelope-out", dir / "env.wav"}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.size() == 2 ? way[0] + " " + way[1] : way[0] + " " + way[1] + " ...");
        std::vector<std::string> extra = block;
        extra.insert(extra.end(), way.begin(), way.end());
        r = render(dir / "in.wav", dir / "keyed.wav", extra);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(firstDifference(readAudioFile(dir / "keyed.wav"), plain), "");
    }
}

// Nothing in the key: no level, so every frame is the dry input at 1 - w, in double as the
// mix works it out.
TEST_P(SilentKey, LeavesOnlyTheDryPart) {
    const Layout l = GetParam();
    TempDir dir;
    const Audio input = testSignal(l.ins, 4 * l.block + 7, 48000);
    writeFloatWav(dir / "in.wav", input);
    Audio silence;
    silence.sampleRate = 48000;
    silence.channels.assign(l.keys, std::vector<float>(input.frames()));
    writeFloatWav(dir / "silence.wav", silence);
    const RunResult r = render(dir / "in.wav", dir / "out.wav",
                               {"--block", std::to_string(l.block), "--outputs",
                                std::to_string(l.outs), "--key", dir / "silence.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Audio out = readAudioFile(dir / "out.wav");
    ASSERT_EQ(out.channelCount(), l.outs);
    ASSERT_EQ(out.frames(), input.frames());
    const double dryWeight = 1.0 - static_cast<double>(0.6f);
    for (unsigned c = 0; c < l.outs; ++c)
        for (size_t i = 0; i < input.frames(); ++i) {
            const float dry = input.channels[std::min(c, l.ins - 1)][i];
            ASSERT_EQ(out.channels[c][i], static_cast<float>(dryWeight * static_cast<double>(dry)))
                << "channel " << c << " frame " << i;
        }
}

// A key that ends early is the same key with silence after it: ending inside a block, and
// with a tail rendered after the input.
TEST(Key, AShortKeyIsSilentAfterItsEnd) {
    TempDir dir;
    const Audio input = testSignal(2, 4000, 44100);
    writeFloatWav(dir / "in.wav", input);
    const Audio key = testSignal(1, 4000, 44100, 5);
    writeFloatWav(dir / "short.wav", slice(key, 0, 1700));
    Audio padded = key;
    std::fill(padded.channels[0].begin() + 1700, padded.channels[0].end(), 0.0f);
    writeFloatWav(dir / "padded.wav", padded);
    writeFloatWav(dir / "whole.wav", key);
    for (const char* name : {"short", "padded", "whole"}) {
        const RunResult r = render(
            dir / "in.wav", dir / (std::string(name) + "-out.wav"),
            {"--block", "512", "--tail", "0.05", "--key", dir / (std::string(name) + ".wav")});
        ASSERT_EQ(r.status, 0) << name << ": " << r.err;
    }
    const Audio got = readAudioFile(dir / "short-out.wav");
    EXPECT_EQ(got.frames(), 4000u + 2205u);
    EXPECT_EQ(firstDifference(got, readAudioFile(dir / "padded-out.wav")), "");
    // The key's end shows: the whole key plays the oscillator on past frame 1700.
    const Audio whole = readAudioFile(dir / "whole-out.wav");
    EXPECT_EQ(firstDifference(slice(got, 0, 1700), slice(whole, 0, 1700)), "");
    EXPECT_NE(firstDifference(got, whole), "");
}

// One key for every input of --out-dir, from a file and from standard input, and the key of
// one file from standard input: each output is the file rendered on its own with the key.
TEST(Key, OneKeyServesEveryInputOfOutDir) {
    TempDir dir;
    writeFloatWav(dir / "a.wav", testSignal(1, 3000, 44100, 2));
    writeFloatWav(dir / "b.wav", testSignal(2, 2000, 44100, 3));
    writeFloatWav(dir / "key.wav", testSignal(2, 2500, 44100, 4));
    for (const char* name : {"a", "b"}) {
        const RunResult r =
            render(dir / (std::string(name) + ".wav"), dir / (std::string(name) + "-single.wav"),
                   {"--key", dir / "key.wav"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // The same words as render(), through a shell that can redirect standard input.
    std::string vrell =
        shellQuoted(VRELL_TEST_BINARY) + " render --component " + shellQuoted(componentPath());
    for (const auto& word : kSettings)
        vrell += " " + shellQuoted(word);
    const std::string inputs = " " + shellQuoted(dir / "a.wav") + " " + shellQuoted(dir / "b.wav");
    const std::string key = shellQuoted(dir / "key.wav");
    const std::string script =
        vrell + inputs + " --jobs 2 --out-dir " + shellQuoted(dir / "files") + " --key " + key +
        " && mkdir " + shellQuoted(dir / "piped") + " && " + vrell + inputs + " --out-dir " +
        shellQuoted(dir / "piped") + " --key - < " + key + " && " + vrell + " " +
        shellQuoted(dir / "a.wav") + " " + shellQuoted(dir / "a-stdin.wav") + " --key - < " + key;
    ASSERT_EQ(std::system(script.c_str()), 0) << script;
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"files/a.wav", "a-single.wav"},
        {"files/b.wav", "b-single.wav"},
        {"piped/a.wav", "a-single.wav"},
        {"piped/b.wav", "b-single.wav"},
        {"a-stdin.wav", "a-single.wav"}};
    for (const auto& [got, expected] : pairs)
        EXPECT_EQ(firstDifference(readAudioFile(dir / got), readAudioFile(dir / expected)), "")
            << got;
}

// Refused with a reason and nothing written: a key at another rate (both rates named), and
// standard input for IN and the key at once.
TEST(Key, RefusalsWriteNothing) {
    TempDir dir;
    writeFloatWav(dir / "in.wav", testSignal(1, 2000, 48000));
    writeFloatWav(dir / "key.wav", testSignal(1, 2000, 44100));
    const std::set<std::string> before = entries(dir.path());
    RunResult r = render(dir / "in.wav", dir / "out.wav",
                         {"--key", dir / "key.wav", "--envelope-out", dir / "env.wav", "--monitor",
                          dir / "monitor.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("44100 Hz"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("48000 Hz"), std::string::npos) << r.err;
    EXPECT_EQ(entries(dir.path()), before) << "no output, no temporary file";

    r = render("-", dir / "out.wav", {"--key", "-"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("standard input can feed IN or --key, not both"), std::string::npos)
        << r.err;
    r = render(dir / "in.wav", dir / "key.wav", {"--key", dir / "key.wav"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is the --key file"), std::string::npos) << r.err;
    EXPECT_EQ(entries(dir.path()), before);
}

// The envelope file: mono 32-bit float at the input's rate, one value per input frame (none for
// the tail), each block's first value the monitor's; with a key it follows the key.
TEST(Key, EnvelopeOutHoldsEveryFrameAndItsBlockStartsAreTheMonitor) {
    TempDir dir;
    const std::uint32_t block = 300;
    writeFloatWav(dir / "in.wav", testSignal(2, 3100, 44100));
    writeFloatWav(dir / "key.wav", testSignal(1, 2000, 44100, 7));
    std::vector<float> plain; // the envelope of the input itself
    for (const bool keyed : {false, true}) {
        SCOPED_TRACE(keyed ? "with --key" : "without --key");
        std::vector<std::string> extra = {
            "--block",   std::to_string(block), "--tail",         "0.02",
            "--monitor", dir / "monitor.txt",   "--envelope-out", dir / "env.wav"};
        if (keyed) extra.insert(extra.end(), {"--key", dir / "key.wav"});
        const RunResult r = render(dir / "in.wav", dir / "out.wav", extra);
        ASSERT_EQ(r.status, 0) << r.err;
        const Audio env = readAudioFile(dir / "env.wav");
        EXPECT_EQ(env.sampleRate, 44100);
        ASSERT_EQ(env.channelCount(), 1u);
        ASSERT_EQ(env.frames(), 3100u);
        std::ifstream monitor(dir / "monitor.txt");
        std::vector<float> values;
        for (float v; monitor >> v;)
            values.push_back(v);
        ASSERT_EQ(values.size(), (3100u + 882u + block - 1) / block);
        bool moved = false;
        for (size_t b = 0; b * block < env.frames(); ++b)
            EXPECT_EQ(env.channels[0][b * block], values[b]) << "block " << b;
        for (float v : env.channels[0]) {
            EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << v;
            moved = moved || v != env.channels[0][0];
        }
        EXPECT_TRUE(moved) << "the envelope follows something";
        if (keyed)
            EXPECT_NE(env.channels[0], plain) << "with a key the envelope follows the key";
        else
            plain = env.channels[0];
    }
}

} // namespace
} // namespace vrell::test
