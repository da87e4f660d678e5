// The waveform's points against a reference computed here from the stated construction, with
// the stated roundings, for each mode and for the edge values of the monitor and parameters.
#include "ViewFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

struct Inputs {
    float m, mode, frequency, depth;
};

// The curve's construction, written out independently of the view.
std::vector<PathPoint> reference(double W, const Inputs& in) {
    const double pi = 3.141592653589793;
    auto s = [](double argument) {
        return static_cast<double>(sinf(static_cast<float>(argument)));
    };
    float f = in.depth * in.m;
    f = f + in.frequency;
    float q = f * f;
    q = q * f;
    q = q > 1.0f ? 1.0f : q;
    q = q < 0.0f ? 0.0f : q;
    const int mode = static_cast<int>(in.mode);
    float root = sqrtf(in.m);
    if (root == 0.0f) {
        root = 0.0f;
    }
    std::vector<PathPoint> out;
    const int last = static_cast<int>(W + 5) - 1;
    for (int i = -1; i <= last; ++i) {
        const float x = static_cast<float>(i);
        const float t = static_cast<float>(static_cast<double>(x) / W);
        const double window = 25.0 * s(pi * t);
        double y0;
        if (mode == 1) {
            y0 = window * s((30 * pi * q + 5 * pi) * t) * s((90 * pi * q + 5 * pi) * t);
        } else if (mode == 2) {
            y0 = window * s((50 * pi * q + 5 * pi) * t + 15 + 15 * s((9 * pi * q + pi) * t));
        } else {
            y0 = window * s((90 * pi * q + 5 * pi) * t);
        }
        out.push_back({i == -1, x, static_cast<float>(50.0 + y0 * root)});
    }
    return out;
}

// A bound view of width W whose cache and monitor hold the inputs, after one timer tick.
std::vector<PathPoint> drawn(Editor& editor, const Inputs& in) {
    editor.unit().state().monitor = in.m;
    editor.hostSet(4, in.mode);
    editor.hostSet(5, in.frequency);
    editor.hostSet(6, in.depth);
    Editor::run(0.2); // deliveries, then at least one tick
    return pathPoints(editor.view()->waveformLayer()->path());
}

void expectSame(const std::vector<PathPoint>& want, const std::vector<PathPoint>& got) {
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(want[i].move, got[i].move) << i;
        EXPECT_FLOAT_EQ(static_cast<float>(want[i].x), static_cast<float>(got[i].x)) << i;
        EXPECT_FLOAT_EQ(static_cast<float>(want[i].y), static_cast<float>(got[i].y)) << i;
    }
}

TEST(ViewWaveform, UnboundOrSilentDrawsAFlatLine) {
    Editor unbound(400, false, {0, 0, 0, 0, 1, 1, 1, 0});
    const auto flat = pathPoints(unbound.view()->waveformLayer()->path());
    ASSERT_EQ(406u, flat.size());
    EXPECT_TRUE(flat.front().move);
    EXPECT_DOUBLE_EQ(-1, flat.front().x);
    EXPECT_DOUBLE_EQ(404, flat.back().x);
    for (size_t i = 1; i < flat.size(); ++i) {
        EXPECT_FALSE(flat[i].move);
        EXPECT_DOUBLE_EQ(flat[i - 1].x + 1, flat[i].x);
    }
    for (const auto& p : flat) {
        EXPECT_DOUBLE_EQ(50, p.y);
    }

    Editor bound(400, true);
    for (float mode : {0.0f, 1.0f, 2.0f}) {
        const auto silent = drawn(bound, {0.0f, mode, 0.7f, 0.5f});
        ASSERT_EQ(406u, silent.size());
        for (const auto& p : silent) {
            EXPECT_DOUBLE_EQ(50, p.y) << "mode " << mode;
        }
    }
    // A monitor that cannot be read counts as silence.
    bound.unit().state().monitorReadFails = true;
    for (const auto& p : drawn(bound, {1.0f, 0, 0.7f, 0.5f})) {
        EXPECT_DOUBLE_EQ(50, p.y);
    }
}

TEST(ViewWaveform, FullEnvelopeAtFrequencyZeroPeaksAtTheMiddle) {
    Editor editor(400, true);
    const auto points = drawn(editor, {1.0f, 0, 0, 0});
    expectSame(reference(400, {1.0f, 0, 0, 0}), points);
    ASSERT_EQ(406u, points.size());
    EXPECT_NEAR(75.0, points[201].y, 1e-5) << "i = 200, t = 0.5";
    // Past the right edge the window turns slightly negative: close to the middle line.
    for (size_t i = 402; i < points.size(); ++i) {
        EXPECT_NEAR(50.0, points[i].y, 1.0);
    }
}

TEST(ViewWaveform, ModeValuesSelectTheWaveByTheirIntegerPart) {
    Editor editor(400, true);
    struct Case {
        float mode;
        float drawnAs;
    };
    std::vector<Case> cases = {
        {0.9f, 0}, {1.9f, 1}, {2.5f, 2}, {static_cast<float>(kNumberOfModes), 0}};
    // A mode after today's three is drawn by its own formula, which the reference must know.
    for (std::uint32_t k = 3; k < kNumberOfModes; ++k) {
        cases.push_back({static_cast<float>(k) + 0.5f, static_cast<float>(k)});
    }
    std::vector<std::vector<PathPoint>> shapes;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const Inputs in{0.64f, c.mode, 0.6f, 0.25f};
        const auto points = drawn(editor, in);
        expectSame(reference(400, {in.m, c.drawnAs, in.frequency, in.depth}), points);
        shapes.push_back(points);
    }
    // The three waves differ, and the number after the last mode draws the first.
    EXPECT_NE(shapes[0][100].y, shapes[1][100].y);
    EXPECT_NE(shapes[1][100].y, shapes[2][100].y);
    EXPECT_EQ(shapes[0][100].y, shapes[3][100].y);
}

TEST(ViewWaveform, DepthAndFrequencyLimitTheDensity) {
    Editor editor(400, true);
    // Full frequency: q = 1 whatever the envelope.
    for (float m : {0.25f, 1.0f, 1.3f}) {
        SCOPED_TRACE(m);
        expectSame(reference(400, {m, 0, 1.0f, 0}), drawn(editor, {m, 0, 1.0f, 0}));
        expectSame(reference(400, {m, 0, 2.0f, 0}), drawn(editor, {m, 0, 1.0f, 0}));
    }
    // A depth that pulls the frequency below zero draws as frequency zero.
    const auto pulled = drawn(editor, {1.0f, 0, 0.5f, -1.0f});
    expectSame(reference(400, {1.0f, 0, 0, 0}), pulled);
}

TEST(ViewWaveform, TimerRebuildsTheCurve25TimesASecond) {
    Editor editor(400, true);
    Editor::run(0.0);
    int rebuilds = 0;
    CGPathRef last = editor.view()->waveformLayer()->path();
    CGPathRetain(last);
    for (int k = 0; k < 102; ++k) { // 1.02 s: ticks at 0.04, 0.08, ... 1.0
        Editor::run(0.01);
        CGPathRef now = editor.view()->waveformLayer()->path();
        if (now != last) {
            ++rebuilds;
            CGPathRelease(last);
            last = CGPathRetain(now);
        }
    }
    CGPathRelease(last);
    EXPECT_EQ(25, rebuilds);
}

} // namespace
