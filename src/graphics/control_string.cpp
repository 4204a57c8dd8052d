// The control-string commands about windows (CONTROL_STRING lives with the machine's
// own built-ins): window titles, the active and focused window, the splash.
#include <string>

#include "graphics/startup.h"
#include "toolkit/toolkit.h"
#include "vm/run.h"
#include "winsys/window.h"

namespace {

// True only when *number holds an answer ("aaw", "afw"); every other command, known or not,
// returns false.
bool window_control_string(const std::string& cmd, const std::string& arg, int32_t* number) {
  if (cmd == "stt" || cmd == "sdt" || cmd == "afw") winsys_ensure();
  if (cmd == "stt") {
    // An empty argument leaves the task window's title as it is.
    if (!arg.empty()) tk::win_set_title((tk::win)tk::win_get_attr(tk::NULL_WIN, tk::ATTR_TASK_WIN), arg.c_str());
  } else if (cmd == "sdt") {
    window_record& r = current_record();
    r.title = arg;
    // The title is always stored in the record; a toolkit window is retitled only when one exists.
    if (r.has_toolkit_window()) tk::win_set_title(r.toolkit_window, arg.c_str());
  } else if (cmd == "aaw") {
    *number = current_window;
    return true;
  } else if (cmd == "afw") {
    *number = current_window;
    tk::win f = tk::win_get_focus_topwin();
    // The focused window's data is read as a window number, and it is used only if that record
    // really owns this window; otherwise the current window is reported.
    if (f != tk::NULL_WIN) {
      long n = tk::win_get_data(f);
      if (window_record* r = window_at((int32_t)n); r && r->toolkit_window == f) *number = (int32_t)n;
    }
    return true;
  } else if (cmd == "DISMISS SPLASH") {
    dismiss_splash();
  }
  return false;
}

struct window_command_installer {
  // This runs during static initialisation, so the handler is in place before any program runs.
  window_command_installer() { UI.window_command = window_control_string; }
} installer;

}  // namespace
