// The window table and the window operations shared by start-up, shutdown, the event
// callback, the drawing built-ins and the window methods.
#include "winsys/window.h"

#include <algorithm>
#include <cstring>

#include "vm/bif.h"
#include "vm/machine.h"
#include "winsys/colors.h"
#include "winsys/object.h"

// One record per window number; a slot counts as in use while its toolkit_window is not
// TKWIN_FREE, which is what a default-constructed record holds.
window_record window_table[WINDOW_MAX];
int32_t window_count = 0;
int32_t current_window = 0;
int32_t previous_window = 0;
int16_t default_window_hidden = 1;

// ---------------------------------------------------------------- records

window_record* window_at(int32_t n) {
  // Any number outside 0..99 gives null, so callers test the pointer instead of checking bounds
  // themselves.
  return n >= 0 && n < WINDOW_MAX ? &window_table[n] : nullptr;
}

int32_t window_number_of(tk::win w) {
  // Handles 0 and below are the TKWIN_UNSHOWN and TKWIN_FREE markers, so they never match a slot;
  // real handles are looked up by a linear scan of all 100 slots, and the first match wins.
  if (w <= 0) return -1;
  for (int32_t n = 0; n < WINDOW_MAX; ++n)
    if (window_table[n].toolkit_window == w) return n;
  return -1;
}

void window_init(window_record& r) {
  // A reused slot is released first; otherwise the assignment below would overwrite its font,
  // print record and pixmap without destroying them.
  if (r.in_use()) window_release(r);
  r = window_record{};
  r.toolkit_window = TKWIN_UNSHOWN;
  int sw = (int)tk::win_get_attr(tk::NULL_WIN, tk::ATTR_SCREEN_WIDTH);
  int sh = (int)tk::win_get_attr(tk::NULL_WIN, tk::ATTR_SCREEN_HEIGHT);
  // The fields are top, left, bottom, right: on a 1024x768 screen the client rectangle becomes
  // {80, 40, 728, 984}.
  r.client_rect_on_screen = screen_rect{80, 40, (int16_t)(sh - 40), (int16_t)(sw - 40)};
  r.title = "No Title Supplied";
  snprintf(r.font_metrics.family, sizeof r.font_metrics.family, "%s", "courier");
  r.font_metrics.size = 10;
  r.font_metrics.font = tk::font_create();
  // The value is cached for the same index as the record's default back_color of -2, so
  // window_apply_tools can use it directly.
  r.back_color_value = color_value(-2);
}

void window_release(window_record& r) {
  // Runs before the record is reset, so the object release still sees the record's contents.
  objects_release_of_window(r);
  if (r.font_metrics.font) tk::font_destroy(r.font_metrics.font);
  if (r.print_record) tk::print_record_destroy(static_cast<tk::print_record>(r.print_record));
  // The pixmap is destroyed only while the toolkit still reports it valid.
  if (r.backing_pixmap != tk::NULL_WIN && tk::win_is_valid(r.backing_pixmap))
    tk::pixmap_destroy(r.backing_pixmap);
  // The reset leaves in_use() false, which window_free relies on to tell whether the destroy event
  // already freed the record.
  r = window_record{};   // toolkit_window TKWIN_FREE
}

tk::print_record window_print_record(window_record& r) {
  if (!r.print_record) r.print_record = tk::print_record_create();
  return static_cast<tk::print_record>(r.print_record);
}

void window_table_reset() {
  for (auto& r : window_table) window_release(r);
  window_count = 0;
  current_window = 0;
  previous_window = 0;
  default_window_hidden = 1;
}

// ---------------------------------------------------------------- fonts and tools

void window_apply_font(window_record& r) {
  font_record& f = r.font_metrics;
  // The font object is kept up to date even before the window exists; metrics are read only once a
  // real toolkit window does, so until then they keep their old values (zero on a fresh record).
  if (!f.font) f.font = tk::font_create();
  tk::font_set_family(f.font, f.family);
  tk::font_set_style(f.font, (uint32_t)f.style);
  tk::font_set_size(f.font, f.size);
  if (!r.has_toolkit_window()) return;
  tk::font_select(r.toolkit_window, f.font);
  if (r.backing_pixmap != tk::NULL_WIN) tk::font_select(r.backing_pixmap, f.font);
  tk::font_map(f.font, r.toolkit_window);
  tk::font_get_metrics(r.toolkit_window, &f.leading, &f.ascent, &f.descent);
  f.char_width = tk::font_get_text_width(r.toolkit_window, "W", 1);
  // For example, leading 2, ascent 10 and descent 3 give a line_height of 15.
  f.line_height = f.leading + f.ascent + f.descent;
}

void window_apply_tools(window_record& r) {
  if (!r.has_toolkit_window()) return;
  // Starts from the window's current tools, so fields not set here keep their toolkit values; the
  // same struct goes to the pixmap so both surfaces draw alike.
  tk::draw_ctools t = tk::draw_get_ctools(r.toolkit_window);
  t.pen = tk::cpen{(int16_t)r.pen_settings.width, r.pen_settings.pattern, r.pen_settings.style,
                   color_value(r.pen_settings.color)};
  t.brush = tk::cbrush{r.brush_settings.pattern, color_value(r.brush_settings.color)};
  t.mode = r.draw_mode;
  t.fore_color = color_value(r.fore_color);
  t.back_color = r.back_color_value;
  t.opaque_text = 0;
  tk::draw_set_ctools(r.toolkit_window, t);
  if (r.backing_pixmap != tk::NULL_WIN) tk::draw_set_ctools(r.backing_pixmap, t);
}

// ---------------------------------------------------------------- hide, free, show

void window_hide(int32_t n) {
  window_record* r = window_at(n);
  // A never-shown window (state 0) is left untouched.
  if (!r || r->shown_state == 0) return;
  tk::win_release_pointer();
  r->shown_state = 2;
  if (r->has_toolkit_window()) tk::win_set_visible(r->toolkit_window, false);
}

void window_free(int32_t n) {
  window_record* r = window_at(n);
  if (!r || !r->in_use()) return;
  tk::win_release_pointer();
  // The window's controls go first (each FREE takes itself out of the list).
  for (size_t guard = r->focus_order.size() + 1; !r->focus_order.empty() && guard > 0; --guard) {
    int32_t id = r->focus_order.front();
    object_free(id);
    if (!r->focus_order.empty() && r->focus_order.front() == id) r->focus_order.erase(r->focus_order.begin());
  }
  // Window 0 is never destroyed: it is only hidden, and its record and channels stay.
  if (n == 0) {
    window_hide(0);
    return;
  }
  // Read before the list is cleared: the closed handler (slot 499) runs only for a window that had
  // channels.
  bool had_channels = r->channel_count() > 0;
  r->channel_list.clear();
  if (r->has_toolkit_window()) {
    tk::win_destroy(r->toolkit_window);   // the destroy event frees the record
    if (r->in_use()) window_release(*r);
  } else {
    window_release(*r);                     // never shown: nothing in the toolkit
  }
  // The handler call that follows saves this reset value as previous_window and then makes n
  // current for the handler run.
  if (current_window == n) current_window = 0;
  if (had_channels) window_handler_call(n, 499);
}

void show_default_window_if_hidden() {
  if (current_window != 0 || !default_window_hidden) return;
  window_record& r = window_table[0];
  if (!r.has_toolkit_window()) return;
  tk::win_set_visible(r.toolkit_window, true);
  // Pending events are processed between showing the window and raising and focusing it.
  tk::app_process_pending_events();
  tk::win_raise(r.toolkit_window);
  tk::win_set_focus(r.toolkit_window);
  default_window_hidden = 0;
  r.shown_state = 1;
}

void window_realize_palette(int32_t n) {
  window_record* r = window_at(n);
  if (!r || !r->has_toolkit_window()) return;
  tk::palette p = tk::palette_create(5, 0);
  if (!p) return;
  tk::palette_set_tolerance(p, 0);
  // Passes max_color + 1 entries, which covers colour indices 0 through max_color.
  tk::palette_add_colors(p, color_table.data(), max_color + 1);
  tk::win_set_palette(r->toolkit_window, p);
  // Only a shown window is invalidated, so that it repaints with the new palette.
  if (r->shown_state == 1) tk::draw_invalidate_rect(r->toolkit_window, nullptr);
  tk::palette_destroy(p);
}

// ---------------------------------------------------------------- redrawing

void (*display_list_hook)(window_record& r) = nullptr;

void replay_display_list(window_record& r, bool copy_pixmap) {
  if (!r.has_toolkit_window()) return;
  if (copy_pixmap && r.backing_pixmap != tk::NULL_WIN) {
    // Source and destination are the same full client rectangle, so the pixmap is copied 1:1.
    tk::rect all = tk::rect_set(0, 0, r.client_width, r.client_height);
    tk::draw_pixmap(r.toolkit_window, r.backing_pixmap, all, all);
  }
  // The replaying flag stops re-entry: a replay started from inside the hook copies the pixmap and
  // returns.
  if (!display_list_hook || r.display_list.empty() || r.replaying) return;
  r.replaying = 1;
  display_list_hook(r);
  r.replaying = 0;
  r.replay_pos = 0;
}

// ---------------------------------------------------------------- handler runs

std::vector<int16_t> poll_stack;

void poll_push(int16_t v) {
  // Once 1000 values are saved, further pushes are dropped.
  if (poll_stack.size() < 1000) poll_stack.push_back(v);
}

int16_t poll_pop() {
  if (poll_stack.empty()) return 0;
  int16_t v = poll_stack.back();
  poll_stack.pop_back();
  return v;
}

int16_t window_system_closing = 0;

void window_handler_call(int32_t n, uint32_t slot) {
  // When the call is refused, nothing is pushed and the current window is unchanged.
  if (window_system_closing || !M.fp || !image_implements(slot)) return;
  // poll_events is saved before it is zeroed, so window_end_handler can restore it.
  poll_push(M.poll_events);
  M.poll_events = 0;
  previous_window = current_window;
  current_window = n;
  enter_image_builtin(slot);
}

void window_end_handler() {
  // An END_HANDLER with no handler run to end (a program calling it by itself) leaves
  // polling and the current window alone instead of switching polling off for good.
  if (poll_stack.empty()) return;
  // previous_window is a single value, and a freed previous window falls back to window 0.
  if (window_record* p = window_at(previous_window); p && p->in_use()) current_window = previous_window;
  else current_window = 0;
  M.poll_events = poll_pop();
}

// ---------------------------------------------------------------- shared hooks

tk::event_handler window_event_handler = nullptr;
int32_t quit_answer = 1;

void quit_answer_give(int32_t allow) {
  // Captured before it is overwritten: only a request still waiting (2) and now allowed calls
  // app_allow_quit, while a denial just records 0.
  bool pending = quit_answer == 2;
  quit_answer = allow ? 1 : 0;
  if (pending && allow) tk::app_allow_quit();
}
// Both tables have static storage, so every entry starts null.
window_method_fn window_method_hooks[100];
window_attr_fn window_attr_hooks[70];

void scroll_window_rect(int32_t n, const tk::rect& rt, int dh, int dv) {
  window_record* r = window_at(n);
  if (!r || !r->has_toolkit_window() || r->printing_image) return;
  on_surfaces(*r, [&](tk::win w) { tk::draw_scroll_rect(w, rt, dh, dv); });
  // No pixmap copy is needed, because the scroll already moved the pixmap's contents.
  replay_display_list(*r, false);
}

// ---------------------------------------------------------------- scroll records

void scroll_set(scroll_record& s, scroll_field f, int32_t v, tk::win w, int32_t which) {
  // Position, start and end are stored as at least 0; single, page and textedit are stored as
  // given.
  int32_t vp = v > 0 ? v : 0;
  switch (f) {
    case SB_SINGLE: s.single = v; break;
    case SB_PAGE: s.page = v; break;
    case SB_POSITION: s.position = vp; break;
    // Keeps start <= end: with end 100, setting start to 150 raises end to 150.
    case SB_START: s.start = vp; s.end = std::max(s.end, s.start); break;
    case SB_END: s.end = vp; s.start = std::min(s.start, s.end); break;
    // Any proportion below 2 becomes 1.
    case SB_PROPORTION: s.proportion = v >= 2 ? v : 1; break;
    case SB_TEXTEDIT: s.textedit = v; break;
  }
  if (w <= 0) return;
  // For an empty range or one shorter than a page (start 0, end 5, proportion 10), the bar gets
  // only the range, with its thumb at start.
  if (s.start >= s.end || s.end - s.start < s.proportion) {
    tk::sbar_set_range(w, which, s.start, s.end);
    tk::sbar_set_pos(w, which, s.start);
    return;
  }
  s.position = std::clamp(s.position, s.start, s.end);
  // Keeps the thumb's page inside the range: with start 0, end 100, proportion 10 and position 95,
  // the position becomes 90.
  if (s.position > s.end - s.proportion) s.position = s.end - s.proportion;
  tk::sbar_set_range(w, which, s.start, s.end);
  if (s.proportion <= 0 && s.end - s.start > 1) s.proportion = 1;
  tk::sbar_set_proportion(w, which, s.proportion);
  tk::sbar_set_pos(w, which, s.position);
}

int32_t scroll_get(const scroll_record& s, scroll_field f) {
  switch (f) {
    case SB_SINGLE: return s.single;
    case SB_PAGE: return s.page;
    case SB_POSITION: return s.position;
    case SB_START: return s.start;
    case SB_END: return s.end;
    case SB_PROPORTION: return s.proportion;
    case SB_TEXTEDIT: return s.textedit;
  }
  // A value outside the enum gives 0.
  return 0;
}
