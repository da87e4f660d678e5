// The waveform picture across the top strip: an illustrative curve rebuilt from the effect's
// monitor value and the cached oscillator parameters. Every rounding step is fixed, so the
// same inputs give the same points on every machine.
#include "view/CocoaView.h"

#include "engine/Interfaces.h"

#include <cmath>

namespace {
using vrell::kEnvelopeMonitorProperty;
constexpr double kPi = 3.141592653589793;
constexpr double k5Pi = 15.707963267948966;
constexpr double k9Pi = 28.274333882308138;
constexpr double k30Pi = 94.24777960769379;
constexpr double k50Pi = 157.07963267948966;
constexpr double k90Pi = 282.7433388230814;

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
    const Float32 mode = std::trunc(p4);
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
        double y0;
        if (mode == 1.0f) {
            y0 = e * sine((k30Pi * qd + k5Pi) * td) * sine((k90Pi * qd + k5Pi) * td);
        } else if (mode == 2.0f) {
            y0 = e * sine((k50Pi * qd + k5Pi) * td + 15.0 + 15.0 * sine((k9Pi * qd + kPi) * td));
        } else {
            y0 = e * sine((k90Pi * qd + k5Pi) * td);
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
