// The three oscillators' plain block loops: phases into scratch, one vector sine, one
// narrowing pass, run by run.
#include "engine/Oscillators.h"

#include <Accelerate/Accelerate.h>

void SineOscillator::processBlock(float* control, int n, float* out) {
    double phase[kRunLength];
    for (int start = 0; start < n; start += kRunLength) {
        const int count = runLength(n, start);
        const float* x = control + start;
        for (int i = 0; i < count; ++i)
            phase[i] = voiceStep(phaseInSteps, lastIncrement,
                                 mapFrequency(x[i], kSineSpan, kSineFloor), incrementPerHz);
        vvsin(phase, phase, &count);
        for (int i = 0; i < count; ++i)
            out[start + i] = oscillatorSample(phase[i]);
    }
}

void RingOscillator::processBlock(float* control, int n, float* out) {
    double first[kRunLength];
    double second[kRunLength];
    double product[kRunLength];
    for (int start = 0; start < n; start += kRunLength) {
        const int count = runLength(n, start);
        const float* x = control + start;
        for (int i = 0; i < count; ++i)
            first[i] =
                voiceStep(phaseInSteps1, lastIncrement1,
                          mapFrequency(x[i], kRingFirstSpan, kRingFirstFloor), incrementPerHz);
        vvsin(first, first, &count);
        for (int i = 0; i < count; ++i)
            second[i] =
                voiceStep(phaseInSteps2, lastIncrement2,
                          mapFrequency(x[i], kRingSecondSpan, kRingSecondFloor), incrementPerHz);
        vvsin(second, second, &count);
        vDSP_vmulD(second, 1, first, 1, product, 1, static_cast<vDSP_Length>(count));
        for (int i = 0; i < count; ++i)
            out[start + i] = oscillatorSample(product[i]);
    }
}

void PhaseOscillator::processBlock(float* control, int n, float* out) {
    double scratch[kRunLength];
    for (int start = 0; start < n; start += kRunLength) {
        const int count = runLength(n, start);
        const float* x = control + start;
        for (int i = 0; i < count; ++i)
            scratch[i] =
                voiceStep(modulatorPhaseInSteps, modulatorLastIncrement,
                          mapFrequency(x[i], kModulatorSpan, kModulatorFloor), incrementPerHz);
        vvsin(scratch, scratch, &count);
        for (int i = 0; i < count; ++i)
            scratch[i] = modulatedPhase(voiceStep(carrierPhaseInSteps, carrierLastIncrement,
                                                  mapFrequency(x[i], kCarrierSpan, kCarrierFloor),
                                                  incrementPerHz),
                                        scratch[i]);
        vvsin(scratch, scratch, &count);
        for (int i = 0; i < count; ++i)
            out[start + i] = oscillatorSample(scratch[i]);
    }
}
