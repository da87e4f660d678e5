// Xvfb -displayfd tells us which display it took, so parallel test programs never collide.
#include "PrivateX.h"

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace lv2ui_test {
namespace {
pid_t gServer = -1;
}

bool startPrivateX(std::string* error) {
    int fds[2];
    if (pipe(fds) != 0) {
        *error = "pipe failed";
        return false;
    }
    gServer = fork();
    if (gServer == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
               "tcp", "-noreset", static_cast<char*>(nullptr));
        // Reached only when exec fails. _exit skips the exit handlers copied from the test
        // program; the pipe closes with nothing written.
        _exit(127);
    }
    // Without this the read below would never see end of file if the child dies.
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    close(fds[0]);
    if (gServer < 0 || number.empty()) {
        *error = "Xvfb did not start (is the xvfb package installed?)";
        stopPrivateX();
        return false;
    }
    // Xvfb writes only the number: 99 becomes :99.
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

void stopPrivateX() {
    // The guard matters: kill with -1 would signal every process this user may signal.
    if (gServer > 0) {
        kill(gServer, SIGTERM);
        waitpid(gServer, nullptr, 0);
    }
    gServer = -1;
}

} // namespace lv2ui_test
