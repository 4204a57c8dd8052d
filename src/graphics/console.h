// Console output: in console mode the text that the program draws at character cells
// of the default window is also written to standard output, one output line per run
// of text that continues on the same row.
#pragma once
#include <cstdint>

// Whether console output is on (set at start-up from KORVIN_CONSOLE and the display).
extern bool console_output_on;

// Text drawn at cell (row, column) of window n (TEXT_AT_CELL).
void console_text(int32_t n, int32_t row, int32_t column, const char* bytes, int32_t len);
// Cells of window n scrolled (SCROLL_CELLS): the next text starts a new line.
void console_scroll(int32_t n);
// Hands what has been written to standard output (before waits for input).
void console_flush();
// Ends the last line (program end).
void console_end();
