// A deliberately plain render pipeline for comparison: each stage one pass over the whole
// block, through the follower's and the oscillators' own block functions, exactly in the
// order the design gives. The engine's fused loops must reproduce it bit for bit.
#pragma once

#include "engine/BlockPrimitives.h"
#include "engine/RenderPipeline.h"

#include <Accelerate/Accelerate.h>

#include <vector>

namespace enginetest {

// Smooths the parameters into one row per parameter, folds the input to mono and lets the follower
// turn it into a shaped envelope and a level. The envelope, scaled by row 6, shifts the frequency
// row 5, which drives the oscillator chosen by p[4]; its output times the level is mixed with the
// dry input by row 7. initialize must run before render, because it sets the smoothing
// coefficients and phase increments. Smoothers, follower and oscillators keep their state between
// blocks.
struct ReferencePipeline {
    float monitor = 0.0f;
    // initialize leaves this flag alone, so after a second initialize the smoothers climb from 0
    // unless resetPending is set again.
    bool firstRendered = false;
    bool resetPending = false;
    ParameterSmoother smoothers[kNumberOfParameters];
    EnvelopeFollower follower;
    SineOscillator sine;
    RingOscillator ring;
    PhaseOscillator phase;

    void initialize(float sampleRate) {
        monitor = 0.0f;
        const double sr = sampleRate;
        for (ParameterSmoother& s : smoothers) {
            s.samplePeriod = 1.0 / sr;
            // Coefficient and complement add up to 1, so a steady parameter settles at its own
            // value.
            s.coefficient = s.samplePeriod / (kParameterTimeConstant + s.samplePeriod);
            s.complement = 1.0 - s.coefficient;
            s.state = 0.0;
        }
        follower.setSampleRate(sampleRate);
        sine = SineOscillator{};
        ring = RingOscillator{};
        phase = PhaseOscillator{};
        sine.incrementPerHz = ring.incrementPerHz = phase.incrementPerHz = kTwoPi / sr;
    }

    // Heap scratch is fine here: this never runs in real time.
    void render(const float (&p)[kNumberOfParameters], const float* const* in, std::uint32_t numIn,
                float* const* out, std::uint32_t numOut, std::uint32_t frames) {
        if (!firstRendered) {
            firstRendered = true;
            resetPending = true;
        }
        const float* inL = in[0];
        const float* inR = numIn == 2 ? in[1] : in[0];
        const bool stereo = numOut == 2;
        if (resetPending) {
            for (std::uint32_t j = 0; j < kNumberOfParameters; ++j)
                smoothers[j].state = p[j];
            resetPending = false;
        }
        const int n = static_cast<int>(frames);
        // The reset is handled before this return, so an empty block still uses it up and sets the
        // smoothers to that block's parameters.
        if (n == 0) return;
        std::vector<std::vector<float>> rows(kNumberOfParameters, std::vector<float>(n));
        for (std::uint32_t j = 0; j < kNumberOfParameters; ++j) {
            const double target = static_cast<double>(p[j]) * smoothers[j].coefficient;
            for (int i = 0; i < n; ++i) {
                // State stays in double and only the row is narrowed; feeding the narrowed value
                // back would change later samples.
                smoothers[j].state = smoothers[j].state * smoothers[j].complement + target;
                rows[j][i] = static_cast<float>(smoothers[j].state);
            }
        }
        std::vector<float> dryL(n), dryR(n), mono(n), shaped(n), level(n), osc(n);
        for (int i = 0; i < n; ++i) {
            // The input is copied before any output is written, so in and out may share buffers.
            dryL[i] = inL[i];
            dryR[i] = inR[i];
            // The fold depends on the output count: one input into two outputs gives (x + x) * 0.5
            // = x, and two inputs into one output use only the left.
            mono[i] = stereo ? (inR[i] + inL[i]) * 0.5f : inL[i];
        }
        const EnvelopeBlockSettings settings = follower.beginBlock(p[0], p[1]);
        follower.process(settings, mono.data(), rows[1].data(), rows[2].data(), rows[3].data(),
                         shaped.data(), level.data(), n);
        // Taken before the next line scales the envelope in place, so monitor does not depend on
        // the depth.
        monitor = shaped[0];
        vDSP_vmul(shaped.data(), 1, rows[6].data(), 1, shaped.data(), 1, frames);
        sum(rows[5].data(), shaped.data(), rows[5].data(), n);
        // A control of 0.8 with envelope 0.6 and depth 0.5 reaches 1.1 and is held at 1.
        limit(0.0f, 1.0f, rows[5].data(), n);
        // The mode is read unsmoothed, once per block. The oscillators not chosen do not advance
        // and keep their phase.
        switch (oscillatorModeFor(p[4])) {
        case 1:
            ring.processBlock(rows[5].data(), n, osc.data());
            break;
        case 2:
            phase.processBlock(rows[5].data(), n, osc.data());
            break;
        default:
            sine.processBlock(rows[5].data(), n, osc.data());
            break;
        }
        for (int i = 0; i < n; ++i) {
            const float w = rows[7][i];
            // The wet product is rounded in float in this grouping, while the dry part and the sum
            // stay in double until the end; regrouping could change the last bit.
            const float wet = (level[i] * osc[i]) * w;
            out[0][i] =
                static_cast<float>((1.0 - static_cast<double>(w)) * static_cast<double>(dryL[i]) +
                                   static_cast<double>(wet));
            if (stereo)
                out[1][i] = static_cast<float>((1.0 - static_cast<double>(w)) *
                                                   static_cast<double>(dryR[i]) +
                                               static_cast<double>(wet));
        }
    }
};

} // namespace enginetest
