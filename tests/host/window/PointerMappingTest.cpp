// Where a press lands and what it writes: the hit rectangles (borders outside), the unipolar,
// bipolar, depth and selector mappings, the strip where two columns' rectangles overlap and
// the selector's segment boundaries. Each case presses once in a freshly bound editor and
// reads the effect's parameters back through the unit.
#include "PointerSupport.h"

#include <gtest/gtest.h>

namespace {

struct PressCase {
    const char* what;
    double x, y;
    float frequency; // parameter 5 before the press: the depth mapping's base
    int id;          // the parameter the press must write; -1 for none
    double value;    // what it must write, from the mapping's closed form
};

// The last mode: the selector's right end chooses it, however many there are.
constexpr double kLastMode = kNumberOfModes - 1;

// Anchors: time (30, 151), resolution (30, 87), sensitivity (30, 119), curve (30, 55),
// mode (220, 151), frequency (220, 119), depth (220, 87), balance (220, 55).
const PressCase kPresses[] = {
    {"time in the middle of its row", 100, 153, 0.75f, 0, 65.0 / 155},
    {"mode on its middle segment", 300, 160, 0.75f, 4, 1},
    {"unipolar at the track start", 35, 156, 0.75f, 0, 0},
    {"unipolar at the track end", 190, 156, 0.75f, 0, 1},
    {"unipolar left of the track clamps", 15, 156, 0.75f, 0, 0},
    {"unipolar right of the track clamps", 395, 58, 0.75f, 7, 1},
    {"curve at its centre", 112.5, 58, 0.75f, 3, 0},
    {"curve at the track start", 35, 58, 0.75f, 3, -1},
    {"curve at the track end", 190, 58, 0.75f, 3, 1},
    {"depth at the frequency's end", 302.5, 90, 0.5f, 6, 0},
    {"depth inside the dead zone", 305, 90, 0.5f, 6, 0},
    {"depth inside the dead zone, left", 299.5, 90, 0.5f, 6, 0},
    {"depth just right of the dead zone", 306.2, 90, 0.5f, 6, 81.2 / 155 - 0.5},
    {"depth just left of the dead zone", 299.3, 90, 0.5f, 6, 74.3 / 155 - 0.5},
    {"depth a little right", 310, 90, 0.5f, 6, 85.0 / 155 - 0.5},
    {"depth from frequency 0 at the right end", 380, 90, 0.0f, 6, 1},
    {"depth from frequency 1 at the left end", 225, 90, 1.0f, 6, -1},
    {"mode left of its track", 210, 160, 0.75f, 4, 0},
    {"mode in the gap after the first segment", 270, 160, 0.75f, 4, 0},
    {"mode just before the first boundary", 277, 160, 0.75f, 4, 0},
    {"mode on the first boundary", 277.5, 160, 0.75f, 4, 1},
    {"mode on the second boundary", 335, 160, 0.75f, 4, 2},
    {"mode near the right end", 390, 160, 0.75f, 4, kLastMode},
    {"mode at the far right", 399, 160, 0.75f, 4, kLastMode},
    {"left border of time", 10, 156, 0.75f, -1, 0},
    {"right border of balance", 400, 58, 0.75f, -1, 0},
    {"bottom border of time", 100, 141, 0.75f, -1, 0},
    {"top border of time", 100, 171, 0.75f, -1, 0},
    {"overlap strip, left half: time", 204.9, 156, 0.75f, 0, 1},
    {"overlap strip, middle: mode", 205, 156, 0.75f, 4, 0},
    {"overlap strip, left half: resolution", 201, 90, 0.5f, 1, 1},
    {"overlap strip, right half: depth", 209, 90, 0.5f, 6, (209.0 - 225) / 155 - 0.5},
};

class PressMapping : public ::testing::TestWithParam<PressCase> {};

TEST_P(PressMapping, WritesTheMappedValueToOneParameterOnly) {
    const PressCase& c = GetParam();
    ParameterValues before = kBindingValues;
    before[kParamOscillatorFrequency] = c.frequency;
    Editor editor(before);
    Editor::run(0.5); // the binding's own deliveries fill uiParameter
    ASSERT_FLOAT_EQ(editor.view()->cachedParameterValue(kParamOscillatorFrequency), c.frequency);

    mouse(editor.view(), NSEventTypeLeftMouseDown, c.x, c.y);

    EXPECT_EQ(editor.view()->adjustedParameter(), c.id);
    EXPECT_EQ(editor.view()->adjustedParameterSendsAutomation(), c.id >= 0);
    const auto& after = editor.unit().state().parameters;
    for (int id = 0; id < static_cast<int>(kNumberOfParameters); ++id) {
        if (id == c.id) {
            EXPECT_FLOAT_EQ(after[id], static_cast<float>(c.value)) << "parameter " << id;
            EXPECT_FLOAT_EQ(editor.view()->cachedParameterValue(id), static_cast<float>(c.value));
        } else {
            EXPECT_EQ(after[id], before[id]) << "parameter " << id << " must not change";
        }
    }
    mouse(editor.view(), NSEventTypeLeftMouseUp, c.x, c.y);
}

INSTANTIATE_TEST_SUITE_P(Pointer, PressMapping, ::testing::ValuesIn(kPresses),
                         [](const auto& info) {
                             std::string name = info.param.what;
                             for (char& ch : name) {
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

// The depth mapping on its own, where a press cannot reach: the clamps beyond the track and
// the dead zone's edges, all from the closed form d = (x - X - 5) / 155 - base.
TEST(DepthMapping, ClampsAndDeadZone) {
    loadViewClasses();
    Editor editor(410, false);
    OrvaneVrell_CocoaView* v = editor.view();
    EXPECT_FLOAT_EQ(v->valueForModulationSlider(6, {1000, 90}, 0.2f), 1.0f);
    EXPECT_FLOAT_EQ(v->valueForModulationSlider(6, {-1000, 90}, 0.2f), -1.0f);
    // 0.0199 is inside the zone, 0.0201 outside it, on both sides.
    const double zero = 225 + 155 * 0.3;
    EXPECT_EQ(v->valueForModulationSlider(6, {zero + 155 * 0.0199, 90}, 0.3f), 0.0f);
    EXPECT_EQ(v->valueForModulationSlider(6, {zero - 155 * 0.0199, 90}, 0.3f), 0.0f);
    EXPECT_NEAR(v->valueForModulationSlider(6, {zero + 155 * 0.0201, 90}, 0.3f), 0.0201, 1e-6);
    EXPECT_NEAR(v->valueForModulationSlider(6, {zero - 155 * 0.0201, 90}, 0.3f), -0.0201, 1e-6);
}

TEST(FirstResponder, ViewTakesTheFirstClickAndFocus) {
    loadViewClasses();
    Editor editor(410, false);
    EXPECT_TRUE(editor.view()->acceptsFirstMouse(nullptr));
    EXPECT_TRUE(editor.view()->acceptsFirstResponder());
    EXPECT_TRUE(editor.view()->becomeFirstResponder());
}

} // namespace
