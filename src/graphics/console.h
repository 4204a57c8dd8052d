// Console mode's terminal side: the text of the default window's character cells on
// standard output, the terminal's settings, and the lines through which dialogs and
// menus played in the terminal speak to the user.
//
// With standard output a pipe or a file the text is a stream of lines, one output line
// per run of text that continues on the same row. With standard output a terminal the
// cells are drawn in place, full screen (ncurses), with the caret, and the terminal is
// restored on every way out of the run.
#pragma once
#include <cstdint>
#include <string>

// Whether console output is on (set at start-up from KORVIN_CONSOLE and the display).
extern bool console_output_on;

// Text drawn at cell (row, column) of window n (TEXT_AT_CELL).
void console_text(int32_t n, int32_t row, int32_t column, const char* bytes, int32_t len);
// Cells r1..r2 x c1..c2 of window n scrolled up by lines (down when negative)
// (SCROLL_CELLS): in the line stream the next text starts a new line.
void console_scroll(int32_t n, int32_t r1, int32_t c1, int32_t r2, int32_t c2, int32_t lines);
// Cells of window n cleared to the background (CLEAR_CELLS), or the whole window
// cleared (a fill of the whole client area).
void console_clear(int32_t n, int32_t r1, int32_t c1, int32_t r2, int32_t c2);
void console_clear_all(int32_t n);
// The caret of window n placed at a cell, shown or hidden.
void console_caret(int32_t n, int32_t row, int32_t column, bool on);
// Hands what has been written to the terminal (before waits for input); in the full
// screen view also follows a resize of the terminal and a return from the background.
void console_flush();
// Ends the last line, or leaves the full-screen view (program end).
void console_end();

// Sets the terminal up for console input: keys without waiting for a line and without
// echo when standard input is a terminal; the full-screen view when standard output
// is one. Installs what restores the terminal at exit, after a fatal report and on
// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP/SIGCONT.
void console_terminal_start(bool stdin_is_terminal);
// Whether the full-screen view is on.
bool console_view_on();
// Gives the terminal back before the process ends with a message on standard error.
void console_terminal_restore();

// Dialog lines (Windows-1252 text). A dialog begins (the open output line is ended),
// writes lines and prompts, echoes what is typed, and ends (the full-screen view
// shows the window's cells again).
void console_dialog_begin();
void console_dialog_line(const std::string& text);
void console_dialog_prompt(const std::string& text);
void console_dialog_echo(const std::string& typed);   // the answer typed so far
void console_dialog_answered();                        // the prompt's line is done
void console_dialog_end();
