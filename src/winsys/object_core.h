// The core attributes (numbers 1-11) that graphic objects and controls share: type,
// name, sensitive, visible, rectangle, units and the relative bits. Each kind's SET
// and GET hands these numbers here and then does what its own objects need after a
// change (a control enabled in the toolkit, a graphic object redrawn).
#pragma once
#include <cstdint>

#include "winsys/object.h"

constexpr int32_t CORE_ATTR_LAST = 11;
enum : int32_t { CORE_TYPE = 1, CORE_SENSITIVE = 3, CORE_VISIBLE = 4, CORE_RECTANGLE = 5 };

// SET of core attribute a (1-11) on e: takes its values and changes the entry.
// "type" accepts only the entry's own kind (an object cannot turn into another kind:
// anything else raises -11223); "visible" raises -11223; "rectangle" is converted from
// world units when the entry's units are, then normalised (the equal-edge check made
// when check_equal), and stored.
void core_attr_set(obj_call& c, object_entry& e, int32_t a, bool check_equal);
// GET of core attribute a (1-11): gives its values.
void core_attr_get(obj_call& c, const object_entry& e, int32_t a);

// A rectangle widened by d pixels on every side, as a toolkit rectangle.
tk::rect widened(const screen_rect& r, int32_t d);
