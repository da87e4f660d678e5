// Values in a musician's units: every form parsed and refused, each converted value checked
// by mapping it forward again, the mode a frequency is read in, and renders that play what
// was asked (440 Hz measured in the output) with the warnings a musician needs.
#include "host/Errors.h"
#include "host/client/ParameterSettings.h"
#include "tests/host/HostTestSupport.h"

#include "engine/EnvelopeFollower.h"
#include "engine/Modes.h"
#include "engine/ParameterMeaning.h"
#include "engine/Parameters.h"

#include <cmath>
#include <gtest/gtest.h>

namespace vrell {
// The host's warnings go to vrell's standard error, which main.cpp owns; here they are kept.
std::vector<std::string> gWarnings;
void warn(const std::string& message) {
    gWarnings.push_back(message);
}
} // namespace vrell

namespace vrell::test {
namespace {

// The parameters as the component reports them, straight from the table.
std::vector<ParameterInfo> tableParameters() {
    std::vector<ParameterInfo> params;
    for (const ParameterDescriptor& d : kParameters)
        params.push_back({d.id, d.name, 0, d.minValue, d.maxValue, d.defaultValue, 0});
    return params;
}

float resolved(const std::vector<std::string>& sets, size_t which = 0,
               std::optional<float> mode = std::nullopt) {
    std::vector<Assignment> parsed;
    for (const auto& s : sets)
        parsed.push_back(parseAssignment(s));
    static const std::vector<ParameterInfo> params = tableParameters();
    return resolveAssignments(parsed, params, mode)[which].value;
}

std::string refusal(const std::vector<std::string>& sets) {
    try {
        resolved(sets);
    } catch (const UserError& e) {
        return e.what();
    }
    return "(accepted)";
}

TEST(Units, EveryFormPlaysWhatItSaysThroughTheEngineMapping) {
    const struct {
        const char* set;
        float mode;
        double physical; // in the meaning table's unit: Hz, s, dB, exponent, %, steps
    } cases[] = {
        {"oscillator_frequency=440Hz", 0, 440},
        {"oscillator_frequency=440 hz", 0, 440},
        {"oscillator_frequency=0.44kHz", 0, 440},
        {"oscillator_frequency=1.2 KHz", 0, 1200},
        {"oscillator_frequency=20Hz", 0, 20},
        {"oscillator_frequency=10kHz", 0, 10000},
        {"oscillator_frequency=440Hz", 1, 440}, // ring: the first sine
        {"oscillator_frequency=2000Hz", 2, 2000},
        {"envelope_time=20ms", 0, 0.020},
        {"envelope_time=0.02s", 0, 0.020},
        {"envelope_time=80ms", 0, envelopeTimeConstant(1.0f)},  // info's rounded ends
        {"envelope_time=0.4ms", 0, envelopeTimeConstant(0.0f)}, // stand for the ends
        {"envelope_sensitivity=6dB", 0, 6},
        {"envelope_sensitivity=+6 dB", 0, 6},
        {"envelope_sensitivity=0dB", 0, 0},
        {"envelope_sensitivity=x2", 0, 20 * std::log10(2.0)},
        {"envelope_sensitivity=\xC3\x97"
         "4",
         0, 20 * std::log10(4.0)},
        {"envelope_curve=x2", 0, 2},
        {"envelope_curve=x0.3", 0, 0.3},
        {"envelope_curve=x1", 0, 1},
        {"envelope_curve=X6", 0, 6},
        {"dry_wet_balance=30%", 0, 30},
        {"dry_wet_balance=0 %", 0, 0},
        {"oscillator_env_depth=-50%", 0, -50},
        {"oscillator_env_depth=100%", 0, 100},
        {"envelope_resolution=8steps", 0, 8},
        {"envelope_resolution=3 steps", 0, 3},
        {"envelope_resolution=12.5 step", 0, 12.5},
    };
    const auto params = tableParameters();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        const Assignment a = parseAssignment(c.set);
        const float value = resolved({c.set}, 0, c.mode);
        const ParameterInfo& p = findParameter(params, a.key, "test");
        EXPECT_GE(value, p.minValue);
        EXPECT_LE(value, p.maxValue);
        // Forward through the render's own mapping: what was asked, to a float's precision.
        const double back = kParameterMeanings[p.id].physical(value, c.mode).value;
        EXPECT_NEAR(back, c.physical, std::fabs(c.physical) * 1e-5 + 1e-6);
    }
    // The ends land on the range's ends exactly, and the smooth resolution on its top.
    EXPECT_EQ(resolved({"oscillator_frequency=20Hz"}), 0.0f);
    EXPECT_EQ(resolved({"oscillator_frequency=10000Hz"}), 1.0f);
    EXPECT_EQ(resolved({"dry_wet_balance=50%"}), 0.5f);
    EXPECT_EQ(resolved({"envelope_resolution=smooth"}), 1.0f);
    EXPECT_EQ(resolved({"envelope_resolution=Smooth"}), 1.0f);
}

TEST(Units, AFrequencyIsReadInTheModeThatPlays) {
    // 1 kHz is a different control in pure and in ring: the mode set in the same command
    // decides, before or after the frequency, then the preset's or instance's, then the default.
    const float pure = resolved({"oscillator_frequency=1kHz"});
    const float ring = resolved({"oscillator_frequency=1kHz", "oscillator_mode=ring"});
    EXPECT_NE(pure, ring);
    EXPECT_EQ(resolved({"oscillator_mode=ring", "oscillator_frequency=1kHz"}, 1), ring);
    EXPECT_EQ(resolved({"oscillator_frequency=1kHz"}, 0, 1.0f), ring);
    EXPECT_EQ(resolved({"oscillator_frequency=1kHz", "oscillator_mode=pure"}, 0, 1.0f), pure);
    EXPECT_NEAR(voiceFrequency(kModes[1].voices[0], ring), 1000, 0.01);

    // --automate values convert the same way, in the mode the sets leave.
    const Automation a = parseAutomation("oscillator_frequency:0=440Hz,1s=x2");
    ASSERT_EQ(a.points.size(), 2u);
    EXPECT_TRUE(a.points[0].physical.has_value());
    const auto params = tableParameters();
    const Automation ok = parseAutomation("oscillator_frequency:0=440Hz,0.5s=1.5kHz");
    const auto r = resolveAutomation({ok}, params, 1.0f);
    EXPECT_NEAR(voiceFrequency(kModes[1].voices[0], r[0].points[0].value), 440, 0.01);
    EXPECT_NEAR(voiceFrequency(kModes[1].voices[0], r[0].points[1].value), 1500, 0.05);
    try {
        resolveAutomation({a}, params);
        ADD_FAILURE() << "a factor was taken as a frequency";
    } catch (const UserError& e) {
        EXPECT_NE(std::string(e.what()).find("'x2' is a factor"), std::string::npos) << e.what();
    }
}

TEST(Units, RefusalsSayWhatTheParameterTakesOrWhereItsSpanEnds) {
    const struct {
        const char* set;
        const char* says;
    } cases[] = {
        {"oscillator_frequency=30000Hz", "20 Hz to 10000 Hz"},
        {"oscillator_frequency=30kHz", "0.02 kHz to 10 kHz"},
        {"oscillator_frequency=19Hz", "20 Hz to 10000 Hz"},
        {"oscillator_frequency=3kHz", "in ring mode, 0.02 kHz to 2 kHz; another mode reaches it: "
                                      "--set oscillator_mode=pure"},
        {"oscillator_frequency=-5Hz", "outside"},
        {"oscillator_frequency=20ms", "'20ms' is a time, but it does not set"},
        {"envelope_time=200ms", "0.397887 ms to 79.5775 ms"},
        {"envelope_time=440Hz", "takes a number from 0 to 1 or ms or s"},
        {"envelope_sensitivity=13dB", "0 dB to +12.0412 dB"},
        {"envelope_sensitivity=x0", "x1 to x4"},
        {"envelope_sensitivity=-3dB", "outside"},
        {"envelope_curve=x7", "x0.3 to x6"},
        {"envelope_curve=2dB", "a level in dB"},
        {"dry_wet_balance=150%", "0 % to 100 %"},
        {"oscillator_env_depth=-101%", "-100 % to 100 %"},
        {"envelope_resolution=2steps", "3 steps to 20 steps"},
        {"envelope_resolution=21steps", "3 steps to 20 steps"},
        {"dry_wet_balance=smooth", "'smooth' is a resolution"},
        {"oscillator_mode=50%", "\"Oscillator Mode\", which takes a number from 0 to 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        // Ring where the case names it, so that a span of another mode shows.
        const std::vector<std::string> sets =
            std::string(c.says).find("ring") != std::string::npos
                ? std::vector<std::string>{c.set, "oscillator_mode=ring"}
                : std::vector<std::string>{c.set};
        EXPECT_NE(refusal(sets).find(c.says), std::string::npos) << refusal(sets);
    }
    // Not a value in any unit: refused when parsed, before any component opens.
    for (const char* text : {"440Hzz", "Hz", "440 Hz Hz", "x", "xx2", "infHz", "nanHz", "1e999Hz",
                             "%", "smoother", "5 ms s"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parseAssignment(std::string("oscillator_frequency=") + text), UserError);
    }
}

// A steady input: the envelope settles and the oscillator's zero crossings give its frequency.
double measuredFrequency(const Audio& out) {
    const std::vector<float>& x = out.channels[0];
    std::vector<double> crossings; // rising, between frames by linear interpolation
    for (size_t i = x.size() / 2; i + 1 < x.size(); ++i)
        if (x[i] <= 0 && x[i + 1] > 0) crossings.push_back(i + x[i] / (x[i] - x[i + 1]));
    if (crossings.size() < 2) return 0;
    return (crossings.size() - 1) * out.sampleRate / (crossings.back() - crossings.front());
}

TEST(Units, ARenderAt440HzPlays440Hz) {
    TempDir dir;
    Audio input;
    input.sampleRate = 48000;
    input.channels.assign(1, std::vector<float>(48000, 0.5f));
    writeFloatWav(dir / "in.wav", input);
    const struct {
        std::vector<std::string> sets;
        double hertz;
    } cases[] = {
        {{"oscillator_frequency=440Hz"}, 440},
        {{"oscillator_frequency=1.5kHz"}, 1500},
        {{"oscillator_frequency=55 Hz"}, 55},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sets[0]);
        std::vector<std::string> args = {"render",      dir / "in.wav",  dir / "out.wav",
                                         "--component", componentPath(), "--quiet"};
        for (const auto& s : c.sets)
            args.insert(args.end(), {"--set", s});
        const RunResult r = runVrell(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NEAR(measuredFrequency(readAudioFile(dir / "out.wav")), c.hertz, 0.05);
    }
}

TEST(Units, WarningsForValuesThatSurpriseAMusician) {
    TempDir dir;
    Audio input;
    input.sampleRate = 16000;
    input.channels.assign(1, std::vector<float>(1600, 0.5f));
    writeFloatWav(dir / "in.wav", input);
    const struct {
        std::vector<std::string> options;
        const char* warns; // "" for none
    } cases[] = {
        {{"--set", "oscillator_frequency=10kHz"},
         "sine at 10000 Hz is above the Nyquist limit at 16000 Hz sampling (8000 Hz) and aliases"},
        {{"--set", "oscillator_frequency=7kHz"}, ""},
        {{"--automate", "oscillator_frequency:0=0,800=9kHz"}, "--automate: the pure mode's sine"},
        {{"--set", "oscillator_mode=1.5"}, "1.5 selects ring"},
        {{"--automate", "oscillator_mode:0=0,100=1.5"}, "1.5 selects ring"},
        {{"--set", "oscillator_mode=1"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options[1]);
        std::vector<std::string> args = {"render", dir / "in.wav", dir / "out.wav", "--component",
                                         componentPath()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult r = runVrell(args);
        ASSERT_EQ(r.status, 0) << r.err;
        if (*c.warns)
            EXPECT_NE(r.err.find(c.warns), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    }
}

} // namespace
} // namespace vrell::test
