// The waveform picture across the top strip: an illustrative curve rebuilt from the effect's
// monitor value and the cached oscillator parameters, each mode drawn from its voices' picture
// rates in the mode table. Every rounding step is fixed, so the same inputs give the same
// points on every machine.
#include "view/CocoaView.h"

#include "engine/Interfaces.h"
#include "engine/Modes.h"

#include <cmath>

namespace {
using vrell::kEnvelopeMonitorProperty;
constexpr double kPi = 3.141592653589793;

// A single-precision sine of an argument formed in double precision.
double sine(double argument) {
    return static_cast<double>(std::sin(static_cast<float>(argument)));
}
} // namespace

void OrvaneVrell_CocoaView::updateWaveformGraphic() {
    Float32 m = 0.0f;
    UInt32 size = sizeof m;
    if (mAU != nullptr) {
        // A failed read leaves m at 0: a flat line, nothing reported.
        if (AudioUnitGetProperty(mAU, kEnvelopeMonitorProperty, kAudioUnitScope_Global, 0, &m,
                                 &size) != noErr) {
            m = 0.0f;
        }
    }
    const Float32 p4 = uiParameter[kParamOscillatorMode];
    const Float32 p5 = uiParameter[kParamOscillatorFrequency];
    const Float32 p6 = uiParameter[kParamOscillatorEnvDepth];
    const ModeDescriptor& mode = kModes[static_cast<size_t>(oscillatorModeFor(p4))];
    const double W = bounds().size.width;

    const Float32 f = p6 * m + p5;
    Float32 q = f * f * f;
    if (q > 1.0f) {
        q = 1.0f;
    }
    if (q < 0.0f) {
        q = 0.0f;
    }
    const double qd = q;
    const double swing = static_cast<double>(std::sqrt(m) + 0.0f); // -0 gives +0

    CGMutablePathRef path = CGPathCreateMutable();
    const long end = static_cast<long>(std::trunc(W + 5));
    for (long i = -1; i < end; ++i) {
        const auto x = static_cast<Float32>(i);
        const auto t = static_cast<Float32>(static_cast<double>(x) / W);
        const double td = t;
        const double e = 25.0 * sine(kPi * td);
        const auto angle = [&](size_t v) {
            return (mode.voices[v].pictureSpan * qd + mode.voices[v].pictureFloor) * td;
        };
        double y0 = e;
        switch (mode.combination) {
        case VoiceCombination::single:
            y0 = e * sine(angle(0));
            break;
        case VoiceCombination::product:
            y0 = e * sine(angle(0)) * sine(angle(1));
            break;
        case VoiceCombination::phaseModulation: {
            const double depth = mode.pictureModulationDepth;
            y0 = e * sine(angle(0) + depth + depth * sine(angle(1)));
            break;
        }
        }
        const auto y = static_cast<Float32>(50.0 + y0 * swing);
        if (i == -1) {
            CGPathMoveToPoint(path, nullptr, x, y);
        } else {
            CGPathAddLineToPoint(path, nullptr, x, y);
        }
    }
    waveform->setPath(path);
    CGPathRelease(path);
}
