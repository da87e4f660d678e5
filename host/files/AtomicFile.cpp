// Temporary-file-and-rename output.
#include "host/files/AtomicFile.h"

#include "host/Errors.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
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

std::string octalMode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Temporary files are made 0600; a new file should get the user's usual permissions.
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
} // namespace

// The temporary names, where a signal handler can read them without locks or allocation: a
// list that only grows (one entry per file open at once, however many jobs run) and whose
// entries are reused once free. An entry is marked active only when its name is complete.
namespace {
constexpr size_t kPathMax = 4096;
enum : int { kFree, kClaimed, kActive };
} // namespace
struct TemporaryName {
    std::atomic<int> state{kClaimed};
    char path[kPathMax];
    TemporaryName* next = nullptr; // fixed before the entry is reachable
};
namespace {
std::atomic<TemporaryName*> gNames{nullptr};
// Set by the handler before it removes the files: a file made after its sweep removes itself.
std::atomic<bool> gDying{false};

TemporaryName* claimName() {
    for (TemporaryName* n = gNames.load(std::memory_order_acquire); n; n = n->next) {
        int expected = kFree;
        if (n->state.compare_exchange_strong(expected, kClaimed, std::memory_order_acquire))
            return n;
    }
    auto* n = new TemporaryName;
    n->next = gNames.load(std::memory_order_relaxed);
    while (!gNames.compare_exchange_weak(n->next, n, std::memory_order_release))
        ;
    return n;
}

void releaseName(TemporaryName* n) {
    if (n) n->state.store(kFree, std::memory_order_release);
}

// Signals that end the process by default and can be caught; on any of them our temporary
// files go first.
std::vector<int> terminatingSignals() {
    std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                SIGFPE,  SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                                SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
#ifdef SIGSTKFLT
    signals.push_back(SIGSTKFLT);
#endif
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        signals.push_back(sig);
    return signals;
}

// What each signal did before ours, so that a sanitizer's fault handler still reports.
struct sigaction gPrevious[NSIG];

// Blocks every signal while a temporary file is made and entered, so that none falls between.
class SignalsBlocked {
  public:
    SignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &saved_);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

  private:
    sigset_t saved_;
};

extern "C" void removeTemporariesAndDie(int sig, siginfo_t* info, void*) {
    gDying.store(true);
    for (TemporaryName* n = gNames.load(std::memory_order_acquire); n; n = n->next)
        if (n->state.load(std::memory_order_acquire) == kActive) unlink(n->path);
    sigaction(sig, &gPrevious[sig], nullptr);
    // A fault comes back by itself when the instruction runs again, with its own details;
    // anything else is sent again, and taken as before once this handler returns.
    const bool fault = (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL) &&
                       info && info->si_code > 0;
    if (!fault) raise(sig);
}

// The end of a temporary file's name: six characters that differ between processes, threads
// and calls; O_EXCL catches the rare clash.
std::string uniqueSuffix() {
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t x =
        (static_cast<std::uint64_t>(getpid()) << 32) ^ counter.fetch_add(1) ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    // splitmix64, to spread the bits over all six characters
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string s;
    for (int i = 0; i < 6; ++i, x /= 62)
        s += kChars[x % 62];
    return s;
}
} // namespace

void removeTemporaryFilesOnSignal() {
    for (int sig : terminatingSignals()) {
        struct sigaction current {};
        if (sigaction(sig, nullptr, &current) != 0) continue;
        // An ignored signal stays ignored (nohup); a handler already there is called after ours.
        if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;
        gPrevious[sig] = current;
        struct sigaction action {};
        action.sa_sigaction = removeTemporariesAndDie;
        action.sa_flags = SA_SIGINFO;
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
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        std::vector<char> buffer(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        ssize_t n = readlink(p.c_str(), buffer.data(), buffer.size());
        if (n < 0) return p;
        std::string link(buffer.data(), static_cast<size_t>(n));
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
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::string pattern = dir + "/.vrell-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        // No signal between making the name and removing it.
        SignalsBlocked blocked;
        fd = mkstemp(name.data());
        if (fd >= 0) unlink(name.data());
    }
    if (fd < 0)
        throw UserError("cannot make a temporary file in '" + dir + "' for " + purpose + ": " +
                        std::strerror(errno) + "; set TMPDIR to a writable directory");
    return fd;
}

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
    if (stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        // As a shell's redirection decides: root may replace a read-only file, a user may not.
        if (faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
            const int error = errno;
            throw UserError("cannot write '" + destination_ + "': " + std::strerror(error) +
                            (error == EACCES || error == EPERM
                                 ? "; the file is not writable for you (mode " +
                                       octalMode(st.st_mode) +
                                       "), change its permissions or choose another name"
                                 : std::string("; choose another place")));
        }
        replaces_ = true;
        mode_ = st.st_mode & 07777;
        owner_ = st.st_uid;
        group_ = st.st_gid;
    }
    const std::string prefix = dir + "/." + baseName(target_) + ".vrell-";
    if (prefix.size() + 6 >= kPathMax)
        throw UserError("cannot write '" + destination_ + "': " + std::strerror(ENAMETOOLONG));
    SignalsBlocked blocked;
    name_ = claimName();
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        const std::string path = prefix + uniqueSuffix();
        std::memcpy(name_->path, path.c_str(), path.size() + 1);
        fd_ = open(name_->path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        const int error = errno;
        releaseName(name_);
        name_ = nullptr;
        throw UserError("cannot write '" + destination_ + "' in directory '" + dir +
                        "': " + std::strerror(error) + "; choose a writable directory");
    }
    temporary_ = name_->path;
    // Either this thread sees a signal's sweep has begun, or the sweep sees the file.
    name_->state.store(kActive);
    if (gDying.load()) {
        unlink(temporary_.c_str());
        close(fd_);
        releaseName(name_);
        throw UserError("interrupted");
    }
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
    if (!regular && lseek(throughFd_, 0, SEEK_CUR) >= 0) {
        fd_ = throughFd_;
        direct_ = true;
        return;
    }
    fd_ = anonymousTemporaryFile("'" + destination_ + "'");
}

void AtomicFile::streamThrough() {
    if (!spooled()) return;
    close(fd_);
    fd_ = throughFd_;
    direct_ = true;
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0 && fd_ != throughFd_) close(fd_);
    if (ownsThrough_ && throughFd_ >= 0) close(throughFd_);
    if (!committed_ && !temporary_.empty()) unlink(temporary_.c_str());
    releaseName(name_);
}

void AtomicFile::prepare() {
    if (prepared_ || throughFd_ >= 0) {
        prepared_ = true;
        return;
    }
    const int fd = fd_;
    fd_ = -1;
    // A replaced file keeps its permissions, and its owner and group where we may give them.
    if (replaces_) {
        // Owner and group, else the group alone (a user may give a file to a group of theirs);
        // failing both, the replacement is the user's own, as a copy by cp would be.
        if (fchown(fd, owner_, group_) != 0 && fchown(fd, static_cast<uid_t>(-1), group_) != 0)
            errno = 0;
        fchmod(fd, mode_);
    } else {
        fchmod(fd, creationMode());
    }
    if (fsync(fd) != 0 || close(fd) != 0)
        throw UserError("cannot finish writing '" + destination_ + "': " + std::strerror(errno));
    prepared_ = true;
}

void AtomicFile::publish() {
    prepare();
    if (throughFd_ >= 0 && !direct_) {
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
        releaseName(name_);
        name_ = nullptr;
    }
    if (direct_) fd_ = -1;
    if (ownsThrough_) {
        const int fd = throughFd_;
        throughFd_ = -1;
        ownsThrough_ = false;
        if (close(fd) != 0)
            throw UserError("cannot finish writing '" + destination_ +
                            "': " + std::strerror(errno));
    }
    committed_ = true;
}

void BufferedWriter::append(const std::string& text) {
    buffer_ += text;
    if (buffer_.size() >= (1 << 16)) flush();
}

void BufferedWriter::flush() {
    writeAll(file_.fd(), buffer_.data(), buffer_.size(), file_.destination());
    buffer_.clear();
}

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
