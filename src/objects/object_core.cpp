// The core attributes shared by graphic objects and controls.
#include "objects/object_core.h"

#include "vm/error.h"

namespace {

// Gives 1 when any bit of b is set in flags; for example, flags 0x5 with b 0x4 gives 1, and with b
// 0x2 gives 0.
int32_t bit(int32_t flags, int32_t b) { return (flags & b) ? 1 : 0; }

// Turns every bit of bits on in v when on is nonzero, or off when it is zero; the attributes use
// it on the 16-bit relative field.
void set_bits(int16_t& v, int16_t bits, int32_t on) {
  if (on) v = (int16_t)(v | bits);
  else v = (int16_t)(v & ~bits);
}

// Attribute 7 sets or clears all four relative bits at once.
constexpr int16_t REL_ALL = REL_LEFT | REL_RIGHT | REL_BOTTOM | REL_TOP;
// Attribute 8 ... 11 -> its relative bit.
constexpr int16_t REL_BIT[4] = {REL_LEFT, REL_RIGHT, REL_BOTTOM, REL_TOP};

// Reads the four edges in the order left, right, bottom, top, the same order GET gives them. With
// world units they are doubles converted through the window and the relative bits; otherwise they
// are integers placed straight into the top, left, bottom, right layout.
void set_rectangle(obj_call& c, object_entry& e, const core_hooks& h) {
  c.need(4);
  screen_rect r;
  if (e.flags & OF_WORLD_UNITS) {
    double l = c.take_double(), rt = c.take_double(), b = c.take_double(), t = c.take_double();
    r = world_rect(*e.window, l, rt, b, t, e.relative);
  } else {
    int32_t l = c.take_int(), rt = c.take_int(), b = c.take_int(), t = c.take_int();
    r = screen_rect{(int16_t)t, (int16_t)l, (int16_t)b, (int16_t)rt};
  }
  // Without a check_equal hook the second argument is true, so only a kind that supplies the hook
  // can turn that check off.
  normalize_rect(r, !h.check_equal || h.check_equal(e));
  // The previous rectangle is kept so the moved hook can tell where the object was; an object that
  // is not visible gets no hook call.
  screen_rect old = e.rect;
  e.rect = r;
  if ((e.flags & OF_VISIBLE) && h.moved) h.moved(e, old);
}

}  // namespace

void core_attr_set(obj_call& c, object_entry& e, int32_t a, const core_hooks& h) {
  switch (a) {
    // Type can be set only to the value it already has; any other value raises.
    case 1:
      // An object keeps its kind: the record behind it belongs to that kind.
      if (c.take_int() != e.kind) raise_error(OE_ATTR_NOT_USED);
      break;
    case 2: e.name = c.take_str(); break;
    case 3: {
      bool on = c.take_int() != 0;
      if (on) e.flags |= OF_SENSITIVE;
      else e.flags &= ~OF_SENSITIVE;
      if ((e.flags & OF_REALIZED) && h.sensitive) h.sensitive(e, on);
      break;
    }
    // Visible is readable through GET but refused here.
    case 4: raise_error(OE_ATTR_NOT_USED);
    case 5: set_rectangle(c, e, h); break;
    case 6:
      if (c.take_int()) e.flags |= OF_WORLD_UNITS;
      else e.flags &= ~OF_WORLD_UNITS;
      break;
    case 7: set_bits(e.relative, REL_ALL, c.take_int()); break;
    // a - 8 indexes REL_BIT; for example, a = 10 picks REL_BIT[2], the bottom bit.
    case 8: case 9: case 10: case 11: set_bits(e.relative, REL_BIT[a - 8], c.take_int()); break;
    default: raise_error(OE_ATTR_NOT_USED);
  }
}

void core_attr_get(obj_call& c, object_entry& e, int32_t a) {
  switch (a) {
    case 1: c.give_int(e.kind); break;
    case 2: c.give_str(e.name); break;
    case 3: c.give_int(bit(e.flags, OF_SENSITIVE)); break;
    case 4: c.give_int(bit(e.flags, OF_VISIBLE)); break;
    case 5:
      c.give_int(e.rect.left);
      c.give_int(e.rect.right);
      c.give_int(e.rect.bottom);
      c.give_int(e.rect.top);
      break;
    case 6: c.give_int(bit(e.flags, OF_WORLD_UNITS)); break;
    // Gives 1 when any of the four relative bits is set, so it can read 1 after only attribute 9
    // was set.
    case 7: c.give_int(e.relative ? 1 : 0); break;
    case 8: case 9: case 10: case 11: c.give_int(bit(e.relative, REL_BIT[a - 8])); break;
    default: raise_error(OE_ATTR_NOT_USED);
  }
}

// Only the right and bottom edges change; left and top stay as stored. With client_width 400 and a
// right-relative right edge of 10, the placed right edge is 390.
screen_rect core_placed_rect(const object_entry& e) {
  screen_rect r = e.rect;
  if (e.relative & REL_RIGHT) r.right = (int16_t)(e.window->client_width - r.right);
  if (e.relative & REL_BOTTOM) r.bottom = (int16_t)(e.window->client_height - r.bottom);
  return r;
}
