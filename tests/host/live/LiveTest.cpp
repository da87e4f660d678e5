// vrell live against a private JACK server on the dummy driver: what it plays equals vrell
// render of the same input at the same block size, bit for bit, in every layout; its callback
// allocates and locks nothing; the faults (no server, the server killed or standing still, a new
// period, a state file or client name that cannot work) end or go on as a musician would
// expect, the settings saved. Under AddressSanitizer the clean exits also mean no leak.
#include "LiveSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <regex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vrell::test {
namespace {

// The value `vrell preset show` prints for parameter `id`, or NaN.
float presetValue(const std::string& path, unsigned id) {
    const RunResult r = runVrell({"preset", "show", path});
    std::smatch m;
    // "  4   Oscillator Mode          2        phase": the value follows the padded name.
    const std::regex line("\\n\\s*" + std::to_string(id) + "\\s+\\S.*?\\s{2,}(-?[0-9.]+)(\\s|$)");
    if (r.status == 0 && std::regex_search(r.out, m, line)) return std::stof(m[1]);
    return std::nanf("");
}

void expectRealtimeSafe(const std::string& report) {
    EXPECT_GT(reported(report, "callbacks"), 0) << report;
    EXPECT_EQ(reported(report, "allocations"), 0) << report;
    if (report.find("not counted") == std::string::npos) {
        EXPECT_EQ(reported(report, "locks"), 0) << report;
    }
}

struct LayoutCase {
    const char* layout;
    unsigned period;
    std::vector<std::string> sets;
    // The server stopped for a moment while the signal plays, late for many periods when it
    // goes on (an xrun, as on a loaded machine): what vrell plays must not change.
    bool stall = false;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.layout << " at " << c.period << " frames" << (c.stall ? " after a stall" : "");
}

class LiveLayouts : public ::testing::TestWithParam<LayoutCase> {};

// 4096 frames is beyond the effect's default maximum per slice: vrell raises it.
INSTANTIATE_TEST_SUITE_P(
    Layouts, LiveLayouts,
    ::testing::Values(LayoutCase{"mono", 256, {"--set", "4=1", "--set", "5=0.3"}},
                      LayoutCase{"mono-to-stereo", 128, {"--set", "4=2", "--set", "6=0.5"}},
                      LayoutCase{"stereo", 4096, {"--set", "7=0.6", "--set", "3=-0.4"}},
                      LayoutCase{"stereo", 256, {"--set", "4=1"}, true}),
    [](const auto& info) {
        return std::regex_replace(std::string(info.param.layout), std::regex("-"), "_") +
               (info.param.stall ? "_after_a_stall" : "");
    });

TEST_P(LiveLayouts, PlaysWhatRenderMakesOfTheSameInput) {
    const LayoutCase& c = GetParam();
    std::vector<std::string> args = {"--no-editor"};
    args.insert(args.end(), c.sets.begin(), c.sets.end());
    LiveSession session(c.period, layoutNamed(c.layout), args);
    ASSERT_TRUE(session.ready()) << session.failure();

    const jack_nframes_t from = session.play();
    if (c.stall) {
        ASSERT_TRUE(session.waitRecorded(from + 24000));
        ASSERT_TRUE(session.server().suspend());
        // How long the server stands still: many periods.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        session.server().resume();
    }
    ASSERT_TRUE(session.waitPlayed());
    ASSERT_EQ(session.stop(), 0) << session.errors();
    const std::string report = session.errors();
    expectRealtimeSafe(report);
    EXPECT_EQ(reported(report, "period"), static_cast<long long>(c.period)) << report;
    // The test servers run without real-time scheduling (-r): vrell says how to get it.
    EXPECT_NE(report.find("dpkg-reconfigure -p high jackd2"), std::string::npos) << report;

    const jack_nframes_t first = session.firstFrame();
    ASSERT_GE(static_cast<std::int32_t>(from - first), 0) << report;
    const std::size_t skip = from - first;
    const std::size_t frames = 48000 + 2 * c.period;
    const Audio expected = framesOf(session.renderedOffline(skip + frames, c.sets), skip, frames);
    const Audio got = session.recorded(from, frames);
    EXPECT_FALSE(silent(got));
    EXPECT_EQ(firstDifference(got, expected), "");
}

// The key ports (connected by the session, or by vrell's --connect-key) and the envelope port
// carry what vrell render --key and --envelope-out make of the same input and key.
struct KeyCase {
    const char* layout;
    unsigned period;
    SessionKey key;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.layout << " at " << c.period << " frames"
        << (c.key.connectedByVrell ? ", --connect-key" : "")
        << (c.key.envelope ? ", --envelope-port" : "");
}

class LiveKey : public ::testing::TestWithParam<KeyCase> {};

INSTANTIATE_TEST_SUITE_P(Keys, LiveKey,
                         ::testing::Values(KeyCase{"mono", 256, {true, false, false}},
                                           KeyCase{"mono", 64, {false, false, true}},
                                           KeyCase{"mono-to-stereo", 128, {true, true, true}},
                                           KeyCase{"stereo", 512, {true, true, true}}),
                         [](const auto& info) {
                             const KeyCase& c = info.param;
                             return std::regex_replace(std::string(c.layout), std::regex("-"),
                                                       "_") +
                                    (c.key.ports ? "_key" : "") +
                                    (c.key.connectedByVrell ? "_connected" : "") +
                                    (c.key.envelope ? "_envelope" : "");
                         });

TEST_P(LiveKey, KeyPortsPlayWhatRenderKeyMakesOfTheSameInputAndKey) {
    const KeyCase& c = GetParam();
    const std::vector<std::string> sets = {"--set", "4=1", "--set", "6=0.6"};
    std::vector<std::string> args = {"--no-editor"};
    args.insert(args.end(), sets.begin(), sets.end());
    LiveSession session(c.period, layoutNamed(c.layout), args, 1.0, c.key);
    ASSERT_TRUE(session.ready()) << session.failure();
    const jack_nframes_t from = session.play();
    ASSERT_TRUE(session.waitPlayed());
    ASSERT_EQ(session.stop(), 0) << session.errors();
    expectRealtimeSafe(session.errors());

    const jack_nframes_t first = session.firstFrame();
    ASSERT_GE(static_cast<std::int32_t>(from - first), 0) << session.errors();
    const std::size_t skip = from - first;
    const std::size_t frames = 48000 + 2 * c.period;
    const Audio expected = framesOf(session.renderedOffline(skip + frames, sets), skip, frames);
    Audio got = session.recorded(from, frames);
    Audio envelope;
    if (c.key.envelope) {
        envelope.sampleRate = got.sampleRate;
        envelope.channels.push_back(got.channels.back());
        got.channels.pop_back();
    }
    EXPECT_FALSE(silent(got));
    EXPECT_EQ(firstDifference(got, expected), "");
    if (c.key.envelope) {
        const Audio offline = framesOf(session.renderedEnvelope(), skip, frames);
        EXPECT_FALSE(silent(envelope));
        EXPECT_EQ(firstDifference(envelope, offline), "");
    }
    // The key matters: the same input rendered without it sounds otherwise. (Without key
    // ports the input is its own key, and the output the plain one.)
    if (!c.key.ports) return;
    std::vector<std::string> plain = {"render",
                                      session.path("input.wav"),
                                      session.path("plain.wav"),
                                      "--block",
                                      std::to_string(c.period),
                                      "--outputs",
                                      std::to_string(got.channelCount()),
                                      "--quiet"};
    plain.insert(plain.end(), sets.begin(), sets.end());
    const RunResult r = runVrell(plain);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(
        firstDifference(got, framesOf(readAudioFile(session.path("plain.wav")), skip, frames)), "");
}

TEST(Live, PlaysTheInputFileInALoop) {
    TempDir dir;
    // 0.2 s at JACK's rate, so that the loop needs no resampling and can be compared exactly.
    const Audio loop = liveSignal(2, 9600, 48000);
    writeFloatWav(dir / "loop.wav", loop);
    LiveSession session(256, layoutNamed("stereo"),
                        {"--no-editor", "--input", dir / "loop.wav", "--set", "4=1"});
    ASSERT_TRUE(session.ready()) << session.failure();
    const jack_nframes_t from = session.play();
    const std::size_t frames = 24000;
    ASSERT_TRUE(session.waitRecorded(from + frames));
    ASSERT_EQ(session.stop(), 0) << session.errors();
    expectRealtimeSafe(session.errors());

    // The file from vrell's first frame on, repeated.
    const std::size_t skip = from - session.firstFrame();
    Audio looped;
    looped.sampleRate = 48000;
    looped.channels.assign(2, {});
    for (std::size_t i = 0; i < skip + frames; ++i)
        for (unsigned c = 0; c < 2; ++c)
            looped.channels[c].push_back(loop.channels[c][i % 9600]);
    writeFloatWav(dir / "looped.wav", looped);
    const RunResult r = runVrell({"render", dir / "looped.wav", dir / "out.wav", "--block", "256",
                                  "--set", "4=1", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Audio expected = framesOf(readAudioFile(dir / "out.wav"), skip, frames);
    EXPECT_EQ(firstDifference(session.recorded(from, frames), expected), "");
}

TEST(Live, WithoutAServerSaysWhatToStartAndExitsTwo) {
    const std::string nobody = "vrell-nobody-" + std::to_string(getpid());
    const RunResult r = runVrell({"live", "--no-editor"}, "JACK_DEFAULT_SERVER=" + nobody);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("no JACK server is running"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("jackd -d alsa"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("PipeWire"), std::string::npos) << r.err;
    // It did not start one of its own.
    jack_status_t status{};
    jack_client_t* probe =
        jack_client_open("probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                         &status, nobody.c_str());
    EXPECT_EQ(probe, nullptr);
    if (probe != nullptr) jack_client_close(probe);
}

// The server ended politely and the server killed: the same message, status and saved state.
class ServerGone : public ::testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(Signals, ServerGone, ::testing::Values(SIGTERM, SIGKILL),
                         [](const auto& info) {
                             return info.param == SIGKILL ? "killed" : "ended";
                         });

TEST_P(ServerGone, EndsWithTheMessageAndTheStateSaved) {
    TempDir dir;
    const std::string state = dir / "live.aupreset";
    LiveSession session(256, layoutNamed("stereo"),
                        {"--no-editor", "--state", state, "--set", "4=2", "--set", "7=0.25"});
    ASSERT_TRUE(session.ready()) << session.failure();
    ASSERT_TRUE(session.waitRecorded(session.play() + 4 * session.period()));
    session.server().kill(GetParam());
    EXPECT_EQ(session.waitForExit(10), 2) << session.errors();
    EXPECT_NE(session.errors().find("the JACK server went away"), std::string::npos)
        << session.errors();
    ASSERT_TRUE(fileExists(state)) << session.errors();
    EXPECT_EQ(presetValue(state, 4), 2.0f);
    EXPECT_EQ(presetValue(state, 7), 0.25f);
}

// A server that stops answering (stopped with SIGSTOP, every request to it blocks as to a
// hung one): a signal still ends vrell, and so does a request left unanswered; the settings
// are saved either way, before anything waits for the server.
class StalledServer : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Ends, StalledServer, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "by_a_signal" : "by_itself"; });

TEST_P(StalledServer, EndsWithTheStateSaved) {
    const bool signalled = GetParam();
    TempDir dir;
    const std::string state = dir / "live.aupreset";
    LiveSession session(256, layoutNamed("stereo"),
                        {"--no-editor", "--state", state, "--set", "4=2", "--set", "7=0.25"});
    ASSERT_TRUE(session.ready()) << session.failure();
    ASSERT_TRUE(session.waitRecorded(session.play() + 4 * session.period()));
    ASSERT_TRUE(session.server().suspend()) << "the server did not stop";
    if (signalled) session.signal(SIGTERM);
    EXPECT_EQ(session.waitForExit(60), 2)
        << "vrell did not end within 60 s of the server standing still: " << session.errors();
    EXPECT_NE(session.errors().find(signalled ? "the JACK client was left open"
                                              : "the JACK server stopped answering"),
              std::string::npos)
        << session.errors();
    ASSERT_TRUE(fileExists(state)) << session.errors();
    EXPECT_EQ(presetValue(state, 4), 2.0f);
    EXPECT_EQ(presetValue(state, 7), 0.25f);
    // The test clients need no answer from a server that is gone.
    session.server().kill(SIGTERM);
}

// Refused at once, before anything waits: a state that cannot be both read at start and
// replaced at exit (a pipe would block both), and a client name too long for JACK, whose
// server would turn it away as if there were no server.
TEST(Live, RefusesAStateThatIsNoFileAndANameTooLongForJack) {
    TempDir dir;
    const std::string pipe = dir / "state.fifo";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {{"--state", pipe}, 1, "is a named pipe"},
        {{"--state", dir.mkdir("folder")}, 1, "is a directory"},
        {{"--name", std::string(64, 'n')}, 1, "at most 63"},
        // The longest name JACK takes goes on to the server (none here).
        {{"--name", std::string(63, 'n')}, 2, "no JACK server is running"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"live", "--no-editor"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const pid_t pid = vrelltest::startChild(
            VRELL_TEST_BINARY, args,
            {{"JACK_DEFAULT_SERVER", "vrell-nobody-" + std::to_string(getpid())},
             {"VRELL_COMPONENT", VRELL_TEST_COMPONENT}},
            dir / "stderr");
        const int status = waitExit(pid, 60);
        const std::string errors = readFile(dir / "stderr");
        EXPECT_EQ(status, c.status) << c.args[0] << " " << c.args[1] << ": " << errors;
        EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
    }
}

TEST(Live, StateSurvivesARestart) {
    TempDir dir;
    const std::string state = dir / "live.aupreset";
    {
        LiveSession first(256, layoutNamed("mono"),
                          {"--no-editor", "--state", state, "--set", "4=1", "--set", "7=0.25"});
        ASSERT_TRUE(first.ready()) << first.failure();
        ASSERT_EQ(first.stop(), 0) << first.errors();
        // The xrun count is the server's to tell (the machine's load decides it), but it is told.
        EXPECT_TRUE(std::regex_search(first.errors(), std::regex("vrell live: \\d+ xruns?")))
            << first.errors();
    }
    ASSERT_TRUE(fileExists(state));
    // The second session starts from the file, and --set still goes on top of it.
    LiveSession second(256, layoutNamed("mono"),
                       {"--no-editor", "--state", state, "--set", "5=0.75"});
    ASSERT_TRUE(second.ready()) << second.failure();
    ASSERT_EQ(second.stop(), 0) << second.errors();
    EXPECT_EQ(presetValue(state, 4), 1.0f);
    EXPECT_EQ(presetValue(state, 7), 0.25f);
    EXPECT_EQ(presetValue(state, 5), 0.75f);
}

TEST(Live, FollowsANewPeriodBeyondTheEffectsMaximum) {
    LiveSession session(256, layoutNamed("stereo"), {"--no-editor"});
    ASSERT_TRUE(session.ready()) << session.failure();
    ASSERT_TRUE(session.waitRecorded(session.play() + 4 * session.period()));
    ASSERT_EQ(jack_set_buffer_size(session.sink().handle(), 2048), 0);
    // Re-configuring takes a few periods, longer on a loaded machine: wait for the first
    // sound in a cycle of the new period after the change.
    const jack_nframes_t changed = session.sink().processedUntil();
    jack_nframes_t late = changed;
    const bool sounded = vrelltest::waitUntil([&] {
        late = session.sink().processedUntil() - 2048;
        return static_cast<std::int32_t>(late - changed) > 0 &&
               !silent(session.recorded(late, 2048));
    });
    ASSERT_EQ(session.stop(), 0) << session.errors();
    const std::string report = session.errors();
    EXPECT_TRUE(sounded) << "no sound after the period changed: " << report;
    EXPECT_EQ(reported(report, "period"), 2048) << report;
    expectRealtimeSafe(report);
}

} // namespace
} // namespace vrell::test
