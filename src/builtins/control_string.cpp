// Built-in CONTROL_STRING: window titles, the active and focused window, notes, debug
// output, the splash and two diagnostics. The commands about windows belong to the
// interface library and reach it through UI.window_command (loading it first).
#include "builtins/control_string.h"

#include <algorithm>
#include <cstring>

#include "toolkit/toolkit.h"
#include "vm/bif.h"
#include "vm/machine.h"
#include "vm/run.h"
#include "vm/value.h"

namespace {

bool window_command(const std::string& cmd) {
  return cmd == "stt" || cmd == "sdt" || cmd == "aaw" || cmd == "afw" || cmd == "DISMISS SPLASH";
}

}  // namespace

bool control_string(const std::string& cmd, const std::string& arg, const string_body* arg_body,
                    int32_t* number) {
  if (window_command(cmd)) {
    if (UI.load) UI.load();
    return UI.window_command && UI.window_command(cmd, arg, number);
  }
  if (cmd == "dialog") {
    show_note(arg.c_str());
  } else if (cmd == "DEBUG" || cmd == "debug") {
    tk::debug_printf("%s", arg.c_str());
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

static std::string c_string_of(const string_body* b) {
  if (!b || b->len <= 0) return std::string();
  const char* p = (const char*)b->text;
  return std::string(p, strnlen(p, (size_t)b->len));
}

BIF(437, CONTROL_STRING) {
  string_body* cmd = fetch_str();
  string_body* arg = fetch_str();
  num_cell* number = fetch_num();
  std::string command = cmd ? std::string((const char*)cmd->text, (size_t)std::max(int32_t{cmd->len}, 0)) : std::string();
  int32_t value = 0;
  if (control_string(command, c_string_of(arg), arg, &value)) num_set_int(number, value);
}
