// Component bundle lookup.
#include "ComponentLocator.h"

#include "Errors.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#ifndef VRELL_BUILT_COMPONENT
#define VRELL_BUILT_COMPONENT ""
#endif

namespace vrell {
namespace {
// Uses stat, which follows symbolic links, so a link to a bundle directory passes. A path that
// does not exist gives false, not an error.
bool isDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Takes everything before the last slash of the running binary's path: /usr/bin/vrell gives
// /usr/bin. readlink adds no terminating zero, so the string is built from the length it returns.
std::string executableDirectory() {
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "";
    std::string path(buffer, static_cast<size_t>(n));
    return path.substr(0, path.find_last_of('/'));
}
} // namespace

// A path that the user names is final: if it is not a directory the call throws instead of trying
// the next place, so a typing error cannot silently load another bundle.
std::string locateComponent(const std::string& explicitPath) {
    if (!explicitPath.empty()) {
        if (!isDirectory(explicitPath))
            throw UserError("--component '" + explicitPath +
                            "' is not a bundle directory; give the path of OrvaneVrell.component");
        return explicitPath;
    }
    // A variable that is set but empty counts as unset.
    if (const char* env = std::getenv("VRELL_COMPONENT"); env && *env) {
        if (!isDirectory(env))
            throw UserError(
                std::string("VRELL_COMPONENT='") + env +
                "' is not a bundle directory; point it at OrvaneVrell.component or unset it");
        return env;
    }
    std::string beside = executableDirectory() + "/OrvaneVrell.component";
    if (isDirectory(beside)) return beside;
    std::string built = VRELL_BUILT_COMPONENT;
    if (!built.empty() && isDirectory(built)) return built;
    throw UserError("no OrvaneVrell.component found (looked beside vrell in '" +
                    executableDirectory() + "'" + (built.empty() ? "" : " and at '" + built + "'") +
                    "); build the component or give --component PATH or set VRELL_COMPONENT");
}

} // namespace vrell
