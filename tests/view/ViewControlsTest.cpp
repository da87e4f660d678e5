// Where the grooves and the highlight stand for a value, which controls an update moves, and
// how long the moves take on the presentation frames.
#include "ViewFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The covered span of a frame, whatever the sign of its width.
struct Span {
    double from, to;
};
Span span(CGRect f) {
    const CGRect s = CGRectStandardize(f);
    return {s.origin.x, s.origin.x + s.size.width};
}

// Where a kept layer stands in the tree, so that the cases follow the layout's order.
size_t indexOf(const std::vector<CALayer*>& layers, const CALayer* layer) {
    const auto at = std::find(layers.begin(), layers.end(), layer);
    EXPECT_NE(at, layers.end());
    return static_cast<size_t>(at - layers.begin());
}

class ViewControls : public ::testing::Test {
  protected:
    void SetUp() override { Editor::run(1.0); }
    Editor editor{ParameterValues{}};
};

TEST_F(ViewControls, UnipolarGrooveGrowsFromTheLeftEnd) {
    const struct {
        float value;
        double width;
    } cases[] = {{0, 5}, {0.5f, 82.5}, {1, 160}, {1.2f, 160}, {-0.3f, 5}};
    for (unsigned id : {0u, 1u, 2u, 5u, 7u}) {
        const CGPoint anchor = editor.view()->location(id);
        for (const auto& c : cases) {
            SCOPED_TRACE("id " + std::to_string(id) + " value " + std::to_string(c.value));
            editor.show(id, c.value);
            const CGRect f = editor.view()->groove(id)->frame();
            EXPECT_DOUBLE_EQ(anchor.x, f.origin.x);
            EXPECT_DOUBLE_EQ(anchor.y, f.origin.y);
            EXPECT_NEAR(c.width, f.size.width, 1e-5);
            EXPECT_DOUBLE_EQ(5, f.size.height);
        }
    }
}

TEST_F(ViewControls, BipolarGrooveGrowsFromTheCentre) {
    const struct {
        float value;
        Span covers;
    } cases[] = {{0, {107.5, 112.5}},
                 {1, {107.5, 190}},
                 {-1, {30, 112.5}},
                 {-0.5f, {68.75, 112.5}},
                 // No limit: values beyond the range reach past the track's ends.
                 {1.5f, {107.5, 228.75}},
                 {-2, {-47.5, 112.5}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        editor.show(3, c.value);
        const Span s = span(editor.view()->groove(3)->frame());
        EXPECT_NEAR(c.covers.from, s.from, 1e-9);
        EXPECT_NEAR(c.covers.to, s.to, 1e-9);
        EXPECT_DOUBLE_EQ(55, editor.view()->groove(3)->frame().origin.y);
    }
}

TEST_F(ViewControls, ModulationGrooveReachesFromTheFrequencyToItsModulatedPosition) {
    // Before any update it stands at the centre, although depth and frequency are zero.
    Editor fresh(410, false);
    EXPECT_DOUBLE_EQ(297.5, fresh.view()->groove(6)->frame().origin.x);

    const struct {
        float frequency, depth;
        Span covers;
    } cases[] = {{0.8f, 0.5f, {344, 380}},
                 {0.2f, -0.5f, {220, 256}},
                 {0.5f, 0, {297.5, 302.5}},
                 {0, 0, {220, 225}},
                 {0.1f, -1, {220, 240.5}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.frequency) + " / " + std::to_string(c.depth));
        editor.show(6, c.depth);
        editor.show(5, c.frequency);
        const Span s = span(editor.view()->groove(6)->frame());
        EXPECT_NEAR(c.covers.from, s.from, 1e-4);
        EXPECT_NEAR(c.covers.to, s.to, 1e-4);
    }
}

TEST_F(ViewControls, SelectorHighlightTruncatesTheMode) {
    const struct {
        float mode;
        double x;
    } cases[] = {{0, 220}, {1, 277.5}, {2, 335}, {1.7f, 277.5}, {-0.4f, 220}};
    const auto labels = editor.layers();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        editor.show(4, c.mode);
        const CGRect f = editor.view()->highlight(4)->frame();
        EXPECT_DOUBLE_EQ(c.x, f.origin.x);
        EXPECT_DOUBLE_EQ(151, f.origin.y);
        EXPECT_DOUBLE_EQ(45, f.size.width);
        EXPECT_DOUBLE_EQ(18, f.size.height);
        // The choices' labels follow the highlight and stay where they are.
        const size_t first = indexOf(labels, editor.view()->highlight(4)) + 1;
        for (size_t k = 0; k < kNumberOfModes; ++k) {
            EXPECT_DOUBLE_EQ(220 + 57.5 * static_cast<double>(k),
                             labels[first + k]->frame().origin.x);
        }
    }
}

// Each update moves exactly the layers of its control.
TEST_F(ViewControls, UpdateMovesOnlyTheControlsOfItsParameter) {
    auto frames = [&] {
        std::vector<CGRect> out;
        for (CALayer* l : editor.layers()) {
            out.push_back(l->frame());
        }
        return out;
    };
    const auto layers = editor.layers();
    const size_t groove5 = indexOf(layers, editor.view()->groove(5));
    const size_t groove6 = indexOf(layers, editor.view()->groove(6));
    // Values stored by a bare write so that only updateControl redraws.
    editor.view()->setParameter(5, 0.6f);
    editor.view()->setParameter(6, 0.2f);
    const struct {
        SInt32 id;
        std::vector<size_t> moved;
    } cases[] = {{5, {groove5, groove6}}, {6, {}}, {kNumberOfParameters, {}}, {-1, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto before = frames();
        editor.view()->updateControl(c.id, false);
        const auto after = frames();
        for (size_t i = 0; i < after.size(); ++i) {
            const bool moved = !CGRectEqualToRect(before[i], after[i]);
            const bool expected = std::find(c.moved.begin(), c.moved.end(), i) != c.moved.end();
            EXPECT_EQ(expected, moved) << "layer #" << i + 1;
        }
    }
    // Once the frequency is drawn, a depth change moves only the depth groove.
    editor.view()->setParameter(6, -0.3f);
    const auto before = frames();
    editor.view()->updateControl(6, false);
    const auto after = frames();
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(i == groove6, !CGRectEqualToRect(before[i], after[i])) << "layer #" << i + 1;
    }
    (void)layers;
}

// The move lasts the control's duration: not there just before it ends, there at the end.
TEST_F(ViewControls, MovesTakeTheLongOrTheShortTransition) {
    const struct {
        unsigned id;
        float value;
        bool animated;
        double duration;
    } cases[] = {{0, 0.8f, true, 0.4},   {0, 0.1f, false, 0.05}, {3, -0.7f, true, 0.4},
                 {6, 0.5f, false, 0.05}, {4, 2, true, 0.4},      {4, 1, false, 0.05}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + (c.animated ? " animated" : " immediate"));
        CALayer* layer = c.id == 4 ? editor.view()->highlight(4) : editor.view()->groove(c.id);
        editor.show(c.id, c.value, c.animated);
        const CGRect target = layer->frame();
        const CGRect start = layer->presentationFrame();
        EXPECT_FALSE(CGRectEqualToRect(start, target));
        Editor::run(c.duration - 0.005);
        EXPECT_FALSE(CGRectEqualToRect(layer->presentationFrame(), target));
        Editor::run(0.005);
        const CGRect end = layer->presentationFrame();
        EXPECT_NEAR(target.origin.x, end.origin.x, 1e-6);
        EXPECT_NEAR(target.size.width, end.size.width, 1e-6);
        Editor::run(0.5);
    }
}

} // namespace
