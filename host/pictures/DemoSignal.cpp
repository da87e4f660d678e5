// Drum and bass synthesis for the demo. Plain formulas per voice, summed per sample; the noise
// comes from a fixed-seed xorshift generator so the pattern never changes.
#include "host/pictures/DemoSignal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vrell {
namespace {
constexpr double kTwoPi = 6.283185307179586;

struct Noise {
    std::uint32_t state = 0x9E3779B9u;
    double next() { // uniform in [-1, 1)
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<double>(state) / 2147483648.0 - 1.0;
    }
};

// Kick: a sine swept down from 150 Hz to 50 Hz with a short decay.
double kick(double t) {
    if (t < 0 || t > 0.5) return 0;
    const double phase = kTwoPi * (50 * t + 100 * (1 - std::exp(-t * 30)) / 30);
    return 0.9 * std::exp(-t * 7) * std::sin(phase);
}

// Scales every channel so that the loudest sample is `peak`.
void normalise(Audio& audio, double peak) {
    float loudest = 0;
    for (const auto& channel : audio.channels)
        for (float v : channel)
            loudest = std::max(loudest, std::fabs(v));
    if (loudest == 0) return;
    const double gain = peak / static_cast<double>(loudest);
    for (auto& channel : audio.channels)
        for (float& v : channel)
            v = static_cast<float>(v * gain);
}

size_t framesOf(const DemoSignalShape& shape) {
    return static_cast<size_t>(
        std::llround(shape.bars * 4 * 60.0 / shape.tempo * shape.sampleRate));
}

// Bass notes, one per eighth: A1, A1, C2, A1, D2, C2, G1, A1 as MIDI numbers.
constexpr int kBassLine[8] = {33, 33, 36, 33, 38, 36, 31, 33};
} // namespace

Audio makeDemoSignal(const DemoSignalShape& shape) {
    const double rate = shape.sampleRate;
    const double beat = 60.0 / shape.tempo;
    const double eighth = beat / 2;
    const auto frames = static_cast<size_t>(std::llround(shape.bars * 4 * beat * rate));
    Audio audio;
    audio.sampleRate = rate;
    audio.channels.assign(2, std::vector<float>(frames));

    Noise noise;
    double hatLow = 0, bassPhase = 0, bassLow = 0;
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double inBar = std::fmod(t, 4 * beat);
        const double inBeat = std::fmod(t, beat);
        const double inEighth = std::fmod(t, eighth);
        const int beatIndex = static_cast<int>(inBar / beat);
        const int eighthIndex = static_cast<int>(t / eighth);
        const double white = noise.next();

        // Kick on beats 1 and 3 and on the "and" of 3; overlapping tails add up.
        double drums = kick(inBar) + kick(inBar - 2 * beat) + kick(inBar - 2.5 * beat);
        // Snare on 2 and 4: a 190 Hz tone under a noise burst.
        if (beatIndex == 1 || beatIndex == 3) {
            const double snareTone = std::sin(kTwoPi * 190 * inBeat);
            drums += (0.35 * snareTone + 0.5 * white) * std::exp(-inBeat * 22);
        }
        // Hi-hat on every eighth: high-passed noise, very short.
        hatLow += (white - hatLow) * 0.25;
        const double hat = (white - hatLow) * 0.22 * std::exp(-inEighth * 90);
        const double hatPan = (eighthIndex % 2 == 0) ? 0.3 : -0.3;

        // Bass: a low-passed sawtooth, one note per eighth, each note plucked.
        const int note = kBassLine[eighthIndex % 8];
        const double frequency = 440.0 * std::pow(2.0, (note - 69) / 12.0);
        bassPhase += frequency / rate;
        bassPhase -= std::floor(bassPhase);
        const double saw = 2 * bassPhase - 1;
        bassLow += (saw - bassLow) * 0.08;
        const double bass = 0.45 * bassLow * (0.35 + 0.65 * std::exp(-inEighth * 9)) *
                            std::fmin(1.0, inEighth * 400);

        const double mid = 0.8 * drums + bass;
        audio.channels[0][i] = static_cast<float>(mid + hat * (1 + hatPan));
        audio.channels[1][i] = static_cast<float>(mid + hat * (1 - hatPan));
    }
    // The voices' sum peaks where kicks overlap; the loop is scaled to peak at kDemoPeak so
    // that it never clips, in a file or in a player that adds nothing.
    float peak = 0;
    for (const auto& channel : audio.channels)
        for (float v : channel)
            peak = std::max(peak, std::fabs(v));
    if (peak > 0) {
        const double gain = kDemoPeak / static_cast<double>(peak);
        for (auto& channel : audio.channels)
            for (float& v : channel)
                v = static_cast<float>(v * gain);
    }
    return audio;
}

Audio makeDemoKick(const DemoSignalShape& shape) {
    const double beat = 60.0 / shape.tempo;
    Audio audio;
    audio.sampleRate = shape.sampleRate;
    audio.channels.assign(1, std::vector<float>(framesOf(shape)));
    for (size_t i = 0; i < audio.frames(); ++i) {
        const double inBar = std::fmod(static_cast<double>(i) / shape.sampleRate, 4 * beat);
        audio.channels[0][i] =
            static_cast<float>(kick(inBar) + kick(inBar - 2 * beat) + kick(inBar - 2.5 * beat));
    }
    normalise(audio, kDemoPeak);
    return audio;
}

Audio makeDemoChord(const DemoSignalShape& shape) {
    // A3, C4, E4 and A4, each a sine with a little of its octave, slightly detuned between the
    // channels so the chord is wide; it swells in over a quarter second and fades at the end.
    constexpr int kNotes[] = {57, 60, 64, 69};
    Audio audio;
    audio.sampleRate = shape.sampleRate;
    const size_t frames = framesOf(shape);
    audio.channels.assign(2, std::vector<float>(frames));
    const double length = static_cast<double>(frames) / shape.sampleRate;
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / shape.sampleRate;
        const double swell = std::fmin(1.0, t / 0.25) * std::fmin(1.0, (length - t) / 0.25);
        for (unsigned c = 0; c < 2; ++c) {
            double sum = 0;
            for (int note : kNotes) {
                const double f = 440.0 * std::pow(2.0, (note - 69) / 12.0) * (c ? 1.002 : 0.998);
                sum += std::sin(kTwoPi * f * t) + 0.2 * std::sin(kTwoPi * 2 * f * t);
            }
            audio.channels[c][i] = static_cast<float>(swell * sum);
        }
    }
    normalise(audio, kDemoPeak / 2);
    return audio;
}

} // namespace vrell
