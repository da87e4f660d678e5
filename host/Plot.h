// The demo's picture of one render: the input, the envelope monitor value after every block
// and the output, stacked over one time axis, drawn with cairo into a PNG.
#pragma once

#include "AudioFile.h"

#include <string>
#include <vector>

namespace vrell {

struct PlotContent {
    std::string title;
    const Audio* input = nullptr;
    const Audio* output = nullptr;
    std::vector<float> monitor; // one value per block
    size_t blockSize = 512;
    int width = 1200;
    int height = 800;
};

// Written atomically; throws UserError if the file can't be written.
void writePlotPng(const std::string& path, const PlotContent& plot);

// Frees the font caches that drawing text filled (cairo's and fontconfig's), so that a leak
// checker sees only our own memory. Call once, after the last plot.
void releasePlotResources();

} // namespace vrell
