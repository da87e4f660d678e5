// Two text chores many tests share: a file's whole contents, and a word quoted for sh.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace vrelltest {

// The file's bytes as they are; empty when it cannot be read.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// One word for a shell command line, whatever it holds.
inline std::string shellQuoted(const std::string& word) {
    std::string q = "'";
    for (const char c : word)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

} // namespace vrelltest
