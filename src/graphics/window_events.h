// The event callback shared by every window the machine creates: keeps the window
// records up to date (size, backing pixmap, mouse, scroll positions), repaints from the
// backing pixmap, posts events into the program's event queue and runs the nested
// protocols (scroll bursts, the refresh routine after a size change).
#pragma once
#include <cstdint>

#include "toolkit/toolkit.h"
#include "winsys/event_hooks.h"

long window_event_callback(tk::win w, tk::event* e);
