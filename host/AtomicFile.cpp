// Temporary-file-and-rename output.
#include "AtomicFile.h"

#include "Errors.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vrell {
namespace {
// Sends output to a temporary file that is renamed onto its destination, or to an existing stream
// or device. The constructor makes the choice: a name that is new or a regular file gets a hidden
// temporary beside the resolved target, while "-" and special files go through openThrough, either
// directly or by way of a spool. Callers write to fd_ and then publish, which runs prepare, moves
// or copies the content and sets committed_ last. If that point is not reached, the destructor
// unlinks the temporary. A fixed slot table shares the temporary names with the signal handler.
std::string directoryOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    // For "/out.wav" the part before the slash is empty, so the root has to be returned
    // explicitly.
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
    // The mask can only be read by setting it, which changes it for the whole process for a
    // moment, so this is done once and the result kept.
    std::call_once(once, [] {
        mode_t mask = umask(0);
        umask(mask);
        // With a umask of 022 this gives 0644.
        mode = 0666 & ~mask;
    });
    return mode;
}
// Temporary paths kept where a signal handler can read them without locks or allocation.
constexpr int kSlots = 128;
constexpr size_t kPathMax = 4096;
char gTemporaryPaths[kSlots][kPathMax];
std::atomic<bool> gSlotUsed[kSlots];

// Claims a free slot and copies the path in. It returns -1 when the path with its terminator does
// not fit or all slots are taken; the file then still works and the destructor still removes it,
// but the signal handler does not know of it.
int registerTemporary(const std::string& path) {
    if (path.size() >= kPathMax) return -1;
    for (int i = 0; i < kSlots; ++i) {
        bool expected = false;
        // The plain load skips taken slots cheaply; the exchange decides between threads that saw
        // the same slot free.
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

// Keeps to calls that are allowed in a signal handler. Restoring the default action before raising
// the signal again makes the process end by that signal, so its parent sees the true cause.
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

std::string resolveLinks(const std::string& path) {
    std::string p = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        // A name that does not exist ends the walk as well: it is the file that a dangling link
        // would create.
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        // Some file systems report size 0 for a link, hence the fallback of 255. readlink adds no
        // terminator, so the string is built from the returned length.
        std::vector<char> buffer(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        ssize_t n = readlink(p.c_str(), buffer.data(), buffer.size());
        if (n < 0) return p;
        std::string link(buffer.data(), static_cast<size_t>(n));
        // A relative link counts from the directory holding it: "a/b" pointing to "c" becomes
        // "a/c".
        p = link.front() == '/' ? link : directoryOf(p) + "/" + link;
    }
    throw UserError("output '" + path + "' is a chain of more than 40 symbolic links");
}

// An existing file through its canonical name; a name not there yet (or a dangling link)
// through its links, to the file they would create.
std::string finalTarget(const std::string& path) {
    if (char* real = realpath(path.c_str(), nullptr)) {
        std::string resolved = real;
        std::free(real);
        return resolved;
    }
    return resolveLinks(path);
}

// Makes the directory canonical separately, because realpath fails on a file that does not exist
// yet. If the directory is missing too, the target is returned as finalTarget left it.
std::string resolvedOutputPath(const std::string& path) {
    std::string target = finalTarget(path);
    std::string dir = directoryOf(target);
    char* real = realpath(dir.c_str(), nullptr);
    if (real == nullptr) return target;
    std::string resolved = real;
    std::free(real);
    return (resolved == "/" ? "" : resolved) + "/" + baseName(target);
}

bool isStandardOutput(const std::string& path) {
    if (path == "-") return true;
    struct stat a {
    }, b{};
    return !path.empty() && fstat(STDOUT_FILENO, &a) == 0 && stat(path.c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int anonymousTemporaryFile(const std::string& purpose) {
    const char* env = std::getenv("TMPDIR");
    std::string dir = env && *env ? env : "/tmp";
    // O_TMPFILE gives a file without a name. Where that is not supported, a named one is made and
    // unlinked at once, so in both cases the space is freed when the last descriptor closes.
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::string pattern = dir + "/.vrell-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        fd = mkstemp(name.data());
        if (fd >= 0) unlink(name.data());
    }
    if (fd < 0)
        throw UserError("cannot make a temporary file in '" + dir + "' for " + purpose + ": " +
                        std::strerror(errno) + "; set TMPDIR to a writable directory");
    return fd;
}

// Loops because write may accept only part of the data, and repeats a call that a signal
// interrupted.
void writeAll(int fd, const char* data, size_t size, const std::string& path) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw UserError("cannot write '" + path + "': " + std::strerror(errno));
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

AtomicFile::AtomicFile(std::string destination, const std::string& protect)
    : destination_(std::move(destination)) {
    // From here on destination_ only serves for messages; the empty path tells openThrough to use
    // the process's own output.
    if (destination_ == "-") {
        destination_ = "standard output";
        openThrough("");
        return;
    }
    if (destination_.empty() || destination_.back() == '/')
        throw UserError("output '" + destination_ +
                        "' is not a file name; give a path such as out.wav");
    if (!protect.empty() && sameFile(destination_, protect))
        throw UserError(
            "output '" + destination_ +
            "' is the input file; vrell never overwrites its input, choose another name");
    struct stat st {};
    if (stat(destination_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            throw UserError("output '" + destination_ +
                            "' is a directory; give a file name inside it");
        // Opened by the name given, so that /dev/stdout reaches the process's own output.
        if (!S_ISREG(st.st_mode)) {
            openThrough(destination_);
            return;
        }
    }
    target_ = finalTarget(destination_);
    std::string dir = directoryOf(target_);
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw UserError("cannot write '" + destination_ + "': directory '" + dir +
                        "' does not exist; create it first");
    // For "music/out.wav" the pattern is "music/.out.wav.vrell-XXXXXX".
    std::string pattern = dir + "/." + baseName(target_) + ".vrell-XXXXXX";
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

// A device that can seek (/dev/null) takes the content directly; anything else that is not
// a regular file gets it whole at publish, from a spool.
void AtomicFile::openThrough(const std::string& path) {
    if (path.empty()) {
        throughFd_ = STDOUT_FILENO;
    } else {
        throughFd_ = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (throughFd_ < 0)
            throw UserError("cannot write '" + destination_ + "': " + std::strerror(errno));
        ownsThrough_ = true;
    }
    struct stat st {};
    const bool regular = fstat(throughFd_, &st) == 0 && S_ISREG(st.st_mode);
    // A pipe fails the seek and is spooled; standard output redirected to a regular file is
    // spooled as well.
    if (!regular && lseek(throughFd_, 0, SEEK_CUR) >= 0) {
        fd_ = throughFd_;
        direct_ = true;
        return;
    }
    fd_ = anonymousTemporaryFile("'" + destination_ + "'");
}

// Swaps the spool for the real descriptor. What the spool holds is dropped, so this must come
// before the first write.
void AtomicFile::streamThrough() {
    if (!spooled()) return;
    close(fd_);
    fd_ = throughFd_;
    direct_ = true;
}

AtomicFile::~AtomicFile() {
    // In direct mode both fields hold the same descriptor, which must be closed only once, and
    // standard output is left open because ownsThrough_ is false.
    if (fd_ >= 0 && fd_ != throughFd_) close(fd_);
    if (ownsThrough_ && throughFd_ >= 0) close(throughFd_);
    if (!committed_ && !temporary_.empty()) unlink(temporary_.c_str());
    unregisterTemporary(slot_);
}

// Flushes the temporary file to disk and closes it before publish renames it, so the destination's
// name does not point at content still unwritten. Afterwards fd_ is -1 and nothing more can be
// written; a repeated call does nothing.
void AtomicFile::prepare() {
    if (prepared_ || throughFd_ >= 0) {
        prepared_ = true;
        return;
    }
    const int fd = fd_;
    fd_ = -1;
    if (fsync(fd) != 0 || close(fd) != 0)
        throw UserError("cannot finish writing '" + destination_ + "': " + std::strerror(errno));
    prepared_ = true;
}

void AtomicFile::publish() {
    prepare();
    if (throughFd_ >= 0 && !direct_) {
        // Writing left the spool's offset at its end, so it is rewound before copying.
        if (lseek(fd_, 0, SEEK_SET) != 0)
            throw UserError("cannot read back what was written for '" + destination_ +
                            "': " + std::strerror(errno));
        std::vector<char> buffer(1 << 16);
        for (;;) {
            ssize_t n = read(fd_, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0)
                throw UserError("cannot read back what was written for '" + destination_ +
                                "': " + std::strerror(errno));
            if (n == 0) break;
            writeAll(throughFd_, buffer.data(), static_cast<size_t>(n), destination_);
        }
        close(fd_);
        fd_ = -1;
    } else if (throughFd_ < 0) {
        if (rename(temporary_.c_str(), target_.c_str()) != 0)
            throw UserError("cannot move the finished file onto '" + destination_ +
                            "': " + std::strerror(errno));
        // Released only after the rename: a signal in between finds the old name gone, whereas the
        // reverse order could leave a stray file.
        unregisterTemporary(slot_);
        slot_ = -1;
    }
    // fd_ equals throughFd_ here, and the destructor would close it again once throughFd_ is reset
    // below.
    if (direct_) fd_ = -1;
    if (ownsThrough_) {
        const int fd = throughFd_;
        throughFd_ = -1;
        ownsThrough_ = false;
        // Some write errors are reported only at close, so its result counts before the file is
        // marked committed.
        if (close(fd) != 0)
            throw UserError("cannot finish writing '" + destination_ +
                            "': " + std::strerror(errno));
    }
    committed_ = true;
}

// Text collects in memory until it reaches 65536 bytes, so a shorter remainder needs a flush
// before the file is committed.
void BufferedWriter::append(const std::string& text) {
    buffer_ += text;
    if (buffer_.size() >= (1 << 16)) flush();
}

void BufferedWriter::flush() {
    writeAll(file_.fd(), buffer_.data(), buffer_.size(), file_.destination());
    buffer_.clear();
}

// If writing throws, the local AtomicFile is destroyed uncommitted and takes its temporary with
// it, leaving an existing destination file as it was.
void writeTextFileAtomically(const std::string& path, const std::string& text,
                             const std::string& protect) {
    AtomicFile file(path, protect);
    writeText(file, text);
}

void writeText(AtomicFile& file, const std::string& text) {
    writeAll(file.fd(), text.data(), text.size(), file.destination());
    file.commit();
}

} // namespace vrell
