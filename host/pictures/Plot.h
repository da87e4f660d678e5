// The demo's pictures, drawn with cairo into PNGs. One render: the input, the envelope the
// effect follows, the oscillator alone and the output over one time axis, with the output's
// spectrogram beside them and the settings in words on top. The overview: the spectrograms of
// several renders side by side, so the modes can be told apart by their pitch.
#pragma once

#include "host/files/AudioFile.h"
#include "host/pictures/Sonogram.h"

#include <string>
#include <vector>

namespace vrell {

struct PlotContent {
    std::string title;
    std::vector<std::string> settings; // lines in words and units, under the title
    const Audio* input = nullptr;
    // The key the follower heard instead of the input, drawn under it; the envelope's title
    // then says whose loudness it follows.
    const Audio* key = nullptr;
    std::string keyLabel = "key";
    const Audio* output = nullptr;
    std::string outputLabel = "output";
    const Audio* wet = nullptr;         // the oscillator alone (fully wet), drawn above the output
    std::vector<float> monitor;         // the envelope (0 to 1), one value per block
    size_t blockSize = 512;             // frames per monitor value (1: the envelope frame by frame)
    const Sonogram* sonogram = nullptr; // of the output
    int width = 1600;
    int height = 900;
};

// Written atomically; throws UserError if the file can't be written.
void writePlotPng(const std::string& path, const PlotContent& plot);

struct OverviewPanel {
    std::string title;
    std::vector<std::string> settings;
    const Sonogram* sonogram = nullptr;
};

void writeOverviewPng(const std::string& path, const std::string& title,
                      const std::vector<OverviewPanel>& panels, int width, int height);

// Frees the font caches that drawing text filled (cairo's and fontconfig's), so that a leak
// checker sees only our own memory. Call once, after the last plot.
void releasePlotResources();

} // namespace vrell
