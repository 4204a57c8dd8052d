// The window event callback.
#include "graphics/window_events.h"

#include "graphics/colors.h"
#include "objects/window.h"

int16_t close_ends_app = 1;
int16_t events_enabled = 0;

void replay_display_list(window_record& r, bool copy_pixmap) {
  if (!r.has_toolkit_window()) return;
  if (copy_pixmap && r.backing_pixmap != tk::NULL_WIN) {
    tk::rect all = tk::rect_set(0, 0, r.client_width, r.client_height);
    tk::draw_pixmap(r.toolkit_window, r.backing_pixmap, all, all);
  }
  r.replaying = 1;
  // Graphic objects and controls draw their entries here once they exist.
  r.replaying = 0;
  r.replay_pos = 0;
}

static void on_create(window_record& r, tk::win w) {
  tk::color bg = (tk::color)tk::win_get_attr(w, tk::ATTR_BACK_COLOR);
  tk::draw_clear(w, bg);
  tk::rect c = tk::win_get_client_rect(w);
  r.client_width = tk::rect_width(c);
  r.client_height = tk::rect_height(c);
  if (!r.retain_drawing) {
    r.backing_pixmap = tk::NULL_WIN;
    return;
  }
  int pw = r.client_width, ph = r.client_height;
  if (r.window_flags & WF_RESIZE) {
    pw = (int)tk::win_get_attr(tk::NULL_WIN, tk::ATTR_SCREEN_WIDTH);
    ph = (int)tk::win_get_attr(tk::NULL_WIN, tk::ATTR_SCREEN_HEIGHT);
  }
  bool old = tk::app_error_reports(false);
  r.backing_pixmap = tk::pixmap_create(pw > 0 ? pw : 1, ph > 0 ? ph : 1);
  tk::app_error_reports(old);
  if (r.backing_pixmap != tk::NULL_WIN) tk::draw_clear(r.backing_pixmap, bg);
}

static void on_destroy(int32_t n, window_record& r) {
  if (!r.in_use()) return;
  window_release(r);
  if (n == 0 && !events_enabled && close_ends_app) tk::app_destroy();
}

static void on_size(window_record& r, tk::win w) {
  tk::rect c = tk::win_get_client_rect(w);
  r.client_width = tk::rect_width(c);
  r.client_height = tk::rect_height(c);
  tk::draw_set_clip(w, &c);
  tk::draw_clear(w, r.back_color_value);
  tk::rect outer = tk::win_get_outer_rect(w);
  int bw = (int)tk::win_get_attr(w, tk::ATTR_FRAME_RESIZE_WIDTH);
  int bh = (int)tk::win_get_attr(w, tk::ATTR_FRAME_RESIZE_HEIGHT);
  r.client_rect_on_screen.left = (int16_t)(outer.left + bw);
  r.client_rect_on_screen.right = (int16_t)(r.client_rect_on_screen.left + r.client_width);
  r.client_rect_on_screen.bottom = (int16_t)(outer.bottom - bh);
  r.client_rect_on_screen.top = (int16_t)(r.client_rect_on_screen.bottom - r.client_height);
  r.resized_flag = 1;
  tk::draw_invalidate_rect(w, nullptr);
}

static void on_update(window_record& r, tk::win w, const tk::rect& area) {
  if (r.skip_updates >= 1) {
    --r.skip_updates;
    return;
  }
  if (r.repaint_all_pending == 1) {
    r.repaint_all_pending = 0;
    tk::win_set_attr(tk::NULL_WIN, tk::ATTR_SUPPRESS_UPDATE_CHECK, 1);
    tk::draw_invalidate_rect(w, nullptr);
    tk::win_set_attr(tk::NULL_WIN, tk::ATTR_SUPPRESS_UPDATE_CHECK, 0);
    return;
  }
  if (r.retain_drawing) {
    tk::rect saved = tk::draw_get_clip(w);
    tk::draw_set_clip(w, &area);
    replay_display_list(r, true);
    tk::draw_set_clip(w, &saved);
  }
}

static void on_close(int32_t n, window_record& r, tk::win w) {
  if (!events_enabled) {
    tk::win_destroy(w);
    return;
  }
  if (!(r.window_flags & WF_KEEP_ON_CLOSE)) {
    r.shown_state = 2;
    tk::win_set_visible(w, false);
    if (n == 0) default_window_hidden = 1;
  }
}

long window_event_callback(tk::win w, tk::event* e) {
  int32_t n = (int32_t)tk::win_get_data(w);
  window_record* r = window_at(n);
  if (!r) return 0;
  switch (e->type) {
    case tk::E_CREATE: on_create(*r, w); break;
    case tk::E_DESTROY: on_destroy(n, *r); break;
    case tk::E_FOCUS:
      if (!e->focus.active && n >= 1 && n <= 99) r->repaint_all_pending = 1;
      break;
    case tk::E_SIZE: on_size(*r, w); break;
    case tk::E_UPDATE: on_update(*r, w, e->update.r); break;
    case tk::E_CLOSE: on_close(n, *r, w); break;
    case tk::E_MOUSE_DOWN:
    case tk::E_MOUSE_DBL:
      tk::win_trap_pointer(w);
      r->mouse_x = e->mouse.h;
      r->mouse_y = e->mouse.v;
      if (e->mouse.button == tk::MB_LEFT) r->mouse_state = e->mouse.shift ? 4 : 2;
      break;
    case tk::E_MOUSE_UP:
      tk::win_release_pointer();
      r->mouse_x = e->mouse.h;
      r->mouse_y = e->mouse.v;
      if (e->mouse.button == tk::MB_LEFT) r->mouse_state = 3;
      break;
    case tk::E_MOUSE_MOVE:
      r->mouse_x = e->mouse.h;
      r->mouse_y = e->mouse.v;
      break;
    default: break;
  }
  return 0;
}
