// Audio files in and out (libsndfile): WAV, AIFF and FLAC, read whole into per-channel
// float arrays, written atomically.
#pragma once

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
    std::string extension; // ".wav", ".aiff", ".flac"
    std::string description;
};

// "wav" (32-bit float, the default), "wav16", "wav24", "aiff" (32-bit float), "aiff16",
// "aiff24", "flac" (24-bit), "flac16". Throws UserError listing these for anything else.
OutputFormat parseOutputFormat(const std::string& name);
const OutputFormat& defaultOutputFormat();
std::string outputFormatNames();

// Refuses an output name whose extension promises another container than the format
// (a WAV file named .flac), naming both and the option that fixes it.
void checkExtensionMatches(const std::string& path, const OutputFormat& format, bool formatGiven);

// Throws UserError for a missing file, a file that isn't audio, or one with more than
// maxChannels channels.
Audio readAudioFile(const std::string& path, unsigned maxChannels = 2);

class AtomicFile;
// Writes the audio into the file and commits it.
void writeAudioFile(AtomicFile& out, const Audio& audio, const OutputFormat& format);

// Writes through a temporary file beside the destination; never onto `protect`.
void writeAudioFile(const std::string& path, const Audio& audio, const OutputFormat& format,
                    const std::string& protect = {});

} // namespace vrell
