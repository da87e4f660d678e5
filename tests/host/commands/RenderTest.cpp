// vrell render end to end: the file written equals the engine rendering the same blocks,
// bit for bit, across channel configurations, block sizes and rates; automation, monitor,
// tail, bypass and the parallel batch.
#include "tests/host/HostTestSupport.h"

#include "engine/Parameters.h"

#include <fstream>
#include <gtest/gtest.h>

namespace vrell::test {
namespace {

// Runs vrell render on generated signals in a temporary folder, then feeds the same input, channel
// count, block size and values to the engine through renderWithEngine and compares the two
// results. An empty string from firstDifference means they are equal. The numbers here drive the
// parameterised test, one run for each configuration. The other tests fix their own settings and
// cover changes over time, the extra outputs and modes, file formats and several files in one run.
// A new option needs the same setting on both sides, or the comparison fails.
struct RenderCase {
    unsigned ins, outs;
    std::uint32_t block;
    double rate;
};

// Has no state of its own; it exists so that the cases listed below reach the test through
// GetParam.
class EndToEnd : public ::testing::TestWithParam<RenderCase> {};

TEST_P(EndToEnd, MatchesTheEngineBitForBit) {
    const RenderCase c = GetParam();
    TempDir dir;
    // Long enough for several blocks of the largest size, short for block size 1.
    const size_t frames = c.block == 1 ? 2000 : c.block * 3 + 77;
    Audio input = testSignal(c.ins, frames, c.rate);
    writeFloatWav(dir / "in.wav", input);
    // By name (any case) and by identifier.
    RunResult r =
        runVrell({"render", dir / "in.wav", dir / "out.wav", "--component", componentPath(),
                  "--block", std::to_string(c.block), "--outputs", std::to_string(c.outs), "--set",
                  "oscillator mode=1", "--set", "5=0.7", "--set", "Oscillator Env. Depth=0.4",
                  "--set", "DRY/WET BALANCE=0.6", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "") << "--quiet prints nothing";
    EXPECT_EQ(r.err, "") << "no progress bar when standard error is not a terminal";
    Audio output = readAudioFile(dir / "out.wav");
    // The same four values as on the command line. Parameters named on neither side keep their
    // defaults in both renderings.
    Reference ref = renderWithEngine(input, c.outs, c.block,
                                     {{kParamOscillatorMode, 1.0f},
                                      {kParamOscillatorFrequency, 0.7f},
                                      {kParamOscillatorEnvDepth, 0.4f},
                                      {kParamDryWetBalance, 0.6f}});
    // The rate is checked by itself so that a wrong header is reported as such and not as a
    // difference in samples.
    EXPECT_EQ(output.sampleRate, c.rate);
    EXPECT_EQ(firstDifference(output, ref.audio), "");
}

INSTANTIATE_TEST_SUITE_P(Configurations, EndToEnd,
                         ::testing::Values(RenderCase{1, 1, 512, 44100}, RenderCase{1, 2, 1, 48000},
                                           RenderCase{2, 2, 137, 96000},
                                           RenderCase{2, 2, 4096, 22050},
                                           RenderCase{1, 2, 333, 11025},
                                           RenderCase{2, 2, 64, 192000}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores. The cast
                             // to int matters because to_string of a double would add a decimal
                             // point; the first case becomes 1in1out_block512_44100Hz.
                             const RenderCase& c = info.param;
                             return std::to_string(c.ins) + "in" + std::to_string(c.outs) +
                                    "out_block" + std::to_string(c.block) + "_" +
                                    std::to_string(static_cast<int>(c.rate)) + "Hz";
                         });

TEST(Render, AutomationEqualsRenderingTheSlicesByHand) {
    TempDir dir;
    Audio input = testSignal(2, 4000, 44100);
    writeFloatWav(dir / "in.wav", input);
    // Events inside blocks, on a block boundary, two at one frame, by identifier and by name.
    RunResult r =
        runVrell({"render", dir / "in.wav", dir / "out.wav", "--component", componentPath(),
                  "--block", "512", "--automate", "4:700=2,1024=1,3000=0", "--automate",
                  "Dry/Wet Balance:0=0.3,1500=0.9", "--automate", "5:1500=0.2", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The events of all three options merged in order of frame. With blocks of 512, frame 700 lies
    // 188 frames into the second block, 1024 starts the third, 1500 falls inside it and 3000 lies
    // 440 frames into the sixth. Frame 1500 changes two parameters at once.
    std::vector<ScheduledValue> events = {
        {0, kParamDryWetBalance, 0.3f},          {700, kParamOscillatorMode, 2.0f},
        {1024, kParamOscillatorMode, 1.0f},      {1500, kParamDryWetBalance, 0.9f},
        {1500, kParamOscillatorFrequency, 0.2f}, {3000, kParamOscillatorMode, 0.0f}};
    Reference ref = renderWithEngine(input, 2, 512, {}, events);
    EXPECT_EQ(firstDifference(readAudioFile(dir / "out.wav"), ref.audio), "");
    // Without the events the output is different, so the comparison above means something.
    Reference plain = renderWithEngine(input, 2, 512, {});
    EXPECT_NE(firstDifference(plain.audio, ref.audio), "");
}

TEST(Render, MonitorTailAndBypass) {
    TempDir dir;
    Audio input = testSignal(1, 3000, 48000);
    writeFloatWav(dir / "in.wav", input);
    RunResult r =
        runVrell({"render", dir / "in.wav", dir / "out.wav", "--component", componentPath(),
                  "--block", "256", "--tail", "0.01", "--monitor", dir / "monitor.txt", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The tail of 0.01 s at 48000 Hz is 480 frames, so the output has 3000 + 480 = 3480. No
    // --outputs is given, so the mono input must give a mono file.
    Reference ref = renderWithEngine(input, 1, 256, {}, {}, 480);
    Audio output = readAudioFile(dir / "out.wav");
    EXPECT_EQ(output.frames(), 3480u);
    EXPECT_EQ(firstDifference(output, ref.audio), "");
    std::ifstream monitor(dir / "monitor.txt");
    std::vector<float> values;
    // Reading stops at the first thing that is not a number, so a malformed line shows up as a
    // wrong count below. The values are compared exactly, so the text must carry enough digits to
    // give back the same float.
    for (float v; monitor >> v;)
        values.push_back(v);
    // Must stay an ASSERT: the loop after it indexes both lists by the same count.
    ASSERT_EQ(values.size(), ref.monitor.size()) << "one line per block";
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(values[i], ref.monitor[i]) << "block " << i;

    // Bypassed, the file must equal the input sample for sample, without the tail used above. One
    // output channel keeps its layout that of the mono input.
    r = runVrell({"render", dir / "in.wav", dir / "bypassed.wav", "--component", componentPath(),
                  "--bypass", "--outputs", "1", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(firstDifference(readAudioFile(dir / "bypassed.wav"), input), "");
}

TEST(Render, FormatsOtherThanFloatWav) {
    TempDir dir;
    writeFloatWav(dir / "in.wav", testSignal(2, 5000, 44100));
    for (const char* format : {"flac", "aiff", "wav16"}) {
        // The file ending is the format's own name except for wav16, which is written to out.wav.
        std::string out = dir / (std::string("out.") + (format[0] == 'w' ? "wav" : format));
        RunResult r = runVrell(
            {"render", dir / "in.wav", out, "--component", componentPath(), "--format", format});
        ASSERT_EQ(r.status, 0) << format << ": " << r.err;
        Audio a = readAudioFile(out);
        // Only the shape is compared. FLAC, for one, stores integer samples, so equality with the
        // engine's floats cannot be expected.
        EXPECT_EQ(a.frames(), 5000u) << format;
        EXPECT_EQ(a.channelCount(), 2u) << format;
    }
}

TEST(Render, BatchWritesEveryGoodFileAndReportsTheBadOne) {
    TempDir dir;
    // The inputs differ in length, rate and, for the first, channel count, so results swapped
    // between parallel jobs would not match their references.
    std::vector<Audio> inputs = {testSignal(1, 3000, 44100, 1), testSignal(2, 2500, 48000, 2),
                                 testSignal(2, 4100, 22050, 3)};
    for (size_t i = 0; i < inputs.size(); ++i)
        writeFloatWav(dir / ("in" + std::to_string(i) + ".wav"), inputs[i]);
    writeAudioFile(dir / "wide.wav", testSignal(3, 1000, 44100), defaultOutputFormat());
    ASSERT_EQ(0, system(("mkdir " + (dir / "out")).c_str()));
    // The bad file comes second, with good ones after it, so the test fails if one error ends the
    // batch. Four files for three jobs also means that one has to wait its turn or share a job.
    RunResult r = runVrell({"render", dir / "in0.wav", dir / "wide.wav", dir / "in1.wav",
                            dir / "in2.wav", "--out-dir", dir / "out", "--jobs", "3", "--component",
                            componentPath(), "--set", "4=2"});
    // One failure sets the status for the whole run, although the other three files are written.
    EXPECT_EQ(r.status, 1) << "one input has three channels";
    EXPECT_NE(r.err.find("wide.wav"), std::string::npos) << r.err;
    EXPECT_FALSE(fileExists(dir / "out/wide.wav"));
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::string name = "in" + std::to_string(i) + ".wav";
        EXPECT_NE(r.out.find(name), std::string::npos) << r.out;
        // Each reference starts from a new rendering with the input's own channel count. A file
        // that took over engine state from the one before it in the same job would differ here.
        Reference ref = renderWithEngine(inputs[i], inputs[i].channelCount(), 512,
                                         {{kParamOscillatorMode, 2.0f}});
        EXPECT_EQ(firstDifference(readAudioFile(dir / ("out/" + name)), ref.audio), "") << name;
    }
}

} // namespace
} // namespace vrell::test
