// vrell's files: long inputs streamed block by block, standard input and output, outputs that
// are not regular files, inputs in every format libsndfile reads, cut-short inputs,
// non-finite samples, the 4 GiB limit of WAV and AIFF, and what strict readers think of ours.
#include "tests/host/HostTestSupport.h"

#include "engine/Parameters.h"
#include "host/Errors.h"
#include "host/files/AtomicFile.h"

#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vrell::test {
namespace {

std::string vrell() {
    return "env -u VRELL_COMPONENT " + shellQuoted(VRELL_TEST_BINARY);
}

int shell(const std::string& command) {
    const int raw = std::system(("sh -c " + shellQuoted(command)).c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::vector<float> monitorValues(const std::string& path) {
    std::ifstream in(path);
    std::vector<float> values;
    for (float v; in >> v;)
        values.push_back(v);
    return values;
}

std::vector<std::string> renderArgs(const std::string& in, const std::string& out,
                                    std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"render", in, out, "--component", componentPath(), "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// A file several times longer than every buffer on the way gives the same samples and monitor
// as the engine rendering it whole, whatever the block size.
TEST(Streaming, LongFileEqualsTheWholeRenderAtEveryBlockSize) {
    TempDir dir;
    const Audio input = testSignal(2, 200000, 48000, 7);
    writeFloatWav(dir / "in.wav", input);
    const std::vector<ScheduledValue> automation = {{0, kParamOscillatorMode, 2.0f},
                                                    {70001, kParamDryWetBalance, 0.3f},
                                                    {150000, kParamOscillatorFrequency, 0.8f}};
    for (std::uint32_t block : {64u, 1000u, 8192u, 65536u}) {
        SCOPED_TRACE("block " + std::to_string(block));
        RunResult r =
            runVrell(renderArgs(dir / "in.wav", dir / "out.wav",
                                {"--block", std::to_string(block), "--tail", "0.25", "--monitor",
                                 dir / "monitor.txt", "--automate", "Oscillator Mode:0=2",
                                 "--automate", "7:70001=0.3", "--automate", "5:150000=0.8"}));
        ASSERT_EQ(r.status, 0) << r.err;
        Reference ref = renderWithEngine(input, 2, block, {}, automation, 12000);
        EXPECT_EQ(firstDifference(readAudioFile(dir / "out.wav"), ref.audio), "");
        EXPECT_EQ(monitorValues(dir / "monitor.txt"), ref.monitor);
    }
}

// Standard input to standard output gives the bytes that the file paths give, for every
// output format, from WAV and from FLAC (which libsndfile cannot read from a pipe itself);
// nothing else reaches standard output and no file named "-" appears.
TEST(Pipes, StandardInToStandardOutEqualsTheFilePaths) {
    TempDir dir;
    writeFloatWav(dir / "in.wav", testSignal(2, 30000, 44100));
    writeAudioFile(dir / "in.flac", testSignal(1, 30000, 44100, 3), parseOutputFormat("flac"));
    for (const std::string format : {"wav", "wav16", "aiff24", "flac"}) {
        for (const std::string in : {"in.wav", "in.flac"}) {
            SCOPED_TRACE(format + " from " + in);
            const std::string ext = parseOutputFormat(format).extension;
            RunResult byPath = runVrell(
                renderArgs(dir / in, dir / ("ref" + ext), {"--format", format, "--outputs", "2"}));
            ASSERT_EQ(byPath.status, 0) << byPath.err;
            const std::string piped = "cd " + shellQuoted(dir.path()) + " && cat " +
                                      shellQuoted(in) + " | " + vrell() +
                                      " render - - --component " + shellQuoted(componentPath()) +
                                      " --outputs 2 --format " + format;
            EXPECT_EQ(shell(piped + " | cmp - " + shellQuoted("ref" + ext)), 0);
            EXPECT_EQ(shell(piped + " 2>/dev/null | cmp - " + shellQuoted("ref" + ext)), 0);
            EXPECT_FALSE(fileExists(dir / "-"));
        }
    }
    // A link to standard output is standard output, not a file to replace.
    EXPECT_EQ(shell(vrell() + " render " + shellQuoted(dir / "in.flac") +
                    " /dev/stdout --outputs 2 " + "--format flac --component " +
                    shellQuoted(componentPath()) + " | cmp - " + shellQuoted(dir / "ref.flac")),
              0);
    // A file named "-" is still reachable as ./-.
    RunResult r = runVrell(renderArgs(dir / "in.wav", dir.path() + "/./-"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fileExists(dir / "-"));
}

// What is not a regular file is written through and stays what it was: a FIFO (render, the
// monitor, a preset), /dev/null; a symbolic link keeps pointing at the file it names, which
// gets the new content.
TEST(OutputTargets, FifosDevicesAndLinksAreWrittenThroughNotReplaced) {
    TempDir dir;
    writeFloatWav(dir / "in.wav", testSignal(2, 20000, 44100));
    ASSERT_EQ(runVrell(renderArgs(dir / "in.wav", dir / "ref.wav", {"--monitor", dir / "ref.txt"}))
                  .status,
              0);
    ASSERT_EQ(runVrell({"preset", "save", dir / "ref.aupreset", "--component", componentPath(),
                        "--set", "7=0.25"})
                  .status,
              0);
    struct Case {
        const char* label;
        std::vector<std::string> args; // with FIFO for the FIFO's path
        const char* reference;
    } cases[] = {
        {"render", renderArgs(dir / "in.wav", "FIFO"), "ref.wav"},
        {"monitor", renderArgs(dir / "in.wav", dir / "m.wav", {"--monitor", "FIFO"}), "ref.txt"},
        {"preset",
         {"preset", "save", "FIFO", "--component", componentPath(), "--set", "7=0.25"},
         "ref.aupreset"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string fifo = dir / (std::string(c.label) + ".fifo");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        for (auto& a : c.args)
            if (a == "FIFO") a = fifo;
        std::string received;
        std::thread reader([&] { received = readFile(fifo); });
        RunResult r = runVrell(c.args);
        reader.join();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(received, readFile(dir / c.reference));
        struct stat st {};
        ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }

    RunResult r = runVrell(renderArgs(dir / "in.wav", "/dev/null"));
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    std::ofstream(dir / "old.wav") << "old";
    ASSERT_EQ(symlink("old.wav", (dir / "link.wav").c_str()), 0);
    r = runVrell(renderArgs(dir / "in.wav", dir / "link.wav"));
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(lstat((dir / "link.wav").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(readFile(dir / "old.wav"), readFile(dir / "ref.wav"));
    for (const auto& name : dir.entries())
        EXPECT_EQ(name.find(".vrell-"), std::string::npos) << "stray temporary " << name;
}

// The audio and the monitor appear together or not at all: a full device on either side
// leaves no trace of the other.
TEST(OutputTargets, AFullDiskOnEitherOutputPublishesNeither) {
    TempDir dir;
    writeFloatWav(dir / "in.wav", testSignal(2, 20000, 44100));
    for (const auto& [out, monitor] :
         {std::pair<std::string, std::string>{"/dev/full", dir / "m.txt"},
          {dir / "out.wav", "/dev/full"}}) {
        SCOPED_TRACE(out + " with monitor " + monitor);
        RunResult r = runVrell(renderArgs(dir / "in.wav", out, {"--monitor", monitor}));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.wav"});
    }
}

// In a batch, an output that lands on any input of the batch (not only its own) stops the
// run before anything is written: through a link in the output folder, or the inputs' own
// folder under another name.
TEST(OutputTargets, BatchOutputOntoAnyInputIsRefusedBeforeWriting) {
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "src").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0700), 0);
    writeFloatWav(dir / "src/keep.wav", testSignal(2, 1000, 44100));
    writeAudioFile(dir / "src/song.flac", testSignal(2, 1000, 44100), parseOutputFormat("flac"));
    ASSERT_EQ(symlink("../src/keep.wav", (dir / "out/song.wav").c_str()), 0);
    ASSERT_EQ(symlink("src", (dir / "alias").c_str()), 0);
    const std::string before = readFile(dir / "src/keep.wav");
    for (const std::string& outDir : {dir / "out", dir / "alias"}) {
        SCOPED_TRACE(outDir);
        RunResult r = runVrell({"render", dir / "src/song.flac", dir / "src/keep.wav", "--out-dir",
                                outDir, "--component", componentPath(), "--quiet"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("is the input file '" + dir / "src/keep.wav" + "'"), std::string::npos)
            << r.err;
        EXPECT_EQ(readFile(dir / "src/keep.wav"), before);
        EXPECT_EQ(dir.entries().size(), 3u);
    }
    EXPECT_FALSE(fileExists(dir / "out/keep.wav"));
    EXPECT_FALSE(fileExists(dir / "src/song.wav"));
}

TEST(OutputTargets, OutDirIsCreatedWhenItsParentExists) {
    TempDir dir;
    writeFloatWav(dir / "in.wav", testSignal(1, 1000, 44100));
    RunResult r = runVrell({"render", dir / "in.wav", "--out-dir", dir / "new", "--component",
                            componentPath(), "--quiet"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fileExists(dir / "new/in.wav"));
    r = runVrell(
        {"render", dir / "in.wav", "--out-dir", dir / "no/such", "--component", componentPath()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("parent folder must exist"), std::string::npos) << r.err;
    EXPECT_FALSE(fileExists(dir / "no"));
}

// Compressed formats libsndfile reads, made here with libsndfile itself: each renders in full,
// equal to the engine rendering what the decoder gives.
TEST(Inputs, CompressedFormatsRenderToTheirEnd) {
    const struct {
        const char* name;
        int format;
    } formats[] = {
        {"in.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
        {"in.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"in.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},
    };
    TempDir dir;
    for (const auto& f : formats) {
        SCOPED_TRACE(f.name);
        writeAudioFile(dir / f.name, testSignal(2, 48000, 48000),
                       OutputFormat{"test", f.format, "", f.name});
        RunResult r = runVrell(renderArgs(dir / f.name, dir / "out.wav"));
        ASSERT_EQ(r.status, 0) << r.err;
        const Audio decoded = readAudioFile(dir / f.name);
        EXPECT_GT(decoded.frames(), 40000u);
        Reference ref = renderWithEngine(decoded, 2, 512, {});
        EXPECT_EQ(firstDifference(readAudioFile(dir / "out.wav"), ref.audio), "");
    }
}

// Non-finite samples are counted and placed; formats that cannot hold them get 0 (not full
// scale, not a failed write), float keeps them.
TEST(NonFinite, CountedAndWrittenAsZeroWhereTheFormatHasNoNaN) {
    TempDir dir;
    Audio audio = testSignal(1, 20000, 44100);
    const std::vector<std::pair<size_t, float>> bad = {
        {100, std::nanf("")}, {9000, INFINITY}, {15000, -INFINITY}};
    for (const auto& [frame, value] : bad)
        audio.channels[0][frame] = value;
    for (const std::string format : {"wav", "wav16", "aiff24", "flac"}) {
        SCOPED_TRACE(format);
        const std::string path = dir / ("out" + parseOutputFormat(format).extension);
        {
            AtomicFile out(path);
            AudioWriter writer(out, parseOutputFormat(format), 44100, 1, audio.frames(), true);
            writer.write(audio.channels, audio.frames());
            writer.finish();
            out.commit();
            EXPECT_EQ(writer.nonFiniteSamples(), bad.size());
            EXPECT_EQ(writer.firstNonFiniteFrame(), 100u);
        }
        const Audio written = readAudioFile(path);
        ASSERT_EQ(written.frames(), audio.frames());
        for (const auto& [frame, value] : bad) {
            const float got = written.channels[0][frame];
            if (format == "wav")
                EXPECT_TRUE(std::isnan(value) ? std::isnan(got) : got == value) << frame;
            else
                EXPECT_EQ(got, 0.0f) << frame;
        }
        EXPECT_NEAR(written.channels[0][5000], audio.channels[0][5000], 1e-4);
    }

    // End to end, the warning carries the count and the first frame of what the effect made.
    Audio input = testSignal(1, 8000, 44100);
    input.channels[0][3000] = std::nanf("");
    writeFloatWav(dir / "in.wav", input);
    RunResult r = runVrell({"render", dir / "in.wav", dir / "e2e.wav", "--component",
                            componentPath(), "--format", "wav16"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(runVrell(renderArgs(dir / "in.wav", dir / "e2e-float.wav")).status, 0);
    const Audio floats = readAudioFile(dir / "e2e-float.wav");
    size_t count = 0, first = 0;
    for (size_t i = 0; i < floats.frames(); ++i)
        if (!std::isfinite(floats.channels[0][i]) && count++ == 0) first = i;
    if (count == 0) {
        EXPECT_EQ(r.err.find("non-finite"), std::string::npos) << r.err;
    } else {
        EXPECT_NE(r.err.find(std::to_string(count) + " non-finite sample"), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("first at frame " + std::to_string(first)), std::string::npos);
    }
}

// WAV becomes RF64 when it may pass its 4 GiB (and libsndfile turns a small one back into
// WAV); AIFF cannot, so it is refused before rendering; FLAC has no such limit.
TEST(LargeOutputs, ContainerIsChosenFromTheExpectedSize) {
    const std::uint64_t fitsStereoFloat = (kChunkSizeLimit - 4096) / 8;
    const struct {
        const char* format;
        std::uint64_t frames;
        bool known;
        int container; // 0: refused
    } cases[] = {
        {"wav", fitsStereoFloat, true, SF_FORMAT_WAV},
        {"wav", fitsStereoFloat + 1, true, SF_FORMAT_RF64},
        {"wav", 1000, false, SF_FORMAT_WAV},
        {"wav", fitsStereoFloat / 5 * 4, false, SF_FORMAT_WAV},
        {"wav", fitsStereoFloat / 10 * 9, false, SF_FORMAT_RF64},
        {"wav16", fitsStereoFloat * 2, true, SF_FORMAT_WAV},
        {"wav16", 1ull << 36, true, SF_FORMAT_RF64},
        {"aiff", fitsStereoFloat, true, SF_FORMAT_AIFF},
        {"aiff", fitsStereoFloat + 1, true, 0},
        {"aiff24", 1ull << 36, false, 0},
        {"flac", 1ull << 35, true, SF_FORMAT_FLAC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.frames));
        const OutputFormat format = parseOutputFormat(c.format);
        if (c.container == 0) {
            EXPECT_THROW(containerFor(format, 2, c.frames, c.known, "big"), UserError);
            continue;
        }
        const int chosen = containerFor(format, 2, c.frames, c.known, "big");
        EXPECT_EQ(chosen & SF_FORMAT_TYPEMASK, c.container);
        EXPECT_EQ(chosen & SF_FORMAT_SUBMASK, format.sndfileFormat & SF_FORMAT_SUBMASK);
    }
}

TEST(LargeOutputs, WriterStopsAtTheLimitAndRf64ComesBackAsWav) {
    TempDir dir;
    const Audio audio = testSignal(2, 5000, 44100);
    // Past a lowered limit, plain WAV and AIFF refuse to write on; nothing is published.
    for (const std::string name : {"wav16", "aiff"}) {
        SCOPED_TRACE(name);
        const std::string path = dir / ("limited" + parseOutputFormat(name).extension);
        AtomicFile out(path);
        AudioWriter writer(out, parseOutputFormat(name), 44100, 2, 1000, true, 4096 + 12000);
        try {
            writer.write(audio.channels, audio.frames());
            ADD_FAILURE() << "wrote past the limit";
        } catch (const UserError& e) {
            EXPECT_NE(std::string(e.what()).find("4 GiB"), std::string::npos) << e.what();
        }
    }
    EXPECT_TRUE(dir.entries().empty());
    // An output that may pass the limit starts as RF64 and ends as the WAV it fits in.
    {
        AtomicFile out(dir / "unknown.wav");
        AudioWriter writer(out, defaultOutputFormat(), 44100, 2, 1000, false, 4096 + 8000);
        writer.write(audio.channels, audio.frames());
        writer.finish();
        EXPECT_EQ(writer.writtenAs(), defaultOutputFormat().description);
        out.commit();
    }
    EXPECT_EQ(readFile(dir / "unknown.wav").substr(0, 4), "RIFF");
    EXPECT_EQ(firstDifference(readAudioFile(dir / "unknown.wav"), audio), "");
}

// What vrell writes opens in sox without a warning, in every output format, mono and stereo.
TEST(Compatibility, SoxReadsEveryOutputWithoutWarnings) {
    if (shell("command -v sox >/dev/null") != 0) GTEST_SKIP() << "sox is not installed";
    TempDir dir;
    for (unsigned channels : {1u, 2u}) {
        writeFloatWav(dir / "in.wav", testSignal(channels, 5000, 48000));
        for (const std::string format :
             {"wav", "wav16", "wav24", "aiff", "aiff16", "aiff24", "flac", "flac16"}) {
            SCOPED_TRACE(format + " " + std::to_string(channels));
            const std::string out = dir / ("out" + parseOutputFormat(format).extension);
            ASSERT_EQ(runVrell(renderArgs(dir / "in.wav", out, {"--format", format})).status, 0);
            EXPECT_EQ(shell("sox --i " + shellQuoted(out) + " 2>&1 | grep -i warn"), 1);
            EXPECT_EQ(shell("sox " + shellQuoted(out) + " -n stat 2>&1 | grep -i -e warn -e fail"),
                      1);
        }
        // Begun as RF64 (as a large output is) and turned back into WAV.
        SCOPED_TRACE("RF64 " + std::to_string(channels));
        const Audio audio = testSignal(channels, 5000, 48000);
        AtomicFile out(dir / "grown.wav");
        AudioWriter writer(out, defaultOutputFormat(), 48000, channels, 5000, false, 4096 + 30000);
        writer.write(audio.channels, audio.frames());
        writer.finish();
        out.commit();
        EXPECT_EQ(shell("sox --i " + shellQuoted(dir / "grown.wav") + " 2>&1 | grep -i warn"), 1);
        EXPECT_EQ(firstDifference(readAudioFile(dir / "grown.wav"), audio), "");
    }
}

} // namespace
} // namespace vrell::test
