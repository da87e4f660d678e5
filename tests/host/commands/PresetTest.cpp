// Presets: a saved preset restores output exactly; show prints the values by name; a
// truncated or foreign preset is refused with the reason and nothing is rendered.
#include "host/client/Lv2Preset.h"
#include "tests/host/HostTestSupport.h"

#include "engine/Parameters.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vrell::test {
namespace {

// Runs the vrell command as a user would and judges it by exit status, by the text it prints and
// by the audio it writes. Each fixture test begins with a stereo in.wav and a ring.aupreset that
// vrell itself has just saved, so a failing save stops these tests before their bodies run. The
// tests then render or show that preset, or files damaged, oversized or unreadable on purpose.
// Only the folder name test at the end needs no fixture and calls its function directly.
class Presets : public ::testing::Test {
  protected:
    // Values are given both by name and by identifier. A failed ASSERT here is fatal, so
    // googletest skips the test body instead of reporting later errors about a missing preset.
    void SetUp() override {
        writeFloatWav(dir / "in.wav", testSignal(2, 6000, 44100));
        RunResult r = runVrell({"preset", "save", dir / "ring.aupreset", "--component",
                                componentPath(), "--set", "Oscillator Mode=1", "--set", "5=0.8",
                                "--set", "Envelope Curve=-0.5", "--name", "Bright ring"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // The preset is passed on as it stands, so callers give its full path, while out is a name
    // inside the test's folder. The result comes back unchecked because some callers expect
    // success and others a refusal.
    RunResult render(const std::string& preset, const std::string& out) {
        return runVrell({"render", dir / "in.wav", dir / out, "--component", componentPath(),
                         "--preset", preset});
    }
    // googletest builds a new fixture object for each test, so files one test leaves here are not
    // seen by another.
    TempDir dir;
};

TEST_F(Presets, LoadGivesTheSameOutputAsTheSettings) {
    RunResult r = render(dir / "ring.aupreset", "preset.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    // The same three values as in SetUp, now all by identifier: 4 is the mode, 5 the frequency and
    // 3 the envelope curve.
    r = runVrell({"render", dir / "in.wav", dir / "set.wav", "--component", componentPath(),
                  "--set", "4=1", "--set", "5=0.8", "--set", "3=-0.5"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(firstDifference(readAudioFile(dir / "preset.wav"), readAudioFile(dir / "set.wav")),
              "");
    // --set after the preset wins over it.
    r = runVrell({"render", dir / "in.wav", dir / "override.wav", "--component", componentPath(),
                  "--preset", dir / "ring.aupreset", "--set", "4=0"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Only the mode changes, from the preset's 1 to 0. The 0.8 and -0.5 must still come from the
    // preset, so an override that dropped the other values would fail here.
    Reference ref = renderWithEngine(readAudioFile(dir / "in.wav"), 2, 512,
                                     {{kParamOscillatorMode, 0.0f},
                                      {kParamOscillatorFrequency, 0.8f},
                                      {kParamEnvelopeCurve, -0.5f}});
    EXPECT_EQ(firstDifference(readAudioFile(dir / "override.wav"), ref.audio), "");
}

TEST_F(Presets, ShowPrintsNameAndValuesByParameterName) {
    RunResult r =
        runVrell({"preset", "show", dir / "ring.aupreset", "--component", componentPath()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Bright ring"), std::string::npos) << r.out;
    // Three values were set when saving, yet each known parameter must be listed, including those
    // left alone.
    for (const auto& p : kParameters)
        EXPECT_NE(r.out.find(p.name), std::string::npos) << p.name;
    // The spacing is part of the check: names are padded to 25 characters, here 14 letters and
    // spaces plus 11 blanks, and below 20 plus 5. Changing the column width means changing both
    // strings.
    EXPECT_NE(r.out.find("Envelope Curve           -0.5"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Oscillator Frequency     0.8"), std::string::npos) << r.out;
}

TEST_F(Presets, TruncatedOrForeignPresetIsRefusedAndNothingRendered) {
    const std::string text = readFile(dir / "ring.aupreset");
    // The unnamed stream is destroyed at the end of the statement, which closes the file, so the
    // text is on disk before vrell reads it.
    std::ofstream(dir / "truncated.aupreset") << text.substr(0, text.size() / 2);
    // The same preset claiming another subtype ('Vrel' -> 'Xrel').
    std::string foreign = text;
    const std::string subtype = "<key>subtype</key>";
    auto at = foreign.find(subtype);
    // Without this stop, adding the key's length to npos would wrap round to a small offset and
    // the edit below would hit some other element.
    ASSERT_NE(at, std::string::npos) << text;
    // From the end of the key, tag is the '<' of the value's element, open the first character
    // after its '>', and close the '<' of the end tag. For <string>Vrel</string> the replaced part
    // is exactly Vrel.
    const auto tag = foreign.find('<', at + subtype.size());
    const auto open = foreign.find('>', tag) + 1;
    const auto close = foreign.find('<', open);
    const bool asString = foreign.compare(tag, 8, "<string>") == 0;
    // The subtype may be stored as text or as a number, and the replacement keeps the kind found.
    // The bytes 58 72 65 6C are the ASCII letters of Xrel; to_string writes them as one decimal
    // number.
    foreign.replace(open, close - open,
                    asString ? std::string("Xrel") : std::to_string(0x5872656C));
    std::ofstream(dir / "foreign.aupreset") << foreign;
    // Well-formed XML and a valid property list, but its top level is an array, so it is refused
    // for its shape and not for a parse error.
    std::ofstream(dir / "list.aupreset")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>";

    // Each reason is a piece of text expected in the error. The foreign preset must be reported by
    // its four letters, even where the file holds the subtype as a number.
    const std::pair<const char*, const char*> cases[] = {{"truncated.aupreset", "truncated"},
                                                         {"foreign.aupreset", "Xrel"},
                                                         {"list.aupreset", "not a preset"}};
    for (const auto& [file, reason] : cases) {
        RunResult r = render(dir / file, "out.wav");
        EXPECT_EQ(r.status, 1) << file;
        EXPECT_NE(r.err.find(file), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
        // The cases share one output name, so a file left by an earlier case would also fail the
        // later ones.
        EXPECT_FALSE(fileExists(dir / "out.wav")) << file;
        r = runVrell({"preset", "show", dir / file, "--component", componentPath()});
        EXPECT_EQ(r.status, 1) << file;
    }
}

// What cannot be a preset is refused saying what it is, by render and show alike: nothing is
// read without bound, nothing blocks, and a file there by that name is never taken for the
// name of a factory preset.
TEST_F(Presets, FilesThatCannotBePresetsAreRefusedSayingWhy) {
    // Nobody writes to this FIFO, so a plain blocking open for reading would hang the test.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Extending an empty file gives it 5 MiB (5242880 bytes) without writing data, which puts it
    // over the 4 MiB limit of 4194304.
    ASSERT_EQ(truncate(dir.write("huge.aupreset", "").c_str(), 5 << 20), 0);
    // The two links point at each other, so following either one ends in the system's ELOOP error.
    ASSERT_EQ(symlink("loop2", (dir / "loop1").c_str()), 0);
    ASSERT_EQ(symlink("loop1", (dir / "loop2").c_str()), 0);
    dir.mkdir("folder.aupreset");
    // loop1 is given without a folder, which is the form a factory preset's name could take. It is
    // found only because the runs below start in the test's folder.
    const std::pair<std::string, const char*> cases[] = {
        {"/dev/zero", "'/dev/zero' is a device; presets are read from regular files"},
        {dir / "fifo", "is a FIFO"},
        {dir / "huge.aupreset", "larger than a preset can be (4 MiB at most)"},
        {"loop1", "cannot read preset 'loop1': Too many levels of symbolic links"},
        {dir / "folder.aupreset", "is a directory"},
    };
    for (const auto& [file, reason] : cases) {
        SCOPED_TRACE(file);
        for (const bool show : {false, true}) {
            RunResult r = show ? runVrell({"preset", "show", file, "--component", componentPath()},
                                          "--chdir=" + shellQuoted(dir.path()))
                               : runVrell({"render", dir / "in.wav", dir / "out.wav", "--preset",
                                           file, "--component", componentPath()},
                                          "--chdir=" + shellQuoted(dir.path()));
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
            EXPECT_FALSE(fileExists(dir / "out.wav"));
        }
    }
}

// Where a user may not read the file, the message gives the system's reason.
TEST_F(Presets, AnUnreadablePresetIsRefusedWithTheReason) {
    // Root can read a file whatever its mode bits say, so as root the command has to run as
    // another user for the refusal to happen.
    const bool root = geteuid() == 0;
    const std::string asUser = root ? asNobodyIn(dir) : "";
    if (root && asUser.empty()) GTEST_SKIP() << "needs setpriv to run vrell as a user";
    // As root, 0600 shuts out the other user. Otherwise the test's own user owns the file, and
    // only 0000 takes away its right to read.
    ASSERT_EQ(chmod((dir / "ring.aupreset").c_str(), root ? 0600 : 0000), 0);
    RunResult r =
        runVrell({"preset", "show", dir / "ring.aupreset", "--component", componentPath()}, asUser);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot read preset '" + dir / "ring.aupreset" + "': Permission denied"),
              std::string::npos)
        << r.err;
}

// A value outside its range from a preset is kept, as from --set, and warned about in the
// same words: once for a run, however many files it renders.
TEST_F(Presets, OutOfRangeValuesAreWarnedAboutAsForSet) {
    // Saving must succeed with the value out of range; such a value is a matter for a warning, not
    // an error.
    RunResult r = runVrell({"preset", "save", dir / "loud.aupreset", "--component", componentPath(),
                            "--set", "7=-1e30", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string warning =
        "-1e+30 is outside the range of \"Dry/Wet Balance\" (0 to 1); it is stored as given";
    r = runVrell({"render", dir / "in.wav", dir / "set.wav", "--set", "7=-1e30", "--component",
                  componentPath()});
    EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
    // A second input makes a warning given per file show up twice.
    writeFloatWav(dir / "two.wav", testSignal(1, 1000, 44100));
    r = runVrell({"render", dir / "in.wav", dir / "two.wav", "--out-dir", dir.mkdir("out"),
                  "--preset", dir / "loud.aupreset", "--component", componentPath()});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string fromPreset = "preset '" + dir / "loud.aupreset" + "': " + warning;
    const auto at = r.err.find(fromPreset);
    ASSERT_NE(at, std::string::npos) << r.err;
    // The search resumes just past the first warning and looks for the bare text, so a repeat is
    // caught with or without the preset prefix.
    EXPECT_EQ(r.err.find(warning, at + fromPreset.size()), std::string::npos) << "warned once\n"
                                                                              << r.err;
    EXPECT_EQ(firstDifference(readAudioFile(dir / "out/in.wav"), readAudioFile(dir / "set.wav")),
              "")
        << "the value is kept as given";
}

// An LV2 preset's folder name: safe in any file system and for any host, never hidden.
TEST(Lv2PresetNames, AreMadeSafeForAFolderName) {
    // The rows fix these rules: a run of unsuitable characters becomes one underscore, none is
    // left at either end, and leading dots go. Dots, hyphens and underscores inside a name stay,
    // as in v1.2-x_y. The two-byte accented letters are dropped around the t, and a name with
    // nothing left becomes preset.
    const struct {
        const char* name;
        const char* stem;
    } cases[] = {{"Bright Ring", "Bright_Ring"},
                 {"a/b\\c", "a_b_c"},
                 {"../../etc", "etc"},
                 {".hidden", "hidden"},
                 {"ring  tremor!!", "ring_tremor"},
                 {"v1.2-x_y", "v1.2-x_y"},
                 {"\xC3\xA9t\xC3\xA9", "t"},
                 {"///", "preset"},
                 {"", "preset"}};
    for (const auto& c : cases)
        EXPECT_EQ(lv2BundleStem(c.name), c.stem) << c.name;
}

} // namespace
} // namespace vrell::test
