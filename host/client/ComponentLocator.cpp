// Component bundle lookup.
#include "host/client/ComponentLocator.h"

#include "host/Errors.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

// Both relative to the directory of the vrell binary; set by the build.
#ifndef VRELL_INSTALLED_COMPONENT
#define VRELL_INSTALLED_COMPONENT ""
#endif
#ifndef VRELL_BUILT_COMPONENT
#define VRELL_BUILT_COMPONENT ""
#endif

namespace vrell {

bool isDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string executableDirectory() {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "";
    std::string path(buffer, static_cast<size_t>(n));
    return path.substr(0, path.find_last_of('/'));
}

namespace {

// A folder without the bundle's description is a wrong path the user typed, not a component
// that failed: it is refused here as a bad argument, before the loader calls it a failure.
void requireBundle(const std::string& path, const std::string& named, const std::string& fix) {
    if (!isDirectory(path)) throw UserError(named + " is not a bundle directory; " + fix);
    struct stat st {};
    if (stat((path + "/Contents/Info.plist").c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        throw UserError(named + " is a folder but not a component bundle (it has no " +
                        "Contents/Info.plist); " + fix);
}
} // namespace

std::string locateComponent(const std::string& explicitPath) {
    if (!explicitPath.empty()) {
        requireBundle(explicitPath, "--component '" + explicitPath + "'",
                      "give the path of OrvaneVrell.component");
        return explicitPath;
    }
    if (const char* env = std::getenv("VRELL_COMPONENT"); env && *env) {
        requireBundle(env, std::string("VRELL_COMPONENT='") + env + "'",
                      "point it at OrvaneVrell.component or unset it");
        return env;
    }
    const std::string dir = executableDirectory();
    if (dir.empty())
        throw UserError("cannot tell where vrell is (no /proc/self/exe) to find the component "
                        "beside it; give --component PATH or set VRELL_COMPONENT");
    std::string looked;
    for (const char* relative :
         {"OrvaneVrell.component", VRELL_INSTALLED_COMPONENT, VRELL_BUILT_COMPONENT}) {
        if (!*relative) continue;
        std::string candidate =
            std::filesystem::path(dir + "/" + relative).lexically_normal().string();
        if (isDirectory(candidate)) return candidate;
        looked += (looked.empty() ? "'" : ", '") + candidate + "'";
    }
    throw UserError("no OrvaneVrell.component found (looked at " + looked +
                    "); install or build the component, or give --component PATH or set "
                    "VRELL_COMPONENT");
}

} // namespace vrell
