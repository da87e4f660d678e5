// An in-process Audio Unit for the editor tests: the table's global parameters and the monitor
// property, reachable only through the host-side calls as the real effect is, with switches
// that make those calls fail.
#pragma once

#include <AudioToolbox/AudioToolbox.h>
#include <CoreFoundation/CoreFoundation.h>

#include "engine/Parameters.h"

#include <array>

struct FakeUnitState {
    std::array<float, kNumberOfParameters> parameters{};
    float monitor = 0.0f;
    bool monitorReadFails = false;
    bool getParameterFails = false;
    bool setParameterFails = false;
    int setParameterCalls = 0;
};

// Opens a new instance of the fake component; its state lives until the instance is disposed.
class FakeUnit {
  public:
    FakeUnit();
    ~FakeUnit();
    FakeUnit(const FakeUnit&) = delete;
    FakeUnit& operator=(const FakeUnit&) = delete;

    AudioUnit unit() const { return unit_; }
    FakeUnitState& state();
    // Direct storage access, as a host's bare parameter set is: no listener hears it.
    void bareSet(unsigned id, float value);

  private:
    AudioUnit unit_ = nullptr;
    FakeUnitState* state_ = nullptr;
};
