// Scratch folders for tests.
#include "tests/support/TempDir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace vrelltest {

// Makes a uniquely named folder, then fills, lists and finally removes it. The constructor sets
// path_ once and the other methods build on it. Names are joined as fs::path, so callers must pass
// relative ones: an absolute name would replace the folder instead of landing in it.
TempDir::TempDir(const std::string& prefix) {
    // temp_directory_path() is $TMPDIR when it is set.
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp overwrites the six X in place, so pattern holds the real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a folder " + pattern + ": " + std::strerror(errno));
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code form does not throw on a failed removal; an exception leaving a destructor
    // would end the program.
    fs::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& relative, const std::string& contents) const {
    const fs::path file = fs::path(path_) / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << contents;
    return file.string();
}

std::string TempDir::mkdir(const std::string& relative) const {
    const fs::path folder = fs::path(path_) / relative;
    fs::create_directories(folder);
    return folder.string();
}

std::vector<std::string> TempDir::entries() const {
    // Without exceptions: a test may look while another process adds and removes files.
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(path_, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    return names;
}

} // namespace vrelltest
