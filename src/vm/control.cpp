// Control strings without a window: debug output and diagnostics.
#include <cstring>
#include <string>

#include "toolkit/toolkit.h"
#include "vm/bif.h"
#include "vm/machine.h"

BIF(437, bif_control_string) {
  string_body* cmd = fetch_str();
  string_slot* arg_slot = fetch_slot();
  num_cell* number = fetch_num();
  string_body* arg = SB(arg_slot->body);
  std::string c((const char*)cmd->text, (size_t)cmd->len);
  std::string a((const char*)arg->text, (size_t)arg->len);
  a = a.c_str();  // as a C string: up to the first zero byte
  if (c == "DEBUG" || c == "debug") tk::debug_printf("%s", a.c_str());
  else if (c == "SEGMENT COUNT") num_set_int(number, (int32_t)M.routine_count);
  else if (c == "CHECK NULL") {
    tk::debug_printf("checking null");
    if (arg != empty_body)
      tk::debug_printf("bad null! %x %d %d %x %d %d", body_addr(arg), arg->refs, arg->len, empty_body_addr,
                       empty_body->refs, empty_body->len);
  }
}
