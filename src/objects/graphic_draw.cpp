// Drawing a graphic object into its window.
#include <cmath>

#include "objects/graphic.h"
#include "objects/printing.h"
#include "winsys/colors.h"
#include "winsys/pictures.h"

namespace {

// Fills the point y first, then x, each cut to 16 bits; every point built below goes through here.
tk::point pt(int32_t x, int32_t y) { return tk::point{(int16_t)y, (int16_t)x}; }

// The object's rectangle where it is drawn now: relative edges measured from the
// window's far side, then scaled onto the page while the window's picture is printed.
screen_rect placed_rect(const object_entry& e, const window_record& w) {
  screen_rect r = e.rect;
  // A relative right edge counts back from the client width: width 400 and stored right 10 give
  // 390.
  if (e.relative & REL_RIGHT) r.right = (int16_t)(w.client_width - r.right);
  if (e.relative & REL_BOTTOM) r.bottom = (int16_t)(w.client_height - r.bottom);
  if (w.printing_image) {
    auto sx = [](int32_t v) { return (int16_t)std::lround(v * print_scale_x); };
    auto sy = [](int32_t v) { return (int16_t)std::lround(v * print_scale_y); };
    // Rounds each scaled edge: left 100 at print_scale_x 1.5 becomes 150; screen_rect is filled
    // top, left, bottom, right.
    r = screen_rect{sy(r.top), sx(r.left), sy(r.bottom), sx(r.right)};
  }
  return r;
}

// A filled head at `tip` of a line coming from `from`, in the pen's colour.
void arrow_head(tk::win w, const tk::draw_ctools& t, tk::point from, tk::point tip) {
  double dx = tip.h - from.h, dy = tip.v - from.v, len = std::hypot(dx, dy);
  // A zero-length line has no direction, and going on would divide by zero.
  if (len == 0) return;
  // The head grows with the pen: width 1 gives size 10 and half-width 5. The base centre lies size
  // pixels back from the tip, and the two corners sit half pixels to either side, at right angles
  // to the line.
  double size = 8 + 2 * t.pen.width, ux = dx / len, uy = dy / len;
  double bx = tip.h - ux * size, by = tip.v - uy * size, half = size / 2;
  tk::point head[3] = {tip, pt((int32_t)std::lround(bx - uy * half), (int32_t)std::lround(by + ux * half)),
                       pt((int32_t)std::lround(bx + uy * half), (int32_t)std::lround(by - ux * half))};
  tk::draw_ctools solid = t;
  solid.brush = tk::cbrush{tk::PAT_SOLID, t.pen.color};
  tk::draw_set_ctools(w, solid);
  tk::draw_polygon(w, head, 3);
  tk::draw_set_ctools(w, t);
}

void draw_image(tk::win w, const graphic_record& g, const tk::rect& area) {
  // With no image string or no decoder installed nothing is drawn.
  if (g.image.empty() || !pictures.decode) return;
  tk::image im = pictures.decode(g.image);
  if (!im) return;
  int iw = 0, ih = 0;
  tk::image_get_dimensions(im, &iw, &ih);
  // The whole image is stretched into the object's rectangle, and it is decoded again on every
  // draw.
  tk::draw_image(w, im, area, tk::rect_set(0, 0, iw, ih));
  tk::image_destroy(im);
}

void draw_shape(tk::win w, const tk::draw_ctools& t, const graphic_record& g, const screen_rect& s) {
  tk::rect area = tk::rect_set(s.left, s.top, s.right, s.bottom);
  switch (g.type) {
    case GT_OVAL: tk::draw_oval(w, area); break;
    case GT_RECT: tk::draw_rect(w, area); break;
    case GT_LINE:
    case GT_ARROW: {
      // The line runs from the bottom-left corner to the top-right corner; ARROW_START puts a head
      // at the first end, ARROW_END at the second.
      tk::point from = pt(s.left, s.bottom), to = pt(s.right, s.top);
      tk::draw_set_pos(w, from);
      tk::draw_line(w, to);
      if (g.type == GT_ARROW && (g.arrows & ARROW_START)) arrow_head(w, t, to, from);
      if (g.type == GT_ARROW && (g.arrows & ARROW_END)) arrow_head(w, t, from, to);
      break;
    }
    case GT_ARC: tk::draw_arc(w, area, pt(g.start_x, g.start_y), pt(g.stop_x, g.stop_y)); break;
    case GT_PIE: tk::draw_pie(w, area, pt(g.start_x, g.start_y), pt(g.stop_x, g.stop_y)); break;
    case GT_ROUNDRECT: tk::draw_roundrect(w, area, g.oval_width, g.oval_height); break;
    case GT_POLYGON:
      if (!g.points.empty()) tk::draw_polygon(w, g.points.data(), (int)g.points.size());
      break;
    case GT_POLYLINE:
      if (!g.points.empty()) tk::draw_polyline(w, g.points.data(), (int)g.points.size());
      break;
    case GT_IMAGE: draw_image(w, g, area); break;
    default: break;
  }
}

}  // namespace

void graphic_draw(object_entry& e) {
  graphic_record& g = graphic_of(e);
  window_record& w = *e.window;
  // Hidden objects, unset types and windows without a toolkit window draw nothing.
  if (!(e.flags & OF_VISIBLE) || g.type == GT_UNSET || !w.in_use() || !w.has_toolkit_window()) return;
  tk::win tw = w.toolkit_window;
  // The window's tools are saved here and restored after drawing, so the object's pen and brush
  // never stay on the window.
  tk::draw_ctools kept = tk::draw_get_ctools(tw);
  tk::draw_ctools t = kept;
  t.pen = tk::cpen{(int16_t)g.pen.width, g.pen.pattern, g.pen.style, color_value(g.pen.color)};
  t.brush = tk::cbrush{g.brush.pattern, color_value(g.brush.color)};
  t.mode = g.draw_mode;
  t.fore_color = t.pen.color;
  t.back_color = color_value(g.back_color);
  tk::draw_set_ctools(tw, t);
  draw_shape(tw, t, g, placed_rect(e, w));
  tk::draw_set_ctools(tw, kept);
}
