#pragma once

// Readies the console for the program's text, first thing in main: on Windows the console
// shows UTF-8 (the German texts), and a program without a console of its own (the window)
// writes into the one it was started from. Nothing to do on Unix.
void PrepareConsole();

// Whether standard error goes to a person at a terminal, not to a file, a pipe or a log.
bool StandardErrorIsTerminal();
// The same for standard output.
bool StandardOutputIsTerminal();
