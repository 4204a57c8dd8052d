// What controls tell the program: the window event callback hands each toolkit control
// event here (WEH.control_event), and the event goes into the program's queue as
// CONTROL SELECT / DESELECTED / SINGLE / DOUBLE or as a scroll record of the bar.
#include "objects/control.h"
#include "objects/display_list.h"
#include "objects/textedit.h"
#include "winsys/event_hooks.h"
#include "winsys/event_queue.h"

namespace {

// A scroll-bar control: its position follows the event; the record is named by the
// action (the horizontal form for type 15), then the program runs a burst so that it
// can follow the bar while the user holds it.
void on_scroll(tk::win w, control_record& k, const tk::event& ev) {
  k.scroll.position = ev.ctl.pos;
  int32_t type;
  switch (ev.ctl.action) {
    case tk::SC_LINE_UP: type = PT_SCROLL_LINE_UP; break;
    case tk::SC_LINE_DOWN: type = PT_SCROLL_LINE_UP + 2; break;
    case tk::SC_PAGE_UP: type = PT_SCROLL_LINE_UP + 4; break;
    case tk::SC_PAGE_DOWN: type = PT_SCROLL_LINE_UP + 6; break;
    case tk::SC_THUMB: case tk::SC_THUMB_TRACK: type = PT_SCROLL_THUMB; break;
    default: return;
  }
  tk::event p = ev;   // user.a and user.b are the action and the position
  p.type = type + (k.type == CT_HSCROLL ? 1 : 0);
  post_info info;
  info.scroll_subject = k.cid;
  post_event(w, p, info);
  scroll_burst();
}

// Edit fields and list edits report only focus changes: gaining it selects the text
// of an edit field; losing it fetches the text. A key that ended the edit in the
// window callback has fetched and reported it already.
void on_edit_focus(tk::win w, object_entry& e, control_record& k, const tk::event& ev) {
  bool edit = k.type == CT_EDIT;
  if (ev.ctl.action == tk::CA_FOCUS_IN) {
    k.editing = true;
    if (edit) focused_edit = k.cid;
    post_control_event(w, PT_CONTROL_SELECT, k.cid);
    tk::win c = live_control(k);
    if (edit && c != tk::NULL_WIN && !tk::ctl_get_title(c).empty()) tk::ctl_set_text_sel(c, 0, 32767);
    return;
  }
  if (ev.ctl.action != tk::CA_FOCUS_OUT || !k.editing) return;
  k.editing = false;
  control_fetch_text(e);
  post_control_event(w, PT_CONTROL_DESELECTED, k.cid, ev.ctl.pos);
  if (edit && focused_edit == k.cid) focused_edit = -1;
}

void control_event(int32_t n, tk::win w, tk::event* ev) {
  // Text edits report through their own code; a click on another control deactivates
  // the active text edit.
  if (textedit_control_event(n, *ev) || ev->ctl.type == CT_TEXTEDIT) return;
  object_entry* e = control_entry(ev->ctl.id);
  if (!e) return;
  control_record& k = control_of(*e);
  if (k.type != CT_EDIT) focused_edit = -1;
  switch (k.type) {
    case CT_PUSH: case CT_RADIO: case CT_CHECK:
      post_control_event(w, PT_CONTROL_SELECT, k.cid);
      post_control_event(w, PT_CONTROL_DESELECTED, k.cid);
      break;
    case CT_HSCROLL: case CT_VSCROLL: on_scroll(w, k, *ev); break;
    case CT_EDIT: case CT_LISTEDIT: on_edit_focus(w, *e, k, *ev); break;
    case CT_LISTBOX: case CT_LISTBUTTON:
      post_control_event(w, ev->ctl.action == tk::CA_DOUBLE ? PT_CONTROL_DOUBLE : PT_CONTROL_SINGLE, k.cid);
      break;
    default: break;   // static text and group boxes say nothing
  }
}

// The window callback ends an edit with a key: the text is fetched here.
void edit_finish(int32_t id) {
  object_entry* e = control_entry(id);
  if (!e) return;
  control_fetch_text(*e);
  control_of(*e).editing = false;
}

bool control_live(int32_t id) { return object_table.at(id) && object_table.at(id)->in_use(); }

struct installer {
  installer() {
    WEH.control_event = control_event;
    WEH.edit_finish = edit_finish;
    object_is_live_hook = control_live;
    // A redraw of the window places the controls with right or bottom relative edges
    // again from its new size.
    display_control_hook = control_relocate;
  }
} const install;

}  // namespace
