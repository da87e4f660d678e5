// libsndfile reading and writing.
#include "AudioFile.h"

#include "AtomicFile.h"
#include "Errors.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vrell {
namespace {
// The lossy formats only where this libsndfile writes them (Debian's writes all three).
const std::vector<OutputFormat>& formats() {
    static const std::vector<OutputFormat> table = [] {
        std::vector<OutputFormat> t{
            {"wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, ".wav", "32-bit float WAV"},
            {"wav16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, ".wav", "16-bit WAV"},
            {"wav24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, ".wav", "24-bit WAV"},
            {"aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, ".aiff", "32-bit float AIFF"},
            {"aiff16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, ".aiff", "16-bit AIFF"},
            {"aiff24", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, ".aiff", "24-bit AIFF"},
            {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, ".flac", "24-bit FLAC"},
            {"flac16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, ".flac", "16-bit FLAC"},
        };
        const OutputFormat lossy[] = {
            {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, ".ogg", "Ogg Vorbis"},
            {"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, ".opus", "Ogg Opus"},
            {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, ".mp3", "MP3"},
        };
        for (const OutputFormat& f : lossy) {
            SF_INFO info{};
            info.samplerate = 48000;
            info.channels = 2;
            info.format = f.sndfileFormat;
            if (sf_format_check(&info)) t.push_back(f);
        }
        return t;
    }();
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

namespace {
// An output's extension as the container it names: ".aif" is ".aiff", ".oga" is ".ogg".
std::string containerExtension(const std::string& path) {
    std::string ext = extensionOf(path);
    if (ext == ".aif") return ".aiff";
    if (ext == ".oga") return ".ogg";
    return ext;
}
} // namespace

const OutputFormat& outputFormatFor(const std::string& path) {
    const std::string container = containerExtension(path);
    for (const auto& f : formats())
        if (f.extension == container) return f; // the first of each container: its default
    return defaultOutputFormat();
}

void checkExtensionMatches(const std::string& path, const OutputFormat& format, bool formatGiven) {
    const std::string ext = extensionOf(path);
    const std::string container = containerExtension(path);
    static const char* const audio[] = {".mp3", ".ogg", ".opus", ".m4a", ".aac", ".caf"};
    const bool writable =
        std::any_of(formats().begin(), formats().end(),
                    [&](const OutputFormat& f) { return f.extension == container; });
    if (!writable) {
        for (const char* a : audio)
            if (container == a) {
                std::string names;
                for (const auto& f : formats())
                    if (names.find(f.extension) == std::string::npos)
                        names += (names.empty() ? "" : ", ") + f.extension;
                throw UserError("output '" + path + "': vrell writes " + names + ", not " + ext +
                                "; name it with one of those");
            }
        return;
    }
    if (container != format.extension) {
        std::string fix = formatGiven ? "name it " + format.extension + " or change --format"
                                      : "add --format " + outputFormatFor(path).name +
                                            " or name it " + format.extension;
        throw UserError("output '" + path + "' is named " + ext + " but would be written as " +
                        format.description + "; " + fix);
    }
}

namespace {
std::uint32_t le32(const unsigned char* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint32_t be32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// The frame count a WAV or AIFF header promises, 0 when it promises none (a stream written
// without a known length). libsndfile quietly shortens the count to what the file holds.
std::uint64_t headerFrames(int fd) {
    std::array<unsigned char, 65536> h{};
    const ssize_t n = pread(fd, h.data(), h.size(), 0);
    if (n < 12) return 0;
    const auto size = static_cast<size_t>(n);
    const bool wav = !std::memcmp(h.data(), "RIFF", 4) && !std::memcmp(h.data() + 8, "WAVE", 4);
    const bool aiff = !std::memcmp(h.data(), "FORM", 4) && (!std::memcmp(h.data() + 8, "AIFF", 4) ||
                                                            !std::memcmp(h.data() + 8, "AIFC", 4));
    std::uint32_t blockAlign = 0;
    for (size_t at = 12; at + 8 <= size;) {
        const unsigned char* id = h.data() + at;
        const std::uint32_t length = wav ? le32(id + 4) : be32(id + 4);
        if (wav && !std::memcmp(id, "fmt ", 4) && at + 22 <= size)
            blockAlign = id[20] | id[21] << 8;
        if (wav && !std::memcmp(id, "data", 4))
            return blockAlign && length != 0xFFFFFFFFu ? length / blockAlign : 0;
        if (aiff && !std::memcmp(id, "COMM", 4) && at + 14 <= size) return be32(id + 10);
        if (!wav && !aiff) return 0;
        at += 8 + static_cast<size_t>(length) + (length & 1);
    }
    return 0;
}

std::string truncatedMessage(const std::string& path, std::uint64_t present,
                             std::uint64_t claimed) {
    return "input '" + path + "' is truncated or damaged: read " + std::to_string(present) +
           " of " + std::to_string(claimed) + " frames";
}

size_t bytesPerSample(int sndfileFormat) {
    switch (sndfileFormat & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_16:
        return 2;
    case SF_FORMAT_PCM_24:
        return 3;
    default:
        return 4;
    }
}

// Room left for the header in a chunk-size-limited file; ours are well under 200 bytes.
constexpr std::uint64_t kHeaderRoom = 4096;
} // namespace

int containerFor(const OutputFormat& format, unsigned channels, std::uint64_t frames,
                 bool lengthKnown, const std::string& path, std::uint64_t limit) {
    const int container = format.sndfileFormat & SF_FORMAT_TYPEMASK;
    const std::uint64_t bytes = frames * channels * bytesPerSample(format.sndfileFormat);
    // An estimate (MP3) gets a quarter of room; the writer still stops at the limit.
    const std::uint64_t needed = lengthKnown ? bytes : bytes + bytes / 4;
    const bool fits = needed <= limit - std::min(limit, kHeaderRoom);
    if (container == SF_FORMAT_WAV && !fits)
        return (format.sndfileFormat & ~SF_FORMAT_TYPEMASK) | SF_FORMAT_RF64;
    if (container == SF_FORMAT_AIFF && !fits)
        throw UserError("output '" + path + "' would hold " + std::to_string(bytes) +
                        " bytes of audio, more than the 4 GiB an AIFF file can; use --format " +
                        "wav (written as RF64) or flac");
    return format.sndfileFormat;
}

struct AudioReader::File {
    std::unique_ptr<SNDFILE, SndfileCloser> sndfile;
};

AudioReader::AudioReader(const std::string& path, unsigned maxChannels)
    : file_(std::make_unique<File>()), path_(path == "-" ? "standard input" : path) {
    int fd = -1;
    if (path == "-") {
        struct stat st {};
        if (fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
            fd = dup(STDIN_FILENO);
        } else {
            // libsndfile cannot read every format from a pipe (FLAC needs to seek), so a
            // stream is collected first.
            fd = anonymousTemporaryFile("standard input");
            std::vector<char> buffer(1 << 16);
            for (;;) {
                ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    close(fd);
                    throw UserError(std::string("cannot read standard input: ") +
                                    std::strerror(errno));
                }
                if (n == 0) break;
                writeAll(fd, buffer.data(), static_cast<size_t>(n), "a temporary file");
            }
            lseek(fd, 0, SEEK_SET);
        }
        if (fd < 0)
            throw UserError(std::string("cannot read standard input: ") + std::strerror(errno));
    } else {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0)
            throw UserError("cannot read input '" + path + "': " + std::strerror(errno) +
                            "; give an existing audio file (WAV, AIFF, FLAC, MP3, Ogg ...)");
        if (S_ISDIR(st.st_mode))
            throw UserError("input '" + path + "' is a directory; give an audio file");
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw UserError("cannot read input '" + path + "': " + std::strerror(errno));
    }
    const std::uint64_t promised = headerFrames(fd);
    SF_INFO info{};
    std::string openError;
    {
        std::lock_guard<std::mutex> lock(openMutex());
        file_->sndfile.reset(sf_open_fd(fd, SFM_READ, &info, SF_TRUE));
        if (!file_->sndfile) openError = sf_strerror(nullptr);
    }
    if (!file_->sndfile) {
        close(fd);
        throw UserError("input '" + path_ + "' is not an audio file vrell can read (" + openError +
                        "); give a WAV, AIFF, FLAC, MP3 or Ogg file");
    }
    if (info.channels < 1 || static_cast<unsigned>(info.channels) > maxChannels)
        throw UserError("input '" + path_ + "' has " + std::to_string(info.channels) +
                        " channels; the effect takes mono or stereo (1 or 2 channels)");
    if (info.samplerate <= 0) throw UserError("input '" + path_ + "' has no valid sample rate");
    sampleRate_ = info.samplerate;
    channels_ = static_cast<unsigned>(info.channels);
    claimed_ = info.frames > 0 ? static_cast<std::uint64_t>(info.frames) : 0;
    // An MPEG stream's length is worked out from its first frames; anything else knows it.
    exact_ = (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG && info.frames != SF_COUNT_MAX;
    const int container = info.format & SF_FORMAT_TYPEMASK;
    // In compressed WAV the block is a codec's packet of many frames, not one frame.
    const int encoding = info.format & SF_FORMAT_SUBMASK;
    const bool framePerBlock =
        encoding <= SF_FORMAT_DOUBLE || encoding == SF_FORMAT_ULAW || encoding == SF_FORMAT_ALAW;
    if (((container == SF_FORMAT_WAV && framePerBlock) || container == SF_FORMAT_AIFF) &&
        promised > claimed_)
        throw UserError(truncatedMessage(path_, claimed_, promised));
}

AudioReader::~AudioReader() = default;

size_t AudioReader::read(std::vector<std::vector<float>>& channels, size_t frames) {
    if (ended_ || frames == 0) return 0;
    if (interleaved_.size() < frames * channels_) interleaved_.resize(frames * channels_);
    size_t got = 0;
    while (got < frames) {
        sf_count_t n = sf_readf_float(file_->sndfile.get(), interleaved_.data() + got * channels_,
                                      static_cast<sf_count_t>(frames - got));
        if (n <= 0) {
            ended_ = true;
            break;
        }
        got += static_cast<size_t>(n);
    }
    for (size_t c = 0; c < channels_; ++c) {
        float* dst = channels[c].data();
        for (size_t i = 0; i < got; ++i)
            dst[i] = interleaved_[i * channels_ + c];
    }
    read_ += got;
    if (ended_ && exact_ && read_ < claimed_)
        throw UserError(truncatedMessage(path_, read_, claimed_));
    return got;
}

Audio readAudioFile(const std::string& path, unsigned maxChannels) {
    AudioReader reader(path, maxChannels);
    Audio audio;
    audio.sampleRate = reader.sampleRate();
    audio.channels.resize(reader.channelCount());
    constexpr size_t kChunk = 8192;
    std::vector<std::vector<float>> block(reader.channelCount(), std::vector<float>(kChunk));
    while (size_t n = reader.read(block, kChunk))
        for (unsigned c = 0; c < reader.channelCount(); ++c)
            audio.channels[c].insert(audio.channels[c].end(), block[c].begin(),
                                     block[c].begin() + static_cast<long>(n));
    return audio;
}

void writeAudioFile(const std::string& path, const Audio& audio, const OutputFormat& format,
                    const std::string& protect) {
    AtomicFile out(path, protect);
    writeAudioFile(out, audio, format);
}

void writeAudioFile(AtomicFile& out, const Audio& audio, const OutputFormat& format) {
    AudioWriter writer(out, format, audio.sampleRate, audio.channelCount(), audio.frames(), true);
    writer.write(audio.channels, audio.frames());
    writer.finish();
    out.commit();
}

struct AudioWriter::File {
    std::unique_ptr<SNDFILE, SndfileCloser> sndfile;
};

AudioWriter::AudioWriter(AtomicFile& out, const OutputFormat& format, double sampleRate,
                         unsigned channels, std::uint64_t expectedFrames, bool lengthKnown,
                         std::uint64_t limit)
    : file_(std::make_unique<File>()), out_(out), format_(format), channels_(channels),
      limit_(limit) {
    const std::string& path = out.destination();
    sndfileFormat_ = containerFor(format, channels, expectedFrames, lengthKnown, path, limit);
    const int encoding = sndfileFormat_ & SF_FORMAT_SUBMASK;
    float_ = encoding == SF_FORMAT_FLOAT;
    bytesPerFrame_ = bytesPerSample(sndfileFormat_) * channels;
    SF_INFO info{};
    info.samplerate = static_cast<int>(sampleRate);
    info.channels = static_cast<int>(channels);
    info.format = sndfileFormat_;
    if (!sf_format_check(&info))
        throw UserError("cannot write '" + path + "' as " + format.description + " at " +
                        std::to_string(info.samplerate) + " Hz with " +
                        std::to_string(info.channels) + " channels; choose another --format");
    std::string openError;
    {
        std::lock_guard<std::mutex> lock(openMutex());
        file_->sndfile.reset(sf_open_fd(out.fd(), SFM_WRITE, &info, SF_FALSE));
        if (!file_->sndfile) openError = sf_strerror(nullptr);
    }
    if (!file_->sndfile) throw UserError("cannot write '" + path + "': " + openError);
    SNDFILE* f = file_->sndfile.get();
    if (!float_) sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE); // clip, not wrap
    const int container = sndfileFormat_ & SF_FORMAT_TYPEMASK;
    // The peak chunk carries the time of writing, so equal renders would differ; in float
    // WAV it is kept only as room for the header that finish() completes.
    if (container != SF_FORMAT_WAV) sf_command(f, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    if (container == SF_FORMAT_RF64) sf_command(f, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
}

AudioWriter::~AudioWriter() = default;

void AudioWriter::write(const std::vector<std::vector<float>>& channels, size_t frames) {
    const std::string& path = out_.destination();
    const int container = sndfileFormat_ & SF_FORMAT_TYPEMASK;
    constexpr size_t kChunk = 8192;
    if (interleaved_.size() < kChunk * channels_) interleaved_.resize(kChunk * channels_);
    for (size_t start = 0; start < frames; start += kChunk) {
        const size_t n = std::min(kChunk, frames - start);
        if ((container == SF_FORMAT_WAV || container == SF_FORMAT_AIFF) &&
            (written_ + n) * bytesPerFrame_ > limit_ - std::min(limit_, kHeaderRoom))
            throw UserError("output '" + path + "' grew past the 4 GiB a " +
                            (container == SF_FORMAT_WAV ? "WAV" : "AIFF") +
                            " file can hold at frame " + std::to_string(written_ + n) +
                            "; render to --format flac" +
                            (container == SF_FORMAT_AIFF ? " or wav" : "") + " instead");
        for (size_t i = 0; i < n; ++i)
            for (size_t c = 0; c < channels_; ++c) {
                float v = channels[c][start + i];
                if (!std::isfinite(v)) {
                    if (nonFinite_++ == 0) firstNonFinite_ = written_ + i;
                    if (!float_) v = 0.0f;
                }
                interleaved_[i * channels_ + c] = v;
            }
        if (sf_writef_float(file_->sndfile.get(), interleaved_.data(),
                            static_cast<sf_count_t>(n)) != static_cast<sf_count_t>(n)) {
            const int err = errno;
            std::string why = sf_strerror(file_->sndfile.get());
            if (why.empty() || why == "No Error.") why = err ? std::strerror(err) : "write failed";
            throw UserError("cannot write '" + path + "': " + why);
        }
        written_ += n;
    }
}

namespace {
// libsndfile writes 32-bit float WAV with a 16-byte format chunk, which readers that follow
// the format to the letter (sox) warn about: non-PCM formats carry a size field for their
// extension. RF64 gets the extensible format chunk, which sox warns about as well. Both
// become the plain float format with an empty extension; the peak chunk (and what the
// extensible form took) turns into padding, so the samples stay where they are.
void completeFloatWavHeader(int fd) {
    std::array<unsigned char, 512> h{};
    const ssize_t n = pread(fd, h.data(), h.size(), 0);
    if (n < 64 ||
        (std::memcmp(h.data(), "RIFF", 4) != 0 && std::memcmp(h.data(), "RF64", 4) != 0) ||
        std::memcmp(h.data() + 8, "WAVE", 4) != 0)
        return;
    std::vector<unsigned char> out(h.begin(), h.begin() + 12);
    size_t dataAt = 0;
    bool formatDone = false;
    for (size_t at = 12; at + 8 <= static_cast<size_t>(n);) {
        const unsigned char* chunk = h.data() + at;
        const std::uint32_t length = le32(chunk + 4);
        const size_t end = at + 8 + length + (length & 1);
        if (!std::memcmp(chunk, "data", 4)) {
            dataAt = at;
            break;
        }
        if (end > static_cast<size_t>(n)) return;
        if (!std::memcmp(chunk, "fmt ", 4)) {
            const unsigned tag = chunk[8] | chunk[9] << 8;
            const bool plain = tag == 3 && length == 16;
            const bool extensible =
                tag == 0xFFFE && length == 40 && chunk[8 + 24] == 3 && chunk[8 + 25] == 0;
            if (!plain && !extensible) return;
            const unsigned char header[8] = {'f', 'm', 't', ' ', 18, 0, 0, 0};
            out.insert(out.end(), header, header + 8);
            out.insert(out.end(), chunk + 8, chunk + 24);
            out[out.size() - 16] = 3; // IEEE float
            out[out.size() - 15] = 0;
            out.push_back(0); // the extension is empty
            out.push_back(0);
            formatDone = true;
        } else if (std::memcmp(chunk, "PEAK", 4) != 0) {
            out.insert(out.end(), chunk, static_cast<const unsigned char*>(h.data() + end));
        }
        at = end;
    }
    if (!formatDone || dataAt == 0 || out.size() + 8 > dataAt) return;
    const std::uint32_t junk = static_cast<std::uint32_t>(dataAt - out.size() - 8);
    const unsigned char header[8] = {'J', 'U', 'N', 'K', static_cast<unsigned char>(junk), 0, 0, 0};
    out.insert(out.end(), header, header + 8);
    out.resize(dataAt, 0);
    if (pwrite(fd, out.data(), out.size(), 0) < 0) return; // the first header still stands
}
} // namespace

void AudioWriter::finish() {
    const std::string& path = out_.destination();
    if (sf_close(file_->sndfile.release()) != 0)
        throw UserError("cannot finish writing '" + path + "': " + std::strerror(errno));
    const int container = sndfileFormat_ & SF_FORMAT_TYPEMASK;
    if (float_ && (container == SF_FORMAT_WAV || container == SF_FORMAT_RF64) && !out_.direct())
        completeFloatWavHeader(out_.fd());
}

std::string AudioWriter::writtenAs() const {
    char magic[4] = {};
    if ((sndfileFormat_ & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64 && !out_.direct() &&
        pread(out_.fd(), magic, 4, 0) == 4 && !std::memcmp(magic, "RF64", 4))
        return format_.description.substr(0, format_.description.size() - 3) + "RF64";
    return format_.description;
}

} // namespace vrell
