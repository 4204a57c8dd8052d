// The hooks between the window event callback and the interface objects, and the
// state they share (see window_hooks.h).
#include "winsys/window_hooks.h"

int32_t focused_edit = -1;
int16_t tx_busy = 0;
window_event_hooks WEH;
