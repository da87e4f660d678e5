// The short-time spectrum of a sound, for the demo's pictures: Hann-windowed frames through
// FFTW, each bin's level in dBFS (a full-scale sine reads 0 dBFS at its frequency).
#pragma once

#include "host/files/AudioFile.h"

#include <vector>

namespace vrell {

struct Sonogram {
    double sampleRate = 44100;
    size_t window = 4096; // frames per transform; bins are sampleRate / window apart
    size_t hop = 512;     // frames between the starts of two columns
    std::vector<std::vector<float>> columns; // [column][bin], dBFS, bins 0 .. window / 2

    double binHertz() const { return sampleRate / static_cast<double>(window); }
    // The frequency of the loudest bin of one column at or above `fromHertz`.
    double peakHertz(size_t column, double fromHertz = 0) const;
};

// The channels are mixed to mono first; a column is centred on every hop-th frame.
Sonogram computeSonogram(const Audio& audio, size_t window = 4096, size_t hop = 512);

// Gives back FFTW's process-wide memory (plans' wisdom), so a leak checker sees only ours.
void releaseSonogramResources();

} // namespace vrell
