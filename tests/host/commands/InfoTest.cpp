// vrell info reports what the effect reports: the parameter table, channels, latency, tail
// and editor, as a table and as JSON.
#include "tests/host/HostTestSupport.h"

#include "engine/Oscillators.h"
#include "engine/Parameters.h"

#include <gtest/gtest.h>

namespace vrell::test {
namespace {

// Runs the vrell command against the built component and searches what it prints for the expected
// fragments, with an exit status check before any text is read. The first two tests make one table
// run and one JSON run and hold both to the same parameter list and engine constants. The third
// reads the section on the key component, and the last makes the component path wrong and reads
// the error. Each test makes its own runs, so they share no state and can run in any order.
TEST(Info, TableAndJsonCarryWhatTheEffectReports) {
    RunResult table = runVrell({"info", "--component", componentPath()});
    ASSERT_EQ(table.status, 0) << table.err;
    RunResult json = runVrell({"info", "--json", "--component", componentPath()});
    ASSERT_EQ(json.status, 0) << json.err;
    // Walks the engine's own table, so a parameter added there is expected in both outputs without
    // a change here.
    for (const auto& p : kParameters) {
        EXPECT_NE(table.out.find(p.name), std::string::npos) << p.name;
        EXPECT_NE(json.out.find("\"name\": \"" + std::string(p.name) + "\""), std::string::npos)
            << p.name;
    }
    EXPECT_NE(table.out.find("type aufx  subtype Vrel  manufacturer Orvn  version 1.0.0"),
              std::string::npos)
        << table.out;
    EXPECT_NE(table.out.find("channels  1 in 1 out, 1 in 2 out, 2 in 2 out"), std::string::npos)
        << table.out;
    EXPECT_NE(table.out.find("OrvaneVrell_CocoaViewFactory in "), std::string::npos) << table.out;
    EXPECT_NE(json.out.find("\"channels\": [[1, 1], [1, 2], [2, 2]]"), std::string::npos)
        << json.out;
    // One unbroken fragment, so the order and spacing of the JSON fields count too. The flags are
    // in decimal here: 3355443200 is 0xC8000000, which the next test expects as flagsHex.
    EXPECT_NE(json.out.find("\"min\": -1, \"max\": 1, \"default\": 0, \"flags\": 3355443200"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"latency\": 0,"), std::string::npos) << json.out;
    // The effect reports no tail time, and JSON says that with null rather than 0.
    EXPECT_NE(json.out.find("\"tail\": null"), std::string::npos) << json.out;
}

// Each value in physical terms, from the engine's own constants; flags by name; statuses as a
// sentence with the code after it.
TEST(Info, SaysWhatTheValuesDo) {
    RunResult table = runVrell({"info", "--component", componentPath()});
    ASSERT_EQ(table.status, 0) << table.err;
    RunResult json = runVrell({"info", "--json", "--component", componentPath()});
    ASSERT_EQ(json.status, 0) << json.err;
    // The cast drops the fraction, so 439.9 becomes "439 Hz"; the command has to cut its figures
    // the same way to match.
    auto hz = [](float span, float floor, float x) {
        return std::to_string(static_cast<int>(mapFrequency(x, span, floor))) + " Hz";
    };
    // The frequency ranges come from kModes, so retuning a voice moves the expected text with it,
    // while the envelope and power lines are written out and have to be edited by hand.
    const std::string lines[] = {
        "pure: sine " + hz(kModes[0].voices[0].span, kModes[0].voices[0].floor, 0) + " to " +
            hz(kModes[0].voices[0].span, kModes[0].voices[0].floor, 1),
        "ring: first sine " + hz(kModes[1].voices[0].span, kModes[1].voices[0].floor, 0) + " to " +
            hz(kModes[1].voices[0].span, kModes[1].voices[0].floor, 1) + "; second sine " +
            hz(kModes[1].voices[1].span, kModes[1].voices[1].floor, 0) + " to " +
            hz(kModes[1].voices[1].span, kModes[1].voices[1].floor, 1),
        "phase: carrier " + hz(kModes[2].voices[0].span, kModes[2].voices[0].floor, 0) + " to " +
            hz(kModes[2].voices[0].span, kModes[2].voices[0].floor, 1) + "; modulator " +
            hz(kModes[2].voices[1].span, kModes[2].voices[1].floor, 0) + " to " +
            hz(kModes[2].voices[1].span, kModes[2].voices[1].floor, 1),
        "envelope gain x1 (0.0 dB) at 0 to gain x4 (+12.0 dB) at 1",
        "envelope smoothing 400 Hz (0.4 ms) at 0 to 2 Hz (80 ms) at 1",
        "envelope in 3 steps at 0 to 20 just below 1",
        "power 0.3 at -1, 1 (straight) at 0, 6 at 1",
        "0 pure",
        "readable, writable, has a name",
        // One line, split for width.
        std::string("tail      none: the output stops when the input stops (the effect reports "
                    "no tail time: -10879"),
    };
    for (const auto& line : lines)
        EXPECT_NE(table.out.find(line), std::string::npos) << line << "\n" << table.out;
    EXPECT_EQ(table.out.find("0xC8000000"), std::string::npos) << "flags by name, not in hex";
    EXPECT_NE(json.out.find("\"flagsHex\": \"0xC8000000\", \"flagNames\": [\"readable\", "
                            "\"writable\", \"has a name\"]"),
              std::string::npos)
        << json.out;
    // The top is span plus floor, the frequency with the control at 1. It follows the engine's
    // constants, but the bottom, 20, is written out.
    EXPECT_NE(json.out.find("{\"mode\": \"ring\", \"voice\": \"second sine\", \"minHz\": 20, "
                            "\"maxHz\": " +
                            std::to_string(static_cast<int>(kModes[1].voices[1].span +
                                                            kModes[1].voices[1].floor)) +
                            "}"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"symbol\": \"oscillator_env_depth\""), std::string::npos);
    // Builds the whole list in order; the first name gets no comma, so pure, ring and phase give
    // "pure", "ring", "phase" inside the brackets.
    std::string modes = "\"modes\": [";
    for (const std::string& name : modeNames()) {
        modes += (name == modeNames().front() ? "\"" : ", \"") + name + "\"";
    }
    EXPECT_NE(json.out.find(modes + "]"), std::string::npos) << modes << "\n" << json.out;
}

// The key component beside the plain one, with the key channel counts it initialises with.
TEST(Info, DescribesTheKeyComponent) {
    RunResult table = runVrell({"info", "--component", componentPath()});
    ASSERT_EQ(table.status, 0) << table.err;
    RunResult json = runVrell({"info", "--json", "--component", componentPath()});
    ASSERT_EQ(json.status, 0) << json.err;
    // The searches below that pass this position start at the key component's heading, so the
    // plain component's lines above it cannot satisfy them.
    const auto key = table.out.find("Orvane: Vrell Key\n");
    ASSERT_NE(key, std::string::npos) << table.out;
    // A missing plain component fails here too, since npos is the largest size_t and never less
    // than key.
    EXPECT_LT(table.out.find("type aufx  subtype Vrel"), key) << "the plain component first";
    EXPECT_NE(table.out.find("type aufx  subtype VreK  manufacturer Orvn  version 1.0.0", key),
              std::string::npos)
        << table.out;
    EXPECT_NE(table.out.find("input element 1, 1 or 2 channel(s)", key), std::string::npos)
        << table.out;
    EXPECT_NE(table.out.find("  envelope  the envelope itself", key), std::string::npos)
        << table.out;
    EXPECT_NE(json.out.find("\"keyComponent\": {\"name\": \"Orvane: Vrell Key\", \"subtype\": "
                            "\"VreK\", \"keyElement\": 1, \"keyChannels\": [1, 2], "
                            "\"envelopeOutputProperty\": 65001}"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"subtype\": \"Vrel\""), std::string::npos) << json.out;
}

TEST(Info, MissingComponentIsAUserErrorSayingWhereToPoint) {
    RunResult r = runVrell({"info", "--component", "/nonexistent/Vrell.component"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("/nonexistent/Vrell.component"), std::string::npos) << r.err;
    // Without --component the path comes from the environment, and the error has to name the
    // variable as well as its value, so the user knows which setting to change.
    r = runVrell({"info"}, "VRELL_COMPONENT=/nowhere");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("VRELL_COMPONENT='/nowhere'"), std::string::npos) << r.err;
}

} // namespace
} // namespace vrell::test
