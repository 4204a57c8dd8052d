// The shared state and hook table of the window event callback, and the scroll burst.
#include "winsys/event_hooks.h"

#include "vm/interp.h"
#include "vm/machine.h"
#include "winsys/event_queue.h"

int16_t close_ends_app = 1;
int32_t focused_edit = -1;
int16_t tx_busy = 0;
window_event_hooks WEH;

void scroll_burst() {
  poll_events_push();
  M.poll_events = 0;
  vm_run_burst();
  poll_events_pop();
}
