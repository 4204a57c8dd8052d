// The core attributes of graphic objects and controls.
#include "winsys/object_core.h"

#include "vm/error.h"

namespace {

void set_bit(int32_t& word, int32_t bit, int32_t on) {
  // Any nonzero on sets the bit; only 0 clears it.
  if (on) word |= bit;
  else word &= ~bit;
}

void set_relative(object_entry& e, int16_t bits, int32_t on) {
  // Widened for set_bit and narrowed back; the relative bits all fit in the low four.
  int32_t w = e.relative;
  set_bit(w, bits, on);
  e.relative = (int16_t)w;
}

// "rectangle": left, right, bottom, top in pixels or world units.
void set_rectangle(obj_call& c, object_entry& e, bool check_equal) {
  // Four numbers are required before any is taken, so a short list raises with the entry
  // unchanged.
  c.need(4);
  screen_rect r;
  if (e.flags & OF_WORLD_UNITS) {
    double left = c.take_double(), right = c.take_double(), bottom = c.take_double(), top = c.take_double();
    // Uses the units and relative bits as they stand now, so units or relative attributes earlier
    // in the same list already apply.
    r = world_rect(*e.window, left, right, bottom, top, e.relative);
  } else {
    r.left = (int16_t)c.take_int();
    r.right = (int16_t)c.take_int();
    r.bottom = (int16_t)c.take_int();
    r.top = (int16_t)c.take_int();
  }
  normalize_rect(r, check_equal);
  e.rect = r;
}

// The relative bit of attributes 8-11.
int16_t relative_bit(int32_t a) {
  // a must be 8-11; both switches reach this through default for any number above 7, so callers
  // pass only 1-11.
  static const int16_t bits[] = {REL_LEFT, REL_RIGHT, REL_BOTTOM, REL_TOP};
  return bits[a - 8];
}

}  // namespace

void core_attr_set(obj_call& c, object_entry& e, int32_t a, bool check_equal) {
  switch (a) {
    case CORE_TYPE:
      if (c.take_int() != e.kind) raise_error(OE_ATTR_NOT_USED);
      break;
    case 2: e.name = c.take_str(); break;
    case CORE_SENSITIVE: set_bit(e.flags, OF_SENSITIVE, c.take_int()); break;
    case CORE_VISIBLE: raise_error(OE_ATTR_NOT_USED);
    case CORE_RECTANGLE: set_rectangle(c, e, check_equal); break;
    case 6: set_bit(e.flags, OF_WORLD_UNITS, c.take_int()); break;
    // 7 sets or clears all four relative bits at once.
    case 7: set_relative(e, REL_LEFT | REL_RIGHT | REL_BOTTOM | REL_TOP, c.take_int()); break;
    default: set_relative(e, relative_bit(a), c.take_int()); break;
  }
}

void core_attr_get(obj_call& c, const object_entry& e, int32_t a) {
  switch (a) {
    case CORE_TYPE: c.give_int(e.kind); break;
    case 2: c.give_str(e.name); break;
    case CORE_SENSITIVE: c.give_int((e.flags & OF_SENSITIVE) ? 1 : 0); break;
    case CORE_VISIBLE: c.give_int((e.flags & OF_VISIBLE) ? 1 : 0); break;
    case CORE_RECTANGLE:
      c.give_int(e.rect.left);
      c.give_int(e.rect.right);
      c.give_int(e.rect.bottom);
      c.give_int(e.rect.top);
      break;
    case 6: c.give_int((e.flags & OF_WORLD_UNITS) ? 1 : 0); break;
    // 1 when any relative bit is set.
    case 7: c.give_int(e.relative ? 1 : 0); break;
    default: c.give_int((e.relative & relative_bit(a)) ? 1 : 0); break;
  }
}

tk::rect widened(const screen_rect& r, int32_t d) {
  // top is the smaller y after normalising, so it moves up by d: left 10, right 20, top 30, bottom
  // 40 with d = 2 gives 8, 28, 22, 42.
  return tk::rect_set(r.left - d, r.top - d, r.right + d, r.bottom + d);
}
