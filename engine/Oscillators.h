// The oscillator bank: three sine-based sources, one per oscillator mode. Each is a plain
// record of doubles; processBlock turns n frequency controls (0..1) into n samples in
// -0.5..0.5 and never allocates. The phase is carried as "phase in steps" times the last
// increment, so the frequency may change every frame without a jump of phase. The render
// pipeline steps the voices inside its own frame loop with the same voiceStep and the same
// sine, so its output equals processBlock's bit for bit.
#pragma once

// Phases are computed in runs of this many frames into stack scratch; a run gives exactly
// what one pass over the whole block would, since every step only depends on the one before.
inline constexpr int kOscillatorRun = 256;

// Frequency maps: ((x * x) * C) * x + F in single precision.
inline constexpr float kSineSpan = 9980.0f, kSineFloor = 20.0f;
inline constexpr float kRingFirstSpan = 1980.0f, kRingFirstFloor = 20.0f;
inline constexpr float kRingSecondSpan = 4980.0f, kRingSecondFloor = 20.0f;
inline constexpr float kModulatorSpan = 160.0f, kModulatorFloor = 40.0f;
inline constexpr float kCarrierSpan = 1980.0f, kCarrierFloor = 20.0f;

inline constexpr double kTwoPi = 6.283185307179586;
inline constexpr double kConstructionIncrementPerHz = kTwoPi / 44100.0;

inline float mapFrequency(float x, float span, float floor) {
    return ((x * x) * span) * x + floor;
}

// One frame of one voice; returns the voice's phase for this frame.
inline double voiceStep(double& phaseInSteps, double& lastIncrement, float frequency,
                        double incrementPerHz) {
    const double w = static_cast<double>(frequency) * incrementPerHz;
    const double q = lastIncrement / w;
    const double s = phaseInSteps + 1.0;
    phaseInSteps = (q - 1.0) * s + s;
    lastIncrement = w;
    return w * phaseInSteps;
}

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
