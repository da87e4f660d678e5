// A frame-by-frame model of the whole render, written on its own: every number, precision
// and order of operations in it is taken from the effect's design, not from the engine's
// code, so that a misreading shared by the render and its plain stage forms still shows
// up against it. The sine is the C library's; only the platform's elementwise power is shared
// (called one value at a time), since it feeds the envelope's recurrences, where one last bit
// would part the two for good (vvpowf is held to the C library's powf on its own). Plain
// scalar code; slow is fine.
#pragma once

#include <Accelerate/Accelerate.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace framemodel {

inline double sineOf(double x) {
    return std::sin(x);
}

inline float powerOf(float base, float exponent) {
    const int one = 1;
    float z;
    vvpowf(&z, &exponent, &base, &one);
    return z;
}

inline float clipTo(float lo, float hi, float x) {
    if (x < lo) return lo;
    if (x > hi) return hi;
    return x;
}

struct Smoother2 { // two one-pole stages in float
    float a = 0, b = 0, period = 1.0f / 44100.0f, s1 = 0, s2 = 0;
    void corner(double rc) {
        const double d = period;
        a = static_cast<float>(d / (rc + d));
        b = 1.0f - a;
    }
    float run(float x) {
        s1 = s1 * b + x * a;
        s2 = s2 * b + a * s1;
        return s2;
    }
};

struct Voice {
    double A = 0, wPrev = 0;
    double phase(float x, float c, float f, double k) {
        const float hz = ((x * x) * c) * x + f;
        const double w = static_cast<double>(hz) * k;
        const double q = wPrev / w;
        const double s = A + 1.0;
        A = (q - 1.0) * s + s;
        wPrev = w;
        return w * A;
    }
};

struct Model {
    // The effect's members, with their construction values.
    float monitor = 0;
    int marker = 0;
    bool reset = false;
    double coef[8] = {}, comp[8] = {}, period[8], state[8] = {};
    Smoother2 shapeS, outS, levelS;
    float prevPeak = 0, step = 0, winPeak = 0, counter = 0, ramp = 0, winLen = 0, scale = 0;
    Voice sine, ring1, ring2, mod, car;
    double k = 0.00014247585730565955;

    Model() {
        for (double& p : period)
            p = 2.2675736961451248e-05;
    }

    void initialize(float sr) {
        monitor = 0;
        for (int j = 0; j < 8; ++j) {
            period[j] = 1.0 / static_cast<double>(sr);
            coef[j] = period[j] / (0.06366197723675814 + period[j]);
            comp[j] = 1.0 - coef[j];
            state[j] = 0;
        }
        shapeS.period = outS.period = levelS.period = static_cast<float>(1.0 / sr);
        winLen = 0.01f * sr;
        scale = 100.0f / sr;
        sine = ring1 = ring2 = mod = car = Voice{};
        k = 6.283185307179586 / static_cast<double>(sr);
    }

    // key: numKey channels that the follower listens to instead of the input; envelope: the
    // shaped envelope of every frame out. Both optional.
    void render(const float (&p)[8], const float* const* in, std::uint32_t numIn, float* const* out,
                std::uint32_t numOut, std::uint32_t n, const float* const* key = nullptr,
                std::uint32_t numKey = 0, float* envelope = nullptr) {
        if (marker != 100) {
            marker = 100;
            reset = true;
        }
        const float* inL = in[0];
        const float* inR = numIn == 2 ? in[1] : in[0];
        const bool stereo = numOut == 2;
        if (reset) {
            for (int j = 0; j < 8; ++j)
                state[j] = p[j];
            reset = false;
        }
        if (n == 0) return;
        double target[8];
        for (int j = 0; j < 8; ++j)
            target[j] = static_cast<double>(p[j]) * coef[j];
        const double fixedRc = 0.15915494309189535 / 400.0;
        levelS.corner(fixedRc);
        outS.corner(fixedRc);
        const float t = 1.0f - p[0];
        const double tt = t;
        const float fc = static_cast<float>(((tt * tt) * 398.0) * tt + 2.0);
        shapeS.corner(0.15915494309189535 / static_cast<double>(fc));
        const bool quantise = p[1] < 1.0f;
        const float pm = p[4];
        const int mode = std::trunc(pm) == 1.0f ? 1 : std::trunc(pm) == 2.0f ? 2 : 0;

        for (std::uint32_t i = 0; i < n; ++i) {
            float row[8];
            for (int j = 0; j < 8; ++j) {
                state[j] = state[j] * comp[j] + target[j];
                row[j] = static_cast<float>(state[j]);
            }
            const float dryL = inL[i];
            const float dryR = inR[i];
            float mono = stereo ? (dryR + dryL) * 0.5f : dryL;
            if (key) mono = numKey == 2 ? (key[1][i] + key[0][i]) * 0.5f : key[0][i];
            mono = clipTo(-2, 2, mono);

            counter = counter + 1.0f;
            const float x = std::fabs(mono);
            if (x > winPeak) winPeak = x;
            if (counter >= winLen) {
                step = (winPeak - prevPeak) * scale;
                prevPeak = winPeak;
                winPeak = 0;
                counter = 0;
            }
            ramp = ramp + step;

            const float level = clipTo(0, 1, levelS.run(ramp));

            float shaped = static_cast<float>(static_cast<double>(ramp) *
                                              (static_cast<double>(row[2]) * 3.0 + 1.0));
            shaped = clipTo(0, 1, shaped);
            const float shape = clipTo(-1, 1, row[3]);
            const float e = shape <= 0 ? static_cast<float>(static_cast<double>(shape) * 0.7 + 1.0)
                                       : static_cast<float>(static_cast<double>(shape) * 5.0 + 1.0);
            shaped = powerOf(shaped, e);
            shaped = shapeS.run(shaped);
            if (quantise) {
                const double r = row[1];
                const float steps = static_cast<float>((r * r) * 17.0 + 3.0);
                shaped = std::floor(static_cast<float>(static_cast<double>(shaped) *
                                                       (static_cast<double>(steps) + 0.99))) /
                         steps;
            }
            shaped = outS.run(shaped);
            if (i == 0) monitor = shaped;
            if (envelope) envelope[i] = shaped;

            const float control = clipTo(0, 1, row[5] + shaped * row[6]);
            float osc;
            if (mode == 1) {
                const double s1 = sineOf(ring1.phase(control, 1980, 20, k));
                const double s2 = sineOf(ring2.phase(control, 4980, 20, k));
                osc = static_cast<float>((s2 * s1) * 0.5);
            } else if (mode == 2) {
                const double m = sineOf(mod.phase(control, 160, 40, k));
                const double c = car.phase(control, 1980, 20, k);
                osc = static_cast<float>(sineOf(c + (m * 25.0 + 25.0)) * 0.5);
            } else {
                osc = static_cast<float>(sineOf(sine.phase(control, 9980, 20, k)) * 0.5);
            }
            const float w = row[7];
            const float wet = (level * osc) * w;
            out[0][i] =
                static_cast<float>((1.0 - static_cast<double>(w)) * static_cast<double>(dryL) +
                                   static_cast<double>(wet));
            if (stereo)
                out[1][i] =
                    static_cast<float>((1.0 - static_cast<double>(w)) * static_cast<double>(dryR) +
                                       static_cast<double>(wet));
        }
    }
};

// How close a render came to the model, sample by sample. The engine's vector sine is within a
// few double ulps of the C library's, which shows in a float output only where a value lies
// next to a rounding boundary: the design allows that in at most one sample in a million (one
// in a run shorter than that), by one float ulp. The sine feeds no later frame, so every
// running state still agrees bit for bit.
struct Closeness {
    std::uint64_t samples = 0, differing = 0;
    std::int64_t worstUlps = 0;

    static std::int64_t ulps(float a, float b) {
        const auto key = [](float f) {
            std::int32_t i;
            std::memcpy(&i, &f, sizeof i);
            return i < 0 ? std::int64_t{INT32_MIN} - i : std::int64_t{i};
        };
        const std::int64_t d = key(a) - key(b);
        return d < 0 ? -d : d;
    }
    void add(float engine, float model) {
        ++samples;
        if (std::memcmp(&engine, &model, sizeof engine) == 0) return;
        ++differing;
        const std::int64_t d =
            std::isnan(engine) || std::isnan(model) ? INT32_MAX : ulps(engine, model);
        if (d > worstUlps) worstUlps = d;
    }
    void add(const float* engine, const float* model, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            add(engine[i], model[i]);
    }
    bool withinTolerance() const {
        const std::uint64_t allowed = samples / 1000000 > 0 ? samples / 1000000 : 1;
        return worstUlps <= 1 && differing <= allowed;
    }
    std::string report() const {
        const double share = samples ? 100.0 * static_cast<double>(differing) / samples : 0.0;
        return std::to_string(differing) + " of " + std::to_string(samples) +
               " samples differ from the frame model (" + std::to_string(share) +
               " %), by at most " + std::to_string(worstUlps) + " ulp";
    }
};

} // namespace framemodel
