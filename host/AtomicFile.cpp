// Temporary-file-and-rename output.
#include "AtomicFile.h"

#include "Errors.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vrell {
namespace {
std::string directoryOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseName(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// mkstemp makes 0600 files; the finished file should get the user's usual permissions.
mode_t creationMode() {
    static mode_t mode;
    static std::once_flag once;
    std::call_once(once, [] {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    });
    return mode;
}
// Temporary paths kept where a signal handler can read them without locks or allocation.
constexpr int kSlots = 128;
constexpr size_t kPathMax = 4096;
char gTemporaryPaths[kSlots][kPathMax];
std::atomic<bool> gSlotUsed[kSlots];

int registerTemporary(const std::string& path) {
    if (path.size() >= kPathMax) return -1;
    for (int i = 0; i < kSlots; ++i) {
        bool expected = false;
        if (gSlotUsed[i].load(std::memory_order_relaxed) ||
            !gSlotUsed[i].compare_exchange_strong(expected, true, std::memory_order_acquire))
            continue;
        // Marked used before the path is complete: the handler then sees an empty or old
        // name at worst, and unlinking that is harmless as names are unique.
        std::memcpy(gTemporaryPaths[i], path.c_str(), path.size() + 1);
        return i;
    }
    return -1;
}

void unregisterTemporary(int slot) {
    if (slot >= 0) gSlotUsed[slot].store(false, std::memory_order_release);
}

extern "C" void removeTemporariesAndDie(int sig) {
    for (int i = 0; i < kSlots; ++i)
        if (gSlotUsed[i].load(std::memory_order_acquire) && gTemporaryPaths[i][0])
            unlink(gTemporaryPaths[i]);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}
} // namespace

void removeTemporaryFilesOnSignal() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        action.sa_handler = removeTemporariesAndDie;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, nullptr);
    }
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    if (a.empty() || b.empty()) return false;
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

AtomicFile::AtomicFile(std::string destination, const std::string& protect)
    : destination_(std::move(destination)) {
    if (destination_.empty() || destination_.back() == '/')
        throw UserError("output '" + destination_ +
                        "' is not a file name; give a path such as out.wav");
    if (!protect.empty() && sameFile(destination_, protect))
        throw UserError(
            "output '" + destination_ +
            "' is the input file; vrell never overwrites its input, choose another name");
    struct stat st {};
    if (stat(destination_.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw UserError("output '" + destination_ + "' is a directory; give a file name inside it");
    std::string dir = directoryOf(destination_);
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw UserError("cannot write '" + destination_ + "': directory '" + dir +
                        "' does not exist; create it first");
    std::string pattern = dir + "/." + baseName(destination_) + ".vrell-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = mkstemp(name.data());
    if (fd_ < 0)
        throw UserError("cannot write '" + destination_ + "' in directory '" + dir +
                        "': " + std::strerror(errno) + "; choose a writable directory");
    temporary_ = name.data();
    slot_ = registerTemporary(temporary_);
    fchmod(fd_, creationMode());
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) close(fd_);
    if (!committed_ && !temporary_.empty()) unlink(temporary_.c_str());
    unregisterTemporary(slot_);
}

int AtomicFile::releaseFd() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void AtomicFile::commit() {
    if (fd_ >= 0) {
        if (fsync(fd_) != 0 || close(fd_) != 0) {
            fd_ = -1;
            throw UserError("cannot finish writing '" + destination_ +
                            "': " + std::strerror(errno));
        }
        fd_ = -1;
    }
    if (rename(temporary_.c_str(), destination_.c_str()) != 0)
        throw UserError("cannot move the finished file onto '" + destination_ +
                        "': " + std::strerror(errno));
    committed_ = true;
    unregisterTemporary(slot_);
    slot_ = -1;
}

void writeTextFileAtomically(const std::string& path, const std::string& text,
                             const std::string& protect) {
    AtomicFile file(path, protect);
    writeText(file, text);
}

void writeText(AtomicFile& file, const std::string& text) {
    const std::string& path = file.destination();
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(file.fd(), p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw UserError("cannot write '" + path + "': " + std::strerror(errno));
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    file.commit();
}

} // namespace vrell
