// The layer tree as the interface file's loading builds it: every layer in drawing order with
// its kind, frame and colour, the labels' text style, and the backing scale.
#include "ViewFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

struct Rgb {
    double r, g, b, a;
};
constexpr Rgb kPanel{0.13, 0.13, 0.13, 1}, kTitle{0.26, 0.26, 0.26, 1};
constexpr Rgb kRed{0.871, 0.247, 0.275, 1}, kGreen{0.0, 0.839, 0.51, 1};
constexpr Rgb kDark{0.11, 0.11, 0.11, 1};
constexpr Rgb kRedTrack{0.871, 0.247, 0.275, 0.2}, kGreenTrack{0.0, 0.839, 0.51, 0.2};

struct Row {
    const char* kind;
    double x, y, w, h;
    Rgb colour;       // background, text colour for labels, stroke for the waveform
    const char* text; // labels only
    double fontSize;  // labels only
    bool rounded;     // corner radius 2.5
};

// W = 410, H = 320, as the interface file sets them. Up to the mode selector, whose segments
// and labels come one for each mode (kSelector), then the oscillator's sliders (kTail).
const Row kHead[] = {
    {"layer", 0, 0, 410, 220, kPanel, nullptr, 0, false},
    {"text", 0, 15, 410, 25, kTitle, "orvane vrell 1.0.0", 18, false},
    {"shape", -2, 220, 412, 100, kGreen, nullptr, 0, false},
    {"text", 30, 183, 160, 25, kRed, "envelope follower", 18, false},
    {"text", 30, 157, 160, 17, kRed, "time", 13, false},
    {"layer", 30, 151, 160, 5, kRedTrack, nullptr, 0, true},
    {"layer", 30, 151, 5, 5, kRed, nullptr, 0, true},
    {"text", 30, 125, 160, 17, kRed, "sensitivity", 13, false},
    {"layer", 30, 119, 160, 5, kRedTrack, nullptr, 0, true},
    {"layer", 30, 119, 5, 5, kRed, nullptr, 0, true},
    {"text", 30, 93, 160, 17, kRed, "resolution", 13, false},
    {"layer", 30, 87, 160, 5, kRedTrack, nullptr, 0, true},
    {"layer", 30, 87, 5, 5, kRed, nullptr, 0, true},
    {"text", 30, 61, 160, 17, kRed, "curve", 13, false},
    {"layer", 30, 55, 160, 5, kRedTrack, nullptr, 0, true},
    {"shape", 107.5, 55, 5, 5, kRed, nullptr, 0, true},
    {"text", 220, 183, 160, 25, kGreen, "sine oscillator", 18, false},
};
const char* const kFirstModes[] = {"pure", "ring", "phase"};
const Row kTail[] = {
    {"text", 220, 125, 160, 17, kGreen, "frequency", 13, false},
    {"layer", 220, 119, 160, 5, kGreenTrack, nullptr, 0, true},
    {"layer", 220, 119, 5, 5, kGreen, nullptr, 0, true},
    {"text", 220, 93, 160, 17, kRed, "envelope depth", 13, false},
    {"layer", 220, 87, 160, 5, kRedTrack, nullptr, 0, true},
    {"shape", 297.5, 87, 5, 5, kRed, nullptr, 0, true},
    {"text", 220, 61, 160, 17, kGreen, "dry/wet balance", 13, false},
    {"layer", 220, 55, 160, 5, kGreenTrack, nullptr, 0, true},
    {"layer", 220, 55, 5, 5, kGreen, nullptr, 0, true},
};

// The segments 57.5 apart from 220 under the highlight on the first, then their labels; a mode
// after today's three is named by the mode table.
std::vector<Row> selectorRows() {
    std::vector<Row> rows;
    const auto x = [](std::size_t k) { return 220 + 57.5 * static_cast<double>(k); };
    for (std::size_t k = 0; k < kNumberOfModes; ++k) {
        rows.push_back({"layer", x(k), 151, 45, 18, kGreenTrack, nullptr, 0, true});
    }
    rows.push_back({"layer", 220, 151, 45, 18, kGreen, nullptr, 0, true});
    for (std::size_t k = 0; k < kNumberOfModes; ++k) {
        const char* name = k < std::size(kFirstModes) ? kFirstModes[k] : kModes[k].name;
        rows.push_back({"text", x(k), 151, 45, 17, kDark, name, 13, false});
    }
    return rows;
}

// Today's controls, in the layout's order; a parameter added after them sits below them.
std::vector<Row> treeOfTodaysControls() {
    std::vector<Row> rows(std::begin(kHead), std::end(kHead));
    const std::vector<Row> selector = selectorRows();
    rows.insert(rows.end(), selector.begin(), selector.end());
    rows.insert(rows.end(), std::begin(kTail), std::end(kTail));
    return rows;
}

void expectColour(const Rgb& want, CGColorRef got) {
    const auto c = rgba(got);
    EXPECT_DOUBLE_EQ(want.r, c[0]);
    EXPECT_DOUBLE_EQ(want.g, c[1]);
    EXPECT_DOUBLE_EQ(want.b, c[2]);
    EXPECT_DOUBLE_EQ(want.a, c[3]);
}

// Before the run loop turns, the binding's announcements have not arrived: the tree stands as
// construction left it.
TEST(ViewLayerTree, MatchesTheLayoutRightAfterLoading) {
    Editor editor;
    OrvaneVrell_CocoaView* view = editor.view();
    EXPECT_DOUBLE_EQ(410, view->bounds().size.width);
    EXPECT_DOUBLE_EQ(320, view->bounds().size.height);
    ASSERT_TRUE(view->wantsLayer());
    expectColour({0.11, 0.11, 0.11, 1}, view->layer()->backgroundColor());

    const auto layers = editor.layers();
    const std::vector<Row> tree = treeOfTodaysControls();
    // A later parameter's layers follow today's only if it sits below them in the last column.
    for (const ParameterDescriptor& p : kParameters) {
        if (p.id >= 8) {
            ASSERT_EQ(kEditorGroups.size() - 1, p.editor.group) << p.name;
            ASSERT_GT(p.editor.row, 3u) << p.name;
        }
    }
    ASSERT_EQ(tree.size() < layers.size(), kNumberOfParameters > 8) << layers.size();
    ASSERT_LE(tree.size(), layers.size());
    for (size_t i = 0; i < tree.size(); ++i) {
        const Row& row = tree[i];
        CALayer* layer = layers[i];
        SCOPED_TRACE("layer #" + std::to_string(i + 1));
        EXPECT_STREQ(row.kind, layer->kind());
        const CGRect f = layer->frame();
        EXPECT_DOUBLE_EQ(row.x, f.origin.x);
        EXPECT_DOUBLE_EQ(row.y, f.origin.y);
        EXPECT_DOUBLE_EQ(row.w, f.size.width);
        EXPECT_DOUBLE_EQ(row.h, f.size.height);
        EXPECT_DOUBLE_EQ(1.0, layer->contentsScale());
        EXPECT_DOUBLE_EQ(row.rounded ? 2.5 : 0.0, layer->cornerRadius());
        if (auto* text = dynamic_cast<CATextLayer*>(layer)) {
            expectColour(row.colour, text->foregroundColor());
            ASSERT_NE(nullptr, row.text);
            EXPECT_EQ(row.text, text->string());
            EXPECT_EQ("GillSans-Light", text->font());
            EXPECT_DOUBLE_EQ(row.fontSize, text->fontSize());
            EXPECT_EQ(std::string(kCAAlignmentCenter), text->alignmentMode());
        } else if (i == 2) {
            auto* wave = dynamic_cast<CAShapeLayer*>(layer);
            ASSERT_EQ(view->waveformLayer(), wave);
            expectColour(row.colour, wave->strokeColor());
            expectColour({0, 0, 0, 0}, wave->fillColor());
            expectColour({0, 0, 0, 0}, wave->backgroundColor());
            EXPECT_DOUBLE_EQ(2, wave->lineWidth());
            EXPECT_EQ(std::string(kCALineJoinRound), wave->lineJoin());
        } else {
            expectColour(row.colour, layer->backgroundColor());
            if (auto* shape = dynamic_cast<CAShapeLayer*>(layer)) {
                EXPECT_EQ(nullptr, shape->path()) << "grooves show only their background";
            }
        }
    }

    // The kept references point into the tree: grooves by identifier, the one highlight.
    const size_t highlightRow = std::size(kHead) + kNumberOfModes;
    const size_t tail = highlightRow + kNumberOfModes + 1;
    const int at = static_cast<int>(tail);
    const int grooveRow[] = {6, 12, 9, 15, -1, at + 2, at + 5, at + 8};
    for (unsigned id = 0; id < std::size(grooveRow); ++id) {
        EXPECT_EQ(grooveRow[id] < 0 ? nullptr : layers[grooveRow[id]], view->groove(id)) << id;
    }
    for (unsigned id = std::size(grooveRow); id < kNumberOfParameters; ++id) {
        EXPECT_NE(layers.end(),
                  std::find(layers.begin() + tree.size(), layers.end(), view->groove(id)))
            << "a later parameter's groove is among the layers after today's, " << id;
    }
    EXPECT_EQ(layers[highlightRow], view->highlight(4));
}

TEST(ViewLayerTree, TitleIsCentredAcrossAnyWidth) {
    Editor editor(600, false);
    auto* title = dynamic_cast<CATextLayer*>(editor.layers()[1]);
    ASSERT_NE(nullptr, title);
    EXPECT_DOUBLE_EQ(600, title->frame().size.width);
    EXPECT_DOUBLE_EQ(0, title->frame().origin.x);
    EXPECT_DOUBLE_EQ(602, editor.layers()[2]->frame().size.width);
}

TEST(ViewLayerTree, BackingScaleOfTheMainScreenReachesEveryLayer) {
    Editor editor;
    NSScreen::mainScreen()->setBackingScaleFactor(2);
    for (CALayer* layer : editor.layers()) {
        EXPECT_DOUBLE_EQ(2, layer->contentsScale());
    }
    // A view in no window still takes the main screen's factor when told of a change.
    Editor loose(410, false);
    NSScreen::mainScreen()->setBackingScaleFactor(1.5);
    loose.view()->viewDidChangeBackingProperties();
    for (CALayer* layer : loose.layers()) {
        EXPECT_DOUBLE_EQ(1.5, layer->contentsScale());
    }
    NSScreen::mainScreen()->setBackingScaleFactor(1);
}

} // namespace
