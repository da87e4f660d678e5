// Output files appear whole or not at all: everything is written to a temporary file beside
// the destination (same directory, so the final rename cannot cross file systems) and renamed
// into place only when complete. An uncommitted file is removed when the object goes away.
//
// A file that is replaced keeps its mode, owner and group (the owner and group where the
// process may set them); one the user may not write is refused, as a shell's redirection does.
// Destinations that are not regular files are never replaced: "-" is standard output, and a
// FIFO, a device or a socket is written through, as cp does. What goes to a stream that cannot
// seek (a pipe, a terminal) is first collected in an unnamed temporary file and copied out
// when complete, so a reader sees the whole file or nothing. A symbolic link keeps pointing
// where it did: the file it leads to is the one replaced.
#pragma once

#include <string>
#include <sys/types.h>

namespace vrell {

struct TemporaryName;

class AtomicFile {
  public:
    // Creates the temporary file (or opens the device); throws UserError naming the
    // destination if its directory is missing or not writable, or if the destination is the
    // same file as `protect` (the input: it is never overwritten).
    explicit AtomicFile(std::string destination, const std::string& protect = {});
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // As given, for messages ("standard output" for "-").
    const std::string& destination() const { return destination_; }
    const std::string& temporaryPath() const { return temporary_; }
    // Where the content goes; it can seek and be read back unless the destination is a
    // device that is written directly.
    int fd() const { return fd_; }
    // True when the content is written straight to its destination (a device).
    bool direct() const { return direct_; }
    // True while the content is collected for a stream that cannot seek (a pipe).
    bool spooled() const { return throughFd_ >= 0 && !direct_; }
    // For content that can be sent in order (WAV and AIFF, whose headers come first): gives
    // up collecting a spooled destination, so that fd() is the stream itself and direct().
    void streamThrough();

    // The two halves of commit, so that files published together are all complete before
    // the first one appears: prepare() flushes and closes (a full disk shows here), publish()
    // renames the file into place or copies the collected stream out.
    void prepare();
    void publish();
    void commit() {
        prepare();
        publish();
    }

  private:
    void openThrough(const std::string& path);

    std::string destination_; // as given
    std::string target_;      // what is replaced or written: links resolved
    std::string temporary_;
    int fd_ = -1;
    int throughFd_ = -1; // the device, FIFO or standard output copied to at publish
    bool ownsThrough_ = false;
    bool direct_ = false;
    bool prepared_ = false;
    bool committed_ = false;
    TemporaryName* name_ = nullptr; // in the list that the signal handler cleans up
    // What the replaced file had, carried onto its replacement.
    bool replaces_ = false;
    mode_t mode_ = 0;
    uid_t owner_ = 0;
    gid_t group_ = 0;
};

// Installs handlers for every catchable signal that ends a process (SIGINT, SIGTERM, SIGPIPE,
// SIGXFSZ from a file-size limit, SIGUSR1 ...) that remove every temporary file still open and
// then let the signal do what it did before: an interrupted render leaves neither a
// half-written destination nor a stray temporary file. Signals already ignored stay ignored.
void removeTemporaryFilesOnSignal();

// True when both paths name one existing file (also through links or different spellings).
bool sameFile(const std::string& a, const std::string& b);

// Where a path would be written: symbolic links followed to the end, the directory made
// absolute and canonical. Works for files that do not exist yet.
std::string resolvedOutputPath(const std::string& path);

// "-", or another name of this process's standard output (/dev/stdout): messages then go to
// standard error, which keeps the output clean.
bool isStandardOutput(const std::string& path);

// An unnamed file in $TMPDIR (else /tmp), removed when closed; throws UserError saying why.
int anonymousTemporaryFile(const std::string& purpose);

// Writes all of the bytes or throws UserError naming `path`.
void writeAll(int fd, const char* data, size_t size, const std::string& path);

// Buffers small writes (the monitor's lines) into large ones.
class BufferedWriter {
  public:
    explicit BufferedWriter(AtomicFile& file) : file_(file) {}
    void append(const std::string& text);
    void flush();

  private:
    AtomicFile& file_;
    std::string buffer_;
};

// Writes all of text to the file and commits it.
void writeText(AtomicFile& file, const std::string& text);

// Writes text through an AtomicFile.
void writeTextFileAtomically(const std::string& path, const std::string& text,
                             const std::string& protect = {});

} // namespace vrell
