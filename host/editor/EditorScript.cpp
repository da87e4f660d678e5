// Parsing of editor scripts and of the shared parameter and number forms.
#include "host/editor/EditorScript.h"

#include "engine/Parameters.h"
#include "host/Args.h"
#include "host/Errors.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace vrell::editor {

// Turns script text into a list of commands, and refuses the whole script at the first bad line.
// parseScript splits the text into lines, words() drops comments and cuts the rest at white space,
// and parseLine picks the command by its first word, checks the argument count and fills the
// fields that command uses. Numbers go through parseNumber and parameter names through
// parseParameterId. Errors travel as UserError, and parseScript puts the origin and the line
// number in front of them.
double parseNumber(const std::string& token, const std::string& what) {
    // strtod sets errno on a range error but does not clear it on success, so an older ERANGE
    // would be mistaken for one of its own.
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(token.c_str(), &end);
    // The number must use up the token: "12ms" stops at the m and fails. An empty token also ends
    // where it starts, hence the separate test.
    const bool whole = !token.empty() && end == token.c_str() + token.size();
    // strtod says ERANGE for 1e-320 too, but gives the nearest number, which is taken; only
    // a number too large for a double is refused.
    if (whole && errno == ERANGE && std::fabs(v) == HUGE_VAL) {
        throw UserError(what + " \"" + printable(token) + "\" is too large a number");
    }
    // strtod also accepts "inf" and "nan"; isfinite keeps both out, so callers can compare the
    // result with plain range checks.
    if (!whole || !std::isfinite(v)) {
        throw UserError(what + " must be a number, not \"" + printable(token) + "\"");
    }
    return v;
}

// Symbols are tried first, then a single digit. With eight parameters "7" gives 7, while "8" and
// "07" are refused.
unsigned parseParameterId(const std::string& token) {
    for (const auto& p : kParameters) {
        if (token == p.symbol) {
            return p.id;
        }
    }
    if (token.size() == 1 && token[0] >= '0' && token[0] < char('0' + kNumberOfParameters)) {
        return static_cast<unsigned>(token[0] - '0');
    }
    std::string names;
    for (const auto& p : kParameters) {
        names += std::string(names.empty() ? "" : ", ") + p.symbol;
    }
    throw UserError("unknown parameter \"" + token + "\": use 0 to " +
                    std::to_string(kNumberOfParameters - 1) + " or one of " + names);
}

namespace {

// Without a '#', find gives npos and substr keeps the whole line. "set 0 1 # loud" gives three
// words; a blank or comment-only line gives none.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line.substr(0, line.find('#')));
    std::vector<std::string> out;
    for (std::string w; in >> w;) {
        out.push_back(w);
    }
    return out;
}

// Needs at least one word, which parseScript ensures by skipping empty lines.
ScriptCommand parseLine(const std::vector<std::string>& w) {
    const std::string& verb = w[0];
    // n counts the arguments without the command word: "set 0 0.5" has three words and passes
    // need(2).
    auto need = [&](size_t n, const char* usage) {
        if (w.size() != n + 1) {
            throw UserError(std::string("expected \"") + usage + "\"");
        }
    };
    ScriptCommand c{};
    if (verb == "wait") {
        need(1, "wait SECONDS");
        c.kind = ScriptCommand::Wait;
        c.seconds = parseNumber(w[1], "the wait time");
        if (c.seconds < 0 || c.seconds > 3600) {
            throw UserError("the wait time must lie between 0 and 3600 seconds");
        }
    } else if (verb == "render") {
        need(1, "render FRAMES");
        c.kind = ScriptCommand::Render;
        const double frames = parseNumber(w[1], "the frame count");
        // Checked as a double before the cast, so "1e3" is accepted as 1000 and 2.5 is refused.
        // The upper limit also fits a 32-bit long.
        if (frames < 0 || frames > 1e8 || frames != std::floor(frames)) {
            throw UserError("the frame count must be a whole number from 0 to 100000000");
        }
        c.frames = static_cast<long>(frames);
    } else if (verb == "set" || verb == "bare-set") {
        need(2, verb == "set" ? "set ID VALUE" : "bare-set ID VALUE");
        c.kind = verb == "set" ? ScriptCommand::Set : ScriptCommand::BareSet;
        c.parameter = parseParameterId(w[1]);
        const double value = parseNumber(w[2], "the parameter value");
        // The effect takes 32-bit floats; the same limit as on the command line.
        if (!withinLargestFloat(value)) {
            throw UserError("the parameter value " + printable(w[2]) +
                            " is too large for a 32-bit float (at most " + describeLargestFloat() +
                            ")");
        }
        // Narrowed only after the range check, because converting a double beyond float's range is
        // undefined.
        c.value = static_cast<float>(value);
    } else if (verb == "dump" || verb == "screenshot") {
        need(1, verb == "dump" ? "dump FILE.json" : "screenshot FILE.png");
        c.kind = verb == "dump" ? ScriptCommand::Dump : ScriptCommand::Screenshot;
        c.path = w[1];
    } else if (verb == "down" || verb == "drag" || verb == "up") {
        // The command word counts here: drag and up take exactly three words, down takes three to
        // five.
        if (w.size() < 3 || w.size() > (verb == "down" ? 5u : 3u)) {
            throw UserError(verb == "down" ? "expected \"down X Y [cmd] [opt]\""
                                           : "expected \"" + verb + " X Y\"");
        }
        c.kind = verb == "down"   ? ScriptCommand::Down
                 : verb == "drag" ? ScriptCommand::Drag
                                  : ScriptCommand::Up;
        c.x = parseNumber(w[1], "the pointer's x");
        c.y = parseNumber(w[2], "the pointer's y");
        // Modifiers may come in either order. For drag and up there is no fourth word, so the loop
        // does nothing.
        for (size_t i = 3; i < w.size(); ++i) {
            if (w[i] == "cmd") {
                c.command = true;
            } else if (w[i] == "opt") {
                c.option = true;
            } else {
                throw UserError("unknown modifier \"" + w[i] + "\" (use cmd and opt)");
            }
        }
    } else if (verb == "close") {
        need(0, "close");
        c.kind = ScriptCommand::Close;
    } else {
        throw UserError(
            "unknown command \"" + verb +
            "\" (commands: wait, render, set, bare-set, dump, screenshot, close, down, drag, up)");
    }
    return c;
}

} // namespace

std::vector<ScriptCommand> parseScript(const std::string& text, const std::string& origin) {
    std::vector<ScriptCommand> commands;
    std::istringstream in(text);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        // Counted before blank lines are skipped, so the number matches the line in the user's
        // file.
        ++number;
        const auto w = words(line);
        if (w.empty()) {
            continue;
        }
        try {
            ScriptCommand c = parseLine(w);
            c.line = number;
            commands.push_back(std::move(c));
        } catch (const UserError& e) {
            // Adds the place to a message that lacks it: a fault in the third line of demo.txt
            // starts with "demo.txt:3: ".
            throw UserError(origin + ":" + std::to_string(number) + ": " + e.what());
        }
    }
    return commands;
}

} // namespace vrell::editor
