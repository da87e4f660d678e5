// The oscillator bank: three sine-based sources, one per oscillator mode. Each is a plain
// record of doubles, its running state. processBlock is the plain block form (phases, one
// vector sine, narrowing), built from the same kernels the render steps inside its own frame
// loops; it never allocates, and only the tests use it (engine_stages).
#pragma once

#include "engine/Kernels.h"

inline constexpr double kTwoPi = 6.283185307179586;
inline constexpr double kConstructionIncrementPerHz = kTwoPi / 44100.0;

// processBlock turns n frequency controls (0..1) into n samples in -0.5..0.5.
struct SineOscillator {
    double phaseInSteps = 0.0;
    double lastIncrement = 0.0;
    double incrementPerHz = kConstructionIncrementPerHz;

    void processBlock(float* control, int n, float* out);
};

struct RingOscillator {
    double phaseInSteps1 = 0.0;
    double phaseInSteps2 = 0.0;
    double lastIncrement1 = 0.0;
    double lastIncrement2 = 0.0;
    double incrementPerHz = kConstructionIncrementPerHz;

    void processBlock(float* control, int n, float* out);
};

struct PhaseOscillator {
    double modulatorPhaseInSteps = 0.0;
    double carrierPhaseInSteps = 0.0;
    double modulatorLastIncrement = 0.0;
    double carrierLastIncrement = 0.0;
    double incrementPerHz = kConstructionIncrementPerHz;

    void processBlock(float* control, int n, float* out);
};
