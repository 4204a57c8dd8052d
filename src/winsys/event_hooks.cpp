// The window event callback's hook table (filled by the owners of the hooks) and the
// state it shares with the objects.
#include "winsys/event_hooks.h"

int32_t focused_edit = -1;
int16_t tx_busy = 0;
window_event_hooks WEH;
