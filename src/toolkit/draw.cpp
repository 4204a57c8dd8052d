// Toolkit backend: drawing tools, clipping and the drawing primitives. Everything draws
// into the drawable's surface without antialiasing; a window shows its surface at the
// next pump.
#include "toolkit/tk_internal.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygon>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tk {
namespace detail {

namespace {

// Maps a toolkit draw mode to the painter raster op that computes the same bits as combine() does
// for that mode. Any other mode, including plain copy, gets SourceOver, which with the opaque
// colours built here just replaces the pixel.
QPainter::CompositionMode composition(int32_t mode) {
  switch (mode) {
    case M_OR: return QPainter::RasterOp_SourceOrDestination;
    case M_XOR: return QPainter::RasterOp_SourceXorDestination;
    case M_CLEAR: return QPainter::RasterOp_NotSourceAndDestination;
    case M_NOT_COPY: return QPainter::RasterOp_NotSource;
    case M_NOT_OR: return QPainter::RasterOp_NotSourceOrDestination;
    case M_NOT_XOR: return QPainter::RasterOp_NotSourceXorDestination;
    case M_NOT_CLEAR: return QPainter::RasterOp_SourceAndDestination;
    default: return QPainter::CompositionMode_SourceOver;
  }
}

// Hollow and none give NoPen, which callers test in order to skip the outline. The width is raised
// to at least 1. The rubber pattern forces a dotted line whatever the style. One-pixel pens get
// flat caps and mitre joins, and wider pens get round ones.
QPen make_pen(const cpen& cp) {
  if (cp.pat == PAT_HOLLOW || cp.pat == PAT_NONE) return QPen(Qt::NoPen);
  QPen pen(QColor::fromRgb(qrgb(cp.color)));
  int w = std::max<int>(1, cp.width);
  pen.setWidth(w);
  Qt::PenStyle s = Qt::SolidLine;
  if (cp.pat == PAT_RUBBER || cp.style == P_DOT) s = Qt::DotLine;
  else if (cp.style == P_DASH) s = Qt::DashLine;
  pen.setStyle(s);
  pen.setCapStyle(w <= 1 ? Qt::FlatCap : Qt::RoundCap);
  pen.setJoinStyle(w <= 1 ? Qt::MiterJoin : Qt::RoundJoin);
  return pen;
}

// Only the solid and hatch patterns produce a brush, in the brush colour. Hollow and any other
// pattern give NoBrush, so shapes then get an outline only.
QBrush make_brush(const cbrush& cb) {
  Qt::BrushStyle s;
  switch (cb.pat) {
    case PAT_SOLID: s = Qt::SolidPattern; break;
    case PAT_HORZ: s = Qt::HorPattern; break;
    case PAT_VERT: s = Qt::VerPattern; break;
    case PAT_FDIAG: s = Qt::FDiagPattern; break;
    case PAT_BDIAG: s = Qt::BDiagPattern; break;
    case PAT_CROSS: s = Qt::CrossPattern; break;
    case PAT_DIAGCROSS: s = Qt::DiagCrossPattern; break;
    default: return QBrush(Qt::NoBrush);
  }
  return QBrush(QColor::fromRgb(qrgb(cb.color)), s);
}

// A painter on the surface with the drawable's clip and draw mode.
struct canvas {
  window_obj* o;
  QPainter p;
  // With a null surface the painter is never begun, so ok() is false and callers return before
  // drawing. Clip and composition are set after begin() because they only apply to an active
  // painter.
  explicit canvas(window_obj* obj) : o(obj) {
    if (o->surf.isNull()) return;
    p.begin(&o->surf);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setRenderHint(QPainter::TextAntialiasing, false);
    if (o->clip) p.setClipRect(*o->clip);
    p.setCompositionMode(composition(o->tools.mode));
  }
  bool ok() const { return p.isActive(); }
  // Ends painting when the canvas leaves scope, so each primitive's painting is finished when it
  // returns.
  ~canvas() {
    if (p.isActive()) p.end();
  }
};

// The clip is limited to the surface because thin_line and draw_flood_fill write pixels directly.
// Example: clip (-5,-5, 20x20) on a 100x50 surface gives (0,0, 15x15). A null surface gives an
// empty rectangle.
QRect clip_of(const window_obj* o) {
  QRect all(0, 0, o->surf.width(), o->surf.height());
  return o->clip ? o->clip->intersected(all) : all;
}

// Software form of composition() on 24-bit colours, used where pixels are written directly.
// Example XOR: S=0xFF0000, D=0x00FF00 gives 0xFFFF00. The complementing modes also set the top
// byte, so callers mask the result.
uint32_t combine(int32_t mode, uint32_t S, uint32_t D) {
  switch (mode) {
    case M_OR: return S | D;
    case M_XOR: return S ^ D;
    case M_CLEAR: return ~S & D;
    case M_NOT_COPY: return ~S;
    case M_NOT_OR: return ~S | D;
    case M_NOT_XOR: return ~(S ^ D);
    case M_NOT_CLEAR: return S & D;
    default: return S;
  }
}

// One-pixel lines are drawn here rather than by the painter so that the end point is
// left out whichever way the line runs, and dots and dashes keep their phase.
void thin_line(window_obj* o, QPoint a, QPoint b, int* phase) {
  const cpen& pen = o->tools.pen;
  QRect area = clip_of(o);
  const int x0 = area.left(), x1 = area.right(), y0 = area.top(), y1 = area.bottom();
  uchar* bits = o->surf.bits();
  const qsizetype stride = o->surf.bytesPerLine();
  // Only the RGB bits of the pen colour take part; alpha is set separately when the pixel is
  // stored.
  uint32_t S = pen.color & 0xFFFFFF;
  bool dot = pen.pat == PAT_RUBBER || pen.style == P_DOT, dash = !dot && pen.style == P_DASH;
  int x = a.x(), y = a.y();
  // This is Bresenham's all-direction form: dy is kept negative and err starts at dx+dy. Example
  // from (0,0) to (3,1): dx=3, dy=-1, err=2, and the loop plots (0,0), (1,0), (2,1).
  int dx = std::abs(b.x() - x), dy = -std::abs(b.y() - y);
  int sx = x < b.x() ? 1 : -1, sy = y < b.y() ? 1 : -1;
  int err = dx + dy;
  // The loop stops on reaching b before plotting it, so the end point is never drawn and a == b
  // draws nothing.
  while (!(x == b.x() && y == b.y())) {
    // The phase advances for every step, including steps that are off or clipped, so the pattern
    // stays anchored to the path. It lives with the caller so that consecutive segments continue
    // it.
    int k = (*phase)++;
    // Dots alternate one pixel on and one off. Dashes are 6 pixels on and 2 off in each 8.
    bool on = dot ? (k % 2 == 0) : dash ? (k % 8 < 6) : true;
    // Each pixel is tested against the clip, so points outside it still advance the line and its
    // phase.
    if (on && x >= x0 && x <= x1 && y >= y0 && y <= y1) {
      QRgb& d = reinterpret_cast<QRgb*>(bits + (size_t)y * stride)[x];
      // The pixel is stored opaque, with the mode applied to its RGB part only.
      d = 0xFF000000u | (combine(o->tools.mode, S, d & 0xFFFFFF) & 0xFFFFFF);
    }
    // Both tests can pass in one step, which gives a diagonal move.
    int e2 = 2 * err;
    if (e2 >= dy) { err += dy; x += sx; }
    if (e2 <= dx) { err += dx; y += sy; }
  }
}

// Widths 0 and below count as thin too; make_pen raises them to 1 for the painter path.
bool is_thin(const cpen& p) { return p.width <= 1; }

// The area a primitive may have touched: r grown by the pen width.
QRect touched(const window_obj* o, const QRect& r) {
  // Example: r from (10,10) to (20,20) with pen width 3 gives (7,7) to (24,24). The extra pixel on
  // the right and bottom covers the painter's one-pixel overhang there.
  int m = std::max<int>(1, o->tools.pen.width);
  return r.normalized().adjusted(-m, -m, m + 1, m + 1);
}

// Outline rectangle whose pixels lie inside r (right and bottom exclusive).
QRect inner(const QRect& r) { return QRect(r.left(), r.top(), r.width() - 1, r.height() - 1); }

}  // namespace
}  // namespace detail

using namespace detail;

// --- drawing tools ---

draw_ctools draw_get_ctools(win w) {
  window_obj* o = find(w);
  // An unknown window yields default-constructed tools.
  return o ? o->tools : draw_ctools{};
}

void draw_set_ctools(win w, const draw_ctools& t) {
  if (window_obj* o = find(w)) o->tools = t;
}

// 0 is a hollow pen, which draws no outline. 2 is a white one-pixel pen. Any other value is a
// black one-pixel pen.
void draw_set_std_cpen(win w, int32_t which) {
  window_obj* o = find(w);
  if (!o) return;
  switch (which) {
    case 0: o->tools.pen = cpen{0, PAT_HOLLOW, P_SOLID, COLOR_BLACK}; break;
    case 2: o->tools.pen = cpen{1, PAT_SOLID, P_SOLID, COLOR_WHITE}; break;
    default: o->tools.pen = cpen{1, PAT_SOLID, P_SOLID, COLOR_BLACK}; break;
  }
}

void draw_set_std_cbrush(win w, int32_t which) {
  window_obj* o = find(w);
  if (!o) return;
  switch (which) {
    // 0 is hollow (no fill), 1 is solid black, and any other value is solid white.
    case 0: o->tools.brush = cbrush{PAT_HOLLOW, COLOR_WHITE}; break;
    case 1: o->tools.brush = cbrush{PAT_SOLID, COLOR_BLACK}; break;
    default: o->tools.brush = cbrush{PAT_SOLID, COLOR_WHITE}; break;
  }
}

void draw_set_fore_color(win w, color c) {
  if (window_obj* o = find(w)) o->tools.fore_color = c;
}
void draw_set_back_color(win w, color c) {
  if (window_obj* o = find(w)) o->tools.back_color = c;
}
void draw_set_mode(win w, int32_t mode) {
  // Primitives read the mode each time they draw, so the new mode applies from the next one.
  if (window_obj* o = find(w)) o->tools.mode = mode;
}

void draw_set_clip(win w, const rect* r) {
  window_obj* o = find(w);
  if (!o) return;
  // The clip is stored normalized but not limited to the surface; clip_of() limits it where it is
  // used. A null rectangle removes the clip.
  if (r) o->clip = to_qrect(*r).normalized();
  else o->clip.reset();
}

rect draw_get_clip(win w) {
  window_obj* o = find(w);
  if (!o) return rect{};
  if (o->clip) return from_qrect(*o->clip);
  // Without a clip the whole surface is reported. An unknown window gives an empty rect.
  return rect_set(0, 0, o->surf.width(), o->surf.height());
}

// --- primitives ---

void draw_set_pos(win w, point p) {
  // The point's h becomes x and its v becomes y.
  if (window_obj* o = find(w)) o->pos = QPoint(p.h, p.v);
}

point draw_get_pos(win w) {
  window_obj* o = find(w);
  // Unknown windows report the origin. Coordinates are narrowed to int16_t, so positions outside
  // that range are not preserved.
  return o ? point{(int16_t)o->pos.y(), (int16_t)o->pos.x()} : point{0, 0};
}

void draw_line(win w, point to) {
  window_obj* o = find(w);
  if (!o) return;
  QPoint a = o->pos, b(to.h, to.v);
  // The pen position moves to the end point even when nothing is drawn: null surface, zero length
  // or hollow pen.
  o->pos = b;
  QPen pen = make_pen(o->tools.pen);
  if (o->surf.isNull() || a == b || pen.style() == Qt::NoPen) return;
  if (is_thin(o->tools.pen)) {
    // Each call starts a fresh dot or dash phase.
    int phase = 0;
    thin_line(o, a, b, &phase);
  } else {
    canvas c(o);
    c.p.setPen(pen);
    // The painter path includes the end point, unlike thin_line.
    c.p.drawLine(a, b);
  }
  surface_changed(o, touched(o, QRect(a, b)));
}

void draw_polyline(win w, const point* pts, int n) {
  window_obj* o = find(w);
  // With fewer than two points nothing happens, and the pen position is left unchanged.
  if (!o || n < 2) return;
  QPolygon poly;
  for (int i = 0; i < n; ++i) poly << QPoint(pts[i].h, pts[i].v);
  o->pos = poly.last();
  QPen pen = make_pen(o->tools.pen);
  if (o->surf.isNull() || pen.style() == Qt::NoPen) return;
  if (is_thin(o->tools.pen)) {
    int phase = 0;
    // One phase runs across all segments. Each segment omits its end, which is the next segment's
    // start, so shared vertices are drawn once. Under XOR they therefore do not cancel out. The
    // final point is not drawn.
    for (int i = 1; i < n; ++i) thin_line(o, poly[i - 1], poly[i], &phase);
  } else {
    canvas c(o);
    c.p.setPen(pen);
    c.p.drawPolyline(poly);
  }
  surface_changed(o, touched(o, poly.boundingRect()));
}

void draw_polygon(win w, const point* pts, int n) {
  window_obj* o = find(w);
  // Two points are accepted. The pen position is not moved. Thin pens go through the painter here,
  // not thin_line.
  if (!o || n < 2) return;
  QPolygon poly;
  for (int i = 0; i < n; ++i) poly << QPoint(pts[i].h, pts[i].v);
  canvas c(o);
  if (!c.ok()) return;
  c.p.setPen(make_pen(o->tools.pen));
  c.p.setBrush(make_brush(o->tools.brush));
  // Odd-even fill leaves the inner parts of self-crossing polygons unfilled.
  c.p.drawPolygon(poly, Qt::OddEvenFill);
  surface_changed(o, touched(o, poly.boundingRect()));
}

void draw_rect(win w, const rect& r) {
  window_obj* o = find(w);
  if (!o) return;
  QRect q = to_qrect(r).normalized();
  // A rectangle with zero width or height after normalizing draws nothing.
  if (q.isEmpty()) return;
  canvas c(o);
  if (!c.ok()) return;
  QBrush br = make_brush(o->tools.brush);
  // The fill covers all of q and is drawn before the outline, so the outline lies on top.
  if (br.style() != Qt::NoBrush) c.p.fillRect(q, br);
  QPen pen = make_pen(o->tools.pen);
  if (pen.style() != Qt::NoPen) {
    c.p.setPen(pen);
    c.p.setBrush(Qt::NoBrush);
    // Wide pens are inset by half their width so that the centred stroke stays roughly within q.
    // Example: width 4 on (0,0, 20x20) strokes the rectangle from (2,2) to (17,17).
    if (pen.width() <= 1) c.p.drawRect(inner(q));
    else c.p.drawRect(q.adjusted(pen.width() / 2, pen.width() / 2, -(pen.width() + 1) / 2, -(pen.width() + 1) / 2));
  }
  surface_changed(o, touched(o, q));
}

// The shapes drawn inside a rectangle with the window's pen (and brush when filled):
// nothing for an unknown window or an empty rectangle.
template <typename Draw>
static void draw_shape(win w, const rect& r, bool filled, Draw draw) {
  window_obj* o = find(w);
  if (!o) return;
  QRect q = to_qrect(r).normalized();
  if (q.isEmpty()) return;
  canvas c(o);
  if (!c.ok()) return;
  c.p.setPen(make_pen(o->tools.pen));
  // Unfilled shapes keep the painter's default NoBrush.
  if (filled) c.p.setBrush(make_brush(o->tools.brush));
  draw(c.p, q);
  surface_changed(o, touched(o, q));
}

void draw_oval(win w, const rect& r) {
  // Shrinking with inner() makes the ellipse fit r in the same way as draw_rect's outline.
  draw_shape(w, r, true, [](QPainter& p, const QRect& q) { p.drawEllipse(inner(q)); });
}

void draw_roundrect(win w, const rect& r, int ow, int oh) {
  draw_shape(w, r, true,
             [&](QPainter& p, const QRect& q) { p.drawRoundedRect(inner(q), ow / 2.0, oh / 2.0); });
}

// Start and span of an arc in 1/16 degrees, counterclockwise from the start point's
// direction to the stop point's, seen from the rectangle's centre.
static void arc_angles(const QRect& q, point start, point stop, int* a16, int* span16) {
  QPointF ctr = QRectF(q).center();
  auto ang = [&](point p) {
    // y is flipped because surface y grows downward while painter angles turn counterclockwise
    // with y up. Only the direction from the centre matters, so the points need not lie on the
    // ellipse.
    double dx = p.h - ctr.x(), dy = ctr.y() - p.v;
    return std::atan2(dy, dx) * 180.0 / M_PI;
  };
  double a = ang(start), b = ang(stop);
  // Example: centre (50,50), start (100,50) at 0 degrees and stop (50,0) at 90 degrees give a16 =
  // 0 and span16 = 1440. Equal directions give a full 360-degree circle, not an empty arc.
  double span = b - a;
  while (span <= 0) span += 360;
  *a16 = (int)std::lround(a * 16);
  *span16 = (int)std::lround(span * 16);
}

void draw_arc(win w, const rect& r, point start, point stop) {
  draw_shape(w, r, false, [&](QPainter& p, const QRect& q) {
    int a, span;
    arc_angles(q, start, stop, &a, &span);
    // Arcs are never filled, because draw_shape is told filled = false.
    p.drawArc(inner(q), a, span);
  });
}

void draw_pie(win w, const rect& r, point start, point stop) {
  draw_shape(w, r, true, [&](QPainter& p, const QRect& q) {
    int a, span;
    arc_angles(q, start, stop, &a, &span);
    // The wedge is filled with the window's brush and outlined with its pen.
    p.drawPie(inner(q), a, span);
  });
}

void draw_text(win w, int x, int y, const char* text, int len) {
  window_obj* o = find(w);
  if (!o) return;
  QString s = text_from_bytes(text, len);
  // A null or empty text draws nothing.
  if (s.isEmpty()) return;
  canvas c(o);
  if (!c.ok()) return;
  c.p.setFont(o->qfont);
  QFontMetrics fm(o->qfont);
  if (o->tools.opaque_text) {
    // y is the baseline, so the opaque box runs from y - ascent down by ascent + descent, in the
    // back colour.
    QRect box(x, y - fm.ascent(), fm.horizontalAdvance(s), fm.ascent() + fm.descent());
    c.p.fillRect(box, QColor::fromRgb(qrgb(o->tools.back_color)));
  }
  // When print_text returns true, drawing stops here. The painter draws no text and no
  // surface_changed is reported.
  if (print_text(o, x, y, s)) return;
  c.p.setPen(QColor::fromRgb(qrgb(o->tools.fore_color)));
  // Text uses the fore colour and, through the canvas, the current draw mode and clip.
  c.p.drawText(QPoint(x, y), s);
  // The reported area is widened by the font's widest character and one row, so ink reaching past
  // the advance width is included.
  surface_changed(o, QRect(x, y - fm.ascent(), fm.horizontalAdvance(s) + fm.maxWidth(), fm.height() + 1));
}

void draw_clear(win w, color col) {
  window_obj* o = find(w);
  if (!o || o->surf.isNull()) return;
  // A fresh painter is used, so clearing ignores the draw mode but stays within the clip through
  // clip_of().
  QPainter p(&o->surf);
  p.fillRect(clip_of(o), QColor::fromRgb(qrgb(col)));
  p.end();
  surface_changed(o);
}

void draw_scroll_rect(win w, const rect& r, int dh, int dv) {
  window_obj* o = find(w);
  if (!o || o->surf.isNull()) return;
  // Scrolling is confined to the part of r inside the clip.
  QRect area = to_qrect(r).normalized().intersected(clip_of(o));
  if (area.isEmpty() || (dh == 0 && dv == 0)) return;
  // A shift wider than any 16-bit area moves all of it out: clamped there, the
  // arithmetic on the area's coordinates stays far inside int.
  dh = std::clamp(dh, -65536, 65536);
  dv = std::clamp(dv, -65536, 65536);
  // The area is copied first because it is drawn back onto the same surface it was read from.
  QImage part = o->surf.copy(area);
  // moved is the part of the area still covered after the shift. Example: area (0,0, 100x50) with
  // dv = 10 gives (0,10, 100x40), which leaves the top 10 rows uncovered.
  QRect moved = area.translated(dh, dv).intersected(area);
  {
    QPainter p(&o->surf);
    p.setClipRect(area);
    // Only windows with a widget are erased. A pixmap keeps its old pixels in the uncovered strip.
    if (o->widget) {
      // Uncovered parts are erased; what moved in is drawn over them below.
      p.fillRect(area, QColor::fromRgb(qrgb(o->tools.back_color)));
    }
    p.drawImage(area.topLeft() + QPoint(dh, dv), part);
  }
  if (o->widget) {
    QRegion uncovered = QRegion(area).subtracted(QRegion(moved));
    // The uncovered strips are invalidated so that the owner redraws them.
    for (const QRect& u : uncovered) invalidate(o, u);
  }
  surface_changed(o, area);
}

void draw_invalidate_rect(win w, const rect* r) {
  window_obj* o = find_window(w);
  if (!o) return;
  // A null rectangle invalidates the whole surface.
  invalidate(o, r ? to_qrect(*r).normalized() : QRect(0, 0, o->surf.width(), o->surf.height()));
}

bool draw_get_pixel(win w, int x, int y, color* out) {
  window_obj* o = find(w);
  // Points off the surface return false and leave *out untouched.
  if (!o || !o->surf.valid(x, y)) return false;
  *out = from_qrgb(o->surf.pixel(x, y));
  return true;
}

void draw_flood_fill(win w, int x, int y, color col) {
  window_obj* o = find(w);
  if (!o) return;
  QRect area = clip_of(o);
  // A null surface gives an empty area, so the seed test rejects it.
  if (!area.contains(x, y)) return;
  QImage& img = o->surf;
  QRgb seed = img.pixel(x, y), fill = qrgb(col);
  // Nothing is done if the seed already has the fill colour. Otherwise filled pixels would still
  // match the seed and the loop would never end. Colours are compared on RGB only.
  if ((seed & 0xFFFFFF) == (fill & 0xFFFFFF)) return;
  auto at = [&](int px, int py) -> QRgb& { return reinterpret_cast<QRgb*>(img.scanLine(py))[px]; };
  std::vector<QPoint> stack{QPoint(x, y)};
  while (!stack.empty()) {
    QPoint p = stack.back();
    stack.pop_back();
    int py = p.y(), lx = p.x();
    // A point may have been filled by another run after it was pushed, so it is checked again.
    if ((at(lx, py) & 0xFFFFFF) != (seed & 0xFFFFFF)) continue;
    while (lx > area.left() && (at(lx - 1, py) & 0xFFFFFF) == (seed & 0xFFFFFF)) --lx;
    int rx = p.x();
    while (rx < area.right() && (at(rx + 1, py) & 0xFFFFFF) == (seed & 0xFFFFFF)) ++rx;
    // Pixels get the full fill value and ignore the draw mode.
    for (int i = lx; i <= rx; ++i) at(i, py) = fill;
    // On the rows above and below, one point is pushed per run of seed-coloured pixels under the
    // span. Example: matches at 3..5 and 8 push (3,ny) and (8,ny).
    for (int ny : {py - 1, py + 1}) {
      if (ny < area.top() || ny > area.bottom()) continue;
      bool in_run = false;
      for (int i = lx; i <= rx; ++i) {
        bool match = (at(i, ny) & 0xFFFFFF) == (seed & 0xFFFFFF);
        if (match && !in_run) stack.push_back(QPoint(i, ny));
        in_run = match;
      }
    }
  }
  // The whole clipped area is reported, not just the filled pixels.
  surface_changed(o, area);
}

}  // namespace tk
