// An editor opened the way a host opens it: the view bundle loaded from disk, the factory made
// by name, a view asked for a fake effect instance, all on the hand-driven clock.
#pragma once

#include "engine/Parameters.h"
#include "tests/support/FakeUnit.h"

#include "view/CocoaView.h"

#include <AudioUnit/AUCocoaUIView.h>

#include <AudioToolbox/AUListenerCounts.h>

#include <array>
#include <string>
#include <vector>

using ParameterValues = std::array<float, kNumberOfParameters>;

// Today's eight as the tests state them; a later parameter at its maximum, away from zero.
constexpr ParameterValues bindingValues() {
    const float firstEight[] = {0.2f, 0.9f, 0.5f, -0.5f, 2.0f, 0.75f, 0.3f, 0.6f};
    ParameterValues values{};
    for (const ParameterDescriptor& p : kParameters) {
        values[p.id] = p.id < std::size(firstEight) ? firstEight[p.id] : p.maxValue;
    }
    return values;
}
inline constexpr ParameterValues kBindingValues = bindingValues();

// The factory of the bundle in the build tree; null (with a gtest failure) when it won't load.
AUCocoaUIBase* viewFactory(const std::string& bundlePath = VRELL_VIEW_BUNDLE_DIR);

class Editor {
  public:
    // Opens the editor through the factory, for a fake unit whose parameters hold `values`.
    explicit Editor(const ParameterValues& values = kBindingValues);
    // A view made by class and sized by hand (width x 320), bound only when `bind`.
    Editor(double width, bool bind, const ParameterValues& values = {});
    // Removes the view from its superview, then releases it, as a host closes the editor.
    ~Editor();
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;

    OrvaneVrell_CocoaView* view() const { return view_; }
    FakeUnit& unit() { return unit_; }
    std::vector<CALayer*> layers() const { return view_->layer()->sublayers(); }
    // Host-side set-and-announce, as automation does.
    void hostSet(unsigned id, float value);
    // Stores a value in the view the way its own pointer edits do, then redraws the control.
    void show(unsigned id, float value, bool animated = false);
    // Advances the clock, firing timers and listener deliveries.
    static void run(double seconds);
    // Closes and releases now (the destructor then does nothing).
    void close();
    // Forgets the view without closing it: the caller takes over the host's reference.
    OrvaneVrell_CocoaView* abandon() {
        auto* v = view_;
        view_ = nullptr;
        return v;
    }

  private:
    FakeUnit unit_;
    NSWindow* window_ = nullptr;
    OrvaneVrell_CocoaView* view_ = nullptr;
};

// The points of a path, in order.
struct PathPoint {
    bool move;
    double x, y;
};
std::vector<PathPoint> pathPoints(CGPathRef path);

// A colour's components; {-1, ...} for none.
std::array<double, 4> rgba(CGColorRef color);
