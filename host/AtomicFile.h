// Output files appear whole or not at all: everything is written to a temporary file beside
// the destination (same directory, so the final rename cannot cross file systems) and renamed
// into place only when complete. An uncommitted file is removed when the object goes away.
#pragma once

#include <string>

namespace vrell {

class AtomicFile {
  public:
    // Creates the temporary file; throws UserError naming the destination if its directory
    // is missing or not writable, or if the destination is the same file as `protect`
    // (the input: it is never overwritten).
    explicit AtomicFile(std::string destination, const std::string& protect = {});
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    const std::string& destination() const { return destination_; }
    const std::string& temporaryPath() const { return temporary_; }
    // The open descriptor of the temporary file; releaseFd() hands its ownership over.
    int fd() const { return fd_; }
    int releaseFd();

    // Renames the finished temporary file onto the destination.
    void commit();

  private:
    std::string destination_;
    std::string temporary_;
    int fd_ = -1;
    bool committed_ = false;
    int slot_ = -1; // in the registry that the signal handler cleans up
};

// Installs handlers for SIGINT, SIGTERM and SIGHUP that remove every temporary file still
// open and then end the process as the signal would have: an interrupted render leaves
// neither a half-written destination nor a stray temporary file.
void removeTemporaryFilesOnSignal();

// True when both paths name one existing file (also through links or different spellings).
bool sameFile(const std::string& a, const std::string& b);

// Writes all of text to the file and commits it.
void writeText(AtomicFile& file, const std::string& text);

// Writes text through an AtomicFile.
void writeTextFileAtomically(const std::string& path, const std::string& text,
                             const std::string& protect = {});

} // namespace vrell
