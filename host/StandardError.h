// vrell's standard error, shared with a decoder that prints notes of its own: libmpg123
// writes to it whatever it is asked, and cannot be reached through libsndfile to be told
// otherwise. Around each call into such a decoder, descriptor 2 is pointed at a memory file
// (file reading only, never an audio thread), so that its notes never mix with vrell's
// output; the caller hears whether there were any and says what they mean in its own words.
#pragma once

#include <cstdint>
#include <string>

namespace vrell {

// Writes text to the real standard error, also while a decoder holds descriptor 2 (on
// another thread of a batch render). vrell's warnings and progress bar go through here.
void printToStandardError(const std::string& text);

// One call into a chattering decoder. Any number of threads may hold one at once.
class DecoderNotes {
  public:
    DecoderNotes();
    ~DecoderNotes();
    DecoderNotes(const DecoderNotes&) = delete;
    DecoderNotes& operator=(const DecoderNotes&) = delete;

    // Ends the call: true when the decoder wrote something while this call, alone, held
    // standard error (notes written while several ran at once are not attributed).
    bool end();

  private:
    std::uint64_t ticket_ = 0;
    std::uint64_t before_ = 0;
    bool ended_ = false;
};

} // namespace vrell
