// The interface library's entry: what the machine calls the first time a program needs
// a window. It prepares the toolkit application (the backend itself starts on first
// use), decides where input comes from, shows the splash picture and installs the hooks
// through which the core reaches the window system (interface_hooks, vm/run.h).
#include <cstdlib>
#include <unistd.h>

#include "graphics/console.h"
#include "graphics/console_dialog.h"
#include "graphics/dialog.h"
#include "graphics/events.h"
#include "graphics/input.h"
#include "graphics/startup.h"
#include "toolkit/toolkit.h"
#include "vm/run.h"
#include "winsys/event_queue.h"

namespace {

// Toolkit errors after the machine has started are reported on the debug channel and
// counted as handled; before that the toolkit deals with them itself.
long toolkit_error_handler(const tk::error_message* m) {
  if (!START.started) return 0;
  tk::debug_printf("A bit more about the unspecified interpreter system error:");
  tk::debug_printf("- --- ---- ----- --- ----------- ----------- ------ -----");
  tk::debug_printf("API name:      %s", m->api ? m->api : "");
  tk::debug_printf("Category text: %s", m->category ? m->category : "");
  tk::debug_printf("Message id:    %x", m->id);
  tk::debug_printf("Message text:  %s", m->text ? m->text : "");
  return 1;
}

// The application's own events: the desktop closing the application, or asking it to
// quit.
long app_events(tk::win, tk::event* e) {
  switch (e->type) {
    case tk::E_CLOSE:
      tk::app_destroy();
    case tk::E_QUIT:
      quit_request(*e);
      break;
    default:
      break;
  }
  return 0;
}

// The end of the run: snapshots (KORVIN_SNAPSHOT_DIR) need the window system even when
// nothing else did; every window closes and the application ends.
void end_of_run() {
  if (const char* dir = getenv("KORVIN_SNAPSHOT_DIR"); dir && *dir) winsys_ensure();
  if (winsys_started()) winsys_shutdown();
  if (tk::app_exists()) tk::app_destroy();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void korvin_interface_attach(int* argc, char** argv) {
  tk::win_set_attr(tk::NULL_WIN, 10023, 0);
  tk::win_set_attr(tk::NULL_WIN, 10008, 1);
  tk::win_set_attr(tk::NULL_WIN, 718, 1);
  tk::app_set_errmsg_handler(toolkit_error_handler);
  tk::app_config config;
  config.base_name = START.prog_name;
  config.app_name = START.prog_name;
  config.taskwin_title = "Korvin/2G";
  config.lazy = true;
  tk::app_prepare(*argc, argv, config, app_events);

  UI.poll = tk::app_poll_events;
  UI.process_pending = tk::app_process_pending_events;
  UI.note = tk::dlg_note;
  UI.fatal_exit = tk::dlg_fatal_exit;
  UI.end_prompt = end_of_run_prompt;
  UI.end_of_run = end_of_run;
  UI.new_run = clear_event_queue;

  input_start();
  // A dialog that no input can answer ends the run as a failure, with the reason.
  dialog_end_of_input = []() {
    if (input_from == INPUT_CONSOLE) fatal_report("the program waits in a dialog that console mode cannot show");
    fatal_report("the program waits in a dialog, but without a display, an input script or console input "
                 "no answer can come");
  };
  if (input_from == INPUT_CONSOLE) {
    // Notes are played in the terminal; a fatal message first gives the terminal back.
    UI.note = console_note;
    UI.fatal_exit = [](const char* text) {
      console_terminal_restore();
      tk::dlg_fatal_exit(text);
    };
  }
  // The window system starts on first need; a splash picture needs it at once.
  if (access("KVSPLASH.BMP", R_OK) == 0) {
    splash_show();
    winsys_ensure();
  }
}
