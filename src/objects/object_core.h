// The core attributes (catalogue numbers 1-11) that every graphic object and control
// has: type, name, sensitive, visible, rectangle, units and the relative bits. The
// kinds' SET and GET hand these numbers here; what a change means to the toolkit is
// the kind's own business and comes back through the hooks.
#pragma once
#include <cstdint>

#include "winsys/object.h"

constexpr int32_t CORE_ATTR_LAST = 11;

struct core_hooks {
  // "sensitive" changed on a realised object (the flag is already set or cleared).
  void (*sensitive)(object_entry& e, bool on) = nullptr;
  // "rectangle" changed on a visible object; old is the rectangle before.
  void (*moved)(object_entry& e, const screen_rect& old) = nullptr;
  // Whether a rectangle with equal edges is refused (-11271) for this object.
  bool (*check_equal)(const object_entry& e) = nullptr;
};

// SET / GET of core attribute a (1 ... CORE_ATTR_LAST) of e.
void core_attr_set(obj_call& c, object_entry& e, int32_t a, const core_hooks& h);
void core_attr_get(obj_call& c, object_entry& e, int32_t a);

// The object's rectangle as placed in its window: a right-relative right edge is
// measured from the client area's right side, a bottom-relative bottom edge from its
// bottom.
screen_rect core_placed_rect(const object_entry& e);
