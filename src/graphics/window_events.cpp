// The window event callback shared by every window: window records, repaint from the
// backing pixmap, posting into the event queue, scroll bursts, the refresh routine
// after a size change; and the channel-list built-ins.
#include "graphics/window_events.h"

#include "graphics/events.h"
#include "vm/bif.h"
#include "vm/call.h"
#include "vm/error.h"
#include "vm/interp.h"
#include "vm/machine.h"
#include "vm/run.h"
#include "winsys/colors.h"
#include "winsys/event_queue.h"
#include "winsys/window.h"

namespace {

// ---------------------------------------------------------------- create, destroy

void on_create(window_record& r, tk::win w) {
  // Clears the new window to its own back colour and records the client size before any drawing.
  tk::color bg = (tk::color)tk::win_get_attr(w, tk::ATTR_BACK_COLOR);
  tk::draw_clear(w, bg);
  tk::rect c = tk::win_get_client_rect(w);
  r.client_width = tk::rect_width(c);
  r.client_height = tk::rect_height(c);
  // A window that does not retain its drawing gets no backing pixmap.
  if (!r.retain_drawing) {
    r.backing_pixmap = tk::NULL_WIN;
    return;
  }
  int pw = r.client_width, ph = r.client_height;
  // A resizable window's pixmap is screen-sized, so it covers the client area at any size up to
  // the screen's.
  if (r.window_flags & WF_RESIZE) {
    pw = (int)tk::win_get_attr(tk::NULL_WIN, tk::ATTR_SCREEN_WIDTH);
    ph = (int)tk::win_get_attr(tk::NULL_WIN, tk::ATTR_SCREEN_HEIGHT);
  }
  bool old = tk::app_error_reports(false);
  // A zero or negative size is raised to 1; with error reports off, a failed creation leaves
  // NULL_WIN and the clear is skipped.
  r.backing_pixmap = tk::pixmap_create(pw > 0 ? pw : 1, ph > 0 ? ph : 1);
  tk::app_error_reports(old);
  if (r.backing_pixmap != tk::NULL_WIN) tk::draw_clear(r.backing_pixmap, bg);
}

void on_destroy(int32_t n, window_record& r) {
  // A record no longer in use is left alone, so a second destroy does nothing.
  if (!r.in_use()) return;
  r.shown_state = 0;
  if (WEH.menubar_free) WEH.menubar_free(n);   // frees an installed menu bar
  window_release(r);
  // Closing window 0 ends the application only while events are disabled and close_ends_app is
  // set; winsys_shutdown clears close_ends_app to avoid this.
  if (n == 0 && !EV.events_enabled && close_ends_app) tk::app_destroy();
}

// ---------------------------------------------------------------- focus, size, update, close

void on_size(int32_t n, window_record& r, tk::win w, const tk::event& e) {
  tk::rect c = tk::win_get_client_rect(w);
  r.client_width = tk::rect_width(c);
  r.client_height = tk::rect_height(c);
  tk::draw_set_clip(w, &c);
  tk::draw_clear(w, r.back_color_value);
  tk::rect outer = tk::win_get_outer_rect(w);
  int bw = (int)tk::win_get_attr(w, tk::ATTR_FRAME_RESIZE_WIDTH);
  int bh = (int)tk::win_get_attr(w, tk::ATTR_FRAME_RESIZE_HEIGHT);
  // Client rectangle on screen from the outer frame: outer left 100 and bottom 700 with 4-pixel
  // frames give left 104 and bottom 696; a 600×400 client then gives right 704, top 296.
  r.client_rect_on_screen.left = (int16_t)(outer.left + bw);
  r.client_rect_on_screen.right = (int16_t)(r.client_rect_on_screen.left + r.client_width);
  r.client_rect_on_screen.bottom = (int16_t)(outer.bottom - bh);
  r.client_rect_on_screen.top = (int16_t)(r.client_rect_on_screen.bottom - r.client_height);
  r.resized_flag = 1;
  if (EV.events_enabled) post_event(w, e);
  tk::draw_invalidate_rect(w, nullptr);
  // The refresh runs only once the machine has started and the window has channels attached.
  if (!START.started || r.channel_count() < 1) return;
  // The image's window-refresh routine redraws the channels attached to the window; it
  // ends with END_HANDLER, which restores the current window and the poll flag.
  poll_events_push();
  M.poll_events = 0;
  previous_window = current_window;
  current_window = n;
  M.nested_flag = 0;
  // Enters image built-in 445 and runs the machine nested, inside this event callback.
  enter_image_builtin(445);
  vm_run_nested();
}

void on_update(window_record& r, tk::win w, const tk::event& e) {
  // Updates are dropped while tx_busy is set or when the text-edit scroll hook takes them.
  if (tx_busy || (WEH.txe_scroll_update && WEH.txe_scroll_update(w))) return;
  // skip_updates counts updates still to be ignored, one per event.
  if (r.skip_updates >= 1) {
    --r.skip_updates;
    return;
  }
  // Set when a window from 1 to 99 loses focus: this update only invalidates the whole window,
  // with the toolkit's update check suppressed meanwhile, and the update that follows does the
  // replay.
  if (r.repaint_all_pending == 1) {
    r.repaint_all_pending = 0;
    tk::win_set_attr(tk::NULL_WIN, tk::ATTR_SUPPRESS_UPDATE_CHECK, 1);
    tk::draw_invalidate_rect(w, nullptr);
    tk::win_set_attr(tk::NULL_WIN, tk::ATTR_SUPPRESS_UPDATE_CHECK, 0);
    return;
  }
  // A retaining window replays its display list clipped to the update rectangle, then restores its
  // previous clip.
  if (r.retain_drawing) {
    tk::rect saved = tk::draw_get_clip(w);
    tk::draw_set_clip(w, &e.update.r);
    replay_display_list(r, true);
    tk::draw_set_clip(w, &saved);
  }
  if (EV.events_enabled) post_event(w, e);
}

void on_close(int32_t n, window_record& r, tk::win w, const tk::event& e) {
  // With events disabled a close destroys the window at once; otherwise the program gets the close
  // event and decides.
  if (!EV.events_enabled) {
    tk::win_destroy(w);
    return;
  }
  // Unless WF_KEEP_ON_CLOSE is set the window is hidden first, and hiding window 0 sets
  // default_window_hidden again.
  if (!(r.window_flags & WF_KEEP_ON_CLOSE)) {
    r.shown_state = 2;
    tk::win_set_visible(w, false);
    if (n == 0) default_window_hidden = 1;
  }
  post_event(w, e);
}

// ---------------------------------------------------------------- mouse

void store_mouse(window_record& r, const tk::event& e) {
  r.mouse_x = e.mouse.h;
  r.mouse_y = e.mouse.v;
}

long on_mouse_down(int32_t n, window_record& r, tk::win w, const tk::event& e) {
  long result = 1;
  // The text-edit hook sees the click first: TXE_TAKEN ends handling here, without trapping or
  // posting; TXE_LEFT makes the result 0, so window_event_callback skips txe_process.
  if (WEH.txe_mouse_down) {
    int t = WEH.txe_mouse_down(n, e);
    if (t == TXE_TAKEN) return 1;         // the click goes on to the text edit
    if (t == TXE_LEFT) result = 0;
  }
  // Trapping the pointer makes the matching mouse-up come to this window even outside it.
  tk::win_trap_pointer(w);
  store_mouse(r, e);
  // Left button only: state 4 with Shift, 2 without; on_mouse_up sets 3.
  if (e.mouse.button == tk::MB_LEFT) r.mouse_state = e.mouse.shift ? 4 : 2;
  if (EV.events_enabled) post_event(w, e);
  return result;
}

long on_mouse_up(int32_t n, window_record& r, tk::win w, const tk::event& e) {
  tk::win_release_pointer();
  store_mouse(r, e);
  if (e.mouse.button == tk::MB_LEFT) r.mouse_state = 3;
  int t = WEH.txe_mouse_up ? WEH.txe_mouse_up(n, e) : TXE_NONE;
  if (t == TXE_TAKEN) return 1;
  if (EV.events_enabled) post_event(w, e);
  // 0 when no text-edit hook answered, so txe_process runs only after the hook has seen the
  // release.
  return t == TXE_NONE ? 0 : 1;
}

long on_mouse_move(int32_t n, window_record& r, tk::win w, const tk::event& e) {
  bool txe = WEH.txe_active && WEH.txe_active(n);
  // A move to the stored position changes nothing and posts nothing; other moves are posted only
  // for windows with WF_MOUSE_MOVE.
  if (e.mouse.h == r.mouse_x && e.mouse.v == r.mouse_y) return txe ? 1 : 0;
  store_mouse(r, e);
  if (EV.events_enabled && (r.window_flags & WF_MOUSE_MOVE)) post_event(w, e);
  return txe ? 1 : 0;
}

// ---------------------------------------------------------------- characters

long on_char(int32_t n, window_record& r, tk::win w, const tk::event& e) {
  int32_t c = e.chr.ch;
  // A zero character is not posted but still goes to txe_process.
  if (c == 0) return 1;
  if (r.cursor == 4) return 0;   // the wait cursor swallows keys
  // Character 312 is posted at once, before the edit-control and text-edit handling below.
  if (c == 312) {
    post_event(w, e);
    return 0;
  }
  // While an edit control has focus, any key ends the edit: it is finished, a deselect event
  // carries the key, focus returns to the window, and the key itself is not posted.
  if (focused_edit >= 1) {
    if (WEH.edit_finish) WEH.edit_finish(focused_edit);
    post_control_event(w, PT_CONTROL_DESELECTED, focused_edit, c);
    tk::win_set_focus(w);
    focused_edit = -1;
    return 0;
  }
  if (WEH.txe_char) {
    int32_t t = 0;
    long result = WEH.txe_char(n, e, &t);
    // A nonzero text-edit number posts the key tagged with it; otherwise a result of 1 leaves the
    // key to txe_process without posting it.
    if (t) {
      post_info info;
      info.textedit = t;
      post_event(w, e, info);
      return result;
    }
    if (result == 1) return 1;
  }
  post_event(w, e);
  return 0;
}

// ---------------------------------------------------------------- scroll bars, menus, timers

void on_window_scroll(window_record& r, tk::win w, const tk::event& e) {
  bool vertical = e.type == tk::E_VSCROLL;
  int32_t& pos = vertical ? r.vscroll_pos : r.hscroll_pos;
  int32_t action = e.scroll.what;
  // Thumb actions take their position from the event; others read the scroll bar after it has
  // moved.
  bool thumb = action == tk::SC_THUMB || action == tk::SC_THUMB_TRACK;
  if (!thumb) pos = tk::sbar_get_pos(w, vertical ? tk::VSCROLL : tk::HSCROLL);
  int32_t type;
  switch (action) {
    case tk::SC_LINE_UP: type = 22; break;
    case tk::SC_LINE_DOWN: type = 24; break;
    case tk::SC_PAGE_UP: type = 26; break;
    case tk::SC_PAGE_DOWN: type = 28; break;
    case tk::SC_THUMB: case tk::SC_THUMB_TRACK: type = 30; pos = e.scroll.pos; break;
    default: return;
  }
  tk::event p = e;
  // Horizontal events are the vertical type plus 1: horizontal page down gives 28 + 1 = 29;
  // unlisted actions return before posting.
  p.type = type + (vertical ? 0 : 1);
  post_info info;
  info.scroll_subject = vertical ? -2 : -1;
  post_event(w, p, info);
  // scroll_burst runs after each posted scroll event.
  scroll_burst();
}

void on_menu(tk::win w, const tk::event& e) {
  // Ids above 10000 are posted as menu events; lower ids become a character event, e.g. id 65 with
  // a = 1 posts character 65 with Shift.
  if (e.user.id > 10000) {
    post_event(w, e);
    return;
  }
  tk::event k{};
  k.type = tk::E_CHAR;
  k.chr.ch = e.user.id;
  k.chr.shift = (int16_t)e.user.a;
  k.chr.control = (int16_t)e.user.b;
  post_event(w, k);
}

void on_timer(const tk::event& e) {
  tk::timer_id t = e.timer.id;
  // Only the input-timeout timer sets timed_out; the pause and poll timers are just destroyed, and
  // any other timer goes to the dialog hook.
  if (t == EV.input_timeout_timer) {
    wait_timer_destroy(EV.input_timeout_timer);
    EV.timed_out = 1;
  } else if (t == EV.pause_timer) {
    wait_timer_destroy(EV.pause_timer);
  } else if (t == EV.poll_timer) {
    wait_timer_destroy(EV.poll_timer);
  } else if (WEH.dialog_timer) {
    WEH.dialog_timer(t);
  }
}

}  // namespace

long window_event_callback(tk::win w, tk::event* e) {
  // The window number is the toolkit window's data (0 for the default window); a number without a
  // record is ignored.
  int32_t n = (int32_t)tk::win_get_data(w);
  window_record* r = window_at(n);
  if (!r) return 0;
  // Stays 1 unless a handler returns otherwise; only then does txe_process see the event, and the
  // callback itself always returns 0.
  long result = 1;
  switch (e->type) {
    case tk::E_CREATE: on_create(*r, w); break;
    case tk::E_DESTROY: on_destroy(n, *r); break;
    case tk::E_FOCUS:
      // Losing focus marks windows 1 to 99 for a full repaint at their next update.
      if (!e->focus.active && n >= 1 && n <= 99) r->repaint_all_pending = 1;
      if (EV.events_enabled) post_event(w, *e);
      break;
    case tk::E_SIZE: on_size(n, *r, w, *e); break;
    case tk::E_UPDATE: on_update(*r, w, *e); break;
    case tk::E_CLOSE: on_close(n, *r, w, *e); break;
    case tk::E_MOUSE_DOWN:
    case tk::E_MOUSE_DBL: result = on_mouse_down(n, *r, w, *e); break;
    case tk::E_MOUSE_UP: result = on_mouse_up(n, *r, w, *e); break;
    case tk::E_MOUSE_MOVE: result = on_mouse_move(n, *r, w, *e); break;
    case tk::E_CHAR: result = on_char(n, *r, w, *e); break;
    case tk::E_VSCROLL:
    case tk::E_HSCROLL: on_window_scroll(*r, w, *e); break;
    case PT_MENU_COMMAND: on_menu(w, *e); result = 0; break;
    case PT_CONTROL:
      if (WEH.control_event) WEH.control_event(n, w, e);
      break;
    case tk::E_TIMER: on_timer(*e); break;
    default: break;
  }
  if (result == 1 && WEH.txe_process) WEH.txe_process(w, e);
  return 0;
}

// ---------------------------------------------------------------- channel list

namespace {

constexpr int32_t ERR_BAD_OBJECT = -11220;
constexpr int32_t ERR_FREED_OBJECT = -11221;

window_record& channel_window(int32_t n) {
  // Negative numbers, numbers above window_count or at WINDOW_MAX raise the bad-object error; a
  // freed record raises the freed-object error.
  if (n < 0 || n > window_count || n >= WINDOW_MAX) raise_error(ERR_BAD_OBJECT);
  window_record& r = window_table[n];
  if (!r.in_use()) raise_error(ERR_FREED_OBJECT);
  return r;
}

// Removes every pair for which drop(index, owner) holds.
template <class F>
void remove_pairs(window_record& r, F drop) {
  // Rebuilds the list from the pairs kept; an odd last element is never visited and is dropped
  // too.
  std::vector<int32_t> kept;
  for (size_t i = 0; i + 1 < r.channel_list.size(); i += 2)
    if (!drop(r.channel_list[i], r.channel_list[i + 1]))
      kept.insert(kept.end(), {r.channel_list[i], r.channel_list[i + 1]});
  r.channel_list.swap(kept);
}

// The operands window and channel: the window's record and the channel resolved from
// the current frame (its index and its owner frame's offset from the stack base).
window_record& channel_operands(int32_t* index, int32_t* owner_offset) {
  // Operands in order: window, then channel; the channel is resolved against the current frame,
  // and its owner is stored as an offset from the stack base so it fits a 32-bit list entry.
  int32_t n = fetch_int();
  int32_t channel = fetch_int();
  window_record& r = channel_window(n);
  maddr owner = 0;
  *index = 0;
  resolve_channel(channel, M.fp, index, &owner);
  *owner_offset = (int32_t)(owner - M.stack_base);
  return r;
}

}  // namespace

BIF(488, ATTACH_CHANNEL) {
  int32_t index, owner;
  window_record& r = channel_operands(&index, &owner);
  // Appends without checking, so the same pair can be attached twice.
  r.channel_list.insert(r.channel_list.end(), {index, owner});
}

BIF(489, DETACH_CHANNEL) {
  int32_t index, owner;
  window_record& r = channel_operands(&index, &owner);
  // Nothing changes unless this exact pair is attached; then every pair with the same index goes,
  // whatever its owner.
  bool found = false;
  for (size_t i = 0; i + 1 < r.channel_list.size(); i += 2)
    if (r.channel_list[i] == index && r.channel_list[i + 1] == owner) found = true;
  if (found) remove_pairs(r, [&](int32_t i, int32_t) { return i == index; });
}

BIF(490, LIST_CHANNELS) {
  int32_t n = fetch_int();
  num_cell* first = fetch_num();
  num_cell* second = fetch_num();
  num_cell* position = fetch_num();
  window_record& r = channel_window(n);
  int32_t p = num_to_int_arg(position);
  // Walks the list two entries at a time: with {5, 100, 7, 200}, position 0 gives 5, 100 and
  // position 2; position 2 gives 7, 200 and 4; position 4 resets position to 0 and leaves first
  // and second unchanged.
  if (p < 0 || p >= r.channel_count()) {
    num_set_int(position, 0);
    return;
  }
  num_set_int(first, r.channel_list[(size_t)p]);
  num_set_int(second, p + 1 < r.channel_count() ? r.channel_list[(size_t)p + 1] : 0);
  num_set_int(position, p + 2);
}

BIF(492, DETACH_PAIR) {
  int32_t n = fetch_int();
  int32_t a = fetch_int();
  int32_t b = fetch_int();
  window_record& r = channel_window(n);
  // Removes every copy of the pair (a, b); nothing when none is attached.
  remove_pairs(r, [&](int32_t i, int32_t o) { return i == a && o == b; });
}
