// Gestures as the host's event listener hears them: every write sits inside a begin and the
// press's one end; drags follow the pressed control anywhere, and only sliders drag. The press
// glides its control with the long transition, a drag with the short one.
#include "PointerSupport.h"

#include <gtest/gtest.h>

namespace {

using Events = std::vector<std::string>;

// Each test sends mouse events to a bound editor and compares what the host's listener heard with
// the values the unit ended up holding. The log takes the editor's unit, so editor_ must be
// declared before log_; destruction in reverse order then disposes the listener while the editor
// still exists.
class Gestures : public ::testing::Test {
  protected:
    Gestures() : editor_(kBindingValues), log_(editor_.unit().unit()) {
        Editor::run(0.5); // let the binding's writes and glides settle first
        log_.events();
        // Whatever the binding announced stays in the log, so its length is remembered and heard()
        // returns only what follows.
        baseline_ = log_.events().size();
    }
    Events heard() {
        const auto& all = log_.events();
        return Events(all.begin() + static_cast<long>(baseline_), all.end());
    }
    float value(unsigned id) { return editor_.unit().state().parameters[id]; }
    OrvaneVrell_CocoaView* view() { return editor_.view(); }

    Editor editor_;
    HostEventLog log_;
    size_t baseline_ = 0;
};

TEST_F(Gestures, PressAndReleaseIsOneBeginOneChangeOneEnd) {
    // The track of parameter 5 starts at 225 and is 155 long, so 302.5 gives 77.5 / 155 = 0.5.
    click(view(), 302.5, 121);
    EXPECT_EQ(heard(), (Events{"begin 5", "set 5", "end 5"}));
    EXPECT_FLOAT_EQ(value(5), 0.5f);
}

TEST_F(Gestures, EveryDragStepBeginsBeforeItsWriteAndTheReleaseEndsOnce) {
    // This track starts at 35: the press gives 0, 112.5 gives 77.5 / 155 = 0.5 and 150 gives 115 /
    // 155. Each step announces its own begin, but only the release announces an end.
    mouse(view(), NSEventTypeLeftMouseDown, 35, 156);
    Editor::run(0);
    mouse(view(), NSEventTypeLeftMouseDragged, 112.5, 156);
    Editor::run(0);
    EXPECT_FLOAT_EQ(value(0), 0.5f);
    mouse(view(), NSEventTypeLeftMouseDragged, 150, 156);
    Editor::run(0);
    mouse(view(), NSEventTypeLeftMouseUp, 150, 156);
    EXPECT_EQ(heard(),
              (Events{"begin 0", "set 0", "begin 0", "set 0", "begin 0", "set 0", "end 0"}));
    EXPECT_FLOAT_EQ(value(0), static_cast<float>(115.0 / 155));
}

TEST_F(Gestures, PressOnNothingThenDragAcrossASliderChangesNothing) {
    mouse(view(), NSEventTypeLeftMouseDown, 5, 5);
    mouse(view(), NSEventTypeLeftMouseDragged, 100, 156);
    mouse(view(), NSEventTypeLeftMouseDragged, 150, 156);
    mouse(view(), NSEventTypeLeftMouseUp, 150, 156);
    EXPECT_EQ(heard(), Events{});
    EXPECT_EQ(value(0), kBindingValues[0]);
    EXPECT_EQ(view()->adjustedParameter(), -1);
}

TEST_F(Gestures, SelectorIgnoresTheDragAfterItsPress) {
    mouse(view(), NSEventTypeLeftMouseDown, 240, 160);
    Editor::run(0);
    // 300 and 390 lie on later segments, so a selector that followed the drag would leave a mode
    // other than 0.
    mouse(view(), NSEventTypeLeftMouseDragged, 300, 160);
    mouse(view(), NSEventTypeLeftMouseDragged, 390, 160);
    Editor::run(0);
    mouse(view(), NSEventTypeLeftMouseUp, 390, 160);
    EXPECT_EQ(heard(), (Events{"begin 4", "set 4", "end 4"}));
    EXPECT_EQ(value(4), 0.0f);
}

TEST_F(Gestures, DoubleClickIsTwoGestures) {
    click(view(), 302.5, 121, 0, 1);
    Editor::run(0);
    // The second press lands on the value already held, 0.5, and must still be heard as a full
    // gesture.
    click(view(), 302.5, 121, 0, 2);
    EXPECT_EQ(heard(), (Events{"begin 5", "set 5", "end 5", "begin 5", "set 5", "end 5"}));
}

TEST_F(Gestures, DragOutsideTheViewKeepsTheSliderClampedAtItsEnds) {
    mouse(view(), NSEventTypeLeftMouseDown, 300, 58);
    // Unclamped, 2000 would give (2000 - 225) / 155, about 11.5, and -500 about -4.7. The y values
    // are far off the row, yet the slider keeps following x.
    mouse(view(), NSEventTypeLeftMouseDragged, 2000, -300);
    EXPECT_EQ(value(7), 1.0f);
    mouse(view(), NSEventTypeLeftMouseDragged, -500, 900);
    EXPECT_EQ(value(7), 0.0f);
    mouse(view(), NSEventTypeLeftMouseDragged, 302.5, 900);
    EXPECT_FLOAT_EQ(value(7), 0.5f);
    mouse(view(), NSEventTypeLeftMouseUp, 302.5, 900);
    const Events events = heard();
    // front() and back() on an empty vector are undefined, so the test must stop here if nothing
    // was heard.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "begin 7");
    EXPECT_EQ(events.back(), "end 7");
    EXPECT_EQ(std::count(events.begin(), events.end(), "end 7"), 1);
}

TEST_F(Gestures, DepthDragsFromTheFrequencyTheViewHoldsNow) {
    // Frequency 0.75 from the binding; moving it first must move the depth's zero point too.
    click(view(), 302.5, 121);
    // The click moved the frequency from 0.75 to 0.5, so this press at 0.5 along the track gives a
    // depth of 0; a stale base would give -0.25. The drag to 364.5 then gives 139.5 / 155 - 0.5 =
    // 0.4.
    mouse(view(), NSEventTypeLeftMouseDown, 302.5, 90);
    EXPECT_EQ(value(6), 0.0f);
    mouse(view(), NSEventTypeLeftMouseDragged, 364.5, 10);
    EXPECT_FLOAT_EQ(value(6), static_cast<float>(139.5 / 155 - 0.5));
    mouse(view(), NSEventTypeLeftMouseUp, 364.5, 10);
}

TEST_F(Gestures, PressGlidesLongAndDragFollowsShort) {
    const CFAbsoluteTime now = CFAbsoluteTimeGetCurrent();
    mouse(view(), NSEventTypeLeftMouseDown, 302.5, 121);
    Editor::run(0);
    CALayer* groove = view()->groove(5);
    EXPECT_TRUE(groove->isAnimating());
    // The tolerance of 1e-9 holds only if the clock does not advance between reading now and the
    // start of the glide.
    EXPECT_NEAR(groove->animationEndTime() - now, 0.4, 1e-9);
    // Half a second outlasts the 0.4 glide, so the end time read next belongs to the drag alone.
    Editor::run(0.5);
    const CFAbsoluteTime later = CFAbsoluteTimeGetCurrent();
    mouse(view(), NSEventTypeLeftMouseDragged, 380, 121);
    Editor::run(0);
    EXPECT_NEAR(groove->animationEndTime() - later, 0.05, 1e-9);
    // The frame already reports the target width while the glide is still due to end 0.05 later.
    EXPECT_DOUBLE_EQ(groove->frame().size.width, 160);
    mouse(view(), NSEventTypeLeftMouseUp, 380, 121);
}

} // namespace
