// Presets: a saved preset restores output exactly; show prints the values by name; a
// truncated or foreign preset is refused with the reason and nothing is rendered.
#include "HostTestSupport.h"

#include "engine/Parameters.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace vrell::test {
namespace {

// Saves a preset with three changed settings before each test, then renders with it, prints it, or
// damages copies of it. The fixture is built anew for each test, so the input file and the preset
// start out fresh in a directory of their own. Rendering goes through one helper that returns the
// result unchecked, because some tests expect success and others a refusal.
class Presets : public ::testing::Test {
  protected:
    void SetUp() override {
        writeFloatWav(dir / "in.wav", testSignal(2, 6000, 44100));
        // Settings are given both by name and by number here, so saving covers both ways of
        // addressing a parameter.
        RunResult r = runVrell({"preset", "save", dir / "ring.aupreset", "--component",
                                componentPath(), "--set", "Oscillator Mode=1", "--set", "5=0.8",
                                "--set", "Envelope Curve=-0.5", "--name", "Bright ring"});
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs without
        // its preset.
        ASSERT_EQ(r.status, 0) << r.err;
    }
    RunResult render(const std::string& preset, const std::string& out) {
        return runVrell({"render", dir / "in.wav", dir / out, "--component", componentPath(),
                         "--preset", preset});
    }
    TempDir dir;
};

TEST_F(Presets, LoadGivesTheSameOutputAsTheSettings) {
    RunResult r = render(dir / "ring.aupreset", "preset.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    r = runVrell({"render", dir / "in.wav", dir / "set.wav", "--component", componentPath(),
                  "--set", "4=1", "--set", "5=0.8", "--set", "3=-0.5"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(firstDifference(readAudioFile(dir / "preset.wav"), readAudioFile(dir / "set.wav")),
              "");
    // --set after the preset wins over it.
    r = runVrell({"render", dir / "in.wav", dir / "override.wav", "--component", componentPath(),
                  "--preset", dir / "ring.aupreset", "--set", "4=0"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Only the mode goes back to 0. The 0.8 and -0.5 must still come from the preset, which shows
    // that --set replaces one value and leaves the others loaded.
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
    for (const auto& p : kParameters)
        EXPECT_NE(r.out.find(p.name), std::string::npos) << p.name;
    // The name is padded to 25 columns: 14 letters and 11 spaces here, 20 and 5 in the next line.
    EXPECT_NE(r.out.find("Envelope Curve           -0.5"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Oscillator Frequency     0.8"), std::string::npos) << r.out;
}

TEST_F(Presets, TruncatedOrForeignPresetIsRefusedAndNothingRendered) {
    const std::string text = readFile(dir / "ring.aupreset");
    // The unnamed stream closes at the end of the statement, so the text is on disk before vrell
    // reads it.
    std::ofstream(dir / "truncated.aupreset") << text.substr(0, text.size() / 2);
    // The same preset claiming another subtype ('Vrel' -> 'Xrel').
    std::string foreign = text;
    const std::string subtype = "<key>subtype</key>";
    auto at = foreign.find(subtype);
    ASSERT_NE(at, std::string::npos) << text;
    // Finds the value after the key: tag is its opening bracket, open the first character of its
    // content, close the bracket that ends it. This works whether the element is a string or an
    // integer.
    const auto tag = foreign.find('<', at + subtype.size());
    const auto open = foreign.find('>', tag) + 1;
    const auto close = foreign.find('<', open);
    const bool asString = foreign.compare(tag, 8, "<string>") == 0;
    // An integer element needs the four characters as one number: X, r, e, l are 58, 72, 65, 6C in
    // hex, written out as 1483892076.
    foreign.replace(open, close - open,
                    asString ? std::string("Xrel") : std::to_string(0x5872656C));
    std::ofstream(dir / "foreign.aupreset") << foreign;
    // Well-formed XML with an array at its root, so it gets past parsing and must be refused for
    // what it contains.
    std::ofstream(dir / "list.aupreset")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>";

    const std::pair<const char*, const char*> cases[] = {{"truncated.aupreset", "truncated"},
                                                         {"foreign.aupreset", "Xrel"},
                                                         {"list.aupreset", "not a preset"}};
    for (const auto& [file, reason] : cases) {
        RunResult r = render(dir / file, "out.wav");
        EXPECT_EQ(r.status, 1) << file;
        EXPECT_NE(r.err.find(file), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
        // The cases share this output name, which works because none of them may create it.
        EXPECT_FALSE(fileExists(dir / "out.wav")) << file;
        r = runVrell({"preset", "show", dir / file, "--component", componentPath()});
        EXPECT_EQ(r.status, 1) << file;
    }
}

} // namespace
} // namespace vrell::test
