// Drawing built-ins: text at character cells and pixel positions, lines, points,
// polylines and polygons, filled rectangles, ellipses, flood fills, the caret, the
// clip, the current colours and the window inquiries. Every primitive is drawn on the
// current window and then on its backing pixmap (on_surfaces), and the window's
// display list is replayed on top.
#include <cstdlib>
#include <string>
#include <vector>

#include "graphics/draw.h"

#include "graphics/console.h"
#include "vm/text.h"
#include "vm/bif.h"
#include "vm/error.h"
#include "vm/machine.h"
#include "winsys/colors.h"
#include "winsys/object.h"
#include "winsys/window.h"

// ---------------------------------------------------------------- shared steps

namespace {

// The current window when it has a toolkit window to draw on, else null.
window_record* drawable() {
  window_record& r = current_record();
  return r.has_toolkit_window() ? &r : nullptr;
}

// Shows the hidden default window, then gives the current window if drawable.
window_record* drawable_shown() {
  show_default_window_if_hidden();
  return drawable();
}

void set_tools(const window_record& r, const tk::draw_ctools& t) {
  on_surfaces(r, [&](tk::win w) { tk::draw_set_ctools(w, t); });
}


}  // namespace

// Reads the tools from the toolkit window only, keeps a copy, fills on both surfaces with a solid
// brush and restores the copy on both. Replaying the display list afterwards keeps the window's
// objects on top of the fill.
void window_fill_rect(window_record& r, const tk::rect& area, int32_t color) {
  tk::draw_ctools t = tk::draw_get_ctools(r.toolkit_window);
  tk::draw_ctools saved = t;
  t.brush.pat = tk::PAT_SOLID;
  // With -99 the pen, brush and text colours stay as they are, but the brush still becomes solid
  // for this fill.
  if (color != -99) t.pen.color = t.brush.color = t.fore_color = color_value(color);
  set_tools(r, t);
  on_surfaces(r, [&](tk::win w) { tk::draw_rect(w, area); });
  set_tools(r, saved);
  replay_display_list(r, false);
}

void window_draw_text(window_record& r, int x, int y, const std::string& text) {
  // Empty text skips the toolkit call but still replays the display list, so callers get the same
  // repaint either way.
  if (text.empty()) return replay_display_list(r, false);
  on_surfaces(r, [&](tk::win w) { tk::draw_text(w, x, y, text.data(), (int)text.size()); });
  replay_display_list(r, false);
}

// Left is (c1-1)*char_width, top r1*line_height-ascent-leading, right c2*char_width and bottom
// r2*line_height+descent, computed in 64 bits. With width 8, height 16, ascent 12, descent 3,
// leading 1, rows 1..2 and columns 1..10 give left 0, top 3, right 80, bottom 35.
tk::rect cell_block(const window_record& r, int32_t r1, int32_t c1, int32_t r2, int32_t c2) {
  const font_record& f = r.font_metrics;
  return tk::rect_set(((int64_t)c1 - 1) * f.char_width, (int64_t)r1 * f.line_height - f.ascent - f.leading,
                      (int64_t)c2 * f.char_width, (int64_t)r2 * f.line_height + f.descent);
}

// Pens two or more pixels wide keep the given end. Thinner lines move the end one pixel further in
// the direction chosen by the slope. So (0,0)-(10,3), slope 0.3, ends at (11,3). A lone point
// (5,5) becomes a one-pixel step to (6,5). A vertical line extends only in y.
tk::point line_end_point(int64_t x1, int64_t y1, int64_t x2, int64_t y2, int pen_width) {
  if (pen_width >= 2) return tk::point{tk::coord_clamp(y2), tk::coord_clamp(x2)};
  int64_t sx = x2 < x1 ? x2 - 1 : x2 + 1, sy = y2 < y1 ? y2 - 1 : y2 + 1;
  int64_t ex, ey;
  if (x1 == x2 && y1 == y2) ex = x2 + 1, ey = y2;
  else if (x1 == x2) ex = x2, ey = sy;
  else {
    // x1 differs from x2 on this branch, so the division has a non-zero divisor.
    double s = (double)(y2 - y1) / (double)(x2 - x1);
    if (s >= -0.5 && s < 0.5) ex = sx, ey = y2;
    else if (s >= 0.5 && s < 2) ex = sx, ey = sy;
    else if (s >= 2 || s <= -2) ex = x2, ey = sy;
    else ex = sx, ey = sy;   // -2 < s < -0.5
  }
  return tk::point{tk::coord_clamp(ey), tk::coord_clamp(ex)};
}

void window_draw_line(window_record& r, int x1, int y1, int x2, int y2) {
  // tk::point holds the vertical coordinate first, then the horizontal.
  tk::point from{tk::coord_clamp(y1), tk::coord_clamp(x1)};
  tk::point to = line_end_point(x1, y1, x2, y2, (int16_t)r.pen_settings.width);
  on_surfaces(r, [&](tk::win w) {
    tk::draw_set_pos(w, from);
    tk::draw_line(w, to);
  });
  replay_display_list(r, false);
}

// ---------------------------------------------------------------- text and cells

namespace {

// TEXT_AT_CELL row, column, text: the text's box is cleared to the background first.
void text_at_cell() {
  // The console copy gets the text before the window check, so console mode keeps the text even
  // with no toolkit window.
  int32_t row = fetch_int(), col = fetch_int();
  std::string text = text_of(fetch_str());
  console_text(current_window, row, col, text.data(), (int32_t)text.size());
  window_record* r = drawable_shown();
  if (!r) return;
  const font_record& f = r->font_metrics;
  // Column 3, row 2 with width 8, line height 16 and ascent 12 gives x 16 and baseline y 28.
  int x = tk::coord_clamp(((int64_t)col - 1) * f.char_width);
  int y = tk::coord_clamp(((int64_t)row - 1) * f.line_height + f.ascent);
  int width = text.empty() ? 0 : tk::font_get_text_width(r->toolkit_window, text.data(), (int)text.size());
  // The box runs from the cell top to baseline plus descent and leading. It is as wide as the
  // measured text, so characters already under it do not show through.
  window_fill_rect(*r, tk::rect_set(x, y - f.ascent, x + width, y + f.descent + f.leading), r->back_color);
  window_draw_text(*r, x, y, text);
}

}  // namespace

BIF(43, TEXT_AT_CELL) { text_at_cell(); }
BIF(44, TEXT_AT_CELL_2) { text_at_cell(); }

BIF(45, CLEAR_CELLS) {
  int32_t r1 = fetch_int(), c1 = fetch_int(), r2 = fetch_int(), c2 = fetch_int();
  console_clear(current_window, r1, c1, r2, c2);
  // This uses drawable, not drawable_shown, so clearing cells never shows a hidden default window.
  if (window_record* r = drawable()) window_fill_rect(*r, cell_block(*r, r1, c1, r2, c2), r->back_color);
}

BIF(46, SCROLL_CELLS) {
  int32_t r1 = fetch_int(), c1 = fetch_int(), r2 = fetch_int(), c2 = fetch_int(), lines = fetch_int();
  console_scroll(current_window, r1, c1, r2, c2, lines);
  // Positive lines move the block up: 2 lines at line height 16 scroll by -32 pixels.
  if (window_record* r = drawable())
    scroll_window_rect(current_window, cell_block(*r, r1, c1, r2, c2), 0,
                       tk::coord_clamp(-(int64_t)lines * r->font_metrics.line_height));
}

// ---------------------------------------------------------------- caret

namespace {
// The caret is hidden first when it is on, then shown again at the cell's top-left corner with
// width 0 and one line's height.
void place_caret(window_record& r) {
  if (!r.has_toolkit_window()) return;
  const font_record& f = r.font_metrics;
  if (r.caret_on == 1) tk::caret_hide();
  tk::caret_show(r.toolkit_window, (r.caret_column - 1) * f.char_width, (r.caret_row - 1) * f.line_height, 0,
                 f.line_height);
}
}  // namespace

BIF(47, SET_CARET_CELL) {
  window_record& r = current_record();
  r.caret_row = fetch_int();
  r.caret_column = fetch_int();
  console_caret(current_window, r.caret_row, r.caret_column, r.caret_on == 1);
  // The position is always stored, so a later SHOW_CARET uses it even when the caret is off now.
  if (r.caret_on == 1) place_caret(r);
}

BIF(48, SHOW_CARET) {
  int32_t on = fetch_int();
  window_record& r = current_record();
  // place_caret runs before caret_on is updated, so its hide step sees the old state.
  if (on == 1) place_caret(r);
  else tk::caret_hide();
  r.caret_on = on;
  console_caret(current_window, r.caret_row, r.caret_column, on == 1);
}

// ---------------------------------------------------------------- lines and areas

BIF(50, DRAW_LINE) {
  int32_t x1 = fetch_int(), y1 = fetch_int(), x2 = fetch_int(), y2 = fetch_int();
  // The fifth operand is read and ignored to keep the operand stream in step.
  fetch_int();
  if (window_record* r = drawable_shown()) window_draw_line(*r, x1, y1, x2, y2);
}

BIF(51, FILL_RECT) {
  int32_t left = fetch_int(), top = fetch_int(), right = fetch_int(), bottom = fetch_int();
  int32_t color = fetch_int();
  window_record& cur = current_record();
  // Coordinates are inclusive, so the rectangle counts as whole when it covers the client area
  // from 0 to width-1 and height-1.
  bool whole = left <= 0 && top <= 0 && right >= cur.client_width - 1 && bottom >= cur.client_height - 1;
  if (whole) {
    // A whole-window clear hides the window's graphic objects and does not show the
    // default window.
    for (object_entry& e : object_table.slots)
      if (e.kind == KIND_GRAPHIC && e.window == &cur) e.flags &= ~OF_VISIBLE;
    console_clear_all(current_window);
  }
  window_record* r = whole ? drawable() : drawable_shown();
  // Right and bottom are inclusive here, so one is added in 64 bits before building the exclusive
  // rectangle.
  if (r) window_fill_rect(*r, tk::rect_set(left, top, (int64_t)right + 1, (int64_t)bottom + 1), color);
}

BIF(52, SET_COLOR) {
  int32_t which = fetch_int(), n = fetch_int();
  window_record& r = current_record();
  tk::color c = color_value(n);
  // Selector 0 sets the background and 1 sets the pen, brush and text colours together. Any other
  // selector changes nothing. The stored back_color number is what later cell clears use.
  if (which == 0) {
    r.back_color_value = c;
    r.back_color = n;
    if (r.has_toolkit_window()) on_surfaces(r, [&](tk::win w) { tk::draw_set_back_color(w, c); });
  } else if (which == 1) {
    if (r.has_toolkit_window()) {
      tk::draw_ctools t = tk::draw_get_ctools(r.toolkit_window);
      t.pen.color = t.brush.color = t.fore_color = c;
      set_tools(r, t);
    }
    // The colour numbers are recorded even without a toolkit window, so a window made later can
    // use them.
    r.fore_color = r.pen_settings.color = r.brush_settings.color = n;
  }
}

BIF(53, FLOOD_FILL) {
  int32_t x = fetch_int(), y = fetch_int(), left = fetch_int(), top = fetch_int();
  int32_t right = fetch_int(), bottom = fetch_int(), color = fetch_int();
  window_record* r = drawable_shown();
  if (!r) return;
  tk::rect area = tk::rect_set(left, top, right, bottom);
  // The clip is read from the toolkit window only and restored on both surfaces.
  tk::rect saved = tk::draw_get_clip(r->toolkit_window);
  on_surfaces(*r, [&](tk::win w) { tk::draw_set_clip(w, &area); });
  // The fill runs once, on the pixmap when there is one. The window area is then invalidated so it
  // repaints from the pixmap. Without a pixmap the window is filled directly.
  bool pixmap = r->backing_pixmap != tk::NULL_WIN;
  tk::draw_flood_fill(pixmap ? r->backing_pixmap : r->toolkit_window, x, y, color_value(color));
  if (pixmap) tk::draw_invalidate_rect(r->toolkit_window, &area);
  on_surfaces(*r, [&](tk::win w) { tk::draw_set_clip(w, &saved); });
  // Pending events are handled so the repaint from the invalidation happens before the built-in
  // returns.
  tk::app_process_pending_events();
}

BIF(57, DRAW_ELLIPSE) {
  // The first four operands are the two corners of the oval, the next four the clip's left, top,
  // right and bottom. A ninth operand is read and ignored. Corners are truncated to 16 bits.
  int32_t v[8];
  for (int32_t& x : v) x = fetch_int();
  fetch_int();
  screen_rect box{(int16_t)v[1], (int16_t)v[0], (int16_t)v[3], (int16_t)v[2]};
  normalize_rect(box, true);
  window_record* r = drawable_shown();
  if (!r) return;
  tk::rect oval{box.top, box.left, box.bottom, box.right};
  tk::rect clip = tk::rect_set(v[4], v[5], v[6], v[7]);
  on_surfaces(*r, [&](tk::win w) {
    // Each surface saves and restores its own clip here.
    tk::rect saved = tk::draw_get_clip(w);
    tk::draw_set_clip(w, &clip);
    tk::draw_oval(w, oval);
    tk::draw_set_clip(w, &saved);
  });
  replay_display_list(*r, false);
}

// ---------------------------------------------------------------- inquiries

BIF(117, ASK_PIXELS) {
  // Six values are stored: client width, client height, character width, line height and two
  // zeros.
  const window_record& r = current_record();
  store_int(r.client_width);
  store_int(r.client_height);
  store_int(r.font_metrics.char_width);
  store_int(r.font_metrics.line_height);
  store_zero(2);
}

BIF(118, GET_MOUSE) {
  // Two operands are read and ignored. Pending events are handled first so the mouse fields are
  // current.
  fetch_num();
  fetch_num();
  show_default_window_if_hidden();
  tk::app_process_pending_events();
  window_record& r = current_record();
  store_int(r.mouse_x);
  store_int(r.mouse_y);
  store_int(r.mouse_state);
  // States 2 and 4 are reported once and then read as 1. State 3 is reported once and then reads
  // as 0.
  if (r.mouse_state == 2 || r.mouse_state == 4) r.mouse_state = 1;
  else if (r.mouse_state == 3) r.mouse_state = 0;
}

BIF(119, PLOT_TEXT) {
  int32_t x = fetch_int(), y = fetch_int(), justify = fetch_int();
  std::string text = text_of(fetch_str());
  window_record* r = drawable_shown();
  if (!r) return;
  const font_record& f = r->font_metrics;
  int w = text.empty() ? 0 : tk::font_get_text_width(r->toolkit_window, text.data(), (int)text.size());
  // justify%4 picks horizontal placement: the text moves left by h halves of its width, so 1
  // centres it and 2 right-aligns it. justify/4 picks vertical placement: 0 puts y at the bottom
  // of the descent, 1 at the baseline, 2 about mid-line, and 3 or 4 at the top. For example,
  // justify 5 centres the text on the baseline.
  int32_t h = justify % 4, v = justify / 4;
  x -= (int32_t)(((int64_t)w * h) / 2);
  switch (v) {
    case 0: y -= f.descent; break;
    case 1: break;
    case 2: y = y - f.descent + f.line_height / 2; break;
    case 3: case 4: y += f.ascent; break;
    default: break;
  }
  tk::draw_ctools t = tk::draw_get_ctools(r->toolkit_window);
  // Opaque text follows the window's flag for this draw only. The previous setting is put back on
  // both surfaces.
  int16_t saved = t.opaque_text;
  t.opaque_text = (r->window_flags & WF_OPAQUE_TEXT) ? 1 : 0;
  set_tools(*r, t);
  if (!text.empty())
    on_surfaces(*r, [&](tk::win s) { tk::draw_text(s, x, y, text.data(), (int)text.size()); });
  t.opaque_text = saved;
  set_tools(*r, t);
  replay_display_list(*r, false);
}

BIF(399, WAS_RESIZED) {
  window_record& r = current_record();
  // The flag is cleared on reading, so each resize is reported once.
  store_int(r.resized_flag ? 1 : 0);
  r.resized_flag = 0;
}

BIF(443, SET_CLIP) {
  // Operands come as left, right, top, bottom, unlike FILL_RECT. Right and bottom are inclusive.
  int32_t left = fetch_int(), right = fetch_int(), top = fetch_int(), bottom = fetch_int();
  window_record* r = drawable();
  if (!r) return;
  tk::rect clip = tk::rect_set(left, top, (int64_t)right + 1, (int64_t)bottom + 1);
  on_surfaces(*r, [&](tk::win w) { tk::draw_set_clip(w, &clip); });
}

BIF(446, DRAW_POINTS) {
  int32_t type = fetch_int();
  // The array is read as x, y pairs and stored with y first. A trailing odd element is ignored,
  // and an empty holder gives no points.
  maddr holder = fetch_num_array();
  window_record* r = drawable_shown();
  if (!r) return;
  std::vector<tk::point> pts;
  if (maddr blk = mrd32(holder)) {
    array_block* a = AB(blk);
    const num_cell* e = (const num_cell*)array_elems(a);
    for (int32_t i = 0; i + 1 < a->count; i += 2)
      pts.push_back(tk::point{tk::coord_clamp(num_to_int_arg(&e[i + 1])), tk::coord_clamp(num_to_int_arg(&e[i]))});
  }
  int n = (int)pts.size();
  // Type 0 draws each point as a one-pixel line, which needs h+1 because the toolkit leaves out
  // the last pixel. Type 1 draws a polyline and type 2 a polygon. Other types draw nothing but
  // still replay the display list.
  switch (type) {
    case 0:
      for (const tk::point& p : pts)
        on_surfaces(*r, [&](tk::win w) {
          tk::draw_set_pos(w, p);
          tk::draw_line(w, tk::point{p.v, tk::coord_clamp(p.h + 1)});
        });
      break;
    case 1: on_surfaces(*r, [&](tk::win w) { tk::draw_polyline(w, pts.data(), n); }); break;
    case 2: on_surfaces(*r, [&](tk::win w) { tk::draw_polygon(w, pts.data(), n); }); break;
    default: break;
  }
  replay_display_list(*r, false);
}

// TEXT_METRIC window, selector, text, result: a window number that names no window in
// use is refused like every other reference to a window (-11220, -11221).
BIF(473, TEXT_METRIC) {
  int32_t n = fetch_int(), selector = fetch_int();
  std::string text = text_of(fetch_str());
  num_cell* out = fetch_num();
  // A negative window number means the current window.
  if (n < 0) n = current_window;
  if (n >= WINDOW_MAX || n > window_count) raise_error(OE_BAD_ID);
  const window_record& r = window_table[n];
  if (!r.in_use()) raise_error(OE_FREED_ID);
  const font_record& f = r.font_metrics;
  int32_t v = 0;
  // Selectors 1 to 5 return font metrics. Any other selector measures the text up to its
  // terminator, which gives 0 when the window has no toolkit window.
  switch (selector) {
    case 1: v = f.char_width; break;
    case 2: v = f.line_height; break;
    case 3: v = f.size; break;
    case 4: v = f.ascent; break;
    case 5: v = f.descent; break;
    default:
      if (r.has_toolkit_window()) v = tk::font_get_text_width(r.toolkit_window, text.c_str(), -1);
      break;
  }
  num_set_int(out, v);
}

// ---------------------------------------------------------------- native no-ops

BIF(400, bif_draw_nop_400) {}
// These slots read no operands and do nothing.
BIF(401, bif_draw_nop_401) {}
BIF(402, bif_draw_nop_402) {}
BIF(403, bif_draw_nop_403) {}
BIF(404, bif_draw_nop_404) {}
BIF(427, bif_draw_nop_427) {}
BIF(428, bif_draw_nop_428) {}
BIF(440, bif_draw_nop_440) {}
BIF(444, bif_draw_nop_444) {}
BIF(448, bif_draw_nop_448) {}
BIF(459, bif_draw_nop_459) {}
BIF(461, bif_draw_nop_461) {}
BIF(468, bif_draw_nop_468) {}
BIF(471, bif_draw_nop_471) {}
BIF(476, bif_draw_nop_476) {}
BIF(478, bif_draw_nop_478) {}
