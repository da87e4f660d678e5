// WAV and AIFF headers, read and patched by hand where libsndfile has no call for it.
#include "host/files/AudioHeaders.h"

#include <algorithm>
#include <cstring>

namespace vrell {
namespace {
// Reads and patches the chunk lists of WAV, RF64 and AIFF headers held in memory. kindOf() picks
// the container from the first 12 bytes, and that choice sets the byte order and the chunk names
// looked for; the main walks then start at offset 12 and step over each body plus its pad byte.
// Two walks report where the audio starts and how many frames are promised; two others rewrite the
// header in place, one its lengths and one its format chunk. Nothing is kept between calls, so the
// caller must pass the bytes from the very start of the file.
std::uint32_t le32(const unsigned char* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint32_t be32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}
void putLe32(unsigned char* p, std::uint64_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void putLe64(unsigned char* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}
// The highest byte goes first: 0x7F000008 is stored as 7F 00 00 08.
void putBe32(unsigned char* p, std::uint64_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * (3 - i)));
}

enum class Kind { None, Wav, Rf64, Aiff };

// The size test comes before any comparison, so empty or short input gives None without h being
// read.
Kind kindOf(const unsigned char* h, size_t size) {
    if (size < 12) return Kind::None;
    if (!std::memcmp(h + 8, "WAVE", 4)) {
        if (!std::memcmp(h, "RIFF", 4)) return Kind::Wav;
        if (!std::memcmp(h, "RF64", 4)) return Kind::Rf64;
    }
    if (!std::memcmp(h, "FORM", 4) &&
        (!std::memcmp(h + 8, "AIFF", 4) || !std::memcmp(h + 8, "AIFC", 4)))
        return Kind::Aiff;
    return Kind::None;
}

// The streaming writers' "until the end": the last 16 MiB below 2 GiB and below 4 GiB.
constexpr std::uint64_t kBand = 16u << 20;
} // namespace

// Both ends of a band count: 0x80000000 - 0x1000000 is exactly 0x7F000000, so sox's AIFF figure
// matches only because the lower test is inclusive. 0x7EFFFFFF is still a real length.
bool isPlaceholderLength(std::uint64_t bytes) {
    for (const std::uint64_t mark : {0x80000000ull, 0x100000000ull})
        if (bytes <= mark && bytes >= mark - kBand) return true;
    return false;
}

bool isWavOrAiff(const unsigned char* header, size_t size) {
    return kindOf(header, size) != Kind::None;
}

std::uint64_t audioOffset(const unsigned char* h, size_t size) {
    const Kind kind = kindOf(h, size);
    if (kind == Kind::None) return 0;
    const bool aiff = kind == Kind::Aiff;
    for (size_t at = 12; at + 8 <= size;) {
        const unsigned char* id = h + at;
        const std::uint32_t length = aiff ? be32(id + 4) : le32(id + 4);
        if (!aiff && !std::memcmp(id, "data", 4)) return at + 8;
        // An SSND body opens with two 4-byte fields, offset and block size, so its samples start
        // 16 bytes in, not 8.
        if (aiff && !std::memcmp(id, "SSND", 4)) return at + 16;
        // The pad byte after an odd body is not part of its length: 5 bytes take 8 + 5 + 1 = 14.
        // The step is at least 8, so a zero length cannot stall the walk.
        at += 8 + static_cast<size_t>(length) + (length & 1);
    }
    return 0;
}

// RF64 yields 0 here because its real lengths are in the ds64 chunk. In WAV the format chunk has
// to come before the data chunk, or blockAlign is still 0 and no count is given.
std::uint64_t headerFrames(const unsigned char* h, size_t size) {
    const Kind kind = kindOf(h, size);
    if (kind != Kind::Wav && kind != Kind::Aiff) return 0;
    const bool wav = kind == Kind::Wav;
    std::uint32_t blockAlign = 0;
    std::uint64_t commFrames = 0;
    for (size_t at = 12; at + 8 <= size;) {
        const unsigned char* id = h + at;
        const std::uint32_t length = wav ? le32(id + 4) : be32(id + 4);
        if (wav && !std::memcmp(id, "fmt ", 4) && at + 22 <= size)
            blockAlign = id[20] | id[21] << 8;
        // Stereo 16-bit audio has blockAlign 4, so 176400 bytes promise 44100 frames. Testing
        // blockAlign first also avoids a division by zero.
        if (wav && !std::memcmp(id, "data", 4))
            return blockAlign && !isPlaceholderLength(length) ? length / blockAlign : 0;
        if (!wav && !std::memcmp(id, "COMM", 4) && at + 16 <= size) {
            commFrames = be32(id + 10);
            // Sample sizes round up to whole bytes: 2 channels of 20 bits make 2 * 3 = 6 bytes per
            // frame.
            const std::uint64_t bytesPerFrame = static_cast<std::uint64_t>(id[8] << 8 | id[9]) *
                                                (((id[14] << 8 | id[15]) + 7u) / 8);
            if (isPlaceholderLength(commFrames * bytesPerFrame)) return 0;
        }
        // Needed besides the COMM test, because a frame count rounds down: 0x7F000000 / 6 gives
        // 355117738 frames, or 2130706428 bytes, 4 below the band. The SSND length less its 8
        // field bytes is still the exact mark.
        if (!wav && !std::memcmp(id, "SSND", 4))
            return length >= 8 && isPlaceholderLength(length - 8) ? 0 : commFrames;
        at += 8 + static_cast<size_t>(length) + (length & 1);
    }
    return commFrames;
}

bool setHeaderLengths(std::vector<unsigned char>& header, std::uint64_t frames,
                      std::uint64_t bytesPerFrame, bool known) {
    const std::uint64_t dataBytes = frames * bytesPerFrame;
    unsigned char* h = header.data();
    const size_t size = header.size();
    const Kind kind = kindOf(h, size);
    if (kind == Kind::None) return false;
    const bool aiff = kind == Kind::Aiff;
    // AIFF takes sox's figures for "until the end", which AIFF readers know; WAV the
    // all-ones length.
    const std::uint64_t unknownBytes = aiff ? 0x7F000000u : 0xFFFFFFFFu;
    for (size_t at = 12; at + 8 <= size;) {
        unsigned char* id = h + at;
        const std::uint32_t length = aiff ? be32(id + 4) : le32(id + 4);
        // A chunk whose body runs past the buffer is not patched, which keeps the fact and ds64
        // writes in bounds.
        const bool last = at + 8 + length > size;
        if (!aiff && !std::memcmp(id, "fact", 4) && !last)
            putLe32(id + 8, known ? frames : 0xFFFFFFFFu);
        if (kind == Kind::Rf64 && !std::memcmp(id, "ds64", 4) && !last) {
            if (!known) putLe64(id + 8, ~0ull); // else set at the audio chunk, below
            putLe64(id + 16, known ? dataBytes : ~0ull);
            putLe64(id + 24, known ? frames : ~0ull);
        }
        if (!aiff && !std::memcmp(id, "data", 4)) {
            // End of the file if the audio chunk is the last one, pad byte included; the RIFF size
            // is this less the 8 bytes of tag and size.
            const std::uint64_t end = at + 8 + dataBytes + (dataBytes & 1);
            if (kind == Kind::Wav) {
                putLe32(h + 4, known ? end - 8 : 0xFFFFFFFFu);
                putLe32(id + 4, known ? dataBytes : 0xFFFFFFFFu);
            } else if (known) {
                // The RIFF size depends on where the audio chunk lies, so ds64 is looked up again
                // once that is known.
                for (size_t d = 12; d + 36 <= at; d += 8 + le32(h + d + 4))
                    if (!std::memcmp(h + d, "ds64", 4)) putLe64(h + d + 8, end - 8);
            }
            return true;
        }
        if (aiff && !std::memcmp(id, "COMM", 4) && at + 14 <= size)
            putBe32(id + 10, known ? frames : unknownBytes / (bytesPerFrame ? bytesPerFrame : 1));
        if (aiff && !std::memcmp(id, "SSND", 4)) {
            const std::uint64_t bytes = known ? dataBytes : unknownBytes;
            putBe32(h + 4, at + 16 + bytes + (bytes & 1) - 8);
            putBe32(id + 4, 8 + bytes);
            return true;
        }
        at += 8 + static_cast<size_t>(length) + (length & 1);
    }
    return false;
}

// Builds the new header in `out` and copies it over `h` only after the last check, so every false
// return leaves `h` as it was.
bool plainFloatWavHeader(std::vector<unsigned char>& h) {
    const size_t n = h.size();
    if (kindOf(h.data(), n) != Kind::Wav && kindOf(h.data(), n) != Kind::Rf64) return false;
    std::vector<unsigned char> out(h.begin(), h.begin() + 12);
    size_t dataAt = 0;
    bool formatDone = false;
    for (size_t at = 12; at + 8 <= n;) {
        const unsigned char* chunk = h.data() + at;
        const std::uint32_t length = le32(chunk + 4);
        const size_t end = at + 8 + length + (length & 1);
        if (!std::memcmp(chunk, "data", 4)) {
            dataAt = at;
            break;
        }
        if (end > n) return false;
        if (!std::memcmp(chunk, "fmt ", 4)) {
            const unsigned tag = chunk[8] | chunk[9] << 8;
            const bool plain = tag == 3 && length == 16;
            // The extensible form names its real format in the GUID at body offset 24; a leading
            // 3, 0 there means float.
            const bool extensible =
                tag == 0xFFFE && length == 40 && chunk[8 + 24] == 3 && chunk[8 + 25] == 0;
            if (!plain && !extensible) return false;
            const unsigned char header[8] = {'f', 'm', 't', ' ', 18, 0, 0, 0};
            out.insert(out.end(), header, header + 8);
            out.insert(out.end(), chunk + 8, chunk + 24);
            out[out.size() - 16] = 3; // IEEE float
            out[out.size() - 15] = 0;
            out.push_back(0); // the extension is empty
            out.push_back(0);
            formatDone = true;
        } else if (std::memcmp(chunk, "PEAK", 4) != 0) {
            out.insert(out.end(), chunk, chunk + (end - at));
        }
        at = end;
    }
    // Room for the JUNK chunk's own 8 bytes must remain before the data chunk.
    if (!formatDone || dataAt == 0 || out.size() + 8 > dataAt) return false;
    // For example, with the data chunk at 72 and 50 bytes rebuilt, junk is 72 - 50 - 8 = 14, and
    // 50 + 8 + 14 leads back to 72.
    const std::uint32_t junk = static_cast<std::uint32_t>(dataAt - out.size() - 8);
    const unsigned char header[8] = {'J', 'U', 'N', 'K', static_cast<unsigned char>(junk), 0, 0, 0};
    out.insert(out.end(), header, header + 8);
    out.resize(dataAt, 0);
    std::copy(out.begin(), out.end(), h.begin());
    return true;
}

} // namespace vrell
