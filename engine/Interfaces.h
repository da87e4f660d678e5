// What the effect, its formats, the host tool and the editor agree on beyond the parameter
// table and the product's identity: the number of the effect's own property. Header only and
// free of any platform type, so that every side can include it.
#pragma once

#include <cstdint>

namespace vrell {

// The envelope monitor: one 32-bit float, the shaped envelope at the start of the last block
// rendered, read by the editor's waveform and by `vrell render --monitor`.
inline constexpr std::uint32_t kEnvelopeMonitorProperty = 65000;

// The key component's envelope output: the host sets an EnvelopeOutput before initialising,
// and every render call writes the shaped envelope of each of its frames to frames[0..n).
inline constexpr std::uint32_t kEnvelopeOutputProperty = 65001;
struct EnvelopeOutput {
    float* frames = nullptr; // null: no envelope wanted
    std::uint32_t capacity = 0;
};

} // namespace vrell
