// `vrell editor` in a window: the effect's own editor view in an X11 window, the effect
// playing an input file (or the built-in demo loop) in real time behind it.
#pragma once

// argv[0] is "editor", argv[1..] the user's arguments. Returns the exit status; errors leave
// as vrell::UserError or vrell::ComponentError.
int vrellEditorWindowMain(int argc, char** argv);
