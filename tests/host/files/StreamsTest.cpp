// Inputs and outputs that are streams: lengths a streaming writer could not know, pipes in
// both directions without collecting the whole file, garbage told apart from audio by its
// first bytes, and streams that break off (MP3, Ogg) or hold nothing at all.
#include "tests/host/HostTestSupport.h"

#include "host/Errors.h"
#include "host/files/AudioStreams.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sndfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vrell::test {
namespace {

std::string vrell() {
    return "env -u VRELL_COMPONENT " + shellQuoted(VRELL_TEST_BINARY);
}

int bash(const std::string& command) {
    const int raw = std::system(("bash -c " + shellQuoted(command)).c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

bool haveSox() {
    return bash("command -v sox >/dev/null") == 0;
}

// A streaming writer puts a placeholder where the length goes (sox: 0x7FFFF000 in WAV,
// 0x7F000000 in AIFF, 0xFFFFFFFF in AU). Such a stream reads whole by every path that brings
// it: a file it was copied into, a pipe, a process substitution, a named pipe; FLAC, which
// is collected first, too. A stream whose header makes a real promise and is cut short is
// still reported, by name and through a pipe.
TEST(StreamedInputs, PlaceholderLengthsReadWholeByEveryPathAndCutStreamsAreReported) {
    if (!haveSox()) GTEST_SKIP() << "sox is not installed";
    TempDir dir;
    writeAudioFile(dir / "in.wav", testSignal(2, 30000, 44100), parseOutputFormat("wav16"));
    const Audio expected = readAudioFile(dir / "in.wav");
    const std::string render =
        vrell() + " render --bypass --quiet --component " + shellQuoted(componentPath()) + " ";
    const std::string sox = "sox in.wav -t ";
    // Made as a stream that knows its length, then cut.
    ASSERT_EQ(bash("cd " + shellQuoted(dir.path()) + " && cat in.wav | " + render +
                   "- - --format wav16 | head -c 60000 > cut.wav"),
              0);
    const struct {
        std::string label, command, error; // error: "" when it reads whole
    } cases[] = {
        {"wav in a file", sox + "wav - | cat > s.wav && " + render + "s.wav out.wav", ""},
        {"aiff in a file", sox + "aiff - | cat > s.aiff && " + render + "s.aiff out.wav", ""},
        {"wav through a pipe", sox + "wav - | " + render + "- out.wav", ""},
        {"aiff through a pipe", sox + "aiff - | " + render + "- out.wav", ""},
        {"au through a substitution", render + "<(" + sox + "au -) out.wav", ""},
        {"au through a named pipe",
         "mkfifo f && { " + sox + "au - > f & } && " + render + "f out.wav", ""},
        {"wav through a named pipe",
         "mkfifo f && { " + sox + "wav - > f & } && " + render + "f out.wav", ""},
        {"flac through a named pipe",
         "mkfifo f && { " + sox + "flac - > f & } && " + render + "f out.wav", ""},
        {"cut stream by name", render + "cut.wav out.wav", "truncated or damaged: read"},
        {"cut stream through a pipe", "cat cut.wav | " + render + "- out.wav",
         "truncated or damaged: read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        unlink((dir / "f").c_str());
        unlink((dir / "out.wav").c_str());
        const int status = bash("cd " + shellQuoted(dir.path()) + " && " + c.command +
                                " 2>err.txt; s=$?; wait; exit $s");
        const std::string err = readFile(dir / "err.txt");
        if (c.error.empty()) {
            ASSERT_EQ(status, 0) << err;
            EXPECT_EQ(err, "");
            EXPECT_EQ(firstDifference(readAudioFile(dir / "out.wav"), expected), "");
        } else {
            EXPECT_EQ(status, 1);
            EXPECT_NE(err.find(c.error), std::string::npos) << err;
            EXPECT_FALSE(fileExists(dir / "out.wav"));
        }
    }
}

// What is not audio is refused from its first bytes, before anything is collected (on an
// endless stream of zeros, as a pipe and as a device), and an input that is closed or empty
// is called so.
TEST(StreamedInputs, WhatIsNotAudioIsRefusedFromItsFirstBytes) {
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "tmp").c_str(), 0700), 0);
    // Files of at most 32 MiB: what collected the zeros would be stopped there.
    const std::string render = "ulimit -f 32768 && TMPDIR=" + shellQuoted(dir / "tmp") +
                               " timeout 120 " + vrell() + " render --component " +
                               shellQuoted(componentPath()) + " ";
    const struct {
        const char* label;
        std::string command, message;
    } cases[] = {
        {"zeros through a pipe", render + "- out.wav < /dev/zero",
         "standard input is not audio vrell can read"},
        {"zeros as a device", render + "/dev/zero out.wav",
         "input '/dev/zero' is not audio vrell can read"},
        {"closed standard input", render + "- out.wav <&-", "standard input is closed"},
        {"empty pipe", render + "- out.wav < <(true)", "standard input is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const int status =
            bash("cd " + shellQuoted(dir.path()) + " && " + c.command + " 2>err.txt");
        ASSERT_NE(status, 124) << "vrell was still reading after 120 s";
        EXPECT_EQ(status, 1);
        const std::string err = readFile(dir / "err.txt");
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_FALSE(fileExists(dir / "out.wav"));
    }
}

// A format that has to be collected stops at the collection's limit, with a message that
// names the temporary folder.
TEST(StreamedInputs, CollectionStopsAtItsLimitAndNamesTheTemporaryFolder) {
    TempDir dir;
    const char* before = std::getenv("TMPDIR");
    const std::string saved = before ? before : "";
    setenv("TMPDIR", dir.path().c_str(), 1);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    std::thread writer([fd = fds[1]] {
        std::vector<char> block(1 << 16, 0);
        std::memcpy(block.data(), "fLaC", 4);
        for (int i = 0; i < 48; ++i) { // 3 MiB
            if (send(fd, block.data(), block.size(), MSG_NOSIGNAL) < 0) break;
            block[0] = 0;
        }
        close(fd);
    });
    try {
        InputStream stream(fds[0], "standard input");
        stream.begin();
        stream.spool(1 << 20);
        ADD_FAILURE() << "collected more than its limit";
    } catch (const UserError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("temporary folder '" + dir.path() + "'"), std::string::npos) << what;
        EXPECT_NE(what.find("1 MiB"), std::string::npos) << what;
    }
    writer.join();
    if (before)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_TRUE(dir.entries().empty());
}

// WAV and AIFF pass through pipes both ways as they come: with the input still open, the
// render has already sent audio; once the input ends, all of it arrives and reads whole.
TEST(StreamedPipes, RenderedAudioLeavesBeforeTheInputEnds) {
    if (!haveSox()) GTEST_SKIP() << "sox is not installed";
    TempDir dir;
    writeAudioFile(dir / "in.wav", testSignal(2, 60000, 44100), parseOutputFormat("wav16"));
    const Audio expected = readAudioFile(dir / "in.wav");
    ASSERT_EQ(bash("sox " + shellQuoted(dir / "in.wav") + " -t wav - > " +
                   shellQuoted(dir / "stream.wav")),
              0);
    const std::string stream = readFile(dir / "stream.wav");
    for (const std::string format : {"wav", "aiff16"}) {
        SCOPED_TRACE(format);
        int in[2], out[2];
        ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            unsetenv("VRELL_COMPONENT");
            execl(VRELL_TEST_BINARY, VRELL_TEST_BINARY, "render", "-", "-", "--bypass", "--quiet",
                  "--format", format.c_str(), "--component", componentPath().c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        std::mutex m;
        std::condition_variable cv;
        bool arrived = false, inputOpen = true;
        std::thread feeder([&] {
            // Should vrell stop reading, a write fails here instead of ending the test.
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
            const size_t half = stream.size() / 2;
            const bool fed = write(in[1], stream.data(), half) == static_cast<ssize_t>(half);
            {
                std::unique_lock<std::mutex> lock(m);
                cv.wait_for(lock, std::chrono::seconds(60), [&] { return arrived; });
            }
            if (fed) {
                const char* rest = stream.data() + half;
                for (size_t left = stream.size() - half; left > 0;) {
                    const ssize_t n = write(in[1], rest, left);
                    if (n <= 0) break;
                    rest += n;
                    left -= static_cast<size_t>(n);
                }
            }
            std::lock_guard<std::mutex> lock(m);
            inputOpen = false;
            close(in[1]);
        });
        std::string received;
        bool arrivedWhileOpen = false;
        char buffer[1 << 14];
        bool silent = false;
        for (;;) {
            pollfd ready{out[0], POLLIN, 0};
            if (poll(&ready, 1, 120000) == 0) {
                silent = true;
                kill(pid, SIGKILL);
                break;
            }
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            received.append(buffer, static_cast<size_t>(n));
            std::lock_guard<std::mutex> lock(m);
            if (!arrived && received.size() > 4096) {
                arrived = true;
                arrivedWhileOpen = inputOpen;
                cv.notify_all();
            }
        }
        close(out[0]);
        feeder.join();
        EXPECT_FALSE(silent) << "vrell sent nothing for 120 s and was stopped";
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_TRUE(arrivedWhileOpen) << "no audio came out within 60 s of the first half going in";
        std::ofstream(dir / "got") << received;
        EXPECT_EQ(firstDifference(readAudioFile(dir / "got"), expected), "");
    }
}

// An MP3 that breaks off (its middle zeroed, or its second half gone) and an Ogg stream cut
// short render what they hold, with a warning in vrell's words; the decoder's own notes
// never reach standard error, not even under --quiet. Whole files render without a word.
TEST(DamagedInputs, BrokenMp3AndCutOggWarnInOurWordsAndTheDecoderKeepsQuiet) {
    TempDir dir;
    const struct {
        const char* name;
        int format;
    } formats[] = {
        {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
        {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},
    };
    for (const auto& f : formats)
        writeAudioFile(dir / (std::string("whole.") + f.name), testSignal(2, 288000, 48000),
                       OutputFormat{"test", f.format, "", f.name});
    auto damaged = [&](const std::string& name, bool zeroMiddle) {
        std::string bytes = readFile(dir / ("whole." + name.substr(name.find('.') + 1)));
        const size_t third = bytes.size() / 3;
        if (zeroMiddle)
            std::fill(bytes.begin() + static_cast<long>(third),
                      bytes.begin() + static_cast<long>(2 * third), '\0');
        else
            bytes.resize(bytes.size() / 2);
        std::ofstream(dir / name, std::ios::binary) << bytes;
    };
    damaged("zeroed.mp3", true);
    damaged("half.mp3", false);
    damaged("half.ogg", false);
    damaged("half.opus", false);
    const struct {
        const char* name;
        const char* warning; // null: none
    } cases[] = {
        {"zeroed.mp3", "is damaged or cut short: it gave"},
        {"half.mp3", "is damaged or cut short: it gave"},
        {"half.ogg", "ends without the page that closes an Ogg stream"},
        {"half.opus", "ends without the page that closes an Ogg stream"},
        {"whole.mp3", nullptr},
        {"whole.ogg", nullptr},
        {"whole.opus", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir / c.name;
        RunResult r = runVrell({"render", in, dir / "out.wav", "--component", componentPath()});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string expected =
            c.warning ? "vrell: warning: input '" + in + "' " + c.warning : "";
        EXPECT_EQ(r.err.substr(0, expected.size()), expected) << r.err;
        EXPECT_EQ(r.err.find('\n'), c.warning ? r.err.size() - 1 : std::string::npos) << r.err;
        r = runVrell({"render", in, dir / "out.wav", "--component", componentPath(), "--quiet"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
    }
}

// No input frames give a valid empty file, FLAC included (libFLAC alone writes nothing).
TEST(EmptyInputs, NoFramesGiveAnEmptyFileOfTheFormat) {
    TempDir dir;
    writeAudioFile(dir / "empty.wav", testSignal(1, 0, 44100), parseOutputFormat("wav16"));
    for (const std::string format : {"wav", "aiff16", "flac", "flac16"}) {
        SCOPED_TRACE(format);
        const std::string out = dir / ("out" + parseOutputFormat(format).extension);
        RunResult r = runVrell({"render", dir / "empty.wav", out, "--format", format, "--component",
                                componentPath(), "--quiet"});
        ASSERT_EQ(r.status, 0) << r.err;
        const Audio written = readAudioFile(out);
        EXPECT_EQ(written.frames(), 0u);
        EXPECT_EQ(written.channelCount(), 1u);
        EXPECT_EQ(written.sampleRate, 44100);
        // An independent reader agrees that the FLAC is FLAC.
        if (haveSox() && format.rfind("flac", 0) == 0) {
            EXPECT_EQ(bash("sox --i " + shellQuoted(out) + " >/dev/null 2>&1"), 0);
        }
    }
}

} // namespace
} // namespace vrell::test
