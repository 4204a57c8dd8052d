// Built-in CONTROL_STRING: window titles, the active and focused window, notes, debug
// output, the splash and two diagnostics.
#include "graphics/control_string.h"

#include <algorithm>
#include <cstring>

#include "graphics/winsys.h"
#include "objects/window.h"
#include "toolkit/toolkit.h"
#include "vm/bif.h"
#include "vm/machine.h"
#include "vm/value.h"

bool control_string(const std::string& cmd, const std::string& arg, const string_body* arg_body,
                    int32_t* number) {
  if (cmd == "stt") {
    if (!arg.empty()) tk::win_set_title((tk::win)tk::win_get_attr(tk::NULL_WIN, tk::ATTR_TASK_WIN), arg.c_str());
  } else if (cmd == "sdt") {
    window_record& r = current_record();
    r.title = arg;
    if (r.has_toolkit_window()) tk::win_set_title(r.toolkit_window, arg.c_str());
  } else if (cmd == "aaw") {
    *number = current_window;
    return true;
  } else if (cmd == "dialog") {
    tk::dlg_note(arg.c_str());
  } else if (cmd == "DEBUG" || cmd == "debug") {
    tk::debug_printf("%s", arg.c_str());
  } else if (cmd == "afw") {
    *number = current_window;
    tk::win f = tk::win_get_focus_topwin();
    if (f != tk::NULL_WIN) {
      long n = tk::win_get_data(f);
      if (window_record* r = window_at((int32_t)n); r && r->toolkit_window == f) *number = (int32_t)n;
    }
    return true;
  } else if (cmd == "DISMISS SPLASH") {
    dismiss_splash();
  } else if (cmd == "SEGMENT COUNT") {
    *number = (int32_t)M.routine_count;
    return true;
  } else if (cmd == "CHECK STOP KEY") {
    // accepted; nothing to do
  } else if (cmd == "CHECK NULL") {
    tk::debug_printf("checking null");
    if (arg_body && arg_body != empty_body)
      tk::debug_printf("bad null! %x %d %d %x %d %d", (unsigned)h2m(arg_body), arg_body->refs,
                       arg_body->len, (unsigned)empty_body_addr, empty_body ? empty_body->refs : 0,
                       empty_body ? empty_body->len : 0);
  }
  return false;
}

// Until the windowless version in vm/control.cpp is retired this one stays
// unregistered (a slot may have one native routine only).
static std::string c_string_of(const string_body* b) {
  if (!b || b->len <= 0) return std::string();
  const char* p = (const char*)b->text;
  return std::string(p, strnlen(p, (size_t)b->len));
}

BIF(437, CONTROL_STRING) {
  string_body* cmd = fetch_str();
  string_body* arg = fetch_str();
  num_cell* number = fetch_num();
  std::string command = cmd ? std::string((const char*)cmd->text, (size_t)std::max(cmd->len, 0)) : std::string();
  int32_t value = 0;
  if (control_string(command, c_string_of(arg), arg, &value)) num_set_int(number, value);
}

