// Bad arguments and unusable files: each refused with exit status 1, a message naming the
// value or file at fault, and nothing written (not even a temporary file).
#include "engine/Parameters.h"
#include "tests/host/HostTestSupport.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>

namespace vrell::test {
namespace {

// Runs the `vrell` binary on deliberately bad input and checks its exit status, its error text and
// what is left on disk. The BadCase table drives one parameterized test, which builds the same set
// of good and damaged files in a fresh scratch directory for each case and compares the directory
// before and after. The separate tests that follow need their own setup: overwriting, float
// limits, escaping, bundles that do not load and a render ended by a signal. Status 1 marks a
// fault in the arguments or files, status 2 a component that fails to load.
struct BadCase {
    const char* label;
    std::vector<std::string> extra; // after "render IN OUT"
    std::string input;              // file name in the scratch directory
    std::string mentions;           // must appear in the error
};

// Files cut short (a broken download) of the 48000 frames their headers claim, and FLAC
// headers that claim far more than the file holds (the reader must not allocate for them).
void makeDamagedFiles(const TempDir& dir) {
    // The length matters: the cases below expect "48000" in their messages.
    const Audio audio = testSignal(2, 48000, 44100);
    for (const std::string format : {"wav16", "aiff", "flac"}) {
        const std::string ext = parseOutputFormat(format).extension;
        writeAudioFile(dir / ("whole" + ext), audio, parseOutputFormat(format));
        // The finished file is read back as bytes, so the damage is done to a genuine file whose
        // header is intact.
        std::ifstream in(dir / ("whole" + ext), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // 16-bit stereo WAV: 44 header bytes and 4 per frame, so 10000 frames remain.
        const size_t keep = format == "wav16" ? 44 + 4 * 10000 : bytes.size() / 3;
        // The WAV keeps 44 + 40000 = 40044 bytes, which is where "read 10000 of 48000" comes from.
        // The other two keep a third of their bytes, and since the number of frames that survive
        // depends on the encoding, their cases check only the claimed total.
        std::ofstream(dir / ("cut" + ext), std::ios::binary) << bytes.substr(0, keep);
        if (format == "flac") {
            // STREAMINFO's 36-bit sample count sits in bytes 21 (low 4 bits) to 25.
            for (const auto& [name, claim] :
                 {std::pair<std::string, std::uint64_t>{"claims500M.flac", 500000000ull},
                  {"claims2pow36.flac", (1ull << 36) - 1}}) {
                std::string patched = bytes;
                // Byte 21 is shared: its upper four bits end the bits-per-sample field and must
                // survive, or the header would be wrong in a second way. The lower four take the
                // top of the count, 0xF for 2^36 - 1 and 0 for 500000000.
                patched[21] = static_cast<char>((patched[21] & 0xF0) | ((claim >> 32) & 0x0F));
                // The remaining 32 bits go in big-endian: 500000000 is 0x1DCD6500, so bytes 22 to
                // 25 become 1D CD 65 00.
                for (int i = 0; i < 4; ++i)
                    patched[22 + i] = static_cast<char>((claim >> (24 - 8 * i)) & 0xFF);
                // Patched from the whole file, not the cut one, so all 48000 frames can still be
                // read and only the claim is false.
                std::ofstream(dir / name, std::ios::binary) << patched;
            }
        }
        // Only the damaged versions stay in the scratch directory.
        std::remove((dir / ("whole" + ext)).c_str());
    }
}

// Each case is a test of its own with its own directory, so a file left by one cannot hide or
// cause a failure in another.
class RefusedRender : public ::testing::TestWithParam<BadCase> {};

TEST_P(RefusedRender, NamesTheFaultAndWritesNothing) {
    const BadCase& c = GetParam();
    TempDir dir;
    writeFloatWav(dir / "stereo.wav", testSignal(2, 1000, 44100));
    writeAudioFile(dir / "three.wav", testSignal(3, 1000, 44100), defaultOutputFormat());
    std::ofstream(dir / "notes.wav") << "these are not samples\n";
    makeDamagedFiles(dir);
    // Taken once all the inputs exist, so that any later difference comes from the command.
    const auto before = dir.entries();

    std::vector<std::string> args = {"render", dir / c.input, dir / "out.wav", "--component",
                                     componentPath()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = runVrell(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.mentions), std::string::npos) << "error was: " << r.err;
    auto after = dir.entries();
    // Sorted on both sides, because only the set of names matters and not the order in which the
    // directory lists them. A leftover temporary file shows up here as well as a finished output.
    std::sort(after.begin(), after.end());
    auto expected = before;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(after, expected) << "something was written";
}

// The expected texts lean on the fixtures: 10000 and 48000 come from makeDamagedFiles, and
// 68719476735 is 2^36 - 1. "UnknownIdentifier" uses the parameter count as the identifier, so it
// moves along when parameters are added. "MissingFile" names a file the test never creates.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedRender,
    ::testing::Values(
        BadCase{"UnknownName", {"--set", "Wobble=1"}, "stereo.wav", "'Wobble'"},
        BadCase{"UnknownIdentifier",
                {"--set", std::to_string(kNumberOfParameters) + "=0.5"},
                "stereo.wav",
                "'" + std::to_string(kNumberOfParameters) + "'"},
        BadCase{"MalformedValue", {"--set", "Envelope Time=fast"}, "stereo.wav", "'fast'"},
        BadCase{"MissingEquals", {"--set", "Envelope Time"}, "stereo.wav", "'Envelope Time'"},
        BadCase{"MalformedAutomationFrame", {"--automate", "5:soon=0.2"}, "stereo.wav", "'soon'"},
        BadCase{
            "UnknownAutomatedParameter", {"--automate", "Wobble:10=0.2"}, "stereo.wav", "'Wobble'"},
        BadCase{"ZeroBlock", {"--block", "0"}, "stereo.wav", "--block '0'"},
        BadCase{"ThreeOutputs", {"--outputs", "3"}, "stereo.wav", "--outputs '3'"},
        BadCase{
            "StereoToMono", {"--outputs", "1"}, "stereo.wav", "1 in 1 out, 1 in 2 out, 2 in 2 out"},
        BadCase{"ThreeChannelFile", {}, "three.wav", "has 3 channels"},
        BadCase{"NotAudio", {}, "notes.wav", "not an audio file"},
        BadCase{"MissingFile", {}, "missing.wav", "missing.wav"},
        BadCase{"UnknownFormat", {"--format", "m4a"}, "stereo.wav", "'m4a'"},
        BadCase{"UnknownOption", {"--speed", "2"}, "stereo.wav", "--speed"},
        BadCase{
            "MissingPreset", {"--preset", "nowhere.aupreset"}, "stereo.wav", "nowhere.aupreset"},
        BadCase{"CutWav", {}, "cut.wav", "cut.wav' is truncated or damaged: read 10000 of 48000"},
        BadCase{"CutAiff", {}, "cut.aiff", "of 48000 frames"},
        BadCase{"CutFlac", {}, "cut.flac", "of 48000 frames"},
        BadCase{"FlacClaiming500MFrames", {}, "claims500M.flac", "read 48000 of 500000000"},
        BadCase{"FlacClaiming2To36Frames", {}, "claims2pow36.flac", "of 68719476735 frames"},
        BadCase{"BlockAboveTheEffectsLimit", {"--block", "262144"}, "stereo.wav", "at most 65536"},
        BadCase{"OutDirWithoutParent", {"--out-dir", "/nonexistent/dir"}, "stereo.wav", "parent"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(RenderErrors, NeverOverwritesTheInput) {
    TempDir dir;
    Audio input = testSignal(2, 1000, 44100);
    writeFloatWav(dir / "in.wav", input);
    // The same file under another spelling too.
    for (const std::string& out : {dir / "in.wav", dir.path() + "/./in.wav"}) {
        // The second spelling differs as text but leads to the same file, so comparing the two
        // path strings would not be enough to pass.
        RunResult r = runVrell({"render", dir / "in.wav", out, "--component", componentPath()});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("never overwrites"), std::string::npos) << r.err;
    }
    // Checked against the samples in memory after both attempts, so damage done by either one is
    // seen.
    EXPECT_EQ(firstDifference(readAudioFile(dir / "in.wav"), input), "");
}

TEST(RenderErrors, OutOfRangeValueIsStoredWithAWarning) {
    TempDir dir;
    writeFloatWav(dir / "in.wav", testSignal(1, 1000, 44100));
    RunResult r = runVrell({"render", dir / "in.wav", dir / "out.wav", "--component",
                            componentPath(), "--set", "7=1.5"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("outside the range"), std::string::npos) << r.err;
    // The value was set by number, but the warning must give the parameter's name.
    EXPECT_NE(r.err.find("Dry/Wet Balance"), std::string::npos) << r.err;
}

// Values at the edges of a float: the largest float is a value (kept, with the range warning),
// one past it is refused naming the limit, and one too small for a normal double is a number.
TEST(RenderErrors, ValuesAtTheEdgesOfAFloatAreJudgedByTheLargestFloat) {
    TempDir dir;
    writeFloatWav(dir / "in.wav", testSignal(1, 1000, 44100));
    // Rounding to the nearest float decides. The halfway point above FLT_MAX is about
    // 3.40282357e38, so 3.4028235e38 rounds down to FLT_MAX while 3.4028236e38 would become
    // infinite. 1e400 overflows even a double, and 1e-320 is a subnormal double, which a parser
    // may report as a range error although it is a usable number.
    const struct {
        const char* set;
        int status;
        const char* mentions;
    } cases[] = {
        {"7=3.4e38", 0, "outside the range"},
        {"7=-3.40282347e38", 0, "outside the range"}, // FLT_MAX as printed
        {"7=3.4028235e38", 0, "outside the range"},   // rounds to FLT_MAX
        {"7=3.4028236e38", 1, "too large for a 32-bit float (at most 3.40282347e+38)"},
        {"7=1e400", 1, "too large for a 32-bit float"},
        {"7=1e-320", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        RunResult r = runVrell({"render", dir / "in.wav", dir / "out.wav", "--component",
                                componentPath(), "--set", c.set, "--quiet"});
        EXPECT_EQ(r.status, c.status) << r.err;
        // --quiet holds back the warnings, so only refusals have a text to check here; the run
        // after the loop checks the warning for one of the accepted values.
        if (c.status != 0) {
            EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
        }
    }
    // With --quiet gone, the warning itself.
    RunResult r = runVrell({"render", dir / "in.wav", dir / "out.wav", "--component",
                            componentPath(), "--set", "7=3.4e38"});
    EXPECT_NE(r.err.find("3.4e+38 is outside the range"), std::string::npos) << r.err;
}

// Bytes that are not UTF-8 are shown escaped, never passed raw to the terminal.
TEST(RenderErrors, APresetNameThatIsNotUtf8IsRefusedAndShownEscaped) {
    TempDir dir;
    // The bytes FF and FE never occur in UTF-8, and ESC [2J is the terminal sequence that clears
    // the screen.
    RunResult r = runVrell({"preset", "save", dir / "p.aupreset", "--component", componentPath(),
                            "--name", "bad\xFF\xFE\x1B[2J name"});
    EXPECT_EQ(r.status, 1);
    // The doubled backslashes stand for the printed escapes: the message must contain the four
    // characters \xFF, not the byte.
    EXPECT_NE(r.err.find("preset name 'bad\\xFF\\xFE\\x1B[2J name' is not valid UTF-8"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find('\xFF'), std::string::npos);
    EXPECT_EQ(r.err.find('\x1B'), std::string::npos);
    EXPECT_FALSE(fileExists(dir / "p.aupreset"));
}

TEST(RenderErrors, ExtensionThatPromisesAnotherContainer) {
    TempDir dir;
    writeFloatWav(dir / "in.wav", testSignal(1, 1000, 44100));
    // The format asks for WAV while the name says FLAC. Neither is taken to win: the command is
    // refused before an output appears.
    RunResult r = runVrell({"render", dir / "in.wav", dir / "out.flac", "--format", "wav",
                            "--component", componentPath()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("name it .wav or change --format"), std::string::npos) << r.err;
    EXPECT_FALSE(fileExists(dir / "out.flac"));
}

TEST(RenderErrors, ComponentThatCannotLoadIsAComponentFailure) {
    TempDir dir;
    writeFloatWav(dir / "in.wav", testSignal(1, 1000, 44100));
    ASSERT_EQ(0, system(("mkdir -p " + (dir / "Fake.component/Contents")).c_str()));
    // The Info.plist exists, so the folder counts as a bundle, but its XML breaks off and it
    // cannot be loaded. That makes the status 2, unlike the plain folder in the next test, which
    // gives 1.
    std::ofstream(dir / "Fake.component/Contents/Info.plist") << "<plist><dict>";
    RunResult r = runVrell(
        {"render", dir / "in.wav", dir / "out.wav", "--component", dir / "Fake.component"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("Fake.component"), std::string::npos) << r.err;
    EXPECT_FALSE(fileExists(dir / "out.wav"));
}

// A mistyped path that happens to be a folder is the user's error, by option or environment.
TEST(RenderErrors, FolderThatIsNoBundleIsABadArgument) {
    TempDir dir;
    writeFloatWav(dir / "in.wav", testSignal(1, 1000, 44100));
    dir.mkdir("Plain");
    const std::string in = dir / "in.wav", out = dir / "out.wav", plain = dir / "Plain";
    // The same folder is given once by option and once by environment variable, and the message
    // must name whichever source it came from.
    for (const auto& [args, env, mentions] :
         {std::tuple<std::vector<std::string>, std::string, std::string>{
              {"render", in, out, "--component", plain}, "", "--component"},
          {{"render", in, out}, "VRELL_COMPONENT='" + plain + "'", "VRELL_COMPONENT"}}) {
        RunResult r = runVrell(args, env);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(mentions), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(plain), std::string::npos) << r.err;
        // Naming the file that was looked for tells the user why the folder is not accepted as a
        // bundle.
        EXPECT_NE(r.err.find("Contents/Info.plist"), std::string::npos) << r.err;
        EXPECT_FALSE(fileExists(out));
    }
}

TEST(RenderErrors, InterruptedRenderLeavesNoFileBehind) {
    TempDir dir;
    // Long enough at one frame per call that the render is still running when the signal comes.
    writeFloatWav(dir / "in.wav", testSignal(2, 48000 * 20, 48000));
    // These strings are named because argv holds pointers into them, which must stay valid until
    // posix_spawn returns.
    const std::string in = dir / "in.wav", out = dir / "out.wav", component = componentPath();
    const char* argv[] = {VRELL_TEST_BINARY, "render", in.c_str(),    out.c_str(),
                          "--block",         "1",      "--component", component.c_str(),
                          "--quiet",         nullptr};
    pid_t pid = 0;
    ASSERT_EQ(
        posix_spawn(&pid, VRELL_TEST_BINARY, nullptr, nullptr, const_cast<char**>(argv), environ),
        0);
    auto temporaryExists = [&] {
        // The temporary file is recognised by its name: a dot, the output's name, another dot and
        // any suffix.
        for (const auto& name : dir.entries())
            if (name.rfind(".out.wav.", 0) == 0) return true;
        return false;
    };
    // Bounds the wait, so that a render that never creates its file fails the test and does not
    // hang it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!temporaryExists() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // An EXPECT and not an ASSERT, so that the child is still signalled and reaped when this
    // fails.
    EXPECT_TRUE(temporaryExists())
        << "the output is written beside the destination while rendering";
    // Sent only after the wait for the temporary file, since before that there would be nothing to
    // clean up and the test would prove little.
    kill(pid, SIGTERM);
    int status = 0;
    // The directory is checked only once the child has ended; until then its cleanup might still
    // be under way.
    waitpid(pid, &status, 0);
    // The process must die of SIGTERM itself, so that its parent sees an interruption; cleaning up
    // and then exiting with a code would not pass.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
        << "ended by the signal, not finished";
    EXPECT_FALSE(temporaryExists());
    EXPECT_FALSE(fileExists(out));
}

} // namespace
} // namespace vrell::test
