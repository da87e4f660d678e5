// A scratch directory for a test, removed with everything in it afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        // mkdtemp replaces the X characters in place, so it needs a writable string; the result
        // becomes the path only if the directory was made.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vrell-test-XXXXXX").string();
        if (mkdtemp(pattern.data())) path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        // The error_code overload reports failure without throwing, which matters in a destructor.
        std::filesystem::remove_all(path, ignored);
    }
    // Writes a file, creating its folders.
    std::string write(const std::string& relative, const std::string& contents) const {
        const auto file = path / relative;
        std::filesystem::create_directories(file.parent_path());
        // The temporary stream closes at the end of this statement, so the contents are written
        // out before the path is returned.
        std::ofstream(file, std::ios::binary) << contents;
        return file.string();
    }
    std::string mkdir(const std::string& relative) const {
        std::filesystem::create_directories(path / relative);
        return (path / relative).string();
    }
};

// Both arguments go into the XML unescaped, so they must not contain characters such as & or <.
inline std::string infoPlist(const std::string& identifier, const std::string& executable) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
           "<key>CFBundleIdentifier</key><string>" +
           identifier +
           "</string>\n"
           "<key>CFBundleExecutable</key><string>" +
           executable +
           "</string>\n"
           "<key>CFBundleName</key><string>Test</string>\n"
           "</dict></plist>\n";
}
