// libsndfile reading and writing.
#include "AudioFile.h"

#include "AtomicFile.h"
#include "Errors.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <sndfile.h>
#include <sys/stat.h>

namespace vrell {
namespace {
const std::array<OutputFormat, 8>& formats() {
    static const std::array<OutputFormat, 8> table{{
        {"wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, ".wav", "32-bit float WAV"},
        {"wav16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, ".wav", "16-bit WAV"},
        {"wav24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, ".wav", "24-bit WAV"},
        {"aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, ".aiff", "32-bit float AIFF"},
        {"aiff16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, ".aiff", "16-bit AIFF"},
        {"aiff24", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, ".aiff", "24-bit AIFF"},
        {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, ".flac", "24-bit FLAC"},
        {"flac16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, ".flac", "16-bit FLAC"},
    }};
    return table;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string extensionOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return lower(path.substr(dot));
}

// libsndfile keeps the error of a failed open in one global; batch renders open files on
// several threads, so opening and reading that error happen under one lock.
std::mutex& openMutex() {
    static std::mutex m;
    return m;
}

struct SndfileCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
} // namespace

std::string outputFormatNames() {
    std::string names;
    for (const auto& f : formats())
        names += (names.empty() ? "" : ", ") + f.name;
    return names;
}

const OutputFormat& defaultOutputFormat() {
    return formats()[0];
}

OutputFormat parseOutputFormat(const std::string& name) {
    for (const auto& f : formats())
        if (f.name == lower(name)) return f;
    throw UserError("unknown --format '" + name + "'; use one of " + outputFormatNames());
}

void checkExtensionMatches(const std::string& path, const OutputFormat& format, bool formatGiven) {
    std::string ext = extensionOf(path);
    std::string container = ext == ".aif" ? ".aiff" : ext;
    static const char* const known[] = {".wav", ".aiff", ".flac"};
    static const char* const unwritable[] = {".mp3", ".ogg", ".oga", ".opus",
                                             ".m4a", ".aac", ".caf"};
    for (const char* u : unwritable)
        if (container == u)
            throw UserError("output '" + path + "': vrell writes WAV, AIFF or FLAC, not " + ext +
                            "; name it .wav, .aiff or .flac");
    for (const char* k : known) {
        if (container == k && container != format.extension) {
            std::string fix = formatGiven ? "name it " + format.extension + " or change --format"
                                          : "add --format " + std::string(k + 1) + " or name it " +
                                                format.extension;
            throw UserError("output '" + path + "' is named " + ext + " but would be written as " +
                            format.description + "; " + fix);
        }
    }
}

Audio readAudioFile(const std::string& path, unsigned maxChannels) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        throw UserError("cannot read input '" + path + "': " + std::strerror(errno) +
                        "; give an existing WAV, AIFF or FLAC file");
    if (S_ISDIR(st.st_mode))
        throw UserError("input '" + path + "' is a directory; give a WAV, AIFF or FLAC file");
    SF_INFO info{};
    std::unique_ptr<SNDFILE, SndfileCloser> file;
    std::string openError;
    {
        std::lock_guard<std::mutex> lock(openMutex());
        file.reset(sf_open(path.c_str(), SFM_READ, &info));
        if (!file) openError = sf_strerror(nullptr);
    }
    if (!file)
        throw UserError("input '" + path + "' is not an audio file vrell can read (" + openError +
                        "); give a WAV, AIFF or FLAC file");
    if (info.channels < 1 || static_cast<unsigned>(info.channels) > maxChannels)
        throw UserError("input '" + path + "' has " + std::to_string(info.channels) +
                        " channels; the effect takes mono or stereo (1 or 2 channels)");
    if (info.samplerate <= 0) throw UserError("input '" + path + "' has no valid sample rate");
    Audio audio;
    audio.sampleRate = info.samplerate;
    const auto channels = static_cast<size_t>(info.channels);
    const auto frames = static_cast<size_t>(info.frames);
    std::vector<float> interleaved(frames * channels);
    sf_count_t got = sf_readf_float(file.get(), interleaved.data(), info.frames);
    if (got < 0) got = 0;
    audio.channels.assign(channels, std::vector<float>(static_cast<size_t>(got)));
    for (size_t i = 0; i < static_cast<size_t>(got); ++i)
        for (size_t c = 0; c < channels; ++c)
            audio.channels[c][i] = interleaved[i * channels + c];
    if (got != info.frames)
        throw UserError("input '" + path + "' is truncated or damaged: read " +
                        std::to_string(got) + " of " + std::to_string(info.frames) + " frames");
    return audio;
}

void writeAudioFile(const std::string& path, const Audio& audio, const OutputFormat& format,
                    const std::string& protect) {
    AtomicFile out(path, protect);
    writeAudioFile(out, audio, format);
}

void writeAudioFile(AtomicFile& out, const Audio& audio, const OutputFormat& format) {
    const std::string& path = out.destination();
    SF_INFO info{};
    info.samplerate = static_cast<int>(audio.sampleRate);
    info.channels = static_cast<int>(audio.channelCount());
    info.format = format.sndfileFormat;
    if (!sf_format_check(&info))
        throw UserError("cannot write '" + path + "' as " + format.description + " at " +
                        std::to_string(info.samplerate) + " Hz with " +
                        std::to_string(info.channels) + " channels; choose another --format");
    // libsndfile closes the descriptor itself; the AtomicFile keeps the name to rename.
    std::unique_ptr<SNDFILE, SndfileCloser> file;
    std::string openError;
    {
        std::lock_guard<std::mutex> lock(openMutex());
        file.reset(sf_open_fd(out.releaseFd(), SFM_WRITE, &info, SF_TRUE));
        if (!file) openError = sf_strerror(nullptr);
    }
    if (!file) throw UserError("cannot write '" + path + "': " + openError);
    sf_command(file.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE); // integer formats clip, not wrap
    const size_t channels = audio.channelCount();
    const size_t frames = audio.frames();
    constexpr size_t kChunk = 8192;
    std::vector<float> interleaved(kChunk * channels);
    for (size_t start = 0; start < frames; start += kChunk) {
        size_t n = std::min(kChunk, frames - start);
        for (size_t i = 0; i < n; ++i)
            for (size_t c = 0; c < channels; ++c)
                interleaved[i * channels + c] = audio.channels[c][start + i];
        if (sf_writef_float(file.get(), interleaved.data(), static_cast<sf_count_t>(n)) !=
            static_cast<sf_count_t>(n))
            throw UserError("cannot write '" + path + "': " + sf_strerror(file.get()));
    }
    if (sf_close(file.release()) != 0) throw UserError("cannot finish writing '" + path + "'");
    out.commit();
}

} // namespace vrell
