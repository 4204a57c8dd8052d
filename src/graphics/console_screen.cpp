// The terminal screen of console mode's full-screen view, through ncurses.
#include "graphics/console_screen.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <map>
#include <unistd.h>

#include <ncurses.h>
#include <term.h>
// term.h names every capability as a macro; these two are names of this file.
#undef lines
#undef columns

namespace console_screen {

namespace {

// Built once by start() from the terminal's capability strings, so that a signal handler can write
// the finished bytes without calling into ncurses.
char leave_buf[256];
char enter_buf[128];
// One colour pair number per (fore, back) combination. Numbers are given out from 1 upward,
// because pair 0 is the terminal's default colours.
std::map<std::pair<int, int>, short> pairs;
short next_pair = 1;

// tigetstr gives null for an absent capability and (char*)-1 for a name that is not a string
// capability; either adds nothing. The strncat bound keeps room for the terminator, so a too-long
// sequence is cut short.
void add_cap(char* to, size_t room, const char* name) {
  char* s = tigetstr(name);
  if (!s || s == (char*)-1) return;
  strncat(to, s, room - strlen(to) - 1);
}

}  // namespace

bool start() {
  const char* term = getenv("TERM");
  if (!term || !*term || !isatty(1)) return false;
  int err = 0;
  // The terminfo entry is loaded first so the capability look-ups below have a terminal to read.
  // Passing &err makes a failure return here instead of ending the program.
  if (setupterm(nullptr, 1, &err) != OK) return false;
  // Taking the user's character-type locale lets ncurses show the UTF-8 text that put() receives.
  setlocale(LC_CTYPE, "");
  if (!newterm(nullptr, stdout, stdin)) return false;
  cbreak();
  noecho();
  if (has_colors()) start_color();
  add_cap(leave_buf, sizeof leave_buf, "sgr0");
  add_cap(leave_buf, sizeof leave_buf, "op");
  add_cap(leave_buf, sizeof leave_buf, "cnorm");
  add_cap(leave_buf, sizeof leave_buf, "rmcup");
  add_cap(enter_buf, sizeof enter_buf, "smcup");
  return true;
}

void stop() { endwin(); }
const char* leave_bytes() { return leave_buf; }
const char* enter_bytes() { return enter_buf; }
void keep_modes() { def_prog_mode(); }

int rows() { return LINES; }
int columns() { return COLS; }
int colors() { return has_colors() ? (COLORS >= 16 ? 16 : 8) : 0; }

short pair(int fore, int back) {
  if (!has_colors()) return 0;
  auto key = std::make_pair(fore, back);
  auto it = pairs.find(key);
  if (it != pairs.end()) return it->second;
  // Once COLOR_PAIRS or 255 pairs are used, whichever comes first, new combinations get 0 and show
  // in the default colours.
  if (next_pair >= COLOR_PAIRS || next_pair > 255) return 0;
  short p = next_pair++;
  init_pair(p, (short)fore, (short)back);
  pairs[key] = p;
  return p;
}

void erase_all() { erase(); }

void put(int row, int column, const std::string& utf8, short p, bool reverse) {
  // Only a start outside the screen is dropped; text that runs past the right edge is left to
  // ncurses.
  if (row < 0 || column < 0 || row >= LINES || column >= COLS) return;
  attrset(COLOR_PAIR(p) | (reverse ? A_REVERSE : A_NORMAL));
  mvaddstr(row, column, utf8.c_str());
  attrset(A_NORMAL);
}

void place_cursor(int row, int column, bool shown) {
  if (shown && row >= 0 && column >= 0 && row < LINES && column < COLS) {
    move(row, column);
    curs_set(1);
  } else {
    curs_set(0);
  }
}

void show(bool redraw_all) {
  // Marking curscr as cleared makes this refresh repaint every cell, which is needed after the
  // terminal's own screen was shown.
  if (redraw_all) clearok(curscr, TRUE);
  refresh();
}

void resized(int r, int c) { resizeterm(r, c); }

}  // namespace console_screen
