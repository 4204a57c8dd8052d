// Display lists: entries added by SHOW, forgotten by FREE, replayed through the
// window system's display_list_hook.
#include "objects/display_list.h"

#include "objects/graphic.h"

void (*display_control_hook)(object_entry& e) = nullptr;

void display_list_add(window_record& r, int32_t op, int32_t id) { r.display_list.push_back({op, id}); }

void display_list_forget(window_record& r, int32_t id) {
  for (display_entry& d : r.display_list)
    if (d.id == id) d.op = DL_FREED;
}

namespace {

// The entry of id when it is in use, of the given kind and still lives in window r.
object_entry* live(window_record& r, int32_t id, int32_t kind) {
  object_entry* e = object_table.at(id);
  return e && e->kind == kind && e->window == &r ? e : nullptr;
}

// Visits the entries in order (replay_display_list marks the window as replaying).
// The position is kept in the record, so that an entry added while the list is
// replayed is visited too.
void replay(window_record& r) {
  for (r.replay_pos = 0; r.replay_pos < r.display_list.size(); ++r.replay_pos) {
    display_entry d = r.display_list[r.replay_pos];
    if (d.op == DL_GRAPHIC) {
      if (object_entry* e = live(r, d.id, KIND_GRAPHIC)) graphic_draw(*e);
    } else if (d.op == DL_CONTROL && !r.printing_image && display_control_hook) {
      if (object_entry* e = live(r, d.id, KIND_CONTROL)) display_control_hook(*e);
    }
  }
}

const bool installed = (display_list_hook = replay, true);

}  // namespace
