// Transactions group layer changes and give their animations a duration.
//
// Each thread has a stack of transactions. begin/commit open and close an explicit one; a
// layer change or setAnimationDuration with no transaction open opens the implicit
// transaction, which the thread's run loop commits at the end of the pass (or flush commits
// now). A change takes the duration of the innermost open transaction at the time it is made
// (0.25 s unless set). Committing the outermost transaction marks every layer touched so far
// as committed, so that its later frame changes animate.
#pragma once

#include <QuartzCore/CABase.h>

class CATransaction {
  public:
    static void begin();
    static void commit();
    // Commits the implicit transaction now, if one is open.
    static void flush();
    static CFTimeInterval animationDuration();
    static void setAnimationDuration(CFTimeInterval duration);
    static bool disableActions();
    static void setDisableActions(bool disable);
    // Open transactions on this thread, the implicit one included (for tests).
    static int depth();
};
