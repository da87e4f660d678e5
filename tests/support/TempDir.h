// A test's own scratch folder: made fresh under $TMPDIR (else /tmp) with a unique name, so that
// test programs running side by side never share one, and removed with everything in it when
// the test is done.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vrelltest {

class TempDir {
  public:
    // Throws when the folder cannot be made, so that the test fails instead of writing
    // somewhere else.
    explicit TempDir(const std::string& prefix = "vrell-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }
    // Writes a file, making its folders; returns its path.
    std::string write(const std::string& relative, const std::string& contents) const;
    // Makes a folder and its parents; returns its path.
    std::string mkdir(const std::string& relative) const;
    // The names directly inside, hidden ones included.
    std::vector<std::string> entries() const;

  private:
    std::string path_;
};

} // namespace vrelltest
