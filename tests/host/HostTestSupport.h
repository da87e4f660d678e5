// Helpers for the vrell tests: running the vrell binary, test audio,
// and the reference render straight through the engine.
#pragma once

#include "host/client/Renderer.h"
#include "host/files/AudioFile.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"

#include <string>
#include <vector>

namespace vrell::test {

struct RunResult {
    int status = -1;
    std::string out, err;
};

using vrelltest::readFile;
using vrelltest::shellQuoted;
using vrelltest::TempDir;

// Runs vrell with the arguments (each passed as one word) and VRELL_COMPONENT unset
// unless env says otherwise.
RunResult runVrell(const std::vector<std::string>& args, const std::string& env = {});

std::string componentPath();

// The oscillator modes' names as vrell prints them: today's three as published, then any
// later mode by the mode table.
std::vector<std::string> modeNames();

// The words that run vrell as user 65534 (nobody) through setpriv, for runVrell's `env`, once
// `dir` is made writable for that user; "" when that cannot be done here (not root, no setpriv,
// or a build tree that user cannot reach), and the test should skip.
std::string asNobodyIn(const TempDir& dir);
bool fileExists(const std::string& path);

// Noise with a few loud bursts, so that the envelope follower has something to follow.
Audio testSignal(unsigned channels, size_t frames, double rate, unsigned seed = 1);
void writeFloatWav(const std::string& path, const Audio& audio);

// The same blocks through RenderPipeline directly: defaults, then `params`, split at the
// automation events exactly as the effect base splits a render call.
struct Reference {
    Audio audio;
    std::vector<float> monitor; // after each block
};
Reference renderWithEngine(const Audio& input, unsigned outputs, std::uint32_t block,
                           const std::vector<std::pair<unsigned, float>>& params,
                           const std::vector<ScheduledValue>& automation = {},
                           std::uint64_t tailFrames = 0);

// First differing sample, as "channel c frame i: a vs b", or "" when bit-identical.
std::string firstDifference(const Audio& a, const Audio& b);

} // namespace vrell::test
