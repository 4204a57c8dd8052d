// Toolkit backend: pixmaps, in-memory images and palettes.
#include "toolkit/tk_internal.h"

#include <QPainter>

#include <algorithm>
#include <climits>
#include <cstring>
#include <unistd.h>

namespace tk {

struct image_t {
  // Images are kept as Format_RGB32, so each row holds width 32-bit 0xFFRRGGBB pixels.
  QImage img;
};

struct palette_t {
  // type selects the colour set built by stock_colors. tolerance is stored but not read by the
  // code here.
  int32_t type = 5;
  std::vector<color> colors;
  int32_t tolerance = 0;
  bool display_owned = false;   // palette_default's: never freed
};

namespace detail {
namespace {

const color standard16[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAAAA00, 0xAAAAAA,
    0x555555, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};

// Type 1 has 16 + 216 + 24 = 256 entries. The cube steps by 51 so that it reaches 255, and the
// greys run from 8 to 238 in steps of 10. Type 3 is a 4x4x4 cube in steps of 85, and type 4 has
// 256 greys. Type 5 and unknown types are empty.
std::vector<color> stock_colors(int32_t type) {
  std::vector<color> v;
  switch (type) {
    case 1:   // stock: 16 standard, 6x6x6 cube, 24 greys
      v.assign(standard16, standard16 + 16);
      for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
          for (int b = 0; b < 6; ++b) v.push_back((color)(r * 51 << 16 | g * 51 << 8 | b * 51));
      for (int i = 0; i < 24; ++i) {
        int k = 8 + i * 10;
        v.push_back((color)(k << 16 | k << 8 | k));
      }
      break;
    case 2: v.assign(standard16, standard16 + 16); break;
    case 3:
      for (int r = 0; r < 4; ++r)
        for (int g = 0; g < 4; ++g)
          for (int b = 0; b < 4; ++b) v.push_back((color)(r * 85 << 16 | g * 85 << 8 | b * 85));
      break;
    case 4:
      for (int k = 0; k < 256; ++k) v.push_back((color)(k << 16 | k << 8 | k));
      break;
    default: break;
  }
  return v;
}

// Chooses by squared RGB distance, and on ties the earlier entry wins. An empty palette returns c
// without its top byte.
color nearest_in(const std::vector<color>& pal, color c) {
  int r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
  long best = LONG_MAX;
  color out = c & 0xFFFFFF;
  for (color p : pal) {
    long dr = (long)((p >> 16) & 255) - r, dg = (long)((p >> 8) & 255) - g, db = (long)(p & 255) - b;
    long d = dr * dr + dg * dg + db * db;
    if (d < best) {
      best = d;
      out = p;
    }
  }
  return out;
}

}  // namespace
}  // namespace detail

using namespace detail;

// --- pixmaps ---

win pixmap_create(int width, int height) {
  app_ensure();
  // Each side must be 1..32767, the range of the toolkit's 16-bit coordinates.
  if (width <= 0 || height <= 0 || width > 32767 || height > 32767) {
    report_error("pixmap_create", "bad pixmap size");
    return NULL_WIN;
  }
  auto o = std::make_unique<window_obj>();
  o->type = W_PIXMAP;
  o->surf = QImage(width, height, QImage::Format_RGB32);
  if (o->surf.isNull()) {
    report_error("pixmap_create", "out of memory");
    return NULL_WIN;
  }
  o->surf.fill(Qt::white);
  // Pixmaps start white, with a black one-pixel pen, a solid white brush, copy mode, black text
  // and the standard back colour.
  o->tools = draw_ctools{{1, PAT_SOLID, P_SOLID, COLOR_BLACK}, {PAT_SOLID, COLOR_WHITE}, M_COPY,
                         COLOR_BLACK, (color)std_attr(ATTR_BACK_COLOR), 0};
  o->qfont = make_qfont(o->fdesc);
  // register_obj takes ownership, and pixmap_destroy releases it through win_destroy.
  return register_obj(std::move(o));
}

void pixmap_destroy(win pmap) { win_destroy(pmap); }

void draw_pixmap(win w, win src, const rect& dst_r, const rect& src_r) {
  window_obj* o = find(w);
  window_obj* s = find(src);
  if (!o || !s || o->surf.isNull() || s->surf.isNull()) return;
  // When source and destination are the same object, the source is copied first so that the
  // painter never reads the image it is writing.
  QImage copy = (o == s) ? s->surf.copy() : QImage();
  const QImage& from = (o == s) ? copy : s->surf;
  QPainter p(&o->surf);
  if (o->clip) p.setClipRect(*o->clip);
  // The rectangles may differ in size, in which case drawImage scales the source. The draw mode is
  // not applied, only the clip.
  p.drawImage(to_qrect(dst_r), from, to_qrect(src_r));
  p.end();
  surface_changed(o, to_qrect(dst_r));
}

// --- images ---

image image_create(int width, int height) {
  app_ensure();
  // There is no upper size limit here. Non-positive sizes and failed allocations return null, and
  // new images are black.
  if (width <= 0 || height <= 0) return nullptr;
  auto* im = new image_t;
  im->img = QImage(width, height, QImage::Format_RGB32);
  if (im->img.isNull()) {
    delete im;
    return nullptr;
  }
  im->img.fill(Qt::black);
  return im;
}

static image from_file(const char* path, const char* format) {
  app_ensure();
  // A missing file is the common case at start-up (no splash picture); answering it
  // here spares the backend's enumeration of its image plugins.
  if (access(path, R_OK) != 0) return nullptr;
  QImage q;
  // A null format lets the loader detect it from the file. The result is converted to RGB32, so
  // image_row always sees 32-bit pixels.
  if (!q.load(QString::fromLocal8Bit(path), format)) return nullptr;
  auto* im = new image_t;
  im->img = q.convertToFormat(QImage::Format_RGB32);
  return im;
}

image image_read_bmp(const char* path) { return from_file(path, "BMP"); }
image image_read(const char* path) { return from_file(path, nullptr); }

void image_destroy(image im) { delete im; }

uint32_t* image_row(image im, int y) {
  // Rows outside the image return null.
  if (!im || y < 0 || y >= im->img.height()) return nullptr;
  return reinterpret_cast<uint32_t*>(im->img.scanLine(y));
}

void image_get_dimensions(image im, int* width, int* height) {
  *width = im ? im->img.width() : 0;
  *height = im ? im->img.height() : 0;
}

color image_get_pixel(image im, int x, int y) {
  // Out-of-range points return 0, which cannot be told apart from a black pixel.
  if (!im || !im->img.valid(x, y)) return 0;
  return from_qrgb(im->img.pixel(x, y));
}

void image_set_pixel(image im, int x, int y, color c) {
  if (im && im->img.valid(x, y)) im->img.setPixel(x, y, qrgb(c));
}

image image_capture(win w, const rect& r) {
  window_obj* o = find(w);
  QRect q = to_qrect(r);
  // The rectangle is not limited to the surface; only its size is checked.
  if (!o || q.width() <= 0 || q.height() <= 0) return nullptr;
  auto* im = new image_t;
  im->img = o->surf.copy(q);
  return im;
}

void draw_image(win w, image im, const rect& dst_r, const rect& src_r) {
  window_obj* o = find(w);
  if (!o || !im || o->surf.isNull()) return;
  QPainter p(&o->surf);
  if (o->clip) p.setClipRect(*o->clip);
  // As in draw_pixmap, mismatched rectangles scale, and the clip applies but the draw mode does
  // not.
  p.drawImage(to_qrect(dst_r), im->img, to_qrect(src_r));
  p.end();
  surface_changed(o, to_qrect(dst_r));
}

void draw_image_rop(win w, image im, int x, int y, int32_t rop) {
  window_obj* o = find(w);
  if (!o || !im || o->surf.isNull()) return;
  // rop is a four-bit truth table: bit 0 keeps S&D, bit 1 S&~D, bit 2 ~S&D and bit 3 ~S&~D. So 3
  // copies S, 6 is XOR and 12 is ~S. Values outside 0..15 become 3.
  if (rop < 0 || rop > 15) rop = 3;
  // An image wholly left of or above the surface, or past its right or bottom edge,
  // draws nothing; leaving here keeps the corner arithmetic below inside int.
  int64_t w64 = im->img.width(), h64 = im->img.height();
  if (x + w64 <= 0 || y + h64 <= 0 || x >= o->surf.width() || y >= o->surf.height()) return;
  QRect dst = QRect(x, y, im->img.width(), im->img.height());
  QRect area = dst.intersected(o->clip ? o->clip->intersected(o->surf.rect()) : o->surf.rect());
  if (area.isEmpty()) return;
  for (int py = area.top(); py <= area.bottom(); ++py) {
    auto* d = reinterpret_cast<QRgb*>(o->surf.scanLine(py));
    // Source rows and columns are offset by y and x, because area is in surface coordinates.
    auto* s = reinterpret_cast<const QRgb*>(im->img.constScanLine(py - y));
    if (rop == 3) {   // plain copy, the common case
      // The copy takes the source pixels whole, alpha included.
      memcpy(d + area.left(), s + (area.left() - x), (size_t)area.width() * 4);
      continue;
    }
    for (int px = area.left(); px <= area.right(); ++px) {
      uint32_t S = s[px - x] & 0xFFFFFF, D = d[px] & 0xFFFFFF, R = 0;
      if (rop & 1) R |= S & D;
      if (rop & 2) R |= S & ~D;
      if (rop & 4) R |= ~S & D;
      if (rop & 8) R |= ~S & ~D;
      d[px] = 0xFF000000u | (R & 0xFFFFFF);
    }
  }
  surface_changed(o, area);
}

// --- palettes ---

palette palette_create(int32_t type, int32_t) {
  app_ensure();
  // Types outside 1..5 return null. The second argument is ignored.
  if (type < 1 || type > 5) return nullptr;
  auto* p = new palette_t;
  p->type = type;
  p->colors = stock_colors(type);
  return p;
}

palette palette_default() {
  app_ensure();
  // One static palette serves each display class (0; 1 and 3; all others). It is filled on first
  // use and marked display-owned, so palette_destroy leaves it alone.
  static palette_t pal[3];
  int t = display_type();
  palette_t& p = t == 0 ? pal[0] : (t == 1 || t == 3) ? pal[1] : pal[2];
  if (p.colors.empty()) {
    p.display_owned = true;
    if (t == 0) p.colors = {COLOR_BLACK, COLOR_WHITE};
    else p.colors = stock_colors((t == 1 || t == 3) ? 2 : 1);
  }
  return &p;
}

void palette_destroy(palette p) {
  if (p && !p->display_owned) delete p;
}

int palette_get_size(palette p) { return p ? (int)p->colors.size() : 0; }

int palette_get_colors(palette p, color* out, int max) {
  if (!p) return 0;
  // At most max colours are copied into out, which must hold that many.
  int n = std::min<int>(max, (int)p->colors.size());
  std::copy(p->colors.begin(), p->colors.begin() + n, out);
  return n;
}

void palette_add_colors(palette p, const color* cs, int n) {
  if (!p) return;
  for (int i = 0; i < n; ++i) {
    color c = cs[i] & 0xFFFFFF;
    // Colours are masked to 24 bits before comparing, so only new RGB values are appended and the
    // existing order is kept.
    if (std::find(p->colors.begin(), p->colors.end(), c) == p->colors.end()) p->colors.push_back(c);
  }
}

void palette_set_tolerance(palette p, int32_t tol) {
  if (p) p->tolerance = tol;
}

void win_set_palette(win w, palette) { find(w); }

color palette_nearest_color(color c) {
  int t = display_type();
  // Display type 5 keeps any colour exactly.
  if (t == 5) return c & 0xFFFFFF;
  if (t == 0) {
    int r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
    // The weights 30/59/11 are out of 100 per channel, and 12750 is the midpoint 127.5 x 100. So
    // 0x808080 (12800) gives white and 0x7F7F7F (12700) gives black.
    return (r * 30 + g * 59 + b * 11) >= 12750 ? COLOR_WHITE : COLOR_BLACK;
  }
  // Other displays snap to the nearest entry of their default palette.
  return nearest_in(palette_default()->colors, c);
}

}  // namespace tk
