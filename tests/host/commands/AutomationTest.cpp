// vrell render --automate at scale and in time units: many points (more in one block than
// the effect takes before a render call), several at one frame, times in seconds and
// milliseconds; each compared with the engine rendering the same events.
#include "tests/host/HostTestSupport.h"

#include "engine/Parameters.h"
#include "tests/support/Child.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace vrell::test {
namespace {

std::vector<std::string> renderArgs(const std::string& in, const std::string& out) {
    return {"render", in, out, "--component", componentPath(), "--quiet"};
}

// Without a shell in between: `sh -c` would get the whole command line as one word, which may
// hold no more than 128 KiB.
RunResult runDirect(const std::vector<std::string>& args, const TempDir& dir) {
    const pid_t pid = vrelltest::startChild(VRELL_TEST_BINARY, args, {}, dir / "errors");
    RunResult r;
    r.status = vrelltest::waitExit(pid, 600);
    r.err = readFile(dir / "errors");
    return r;
}

// 20000 points, one at every frame (512 in each block) on two parameters, given as several
// options since one command-line word holds at most 128 KiB.
TEST(Automation, TwentyThousandPointsRenderAsTheEngineRendersThem) {
    TempDir dir;
    const Audio input = testSignal(1, 12000, 44100);
    writeFloatWav(dir / "in.wav", input);
    std::vector<std::string> args = renderArgs(dir / "in.wav", dir / "out.wav");
    std::vector<ScheduledValue> events;
    for (unsigned id : {kParamDryWetBalance, kParamOscillatorFrequency}) {
        for (int part = 0; part < 2; ++part) {
            std::string option = std::to_string(id) + ":";
            for (std::uint64_t f = part * 5000; f < (part + 1) * 5000u; ++f) {
                const float v = static_cast<float>(f % 17) / 16.0f;
                option += (f % 5000 ? "," : "") + std::to_string(f) + "=" + std::to_string(v);
                events.push_back({f, id, std::stof(std::to_string(v))});
            }
            args.insert(args.end(), {"--automate", option});
        }
    }
    ASSERT_EQ(events.size(), 20000u);
    RunResult r = runDirect(args, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "every point lies inside the file and the range";
    std::stable_sort(events.begin(), events.end(),
                     [](const auto& a, const auto& b) { return a.frame < b.frame; });
    const Reference ref = renderWithEngine(input, 1, 512, {}, events);
    EXPECT_EQ(firstDifference(readAudioFile(dir / "out.wav"), ref.audio), "");
}

// Of several changes of one parameter at one frame the last is heard, however many there are.
TEST(Automation, ManyChangesAtOneFrameActAsTheLastOne) {
    TempDir dir;
    const Audio input = testSignal(1, 3000, 44100);
    writeFloatWav(dir / "in.wav", input);
    std::string option = "7:";
    for (int i = 0; i < 600; ++i)
        option += std::to_string(i < 300 ? 100 : 2000) + "=" + std::to_string(i % 10 / 10.0) + ",";
    option += "2000=0.25";
    std::vector<std::string> args = renderArgs(dir / "in.wav", dir / "out.wav");
    args.insert(args.end(), {"--automate", option, "--automate", "5:100=0.1,2000=0.3"});
    RunResult r = runVrell(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const Reference ref = renderWithEngine(input, 1, 512, {},
                                           {{100, kParamDryWetBalance, 0.9f},
                                            {100, kParamOscillatorFrequency, 0.1f},
                                            {2000, kParamDryWetBalance, 0.25f},
                                            {2000, kParamOscillatorFrequency, 0.3f}});
    EXPECT_EQ(firstDifference(readAudioFile(dir / "out.wav"), ref.audio), "");
}

// At 8000 Hz a frame is 0.125 ms, so halves and quarters of a frame are exact: a time goes to
// the nearer frame, a half to the later one.
TEST(Automation, TimesInSecondsAndMillisecondsGoToTheNearestFrame) {
    TempDir dir;
    const Audio input = testSignal(1, 16000, 8000);
    writeFloatWav(dir / "in.wav", input);
    const struct {
        const char* time;
        std::uint64_t frame;
    } cases[] = {{"1.5s", 12000}, {"250ms", 2000}, {".75s", 6000}, {"0.125ms", 1}, {"0.0625ms", 1},
                 {"0.1875ms", 2}, {"0.05ms", 0},   {"0.09ms", 1},  {"0s", 0},      {"1e-3s", 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        std::vector<std::string> args = renderArgs(dir / "in.wav", dir / "out.wav");
        // Frame 3 comes before the time unless the time is earlier: either way the order of
        // the events must follow their frames.
        args.insert(args.end(),
                    {"--automate", std::string("4:") + c.time + "=1", "--automate", "4:3=2"});
        RunResult r = runVrell(args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<ScheduledValue> events = {{c.frame, kParamOscillatorMode, 1.0f},
                                              {3, kParamOscillatorMode, 2.0f}};
        if (c.frame > 3) std::swap(events[0], events[1]);
        const Reference ref = renderWithEngine(input, 1, 512, {}, events);
        EXPECT_EQ(firstDifference(readAudioFile(dir / "out.wav"), ref.audio), "");
    }
}

TEST(Automation, BadTimesAreRefusedNamingTheTime) {
    TempDir dir;
    writeFloatWav(dir / "in.wav", testSignal(1, 1000, 44100));
    const struct {
        const char* option;
        const char* mentions;
    } cases[] = {
        {"7:1.5x=0", "time '1.5x'"},
        {"7:-1s=0", "negative"},
        {"7:s=0", "not a number of seconds"},
        {"7:1.5=0", "not a whole number of frames"},
        {"7:1e300s=0", "beyond the last frame vrell counts"},
        {"7:99999999999999999999=0", "beyond the last frame vrell counts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        std::vector<std::string> args = renderArgs(dir / "in.wav", dir / "out.wav");
        args.insert(args.end(), {"--automate", c.option});
        RunResult r = runVrell(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
        EXPECT_FALSE(fileExists(dir / "out.wav"));
    }
}

} // namespace
} // namespace vrell::test
