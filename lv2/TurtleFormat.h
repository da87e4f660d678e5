// Small helpers for the generators that write the bundle's Turtle: numbers that read back as
// exactly the same float, and quoted strings.
#pragma once

#include <charconv>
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

} // namespace vrell::lv2
