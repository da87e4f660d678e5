// The private JACK server, the test clients and the child vrell.
#include "JackSupport.h"

#include "tests/support/Wait.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vrell::test {
namespace {

void quietJack(const char*) {}

jack_client_t* openOn(const std::string& server, const std::string& name,
                      jack_status_t* out = nullptr) {
    jack_status_t status{};
    if (out == nullptr) out = &status;
    return jack_client_open(
        name.c_str(),
        static_cast<jack_options_t>(JackNoStartServer | JackServerName | JackUseExactName), out,
        server.c_str());
}

} // namespace

namespace {
// JACK leaves its clients' semaphores behind even after a clean end, and a killed server its
// socket too; a client of the same name cannot join the next server of that name until they
// are gone. Only files named after this server go.
void removeLeftovers(const std::string& server) {
    DIR* dir = opendir("/dev/shm");
    if (dir == nullptr) return;
    const std::string semaphores = "jack_sem." + std::to_string(getuid()) + "_" + server + "_";
    const std::string socket = "jack_" + server + "_";
    while (dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, semaphores.c_str(), semaphores.size()) == 0 ||
            std::strncmp(entry->d_name, socket.c_str(), socket.size()) == 0) {
            unlink(("/dev/shm/" + std::string(entry->d_name)).c_str());
        }
    }
    closedir(dir);
}

bool answers(const std::string& server) {
    if (jack_client_t* probe = openOn(server, "probe")) {
        jack_client_close(probe);
        return true;
    }
    return false;
}

// JACK's machine-wide table holds eight servers, and the entry of a killed one is reclaimed
// only by a later server of the same name. Test servers of ours (of any build tree) that
// left entries behind are started once more and ended cleanly, which frees their entries.
void reclaimDeadTestServers() {
    const std::string table = readFile("/dev/shm/jack-shm-registry");
    const std::regex entry("jack-" + std::to_string(getuid()) + ":(vrell-test-[A-Za-z0-9-]+):");
    std::set<std::string> names;
    for (auto it = std::sregex_iterator(table.begin(), table.end(), entry);
         it != std::sregex_iterator(); ++it) {
        names.insert((*it)[1]);
    }
    for (const std::string& name : names) {
        if (answers(name)) continue;
        removeLeftovers(name);
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execlp("jackd", "jackd", "-n", name.c_str(), "-r", "-d", "dummy",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; pid > 0 && i < 60 && !answers(name); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
        }
        removeLeftovers(name);
    }
}
} // namespace

JackServer::JackServer(unsigned period, unsigned rate) {
    jack_set_error_function(quietJack);
    jack_set_info_function(quietJack);
    // A name of its own for every server: JACK's table of servers lives in /dev/shm, which
    // test runs in other build trees or roots on the machine share, so names drawn from a
    // small shared set collided there. A killed server's entry stays in the table until a
    // server of its name ends cleanly; when the table is full, those entries are reclaimed.
    static std::atomic<unsigned> count{0};
    for (int attempt = 0; attempt < 40; ++attempt) {
        name_ = "vrell-test-" + std::to_string(getpid()) + "-" + std::to_string(count++);
        logPath_ = (std::filesystem::temp_directory_path() /
                    (name_ + "-" + std::to_string(getpid()) + ".log"))
                       .string();
        if (start(period, rate)) return;
        if (readFile(logPath_).find("Too many servers") != std::string::npos) {
            reclaimDeadTestServers();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

bool JackServer::start(unsigned period, unsigned rate) {
    std::remove(logPath_.c_str());
    if (answers(name_)) return false; // another test's server
    removeLeftovers(name_);
    const std::string p = std::to_string(period), r = std::to_string(rate);
    pid_ = fork();
    if (pid_ == 0) {
        setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        const int fd = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        // -S: synchronous, so that every client runs in every cycle, in graph order; -r: no
        // real-time scheduling, which a test machine may not grant.
        execlp("jackd", "jackd", "-n", name_.c_str(), "-S", "-r", "-d", "dummy", "-r", r.c_str(),
               "-p", p.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid_ < 0) return false;
    // A loaded machine may take long to bring it up.
    bool gaveUp = false;
    if (vrelltest::waitUntil(
            [&] {
                int status = 0;
                gaveUp = waitpid(pid_, &status, WNOHANG) == pid_;
                return gaveUp || answers(name_);
            },
            vrelltest::kPatience, std::chrono::milliseconds(50)) &&
        !gaveUp) {
        return true;
    }
    if (gaveUp) {
        pid_ = -1;
    } else {
        kill(SIGKILL);
    }
    return false;
}

JackServer::~JackServer() {
    kill(SIGTERM);
    std::remove(logPath_.c_str());
}

void JackServer::kill(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    ::kill(pid_, SIGCONT); // a suspended server takes its signal only once it runs again
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    removeLeftovers(name_);
}

bool JackServer::suspend() {
    if (pid_ <= 0) return false;
    ::kill(pid_, SIGSTOP);
    int status = 0;
    suspended_ = waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status);
    return suspended_;
}

void JackServer::resume() {
    if (pid_ <= 0 || !suspended_) return;
    ::kill(pid_, SIGCONT);
    int status = 0;
    waitpid(pid_, &status, WCONTINUED);
    suspended_ = false;
}

TestClient::TestClient(const JackServer& server, const std::string& name, const Audio* signal,
                       unsigned inputs, double seconds)
    : signal_(signal) {
    // A server that has just come up, on a loaded machine (the sanitizer pass), may turn a
    // client away for a moment after the start-up probe left; a few tries tell that from a
    // server that will not take clients at all.
    for (int attempt = 0; attempt < 20 && client_ == nullptr; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        client_ = openOn(server.name(), name, &status_);
    }
    if (client_ == nullptr) return;
    rate_ = jack_get_sample_rate(client_);
    const auto capacity = static_cast<std::size_t>(seconds * rate_);
    const unsigned outputs = signal ? signal->channelCount() : 0;
    for (unsigned i = 0; i < outputs; ++i) {
        outs_.push_back(jack_port_register(client_, ("out" + std::to_string(i)).c_str(),
                                           JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
    }
    for (unsigned i = 0; i < inputs; ++i) {
        ins_.push_back(jack_port_register(client_, ("in" + std::to_string(i)).c_str(),
                                          JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
    }
    playedLog_.assign(outputs, std::vector<float>(capacity));
    receivedLog_.assign(inputs, std::vector<float>(capacity));
    jack_set_process_callback(client_, process, this);
    if (jack_activate(client_) != 0) {
        jack_client_close(client_);
        client_ = nullptr;
    }
}

TestClient::~TestClient() {
    if (client_ != nullptr) {
        jack_deactivate(client_);
        jack_client_close(client_);
    }
}

std::string TestClient::outputPort(unsigned i) const {
    return jack_port_name(outs_.at(i));
}
std::string TestClient::inputPort(unsigned i) const {
    return jack_port_name(ins_.at(i));
}

bool TestClient::connect(const std::string& from, const std::string& to) {
    return jack_connect(client_, from.c_str(), to.c_str()) == 0;
}

bool TestClient::portExists(const std::string& name) const {
    return jack_port_by_name(client_, name.c_str()) != nullptr;
}

bool TestClient::waitForPort(const std::string& name, double seconds) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (portExists(name)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

int TestClient::process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<TestClient*>(arg);
    const jack_nframes_t now = jack_last_frame_time(self->client_);
    std::size_t at = self->logged_.load(std::memory_order_relaxed);
    if (at == 0) self->first_.store(now);
    const std::size_t jumps = self->jumps_.load(std::memory_order_relaxed);
    if ((at == 0 || now != self->next_) && jumps < self->jumpLog_.size()) {
        self->jumpLog_[jumps] = {now, at};
        self->jumps_.store(jumps + 1);
    }
    self->next_ = now + frames;
    const std::size_t capacity =
        self->playedLog_.empty() ? self->receivedLog_[0].size() : self->playedLog_[0].size();
    const bool logging = at + frames <= capacity;
    if (!logging) self->full_.store(true);
    const bool playing = self->playing_.load();
    for (std::size_t c = 0; c < self->outs_.size(); ++c) {
        auto* out = static_cast<float*>(jack_port_get_buffer(self->outs_[c], frames));
        const std::vector<float>& src = self->signal_->channels[c];
        for (jack_nframes_t i = 0; i < frames; ++i) {
            out[i] = playing ? src[(self->position_ + i) % src.size()] : 0.0f;
        }
        if (logging) std::memcpy(self->playedLog_[c].data() + at, out, frames * sizeof(float));
    }
    if (playing && !self->outs_.empty()) {
        self->position_ += frames;
        if (self->position_ >= self->signal_->frames() && !self->done_.load()) {
            const auto past =
                static_cast<jack_nframes_t>(self->position_ - self->signal_->frames());
            self->doneAt_.store(self->first_.load() + static_cast<jack_nframes_t>(at) + frames -
                                past);
            self->done_.store(true);
        }
    }
    for (std::size_t c = 0; c < self->ins_.size(); ++c) {
        const auto* in = static_cast<const float*>(jack_port_get_buffer(self->ins_[c], frames));
        if (logging) std::memcpy(self->receivedLog_[c].data() + at, in, frames * sizeof(float));
    }
    if (logging) self->logged_.store(at + frames);
    return 0;
}

Audio TestClient::slice(const std::vector<std::vector<float>>& log, jack_nframes_t from,
                        std::size_t frames) const {
    Audio a;
    a.sampleRate = rate_;
    a.channels.assign(log.size(), std::vector<float>(frames, 0.0f));
    const std::size_t logged = logged_.load();
    const auto offset = static_cast<std::int64_t>(static_cast<std::int32_t>(from - first_.load()));
    for (std::size_t c = 0; c < log.size(); ++c) {
        for (std::size_t i = 0; i < frames; ++i) {
            const std::int64_t k = offset + static_cast<std::int64_t>(i);
            if (k >= 0 && static_cast<std::size_t>(k) < logged) {
                a.channels[c][i] = log[c][static_cast<std::size_t>(k)];
            }
        }
    }
    return a;
}

jack_nframes_t TestClient::timelineAt(jack_nframes_t frameTime) const {
    const std::size_t jumps = jumps_.load();
    std::size_t k = 0;
    for (std::size_t i = 1; i < jumps; ++i) {
        if (static_cast<std::int32_t>(frameTime - jumpLog_[i].frameTime) >= 0) k = i;
    }
    if (jumps == 0) return frameTime;
    return first_.load() + static_cast<jack_nframes_t>(jumpLog_[k].at) +
           (frameTime - jumpLog_[k].frameTime);
}

Audio TestClient::played(jack_nframes_t from, std::size_t frames) const {
    return slice(playedLog_, from, frames);
}
Audio TestClient::received(jack_nframes_t from, std::size_t frames) const {
    return slice(receivedLog_, from, frames);
}

pid_t startVrell(const std::vector<std::string>& args, const JackServer& server,
                 const std::string& errors, const std::string& output) {
    return vrelltest::startChild(
        VRELL_TEST_BINARY, args,
        {{"JACK_DEFAULT_SERVER", server.name()}, {"VRELL_COMPONENT", VRELL_TEST_COMPONENT}}, errors,
        output);
}

long long reported(const std::string& text, const std::string& what) {
    std::smatch m;
    if (std::regex_search(text, m, std::regex("(\\d+) " + what)) ||
        std::regex_search(text, m, std::regex(what + " (\\d+)"))) {
        return std::stoll(m[1]);
    }
    return -1;
}

} // namespace vrell::test
