// Frame animations and transactions, on the hand-driven clock.
#include <QuartzCore/QuartzCore.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The ease-in-ease-out curve from its definition, found by dense sampling of the parameter
// (independent of the layer system's solver): y at the parameter where x reaches p.
double referenceEase(double p) {
    // Steps of 1/200000 keep the sampling error far below the 1e-4 that the tests allow.
    constexpr int kSteps = 200000;
    // A cubic Bézier from (0, 0) to (1, 1). Both control points have x = 0.25; their y values,
    // used below, are 0.1 and 1.
    auto x = [](double s) {
        return 3 * (1 - s) * (1 - s) * s * 0.25 + 3 * (1 - s) * s * s * 0.25 + s * s * s;
    };
    auto y = [](double s) {
        return 3 * (1 - s) * (1 - s) * s * 0.1 + 3 * (1 - s) * s * s * 1.0 + s * s * s;
    };
    double prevS = 0, prevX = 0;
    for (int i = 1; i <= kSteps; ++i) {
        const double s = static_cast<double>(i) / kSteps, xs = x(s);
        // x rises steadily with the parameter, so the first sample at or past p brackets the
        // answer and the divisor below is never zero. For p = 0 the first step already matches and
        // gives exactly 0.
        if (xs >= p) {
            // Interpolates the parameter linearly between the two samples, which is closer than
            // taking either one.
            const double s0 = prevS + (s - prevS) * (p - prevX) / (xs - prevX);
            return y(s0);
        }
        prevS = s;
        prevX = xs;
    }
    // Reached when p is above 1, as the last sample has x = 1.
    return 1;
}

// Gives each test its own clock start and clears up after it. Tests take layers from
// committedLayer, move time with advance and release the layers themselves.
class Animation : public ::testing::Test {
  protected:
    void SetUp() override { CFRunLoopUseManualClock(100.0); }
    // The flush comes first, so that open changes are committed while autoreleased layers still
    // exist.
    void TearDown() override {
        CATransaction::flush();
        NSAutoreleasePool::drainThreadPool();
    }
    // Runs one pass of the run loop now: commits the implicit transaction.
    static void pass() { CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false); }
    // The false argument keeps the loop running for the whole interval instead of returning after
    // the first source it handles.
    static void advance(double seconds) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, seconds, false);
    }
    // A committed layer standing at `frame`.
    static CALayer* committedLayer(CGRect frame) {
        // layer() returns an autoreleased object, so the retain gives the caller a reference it
        // must release. The pass matters too: a layer that was never committed does not animate
        // its changes.
        CALayer* l = CALayer::layer();
        l->retain();
        l->setFrame(frame);
        pass();
        return l;
    }
};

// The default tolerance allows only for rounding. Comparisons with the sampled curve pass a wider
// one.
void expectRect(CGRect actual, CGRect expected, double tolerance = 1e-9) {
    EXPECT_NEAR(actual.origin.x, expected.origin.x, tolerance);
    EXPECT_NEAR(actual.origin.y, expected.origin.y, tolerance);
    EXPECT_NEAR(actual.size.width, expected.size.width, tolerance);
    EXPECT_NEAR(actual.size.height, expected.size.height, tolerance);
}

// Blends each field on its own; e is the eased progress, 0 for a and 1 for b.
CGRect lerpRect(CGRect a, CGRect b, double e) {
    return CGRectMake(a.origin.x + (b.origin.x - a.origin.x) * e,
                      a.origin.y + (b.origin.y - a.origin.y) * e,
                      a.size.width + (b.size.width - a.size.width) * e,
                      a.size.height + (b.size.height - a.size.height) * e);
}

TEST_F(Animation, FrameFollowsTheDefaultCurveOverTheTransactionDuration) {
    for (double duration : {0.4, 0.05}) {
        SCOPED_TRACE(duration);
        const CGRect from = CGRectMake(30, 151, 5, 5), to = CGRectMake(30, 151, 160, 5);
        CALayer* l = committedLayer(from);
        // The clock stands still until advance is called, so this is also the moment the animation
        // starts.
        const double start = CFAbsoluteTimeGetCurrent();
        CATransaction::begin();
        CATransaction::setAnimationDuration(duration);
        l->setFrame(to);
        CATransaction::commit();
        expectRect(l->frame(), to); // the model changes at once
        for (int k = 0; k <= 10; ++k) {
            const double t = duration * k / 10;
            expectRect(l->presentationFrameAtTime(start + t),
                       lerpRect(from, to, referenceEase(t / duration)), 1e-4);
        }
        // The curve is flat at its end, so just before the finish the frame must already be in
        // place, with no jump left to make.
        expectRect(l->presentationFrameAtTime(start + duration * 0.999999), to, 1e-3);
        // Lands exactly on the end time, which already counts as finished.
        advance(duration);
        expectRect(l->presentationFrame(), to);
        EXPECT_FALSE(l->isAnimating());
        l->release();
    }
}

TEST_F(Animation, CurveIsEaseInEaseOut) {
    // Slow at both ends, fast in the middle, and past the straight line at the midpoint.
    CALayer* l = committedLayer(CGRectMake(0, 0, 0, 10));
    const double start = CFAbsoluteTimeGetCurrent();
    CATransaction::begin();
    CATransaction::setAnimationDuration(1.0);
    l->setFrame(CGRectMake(0, 0, 100, 10));
    CATransaction::commit();
    auto width = [&](double t) { return l->presentationFrameAtTime(start + t).size.width; };
    // With this curve the first tenth covers about 9.5 points and the last under 1, against about
    // 12 between 0.4 and 0.5.
    EXPECT_LT(width(0.1) - width(0.0), width(0.5) - width(0.4));
    EXPECT_LT(width(1.0) - width(0.9), width(0.5) - width(0.4));
    // At half time the curve stands at about 0.80, so the width is near 80 where a straight line
    // would give 50.
    EXPECT_NEAR(width(0.5), 100 * referenceEase(0.5), 1e-3);
    EXPECT_GT(width(0.5), 50);
    l->release();
}

TEST_F(Animation, InterruptedAnimationStartsFromThePresentationValue) {
    CALayer* l = committedLayer(CGRectMake(0, 0, 10, 10));
    CATransaction::begin();
    CATransaction::setAnimationDuration(0.4);
    l->setFrame(CGRectMake(100, 0, 10, 10));
    CATransaction::commit();
    advance(0.2);
    // Half of the 0.4 seconds has passed, so x is near 80 while the model already says 100.
    const CGRect midway = l->presentationFrame();
    ASSERT_GT(midway.origin.x, 0);
    ASSERT_LT(midway.origin.x, 100);
    const double start = CFAbsoluteTimeGetCurrent();
    CATransaction::begin();
    CATransaction::setAnimationDuration(0.05);
    l->setFrame(CGRectMake(0, 0, 10, 10));
    CATransaction::commit();
    // The new animation has to start here. Starting from the model value would make the layer jump
    // to 100 first.
    expectRect(l->presentationFrameAtTime(start), midway);
    // Halfway through the return about a fifth of the distance is left, so x is near 16.
    expectRect(l->presentationFrameAtTime(start + 0.025),
               lerpRect(midway, CGRectMake(0, 0, 10, 10), referenceEase(0.5)), 1e-4);
    advance(0.05);
    expectRect(l->presentationFrame(), CGRectMake(0, 0, 10, 10));
    l->release();
}

TEST_F(Animation, NegativeWidthsAreNormalisedAndAnimateContinuously) {
    // A groove at +0.5 moving to -0.5 on a bipolar track at x 30: covered ranges 107.5..151.25
    // and 68.75..112.5.
    CALayer* l = committedLayer(CGRectMake(107.5, 55, 43.75, 5));
    const double start = CFAbsoluteTimeGetCurrent();
    CATransaction::begin();
    CATransaction::setAnimationDuration(0.4);
    l->setFrame(CGRectMake(112.5, 55, -43.75, 5));
    CATransaction::commit();
    // The origin moves to the left edge: 112.5 - 43.75 = 68.75.
    expectRect(l->frame(), CGRectMake(68.75, 55, 43.75, 5));
    for (int k = 0; k <= 8; ++k) {
        const CGRect f = l->presentationFrameAtTime(start + 0.05 * k);
        EXPECT_GE(f.size.width, 0);
        // Had the negative width been kept, it would have run from 43.75 through zero to -43.75.
        EXPECT_NEAR(f.size.width, 43.75, 1e-9); // the length stays; only the centre moves
    }
    l->release();
}

TEST_F(Animation, ImplicitTransactionTakesItsDurationAndCommitsAtTheEndOfThePass) {
    CALayer* l = committedLayer(CGRectMake(220, 151, 45, 18));
    const double start = CFAbsoluteTimeGetCurrent();
    CATransaction::setAnimationDuration(0.4); // no begin: the pass's implicit transaction
    // Setting the duration was enough to open the implicit transaction.
    EXPECT_EQ(CATransaction::depth(), 1);
    l->setFrame(CGRectMake(277.5, 151, 45, 18));
    // The end time is known before the pass commits, so the duration is taken when the frame is
    // set.
    EXPECT_DOUBLE_EQ(l->animationEndTime(), start + 0.4);
    pass();
    EXPECT_EQ(CATransaction::depth(), 0);
    // The next pass's implicit transaction starts from the default duration again.
    l->setFrame(CGRectMake(220, 151, 45, 18));
    // 0.25 seconds is the default; the 0.4 ended with its transaction. The one opened here is
    // still open and is left to TearDown.
    EXPECT_DOUBLE_EQ(l->animationEndTime() - CFAbsoluteTimeGetCurrent(), 0.25);
    l->release();
}

TEST_F(Animation, NestedTransactionsInheritAndOverrideDurations) {
    CALayer* a = committedLayer(CGRectMake(0, 0, 5, 5));
    CALayer* b = committedLayer(CGRectMake(0, 0, 5, 5));
    const double now = CFAbsoluteTimeGetCurrent();
    CATransaction::setAnimationDuration(0.4); // implicit
    CATransaction::begin();                   // explicit, nested: inherits 0.4
    a->setFrame(CGRectMake(10, 0, 5, 5));
    // Applies only to changes made after it, so a keeps the inherited 0.4 and b gets 0.05.
    CATransaction::setAnimationDuration(0.05);
    b->setFrame(CGRectMake(10, 0, 5, 5));
    CATransaction::commit();
    EXPECT_DOUBLE_EQ(a->animationEndTime(), now + 0.4);
    EXPECT_DOUBLE_EQ(b->animationEndTime(), now + 0.05);
    // The inner duration went away with the inner transaction.
    EXPECT_DOUBLE_EQ(CATransaction::animationDuration(), 0.4);
    CATransaction::commit(); // unbalanced: only the implicit one is open, ignored
    EXPECT_EQ(CATransaction::depth(), 1);
    pass();
    EXPECT_EQ(CATransaction::depth(), 0);
    a->release();
    b->release();
}

TEST_F(Animation, ChangesBeforeTheFirstCommitOrWithActionsDisabledDoNotAnimate) {
    // Not retained, so it belongs to the autorelease pool that TearDown drains. No pass runs
    // between its two frames, so there is no committed state to animate from.
    CALayer* fresh = CALayer::layer();
    fresh->setFrame(CGRectMake(0, 0, 5, 5));
    CATransaction::begin();
    CATransaction::setAnimationDuration(0.4);
    fresh->setFrame(CGRectMake(50, 0, 5, 5));
    CATransaction::commit();
    expectRect(fresh->presentationFrame(), CGRectMake(50, 0, 5, 5));

    CALayer* l = committedLayer(CGRectMake(0, 0, 5, 5));
    CATransaction::begin();
    // Holds for this transaction only; the next one below relies on its zero duration instead.
    CATransaction::setDisableActions(true);
    l->setFrame(CGRectMake(50, 0, 5, 5));
    CATransaction::commit();
    expectRect(l->presentationFrame(), CGRectMake(50, 0, 5, 5));

    CATransaction::begin();
    CATransaction::setAnimationDuration(0);
    l->setFrame(CGRectMake(70, 0, 5, 5));
    CATransaction::commit();
    expectRect(l->presentationFrame(), CGRectMake(70, 0, 5, 5));
    l->release();
}

TEST_F(Animation, TreeReportsChangesAndRunningAnimations) {
    CALayer* root = committedLayer(CGRectMake(0, 0, 100, 100));
    CALayer* child = committedLayer(CGRectMake(0, 0, 5, 5));
    root->addSublayer(child);
    const unsigned long before = CALayerTreeGeneration();
    // The layers were placed by first commits, which start no animation.
    EXPECT_FALSE(CALayerTreeIsAnimating(root, CFAbsoluteTimeGetCurrent()));
    CATransaction::begin();
    CATransaction::setAnimationDuration(0.4);
    child->setFrame(CGRectMake(10, 0, 5, 5));
    CATransaction::commit();
    EXPECT_GT(CALayerTreeGeneration(), before);
    const double now = CFAbsoluteTimeGetCurrent();
    // Only the child moves, so the question asked of the root must take in its sublayers. The
    // animation counts as running up to its end time but not at it.
    EXPECT_TRUE(CALayerTreeIsAnimating(root, now + 0.39));
    EXPECT_FALSE(CALayerTreeIsAnimating(root, now + 0.4));
    child->release();
    root->release();
}

} // namespace
