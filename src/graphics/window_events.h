// The event callback shared by every window the machine creates: keeps the window
// records up to date (size, backing pixmap, mouse) and repaints from the backing
// pixmap.
#pragma once
#include <cstdint>

#include "toolkit/toolkit.h"

// 1 while destroying the default window with events off ends the application; the
// window-system shutdown clears it while it closes every window.
extern int16_t close_ends_app;
// Whether the program has asked for events (toggled by the event poll).
extern int16_t events_enabled;

long window_event_callback(tk::win w, tk::event* e);
