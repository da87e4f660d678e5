// Audio through streams that cannot seek (pipes, standard input and output, devices), for
// libsndfile through its virtual I/O. WAV and AIFF pass through as they come: their headers
// allow a length not known yet. Other formats, which libsndfile reads only by seeking, are
// checked from their first bytes and then collected in a temporary file of at most
// kSpoolLimit bytes.
#pragma once

#include <cstdint>
#include <sndfile.h>
#include <string>
#include <vector>

namespace vrell {

// The most of a piped FLAC, Ogg or MP3 stream kept in the temporary folder.
constexpr std::uint64_t kSpoolLimit = 4ull << 30;

// $TMPDIR, else /tmp: where streams are collected.
std::string temporaryFolder();

// Bytes from a stream, for libsndfile to read from as if it were a file: while the header is
// parsed what was read is kept, so that libsndfile may seek back; after headerParsed() the
// audio goes through once, forwards only.
class InputStream {
  public:
    InputStream(int fd, std::string name); // takes the descriptor
    ~InputStream();
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    // The first bytes (up to 64 KiB, fewer when the stream ends); throws UserError when it
    // cannot be read.
    const std::vector<unsigned char>& begin();
    // Opens the stream with libsndfile; null when it does not read it (`error` says why).
    SNDFILE* open(SF_INFO& info, std::string& error);
    // Opens the bytes of begin() alone, closed again: can libsndfile tell what it is?
    bool recognised(std::string& error) const;
    void headerParsed();
    // The errno of a failed read, 0 if none.
    int failure() const { return error_; }
    // What was read and the rest of the stream in an unnamed temporary file (at its start),
    // whose descriptor the caller owns. Throws UserError naming the folder, also when the
    // stream holds more than `limit` bytes.
    int spool(std::uint64_t limit = kSpoolLimit);

    // libsndfile's callbacks.
    sf_count_t length() const;
    sf_count_t seek(sf_count_t offset, int whence);
    sf_count_t read(void* to, sf_count_t bytes);
    sf_count_t tell() const { return static_cast<sf_count_t>(pos_); }

  private:
    void fill(std::uint64_t until);

    int fd_;
    std::string name_;
    std::vector<unsigned char> kept_; // the bytes read last, ending at taken_
    std::uint64_t taken_ = 0;         // read from the descriptor so far
    std::uint64_t pos_ = 0;           // where libsndfile is
    std::uint64_t audioAt_ = 0;       // where the audio starts, when the first bytes say
    bool keeping_ = true;
    bool ended_ = false;
    bool probing_ = false; // only kept_ exists (recognised())
    int error_ = 0;
};

// What libsndfile writes, sent to a stream in order. The header, which libsndfile fills in
// at the end, is held back with the first audio and sent by release() with its lengths set
// to what will follow (or to "until the end" when that is not known); libsndfile's later
// rewrites of what was sent are dropped.
class OutputStream {
  public:
    OutputStream(int fd, std::string name, std::uint64_t frames, std::uint64_t bytesPerFrame,
                 bool known, bool plainFloat);
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    SNDFILE* open(SF_INFO& info, std::string& error);
    // Sends what is held. Throws UserError when it cannot.
    void release();
    int failure() const { return error_; }

    sf_count_t length() const { return static_cast<sf_count_t>(end_); }
    sf_count_t seek(sf_count_t offset, int whence);
    sf_count_t write(const void* from, sf_count_t bytes);
    sf_count_t tell() const { return static_cast<sf_count_t>(pos_); }

  private:
    bool send(const unsigned char* data, size_t size);

    int fd_;
    std::string name_;
    std::uint64_t frames_, bytesPerFrame_;
    bool known_, plainFloat_;
    std::vector<unsigned char> held_; // from offset 0, until released
    bool released_ = false;
    std::uint64_t sent_ = 0;
    std::uint64_t pos_ = 0;
    std::uint64_t end_ = 0;
    int error_ = 0;
};

} // namespace vrell
