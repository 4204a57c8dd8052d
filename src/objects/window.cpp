// The window table and the window operations shared by start-up, shutdown, the event
// callback and the drawing built-ins.
#include "objects/window.h"

#include <cstring>

#include "graphics/colors.h"

// Every record starts as a default window_record, so its toolkit_window is TKWIN_FREE and each
// slot is free until a window is made.
window_record window_table[WINDOW_MAX];
int32_t window_count = 0;
int32_t current_window = 0;
int32_t previous_window = 0;
int16_t default_window_hidden = 1;

window_record* window_at(int32_t n) {
  return n >= 0 && n < WINDOW_MAX ? &window_table[n] : nullptr;
}

int32_t window_number_of(tk::win w) {
  // Handles of 0 or below are the TKWIN_FREE and TKWIN_UNSHOWN markers, never real windows, so
  // they are refused before the scan could match a free or unshown slot.
  if (w <= 0) return -1;
  for (int32_t n = 0; n < WINDOW_MAX; ++n)
    if (window_table[n].toolkit_window == w) return n;
  return -1;
}

void window_release(window_record& r) {
  if (r.font_metrics.font) tk::font_destroy(r.font_metrics.font);
  if (r.backing_pixmap != tk::NULL_WIN && tk::win_is_valid(r.backing_pixmap))
    tk::pixmap_destroy(r.backing_pixmap);
  // Assigning a fresh record drops the name and lists, but not toolkit handles, so the font and
  // pixmap must be destroyed first.
  r = window_record{};   // toolkit_window TKWIN_FREE
}

void window_table_reset() {
  for (auto& r : window_table) window_release(r);
  window_count = 0;
  current_window = 0;
  previous_window = 0;
  default_window_hidden = 1;
}

void window_apply_font(window_record& r) {
  font_record& f = r.font_metrics;
  if (!f.font) f.font = tk::font_create();
  tk::font_set_family(f.font, f.family);
  tk::font_set_style(f.font, (uint32_t)f.style);
  tk::font_set_size(f.font, f.size);
  // Family, style and size are set even without a toolkit window, but the metrics are only read
  // once one exists, so an unshown window keeps its old metrics.
  if (!r.has_toolkit_window()) return;
  tk::font_select(r.toolkit_window, f.font);
  if (r.backing_pixmap != tk::NULL_WIN) tk::font_select(r.backing_pixmap, f.font);
  tk::font_map(f.font, r.toolkit_window);
  tk::font_get_metrics(r.toolkit_window, &f.leading, &f.ascent, &f.descent);
  f.char_width = tk::font_get_text_width(r.toolkit_window, "W", 1);
  // For example, leading 2, ascent 10 and descent 3 give a line_height of 15.
  f.line_height = f.leading + f.ascent + f.descent;
}

void window_hide(int32_t n) {
  window_record* r = window_at(n);
  // A never-shown window keeps shown_state 0, so hiding it does not mark it as shown before.
  if (!r || r->shown_state == 0) return;
  tk::win_release_pointer();
  r->shown_state = 2;
  if (r->has_toolkit_window()) tk::win_set_visible(r->toolkit_window, false);
}

void window_free(int32_t n) {
  window_record* r = window_at(n);
  if (!r || !r->in_use()) return;
  tk::win_release_pointer();
  // The default window is never freed, only hidden.
  if (n == 0) {
    window_hide(0);
    return;
  }
  if (r->has_toolkit_window()) {
    tk::win_destroy(r->toolkit_window);   // the destroy event frees the record
    // If the record is still in use after the destroy call, it is released here so the slot ends
    // up free either way.
    if (r->in_use()) window_release(*r);
  } else {
    window_release(*r);                     // never shown: nothing in the toolkit
  }
}

void show_default_window_if_hidden() {
  if (current_window != 0 || !default_window_hidden) return;
  window_record& r = window_table[0];
  if (!r.has_toolkit_window()) return;
  tk::win_set_visible(r.toolkit_window, true);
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
  // Colour indices run from 0 to max_color, hence max_color + 1 entries.
  tk::palette_add_colors(p, color_table.data(), max_color + 1);
  tk::win_set_palette(r->toolkit_window, p);
  // A null rectangle invalidates the whole window, so a shown window redraws with the new palette.
  if (r->shown_state == 1) tk::draw_invalidate_rect(r->toolkit_window, nullptr);
  tk::palette_destroy(p);
}
