// The event callback shared by every window the machine creates: keeps the window
// records up to date (size, backing pixmap, mouse, scroll positions), repaints from the
// backing pixmap, posts events into the program's event queue and runs the nested
// protocols (scroll bursts, the refresh routine after a size change).
#pragma once
#include <cstdint>

#include "toolkit/toolkit.h"
#include "winsys/event_hooks.h"

// 1 while destroying the default window with events off ends the application; the
// window-system shutdown clears it while it closes every window.
extern int16_t close_ends_app;
// Id of the edit control whose text is being edited, or -1.
extern int32_t focused_edit;
// Set by the text-edit code while it changes an object (updates are then ignored).
extern int16_t tx_busy;

long window_event_callback(tk::win w, tk::event* e);

// Runs a burst of the program while the toolkit tracks a scroll bar (the poll flag
// saved and cleared meanwhile).
void scroll_burst();

