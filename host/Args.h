// Command-line parsing shared by the subcommands: options as "--name VALUE" or "--name=VALUE",
// positional arguments, and number parsers whose errors name the option and the bad text.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vrell {

struct OptionDescriptor {
    const char* name; // without the leading "--"
    bool takesValue;
    const char* example; // shown when the value is missing, e.g. "--block 512"
};

struct ParsedArgs {
    std::vector<std::pair<std::string, std::string>> options; // in command-line order
    std::vector<std::string> positional;
    bool help = false;

    bool has(const std::string& name) const;
    // The last value given for name, or fallback.
    std::string last(const std::string& name, const std::string& fallback = {}) const;
    std::vector<std::string> all(const std::string& name) const;
};

// Throws UserError for an unknown option or a missing value, naming the command.
ParsedArgs parseArgs(const std::string& command, const std::vector<std::string>& args,
                     const std::vector<OptionDescriptor>& known);

// Whole-string numbers; errors say which option and what range works.
std::uint64_t parseUnsigned(const std::string& text, const std::string& what, std::uint64_t min,
                            std::uint64_t max);
// A parameter value: any finite number up to the largest float, FLT_MAX, in magnitude. One
// limit for the command line and the editor's scripts: a number is within it when it rounds
// to a finite float, that is to FLT_MAX at most (3.40282347e38, as printed, is FLT_MAX).
float parseFloatValue(const std::string& text, const std::string& what);
inline bool withinLargestFloat(double v) {
    // Below FLT_MAX and half its last place, rounding goes down to FLT_MAX; from there on up.
    return std::fabs(v) < static_cast<double>(FLT_MAX) + 0x1p103;
}
std::string describeLargestFloat(); // "3.40282347e+38"
double parseDouble(const std::string& text, const std::string& what);

std::string trim(const std::string& s);
std::string toLower(std::string s);

// The candidate nearest to a mistyped word (case-insensitive edit distance, or the one
// candidate the word begins), or "" when none is near enough to be a likely meaning.
std::string nearestWord(const std::string& word, const std::vector<std::string>& candidates);
// "; did you mean X? Rest" for the nearest candidate, else "; rest".
std::string didYouMean(const std::string& word, const std::vector<std::string>& candidates,
                       const std::string& rest);

// Text from a file or the command line made safe to print on a terminal: control characters
// (C0, DEL, C1) and bytes that are not UTF-8 become \n, \t or \xNN; backslashes are doubled.
std::string printable(const std::string& text);

} // namespace vrell
