// libsndfile's virtual I/O over pipes, and the capped spool for the formats that need a file.
#include "host/files/AudioStreams.h"

#include "host/Errors.h"
#include "host/files/AtomicFile.h"
#include "host/files/AudioHeaders.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unistd.h>

namespace vrell {
namespace {
// Lets libsndfile read from and write to descriptors that cannot seek, by keeping just enough
// bytes in memory to answer its seeks around the header. On input, begin() reads the first bytes,
// then either open() and headerParsed() lead to a single forward pass, or spool() copies the whole
// stream to a temporary file. On output, writes collect in held_ until release() patches the
// header and sends it, after which new bytes go straight out. Both classes track libsndfile's
// position (pos_) apart from the descriptor's real progress (taken_ or sent_), and read() and
// write() reconcile the two.
constexpr size_t kBeginBytes = 1 << 16;
// Kept while libsndfile reads the header: enough for the chunks before the audio, and for a
// short stream whole (libsndfile looks for chunks after the audio and comes back).
constexpr std::uint64_t kKeepLimit = 16u << 20;
// A stream's length is not known; libsndfile is told it is longer than any header says,
// so that it takes the header's lengths as they are.
constexpr sf_count_t kUnknownLength = std::numeric_limits<sf_count_t>::max() / 4;

template <class T> T* self(void* user) {
    return static_cast<T*>(user);
}

// The user pointer is the InputStream passed to sf_open_virtual(), so that object must outlive the
// SNDFILE. Writing reports 0 bytes, as this side only reads.
SF_VIRTUAL_IO inputCallbacks() {
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* u) { return self<InputStream>(u)->length(); };
    io.seek = [](sf_count_t o, int w, void* u) { return self<InputStream>(u)->seek(o, w); };
    io.read = [](void* p, sf_count_t n, void* u) { return self<InputStream>(u)->read(p, n); };
    io.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };
    io.tell = [](void* u) { return self<InputStream>(u)->tell(); };
    return io;
}

SF_VIRTUAL_IO outputCallbacks() {
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* u) { return self<OutputStream>(u)->length(); };
    io.seek = [](sf_count_t o, int w, void* u) { return self<OutputStream>(u)->seek(o, w); };
    io.read = [](void*, sf_count_t, void*) -> sf_count_t { return 0; };
    io.write = [](const void* p, sf_count_t n, void* u) {
        return self<OutputStream>(u)->write(p, n);
    };
    io.tell = [](void* u) { return self<OutputStream>(u)->tell(); };
    return io;
}
} // namespace

// A TMPDIR that is set but empty counts as unset.
std::string temporaryFolder() {
    const char* env = std::getenv("TMPDIR");
    return env && *env ? env : "/tmp";
}

InputStream::InputStream(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

// The probe made by recognised() carries -1 and has nothing to close.
InputStream::~InputStream() {
    if (fd_ >= 0) close(fd_);
}

// `until` is an offset from the start of the stream. Requests are at least 4096 bytes, so up to
// 4095 bytes more than asked for may end up in kept_.
void InputStream::fill(std::uint64_t until) {
    while (!ended_ && taken_ < until) {
        const size_t at = kept_.size();
        const size_t want = static_cast<size_t>(std::max<std::uint64_t>(until - taken_, 4096));
        kept_.resize(at + want);
        const ssize_t n = ::read(fd_, kept_.data() + at, want);
        // Shrinks to what really arrived, also after an interrupted or failed read, so that kept_
        // still ends at taken_.
        kept_.resize(at + static_cast<size_t>(std::max<ssize_t>(n, 0)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ended_ = true;
            if (n < 0) error_ = errno;
            break;
        }
        taken_ += static_cast<std::uint64_t>(n);
    }
}

// The returned reference is to kept_ itself, which headerParsed() trims and spool() empties. A
// read error throws even if some bytes arrived before it.
const std::vector<unsigned char>& InputStream::begin() {
    fill(kBeginBytes);
    audioAt_ = audioOffset(kept_.data(), kept_.size());
    if (error_) throw UserError("cannot read " + name_ + ": " + std::strerror(error_));
    return kept_;
}

// A probe reports its true size because nothing follows its bytes.
sf_count_t InputStream::length() const {
    return probing_ ? static_cast<sf_count_t>(kept_.size()) : kUnknownLength;
}

// Moves only pos_; no byte is read or dropped here. A negative target is refused and leaves the
// position alone.
sf_count_t InputStream::seek(sf_count_t offset, int whence) {
    std::int64_t target = offset;
    if (whence == SEEK_CUR) target += static_cast<std::int64_t>(pos_);
    if (whence == SEEK_END) target += length();
    if (target < 0) return -1;
    pos_ = static_cast<std::uint64_t>(target); // read() gets there
    return target;
}

sf_count_t InputStream::read(void* to, sf_count_t bytes) {
    auto* out = static_cast<unsigned char*>(to);
    const std::uint64_t keptAt = taken_ - kept_.size();
    // Bytes before keptAt have been let go and the descriptor cannot go back, so such a read
    // yields nothing.
    if (bytes <= 0 || pos_ < keptAt) return 0;
    // Past the start of the audio libsndfile looks for chunks that follow it, which a stream
    // could show only by being read whole: there is none, as far as it is told.
    if (keeping_ && audioAt_ && pos_ > audioAt_ &&
        pos_ + static_cast<std::uint64_t>(bytes) > taken_)
        return 0;
    // Reading ahead stops near kKeepLimit, so a header that asks for more gets a short read
    // instead of unbounded memory use.
    if (keeping_ && !probing_)
        fill(std::min<std::uint64_t>(pos_ + static_cast<std::uint64_t>(bytes), kKeepLimit));
    size_t done = 0;
    const auto wanted = static_cast<size_t>(bytes);
    if (pos_ < taken_) {
        const size_t from = static_cast<size_t>(pos_ - (taken_ - kept_.size()));
        done = std::min(wanted, kept_.size() - from);
        std::memcpy(out, kept_.data() + from, done);
        pos_ += done;
    }
    // While the header is parsed only kept bytes are handed out; going on to the descriptor here
    // would lose bytes libsndfile may seek back to.
    if (keeping_ || probing_) return static_cast<sf_count_t>(done);
    // Once the kept bytes are used up, the audio goes directly into the caller's buffer, and any
    // seek back finds nothing.
    if (pos_ >= taken_) kept_.clear();
    // Forwards only from here: a skip is read and dropped.
    unsigned char skip[4096];
    while (done < wanted && !ended_) {
        // If pos_ is 10000 ahead of taken_, full reads of 4096, 4096 and 1808 bytes are dropped
        // before the first one lands in `out`.
        const bool skipping = pos_ > taken_;
        const size_t want =
            skipping ? static_cast<size_t>(std::min<std::uint64_t>(sizeof skip, pos_ - taken_))
                     : wanted - done;
        const ssize_t n = ::read(fd_, skipping ? skip : out + done, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ended_ = true;
            if (n < 0) error_ = errno;
            break;
        }
        taken_ += static_cast<std::uint64_t>(n);
        // Skipped bytes advance taken_ alone, until it catches up with pos_.
        if (!skipping) {
            done += static_cast<size_t>(n);
            pos_ += static_cast<std::uint64_t>(n);
        }
    }
    return static_cast<sf_count_t>(done);
}

SNDFILE* InputStream::open(SF_INFO& info, std::string& error) {
    static SF_VIRTUAL_IO io = inputCallbacks();
    SNDFILE* f = sf_open_virtual(&io, SFM_READ, &info, this);
    if (!f) error = sf_strerror(nullptr);
    return f;
}

// Works on a copy, so this stream's position and kept bytes do not change. With ended_ set, fill()
// never touches the -1 descriptor. Call begin() first, or there is nothing to probe.
bool InputStream::recognised(std::string& error) const {
    InputStream probe(-1, name_);
    probe.kept_ = kept_;
    probe.taken_ = kept_.size();
    probe.ended_ = true;
    probe.probing_ = true;
    SF_INFO info{};
    SNDFILE* f = probe.open(info, error);
    if (f) sf_close(f);
    return f != nullptr;
}

// Drops the bytes before pos_ but keeps those read beyond it, which are the first audio. With
// 65536 bytes kept and pos_ at 44, 65492 remain and read() serves them before the descriptor.
void InputStream::headerParsed() {
    const std::uint64_t keptAt = taken_ - kept_.size();
    if (pos_ > keptAt)
        kept_.erase(kept_.begin(), kept_.begin() + static_cast<long>(std::min<std::uint64_t>(
                                                       pos_ - keptAt, kept_.size())));
    keeping_ = false;
}

// The copy starts with kept_, so it is complete only if headerParsed() has not trimmed that yet.
int InputStream::spool(std::uint64_t limit) {
    const std::string folder = temporaryFolder();
    const int fd = anonymousTemporaryFile(name_);
    // Closing the unnamed file also removes it. The reason is put into `why` before close() can
    // change errno.
    auto fail = [&](const std::string& why) {
        close(fd);
        throw UserError("cannot keep " + name_ + " in the temporary folder '" + folder +
                        "': " + why);
    };
    std::uint64_t written = 0;
    std::vector<unsigned char> buffer(1 << 16);
    for (bool first = true;; first = false) {
        size_t size = 0;
        const unsigned char* data = buffer.data();
        if (first) {
            size = kept_.size();
            data = kept_.data();
        } else {
            const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw UserError("cannot read " + name_ + ": " + std::strerror(errno));
            if (n == 0) break;
            size = static_cast<size_t>(n);
        }
        // Checked before writing, so the temporary file never grows beyond the limit.
        if (written + size > limit)
            fail("it holds more than the " + std::to_string(limit >> 20) +
                 " MiB vrell keeps of a stream in a format that is read from a file (FLAC, "
                 "Ogg, MP3 ...); give the file by name, or pipe WAV or AIFF, which pass "
                 "through");
        // write() may take only part of the block, so it goes on from `off`.
        for (size_t off = 0; off < size;) {
            const ssize_t n = ::write(fd, data + off, size - off);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0)
                fail(std::string(std::strerror(errno)) +
                     "; set TMPDIR to a folder with room, or give the file by name");
            off += static_cast<size_t>(n);
        }
        written += size;
    }
    kept_.clear();
    // Rewinds, so that the new owner of the descriptor reads from the first byte.
    if (lseek(fd, 0, SEEK_SET) != 0) fail(std::strerror(errno));
    return fd;
}

// The descriptor is borrowed: this class has no destructor and does not close it.
OutputStream::OutputStream(int fd, std::string name, std::uint64_t frames,
                           std::uint64_t bytesPerFrame, bool known, bool plainFloat)
    : fd_(fd), name_(std::move(name)), frames_(frames), bytesPerFrame_(bytesPerFrame),
      known_(known), plainFloat_(plainFloat) {}

SNDFILE* OutputStream::open(SF_INFO& info, std::string& error) {
    static SF_VIRTUAL_IO io = outputCallbacks();
    SNDFILE* f = sf_open_virtual(&io, SFM_WRITE, &info, this);
    if (!f) error = sf_strerror(nullptr);
    return f;
}

// SEEK_END counts from the furthest byte written, whether it is still held or already sent.
sf_count_t OutputStream::seek(sf_count_t offset, int whence) {
    std::int64_t target = offset;
    if (whence == SEEK_CUR) target += static_cast<std::int64_t>(pos_);
    if (whence == SEEK_END) target += static_cast<std::int64_t>(end_);
    if (target < 0) return -1;
    pos_ = static_cast<std::uint64_t>(target);
    return target;
}

// sent_ grows with each partial write, so it stays right even when a later one fails.
bool OutputStream::send(const unsigned char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error_ = errno;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
        sent_ += static_cast<std::uint64_t>(n);
    }
    return true;
}

sf_count_t OutputStream::write(const void* from, sf_count_t bytes) {
    const auto* data = static_cast<const unsigned char*>(from);
    const auto size = static_cast<size_t>(bytes);
    if (!released_) {
        // Grows only when needed, so going back to rewrite the header does not cut off audio held
        // after it; a gap is filled with zeros.
        if (held_.size() < pos_ + size) held_.resize(pos_ + size);
        std::memcpy(held_.data() + pos_, data, size);
    } else if (pos_ >= sent_) {
        // libsndfile writes on where it stopped; a gap cannot be sent.
        if (pos_ > sent_ || !send(data, size)) return 0;
    } // else: a rewrite of what the reader already has, which it cannot take back
    // Rewrites of sent bytes also count as written, so libsndfile sees no error when it updates
    // its header at the end.
    pos_ += size;
    end_ = std::max(end_, pos_);
    return bytes;
}

// The header must be complete in held_ by now, since nothing sent can be patched. Sending brings
// sent_ to the held size, which is where libsndfile's next write has to continue. A second call
// does nothing, even if the first one threw.
void OutputStream::release() {
    if (released_) return;
    released_ = true;
    if (plainFloat_) plainFloatWavHeader(held_);
    setHeaderLengths(held_, frames_, bytesPerFrame_, known_);
    if (!send(held_.data(), held_.size()))
        throw UserError("cannot write " + name_ + ": " + std::strerror(error_));
    held_.clear();
    held_.shrink_to_fit();
}

} // namespace vrell
