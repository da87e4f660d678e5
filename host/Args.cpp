// Argument and number parsing.
#include "Args.h"

#include "Errors.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace vrell {

bool ParsedArgs::has(const std::string& name) const {
    return std::any_of(options.begin(), options.end(),
                       [&](const auto& o) { return o.first == name; });
}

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

ParsedArgs parseArgs(const std::string& command, const std::vector<std::string>& args,
                     const std::vector<OptionDescriptor>& known) {
    ParsedArgs parsed;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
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
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            inlineValue = true;
        }
        auto option = std::find_if(known.begin(), known.end(),
                                   [&](const OptionDescriptor& s) { return name == s.name; });
        if (option == known.end())
            throw UserError("unknown option '--" + name + "' for 'vrell " + command +
                            "'; see 'vrell " + command + " --help'");
        if (option->takesValue && !inlineValue) {
            if (i + 1 >= args.size())
                throw UserError("option --" + name + " needs a value, for example " +
                                option->example);
            value = args[++i];
        } else if (!option->takesValue && inlineValue) {
            throw UserError("option --" + name + " takes no value; write just --" + name);
        }
        parsed.options.emplace_back(name, value);
    }
    return parsed;
}

std::string trim(const std::string& s) {
    auto begin = s.find_first_not_of(" \t");
    if (begin == std::string::npos) return "";
    auto end = s.find_last_not_of(" \t");
    return s.substr(begin, end - begin + 1);
}

std::string toLower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::uint64_t parseUnsigned(const std::string& text, const std::string& what, std::uint64_t min,
                            std::uint64_t max) {
    std::string t = trim(text);
    bool digits = !t.empty() &&
                  std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isdigit(c); });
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
    if (t.empty() || end != t.c_str() + t.size() || errno == ERANGE || !std::isfinite(v))
        throw UserError(what + " '" + text +
                        "' is not a number; give a decimal value such as 0.25");
    return v;
}

float parseFloatValue(const std::string& text, const std::string& what) {
    double v = parseDouble(text, what);
    if (std::fabs(v) > 3.0e38)
        throw UserError(what + " '" + text + "' is too large for a 32-bit float parameter value");
    return static_cast<float>(v);
}

} // namespace vrell
