// libsndfile reading and writing.
#include "AudioFile.h"

#include "AtomicFile.h"
#include "AudioHeaders.h"
#include "AudioStreams.h"
#include "Errors.h"
#include "StandardError.h"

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

namespace {
// Whether the last page of an Ogg file ends the file and carries the end-of-stream flag.
bool endsWithOggEndOfStream(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return true; // nothing to say
    const auto size = static_cast<std::uint64_t>(st.st_size);
    std::vector<unsigned char> tail(static_cast<size_t>(std::min<std::uint64_t>(size, 1 << 16)));
    const auto at = static_cast<off_t>(size - tail.size());
    if (pread(fd, tail.data(), tail.size(), at) != static_cast<ssize_t>(tail.size())) return true;
    // From the end back, the first page that fits is the last; "OggS" inside a packet
    // makes no page that ends exactly at the end of the file.
    for (size_t i = tail.size() >= 27 ? tail.size() - 27 : 0; i + 27 <= tail.size(); --i) {
        const unsigned char* p = tail.data() + i;
        if (!std::memcmp(p, "OggS", 4) && i + 27 + p[26] <= tail.size()) {
            size_t end = i + 27 + p[26];
            for (unsigned s = 0; s < p[26]; ++s)
                end += p[27 + s];
            if (end == tail.size()) return (p[5] & 0x04) != 0;
        }
        if (i == 0) break;
    }
    return false;
}

// Formats libsndfile reads whose headers may run past the first bytes (a FLAC's cover
// picture), so that those alone do not tell them apart from garbage.
bool knownContainer(const std::vector<unsigned char>& head) {
    static const char* const magics[] = {"fLaC", "OggS", "ID3", "caff", "riff", ".snd", "FORM"};
    for (const char* m : magics)
        if (head.size() >= std::strlen(m) && !std::memcmp(head.data(), m, std::strlen(m)))
            return true;
    return false;
}
} // namespace

struct AudioReader::File {
    std::unique_ptr<InputStream> stream; // a pipe read as it comes
    std::unique_ptr<SNDFILE, SndfileCloser> sndfile;
};

namespace {
// The input's descriptor, and whether it is a regular file (which libsndfile reads itself).
int openInput(const std::string& path, bool& regular) {
    int fd = -1;
    if (path == "-") {
        // Checked before anything is opened, which could otherwise become descriptor 0.
        if (fcntl(STDIN_FILENO, F_GETFD) < 0)
            throw UserError("standard input is closed; pipe a file in (vrell render - OUT < "
                            "in.wav) or give its name");
        fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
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
    struct stat st {};
    regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    return fd;
}
} // namespace

AudioReader::AudioReader(const std::string& path, unsigned maxChannels)
    : file_(std::make_unique<File>()), path_(path == "-" ? "standard input" : path) {
    bool regular = false;
    int fd = openInput(path, regular);
    const std::string name = path == "-" ? path_ : "input '" + path_ + "'";
    // A stream (a pipe, a FIFO, /dev/fd/N of a process substitution, a device) is read as
    // it comes when it is WAV or AIFF; anything else is told apart from garbage by its first
    // bytes, then collected in a temporary file, as libsndfile reads those formats by seeking.
    std::vector<unsigned char> head;
    if (!regular) {
        file_->stream = std::make_unique<InputStream>(fd, name);
        head = file_->stream->begin();
        if (head.empty())
            throw UserError(name + " is empty; give a WAV, AIFF, FLAC, MP3 or Ogg file");
        if (!isWavOrAiff(head.data(), head.size())) {
            std::string why;
            if (!file_->stream->recognised(why) && !knownContainer(head))
                throw UserError(name + " is not audio vrell can read (" + why +
                                "); give a WAV, AIFF, FLAC, MP3 or Ogg file");
            fd = file_->stream->spool();
            file_->stream.reset();
            regular = true;
        }
    } else {
        head.resize(65536);
        const ssize_t n = pread(fd, head.data(), head.size(), 0);
        head.resize(static_cast<size_t>(std::max<ssize_t>(n, 0)));
    }
    const std::uint64_t promised = headerFrames(head.data(), head.size());
    SF_INFO info{};
    std::string openError;
    bool noted = false;
    {
        std::lock_guard<std::mutex> lock(openMutex());
        DecoderNotes notes;
        if (file_->stream) {
            file_->sndfile.reset(file_->stream->open(info, openError));
        } else {
            file_->sndfile.reset(sf_open_fd(fd, SFM_READ, &info, SF_TRUE));
            if (!file_->sndfile) openError = sf_strerror(nullptr);
        }
        noted = notes.end();
    }
    if (!file_->sndfile) {
        if (!file_->stream) close(fd);
        throw UserError(name + " is not an audio file vrell can read (" + openError +
                        "); give a WAV, AIFF, FLAC, MP3 or Ogg file");
    }
    if (file_->stream) file_->stream->headerParsed();
    if (info.channels < 1 || static_cast<unsigned>(info.channels) > maxChannels)
        throw UserError("input '" + path_ + "' has " + std::to_string(info.channels) +
                        " channels; the effect takes mono or stereo (1 or 2 channels)");
    if (info.samplerate <= 0) throw UserError("input '" + path_ + "' has no valid sample rate");
    sampleRate_ = info.samplerate;
    channels_ = static_cast<unsigned>(info.channels);
    claimed_ = info.frames > 0 ? static_cast<std::uint64_t>(info.frames) : 0;
    // An MPEG stream's length is worked out from its first frames; anything else knows it.
    mpeg_ = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
    exact_ = !mpeg_ && info.frames != SF_COUNT_MAX;
    decoderNoted_ = mpeg_ && noted;
    // libsndfile takes an Ogg stream's length from its last page, so a cut one looks whole.
    oggUnfinished_ = !file_->stream && (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG &&
                     !endsWithOggEndOfStream(fd);
    if (file_->stream) {
        // Nothing shortens a stream's header to what arrives: what it promises is checked
        // at its end, and a placeholder promises nothing.
        exact_ = promised != 0;
        claimed_ = exact_ ? claimed_ : 0;
        return;
    }
    const int container = info.format & SF_FORMAT_TYPEMASK;
    // In compressed WAV the block is a codec's packet of many frames, not one frame.
    const int encoding = info.format & SF_FORMAT_SUBMASK;
    const bool framePerBlock =
        encoding <= SF_FORMAT_DOUBLE || encoding == SF_FORMAT_ULAW || encoding == SF_FORMAT_ALAW;
    // libsndfile shortens a file's length to what it holds: a header that promised more,
    // and is no placeholder (see headerFrames), belongs to a file that was cut short.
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
        sf_count_t n = 0;
        if (mpeg_) {
            DecoderNotes notes;
            n = sf_readf_float(file_->sndfile.get(), interleaved_.data() + got * channels_,
                               static_cast<sf_count_t>(frames - got));
            decoderNoted_ = notes.end() || decoderNoted_;
        } else {
            n = sf_readf_float(file_->sndfile.get(), interleaved_.data() + got * channels_,
                               static_cast<sf_count_t>(frames - got));
        }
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
    if (ended_ && file_->stream && file_->stream->failure())
        throw UserError("cannot read input '" + path_ +
                        "': " + std::strerror(file_->stream->failure()));
    if (ended_ && exact_ && read_ < claimed_)
        throw UserError(truncatedMessage(path_, read_, claimed_));
    if (ended_) damage_ = describeDamage();
    return got;
}

std::string AudioReader::describeDamage() const {
    const std::string name = "input '" + path_ + "'";
    // An MP3's length is an estimate, good to a few percent unless the stream breaks off.
    if (mpeg_ && claimed_ > 0 && read_ < claimed_ / 4 * 3)
        return name + " is damaged or cut short: it gave " + std::to_string(read_) +
               " of the about " + std::to_string(claimed_) + " frames its MP3 header promises" +
               (decoderNoted_ ? ", and the decoder reported a broken stream" : "") +
               "; only what was decoded was rendered";
    if (mpeg_ && decoderNoted_)
        return name + " is damaged: the MP3 decoder skipped data it could not read, so the "
                      "render may have gaps";
    if (oggUnfinished_)
        return name + " ends without the page that closes an Ogg stream: it was cut short, " +
               "and only its " + std::to_string(read_) + " frames were rendered";
    return {};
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
    std::unique_ptr<OutputStream> stream; // a pipe written as it goes
    std::unique_ptr<SNDFILE, SndfileCloser> sndfile;
};

AudioWriter::AudioWriter(AtomicFile& out, const OutputFormat& format, double sampleRate,
                         unsigned channels, std::uint64_t expectedFrames, bool lengthKnown,
                         std::uint64_t limit)
    : file_(std::make_unique<File>()), out_(out), format_(format), channels_(channels),
      limit_(limit), sampleRate_(sampleRate), expected_(expectedFrames), lengthKnown_(lengthKnown) {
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
    const int container = sndfileFormat_ & SF_FORMAT_TYPEMASK;
    // WAV and AIFF go down a pipe as they are rendered, their header first: with the length
    // the input promises, or "until the end". FLAC, whose header libFLAC completes at the
    // end, is collected and sent whole.
    if (out.spooled() && container != SF_FORMAT_FLAC) {
        out.streamThrough();
        file_->stream =
            std::make_unique<OutputStream>(out.fd(), path, expectedFrames, bytesPerFrame_,
                                           lengthKnown, float_ && container != SF_FORMAT_AIFF);
    }
    std::string openError;
    {
        std::lock_guard<std::mutex> lock(openMutex());
        if (file_->stream) {
            file_->sndfile.reset(file_->stream->open(info, openError));
        } else {
            file_->sndfile.reset(sf_open_fd(out.fd(), SFM_WRITE, &info, SF_FALSE));
            if (!file_->sndfile) openError = sf_strerror(nullptr);
        }
    }
    if (!file_->sndfile) throw UserError("cannot write '" + path + "': " + openError);
    SNDFILE* f = file_->sndfile.get();
    if (!float_) sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE); // clip, not wrap
    // The peak chunk carries the time of writing, so equal renders would differ; in float
    // WAV it is kept only as room for the header that finish() completes.
    if (container != SF_FORMAT_WAV) sf_command(f, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    if (container == SF_FORMAT_RF64 && !file_->stream)
        sf_command(f, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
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
            const int err = file_->stream ? file_->stream->failure() : errno;
            std::string why = sf_strerror(file_->sndfile.get());
            if (why.empty() || why == "No Error." || file_->stream)
                why = err ? std::strerror(err) : "write failed";
            if (out_.spooled())
                throw UserError("cannot collect what goes to '" + path +
                                "' in the temporary folder '" + temporaryFolder() + "': " + why +
                                "; set TMPDIR to a folder with room, or write to a file");
            throw UserError("cannot write '" + path + "': " + why);
        }
        written_ += n;
        if (file_->stream) file_->stream->release();
        struct stat st {};
        if (out_.spooled() && fstat(out_.fd(), &st) == 0 &&
            static_cast<std::uint64_t>(st.st_size) > kSpoolLimit)
            throw UserError("'" + path + "' grew past the " + std::to_string(kSpoolLimit >> 30) +
                            " GiB vrell collects in the temporary folder '" + temporaryFolder() +
                            "' before sending a " + format_.description +
                            " down a pipe; write it to a file, or choose WAV or AIFF, which are "
                            "sent as they are rendered");
    }
}

namespace {
// The stream header of FLAC with no audio: the marker and a STREAMINFO block whose total
// and checksum say "unknown", as libFLAC leaves them for a stream it cannot seek back on.
void writeEmptyFlac(AtomicFile& out, unsigned channels, double sampleRate, int format) {
    const unsigned bits = (format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 ? 16 : 24;
    const auto rate = static_cast<std::uint32_t>(sampleRate);
    unsigned char h[42] = {'f', 'L', 'a', 'C', 0x80, 0, 0, 34, 0x10, 0, 0x10, 0};
    // 20 bits of rate, 3 of channels - 1, 5 of bits - 1, then 36 bits of total (0).
    h[18] = static_cast<unsigned char>(rate >> 12);
    h[19] = static_cast<unsigned char>(rate >> 4);
    h[20] = static_cast<unsigned char>((rate & 0xF) << 4 | (channels - 1) << 1 | (bits - 1) >> 4);
    h[21] = static_cast<unsigned char>(((bits - 1) & 0xF) << 4);
    writeAll(out.fd(), reinterpret_cast<const char*>(h), sizeof h, out.destination());
}

void completeFloatWavHeader(int fd) {
    std::vector<unsigned char> h(512);
    const ssize_t n = pread(fd, h.data(), h.size(), 0);
    if (n < 64) return;
    h.resize(static_cast<size_t>(n));
    if (!plainFloatWavHeader(h)) return;
    if (pwrite(fd, h.data(), h.size(), 0) < 0) return; // the first header still stands
}
} // namespace

void AudioWriter::finish() {
    const std::string& path = out_.destination();
    if (sf_close(file_->sndfile.release()) != 0) {
        const std::string why = std::strerror(errno);
        if (out_.spooled())
            throw UserError("cannot collect what goes to '" + path + "' in the temporary folder '" +
                            temporaryFolder() + "': " + why +
                            "; set TMPDIR to a folder with room, or write to a file");
        throw UserError("cannot finish writing '" + path + "': " + why);
    }
    const int container = sndfileFormat_ & SF_FORMAT_TYPEMASK;
    if (file_->stream) {
        file_->stream->release(); // only the header, when there was no audio
        if (file_->stream->failure())
            throw UserError("cannot write '" + path +
                            "': " + std::strerror(file_->stream->failure()));
        if (lengthKnown_ && written_ != expected_)
            throw UserError("'" + path + "' was sent with a header for " +
                            std::to_string(expected_) + " frames, but " + std::to_string(written_) +
                            " followed");
    }
    // libFLAC writes nothing at all for no audio; an empty stream is its header alone.
    if (container == SF_FORMAT_FLAC && written_ == 0)
        writeEmptyFlac(out_, channels_, sampleRate_, sndfileFormat_);
    if (float_ && (container == SF_FORMAT_WAV || container == SF_FORMAT_RF64) && !out_.direct())
        completeFloatWavHeader(out_.fd());
}

std::string AudioWriter::writtenAs() const {
    char magic[4] = {};
    if (file_->stream && (sndfileFormat_ & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64)
        return format_.description.substr(0, format_.description.size() - 3) + "RF64";
    if ((sndfileFormat_ & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64 && !out_.direct() &&
        pread(out_.fd(), magic, 4, 0) == 4 && !std::memcmp(magic, "RF64", 4))
        return format_.description.substr(0, format_.description.size() - 3) + "RF64";
    return format_.description;
}

} // namespace vrell
