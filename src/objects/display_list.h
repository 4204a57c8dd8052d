// The display list of a window: the graphic objects and controls shown in it, in the
// order in which they were first shown. Every drawing primitive, every repaint and a
// window's printed picture replay the list on top of the plain drawing, so that objects
// stay above it: graphic objects are drawn again, controls re-placed.
#pragma once
#include <cstdint>

#include "winsys/object.h"
#include "winsys/window.h"

enum : int32_t { DL_FREED = -1, DL_GRAPHIC = 10, DL_CONTROL = 15 };

// Appends an entry {op, id} (SHOW of an object never realised).
void display_list_add(window_record& r, int32_t op, int32_t id);
// Marks every entry of id in the window's list freed (FREE of the object).
void display_list_forget(window_record& r, int32_t id);

// Re-places a control during a replay (relative controls follow the window's size);
// set by the control kind, null until then.
extern void (*display_control_hook)(object_entry& e);
