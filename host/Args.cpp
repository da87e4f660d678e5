// Argument and number parsing.
#include "host/Args.h"

#include "host/Errors.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace vrell {

bool ParsedArgs::has(const std::string& name) const {
    return std::any_of(options.begin(), options.end(),
                       [&](const auto& o) { return o.first == name; });
}

// Searches from the back, so a repeated option overrides its earlier uses. An option that takes no
// value is stored with an empty one, so use has to tell it from an absent option.
std::string ParsedArgs::last(const std::string& name, const std::string& fallback) const {
    for (auto it = options.rbegin(); it != options.rend(); ++it)
        if (it->first == name) return it->second;
    return fallback;
}

std::vector<std::string> ParsedArgs::all(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& o : options)
        if (o.first == name) values.push_back(o.second);
    return values;
}

// Walks the arguments once, sorting each into help, options or positionals. Repeated options are
// all kept in order, which is what last and all rely on. Asking for help does not stop the walk,
// so a later bad option still throws.
ParsedArgs parseArgs(const std::string& command, const std::vector<std::string>& args,
                     const std::vector<OptionDescriptor>& known) {
    ParsedArgs parsed;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" and an empty string count as positional. After "--" everything does, which is
        // how a positional that begins with a dash, such as -5, can be given.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-' || arg == "-") {
            parsed.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            parsed.help = true;
            continue;
        }
        if (arg.rfind("--", 0) != 0)
            throw UserError("unknown option '" + arg + "' for 'vrell " + command +
                            "'; options start with --, see 'vrell " + command + " --help'");
        std::string name = arg.substr(2);
        std::string value;
        bool inlineValue = false;
        // Splits at the first '=', so "--set=a=b" gives the name set and the value a=b.
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            inlineValue = true;
        }
        auto option = std::find_if(known.begin(), known.end(),
                                   [&](const OptionDescriptor& s) { return name == s.name; });
        if (option == known.end()) {
            // The candidates get their dashes back so that they compare like for like with the
            // mistyped option. The dashes also count toward the length that sets nearestWord's
            // tolerance.
            std::vector<std::string> names;
            for (const auto& k : known)
                names.push_back(std::string("--") + k.name);
            throw UserError("unknown option '--" + printable(name) + "' for 'vrell " + command +
                            "'" +
                            didYouMean("--" + name, names, "see 'vrell " + command + " --help'"));
        }
        // An inline value satisfies this even when it is empty, as in "--scale=".
        if (option->takesValue && !inlineValue) {
            if (i + 1 >= args.size())
                throw UserError("option --" + name + " needs a value, for example " +
                                option->example);
            // The next argument is taken whatever it looks like, so "--scale -2" passes -2 on to
            // the number parser instead of treating it as an option.
            value = args[++i];
        } else if (!option->takesValue && inlineValue) {
            throw UserError("option --" + name + " takes no value; write just --" + name);
        }
        parsed.options.emplace_back(name, value);
    }
    return parsed;
}

// Without the option the scale is 1, and that default is not checked against the range. A lowest
// of 0 is an open bound, so 0 itself is refused; any other lowest is allowed as a value.
double parseScale(const ParsedArgs& args, double lowest, double highest) {
    if (!args.has("scale")) {
        return 1.0;
    }
    const std::string text = args.last("scale");
    const double scale = parseDouble(text, "--scale");
    // With lowest 0.5 a scale of 0.5 passes, while with lowest 0 a scale of 0 does not. The error
    // text below follows the same split.
    const bool within = lowest == 0 ? scale > 0 : scale >= lowest;
    if (!within || !(scale <= highest)) {
        std::ostringstream range;
        if (lowest == 0) {
            range << "lie above 0 and at most " << highest;
        } else {
            range << "be between " << lowest << " and " << highest;
        }
        throw UserError("--scale must " + range.str() + ", not " + text);
    }
    return scale;
}

// Strips spaces and tabs alone; a newline at either end stays. Text that is all blanks becomes
// empty, which the number parsers refuse.
std::string trim(const std::string& s) {
    auto begin = s.find_first_not_of(" \t");
    if (begin == std::string::npos) return "";
    auto end = s.find_last_not_of(" \t");
    return s.substr(begin, end - begin + 1);
}

std::string toLower(std::string s) {
    // The unsigned char parameter matters: passing a negative char to std::tolower is undefined.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

namespace {
// Optimal string alignment distance: insertions, deletions, substitutions and swaps of two
// neighbours each cost one, the usual slips of a typist.
size_t editDistance(const std::string& a, const std::string& b) {
    // d[i][j] is the cost of turning the first i characters of a into the first j of b. The first
    // row and column are pure insertions or deletions, and the answer is in the last cell.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Two swapped neighbours cost 1 instead of two substitutions: for "ab" and "ba",
            // d[2][2] drops from 2 to d[0][0] + 1 = 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}
} // namespace

std::string nearestWord(const std::string& word, const std::vector<std::string>& candidates) {
    const std::string w = toLower(trim(word));
    if (w.empty()) return "";
    std::string best;
    // Starts above any real distance, so an empty candidate list fails the tolerance test below
    // and ends with "".
    size_t bestDistance = std::string::npos;
    for (const auto& c : candidates) {
        const size_t d = editDistance(w, toLower(c));
        // The strict comparison keeps the earlier candidate on a tie, so the order of the list
        // decides.
        if (d < bestDistance) bestDistance = d, best = c;
    }
    // A third of the word may be wrong (at least one letter): "rendr", "infp", "presset".
    if (bestDistance <= std::max<size_t>(1, w.size() / 3)) return best;
    // Otherwise a clear beginning of exactly one candidate: "rend", "osc".
    std::string prefixed;
    for (const auto& c : candidates)
        if (w.size() >= 2 && toLower(c).rfind(w, 0) == 0) {
            // A second candidate with the same beginning makes the word ambiguous, so nothing is
            // suggested.
            if (!prefixed.empty()) return "";
            prefixed = c;
        }
    return prefixed;
}

std::string didYouMean(const std::string& word, const std::vector<std::string>& candidates,
                       const std::string& rest) {
    const std::string best = nearestWord(word, candidates);
    if (best.empty()) return "; " + rest;
    std::string sentence = rest;
    // rest follows a question mark here and so starts a new sentence; without a suggestion it
    // continues after a semicolon and keeps its case.
    if (!sentence.empty()) sentence[0] = static_cast<char>(std::toupper(sentence[0]));
    return "; did you mean " + best + "? " + sentence;
}

std::string printable(const std::string& text) {
    std::string out;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    auto hex = [&out](unsigned char c) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
        out += buffer;
    };
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        // Doubling the backslash keeps a typed backslash followed by n distinct from a real
        // newline, which prints as \n.
        if (c == '\\') {
            out += "\\\\";
            ++i;
        } else if (c == '\n') {
            out += "\\n";
            ++i;
        } else if (c == '\t') {
            out += "\\t";
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            hex(c);
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            // A well-formed UTF-8 sequence passes, except the C1 controls U+0080..U+009F.
            const size_t length = c >= 0xF0 && c <= 0xF4   ? 4
                                  : c >= 0xE0              ? 3
                                  : c >= 0xC2 && c <= 0xDF ? 2
                                                           : 0;
            // The length is checked before any following byte is read, so a sequence cut short by
            // the end of the text is not read past it.
            bool ok = length > 0 && i + length <= n;
            for (size_t k = 1; ok && k < length; ++k)
                ok = (s[i + k] & 0xC0) == 0x80;
            if (ok && length == 3) {
                // The last six bits are left out because they cannot change the outcome of these
                // bounds. E0 9F gives 0x7C0, an overlong form, and ED A0 gives 0xD800, a
                // surrogate; both are refused.
                const unsigned cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6);
                ok = cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF);
            }
            if (ok && length == 4) {
                // F0 8F gives 0xF000, which is overlong, and F4 90 gives 0x110000, beyond the last
                // code point; both are refused.
                const unsigned cp = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12);
                ok = cp >= 0x10000 && cp <= 0x10FFFF;
            }
            if (ok && length == 2 && c == 0xC2 && s[i + 1] < 0xA0) ok = false;
            if (!ok) {
                // Escapes one byte and resumes at the next, so a good character after a bad byte
                // survives: C3 followed by 'A' prints as \xC3A.
                hex(c);
                ++i;
                continue;
            }
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

std::uint64_t parseUnsigned(const std::string& text, const std::string& what, std::uint64_t min,
                            std::uint64_t max) {
    std::string t = trim(text);
    // Digits are checked first because strtoull also accepts a sign and would wrap "-1" to a huge
    // value. The base is fixed at 10, so "010" is ten.
    bool digits = !t.empty() &&
                  std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isdigit(c); });
    // strtoull sets errno on overflow but does not clear it on success, so an older error would
    // otherwise look like one from this call.
    errno = 0;
    unsigned long long v = digits ? std::strtoull(t.c_str(), nullptr, 10) : 0;
    if (!digits || errno == ERANGE || v < min || v > max)
        throw UserError(what + " '" + text + "' is not a whole number from " + std::to_string(min) +
                        " to " + std::to_string(max));
    return v;
}

double parseDouble(const std::string& text, const std::string& what) {
    std::string t = trim(text);
    char* end = nullptr;
    errno = 0;
    double v = t.empty() ? 0 : std::strtod(t.c_str(), &end);
    // ERANGE also flags a result too small for a normal double (1e-320): that is still the
    // nearest number to what was written, and is taken; only overflow is refused.
    const bool overflow = errno == ERANGE && std::fabs(v) == HUGE_VAL;
    if (!t.empty() && end == t.c_str() + t.size() && overflow)
        throw UserError(what + " '" + printable(text) +
                        "' is too large: numbers go up to about 1.8e308");
    // The end pointer must reach the end of the text, so "0.25x" is refused. The finite test
    // catches "inf" and "nan", which strtod accepts.
    if (t.empty() || end != t.c_str() + t.size() || !std::isfinite(v))
        throw UserError(what + " '" + printable(text) +
                        "' is not a number; give a decimal value such as 0.25");
    return v;
}

float parseFloatValue(const std::string& text, const std::string& what) {
    const std::string t = trim(text);
    char* end = nullptr;
    errno = 0;
    const double v = t.empty() ? 0 : std::strtod(t.c_str(), &end);
    // Past every double (1e400) is past every float too, and said the same way.
    const bool overflow =
        !t.empty() && end == t.c_str() + t.size() && errno == ERANGE && std::isinf(v);
    // parseDouble is called for its errors, and is skipped on overflow so that 1e400 gets the
    // float message. "abc" throws here, while 1e39 is a fine double that passes and then fails the
    // float limit below.
    if (!overflow) parseDouble(text, what); // refuses what is not a finite number
    if (overflow || !withinLargestFloat(v))
        throw UserError(what + " '" + printable(text) +
                        "' is too large for a 32-bit float (at most " + describeLargestFloat() +
                        "), the type of parameter values");
    // The limit check comes first because converting a double beyond the float range is undefined.
    // 3.40282347e38 lies slightly above FLT_MAX, passes, and rounds down to it.
    return static_cast<float>(v);
}

std::string describeLargestFloat() {
    char text[32];
    // Nine significant digits are enough for a float to read back as the same value.
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(FLT_MAX));
    return text;
}

} // namespace vrell
