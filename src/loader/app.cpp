// The host application: the toolkit's application events, the hooks through which
// the core reaches the layers above it, and the toolkit's error reports.
#include "loader/start.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "builtins/sound.h"
#include "devices/serial.h"
#include "graphics/events.h"
#include "graphics/input.h"
#include "graphics/dialog.h"
#include "graphics/startup.h"
#include "toolkit/toolkit.h"
#include "vm/interp.h"
#include "vm/run.h"
#include "winsys/event_queue.h"

namespace {

// The interpreter's periodic poll: the toolkit's events, then the serial ports.
void poll_everything() {
  tk::app_poll_events();
  serial::poll();
}

// Program end above the core: the tone player stops, every window closes and the
// toolkit application ends (exit status 0).
void end_of_run(int32_t status) {
  if (status == 1 || status == 44) end_of_run_prompt();
  sound_stop();
  fflush(stdout);
  // The snapshots at program end need the window system even when nothing else did.
  if (const char* dir = getenv("KORVIN_SNAPSHOT_DIR"); dir && *dir) winsys_ensure();
  if (winsys_started()) winsys_shutdown();
  if (tk::app_exists()) tk::app_destroy();
}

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

}  // namespace

void app_install_hooks() {
  vm_poll_hook = poll_everything;
  program_end_hook = end_of_run;
  tk::app_set_errmsg_handler(toolkit_error_handler);
}

long app_event_handler(tk::win, tk::event* e) {
  switch (e->type) {
    case tk::E_CREATE:
      input_start();
      dialog_end_of_input = []() { program_end(0); };
      // The window system starts on first need; a splash picture needs it at once.
      if (access("KVSPLASH.BMP", R_OK) == 0) {
        splash_show();
        winsys_ensure();
      }
      vm_start();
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
