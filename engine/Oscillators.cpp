// The three oscillators' block loops: phases into scratch, one vector sine, one narrowing pass.
#include "engine/Oscillators.h"

#include <Accelerate/Accelerate.h>

namespace {
int runLength(int n, int start) {
    return n - start < kOscillatorRun ? n - start : kOscillatorRun;
}
} // namespace

void SineOscillator::processBlock(float* control, int n, float* out) {
    double phase[kOscillatorRun];
    for (int start = 0; start < n; start += kOscillatorRun) {
        const int count = runLength(n, start);
        const float* x = control + start;
        for (int i = 0; i < count; ++i)
            phase[i] = voiceStep(phaseInSteps, lastIncrement,
                                 mapFrequency(x[i], kSineSpan, kSineFloor), incrementPerHz);
        vvsin(phase, phase, &count);
        for (int i = 0; i < count; ++i)
            out[start + i] = static_cast<float>(phase[i] * 0.5);
    }
}

void RingOscillator::processBlock(float* control, int n, float* out) {
    double first[kOscillatorRun];
    double second[kOscillatorRun];
    double product[kOscillatorRun];
    for (int start = 0; start < n; start += kOscillatorRun) {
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
            out[start + i] = static_cast<float>(product[i] * 0.5);
    }
}

void PhaseOscillator::processBlock(float* control, int n, float* out) {
    double scratch[kOscillatorRun];
    for (int start = 0; start < n; start += kOscillatorRun) {
        const int count = runLength(n, start);
        const float* x = control + start;
        for (int i = 0; i < count; ++i)
            scratch[i] =
                voiceStep(modulatorPhaseInSteps, modulatorLastIncrement,
                          mapFrequency(x[i], kModulatorSpan, kModulatorFloor), incrementPerHz);
        vvsin(scratch, scratch, &count);
        for (int i = 0; i < count; ++i) {
            const double c =
                voiceStep(carrierPhaseInSteps, carrierLastIncrement,
                          mapFrequency(x[i], kCarrierSpan, kCarrierFloor), incrementPerHz);
            scratch[i] = c + (scratch[i] * 25.0 + 25.0);
        }
        vvsin(scratch, scratch, &count);
        for (int i = 0; i < count; ++i)
            out[start + i] = static_cast<float>(scratch[i] * 0.5);
    }
}
