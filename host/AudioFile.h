// Audio files in and out (libsndfile): every format libsndfile reads comes in, WAV (RF64 when
// it grows past 4 GiB), AIFF, FLAC, and Ogg and MP3 where libsndfile writes them, go out. Both
// directions stream block by block, so memory does not grow with the file, also through pipes;
// readAudioFile and writeAudioFile hold a whole file for the callers that want one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vrell {

struct Audio {
    double sampleRate = 0;
    std::vector<std::vector<float>> channels; // one array per channel, all the same length

    size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
    unsigned channelCount() const { return static_cast<unsigned>(channels.size()); }
};

struct OutputFormat {
    std::string name;      // as given to --format
    int sndfileFormat;     // SF_FORMAT_* container | encoding
    std::string extension; // ".wav", ".aiff", ".flac", ".ogg", ".opus", ".mp3"
    std::string description;
};

// "wav" (32-bit float, the default), "wav16", "wav24", "aiff" (32-bit float), "aiff16",
// "aiff24", "flac" (24-bit), "flac16", and "ogg" (Vorbis), "opus", "mp3" where libsndfile
// writes them. Throws UserError listing these for anything else.
OutputFormat parseOutputFormat(const std::string& name);
const OutputFormat& defaultOutputFormat();
std::string outputFormatNames();

// The format an output named `path` is written in when --format does not say: the one its
// extension names (.wav, .aiff or .aif, .flac, .ogg or .oga, .opus, .mp3; the first of the
// list above for each), else the default.
const OutputFormat& outputFormatFor(const std::string& path);

// Refuses an output name whose extension promises another container than the format
// (a WAV file named .flac), naming both and the option that fixes it.
void checkExtensionMatches(const std::string& path, const OutputFormat& format, bool formatGiven);

// The most a RIFF or AIFF chunk size can say.
constexpr std::uint64_t kChunkSizeLimit = 0xFFFFFFFFull;

// The libsndfile format an output of about `frames` frames is written in: WAV stays WAV
// while it surely fits (an estimated length with a margin), and becomes RF64 (which
// libsndfile turns back into WAV if it ends up small) when it may not; AIFF, which has no
// large form, is refused with UserError before anything is rendered.
int containerFor(const OutputFormat& format, unsigned channels, std::uint64_t frames,
                 bool lengthKnown, const std::string& path, std::uint64_t limit = kChunkSizeLimit);

class AudioReader {
  public:
    // "-" reads standard input; it and any other input that cannot seek are read through
    // AudioStreams.h. Throws UserError for a missing, closed or empty input, one that isn't
    // audio, one with more than maxChannels channels, and a WAV or AIFF file cut short of
    // what its header claims (a placeholder length claims nothing: see AudioHeaders.h).
    explicit AudioReader(const std::string& path, unsigned maxChannels = 2);
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    const std::string& path() const { return path_; }
    double sampleRate() const { return sampleRate_; }
    unsigned channelCount() const { return channels_; }
    // What the file says it holds; only an estimate when !lengthKnown() (MP3).
    std::uint64_t claimedFrames() const { return claimed_; }
    bool lengthKnown() const { return exact_; }
    // Reads up to `frames` frames into channels[c][0..]; returns how many, 0 at the end.
    // Throws UserError at the end of a file that holds fewer frames than it claims.
    size_t read(std::vector<std::vector<float>>& channels, size_t frames);
    // Once read has ended: damage found in an input that did not warrant an error (an MP3
    // that breaks off or that the decoder skipped through, an Ogg stream cut short), in a
    // sentence for a warning; empty when none.
    const std::string& damage() const { return damage_; }

  private:
    std::string describeDamage() const;

    struct File;
    std::unique_ptr<File> file_;
    std::string path_;
    double sampleRate_ = 0;
    unsigned channels_ = 0;
    std::uint64_t claimed_ = 0;
    bool exact_ = true;
    bool ended_ = false;
    bool mpeg_ = false;
    bool decoderNoted_ = false;
    bool oggUnfinished_ = false;
    std::uint64_t read_ = 0;
    std::string damage_;
    std::vector<float> interleaved_;
};

class AtomicFile;

class AudioWriter {
  public:
    // Opens the output for `expectedFrames` frames (lengthKnown: exactly that many).
    AudioWriter(AtomicFile& out, const OutputFormat& format, double sampleRate, unsigned channels,
                std::uint64_t expectedFrames, bool lengthKnown,
                std::uint64_t limit = kChunkSizeLimit);
    ~AudioWriter();
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    // Non-finite samples are counted; formats without them (integers, FLAC) get 0 instead.
    void write(const std::vector<std::vector<float>>& channels, size_t frames);
    // Completes the file (header included); the AtomicFile is left to publish.
    void finish();

    std::uint64_t nonFiniteSamples() const { return nonFinite_; }
    std::uint64_t firstNonFiniteFrame() const { return firstNonFinite_; }
    bool keepsNonFinite() const { return float_; }
    // What the samples were written as, e.g. "32-bit float RF64" once it grew past WAV.
    std::string writtenAs() const;

  private:
    struct File;
    std::unique_ptr<File> file_;
    AtomicFile& out_;
    OutputFormat format_;
    int sndfileFormat_ = 0;
    unsigned channels_ = 0;
    bool float_ = false;
    std::uint64_t bytesPerFrame_ = 0;
    std::uint64_t limit_ = 0;
    double sampleRate_ = 0;
    std::uint64_t expected_ = 0;
    bool lengthKnown_ = false;
    std::uint64_t written_ = 0;
    std::uint64_t nonFinite_ = 0;
    std::uint64_t firstNonFinite_ = 0;
    std::vector<float> interleaved_;
};

// A whole file, for callers that want every sample at once.
Audio readAudioFile(const std::string& path, unsigned maxChannels = 2);

// Writes the audio into the file and commits it.
void writeAudioFile(AtomicFile& out, const Audio& audio, const OutputFormat& format);

// Writes through a temporary file beside the destination; never onto `protect`.
void writeAudioFile(const std::string& path, const Audio& audio, const OutputFormat& format,
                    const std::string& protect = {});

} // namespace vrell
