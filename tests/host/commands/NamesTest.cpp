// Parameters, modes, commands, options and presets by the names people type: identifiers,
// names in any case, LV2 symbols and mode words resolve to the same settings; a slip is
// refused with the nearest right word; factory presets are found by name; names from files
// are printed with their control characters escaped.
#include "host/Args.h"
#include "tests/host/HostTestSupport.h"

#include "engine/Oscillators.h"
#include "engine/Parameters.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace vrell::test {
namespace {

// The value `preset show` prints for one parameter (read back from the effect).
float shownValue(const std::string& out, const std::string& name) {
    // Takes the first place the name occurs. A missing name gives -1000, which no case expects, so
    // the comparison fails and prints the output instead of throwing.
    const auto at = out.find(name);
    if (at == std::string::npos) return -1000;
    // stof skips the padding after the name and stops at the first character that is not part of a
    // number: "Oscillator Mode          1        ring" gives 1.
    return std::stof(out.substr(at + name.size()));
}

// Sends each spelling through a saved preset and back out of preset show, so what is compared is
// the value that was stored, not how the argument was parsed.
TEST(Names, SetAcceptsIdentifiersNamesSymbolsAndModeWords) {
    struct Case {
        const char* set;
        const char* parameter;
        float value;
    };
    // Covers a number, the display name and the symbol as keys, in mixed case and with spaces
    // around the key and the equals sign. For the mode, a word and its number have to store the
    // same value.
    const Case cases[] = {
        {"5=0.3", "Oscillator Frequency", 0.3f},
        {"oscillator frequency=0.3", "Oscillator Frequency", 0.3f},
        {"oscillator_frequency=0.3", "Oscillator Frequency", 0.3f},
        {" DRY_WET_BALANCE = 0.25", "Dry/Wet Balance", 0.25f},
        {"Oscillator Mode=ring", "Oscillator Mode", 1.0f},
        {"oscillator_mode=PHASE", "Oscillator Mode", 2.0f},
        {"4=pure", "Oscillator Mode", 0.0f},
        {"4=2", "Oscillator Mode", 2.0f},
    };
    TempDir dir;
    for (const auto& c : cases) {
        // The mode is first set to 1 and the case's own setting comes after it, so the later --set
        // has to win: a "4=pure" that did nothing would still show 1, not 0.
        RunResult r = runVrell({"preset", "save", dir / "p.aupreset", "--component",
                                componentPath(), "--set", "4=1", "--set", c.set});
        ASSERT_EQ(r.status, 0) << c.set << ": " << r.err;
        r = runVrell({"preset", "show", dir / "p.aupreset", "--component", componentPath()});
        ASSERT_EQ(r.status, 0) << r.err;
        // Compared exactly, so the printed decimal has to read back as the same float.
        EXPECT_EQ(shownValue(r.out, c.parameter), c.value) << c.set << "\n" << r.out;
    }
    // show names the mode, and the frequency in hertz for that mode's voices.
    RunResult r = runVrell({"preset", "save", dir / "p.aupreset", "--component", componentPath(),
                            "--set", "oscillator_mode=ring", "--set", "5=1"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = runVrell({"preset", "show", dir / "p.aupreset", "--component", componentPath()});
    EXPECT_NE(r.out.find("Oscillator Mode          1        ring"), std::string::npos) << r.out;
    // With the control at 1 each ring voice is at span plus floor, so the expected text is the two
    // tops, without fractions, joined by "x".
    const std::string top =
        std::to_string(static_cast<int>(kModes[1].voices[0].span + kModes[1].voices[0].floor)) +
        " Hz x " +
        std::to_string(static_cast<int>(kModes[1].voices[1].span + kModes[1].voices[1].floor)) +
        " Hz";
    EXPECT_NE(r.out.find(top), std::string::npos) << r.out;
}

// Renders the same input twice, once with words and once with the numbers they stand for
// (oscillator_mode is 4, ring 1, phase 2, Dry/Wet Balance 7), and expects equal audio.
TEST(Names, AutomationTakesSymbolsAndModeWords) {
    TempDir dir;
    writeFloatWav(dir / "in.wav", testSignal(2, 6000, 44100));
    RunResult words = runVrell({"render", dir / "in.wav", dir / "words.wav", "--component",
                                componentPath(), "--automate", "oscillator_mode:0=ring,3000=phase",
                                "--set", "Dry/Wet Balance=0.5"});
    ASSERT_EQ(words.status, 0) << words.err;
    RunResult numbers = runVrell({"render", dir / "in.wav", dir / "numbers.wav", "--component",
                                  componentPath(), "--automate", "4:0=1,3000=2", "--set", "7=0.5"});
    ASSERT_EQ(numbers.status, 0) << numbers.err;
    EXPECT_EQ(firstDifference(readAudioFile(dir / "words.wav"), readAudioFile(dir / "numbers.wav")),
              "");
}

TEST(Names, SlipsAreRefusedWithTheNearestWord) {
    TempDir dir;
    const std::string p = dir / "p.aupreset", c = componentPath();
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    // The wav files named here do not exist, yet the slip is what has to be reported. The
    // suggestion keeps the style typed: a misspelt symbol gets the symbol back, a loose word gets
    // the display name. "rnig" is near a mode and gets a suggestion, "loud" is near none and gets
    // the full list, and "7=ring" is a right word on the wrong parameter.
    const Case cases[] = {
        {{"rendr"}, "unknown command 'rendr'; did you mean render?"},
        {{"presets"}, "did you mean preset?"},
        {{"--component", c, "info"}, "options go after the command"},
        {{"info", "--jsn", "--component", c},
         "unknown option '--jsn' for 'vrell info'; did you "
         "mean --json?"},
        {{"render", "a.wav", "b.wav", "--outptus", "1"}, "did you mean --outputs?"},
        {{"preset", "lst"}, "did you mean list?"},
        {{"preset", "save", p, "--component", c, "--set", "oscilator_frequency=0.3"},
         "did you mean \"oscillator_frequency\"?"},
        {{"preset", "save", p, "--component", c, "--set", "frequency=0.3"},
         "did you mean \"Oscillator Frequency\"?"},
        {{"preset", "save", p, "--component", c, "--set", "4=rnig"}, "did you mean ring?"},
        {{"preset", "save", p, "--component", c, "--set", "7=ring"},
         "'ring' is an oscillator mode, but \"Dry/Wet Balance\" takes a number from 0 to 1"},
        {{"preset", "save", p, "--component", c, "--set", "4=loud"},
         "'loud' is not a number or an oscillator mode (pure, ring, phase)"},
        {{"render", "a.wav", "b.wav", "--automate", "4:0=rign"}, "did you mean ring?"},
        {{"preset", "show", "ring tremolo", "--component", c}, "did you mean \"Ring Tremor\"?"},
        {{"render", "a.wav", "b.wav", "--preset", "ring"}, "did you mean \"Ring Tremor\"?"},
    };
    for (const auto& k : cases) {
        RunResult r = runVrell(k.args);
        EXPECT_EQ(r.status, 1) << k.args[0] << " " << r.err;
        EXPECT_NE(r.err.find(k.says), std::string::npos) << r.err;
    }
    // Every save above used this path, so a refused setting must not leave a preset behind.
    EXPECT_FALSE(fileExists(p));
}

// A value out of range is a warning, not an error: the command succeeds, keeps 1.5 as given and
// says on standard error what will be heard.
TEST(Names, OutOfRangeWarningSaysWhatTheEffectDoes) {
    TempDir dir;
    writeFloatWav(dir / "in.wav", testSignal(1, 2000, 44100));
    const std::string top =
        std::to_string(static_cast<int>(kModes[0].voices[0].span + kModes[0].voices[0].floor)) +
        " Hz"; // the pure top
    const std::vector<std::string> commands[] = {{"render", dir / "in.wav", dir / "out.wav"},
                                                 {"preset", "save", dir / "p.aupreset"}};
    // Takes a copy of each command, since the shared options are added to it.
    for (auto args : commands) {
        args.insert(args.end(), {"--component", componentPath(), "--set", "5=1.5"});
        RunResult r = runVrell(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("1.5 is outside the range of \"Oscillator Frequency\" (0 to 1); it "
                             "is stored as given and the effect holds the frequency control at "
                             "its top"),
                  std::string::npos)
            << args[0] << ": " << r.err;
        // No mode is set in either command, so the frequency named is the top of pure.
        EXPECT_NE(r.err.find("pure " + top), std::string::npos) << r.err;
    }
}

// Gives each test a temporary folder of its own with an input file in it. The render helper takes
// the output name relative to that folder and returns the result unchecked, because some tests
// expect the render to fail.
class FactoryPresets : public ::testing::Test {
  protected:
    void SetUp() override { writeFloatWav(dir / "in.wav", testSignal(2, 6000, 44100)); }
    RunResult render(const std::string& preset, const std::string& out,
                     const std::string& env = {}) {
        return runVrell({"render", dir / "in.wav", dir / out, "--component", componentPath(),
                         "--preset", preset},
                        env);
    }
    TempDir dir;
};

TEST_F(FactoryPresets, FoundByNameInAnyCaseBesideTheBinary) {
    RunResult list = runVrell({"preset", "list", "--component", componentPath()});
    ASSERT_EQ(list.status, 0) << list.err;
    for (const char* name : {"Pure Follower", "Ring Tremor", "Phase Growl"})
        EXPECT_NE(list.out.find(name), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("ring at "), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("file Ring Tremor.aupreset"), std::string::npos) << list.out;
    // Relies on the list opening with "factory presets in ", which is 19 characters, and takes the
    // folder up to the first colon that ends a line.
    const auto folder =
        list.out.substr(19, list.out.find(":\n") - 19); // after "factory presets in "
    ASSERT_TRUE(fileExists(folder + "/Ring Tremor.aupreset")) << list.out;

    // The render by path is the reference; each spelling of the name below has to give the same
    // audio.
    ASSERT_EQ(render(folder + "/Ring Tremor.aupreset", "by-path.wav").status, 0);
    const Audio byPath = readAudioFile(dir / "by-path.wav");
    for (const char* name : {"Ring Tremor", "ring tremor", "RING TREMOR", "Ring Tremor.aupreset"}) {
        RunResult r = render(name, "by-name.wav");
        ASSERT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_EQ(firstDifference(readAudioFile(dir / "by-name.wav"), byPath), "") << name;
        r = runVrell({"preset", "show", name, "--component", componentPath()});
        // However the name was typed, show prints it as stored, with the full path of the file it
        // found.
        EXPECT_NE(r.out.find("preset \"Ring Tremor\" (" + folder + "/Ring Tremor.aupreset)"),
                  std::string::npos)
            << r.out;
    }
    // A near miss is refused rather than rendered with the closest preset. The error also has to
    // name Pure Follower, which is not the nearest name.
    RunResult unknown = render("Ring Tremolo", "none.wav");
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("\"Pure Follower\""), std::string::npos) << unknown.err;
    EXPECT_FALSE(fileExists(dir / "none.wav"));
}

// Installed, vrell is P/bin/vrell and the presets P/share/orvane-vrell/presets.
TEST_F(FactoryPresets, FoundInTheInstalledLayout) {
    // Copies the binary into a prefix of its own, so the presets can be found only from where the
    // copy stands.
    const std::string prefix = dir / "prefix";
    const std::string presets = prefix + "/share/orvane-vrell/presets";
    ASSERT_EQ(std::system(("mkdir -p '" + prefix + "/bin' '" + presets + "' && cp '" +
                           VRELL_TEST_BINARY + "' '" + prefix + "/bin/vrell'")
                              .c_str()),
              0);
    // The file is called Mine but the preset inside is Only Installed, so the lookup below has to
    // read the stored name and ignore its case.
    RunResult r = runVrell({"preset", "save", presets + "/Mine.aupreset", "--component",
                            componentPath(), "--name", "Only Installed"});
    ASSERT_EQ(r.status, 0) << r.err;
    // VRELL_PRESETS is cleared because a value left in the caller's environment would name another
    // folder. Both output streams go to one file, so a failed run shows its message in the last
    // check.
    const std::string command = "env -u VRELL_PRESETS '" + prefix +
                                "/bin/vrell' preset show 'only installed' --component '" +
                                componentPath() + "' >'" + dir.path() + "/shown' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::stringstream shown;
    shown << std::ifstream(dir / "shown").rdbuf();
    EXPECT_NE(shown.str().find("preset \"Only Installed\" (" + presets + "/Mine.aupreset)"),
              std::string::npos)
        << shown.str();
}

TEST_F(FactoryPresets, FolderFromTheEnvironmentAndNamesPrintedEscaped) {
    const std::string folder = dir / "mine";
    ASSERT_EQ(std::system(("mkdir " + folder).c_str()), 0);
    // The name holds an escape sequence that clears a terminal, a tab and a delete character. The
    // save has to store them and print them only in escaped form.
    RunResult r = runVrell({"preset", "save", folder + "/evil.aupreset", "--component",
                            componentPath(), "--set", "4=2", "--name", "Evil\x1b[2J\tname\x7f"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string escaped = "Evil\\x1B[2J\\tname\\x7F";
    EXPECT_NE(r.out.find(escaped), std::string::npos) << r.out;
    const std::string env = "VRELL_PRESETS='" + folder + "'";
    // One command reads the name while listing the folder, the other from a file given by path;
    // both have to escape it.
    for (const auto& args :
         {std::vector<std::string>{"preset", "list"},
          std::vector<std::string>{"preset", "show", folder + "/evil.aupreset"}}) {
        std::vector<std::string> a = args;
        a.insert(a.end(), {"--component", componentPath()});
        r = runVrell(a, env);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(escaped), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "a raw escape reached the terminal";
        EXPECT_EQ(r.out.find('\x7f'), std::string::npos);
    }
    // The folder from the environment is the only one: the built factory presets are not there.
    EXPECT_EQ(render("Ring Tremor", "none.wav", env).status, 1);
    EXPECT_EQ(render("evil", "evil.wav", env).status, 1) << "a file's name is not its preset name";
}

TEST(Names, PrintableEscapesWhatATerminalWouldObey) {
    // Text in valid UTF-8 passes unchanged, while control characters and malformed bytes become
    // \xHH, or \n and \t. A backslash is doubled, so a name that holds the characters \n cannot be
    // taken for an escaped line break. Some literals are split because a hex escape takes every
    // hex digit after it: "\x07b" would be one character, not a bell and a b.
    const std::pair<std::string, std::string> cases[] = {
        {"Ring Tremor", "Ring Tremor"},
        {"Caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\xb8",
         "Caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\xb8"}, // UTF-8
        {"a\x1b]0;title\x07"
         "b",
         "a\\x1B]0;title\\x07b"}, // C0 controls
        {"line\nnext\ttab\\", "line\\nnext\\ttab\\\\"},
        {"csi\xc2\x9b"
         "2J",
         "csi\\xC2\\x9B2J"}, // a C1 control, written in UTF-8
        {"raw\x9b"
         "2J",
         "raw\\x9B2J"},                     // a C1 control as a bare byte
        {"cut\xe2\x80", "cut\\xE2\\x80"},   // a sequence cut short
        {"over\xc0\xaf", "over\\xC0\\xAF"}, // an overlong '/'
        {"del\x7f", "del\\x7F"},
    };
    for (const auto& [text, shown] : cases)
        EXPECT_EQ(printable(text), shown);
}

// Saves a good preset, swaps its version value for an element of another type and expects show to
// refuse it, naming the type found in plain words.
TEST(PresetFiles, VersionOfTheWrongTypeIsNamed) {
    TempDir dir;
    RunResult r = runVrell({"preset", "save", dir / "p.aupreset", "--component", componentPath()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::stringstream text;
    text << std::ifstream(dir / "p.aupreset").rdbuf();
    std::string preset = text.str();
    const std::string key = "<key>version</key>";
    const auto at = preset.find(key);
    ASSERT_NE(at, std::string::npos) << preset;
    // The search starts one character past the key's closing tag, so a line break right there is
    // skipped and the end found is that of the value's own line.
    const auto end = preset.find('\n', at + key.size() + 1);
    struct Case {
        const char* element;
        const char* says;
    };
    for (const Case c : {Case{"<string>0</string>", "a text, not a number"},
                         Case{"<true/>", "a true/false value, not a number"},
                         Case{"<array/>", "a list, not a number"}}) {
        // Starts from the good text each time, so the changes do not add up.
        std::string changed = preset;
        // Replaces everything from the end of the key to the end of the value's line and keeps the
        // line break. With the key at 100, its length 18 and the line ending at 140, 22 characters
        // go.
        changed.replace(at + key.size(), end - at - key.size(), c.element);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // vrell reads it.
        std::ofstream(dir / "bad.aupreset") << changed;
        r = runVrell({"preset", "show", dir / "bad.aupreset", "--component", componentPath()});
        EXPECT_EQ(r.status, 1) << c.element;
        EXPECT_NE(r.err.find("\"version\" entry that is " + std::string(c.says)), std::string::npos)
            << r.err;
    }
}

} // namespace
} // namespace vrell::test
