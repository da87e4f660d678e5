// An audio file played round and round as the effect's input, for vrell live --input and the
// editor window's player. The file is read block by block and only its beginning is kept, up
// to a fixed number of samples, so memory stays bounded whatever the file's length; a loop at
// another rate goes through libsoxr's high-quality resampler, which keeps images and aliases
// of the file's content out of the loop.
#pragma once

#include "AudioFile.h"

#include <cstddef>
#include <string>

namespace vrell {

// Sample rates a loop is read at or played at; anything else is refused as no recording
// anyone plays (a 1 Hz file would take hours per block and gigabytes once resampled).
inline constexpr double kLoopMinRate = 1000;
inline constexpr double kLoopMaxRate = 768000;

// The most samples (all channels together) a loop holds: 2^25 floats, 128 MiB; 5 min 49 s
// of stereo at 48 kHz. A longer file loops over its beginning.
inline constexpr std::size_t kLoopMaxSamples = std::size_t{1} << 25;

// Throws UserError naming `what` for a rate outside [kLoopMinRate, kLoopMaxRate].
void checkLoopRate(double rate, const std::string& what);

struct LoopInput {
    Audio audio;
    std::uint64_t fileFrames = 0; // how long the file said it was (an estimate for MP3)
    bool cut = false;             // the file goes on beyond what `audio` holds
};

// What to tell the user when a loop holds only the file's beginning; empty when it holds all.
std::string cutNote(const LoopInput& loop, const std::string& path);

// Reads at most maxSamples samples of `path` ("-": standard input), mixed to `channels`
// channels (a stereo file into one is averaged, a mono file into two is doubled; 0 keeps the
// file's own). Throws UserError for a file without audio or at an absurd rate.
LoopInput readLoop(const std::string& path, unsigned channels = 0,
                   std::size_t maxSamples = kLoopMaxSamples);

// `loop` at `rate`: a copy when the rates agree, otherwise resampled (libsoxr, high quality)
// as one period of a periodic signal, so that its end runs on into its start without a seam;
// at most maxSamples samples. Allocates: call it outside any audio callback.
Audio resampleLoop(const Audio& loop, double rate, std::size_t maxSamples = kLoopMaxSamples);

} // namespace vrell
