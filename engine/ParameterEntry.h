// The one way a host's parameter values enter the effect. Every format hands them here before
// the engine sees them: the component's parameter calls (and through its parameter storage,
// scheduled events and restored state), each LV2 run's control ports, any later format's own.
//
// The rule: a non-finite value never reaches the engine. NaN or an infinity would sit in a
// smoother or an oscillator's phase and turn every later sample into NaN, so the entry refuses
// it and keeps the value it had. A format that can refuse says so (the component's base classes
// answer kAudio_ParamError); one that cannot (a control port) carries on with the last good value.
// Finite values pass unchanged, in range or not: what the engine makes of out-of-range values is
// its own rule. Never allocates, locks or calls the system; safe on the audio thread.
#pragma once

#include "engine/Parameters.h"

#include <cmath>
#include <cstdint>

class ParameterEntry {
  public:
    ParameterEntry() { restoreDefaults(); }

    // Whether the effect takes `value` for parameter `id` at all.
    static bool admits(std::uint32_t id, float value) {
        return id < kNumberOfParameters && std::isfinite(value);
    }

    // Takes a host's value; false (the value stays as it was) when the entry refuses it.
    bool set(std::uint32_t id, float value) {
        if (!admits(id, value)) return false;
        current[id] = value;
        return true;
    }

    // The eight values the engine renders from: the last ones admitted.
    const float (&values() const)[kNumberOfParameters] { return current; }

    // A new start (an LV2 activate): what a fresh instance holds.
    void restoreDefaults() {
        for (const ParameterDescriptor& p : kParameters)
            current[p.id] = p.defaultValue;
    }

  private:
    float current[kNumberOfParameters];
};
