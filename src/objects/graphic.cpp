// The graphic-object kind of the object call: CREATE (type 0), COPY, SET, GET, SHOW,
// HIDE and FREE, with every graphic attribute.
#include "objects/graphic.h"

#include <algorithm>

#include "objects/display_list.h"
#include "vm/error.h"
#include "vm/machine.h"
#include "winsys/colors.h"
#include "objects/object_core.h"
#include "winsys/pictures.h"

namespace {

enum : int32_t {
  OE_GRAPHIC_TYPE = -11258,   // "Unknown or invalid graphic object type."
  ERR_PICTURE = 7104,         // "Wrong type of file."
  OE_NOT_TEXTEDIT = -11229,   // "TextEdit method passed to non-TextEdit object."
};

// Attribute numbers of the graphic catalogue beyond the core ones.
enum : int32_t {
  GA_TYPE = 12, GA_WIDTH = 13, GA_PEN_COLOR, GA_PEN_STYLE, GA_PEN_PATTERN, GA_BRUSH_COLOR,
  GA_BRUSH_PATTERN, GA_BACK_COLOR, GA_DRAW_MODE, GA_START_X, GA_START_Y, GA_STOP_X, GA_STOP_Y,
  GA_START_ARROW, GA_END_ARROW, GA_OVAL_WIDTH, GA_OVAL_HEIGHT, GA_POINTS, GA_FILENAME, GA_IMAGE,
  GA_IMAGE_WIDTH, GA_IMAGE_HEIGHT, GA_FORCE_PALETTE, GA_FILETYPE,
};

// ---------------------------------------------------------------- helpers

// A rectangle widened by d pixels on every side, as a toolkit rectangle.
tk::rect widened(const screen_rect& r, int32_t d) {
  return tk::rect_set(r.left - d, r.top - d, r.right + d, r.bottom + d);
}

// Lets the toolkit deliver pending events (repaints of invalidated areas), except in a
// burst of the program run from inside a toolkit event.
void pump() {
  if (!M.in_scroll_slice) tk::app_process_pending_events();
}

// Invalidates area of the object's window so that it repaints (printer pages have no
// repaint: nothing is invalidated there).
void invalidate(const object_entry& e, const tk::rect& area) {
  const window_record& w = *e.window;
  if (w.in_use() && w.has_toolkit_window() && w.type != tk::W_PRINT) tk::draw_invalidate_rect(w.toolkit_window, &area);
}

bool visible(const object_entry& e) { return (e.flags & OF_VISIBLE) != 0; }

// pump() may run program code (a window's refresh routine) that frees objects or makes
// new ones. Entries never move (the table reserves its whole id range), but the one a
// caller holds may have been freed, or freed and given out again, meanwhile: after a
// pump the object is taken up again by its id and record, or left alone when gone.
object_entry* still_there(int32_t id, const void* record) {
  object_entry* e = object_table.at(id);
  return e && e->in_use() && e->kind == KIND_GRAPHIC && e->record == record ? e : nullptr;
}

// The graphic types an attribute applies to (the style and colour attributes apply to
// every type and are not listed).
bool applies(int32_t a, int32_t type) {
  switch (a) {
    case GA_START_X: case GA_START_Y: case GA_STOP_X: case GA_STOP_Y: return type == GT_ARC || type == GT_PIE;
    case GA_START_ARROW: case GA_END_ARROW: return type == GT_ARROW;
    case GA_OVAL_WIDTH: case GA_OVAL_HEIGHT: return type == GT_ROUNDRECT;
    case GA_POINTS: return type == GT_POLYGON || type == GT_POLYLINE;
    case GA_FILENAME: case GA_IMAGE: case GA_IMAGE_WIDTH: case GA_IMAGE_HEIGHT: case GA_FORCE_PALETTE:
    case GA_FILETYPE: return type == GT_IMAGE;
    default: return true;
  }
}

int32_t take_pen_pattern(obj_call& c) {
  int32_t v = c.take_int();
  if (v != 1 && v != 2 && v != 9) raise_error(OE_PEN_PATTERN);
  return v;
}

int32_t take_brush_pattern(obj_call& c) {
  int32_t v = c.take_int();
  if (v < 1 || v > 8) raise_error(OE_BRUSH_PATTERN);
  return v;
}

// A coordinate of an arc or pie: pixels, or a world point of the object's window.
int32_t take_point(obj_call& c, const object_entry& e, bool x) {
  if (!(e.flags & OF_WORLD_UNITS)) return c.take_int();
  double v = c.take_double();
  return x ? world_point_x(*e.window, v) : world_point_y(*e.window, v);
}

int32_t take_length(obj_call& c, const object_entry& e, bool x) {
  if (!(e.flags & OF_WORLD_UNITS)) return c.take_int();
  double v = c.take_double();
  return x ? world_length_x(*e.window, v) : world_length_y(*e.window, v);
}

void set_bit(int32_t& word, int32_t bit, int32_t on) {
  if (on) word |= bit;
  else word &= ~bit;
}

// "points": n, then n pairs x, y. The rectangle becomes the smallest one holding
// (-1, -1), (0, 0) and every point. A negative count is no points.
void set_points(obj_call& c, object_entry& e, graphic_record& g) {
  int64_t n = std::max(0, c.take_int());
  c.need((int32_t)std::min<int64_t>(2 * n, INT32_MAX));
  std::vector<tk::point> pts;
  pts.reserve((size_t)n);
  screen_rect box{-1, -1, 0, 0};
  for (int64_t i = 0; i < n; ++i) {
    int32_t x = take_point(c, e, true), y = take_point(c, e, false);
    pts.push_back(tk::point{(int16_t)y, (int16_t)x});
    box.left = std::min<int16_t>(box.left, (int16_t)x);
    box.right = std::max<int16_t>(box.right, (int16_t)x);
    box.top = std::min<int16_t>(box.top, (int16_t)y);
    box.bottom = std::max<int16_t>(box.bottom, (int16_t)y);
  }
  if (visible(e)) invalidate(e, widened(e.rect, g.pen.width + 5));
  g.points = std::move(pts);
  e.rect = box;
}

// An image string: its size from the decoded picture (which also checks it). The
// empty string is no picture: it raises 7104 like any other, and the object keeps
// the image it had.
void set_image(graphic_record& g, std::string image) {
  int w = 0, h = 0;
  if (image.empty() || !pictures.decode) raise_error(ERR_PICTURE);
  tk::image im = pictures.decode(image);
  if (im) {
    tk::image_get_dimensions(im, &w, &h);
    tk::image_destroy(im);
  }
  g.image = std::move(image);
  g.image_width = w;
  g.image_height = h;
}

void set_filename(graphic_record& g, const std::string& name) {
  if (!pictures.read_file) raise_error(ERR_PICTURE);
  std::string kind;
  std::string image = pictures.read_file(name, &kind);
  set_image(g, std::move(image));
  g.filename = name;
  g.filetype = kind;
}

// ---------------------------------------------------------------- SET and GET

// What the core attributes mean to a graphic object: lines may have equal edges; a
// move repaints where the object was.
const core_hooks kCore = {
    nullptr,
    [](object_entry& e, const screen_rect& old) { invalidate(e, widened(old, graphic_of(e).pen.width + 5)); },
    [](const object_entry& e) { return !graphic_is_line(static_cast<const graphic_record*>(e.record)->type); },
};

void set_attr(obj_call& c, object_entry& e, graphic_record& g, int32_t a) {
  if (a <= CORE_ATTR_LAST) {
    core_attr_set(c, e, a, kCore);
    return;
  }
  if (!applies(a, g.type)) raise_error(OE_ATTR_NOT_USED);
  switch (a) {
    case GA_TYPE: {
      int32_t t = c.take_int();
      if (t < GT_OVAL || t > GT_IMAGE) raise_error(OE_GRAPHIC_TYPE);
      g.type = t;
      break;
    }
    case GA_WIDTH: g.pen.width = c.take_int(); break;
    case GA_PEN_COLOR: g.pen.color = c.take_int(); break;
    case GA_PEN_STYLE: g.pen.style = c.take_int(); break;
    case GA_PEN_PATTERN: g.pen.pattern = take_pen_pattern(c); break;
    case GA_BRUSH_COLOR: g.brush.color = c.take_int(); break;
    case GA_BRUSH_PATTERN: g.brush.pattern = take_brush_pattern(c); break;
    case GA_BACK_COLOR: g.back_color = c.take_int(); break;
    case GA_DRAW_MODE: g.draw_mode = c.take_int(); break;
    case GA_START_X: g.start_x = take_point(c, e, true); break;
    case GA_START_Y: g.start_y = take_point(c, e, false); break;
    case GA_STOP_X: g.stop_x = take_point(c, e, true); break;
    case GA_STOP_Y: g.stop_y = take_point(c, e, false); break;
    case GA_START_ARROW: set_bit(g.arrows, ARROW_START, c.take_int()); break;
    case GA_END_ARROW: set_bit(g.arrows, ARROW_END, c.take_int()); break;
    case GA_OVAL_WIDTH: g.oval_width = take_length(c, e, true); break;
    case GA_OVAL_HEIGHT: g.oval_height = take_length(c, e, false); break;
    case GA_POINTS: set_points(c, e, g); break;
    case GA_FILENAME: set_filename(g, c.take_str()); break;
    case GA_IMAGE:
      set_image(g, c.take_str());
      g.filename.clear();
      g.filetype.clear();
      break;
    case GA_FORCE_PALETTE: g.force_palette = c.take_int(); break;
    case GA_FILETYPE: g.filetype = c.take_str(); break;
    default: raise_error(OE_ATTR_NOT_USED);   // image width and height are read-only
  }
}

void get_attr(obj_call& c, object_entry& e, graphic_record& g, int32_t a) {
  if (a <= CORE_ATTR_LAST) return core_attr_get(c, e, a);
  if (!applies(a, g.type)) raise_error(OE_ATTR_NOT_USED);
  switch (a) {
    case GA_TYPE: c.give_int(g.type); break;
    case GA_WIDTH: c.give_int(g.pen.width); break;
    case GA_PEN_COLOR: c.give_int(g.pen.color); break;
    case GA_PEN_STYLE: c.give_int(g.pen.style); break;
    case GA_PEN_PATTERN: c.give_int(g.pen.pattern); break;
    case GA_BRUSH_COLOR: c.give_int(g.brush.color); break;
    case GA_BRUSH_PATTERN: c.give_int(g.brush.pattern); break;
    case GA_BACK_COLOR: c.give_int(g.back_color); break;
    case GA_DRAW_MODE: c.give_int(g.draw_mode); break;
    case GA_START_X: c.give_int(g.start_x); break;
    case GA_START_Y: c.give_int(g.start_y); break;
    case GA_STOP_X: c.give_int(g.stop_x); break;
    case GA_STOP_Y: c.give_int(g.stop_y); break;
    case GA_START_ARROW: c.give_int((g.arrows & ARROW_START) ? 1 : 0); break;
    case GA_END_ARROW: c.give_int((g.arrows & ARROW_END) ? 1 : 0); break;
    case GA_OVAL_WIDTH: c.give_int(g.oval_width); break;
    case GA_OVAL_HEIGHT: c.give_int(g.oval_height); break;
    case GA_POINTS:
      c.give_int((int32_t)g.points.size());
      for (const tk::point& p : g.points) {
        c.give_int(p.h);
        c.give_int(p.v);
      }
      break;
    case GA_FILENAME: c.give_str(g.filename); break;
    case GA_IMAGE: c.give_str(g.image); break;
    case GA_IMAGE_WIDTH: c.give_int(g.image_width); break;
    case GA_IMAGE_HEIGHT: c.give_int(g.image_height); break;
    case GA_FORCE_PALETTE: c.give_int(g.force_palette); break;
    case GA_FILETYPE: c.give_str(g.filetype); break;
  }
}

// Fills area of a window without a backing pixmap with the object's brush colour and
// replays the display list (an arc or pie whose end points moved).
void fill_behind(window_record& w, const graphic_record& g, const tk::rect& area) {
  tk::draw_ctools kept = tk::draw_get_ctools(w.toolkit_window);
  tk::draw_ctools t = kept;
  t.pen.color = t.brush.color = t.fore_color = color_value(g.brush.color);
  t.brush.pat = tk::PAT_SOLID;
  tk::draw_set_ctools(w.toolkit_window, t);
  tk::draw_rect(w.toolkit_window, area);
  tk::draw_set_ctools(w.toolkit_window, kept);
  replay_display_list(w, false);
}

// After a SET of a visible object: the object is drawn again where it is now.
void redraw(object_entry& e, graphic_record& g, int32_t last) {
  normalize_rect(e.rect, !graphic_is_line(g.type));
  window_record& w = *e.window;
  if (!w.in_use() || !w.has_toolkit_window()) return;
  tk::rect area = widened(e.rect, g.pen.width - 1);
  if (w.retain_drawing == 0 && last >= GA_START_X && last <= GA_STOP_Y) fill_behind(w, g, area);
  invalidate(e, area);
  const int32_t id = e.id;
  const void* record = e.record;
  pump();
  if (object_entry* again = still_there(id, record)) graphic_draw(*again);
}

void set_attrs(obj_call& c, object_entry& e) {
  graphic_record& g = graphic_of(e);
  int32_t last = 0;
  while (c.more_attrs()) {
    last = c.next_attr(CAT_GRAPHIC);
    set_attr(c, e, g, last);
  }
  if (visible(e)) redraw(e, g, last);
}

// ---------------------------------------------------------------- methods

void create(obj_call& c) {
  object_entry& e = object_table.alloc(KIND_GRAPHIC);
  e.record = new graphic_record;
  num_set_int(c.id_cell, e.id);
  if (c.attrs.empty()) return;
  c.begin_set(1);
  set_attrs(c, e);
}

// A new object in the current window with the source's flags (sensitive, units),
// rectangle, relative bits and graphic record; not shown.
void copy(obj_call& c, int32_t source) {
  object_entry from = object_table.checked(source);   // a copy: the table may grow below
  auto* g = new graphic_record(graphic_of(from));
  object_entry& e = object_table.alloc(KIND_GRAPHIC);
  e.record = g;
  e.flags = from.flags & (OF_SENSITIVE | OF_WORLD_UNITS);
  e.rect = from.rect;
  e.relative = from.relative;
  c.number_count = 0;
  c.give_int(e.id);
}

void show(object_entry& e) {
  if (!(e.flags & OF_REALIZED)) {
    e.flags |= OF_VISIBLE | OF_REALIZED;
    graphic_draw(e);
    display_list_add(*e.window, DL_GRAPHIC, e.id);
    pump();
  } else if (!visible(e)) {
    e.flags |= OF_VISIBLE;
    graphic_draw(e);
  }
}

void hide(object_entry& e) {
  if (!visible(e)) return;
  e.flags &= ~OF_VISIBLE;
  invalidate(e, widened(e.rect, graphic_of(e).pen.width + 5));
  pump();
}

void free_object(object_entry& e) {
  const int32_t id = e.id;
  const void* record = e.record;
  hide(e);
  object_entry* again = still_there(id, record);
  if (!again) return;   // the program freed it meanwhile
  if (again->window) display_list_forget(*again->window, id);
  object_table.release(id);
}

void graphic_kind(obj_call& c) {
  if (c.method == OM_CREATE) return create(c);
  object_entry& e = object_table.checked(c.id);
  switch (c.method) {
    case OM_COPY: return copy(c, c.id);
    case OM_SET:
      c.begin_set();
      return set_attrs(c, e);
    case OM_GET:
      c.begin_get();
      while (c.more_attrs()) get_attr(c, e, graphic_of(e), c.next_attr(CAT_GRAPHIC));
      return;
    case OM_SHOW: return show(e);
    case OM_HIDE: return hide(e);
    case OM_FREE: return free_object(e);
    case OM_SELECT: return;   // only controls take the focus
    default:
      raise_error(c.method >= OM_SUSPEND && c.method <= OM_HSCROLL_TEXT ? (int32_t)OE_NOT_TEXTEDIT : (int32_t)OE_OBJECT_METHOD);
  }
}

void release(object_entry& e) {
  delete static_cast<graphic_record*>(e.record);
  e.record = nullptr;
}

const kind_registrar graphics(KIND_GRAPHIC, kind_ops{graphic_kind, release});

}  // namespace
