// The control kind of the object call: CREATE (type 2), COPY, SET, GET, SHOW, HIDE,
// FREE, SELECT and the text-edit methods, with the creation of each control type in
// the toolkit, the window's focus (Tab) order and the moves of relative controls.
#include "objects/control.h"

#include <algorithm>

#include "objects/object_core.h"
#include "objects/textedit.h"
#include "vm/error.h"
#include "vm/machine.h"
#include "winsys/event_hooks.h"
#include "winsys/window.h"

// Gives the entry only when id names a live control with a record, else null, so callers can pass
// stale or foreign ids without a raise.
object_entry* control_entry(int32_t id) {
  object_entry* e = object_table.at(id);
  return e && e->in_use() && e->kind == KIND_CONTROL && e->record ? e : nullptr;
}

namespace {

// ---------------------------------------------------------------- helpers

bool same_rect(const screen_rect& a, const screen_rect& b) {
  return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

// The toolkit's text alignment for a "text justify" value: only its two lowest bits
// count; 1 centres, 2 aligns right, anything else aligns left.
uint32_t justify_style(int32_t v) {
  // For example v = 5 gives 1 (centre), v = 6 gives 2 (right), and v = -1 gives 3, which aligns
  // left.
  switch (v & 3) {
    case 1: return tk::CTL_CENTER;
    case 2: return tk::CTL_RIGHT;
    default: return tk::CTL_LEFT;
  }
}

// ---------------------------------------------------------------- SHOW

// Creates the toolkit control of types 12-22 at rectangle placed and fills it from the
// record.
void create_in_toolkit(object_entry& e, control_record& k, const screen_rect& placed) {
  tk::win_def d;
  d.type = k.type;
  d.r = to_tk_rect(placed);
  d.parent = k.parent;
  d.ctl_id = k.cid;
  d.data = k.cid;
  // An object without OF_SENSITIVE is created disabled; the type-specific flags are added to this
  // value.
  uint32_t flags = (e.flags & OF_SENSITIVE) ? 0u : (uint32_t)tk::CTL_DISABLED;
  switch (k.type) {
    case CT_PUSH: case CT_RADIO: case CT_CHECK:
      d.title = k.text;
      flags |= justify_style(k.justify);
      if (k.def == 1) flags |= tk::CTL_DEFAULT;
      break;
    case CT_TEXT:
      d.title = k.text;
      flags |= justify_style(k.justify);
      break;
    case CT_EDIT: case CT_LISTEDIT: d.title = k.text; break;
    case CT_GROUPBOX: d.title = k.title; break;
    case CT_LISTBOX:
      // Mode 1 allows multiple selection and mode 2 extended selection; any other mode adds no
      // flag.
      if (k.selection_mode == 1) flags |= tk::CTL_LIST_MULTIPLE;
      else if (k.selection_mode == 2) flags |= tk::CTL_LIST_EXTENDED;
      break;
    default: break;
  }
  d.ctl_flags = flags;
  k.control = tk::ctl_create_def(d);
  // Creation failure raises OE_CONTROL_TYPE before any of the filling below.
  if (k.control == tk::NULL_WIN) raise_error(OE_CONTROL_TYPE);
  switch (k.type) {
    case CT_HSCROLL: case CT_VSCROLL:
      scroll_set(k.scroll, SB_PROPORTION, k.scroll.proportion, k.control, tk::HVSCROLL);
      break;
    case CT_LISTBOX: case CT_LISTBUTTON:
      if (k.list.empty()) break;
      // A nonempty list is added and its selection set between suspend and resume; an empty list
      // is left untouched.
      tk::list_suspend(k.control);
      tk::list_add(k.control, -1, k.list);
      tk::list_set_sel(k.control, k.selected, true);
      tk::list_resume(k.control);
      break;
    case CT_LISTEDIT:
      if (!k.list.empty()) tk::list_add(k.control, -1, k.list);
      break;
    case CT_EDIT: {
      std::vector<int32_t> codes;
      // Negative exit characters are dropped before the codes reach the toolkit.
      for (int32_t ch : k.exit_chars)
        if (ch >= 0) codes.push_back(ch);
      tk::ctl_set_exit_chars(k.control, codes);
      break;
    }
    case CT_CHECK:
      // A state set before SHOW shows at once (a radio button of a group is checked
      // by the group's SHOW or by its next "state").
      if (k.state == 1) tk::ctl_set_checked(k.control, true);
      break;
    case CT_RADIO:
      if (k.state == 1 && !k.group) tk::ctl_set_checked(k.control, true);
      break;
    default: break;
  }
}

// ---------------------------------------------------------------- the other methods

void control_select(object_entry& e) {
  // A hidden control cannot be selected; text-edit controls take their own path before the type
  // check below.
  if (!(e.flags & OF_VISIBLE)) return;
  control_record& k = control_of(e);
  if (k.type == CT_TEXTEDIT) return textedit_select(e, *k.textedit);
  if (k.type < CT_PUSH || k.type > CT_GROUPBOX) raise_error(OE_CONTROL_TYPE);
  tk::win c = live_control(k);
  if (c == tk::NULL_WIN) return;
  tk::ctl_set_focus(c);
  if (k.type != CT_EDIT) return;
  // focused_edit records this edit field, and both selection ends get the same position, so no
  // text is left selected; pending events run only when M.poll_events is 1.
  focused_edit = k.cid;
  tk::ctl_set_text_sel(c, 32767, 32767);
  if (M.poll_events == 1) tk::app_process_pending_events();
}

void control_copy(obj_call& c, int32_t id) {
  object_entry& src = object_table.checked(id);
  control_record& k = control_of(src);
  // A realized edit or list-edit control's current text is fetched first, so the copy carries what
  // the user typed.
  if (control_realized(src) && (k.type == CT_EDIT || k.type == CT_LISTEDIT)) control_fetch_text(src);
  auto* copy = new control_record(k);
  // The copy starts detached: no parent, toolkit control or group, and its own text-edit copy
  // instead of a shared pointer.
  copy->parent = copy->control = tk::NULL_WIN;
  copy->group = 0;
  copy->textedit = nullptr;
  if (k.textedit) copy->textedit = textedit_copy(src, *k.textedit);
  // Only sensitivity and world units carry over; the copy is neither visible nor realized until
  // its own SHOW.
  int32_t flags = src.flags & (OF_SENSITIVE | OF_WORLD_UNITS);
  screen_rect rect = src.rect;
  int16_t relative = src.relative;
  object_entry& e = object_table.alloc(KIND_CONTROL);   // src may move: read before
  e.record = copy;
  copy->cid = e.id;
  e.flags = flags;
  e.rect = rect;
  e.relative = relative;
  c.begin_get();
  // The new id is handed back through the call's get phase.
  c.give_int(e.id);
}

void control_create(obj_call& c) {
  object_entry& e = object_table.alloc(KIND_CONTROL);
  auto* k = new control_record;
  k->cid = e.id;
  e.record = k;
  // The id is stored in the caller's cell before any attribute is applied.
  num_set_int(c.id_cell, e.id);
  if (c.attrs.empty()) return;
  c.begin_set(1);
  control_set_attrs(c, e);
}

void control_kind(obj_call& c) {
  // CREATE and COPY run before the id lookup: CREATE has no object yet, and COPY looks up its
  // source itself.
  if (c.method == OM_CREATE) return control_create(c);
  if (c.method == OM_COPY) return control_copy(c, c.id);
  object_entry& e = object_table.checked(c.id);
  control_record& k = control_of(e);
  switch (c.method) {
    case OM_SET:
      c.begin_set();
      control_set_attrs(c, e);
      break;
    case OM_GET:
      c.begin_get();
      control_get_attrs(c, e);
      break;
    case OM_SHOW: control_show(e); break;
    case OM_HIDE: control_hide(e); break;
    case OM_FREE: control_free(e); break;
    case OM_SELECT: control_select(e); break;
    case OM_SUSPEND: case OM_RESUME: case OM_ADD_PAR: case OM_DEL_PAR: case OM_APPEND_PAR:
    case OM_VSCROLL_TEXT: case OM_HSCROLL_TEXT:
      // Other control types pass a null record, and textedit_method decides what that means.
      textedit_method(c, e, k.type == CT_TEXTEDIT ? k.textedit : nullptr);
      break;
    default: raise_error(OE_OBJECT_METHOD);
  }
}

void control_release(object_entry& e) {
  // The text-edit state is released before the record that points to it is deleted.
  auto* k = static_cast<control_record*>(e.record);
  if (k->textedit) textedit_release(e, k->textedit);
  delete k;
  e.record = nullptr;
}

// Registers the control kind's dispatcher and release routine with the object table at static
// initialisation.
const kind_registrar controls(KIND_CONTROL, kind_ops{control_kind, control_release});

}  // namespace

void control_show(object_entry& e) {
  control_record& k = control_of(e);
  // An already realized control is only made visible again: no new toolkit control and no new
  // focus-order or display-list entry.
  if (control_realized(e)) {
    if (k.type == CT_TEXTEDIT) textedit_show(e, *k.textedit);
    else if (tk::win c = live_control(k); c != tk::NULL_WIN) tk::ctl_set_visible(c, true);
    e.flags |= OF_VISIBLE;
    return;
  }
  if (k.type < CT_PUSH || k.type > CT_TEXTEDIT) raise_error(OE_CONTROL_TYPE);
  window_record& w = *e.window;
  // The window needs its toolkit window before a first SHOW; creation_rect keeps the placement for
  // control_relocate to compare against.
  if (!w.has_toolkit_window()) raise_error(OE_SHOW_WINDOW);
  k.parent = w.toolkit_window;
  k.creation_rect = core_placed_rect(e);
  if (k.type == CT_TEXTEDIT) textedit_show(e, *k.textedit);
  else create_in_toolkit(e, k, k.creation_rect);
  // Appending here makes Tab order follow the order of first SHOWs; the display entry with op 15
  // for this id is the one control_free later sets to -1.
  w.focus_order.push_back(k.cid);
  e.flags |= OF_VISIBLE | OF_REALIZED;
  w.display_list.push_back(display_entry{15, e.id});
  control_apply_tab_order(w);
}

void control_hide(object_entry& e) {
  control_record& k = control_of(e);
  if (control_realized(e)) {
    if (k.type == CT_TEXTEDIT) textedit_hide(e, *k.textedit);
    else if (tk::win c = live_control(k); c != tk::NULL_WIN) tk::ctl_set_visible(c, false);
  }
  e.flags &= ~OF_VISIBLE;
  window_record& w = *e.window;
  // The control's area is invalidated on non-print windows that have a toolkit window, and pending
  // events run at once so the repaint happens now.
  if (w.type != tk::W_PRINT && w.has_toolkit_window()) {
    tk::rect r = to_tk_rect(e.rect);
    tk::draw_invalidate_rect(w.toolkit_window, &r);
  }
  tk::app_process_pending_events();
}

void control_free(object_entry& e) {
  int32_t id = e.id;
  control_record& k = control_of(e);
  window_record& w = *e.window;
  auto& f = w.focus_order;
  // Teardown order matters: control_hide still reads e.window and e.rect, so it runs before the id
  // is released, and nothing may use e after release.
  f.erase(std::remove(f.begin(), f.end(), k.cid), f.end());
  if (control_realized(e) && k.type != CT_TEXTEDIT)
    if (tk::win c = live_control(k); c != tk::NULL_WIN) tk::win_destroy(c);
  k.control = tk::NULL_WIN;
  if (focused_edit == k.cid) focused_edit = -1;
  if (k.group) group_forget(k.group, id);
  if (e.group) group_forget(e.group, id);
  control_hide(e);
  for (display_entry& d : w.display_list)
    if (d.id == id && d.op == 15) d.op = -1;
  object_table.release(id);
}

// One result per group member, in member order, with NULL_WIN for members that are gone or not
// realized, so positions stay aligned with group_members.
std::vector<tk::win> group_controls(int32_t group) {
  std::vector<tk::win> wins;
  for (int32_t id : group_members(group)) {
    object_entry* m = control_entry(id);
    wins.push_back(m && control_realized(*m) ? live_control(control_of(*m)) : tk::NULL_WIN);
  }
  return wins;
}

void control_check_radio(object_entry& e) {
  control_record& k = control_of(e);
  std::vector<tk::win> wins = group_controls(k.group);
  // The toolkit checks this radio among its group's windows; then every member's recorded state is
  // cleared and this one set, so records agree even for unrealized members.
  if (tk::win c = live_control(k); c != tk::NULL_WIN) tk::ctl_check_radio(c, wins.data(), (int)wins.size());
  for (int32_t id : group_members(k.group))
    if (object_entry* m = control_entry(id)) control_of(*m).state = 0;
  k.state = 1;
}

void control_relocate(object_entry& e) {
  // Only realized controls placed relative to something move, and nothing happens when the new
  // placement equals creation_rect.
  if (!control_realized(e) || !e.relative) return;
  control_record& k = control_of(e);
  screen_rect placed = core_placed_rect(e);
  if (same_rect(placed, k.creation_rect)) return;
  k.creation_rect = placed;
  if (k.type == CT_TEXTEDIT) return textedit_moved(e, *k.textedit);
  tk::win c = live_control(k);
  if (c == tk::NULL_WIN) return;
  // The toolkit's update check is suppressed around the move and turned back on after it.
  tk::win_set_attr(tk::NULL_WIN, tk::ATTR_SUPPRESS_UPDATE_CHECK, 1);
  tk::ctl_move(c, to_tk_rect(placed));
  tk::win_set_attr(tk::NULL_WIN, tk::ATTR_SUPPRESS_UPDATE_CHECK, 0);
}

void control_apply_tab_order(window_record& r) {
  if (!r.has_toolkit_window()) return;
  std::vector<tk::win> order;
  // Text edits, ids that are no longer controls, and controls without a live toolkit window are
  // skipped when building the order.
  for (int32_t id : r.focus_order)
    if (object_entry* e = control_entry(id); e && control_of(*e).type != CT_TEXTEDIT)
      if (tk::win c = live_control(control_of(*e)); c != tk::NULL_WIN) order.push_back(c);
  tk::ctl_set_tab_order(r.toolkit_window, order);
}
