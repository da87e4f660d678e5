// The parameter table's own words and figures: choice labels read back in any case, the
// physical value of a parameter against the closed forms the design states, and a meaning for
// every parameter.
#include "engine/Modes.h"
#include "engine/ParameterMeaning.h"
#include "engine/Parameters.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <string>

namespace {

TEST(ParameterTable, ChoiceLabelsAreTheModesAndReadBackInAnyCase) {
    const ParameterDescriptor& mode = kParameters[kParamOscillatorMode];
    ASSERT_EQ(choiceCount(mode), kNumberOfModes);
    for (std::uint32_t k = 0; k < kNumberOfModes; ++k) {
        EXPECT_STREQ(choiceLabel(mode, k), kModes[k].name);
        std::string upper = kModes[k].name;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (const std::string& text : {std::string(kModes[k].name), upper}) {
            const auto value = choiceValue(mode, text);
            ASSERT_TRUE(value.has_value()) << text;
            EXPECT_EQ(*value, valueOfChoice(mode, k)) << text;
        }
    }
    for (const char* text : {"", "sine", "pure ", "0"})
        EXPECT_FALSE(choiceValue(mode, text).has_value()) << text;
    EXPECT_STREQ(choiceLabel(mode, kNumberOfModes), "");
    // A parameter without choices has no labels to read.
    EXPECT_FALSE(choiceValue(kParameters[kParamDryWetBalance], "pure").has_value());
}

TEST(ParameterMeaning, PhysicalValuesFollowTheStatedFormulas) {
    const double twoPi = 6.283185307179586;
    struct Case {
        std::uint32_t id;
        float value;
        float mode;
        double expected;
        const char* unit;
    };
    const Case cases[] = {
        {kParamEnvelopeTime, 0.0f, 0, 1 / (twoPi * 400), "s"}, // a 400 Hz corner at 0
        {kParamEnvelopeTime, 1.0f, 0, 1 / (twoPi * 2), "s"},   // 2 Hz at 1
        {kParamEnvelopeResolution, 0.0f, 0, 3, "steps"},
        {kParamEnvelopeResolution, 0.5f, 0, 0.25 * 17 + 3, "steps"},
        {kParamEnvelopeResolution, 1.0f, 0, 0, "steps"}, // smooth
        {kParamEnvelopeSensitivity, 0.0f, 0, 0, "dB"},
        {kParamEnvelopeSensitivity, 1.0f, 0, 20 * std::log10(4.0), "dB"},
        {kParamEnvelopeCurve, -1.0f, 0, 0.3, ""},
        {kParamEnvelopeCurve, 1.0f, 0, 6, ""},
        {kParamEnvelopeCurve, 3.0f, 0, 6, ""}, // held at the end of its range
        {kParamOscillatorMode, 1.7f, 0, 1, ""},
        {kParamOscillatorMode, 9.0f, 0, 0, ""},
        {kParamOscillatorFrequency, 1.0f, 0, 10000, "Hz"},
        {kParamOscillatorFrequency, 0.5f, 0, 0.125 * 9980 + 20, "Hz"},
        {kParamOscillatorFrequency, 1.0f, 1, 2000, "Hz"},
        {kParamOscillatorFrequency, 0.0f, 2, 20, "Hz"},
        {kParamOscillatorEnvDepth, -0.5f, 0, -50, "%"},
        {kParamDryWetBalance, 0.6f, 0, 60, "%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kParameters[c.id].symbol) + " at " + std::to_string(c.value));
        const PhysicalValue v = kParameterMeanings[c.id].physical(c.value, c.mode);
        EXPECT_NEAR(v.value, c.expected, 1e-6 * std::fabs(c.expected) + 1e-9);
        EXPECT_STREQ(v.unit, c.unit);
    }
}

TEST(ParameterMeaning, PhysicalValuesReadAsAPersonWritesThem) {
    const std::pair<PhysicalValue, const char*> cases[] = {
        {{448.4, "Hz"}, "448 Hz"}, {{12.5, "Hz"}, "12.5 Hz"},   {{0.08, "s"}, "80 ms"},
        {{2.5, "s"}, "2.5 s"},     {{12.04, "dB"}, "+12.0 dB"}, {{-HUGE_VAL, "dB"}, "silence"},
        {{60.2, "%"}, "60 %"},     {{3, "steps"}, "3 steps"},   {{0.3, ""}, "0.3"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(formatPhysical(value), text);
}

// Every parameter says what it does across its range and at its default, in and out of range.
TEST(ParameterMeaning, EveryParameterHasOne) {
    for (const ParameterDescriptor& p : kParameters) {
        SCOPED_TRACE(p.symbol);
        const ParameterMeaning& m = kParameterMeanings[p.id];
        EXPECT_EQ(m.id, p.id);
        EXPECT_FALSE(m.range().empty());
        EXPECT_FALSE(m.text(p.defaultValue, 0).empty());
        EXPECT_FALSE(m.outOfRange(p.maxValue + 1).empty());
        EXPECT_FALSE(std::string(p.description).empty());
    }
}

} // namespace
