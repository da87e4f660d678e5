// Files vrell replaces and files it leaves when interrupted: a replaced file keeps its mode,
// owner and group; one the user may not write is refused as a shell's redirection refuses it;
// and no signal that ends the process (nor a file-size limit) leaves a temporary file behind.
#include "tests/host/HostTestSupport.h"

#include "tests/support/Child.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vrell::test {
namespace {

constexpr uid_t kNobody = 65534;

struct stat statOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}

std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& e : std::filesystem::directory_iterator(folder, ignored))
        names.push_back(e.path().filename().string());
    return names;
}

std::vector<std::string> temporaries(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& name : entriesOf(folder))
        if (name.find(".vrell-") != std::string::npos) found.push_back(name);
    return found;
}

struct Writer {
    const char* label;
    std::vector<std::string> (*args)(const TempDir& dir, const std::string& out);
    const char* file;
};

const Writer kWriters[] = {
    {"preset save",
     [](const TempDir&, const std::string& out) -> std::vector<std::string> {
         return {"preset", "save", out, "--component", componentPath(), "--quiet"};
     },
     "kept.aupreset"},
    {"render",
     [](const TempDir& dir, const std::string& out) -> std::vector<std::string> {
         return {"render", dir / "in.wav", out, "--component", componentPath(), "--quiet"};
     },
     "kept.wav"},
    {"render --monitor",
     [](const TempDir& dir, const std::string& out) -> std::vector<std::string> {
         return {"render",      dir / "in.wav",  dir / "audio.wav",
                 "--component", componentPath(), "--monitor",
                 out,           "--quiet"};
     },
     "kept.txt"},
};

// The mode always, and the owner and group where the writer may set them (as root).
TEST(ReplacedFiles, KeepTheirModeOwnerAndGroup) {
    TempDir dir;
    writeFloatWav(dir / "in.wav", testSignal(1, 2000, 44100));
    const bool root = geteuid() == 0;
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.label);
        const std::string path = dir.write(w.file, "old");
        ASSERT_EQ(chmod(path.c_str(), 0640), 0);
        if (root) {
            ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
        }
        RunResult r = runVrell(w.args(dir, path));
        ASSERT_EQ(r.status, 0) << r.err;
        const struct stat st = statOf(path);
        EXPECT_NE(st.st_size, 3) << "the file was replaced";
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        if (root) {
            EXPECT_EQ(st.st_uid, kNobody);
            EXPECT_EQ(st.st_gid, kNobody);
        }
    }
    EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
}

// Root replaces a 0444 file as its shell would, keeping the mode; a user is refused, and the
// file stays as it was.
TEST(ReplacedFiles, AReadOnlyFileIsRefusedToAUserAsRedirectionRefusesIt) {
    TempDir dir;
    writeFloatWav(dir / "in.wav", testSignal(1, 2000, 44100));
    if (geteuid() == 0) {
        const std::string path = dir.write("root.aupreset", "old");
        ASSERT_EQ(chmod(path.c_str(), 0444), 0);
        RunResult r = runVrell(kWriters[0].args(dir, path));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(readFile(path), "old");
        EXPECT_EQ(statOf(path).st_mode & 07777, 0444u);
    }
    // Already a user, or root running vrell as one.
    const bool root = geteuid() == 0;
    const std::string asUser = root ? asNobodyIn(dir) : "";
    if (root && asUser.empty()) GTEST_SKIP() << "needs setpriv to run vrell as a user";
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.label);
        const std::string path = dir.write(w.file, "old");
        ASSERT_EQ(chmod(path.c_str(), 0444), 0);
        if (root) {
            ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
        }
        RunResult r = runVrell(w.args(dir, path), asUser);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("cannot write '" + path + "': Permission denied"), std::string::npos)
            << r.err;
        EXPECT_EQ(readFile(path), "old");
        EXPECT_FALSE(fileExists(dir / "audio.wav")) << "nothing is published when one fails";
    }
    EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
}

// Each signal ends a render while its output is still a temporary file; SIGINT ends a batch
// of more renders at once than any fixed table of names would hold.
TEST(Interrupted, NoTemporaryFileIsLeftWhateverSignalEndsTheRender) {
    TempDir dir;
    writeFloatWav(dir / "in.wav", testSignal(2, 48000 * 60, 48000));
    const struct {
        int signal;
        int files;
    } cases[] = {{SIGINT, 140}, {SIGUSR1, 1}, {SIGPIPE, 1}, {SIGALRM, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(strsignal(c.signal));
        const std::string out = dir.mkdir("out" + std::to_string(c.signal));
        std::vector<std::string> args = {
            "render",  "--out-dir", out,           "--jobs",        std::to_string(c.files),
            "--block", "1",         "--component", componentPath(), "--quiet"};
        for (int i = 0; i < c.files; ++i) {
            const std::string name = dir / ("in" + std::to_string(i) + ".wav");
            if (!fileExists(name)) {
                ASSERT_EQ(symlink("in.wav", name.c_str()), 0);
            }
            args.push_back(name);
        }
        // The child takes the signal's disposition from here, where it may have been ignored.
        struct sigaction previous {
        }, deflt{};
        deflt.sa_handler = SIG_DFL;
        sigaction(c.signal, &deflt, &previous);
        const pid_t pid = vrelltest::startChild(VRELL_TEST_BINARY, args, {}, dir / "errors");
        sigaction(c.signal, &previous, nullptr);
        ASSERT_GT(pid, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        size_t open = 0;
        while ((open = temporaries(out).size()) < size_t(c.files) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(open, size_t(c.files))
            << "timed out waiting for every render to open its output; "
            << readFile(dir / "errors");
        kill(pid, c.signal);
        EXPECT_EQ(vrelltest::waitExit(pid, 120), 128 + c.signal)
            << "timed out waiting for vrell to end by the signal";
        EXPECT_EQ(entriesOf(out), std::vector<std::string>{});
    }
}

// A write past `ulimit -f` raises SIGXFSZ; the partial file goes with the process.
TEST(Interrupted, AFileSizeLimitLeavesNoTemporaryFile) {
    TempDir dir;
    writeFloatWav(dir / "in.wav", testSignal(2, 100000, 44100));
    const std::string command = "ulimit -c 0 && ulimit -f 64 && exec env -u VRELL_COMPONENT " +
                                shellQuoted(VRELL_TEST_BINARY) + " render " +
                                shellQuoted(dir / "in.wav") + " " + shellQuoted(dir / "out.wav") +
                                " --component " + shellQuoted(componentPath()) +
                                " --quiet 2>/dev/null";
    struct sigaction previous {
    }, deflt{};
    deflt.sa_handler = SIG_DFL;
    sigaction(SIGXFSZ, &deflt, &previous);
    const int raw = std::system(command.c_str());
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_TRUE((WIFSIGNALED(raw) && WTERMSIG(raw) == SIGXFSZ) ||
                (WIFEXITED(raw) && WEXITSTATUS(raw) == 128 + SIGXFSZ))
        << "ended by SIGXFSZ, status " << raw;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.wav"});
}

} // namespace
} // namespace vrell::test
