// Where input comes from: the person at the display, an input script (KORVIN_INPUT),
// standard input in console mode, or nowhere; the waits for input of every built-in
// go through input_wait, so that a run without a display never waits for a person.
#include "graphics/input.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "graphics/console.h"
#include "graphics/console_dialog.h"
#include "graphics/dialog.h"
#include "graphics/window_events.h"
#include "vm/text.h"
#include "vm/wait.h"
#include "vm/run.h"
#include "winsys/window.h"
#include "toolkit/toolkit.h"
#include "winsys/event_queue.h"

input_source input_from = INPUT_PERSON;

namespace {

using clock_t_ = std::chrono::steady_clock;

// ---------------------------------------------------------------- script actions

enum action_kind {
  A_TYPE, A_KEY, A_MOUSE, A_MENU, A_CLOSE, A_QUIT, A_FOCUS, A_ANSWER, A_CHOOSE, A_WAIT, A_SNAPSHOT,
  A_RESIZE,
};

struct action {
  action_kind kind;
  int line = 0;
  std::string text;            // type (Windows-1252), answer, choose, snapshot
  int32_t code = 0;            // key code; mouse event type or 0 for a click, -1 double
  int32_t x = 0, y = 0;        // mouse point; menu tag; focus window; wait ms
  int16_t button = tk::MB_LEFT;
  bool shift = false, control = false;
};

struct script_state {
  std::vector<action> actions;
  size_t next = 0;
  uint64_t mark = 0;                 // serials below it came from the last action
  clock_t_::time_point not_before{};  // end of a "wait" action
  int32_t focus = -1;                // window given the focus by "focus N", or -1
};
script_state SCRIPT;

constexpr int32_t RESIZE_MAX_SIDE = 16384;

struct parse_error {
  std::string text;
};

std::vector<std::string> words_of(const std::string& s) {
  std::vector<std::string> w;
  std::istringstream in(s);
  for (std::string x; in >> x;) {
    if (x[0] == '#') break;
    w.push_back(x);
  }
  return w;
}

bool parse_int(const std::string& s, int64_t lo, int64_t hi, int32_t* out) {
  if (s.empty() || s.size() > 11) return false;
  char* end = nullptr;
  errno = 0;
  long long v = strtoll(s.c_str(), &end, 10);
  if (errno || *end || v < lo || v > hi) return false;
  *out = (int32_t)v;
  return true;
}

int32_t need_int(const std::vector<std::string>& w, size_t i, int64_t lo, int64_t hi, const char* what) {
  int32_t v;
  if (i >= w.size() || !parse_int(w[i], lo, hi, &v))
    throw parse_error{std::string("expected ") + what};
  return v;
}

// TEXT of type/answer/choose: the rest of the line with the escapes \n, \t and \\.
std::string text_arg(const std::string& rest) {
  std::string raw;
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c != '\\') {
      raw.push_back(c);
      continue;
    }
    char e = i + 1 < rest.size() ? rest[++i] : 0;
    if (e == 'n') raw.push_back('\r');
    else if (e == 't') raw.push_back('\t');
    else if (e == '\\') raw.push_back('\\');
    else throw parse_error{"unknown escape in text"};
  }
  std::string bytes;
  if (!tk::text_from_utf8(raw, &bytes)) throw parse_error{"text is not UTF-8 or not in Windows-1252"};
  return bytes;
}

struct key_name { const char* name; int32_t code; };
constexpr key_name KEY_NAMES[] = {
    {"Enter", tk::K_ENTER}, {"Esc", tk::K_ESC}, {"Tab", tk::K_TAB}, {"Backspace", tk::K_BACKSPACE},
    {"Up", tk::K_UP}, {"Down", tk::K_DOWN}, {"Left", tk::K_LEFT}, {"Right", tk::K_RIGHT},
    {"Home", tk::K_HOME}, {"End", tk::K_END}, {"PgUp", tk::K_PGUP}, {"PgDn", tk::K_PGDN},
    {"Ins", tk::K_INS}, {"Del", tk::K_DEL}, {"F11", tk::K_F11}, {"F12", tk::K_F12},
};

int32_t key_arg(std::string k, bool* shift, bool* control) {
  for (;;) {
    if (k.rfind("shift+", 0) == 0 && k.size() > 6) { *shift = true; k.erase(0, 6); continue; }
    if (k.rfind("ctrl+", 0) == 0 && k.size() > 5) { *control = true; k.erase(0, 5); continue; }
    break;
  }
  for (auto& n : KEY_NAMES)
    if (k == n.name) return n.code;
  int32_t f;
  if (k.size() >= 2 && k[0] == 'F' && parse_int(k.substr(1), 1, 10, &f)) return tk::K_F1 + f - 1;
  std::string bytes;
  if (tk::text_from_utf8(k, &bytes) && bytes.size() == 1) return (unsigned char)bytes[0];
  int32_t code;
  if (parse_int(k, 1, 65535, &code)) return code;
  throw parse_error{"unknown key '" + k + "'"};
}

action parse_line(const std::string& line) {
  std::vector<std::string> w = words_of(line);
  action a{};
  const std::string& verb = w[0];
  size_t after = line.find(verb) + verb.size();
  std::string rest = after < line.size() ? line.substr(after + 1) : "";
  auto no_more = [&](size_t n) {
    if (w.size() > n) throw parse_error{"unexpected '" + w[n] + "'"};
  };
  if (verb == "type" || verb == "answer" || verb == "choose") {
    a.kind = verb == "type" ? A_TYPE : verb == "answer" ? A_ANSWER : A_CHOOSE;
    a.text = text_arg(rest);
    if (a.text.empty()) throw parse_error{"expected text"};
  } else if (verb == "key") {
    if (w.size() < 2) throw parse_error{"expected a key"};
    a.kind = A_KEY;
    a.code = key_arg(w[1], &a.shift, &a.control);
    no_more(2);
  } else if (verb == "click" || verb == "dblclick" || verb == "down" || verb == "up" || verb == "move") {
    a.kind = A_MOUSE;
    a.code = verb == "click" ? 0 : verb == "dblclick" ? -1 : verb == "down" ? tk::E_MOUSE_DOWN
           : verb == "up" ? tk::E_MOUSE_UP : tk::E_MOUSE_MOVE;
    a.x = need_int(w, 1, -32768, 32767, "X");
    a.y = need_int(w, 2, -32768, 32767, "Y");
    for (size_t i = 3; i < w.size(); ++i) {
      if (w[i] == "right") a.button = tk::MB_RIGHT;
      else if (w[i] == "middle") a.button = tk::MB_MIDDLE;
      else if (w[i] == "shift") a.shift = true;
      else if (w[i] == "ctrl") a.control = true;
      else throw parse_error{"unexpected '" + w[i] + "'"};
    }
  } else if (verb == "menu") {
    a.kind = A_MENU;
    a.x = need_int(w, 1, 1, INT32_MAX, "a menu tag");
    no_more(2);
  } else if (verb == "close" || verb == "quit") {
    a.kind = verb == "close" ? A_CLOSE : A_QUIT;
    no_more(1);
  } else if (verb == "focus") {
    a.kind = A_FOCUS;
    a.x = need_int(w, 1, 0, WINDOW_MAX - 1, "a window number 0-99");
    no_more(2);
  } else if (verb == "resize") {
    a.kind = A_RESIZE;
    // At most 16384 x 16384 (2^28 pixels): the window's picture is kept in memory.
    a.x = need_int(w, 1, 1, RESIZE_MAX_SIDE, "a width 1-16384");
    a.y = need_int(w, 2, 1, RESIZE_MAX_SIDE, "a height 1-16384");
    no_more(3);
  } else if (verb == "wait") {
    a.kind = A_WAIT;
    a.x = need_int(w, 1, 0, 3600000, "milliseconds 0-3600000");
    no_more(2);
  } else if (verb == "snapshot") {
    a.kind = A_SNAPSHOT;
    if (w.size() != 2 || w[1].find('/') != std::string::npos) throw parse_error{"expected a name without '/'"};
    a.text = w[1];
  } else {
    throw parse_error{"unknown action '" + verb + "'"};
  }
  return a;
}

// Parses a whole script into actions; false with "line N: ..." in *error at the first
// line that cannot be parsed.
bool parse_script(const std::string& text, std::vector<action>* actions, std::string* error) {
  std::istringstream in(text);
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> w = words_of(line);
    if (w.empty()) continue;
    try {
      action a = parse_line(line);
      a.line = n;
      actions->push_back(a);
    } catch (parse_error& e) {
      *error = "line " + std::to_string(n) + ": " + printable_text(e.text);
      return false;
    }
  }
  return true;
}

void read_script(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fprintf(stderr, "input script %s: %s\n", printable_text(path).c_str(), strerror(errno));
    exit(1);
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::string error;
  if (!parse_script(text.str(), &SCRIPT.actions, &error)) {
    fprintf(stderr, "input script %s\n", error.c_str());
    exit(1);
  }
}

// ---------------------------------------------------------------- applying actions

void note(const action& a, const std::string& text) {
  tk::debug_printf("input script line %d: %s", a.line, printable_text(text).c_str());
}

tk::win focus_toolkit_window() {
  window_record* r = window_at(input_focus_window());
  return r && r->has_toolkit_window() ? r->toolkit_window : tk::NULL_WIN;
}

// The snapshot directory (KORVIN_SNAPSHOT_DIR), or "" (noted) when there is none.
std::string snapshot_dir(const action& a) {
  const char* dir = getenv("KORVIN_SNAPSHOT_DIR");
  struct stat st;
  if (!dir || !*dir || stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
    note(a, "snapshot needs KORVIN_SNAPSHOT_DIR naming a directory");
    return std::string();
  }
  return dir;
}

void snapshot(const action& a) {
  std::string dir = snapshot_dir(a);
  if (dir.empty()) return;
  for (int32_t n = 0; n < WINDOW_MAX; ++n) {
    window_record& r = window_table[n];
    if (!r.has_toolkit_window()) continue;
    std::string path = dir + "/" + a.text + "-window-" + std::to_string(n) + ".png";
    if (!tk::win_save_png(r.toolkit_window, path.c_str())) note(a, "cannot write " + path);
  }
}

// The open dialog as NAME-dialog.png.
void snapshot_dialog(const action& a, tk::win dlg) {
  std::string dir = snapshot_dir(a);
  if (dir.empty()) return;
  std::string path = dir + "/" + a.text + "-dialog.png";
  if (!tk::win_save_png(dlg, path.c_str())) note(a, "cannot write " + path);
}

void apply(const action& a) {
  tk::win w = focus_toolkit_window();
  switch (a.kind) {
    case A_TYPE:
      for (unsigned char c : a.text) tk::sim_key(w, c == '\r' ? (int32_t)tk::K_ENTER : c);
      break;
    case A_KEY: {
      // A shifted letter is the capital, as on a keyboard.
      int32_t code = a.shift && a.code >= 'a' && a.code <= 'z' ? a.code - 32 : a.code;
      tk::sim_key(w, code, a.shift, a.control);
      break;
    }
    case A_MOUSE:
      if (a.code == 0 || a.code == -1) {
        tk::sim_mouse(w, tk::E_MOUSE_DOWN, a.x, a.y, a.button, a.shift, a.control);
        tk::sim_mouse(w, tk::E_MOUSE_UP, a.x, a.y, a.button, a.shift, a.control);
        if (a.code == -1) {
          tk::sim_mouse(w, tk::E_MOUSE_DBL, a.x, a.y, a.button, a.shift, a.control);
          tk::sim_mouse(w, tk::E_MOUSE_UP, a.x, a.y, a.button, a.shift, a.control);
        }
      } else {
        tk::sim_mouse(w, a.code, a.x, a.y, a.button, a.shift, a.control);
      }
      break;
    case A_MENU:
      // Chosen through the window's real menu bar, so that a disabled item (or one in a
      // disabled menu) cannot be chosen, as for a person.
      if (!WEH.menu_has_tag || !WEH.menu_has_tag(input_focus_window(), a.x))
        note(a, "no menu item with tag " + std::to_string(a.x));
      else if (!tk::menu_invoke(w, a.x))
        note(a, "menu item " + std::to_string(a.x) + " cannot be chosen (disabled)");
      break;
    case A_CLOSE: tk::sim_close(w); break;
    case A_QUIT: tk::sim_quit(); break;
    case A_FOCUS: {
      window_record* r = window_at(a.x);
      if (!r || !r->has_toolkit_window()) {
        note(a, "no open window " + std::to_string(a.x));
        break;
      }
      SCRIPT.focus = a.x;
      tk::win_set_focus(r->toolkit_window);
      break;
    }
    case A_ANSWER: case A_CHOOSE: note(a, "no dialog is open"); break;
    case A_WAIT: SCRIPT.not_before = clock_t_::now() + std::chrono::milliseconds(a.x); break;
    case A_SNAPSHOT: snapshot(a); break;
    case A_RESIZE: tk::sim_resize(w, a.x, a.y); break;
  }
  tk::app_process_pending_events();
  SCRIPT.mark = EV.next_serial;
}

// Whether every record that the last action brought has been taken.
bool previous_taken() {
  for (auto& r : EV.queue)
    if (r.serial < SCRIPT.mark) return false;
  return true;
}

[[noreturn]] void script_ended() {
  fatal_report("input script ended while the program waits for input");
}

// One step of the script. In a wait the next action is applied (after the time of a
// "wait" action); in a poll only once the previous action's records are all taken.
void script_step(bool waiting, int max_ms) {
  uint64_t before = EV.next_serial;
  tk::app_process_pending_events();
  if (waiting && EV.next_serial != before) return;   // let the caller look first
  auto now = clock_t_::now();
  if (now < SCRIPT.not_before) {
    if (!waiting) return;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(SCRIPT.not_before - now).count();
    tk::app_wait_events((int)std::min<long long>(left, max_ms));
    return;
  }
  if (!waiting && !previous_taken()) return;
  if (SCRIPT.next >= SCRIPT.actions.size()) {
    if (waiting) script_ended();
    return;
  }
  apply(SCRIPT.actions[SCRIPT.next++]);
}

// ---------------------------------------------------------------- script actions in a dialog

// One step of the script while a modal dialog waits with nothing to do: "answer",
// "choose" and "type" act on the dialog, keys go to its focused control, "wait" and
// "snapshot" work as anywhere; an action that has no meaning in a dialog is noted and
// skipped, so that a script that lost its way ends instead of hanging.
void script_dialog_step(tk::win dlg) {
  auto now = clock_t_::now();
  if (now < SCRIPT.not_before) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(SCRIPT.not_before - now).count();
    tk::app_wait_events((int)std::min<long long>(left, 20));
    return;
  }
  if (SCRIPT.next >= SCRIPT.actions.size()) script_ended();
  const action& a = SCRIPT.actions[SCRIPT.next++];
  bool done = true;
  switch (a.kind) {
    case A_ANSWER: done = tk::dlg_answer(a.text.c_str()); break;
    case A_CHOOSE: done = tk::dlg_choose(a.text.c_str()); break;
    case A_TYPE: done = tk::dlg_type(a.text.c_str()); break;
    case A_KEY: tk::sim_key_focus(a.code, a.shift, a.control); break;
    case A_WAIT: SCRIPT.not_before = now + std::chrono::milliseconds(a.x); break;
    case A_SNAPSHOT: snapshot_dialog(a, dlg); break;
    default: note(a, "not possible while a dialog is open (" + tk::dlg_describe() + ")"); break;
  }
  if (!done) note(a, "nothing in the dialog matches '" + a.text + "' (" + tk::dlg_describe() + ")");
}

// ---------------------------------------------------------------- console input

// Bytes read from standard input wait here until they are typed: one key at a time,
// paced as the script's actions are, so that keys typed ahead reach a dialog that an
// earlier key opens, and not the window behind it.
struct console_input {
  bool tty = false;
  bool at_end = false;          // standard input has ended
  bool saw_cr = false;          // a return was the last byte: a newline after it is part of it
  std::string bytes;            // read, not yet typed
  uint64_t mark = 0;            // serials below it came from the last key typed
  clock_t_::time_point esc_since{};   // a lone Esc waits this long for what follows
};
console_input CIN;

void console_input_start() {
  CIN.tty = isatty(0) != 0;
  console_terminal_start(CIN.tty);
}

// Terminal escape sequences of the keys without a character.
struct escape_key { const char* seq; int32_t code; };
constexpr escape_key ESCAPES[] = {
    {"[A", tk::K_UP}, {"[B", tk::K_DOWN}, {"[C", tk::K_RIGHT}, {"[D", tk::K_LEFT},
    {"OA", tk::K_UP}, {"OB", tk::K_DOWN}, {"OC", tk::K_RIGHT}, {"OD", tk::K_LEFT},
    {"[H", tk::K_HOME}, {"[F", tk::K_END}, {"OH", tk::K_HOME}, {"OF", tk::K_END},
    {"[1~", tk::K_HOME}, {"[2~", tk::K_INS}, {"[3~", tk::K_DEL}, {"[4~", tk::K_END},
    {"[5~", tk::K_PGUP}, {"[6~", tk::K_PGDN}, {"OP", tk::K_F1}, {"OQ", tk::K_F2},
    {"OR", tk::K_F3}, {"OS", tk::K_F4}, {"[15~", tk::K_F5}, {"[17~", tk::K_F6},
    {"[18~", tk::K_F7}, {"[19~", tk::K_F8}, {"[20~", tk::K_F9}, {"[21~", tk::K_F10},
    {"[23~", tk::K_F11}, {"[24~", tk::K_F12},
};
constexpr auto ESC_WAIT = std::chrono::milliseconds(60);

// Reads what standard input has, waiting at most max_ms for it.
void console_read(int max_ms) {
  // What the program has not taken yet is bounded: more is read once it takes keys.
  if (CIN.at_end || CIN.bytes.size() >= 65536) return;
  pollfd p{0, POLLIN, 0};
  if (poll(&p, 1, max_ms) <= 0) return;
  char buf[4096];
  ssize_t n = read(0, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    CIN.at_end = true;
    return;
  }
  CIN.bytes.append(buf, (size_t)n);
}

// Takes the next key from the bytes read: a newline, a return or both are Enter; a
// zero byte is no character; the control bytes of Ctrl+A ... Ctrl+Z are those keys;
// Esc m asks for the menu; the escape sequences of the cursor and function keys are
// those keys; on a terminal Backspace's 127 is Backspace. False when no whole
// key is there yet (an Esc waits a moment for the rest of its sequence).
bool take_key(console_key* k) {
  while (!CIN.bytes.empty()) {
    unsigned char c = (unsigned char)CIN.bytes[0];
    *k = console_key{};
    if (c == 27) {
      if (CIN.bytes.size() == 1 && !CIN.at_end) {
        auto now = clock_t_::now();
        if (CIN.esc_since == clock_t_::time_point{}) CIN.esc_since = now;
        if (now - CIN.esc_since < ESC_WAIT) return false;
      }
      CIN.esc_since = {};
      CIN.saw_cr = false;
      if (CIN.bytes.size() >= 2 && CIN.bytes[1] == 'm') {
        CIN.bytes.erase(0, 2);
        k->menu = true;
        return true;
      }
      if (CIN.bytes.size() >= 2) {
        std::string seq = CIN.bytes.substr(1, 4);
        bool prefix = false;
        for (auto& e : ESCAPES) {
          size_t len = strlen(e.seq);
          if (seq.compare(0, len, e.seq) == 0 && seq.size() >= len) {
            CIN.bytes.erase(0, 1 + len);
            k->code = e.code;
            return true;
          }
          if (std::string(e.seq).compare(0, seq.size(), seq) == 0) prefix = true;
        }
        if (prefix && !CIN.at_end) {
          auto now = clock_t_::now();
          if (CIN.esc_since == clock_t_::time_point{}) CIN.esc_since = now;
          if (now - CIN.esc_since < ESC_WAIT) return false;
          CIN.esc_since = {};
        }
      }
      CIN.bytes.erase(0, 1);
      k->code = tk::K_ESC;
      return true;
    }
    CIN.bytes.erase(0, 1);
    bool after_cr = CIN.saw_cr;
    CIN.saw_cr = c == '\r';
    if (c == '\n' && after_cr) continue;
    if (c == 0) continue;
    if (c == '\n' || c == '\r') k->code = tk::K_ENTER;
    else if (c == 127 && CIN.tty) k->code = tk::K_BACKSPACE;
    else if (c >= 1 && c <= 26 && c != 8 && c != 9) k->code = c, k->control = true;
    else k->code = c;
    return true;
  }
  return false;
}

// Types a key into the window that has the focus: a menu accelerator chooses its
// item, F10 or Esc m lists the menu when the window has a menu bar, anything else is
// a keystroke for the window.
void type_key(const console_key& k) {
  tk::win w = focus_toolkit_window();
  if (w == tk::NULL_WIN) return;
  bool has_menu = !tk::menu_get_tree(w).empty();
  if (has_menu && (k.menu || (k.code == tk::K_F10 && !k.control))) {
    console_menu(w);
    return;
  }
  if (k.menu) {   // no menu bar: the two keys as typed
    type_key(console_key{tk::K_ESC, false, false});
    type_key(console_key{'m', false, false});
    return;
  }
  if (tk::menu_accelerator_key(w, k.code, false, k.control)) return;
  tk::event e{};
  e.type = tk::E_CHAR;
  e.chr.ch = k.code;
  e.chr.control = k.control ? 1 : 0;
  window_event_callback(w, &e);
}

// Whether every record that the last key brought has been taken.
bool console_key_taken() {
  for (auto& r : EV.queue)
    if (r.serial < CIN.mark) return false;
  return true;
}

// One step of console input. In a wait the next key is typed at once; in a poll only
// once the records of the key before are all taken. The end of standard input in a
// wait ends the program (as STOP 0).
void console_step(bool waiting, int max_ms) {
  tk::app_process_pending_events();
  console_flush();
  console_read(waiting ? std::min(max_ms, 10) : 0);
  bool typed = false;
  if (waiting || console_key_taken()) {
    console_key k;
    if (take_key(&k)) {
      type_key(k);
      typed = true;
      tk::app_process_pending_events();
      CIN.mark = EV.next_serial;
    }
  }
  tk::app_process_pending_events();
  if (waiting && !typed && CIN.at_end && CIN.bytes.empty()) program_end(0);
}

bool env_flag(const char* name, bool* value) {
  const char* v = getenv(name);
  if (!v || !*v) return false;
  *value = strcmp(v, "0") != 0;
  return true;
}

}  // namespace

bool input_script_parse(const std::string& text, std::string* error) {
  std::vector<action> actions;
  return parse_script(text, &actions, error);
}

// ---------------------------------------------------------------- entry points

void input_start() {
  const char* script = getenv("KORVIN_INPUT");
  // The display is decided before anything else: a run with a display that works shows
  // its windows and takes input from the person, whatever standard input is.
  bool windowed = tk::app_open_display();
  bool console = false;
  if (!env_flag("KORVIN_CONSOLE", &console)) console = !windowed && !(script && *script);
  console_output_on = console;
  if (console) atexit(console_end);
  if (script && *script) {
    read_script(script);
    input_from = INPUT_SCRIPT;
    dialog_input_hook = script_dialog_step;
  } else if (console) {
    input_from = INPUT_CONSOLE;
    console_input_start();
  } else {
    input_from = windowed ? INPUT_PERSON : INPUT_NONE;
  }
}

void input_poll() {
  // Called from inside a built-in (the event poll, the key test): what the action brings
  // is delivered with the interpreter held, so that no scroll burst runs the program
  // from the middle of that built-in; the records wait in the queue instead.
  interpreter_hold hold;
  if (input_from == INPUT_SCRIPT) script_step(false, 0);
  else if (input_from == INPUT_CONSOLE) console_step(false, 0);
}

void input_wait(int max_ms) {
  switch (input_from) {
    case INPUT_SCRIPT: script_step(true, max_ms); break;
    case INPUT_CONSOLE: console_step(true, max_ms); break;
    case INPUT_PERSON: tk::app_wait_events(max_ms); break;
    case INPUT_NONE:
      fatal_report("the program waits for input, but without a display, an input script or "
                   "console input none can come");
  }
}

bool console_next_key(int max_ms, console_key* k, bool* ended) {
  auto until = clock_t_::now() + std::chrono::milliseconds(std::max(0, max_ms));
  for (;;) {
    console_flush();
    if (take_key(k)) {
      *ended = false;
      return true;
    }
    if (CIN.at_end && CIN.bytes.empty()) {
      *ended = true;
      return false;
    }
    auto now = clock_t_::now();
    if (now >= until) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    console_read((int)std::min<long long>(left, 10));
    console_flush();
    tk::app_process_pending_events();
  }
  *ended = false;
  return false;
}

bool console_input_is_terminal() { return CIN.tty; }

int32_t input_focus_window() {
  if (SCRIPT.focus >= 0 && window_table[SCRIPT.focus].has_toolkit_window()) return SCRIPT.focus;
  int32_t n = window_number_of(tk::win_get_focus_topwin());
  if (n >= 0) return n;
  if (current_record().has_toolkit_window()) return current_window;
  return 0;
}
