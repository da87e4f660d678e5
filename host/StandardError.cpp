// Descriptor 2 lent to decoders and taken back.
#include "host/StandardError.h"

#include <cstdio>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vrell {
namespace {
struct Shared {
    std::mutex mutex;
    int holders = 0; // calls in a decoder now
    std::uint64_t entries = 0;
    std::uint64_t soloTicket = 0; // the entry that found no other holder, 0 once one joins
    int saved = -1;               // the real standard error while lent out
    int notes = -1;               // the memory file it is lent to
};

Shared& shared() {
    static Shared s;
    return s;
}

std::uint64_t notesSize(int fd) {
    struct stat st {};
    return fd >= 0 && fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}
} // namespace

void printToStandardError(const std::string& text) {
    Shared& s = shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::fflush(stderr);
    const int fd = s.holders > 0 && s.saved >= 0 ? s.saved : STDERR_FILENO;
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break; // nowhere left to say it
        done += static_cast<size_t>(n);
    }
}

DecoderNotes::DecoderNotes() {
    Shared& s = shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    ticket_ = ++s.entries;
    if (s.holders++ == 0) {
        if (s.notes < 0) s.notes = memfd_create("vrell-decoder-notes", MFD_CLOEXEC);
        std::fflush(stderr);
        s.saved = s.notes >= 0 ? dup(STDERR_FILENO) : -1;
        if (s.saved >= 0) dup2(s.notes, STDERR_FILENO);
        s.soloTicket = ticket_;
    } else {
        s.soloTicket = 0;
    }
    before_ = notesSize(s.notes);
}

bool DecoderNotes::end() {
    if (ended_) return false;
    ended_ = true;
    Shared& s = shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::fflush(stderr);
    const bool noted = s.soloTicket == ticket_ && notesSize(s.notes) > before_;
    if (--s.holders == 0) {
        if (s.saved >= 0) {
            dup2(s.saved, STDERR_FILENO);
            close(s.saved);
            s.saved = -1;
        }
        if (s.notes >= 0 && ftruncate(s.notes, 0) == 0) lseek(s.notes, 0, SEEK_SET);
    }
    return noted;
}

DecoderNotes::~DecoderNotes() {
    end();
}

} // namespace vrell
