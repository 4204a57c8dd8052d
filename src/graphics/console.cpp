// Console mode's terminal side: the default window's character cells as a line stream
// or as a full-screen view, the terminal's settings, and the lines of the dialogs and
// menus played in the terminal.
#include "graphics/console.h"

#include <algorithm>
#include <atomic>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "graphics/console_screen.h"
#include "toolkit/toolkit.h"
#include "winsys/colors.h"
#include "winsys/window.h"

namespace scr = console_screen;

bool console_output_on = false;

namespace {

// ---------------------------------------------------------------- the line stream

struct console_line {
  bool open = false;        // a line has been started and not ended
  bool broken = false;      // the cells scrolled since: the next text starts a line
  int32_t row = 0, end_column = 0;
  std::string echoed;       // the answer echoed so far on a dialog's prompt line
};
console_line OUT;

void out(const std::string& s) { fwrite(s.data(), 1, s.size(), stdout); }

// ---------------------------------------------------------------- the terminal

// Everything a signal handler needs is prepared here beforehand: it only writes bytes
// and sets the saved terminal settings (both safe in a handler).
struct terminal_state {
  bool keys = false;                 // standard input is a terminal set for single keys
  int fd = -1;                       // the terminal whose settings are changed
  termios saved{}, raw{};
  bool view = false;                 // the full-screen view is on
  bool left = false;                 // the view has been left for good
  std::atomic<bool> resized{false}, continued{false};
};
terminal_state T;

void write_all(const char* s) {
  for (size_t n = strlen(s); n > 0;) {
    ssize_t w = write(1, s, n);
    if (w <= 0) return;
    s += w;
    n -= (size_t)w;
  }
}

// Sets the terminal's settings with SIGTTOU held back: a shell that already took the
// terminal back (a stopped job's other processes stop at once) must not stop the
// program in the middle of giving it back.
void set_modes(const termios& t) {
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &old);
  tcsetattr(T.fd, TCSANOW, &t);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

// Gives the terminal its settings back (safe in a signal handler).
void terminal_give_back() {
  if (T.view) write_all(scr::leave_bytes());
  if (T.fd >= 0) set_modes(T.saved);
}

// Takes the terminal again after a pause, when the program is in the foreground.
void terminal_take() {
  if (T.fd < 0 || tcgetpgrp(T.fd) != getpgrp()) return;
  set_modes(T.raw);
  if (T.view) write_all(scr::enter_bytes());
}

void on_fatal_signal(int sig) {
  terminal_give_back();
  signal(sig, SIG_DFL);
  raise(sig);
}

void on_stop(int sig) {
  terminal_give_back();
  // Stops here: the default action, with the signal (blocked in its handler) let
  // through. SIGCONT takes the terminal again.
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  signal(sig, on_stop);
}

void on_continue(int) {
  terminal_take();
  T.continued = true;
}

void on_resize(int) { T.resized = true; }

// ---------------------------------------------------------------- the full-screen view

struct cell {
  char ch = ' ';
  short pair = 0;
};

constexpr int32_t MAX_ROWS = 200, MAX_COLUMNS = 400;

struct screen_view {
  std::vector<std::vector<cell>> rows;       // the default window's cells
  bool caret_on = false;
  int32_t caret_row = 1, caret_column = 1;
  std::vector<std::string> panel;             // a dialog's lines, shown at the bottom
  bool panel_on = false;
  std::string prompt, typed;
  bool dirty = false;
};
screen_view V;

// The terminal colour nearest to an RGB colour (8 colours, or 16 where the terminal
// has them).
int nearest_color(tk::color c) {
  static const int rgb8[8][3] = {{0, 0, 0}, {205, 0, 0}, {0, 205, 0}, {205, 205, 0},
                                 {0, 0, 238}, {205, 0, 205}, {0, 205, 205}, {229, 229, 229}};
  static const int rgb16[8][3] = {{127, 127, 127}, {255, 0, 0}, {0, 255, 0}, {255, 255, 0},
                                  {92, 92, 255}, {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
  int r = (int)((c >> 16) & 255), g = (int)((c >> 8) & 255), b = (int)(c & 255);
  int best = 0;
  long best_d = -1;
  int n = scr::colors() >= 16 ? 16 : 8;
  for (int i = 0; i < n; ++i) {
    const int* p = i < 8 ? rgb8[i] : rgb16[i - 8];
    long d = (long)(r - p[0]) * (r - p[0]) + (long)(g - p[1]) * (g - p[1]) + (long)(b - p[2]) * (b - p[2]);
    if (best_d < 0 || d < best_d) best = i, best_d = d;
  }
  return best;
}

short pair_of(int32_t fore, int32_t back) {
  if (scr::colors() == 0) return 0;
  return scr::pair(nearest_color(color_value(fore)), nearest_color(color_value(back)));
}

cell* cell_at(int32_t row, int32_t column) {
  if (row < 1 || column < 1 || row > MAX_ROWS || column > MAX_COLUMNS) return nullptr;
  if ((int32_t)V.rows.size() < row) V.rows.resize((size_t)row);
  std::vector<cell>& r = V.rows[(size_t)row - 1];
  if ((int32_t)r.size() < column) r.resize((size_t)column);
  return &r[(size_t)column - 1];
}

short back_pair() {
  const window_record& r = window_table[0];
  return pair_of(r.fore_color, r.back_color);
}

void clear_cells(int32_t r1, int32_t c1, int32_t r2, int32_t c2) {
  short p = back_pair();
  r1 = std::max(1, r1), c1 = std::max(1, c1);
  r2 = std::min(r2, (int32_t)V.rows.size());
  for (int32_t r = r1; r <= r2; ++r)
    for (int32_t c = c1; c <= std::min(c2, (int32_t)V.rows[(size_t)r - 1].size()); ++c)
      V.rows[(size_t)r - 1][(size_t)c - 1] = cell{' ', p};
}

std::string utf8_of(char c) { return tk::text_to_utf8(&c, 1); }

// A dialog's lines at the bottom of the screen, the prompt line last.
void draw_panel() {
  int lines = scr::rows(), cols = scr::columns();
  int shown = std::min((int)V.panel.size() + 1, std::max(1, lines - 1));
  int top = lines - shown;
  size_t first = V.panel.size() + 1 - (size_t)shown;
  for (int i = 0; i < shown; ++i) {
    size_t k = first + (size_t)i;
    std::string text = k < V.panel.size() ? V.panel[k] : V.prompt + V.typed;
    if ((int)text.size() < cols) text.append((size_t)(cols - (int)text.size()), ' ');
    scr::put(top + i, 0, tk::text_to_utf8(text.data(), std::min((int)text.size(), cols)), 0, true);
  }
  int col = (int)std::min<size_t>(V.prompt.size() + V.typed.size(), (size_t)std::max(0, cols - 1));
  scr::place_cursor(lines - 1, col, true);
}

// Draws every cell (and a dialog's panel over them), then places the caret.
void repaint(bool all) {
  scr::erase_all();
  for (int r = 0; r < scr::rows() && r < (int)V.rows.size(); ++r) {
    const std::vector<cell>& row = V.rows[(size_t)r];
    for (int c = 0; c < scr::columns() && c < (int)row.size(); ++c)
      scr::put(r, c, utf8_of(row[(size_t)c].ch), row[(size_t)c].pair, false);
  }
  if (V.panel_on) draw_panel();
  else scr::place_cursor(V.caret_row - 1, V.caret_column - 1, V.caret_on);
  scr::show(all);
  V.dirty = false;
}

// Follows a resize of the terminal and a return from the background.
void view_follow() {
  bool all = false;
  if (T.resized.exchange(false)) {
    winsize ws{};
    if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) scr::resized(ws.ws_row, ws.ws_col);
    V.dirty = all = true;
  }
  if (T.continued.exchange(false)) V.dirty = all = true;
  if (V.dirty) repaint(all);
}

void view_start() {
  if (!isatty(1)) return;
  if (T.fd < 0) {
    if (tcgetattr(1, &T.saved) != 0) return;
    T.fd = 1;
  }
  if (!scr::start()) return;
  T.view = true;
  V.dirty = true;
}

}  // namespace

// ---------------------------------------------------------------- cells

void console_text(int32_t n, int32_t row, int32_t column, const char* bytes, int32_t len) {
  if (!console_output_on || n != 0 || len <= 0) return;
  if (T.view) {
    const window_record& r = window_table[0];
    short p = pair_of(r.fore_color, r.back_color);
    for (int32_t i = 0; i < len; ++i)
      if (cell* c = cell_at(row, column + i)) *c = cell{bytes[i], p};
    V.dirty = true;
    return;
  }
  bool continues = OUT.open && !OUT.broken && row == OUT.row && column == OUT.end_column;
  if (OUT.open && !continues) fputc('\n', stdout);
  out(tk::text_to_utf8(bytes, len));
  OUT.open = true;
  OUT.broken = false;
  OUT.row = row;
  OUT.end_column = column + len;
}

void console_scroll(int32_t n, int32_t r1, int32_t c1, int32_t r2, int32_t c2, int32_t lines) {
  if (!console_output_on || n != 0) return;
  if (!T.view) {
    OUT.broken = true;
    return;
  }
  if (r1 < 1 || c1 < 1 || r2 < r1 || c2 < c1 || r2 > MAX_ROWS || lines == 0) return;
  c2 = std::min(c2, MAX_COLUMNS);
  cell_at(r2, c2);
  for (int32_t r = r1; r <= r2; ++r) cell_at(r, c2);
  auto copy_row = [&](int32_t to, int32_t from) {
    for (int32_t c = c1; c <= c2; ++c) *cell_at(to, c) = *cell_at(from, c);
  };
  if (lines > 0) {
    for (int32_t r = r1; r + lines <= r2; ++r) copy_row(r, r + lines);
    clear_cells(std::max(r1, r2 - lines + 1), c1, r2, c2);
  } else {
    for (int32_t r = r2; r + lines >= r1; --r) copy_row(r, r + lines);
    clear_cells(r1, c1, std::min(r2, r1 - lines - 1), c2);
  }
  V.dirty = true;
}

void console_clear(int32_t n, int32_t r1, int32_t c1, int32_t r2, int32_t c2) {
  if (!console_output_on || n != 0 || !T.view) return;
  clear_cells(r1, c1, r2, c2);
  V.dirty = true;
}

void console_clear_all(int32_t n) {
  if (!console_output_on || n != 0 || !T.view) return;
  V.rows.clear();
  V.dirty = true;
}

void console_caret(int32_t n, int32_t row, int32_t column, bool on) {
  if (!console_output_on || n != 0 || !T.view) return;
  V.caret_on = on;
  V.caret_row = std::max(1, row);
  V.caret_column = std::max(1, column);
  V.dirty = true;
}

void console_flush() {
  if (!console_output_on) return;
  if (T.view && !T.left) {
    view_follow();
    return;
  }
  fflush(stdout);
}

void console_end() {
  if (T.view) {
    console_terminal_restore();
    return;
  }
  if (T.fd >= 0) tcsetattr(T.fd, TCSANOW, &T.saved);
  if (!console_output_on || !OUT.open) return;
  fputc('\n', stdout);
  OUT.open = false;
  fflush(stdout);
}

// ---------------------------------------------------------------- the terminal

void console_terminal_start(bool stdin_is_terminal) {
  if (stdin_is_terminal && tcgetattr(0, &T.saved) == 0) {
    T.fd = 0;
    T.keys = true;
  }
  if (console_output_on) view_start();
  if (T.fd >= 0) {
    // Keys one by one without echo; Ctrl+S and Ctrl+Q reach the program (no flow
    // control); Ctrl+C and Ctrl+Z keep their signals.
    T.raw = T.saved;
    T.raw.c_lflag &= ~(ICANON | ECHO);
    T.raw.c_lflag |= ISIG;
    T.raw.c_iflag &= ~(IXON | ICRNL);
    T.raw.c_cc[VMIN] = 1;
    T.raw.c_cc[VTIME] = 0;
    tcsetattr(T.fd, TCSANOW, &T.raw);
    if (T.view) scr::keep_modes();
  }
  if (T.fd < 0 && !T.view) return;
  atexit(console_terminal_restore);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(sig, on_fatal_signal);
  signal(SIGTSTP, on_stop);
  signal(SIGCONT, on_continue);
  if (T.view) signal(SIGWINCH, on_resize);
}

bool console_view_on() { return T.view && !T.left; }

void console_terminal_restore() {
  if (T.view && !T.left) {
    T.left = true;
    scr::stop();
  }
  if (T.fd >= 0) tcsetattr(T.fd, TCSANOW, &T.saved);
  fflush(stdout);
}

// ---------------------------------------------------------------- dialog lines

void console_dialog_begin() {
  if (console_view_on()) {
    V.panel.clear();
    V.prompt.clear();
    V.typed.clear();
    V.panel_on = true;
    V.dirty = true;
    return;
  }
  if (OUT.open) fputc('\n', stdout);
  OUT.open = false;
  OUT.broken = true;
}

void console_dialog_line(const std::string& text) {
  if (console_view_on()) {
    V.panel.push_back(text);
    V.dirty = true;
    return;
  }
  out(tk::text_to_utf8(text.data(), (int)text.size()) + "\n");
}

void console_dialog_prompt(const std::string& text) {
  if (console_view_on()) {
    V.prompt = text;
    V.typed.clear();
    V.dirty = true;
    console_flush();
    return;
  }
  out(tk::text_to_utf8(text.data(), (int)text.size()));
  OUT.echoed.clear();
  fflush(stdout);
}

void console_dialog_echo(const std::string& typed) {
  if (console_view_on()) {
    V.typed = typed;
    V.dirty = true;
    console_flush();
    return;
  }
  size_t same = 0;
  while (same < typed.size() && same < OUT.echoed.size() && typed[same] == OUT.echoed[same]) ++same;
  for (size_t k = same; k < OUT.echoed.size(); ++k) out("\b \b");
  out(tk::text_to_utf8(typed.data() + same, (int)(typed.size() - same)));
  OUT.echoed = typed;
  fflush(stdout);
}

void console_dialog_answered() {
  if (console_view_on()) {
    V.panel.push_back(V.prompt + V.typed);
    V.prompt.clear();
    V.typed.clear();
    V.dirty = true;
    return;
  }
  out("\n");
  OUT.echoed.clear();
  fflush(stdout);
}

void console_dialog_end() {
  if (console_view_on()) {
    V.panel_on = false;
    V.panel.clear();
    V.dirty = true;
    console_flush();
    return;
  }
  fflush(stdout);
}
