// What vrell reads and writes in WAV and AIFF headers itself: the length a header promises
// (libsndfile quietly shortens it to what a file holds, so a cut file would pass), the lengths
// set in a header sent down a pipe before its audio, and the plain float format chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vrell {

// Writers that cannot go back to fill in a length (they write to a pipe) put a value there
// that means "until the end": 0xFFFFFFFF, or as sox does, a round figure just under 2 GiB
// (0x7FFFF000 in WAV, 0x7F000000 in AIFF). A length of audio within the last 16 MiB below
// 2 GiB or 4 GiB is taken as one of these. Any other length is a promise, and a file that
// holds less than it promises was cut short; a genuine file of just under 2 or 4 GiB that
// was cut short is the one damage this rule lets through, read to where it ends.
bool isPlaceholderLength(std::uint64_t bytes);

// The frame count a WAV or AIFF header promises, from the file's first bytes; 0 when it
// promises none (a placeholder, or not WAV or AIFF).
std::uint64_t headerFrames(const unsigned char* header, size_t size);

// Where the audio of a WAV, RF64 or AIFF file starts, 0 when not within `size` bytes.
std::uint64_t audioOffset(const unsigned char* header, size_t size);

// True for the first bytes of a WAV, RF64 or AIFF file, which can be read from a pipe.
bool isWavOrAiff(const unsigned char* header, size_t size);

// Sets the lengths in a WAV, RF64 or AIFF header (`header` holds at least the bytes up to
// the audio) to `frames` frames of `bytesPerFrame` bytes, or to "until the end" when !known.
// Returns false when it finds no audio chunk.
bool setHeaderLengths(std::vector<unsigned char>& header, std::uint64_t frames,
                      std::uint64_t bytesPerFrame, bool known);

// libsndfile writes 32-bit float WAV with a 16-byte format chunk, which readers that follow
// the format to the letter (sox) warn about: non-PCM formats carry a size field for their
// extension. RF64 gets the extensible format chunk, which sox warns about as well. Both
// become the plain float format with an empty extension; the peak chunk (and what the
// extensible form took) turns into padding, so the samples stay where they are. Rewrites the
// bytes before the audio in `header`; false (and nothing changed) when it is not that form.
bool plainFloatWavHeader(std::vector<unsigned char>& header);

} // namespace vrell
