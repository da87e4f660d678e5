// The demo's built-in input: a deterministic few seconds of music (a drum pattern over a bass
// line), the same samples on every run and every machine with the same C library.
#pragma once

#include "host/files/AudioFile.h"

namespace vrell {

struct DemoSignalShape {
    double sampleRate = 44100;
    double tempo = 120; // beats per minute
    int bars = 3;       // of four beats
};

// The loop's peak: -1 dBFS.
inline constexpr double kDemoPeak = 0.8912509381337456;

// Stereo: kick, snare and bass in the middle, the hi-hat a little to each side in turn.
Audio makeDemoSignal(const DemoSignalShape& shape = {});

// The loop's kick drum alone, mono, peaking at kDemoPeak: the key of the demo's key example.
Audio makeDemoKick(const DemoSignalShape& shape = {});
// A soft chord held for the length of the loop (A minor, stereo), peaking at kDemoPeak / 2:
// what the kick's sine plays under in the key example.
Audio makeDemoChord(const DemoSignalShape& shape = {});

} // namespace vrell
