// Small helpers for the generators that write the bundle's Turtle and presets: numbers that read
// back as exactly the same float, quoted strings, and writing a generated file.
#pragma once

#include <charconv>
#include <cstdio>
#include <fstream>
#include <string>

namespace vrell::lv2 {

// The shortest text that reads back as the same float, always a decimal or double literal
// (never an integer one), since hosts read ranges and preset values as floats.
inline std::string turtleNumber(float value) {
    char text[32];
    auto result = std::to_chars(text, text + sizeof text, value);
    std::string s(text, result.ptr);
    if (s.find_first_of(".eE") == std::string::npos) s += ".0";
    return s;
}

inline std::string turtleString(const char* text) {
    std::string s = "\"";
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '"' || *p == '\\') s += '\\';
        s += *p;
    }
    return s + "\"";
}

// Writes text to path; on failure says so on standard error, naming the generator.
inline bool writeGeneratedFile(const char* generator, const std::string& path,
                               const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file) {
        std::fprintf(stderr, "%s: cannot write %s\n", generator, path.c_str());
        return false;
    }
    return true;
}

} // namespace vrell::lv2
