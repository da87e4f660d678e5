// `vrell editor`: the editor, in a window or headless.
#pragma once

// argv[0] is "editor"; the rest are the user's arguments. Returns the exit status.
int vrellEditorMain(int argc, char** argv);
