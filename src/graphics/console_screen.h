// The terminal screen of console mode's full-screen view, through ncurses. Kept apart
// from the toolkit's and the window system's headers, whose names the curses headers'
// macros would clash with. Rows and columns count from 0.
#pragma once
#include <string>

namespace console_screen {

// Starts ncurses on standard output (keys without echo, colours when the terminal has
// them). False when the terminal cannot be driven.
bool start();
// Leaves the full screen (the terminal's own screen and modes come back).
void stop();
// The bytes that leave the full screen and restore attributes and cursor, and that
// enter it again: written by signal handlers, which may call nothing else.
const char* leave_bytes();
const char* enter_bytes();
// The terminal settings of now become those ncurses restores after a pause.
void keep_modes();

int rows();
int columns();
int colors();   // 8 or 16 (0 without colour)
// The colour pair of terminal colours fore and back (0 when none is left).
short pair(int fore, int back);

void erase_all();
void put(int row, int column, const std::string& utf8, short pair, bool reverse);
void place_cursor(int row, int column, bool shown);
// Makes the terminal show what was put (everything again after a pause).
void show(bool redraw_all);
// The terminal now has this size.
void resized(int rows, int columns);

}  // namespace console_screen
