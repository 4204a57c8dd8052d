// The window kind of the object call: CREATE, SET, GET, SHOW, HIDE, FREE, SELECT,
// UPDATE, REALIZE_PALETTE, SCROLL, the quit answers and END_HANDLER, with every window
// attribute.
#include <algorithm>
#include <cstring>

#include "objects/control.h"
#include "objects/font_attr.h"
#include "objects/menu.h"
#include "objects/sysinfo.h"
#include "vm/error.h"
#include "vm/machine.h"
#include "winsys/colors.h"
#include "winsys/object.h"
#include "winsys/window.h"

namespace {

// ---------------------------------------------------------------- helpers

window_record& checked_window(int32_t n) {
  // Valid numbers run from 0 to window_count inclusive and stay below WINDOW_MAX; a number in
  // range whose slot is not in use raises OE_FREED_ID instead of OE_BAD_ID.
  if (n < 0 || n > window_count || n >= WINDOW_MAX) raise_error(OE_BAD_ID);
  window_record& r = window_table[n];
  if (!r.in_use()) raise_error(OE_FREED_ID);
  return r;
}

// shown_state is 0 before SHOW, 1 once shown visibly and 2 once made invisible, so this is true
// for both made states.
bool shown(const window_record& r) { return r.shown_state != 0; }

void set_flag(window_record& r, int32_t bit, int32_t v) {
  if (v) r.window_flags |= bit;
  else r.window_flags &= ~bit;
}

// A flag that may change only while the window was never shown.
void set_flag_before_show(window_record& r, int32_t bit, int32_t v) {
  // Once the window is shown, the value is still consumed from the call but silently dropped.
  if (!shown(r)) set_flag(r, bit, v);
}

int32_t flag(const window_record& r, int32_t bit) { return (r.window_flags & bit) ? 1 : 0; }

// Font, background and foreground changes on a shown window: the font is applied at
// once; then the image's window-refresh routine runs for the window.
void refresh_after_change(int32_t n, window_record& r, bool font) {
  // An unshown window only keeps the new values; they take effect when SHOW applies the font and
  // tools.
  if (!shown(r)) return;
  if (font) window_apply_font(r);
  window_handler_call(n, 445);
}

// A window rectangle from edges in order: the position is kept within 16 bits and the
// size clamped to WINDOW_MAX_SIDE, so that no absurd rectangle reaches the toolkit.
screen_rect screen_rect_of(int64_t left, int64_t top, int64_t right, int64_t bottom) {
  // The position is clamped so that adding up to WINDOW_MAX_SIDE still fits int16_t. The size
  // comes from the unclamped edges, so clamping shifts the rectangle rather than shrinking it:
  // left -40000, right -39900 gives left -32768, right -32668.
  auto coord = [](int64_t v) { return std::clamp<int64_t>(v, -32768, 32767 - WINDOW_MAX_SIDE); };
  int64_t l = coord(left), t = coord(top);
  return screen_rect{(int16_t)t, (int16_t)l, (int16_t)(t + std::min<int64_t>(bottom - top, WINDOW_MAX_SIDE)),
                     (int16_t)(l + std::min<int64_t>(right - left, WINDOW_MAX_SIDE))};
}

// screen_rect and tk::rect share the field order top, left, bottom, right, so the copy is field
// for field.
tk::rect to_tk(const screen_rect& s) { return tk::rect{s.top, s.left, s.bottom, s.right}; }

// The scroll bar behind attributes 7-11 / 40-44 / 38 / 39 / 59.
struct bar_ref { scroll_record* s; int32_t bit; int32_t which; };
// Each bar_ref pairs the stored bar with the window flag that says the bar exists and the
// toolkit's id for that bar.
bar_ref vbar(window_record& r) { return {&r.vscroll, WF_VSCROLL, tk::VSCROLL}; }
bar_ref hbar(window_record& r) { return {&r.hscroll, WF_HSCROLL, tk::HSCROLL}; }

void set_bar(window_record& r, bar_ref b, scroll_field f, int32_t v) {
  if (!(r.window_flags & b.bit)) return;   // no such bar: the value is taken and ignored
  // Before SHOW there is no toolkit window, so NULL_WIN is passed and only the stored record can
  // take the value.
  scroll_set(*b.s, f, v, r.has_toolkit_window() ? r.toolkit_window : tk::NULL_WIN, b.which);
}

void get_bar(obj_call& c, window_record& r, bar_ref b, scroll_field f) {
  // With no such bar, GET gives no value at all, so the answer list is one item shorter.
  if (!(r.window_flags & b.bit)) return;
  // The position is refreshed from the live bar before it is read, because it can change in the
  // toolkit without a SET.
  if (f == SB_POSITION && r.has_toolkit_window())
    b.s->position = tk::sbar_get_pos(r.toolkit_window, b.which);
  c.give_int(scroll_get(*b.s, f));
}

// Attribute number -> scroll field for 7-11 and 40-44.
scroll_field bar_field(int32_t a) {
  static const scroll_field f[] = {SB_SINGLE, SB_PAGE, SB_POSITION, SB_START, SB_END};
  // Both ranges map onto indices 0 to 4: attribute 9 and attribute 42 both give SB_POSITION. Only
  // the ten numbers handled in set_attr and get_attr may reach this.
  return f[a >= 40 ? a - 40 : a - 7];
}

// ---------------------------------------------------------------- SET

void set_pen_brush(int32_t n, window_record& r, int32_t a, int32_t v) {
  switch (a) {
    case 13: r.pen_settings.width = v; break;
    case 14: r.pen_settings.color = v; break;
    case 15: r.pen_settings.style = v; break;
    case 16:
      // The pen pattern accepts only 1, 2 or 9. The brush pattern below accepts 1 to 8. The other
      // pen and brush fields are stored unchecked.
      if (v != 1 && v != 2 && v != 9) raise_error(OE_PEN_PATTERN);
      r.pen_settings.pattern = v;
      break;
    case 17: r.brush_settings.color = v; break;
    case 18:
      if (v < 1 || v > 8) raise_error(OE_BRUSH_PATTERN);
      r.brush_settings.pattern = v;
      break;
  }
  (void)n;
  // Every pen or brush change on a shown window is pushed to the toolkit at once.
  if (shown(r)) window_apply_tools(r);
}

void set_attr(obj_call& c, int32_t n, window_record& r, int32_t a) {
  switch (a) {
    // Attribute 1 is the toolkit handle, which can only be read; SET accepts it without consuming
    // a value.
    case 1: break;
    case 2: r.name = c.take_str(); break;
    case 3: {
      c.need(4);
      // Right and bottom arrive inclusive and are made exclusive, in 64 bits so INT32_MAX + 1
      // cannot overflow. For example, 10, 109, 209, 10 stores a box 100 wide and 200 high.
      int64_t left = c.take_int(), right = (int64_t)c.take_int() + 1;
      int64_t bottom = (int64_t)c.take_int() + 1, top = c.take_int();
      // After the +1, equal edges mean the inclusive right or bottom was one less than left or
      // top. A one-pixel box (right == left) passes, and reversed edges are swapped by min and
      // max.
      if (left == right || top == bottom) raise_error(OE_RECT_EQUAL);
      r.client_rect_on_screen = screen_rect_of(std::min(left, right), std::min(top, bottom),
                                               std::max(left, right), std::max(top, bottom));
      const screen_rect& s = r.client_rect_on_screen;
      // A made window is moved at once; otherwise the rectangle is used by SHOW.
      if (r.has_toolkit_window()) tk::win_move(r.toolkit_window, to_tk(s));
      break;
    }
    case 4: set_flag_before_show(r, WF_CLOSE, c.take_int()); break;
    case 5:
      r.title = c.take_str();
      // Unlike the close and resize flags, the title can change after SHOW and is pushed live.
      if (r.has_toolkit_window()) tk::win_set_title(r.toolkit_window, r.title.c_str());
      break;
    case 6: set_flag_before_show(r, WF_RESIZE, c.take_int()); break;
    case 7: case 8: case 9: case 10: case 11: set_bar(r, vbar(r), bar_field(a), c.take_int()); break;
    case 40: case 41: case 42: case 43: case 44: set_bar(r, hbar(r), bar_field(a), c.take_int()); break;
    case 38: set_bar(r, vbar(r), SB_PROPORTION, c.take_int()); break;
    case 39: set_bar(r, hbar(r), SB_PROPORTION, c.take_int()); break;
    case 13: case 14: case 15: case 16: case 17: case 18: set_pen_brush(n, r, a, c.take_int()); break;
    case 19: {
      r.back_color = c.take_int();
      // The colour number is kept for GET, and its resolved value is kept for drawing.
      r.back_color_value = color_value(r.back_color);
      if (shown(r) && r.has_toolkit_window())
        on_surfaces(r, [&](tk::win w) { tk::draw_set_back_color(w, r.back_color_value); });
      // Entry 0 of the colour table follows the background of previous_window.
      if (n == previous_window && !color_table.empty()) color_table[0] = r.back_color_value;
      refresh_after_change(n, r, false);
      break;
    }
    case 20:
      r.draw_mode = c.take_int();
      if (r.has_toolkit_window()) on_surfaces(r, [&](tk::win w) { tk::draw_set_mode(w, r.draw_mode); });
      break;
    case 25: {
      int32_t v = c.take_int();
      // Any value is reduced to its sign: -1, 0 or 1.
      r.retain_drawing = (int16_t)(v > 0 ? 1 : v < 0 ? -1 : 0);
      // The backing pixmap is created once, on the first nonzero value while the toolkit window
      // exists. Setting 0 later changes only the flag and leaves the pixmap in place.
      if (v && r.has_toolkit_window() && r.backing_pixmap == tk::NULL_WIN) {
        int sw = (int)tk::win_get_attr(tk::NULL_WIN, tk::ATTR_SCREEN_WIDTH);
        int sh = (int)tk::win_get_attr(tk::NULL_WIN, tk::ATTR_SCREEN_HEIGHT);
        // It is sized to the whole screen, so any window size fits inside it.
        r.backing_pixmap = tk::pixmap_create(sw, sh);
        // If creation fails, the pixmap stays NULL_WIN and a later nonzero SET tries again.
        if (r.backing_pixmap != tk::NULL_WIN) {
          // The pixmap starts in the default background and copies the window's drawing tools and
          // font, so drawing on it matches the window.
          tk::draw_clear(r.backing_pixmap, (tk::color)tk::win_get_attr(tk::NULL_WIN, tk::ATTR_BACK_COLOR));
          tk::draw_set_ctools(r.backing_pixmap, tk::draw_get_ctools(r.toolkit_window));
          tk::font_select(r.backing_pixmap, r.font_metrics.font);
        }
      }
      break;
    }
    case 26: {
      int32_t v = c.take_int();
      // The type is checked on every SET but applied only before SHOW; a valid value after SHOW is
      // dropped.
      if (v != tk::W_DOC && v != tk::W_PLAIN && v != tk::W_DBL && v != tk::W_NO_BORDER) raise_error(OE_WINDOW_TYPE);
      if (!shown(r)) r.type = v;
      break;
    }
    case 27:
      c.need(4);
      // The world box is stored as given, with no check on equal or reversed edges.
      r.user_left = c.take_double();
      r.user_right = c.take_double();
      r.user_bottom = c.take_double();
      r.user_top = c.take_double();
      break;
    case 28: set_flag_before_show(r, WF_VISIBLE, c.take_int()); break;
    case 29: set_flag_before_show(r, WF_VSCROLL, c.take_int()); break;
    case 30: set_flag_before_show(r, WF_HSCROLL, c.take_int()); break;
    case 31: set_flag_before_show(r, WF_ICONIZABLE, c.take_int()); break;
    case 32: set_flag(r, WF_PALETTE_COLORS, c.take_int()); break;
    case 33: {
      c.need(4);
      double left = c.take_double(), right = c.take_double(), bottom = c.take_double(), top = c.take_double();
      r.screen.left = coord16(fraction_x(r, left));
      r.screen.right = coord16(fraction_x(r, right));
      // The vertical values are taken against client_height, so the given bottom and top count up
      // from the bottom of the client area.
      r.screen.bottom = coord16((int64_t)r.client_height - fraction_y(r, bottom));
      r.screen.top = coord16((int64_t)r.client_height - fraction_y(r, top));
      break;
    }
    case 35: {
      c.need(2);
      int32_t id = c.take_int(), pos = c.take_int();
      auto& f = r.focus_order;
      auto it = std::find(f.begin(), f.end(), id);
      // An id not in the focus list leaves the list unchanged, though both values are still
      // consumed.
      if (it == f.end()) break;
      f.erase(it);
      // A position outside the list puts the id at the nearer end.
      pos = std::clamp<int32_t>(pos, 0, (int32_t)f.size());
      // For example, list 5, 7, 9 with id 9 and position 0 becomes 9, 5, 7; position 10 would
      // clamp to 2 and put 9 back at the end.
      f.insert(f.begin() + pos, id);
      // The reordered list is then handed to the controls.
      control_apply_tab_order(r);
      break;
    }
    case FA_NAME:
    case FA_SIZE:
    case FA_STYLE:
      // font_attr_set reads the values for this font attribute. A shown window then gets the font
      // applied before the refresh runs.
      font_attr_set(c, r.font_metrics, a);
      refresh_after_change(n, r, true);
      break;
    case 49:
      r.fore_color = c.take_int();
      if (shown(r) && r.has_toolkit_window()) {
        // The colour is resolved and pushed only for a shown, made window; otherwise only the
        // number is stored.
        tk::color fc = color_value(r.fore_color);
        on_surfaces(r, [&](tk::win w) { tk::draw_set_fore_color(w, fc); });
      }
      refresh_after_change(n, r, false);
      break;
    case 34: window_cursor_set(n, c.take_str()); break;
    case 50: set_flag(r, WF_KEEP_ON_CLOSE, c.take_int()); break;
    case 51: set_flag(r, WF_MOUSE_MOVE, c.take_int()); break;
    case 67: set_flag(r, WF_OPAQUE_TEXT, c.take_int()); break;
    case 59: {
      int32_t v = c.take_int();
      // The value goes to each bar the window has; with neither bar it is consumed and dropped.
      if (r.window_flags & WF_VSCROLL) r.vscroll.textedit = v;
      if (r.window_flags & WF_HSCROLL) r.hscroll.textedit = v;
      break;
    }
    case 66: {
      int32_t v = c.take_int();
      // Checked here: SHOW indexes the window table with it.
      if (v < -1 || v >= WINDOW_MAX) raise_error(OE_BAD_ID);
      r.parent = v;
      break;
    }
    default:
      // The hook table is indexed only below 70; a hook handles the attribute and raises its own
      // errors.
      if (a < 70 && window_attr_hooks[a]) return window_attr_hooks[a](c, r, a, true);
      raise_error(OE_ATTR_NOT_USED);   // font metrics, the help attributes, cursor until served
  }
}

// ---------------------------------------------------------------- GET

// GET "rectangle": from the toolkit for a shown window that is not minimised (the
// result is also stored), else the stored rectangle; right and bottom inclusive.
void get_rectangle(obj_call& c, window_record& r) {
  // Only a visibly shown (state 1), unminimised window is measured live. An invisible or minimised
  // one reports the last stored rectangle.
  if (r.shown_state == 1 && r.has_toolkit_window() && !tk::win_is_minimized(r.toolkit_window)) {
    tk::rect client = tk::win_get_client_rect(r.toolkit_window);
    tk::rect outer = tk::win_get_outer_rect(r.toolkit_window);
    int32_t bw_attr = tk::ATTR_FRAME_RESIZE_WIDTH;
    // The frame attribute depends on the window type: the double frame, the plain frame for plain
    // windows and for doc windows without resize, and the resize frame otherwise.
    if (r.type == tk::W_DBL) bw_attr = tk::ATTR_FRAME_DOUBLE_WIDTH;
    else if (r.type == tk::W_PLAIN || (r.type == tk::W_DOC && !(r.window_flags & WF_RESIZE)))
      bw_attr = tk::ATTR_FRAME_PLAIN_WIDTH;
    int32_t bw = 0, bh = 0;
    if (r.type != tk::W_NO_BORDER) {
      bw = (int32_t)tk::win_get_attr(r.toolkit_window, bw_attr);
      // The height of the frame is read as the attribute numbered one after the chosen width.
      bh = (int32_t)tk::win_get_attr(r.toolkit_window, bw_attr + 1);
    }
    int32_t left = outer.left + bw;
    int32_t bottom = outer.bottom - bh;
    // A horizontal bar is subtracted only when its range is non-empty (start < end). Otherwise 1
    // is subtracted so bottom becomes the inclusive last row.
    if ((r.window_flags & WF_HSCROLL) && r.hscroll.start < r.hscroll.end)
      bottom -= (int32_t)tk::win_get_attr(tk::NULL_WIN, tk::ATTR_CTL_HSCROLL_HEIGHT);
    else
      bottom -= 1;
    // For example, outer.left 100 with a border of 4 gives left 104; a client width of 300 gives
    // right 403, stored exclusive as 404.
    int32_t right = left + tk::rect_width(client) - 1;
    int32_t top = bottom - tk::rect_height(client) + 1;
    r.client_rect_on_screen = screen_rect{(int16_t)top, (int16_t)left, (int16_t)(bottom + 1), (int16_t)(right + 1)};
  }
  const screen_rect& s = r.client_rect_on_screen;
  // The four values come out in the order SET attribute 3 takes them, with right and bottom
  // inclusive, so a GET result can be set back unchanged.
  c.give_int(s.left);
  c.give_int(s.right - 1);
  c.give_int(s.bottom - 1);
  c.give_int(s.top);
}

void get_attr(obj_call& c, window_record& r, int32_t a) {
  switch (a) {
    // 0 stands for "no toolkit window yet".
    case 1: c.give_int(r.has_toolkit_window() ? r.toolkit_window : 0); break;
    case 2: c.give_str(r.name); break;
    case 3: get_rectangle(c, r); break;
    case 4: c.give_int(flag(r, WF_CLOSE)); break;
    case 5: c.give_str(r.title); break;
    case 6: c.give_int(flag(r, WF_RESIZE)); break;
    case 7: case 8: case 9: case 10: case 11: get_bar(c, r, vbar(r), bar_field(a)); break;
    case 40: case 41: case 42: case 43: case 44: get_bar(c, r, hbar(r), bar_field(a)); break;
    case 38: get_bar(c, r, vbar(r), SB_PROPORTION); break;
    case 39: get_bar(c, r, hbar(r), SB_PROPORTION); break;
    case 13: c.give_int(r.pen_settings.width); break;
    case 14: c.give_int(r.pen_settings.color); break;
    case 15: c.give_int(r.pen_settings.style); break;
    case 16: c.give_int(r.pen_settings.pattern); break;
    case 17: c.give_int(r.brush_settings.color); break;
    case 18: c.give_int(r.brush_settings.pattern); break;
    case 19: c.give_int(r.back_color); break;
    case 20: c.give_int(r.draw_mode); break;
    case 25: c.give_int(r.retain_drawing); break;
    case 26: c.give_int(r.type); break;
    case 27:
      // Given as the numbers that were set: a fractional world box keeps its fractions.
      c.give_double(r.user_left);
      c.give_double(r.user_right);
      c.give_double(r.user_bottom);
      c.give_double(r.user_top);
      break;
    // Only a visibly shown window reads 1. A WF_VISIBLE set before SHOW, or an invisible shown
    // window, reads 0.
    case 28: c.give_int(r.shown_state == 1 ? 1 : 0); break;
    case 29: c.give_int(flag(r, WF_VSCROLL)); break;
    case 30: c.give_int(flag(r, WF_HSCROLL)); break;
    case 31: c.give_int(flag(r, WF_ICONIZABLE)); break;
    case 32: c.give_int(flag(r, WF_PALETTE_COLORS)); break;
    case 33:
      // These values are pixel coordinates already converted by SET, not the fractions that were
      // given.
      c.give_int(r.screen.left);
      c.give_int(r.screen.right);
      c.give_int(r.screen.bottom);
      c.give_int(r.screen.top);
      break;
    case 35:
      // One value is given per id; an empty focus list gives none.
      for (int32_t id : r.focus_order) c.give_int(id);
      break;
    case FA_NAME:
    case FA_SIZE:
    case FA_STYLE: font_attr_get(c, r.font_metrics, a); break;
    case 49: c.give_int(r.fore_color); break;
    case 34: {
      std::string name;
      // Nothing is given when the window has no cursor set.
      if (window_cursor_get(window_number(&r), &name)) c.give_str(name);
      break;
    }
    case 50: c.give_int(flag(r, WF_KEEP_ON_CLOSE)); break;
    case 51: c.give_int(flag(r, WF_MOUSE_MOVE)); break;
    case 67: c.give_int(flag(r, WF_OPAQUE_TEXT)); break;
    case 54: {
      // The stored metrics serve until a toolkit window exists; after that, the live font is
      // measured and the width is that of "W".
      int leading = r.font_metrics.leading, ascent = r.font_metrics.ascent, descent = r.font_metrics.descent;
      int32_t width = r.font_metrics.char_width;
      if (r.has_toolkit_window()) {
        tk::font_get_metrics(r.toolkit_window, &leading, &ascent, &descent);
        width = tk::font_get_text_width(r.toolkit_window, "W", 1);
      }
      // The six values are leading, ascent, descent, width, their line height (leading + ascent +
      // descent) and a constant 1.
      for (int32_t v : {leading, ascent, descent, width, leading + ascent + descent, 1}) c.give_int(v);
      break;
    }
    case 59:
      // The vertical bar takes precedence; -1 means the window has no bar.
      c.give_int((r.window_flags & WF_VSCROLL) ? r.vscroll.textedit
                 : (r.window_flags & WF_HSCROLL) ? r.hscroll.textedit : -1);
      break;
    case 66: c.give_int(r.parent); break;
    default:
      if (a < 70 && window_attr_hooks[a]) return window_attr_hooks[a](c, r, a, false);
      raise_error(OE_ATTR_NOT_USED);
  }
}

// Each attribute consumes its own values, so the attribute list and the value list advance
// together.
void set_attrs(obj_call& c, int32_t n, window_record& r) {
  while (c.more_attrs()) set_attr(c, n, r, c.next_attr(CAT_WINDOW));
}

// ---------------------------------------------------------------- CREATE and SHOW

void create(obj_call& c) {
  int32_t n = window_free_number();
  // window_free_number is expected to return WINDOW_MAX or more when the table is full.
  if (n >= WINDOW_MAX) raise_error(OE_TOO_MANY_WINDOWS);
  window_init(window_table[n]);   // every field fresh, the client size included
  // window_count tracks the highest number ever handed out, which checked_window uses as its upper
  // bound.
  if (n > window_count) window_count = n;
  // The new number is written to the id cell before any attribute is applied.
  num_set_int(c.id_cell, n);
  if (!c.attrs.empty()) {
    c.begin_set(1);
    set_attrs(c, n, window_table[n]);
  }
}

// The toolkit parent of a window being shown; NULL_WIN when its parent has none.
tk::win show_parent(const window_record& r) {
  tk::win task = (tk::win)tk::win_get_attr(tk::NULL_WIN, tk::ATTR_TASK_WIN);
  int32_t p = r.parent;
  switch (r.type) {
    // A plain window without a parent, and every window type not listed here, goes under the task
    // window. A borderless window without a parent borrows the parent of window 0.
    case tk::W_PLAIN: if (p == -1) return task; break;
    case tk::W_NO_BORDER: if (p == -1) p = window_table[0].parent; break;
    default: return task;
  }
  const window_record* pr = window_at(p);
  // A parent that is missing or not yet made gives NULL_WIN, which makes SHOW fail; the parent
  // must be shown first.
  return pr && pr->has_toolkit_window() ? pr->toolkit_window : tk::NULL_WIN;
}

void show(int32_t n, window_record& r) {
  // Repeating SHOW on a visible window does nothing.
  if (r.shown_state == 1) return;
  // A window made invisible is only revealed; it is not created again.
  if (r.shown_state == 2 && r.has_toolkit_window()) {
    tk::win_set_visible(r.toolkit_window, true);
    r.shown_state = 1;
    if (n == 0) default_window_hidden = 0;
    tk::app_process_pending_events();
    return;
  }
  r.shown_state = 1;
  uint32_t style = 0;
  if (r.window_flags & WF_RESIZE) style |= tk::WSF_SIZE;
  if (r.window_flags & WF_CLOSE) style |= tk::WSF_CLOSE;
  if (r.window_flags & WF_VSCROLL) style |= tk::WSF_VSCROLL;
  if (r.window_flags & WF_HSCROLL) style |= tk::WSF_HSCROLL;
  if (r.window_flags & WF_ICONIZABLE) style |= tk::WSF_ICONIZABLE;
  // Without WF_VISIBLE, the window is made hidden and recorded as state 2.
  if (!(r.window_flags & WF_VISIBLE)) {
    style |= tk::WSF_INVISIBLE;
    r.shown_state = 2;
  }
  tk::win_def d;
  d.type = r.type;
  d.r = to_tk(r.client_rect_on_screen);
  d.title = r.title;
  d.style = style;
  d.parent = show_parent(r);
  d.event_mask = tk::EM_ALL;
  d.handler = window_event_handler;
  d.data = n;
  // Without a parent, creation is not even tried.
  tk::win w = d.parent == tk::NULL_WIN ? tk::NULL_WIN : tk::win_create_def(d);
  if (w == tk::NULL_WIN) {
    // The state is reset so that a later SHOW tries again from the start.
    r.shown_state = 0;
    raise_error(OE_SHOW_WINDOW);
  }
  r.toolkit_window = w;
  menu_window_shown(n);
  if (n == 0) default_window_hidden = 0;
  // Before SHOW the bars had no toolkit window, so the stored proportions are pushed now.
  if (r.window_flags & WF_VSCROLL) scroll_set(r.vscroll, SB_PROPORTION, r.vscroll.proportion, w, tk::VSCROLL);
  if (r.window_flags & WF_HSCROLL) scroll_set(r.hscroll, SB_PROPORTION, r.hscroll.proportion, w, tk::HSCROLL);
  window_apply_font(r);
  window_apply_tools(r);
  // The new window becomes current_window only when poll_events is 1; otherwise it becomes
  // previous_window.
  if (M.poll_events == 1) current_window = n;
  else previous_window = n;
  tk::app_process_pending_events();
  // Processing events can close the window, which leaves no handle to clear.
  if (!r.has_toolkit_window()) return;   // closed meanwhile
  on_surfaces(r, [&](tk::win s) { tk::draw_clear(s, r.back_color_value); });
}

// ---------------------------------------------------------------- the other methods

void select(obj_call& c, int32_t n, window_record& r) {
  // values(1) holds bits: 2 raises and focuses the window, 1 makes it current_window; for example,
  // 3 does both.
  if (c.value_count() < 1) raise_error(OE_TOO_FEW_VALUES);
  if (r.shown_state == 0) raise_error(OE_SELECT_UNSHOWN);
  int32_t bits = c.int_at(1);
  if (bits & 2) {
    // An invisible window cannot be raised, except window 0.
    if (r.shown_state == 2 && n != 0) raise_error(OE_SELECT_UNSHOWN);
    if (r.type != tk::W_PRINT && r.has_toolkit_window()) {
      tk::win_raise(r.toolkit_window);
      tk::win_set_focus(r.toolkit_window);
      tk::app_process_pending_events();
    }
  }
  if (bits & 1) current_window = n;
}

// values(1) units, values(2..5) left, right, bottom, top: the rectangle in pixels.
tk::rect method_rect(obj_call& c, const window_record& r) {
  double l = c.double_at(2), rt = c.double_at(3), b = c.double_at(4), t = c.double_at(5);
  // Nonzero units read the four edges as world coordinates through world_rect. Zero reads them as
  // integer pixels. tk::rect_set takes left, top, right, bottom.
  if (c.int_at(1)) {
    screen_rect s = world_rect(r, l, rt, b, t, 0);
    return tk::rect_set(s.left, s.top, s.right, s.bottom);
  }
  return tk::rect_set(c.int_at(2), c.int_at(5), c.int_at(3), c.int_at(4));
}

void update(obj_call& c, window_record& r) {
  if (c.value_count() < 5) raise_error(OE_TOO_FEW_VALUES);
  tk::rect area = method_rect(c, r);
  if (!r.has_toolkit_window()) return;
  // The clip is read from the main window, and the same saved clip is restored on every surface
  // after the replay.
  tk::rect saved = tk::draw_get_clip(r.toolkit_window);
  on_surfaces(r, [&](tk::win w) { tk::draw_set_clip(w, &area); });
  replay_display_list(r, true);
  on_surfaces(r, [&](tk::win w) { tk::draw_set_clip(w, &saved); });
}

void scroll(obj_call& c, int32_t n, window_record& r) {
  if (c.value_count() < 7) raise_error(OE_TOO_FEW_VALUES);
  tk::rect area = method_rect(c, r);
  int32_t dx = c.int_at(6), dy = c.int_at(7);
  // Nonzero units convert the two distances from world lengths; otherwise they are taken as
  // pixels.
  if (c.int_at(1)) {
    dx = world_length_x(r, c.double_at(6));
    dy = world_length_y(r, c.double_at(7));
  }
  // dy is negated for the toolkit; INT32_MIN has no negation in int32_t, so it is passed as
  // INT32_MAX.
  scroll_window_rect(n, area, dx, dy == INT32_MIN ? INT32_MAX : -dy);
}

// SYS_INFO: the requests are the attribute names (the system catalogue) and are
// answered like GET. A request with input reads it at the current position of the
// values as they were passed (answers given before it do not cut them off), leaves it
// in place and counts it among the values given.
void sys_info(obj_call& c, int32_t n) {
  std::vector<double> numbers;
  // The numeric values are copied once as doubles before any answer is given, so every request
  // slices the same list.
  for (int32_t i = 0; i < c.value_count(); ++i) numbers.push_back(num_value(c.value_at(i)));
  c.begin_get();
  while (c.more_attrs()) {
    int32_t request = c.next_attr(CAT_SYSTEM);
    sys_info_call s;
    // number_count and string_count are the positions already reached in the values. Each request
    // sees the rest from there; past the end, it gets an empty list.
    if ((size_t)c.number_count < numbers.size()) s.numbers.assign(numbers.begin() + c.number_count, numbers.end());
    if ((size_t)c.string_count < c.strs_in.size()) s.strings.assign(c.strs_in.begin() + c.string_count, c.strs_in.end());
    sys_info_answer(n, request, s);
    for (const sys_value& v : s.given) {
      if (v.is_string) c.give_str(v.text);
      else c.give_double(v.number);
    }
  }
}

void window_kind(obj_call& c) {
  // CREATE is the only method that needs no existing window number.
  if (c.method == OM_CREATE) return create(c);
  int32_t n = c.id;
  if (c.method == OM_PAGE_SETUP && n == -1) n = current_window;   // -1: the current window
  window_record& r = checked_window(n);
  switch (c.method) {
    // OM_COPY and method 16 are accepted for a valid window and do nothing.
    case OM_COPY: case 16: break;
    case OM_SET:
      c.begin_set();
      set_attrs(c, n, r);
      break;
    case OM_GET:
      c.begin_get();
      while (c.more_attrs()) get_attr(c, r, c.next_attr(CAT_WINDOW));
      break;
    case OM_SHOW: show(n, r); break;
    case OM_HIDE: window_hide(n); break;
    case OM_FREE:
      // A window the toolkit never made has no destroy event to free its menu bar.
      if (n != 0 && !r.has_toolkit_window()) menu_window_closed(n);
      window_free(n);
      break;
    case OM_SELECT: select(c, n, r); break;
    case OM_UPDATE: update(c, r); break;
    case OM_REALIZE_PALETTE: window_realize_palette(n); break;
    case OM_SCROLL: scroll(c, n, r); break;
    case OM_ALLOW_QUIT: quit_answer_give(1); break;
    case OM_DENY_QUIT: quit_answer_give(0); break;
    case OM_END_HANDLER: window_end_handler(); break;
    case OM_SYS_INFO: sys_info(c, n); break;
    case OM_PRINT: case OM_PAGE_SETUP: case OM_NEXT_PAGE: case OM_NEXT_BAND:
      // The print methods exist only through hooks; without one, they raise OE_WINDOW_TYPE.
      if (window_method_hooks[c.method]) return window_method_hooks[c.method](c, n);
      raise_error(OE_WINDOW_TYPE);
    default: raise_error(OE_WINDOW_METHOD);
  }
}

// Window object entries need no release step here; windows are freed through FREE.
void release_nothing(object_entry&) {}

// The registrar object ties window_kind to KIND_WINDOW during static initialisation.
const kind_registrar windows(KIND_WINDOW, kind_ops{window_kind, release_nothing});

}  // namespace
