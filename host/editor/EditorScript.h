// The headless editor's script language: one command a line, '#' starts a comment.
// Pointer commands: down X Y [cmd] [opt], drag X Y, up X Y, in view coordinates. Parsing
// checks every line before anything runs, so a typo on line 30 fails before line 1 acts.
#pragma once

#include <string>
#include <vector>

namespace vrell::editor {

struct ScriptCommand {
    enum Kind { Wait, Render, Set, BareSet, Dump, Screenshot, Close, Down, Drag, Up };
    Kind kind;
    int line = 0;                         // 1-based line in the script file, for messages
    double seconds = 0;                   // Wait
    long frames = 0;                      // Render
    unsigned parameter = 0;               // Set, BareSet
    float value = 0;                      // Set, BareSet
    std::string path;                     // Dump, Screenshot
    double x = 0, y = 0;                  // Down, Drag, Up: view coordinates
    bool command = false, option = false; // Down: modifier keys held
};

// Throws vrell::UserError "<origin>:<line>: <what is wrong>" for the first bad line.
std::vector<ScriptCommand> parseScript(const std::string& text, const std::string& origin);

// A parameter given by number (0 to 7) or by its symbol ("oscillator_frequency"); throws
// UserError naming the accepted forms.
unsigned parseParameterId(const std::string& token);

// A finite number; throws UserError naming `what`.
double parseNumber(const std::string& token, const std::string& what);

} // namespace vrell::editor
