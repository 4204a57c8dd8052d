// The window event callback's hook table (filled by the owners of the hooks).
#include "winsys/event_hooks.h"

window_event_hooks WEH;
