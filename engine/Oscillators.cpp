// The oscillators' plain block loop: each voice's phases into scratch, the vector sines and
// the mode's combination, one narrowing pass, run by run.
#include "engine/Oscillators.h"

#include <Accelerate/Accelerate.h>

// The voices of the chosen mode carry their phase and last increment over from call to call, so a
// signal cut into several calls comes out as in one. The mode indexes both tables unchecked: it
// must lie in 0..kNumberOfModes - 1, the range oscillatorModeFor returns.
void OscillatorBank::processBlock(int mode, const float* control, int n, float* out) {
    const ModeDescriptor& m = kModes[static_cast<std::size_t>(mode)];
    Oscillator& o = modes[static_cast<std::size_t>(mode)];
    const int voices = static_cast<int>(m.voiceCount);
    double rows[kMaxVoices][kRunLength];
    for (int start = 0; start < n; start += kRunLength) {
        const int count = runLength(n, start);
        const float* x = control + start;
        for (int v = 0; v < voices; ++v) {
            const VoiceDescriptor& d = m.voices[static_cast<std::size_t>(v)];
            VoiceState& s = o.voices[static_cast<std::size_t>(v)];
            for (int i = 0; i < count; ++i)
                rows[v][i] = voiceStep(s.phaseInSteps, s.lastIncrement,
                                       mapFrequency(x[i], d.span, d.floor), incrementPerHz);
        }
        // Whatever the combination, its result ends up in row 0, so the narrowing loop reads from
        // there.
        const double* sine = rows[0];
        switch (m.combination) {
        case VoiceCombination::single:
            vvsin(rows[0], rows[0], &count);
            break;
        case VoiceCombination::product:
            vvsin(rows[0], rows[0], &count);
            vvsin(rows[1], rows[1], &count);
            vDSP_vmulD(rows[1], 1, rows[0], 1, rows[0], 1, static_cast<vDSP_Length>(count));
            break;
        case VoiceCombination::phaseModulation:
            // The modulator's sine has to be ready before the carrier's phase is moved. At depth
            // 25 a sine of -1 adds 0 radians and a sine of 1 adds 50.
            vvsin(rows[1], rows[1], &count);
            for (int i = 0; i < count; ++i)
                rows[0][i] = modulatedPhase(rows[0][i], rows[1][i], m.modulationDepth);
            vvsin(rows[0], rows[0], &count);
            break;
        }
        for (int i = 0; i < count; ++i)
            out[start + i] = oscillatorSample(sine[i]);
    }
}
