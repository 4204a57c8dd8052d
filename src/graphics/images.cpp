// Capturing and drawing pictures, and the picture built-ins.
#include "graphics/images.h"

#include <algorithm>
#include <string>

#include "vm/text.h"
#include "vm/paths.h"
#include "graphics/image_files.h"
#include "graphics/image_string.h"
#include "graphics/window_events.h"
#include "winsys/pictures.h"
#include "winsys/window.h"
#include "vm/bif.h"
#include "vm/error.h"
#include "vm/machine.h"

namespace {

// A toolkit image destroyed when it goes out of scope.
struct image_guard {
  tk::image im = nullptr;
  ~image_guard() {
    if (im) tk::image_destroy(im);
  }
};

// A string variable being filled by a picture reader: the reader writes straight into
// its body (reusing it when it is large enough, so repeated reads touch no new
// memory); a read that fails after it has begun filling leaves the variable empty.
struct slot_fill {
  string_slot* slot;
  bool filling = false, done = false;
  ~slot_fill() {
    if (filling && !done) slot_set_empty(slot);
  }
};

uint8_t* fill_slot(void* ctx, size_t n) {
  auto* f = static_cast<slot_fill*>(ctx);
  if (n > (size_t)INT32_MAX) raise_error(ERR_OUT_OF_MEMORY);
  f->filling = true;
  string_body* b = slot_fresh(f->slot, (int32_t)n);
  b->len = (int32_t)n;
  return b->text;
}

// The text up to its first zero byte, as the C-string operands are read.
std::string body_cstr(const string_body* b) {
  std::string s = text_of(b);
  size_t z = s.find('\0');
  return z == std::string::npos ? s : s.substr(0, z);
}

// The host path of a program's file name; raises err when it cannot name one.
std::string host_path(const string_body* name, int32_t err) {
  std::string path;
  if (paths::resolve_path(body_cstr(name), paths::name_case::keep, &path) != paths::ST_OK || path.empty())
    raise_error(err);
  return path;
}

tk::rect clamped_rect(int64_t left, int64_t top, int64_t right, int64_t bottom) {
  auto c = [](int64_t v) { return (int)std::clamp<int64_t>(v, -32768, 32767); };
  return tk::rect_set(c(left), c(top), c(right), c(bottom));
}

// The drawables of the current window: the window, then its backing pixmap.
int drawables(const window_record& r, tk::win out[2]) {
  int n = 0;
  if (r.has_toolkit_window()) out[n++] = r.toolkit_window;
  if (r.backing_pixmap != tk::NULL_WIN) out[n++] = r.backing_pixmap;
  return n;
}

}  // namespace

// ---------------------------------------------------------------- capture and drawing

void capture_bits(tk::win src, int32_t x1, int32_t y1, int32_t x2, int32_t y2, string_slot* out) {
  int64_t w = (int64_t)x2 - x1 + 1, h = (int64_t)y2 - y1 + 1;
  if (w <= 0 || h <= 0 || w > IMG_MAX_SIDE || h > IMG_MAX_SIDE) {
    slot_set_empty(out);
    return;
  }
  // The box is checked before anything is copied: the area that can be captured is
  // the source's (a box of more pixels than it has, beyond a small picture, is
  // refused), and the image string must fit a string.
  constexpr int64_t SMALL_BOX = int64_t{1} << 20;
  tk::rect area = tk::win_get_client_rect(src);
  int64_t capturable = std::max<int64_t>((int64_t)(area.right - area.left) * (area.bottom - area.top), SMALL_BOX);
  if (w * h > capturable) raise_error(ERR_OUT_OF_MEMORY);
  int32_t bits, entries;
  capture_format((int32_t)tk::win_get_attr(tk::NULL_WIN, tk::ATTR_DISPLAY_TYPE), &bits, &entries);
  int64_t n = image_string_size((int32_t)w, (int32_t)h, bits, entries);
  if (n < 0) raise_error(ERR_OUT_OF_MEMORY);
  image_guard g;
  g.im = tk::image_capture(src, clamped_rect(x1, y1, x1 + w, y1 + h));
  int iw = 0, ih = 0;
  tk::image_get_dimensions(g.im, &iw, &ih);
  if (!g.im || iw != w || ih != h) {
    slot_set_empty(out);
    return;
  }
  string_body* b = slot_fresh(out, (int32_t)n);
  b->len = (int32_t)n;
  image_string_encode(b->text, g.im, bits, entries);
}

tk::image image_from_text(const uint8_t* s, size_t len) {
  if (len == 0) return nullptr;
  tk::image im = nullptr;
  dib_view v;
  if (image_string_is_old(s, len)) im = old_string_to_image(s, len);
  else if (image_string_check(s, len, &v)) im = dib_to_image(v);
  else raise_error(ERR_WRONG_FILE_TYPE);
  if (!im) raise_error(ERR_WRONG_FILE_TYPE);
  return im;
}

void draw_bits(tk::win dst, int32_t x, int32_t y, tk::image im, int32_t mode) {
  int w = 0, h = 0;
  tk::image_get_dimensions(im, &w, &h);
  if (mode < 0 || mode > 15) mode = 3;
  // y is the bottom row; the top is h - 1 rows above it (a top beyond int's range is
  // far off any surface: clamped, the image still draws nothing).
  int64_t top = std::clamp<int64_t>((int64_t)y - h + 1, INT32_MIN, INT32_MAX);
  tk::draw_image_rop(dst, im, x, (int32_t)top, mode);
}

void stretch_bits(tk::win dst, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t dw,
                  int32_t dh, tk::image im, int32_t mode) {
  int w = 0, h = 0;
  tk::image_get_dimensions(im, &w, &h);
  if (dw <= 0 || dh <= 0 || w <= 0 || h <= 0) return;
  if (mode < 0 || mode > 15) mode = 3;
  tk::rect from = clamped_rect(sx, (int64_t)sy - h + 1, (int64_t)sx + w, (int64_t)sy + 1);
  tk::rect to = clamped_rect(dx, (int64_t)dy - dh + 1, (int64_t)dx + dw, (int64_t)dy + 1);
  if (mode == 3) {
    tk::draw_image(dst, im, to, from);
    return;
  }
  // Other operations: scale into a picture of the destination's size, then combine.
  image_guard scaled;
  scaled.im = tk::image_create(dw, dh);
  if (!scaled.im) return;
  for (int y = 0; y < dh; ++y) {
    int64_t fy = from.top + (int64_t)y * h / dh;
    const uint32_t* s = fy >= 0 && fy < h ? tk::image_row(im, (int)fy) : nullptr;
    uint32_t* d = tk::image_row(scaled.im, y);
    for (int x = 0; x < dw; ++x) {
      int64_t fx = from.left + (int64_t)x * w / dw;
      d[x] = s && fx >= 0 && fx < w ? s[fx] : 0xFF000000u;
    }
  }
  tk::draw_image_rop(dst, scaled.im, to.left, to.top, mode);
}

// ---------------------------------------------------------------- built-ins

BIF(58, KEEP_BOX) {
  int32_t x1 = fetch_int(), y1 = fetch_int(), x2 = fetch_int(), y2 = fetch_int();
  string_slot* out = fetch_slot();
  show_default_window_if_hidden();
  window_record& r = current_record();
  tk::win src = r.backing_pixmap != tk::NULL_WIN ? r.backing_pixmap : r.toolkit_window;
  if (src <= 0) {
    slot_set_empty(out);
    return;
  }
  capture_bits(src, x1, y1, x2, y2, out);
}

BIF(59, SHOW_BOX) {
  int32_t x = fetch_int(), y = fetch_int();
  int32_t cl = fetch_int(), ct = fetch_int(), cr = fetch_int(), cb = fetch_int();
  string_body* data = fetch_str();
  int32_t mode = fetch_int();
  show_default_window_if_hidden();
  if (data->len == 0) return;
  image_guard g;
  g.im = image_from_text(data->text, body_size(data));
  window_record& r = current_record();
  tk::win targets[2];
  int n = drawables(r, targets);
  tk::rect clip = tk::rect_set(cl, ct, cr, cb);
  for (int i = 0; i < n; ++i) {
    tk::rect saved = tk::draw_get_clip(targets[i]);
    tk::draw_set_clip(targets[i], &clip);
    draw_bits(targets[i], x, y, g.im, mode);
    tk::draw_set_clip(targets[i], &saved);
  }
  replay_display_list(r, false);
}

BIF(497, READ_IMAGE) {
  std::string format = body_cstr(fetch_str());
  string_slot* out = fetch_slot();
  string_body* name = fetch_str();
  std::string path = host_path(name, ERR_NO_SUCH_FILE);
  slot_fill fill{out};
  read_image_file(format, path, image_dest{fill_slot, &fill}, nullptr);
  fill.done = true;
}

BIF(498, WRITE_IMAGE) {
  skip_operands(1);   // the format: the file is always a BMP file
  string_body* data = fetch_str();
  string_body* name = fetch_str();
  std::string path = host_path(name, ERR_DISK_TROUBLE);
  write_bmp_file(path, data->text, body_size(data));
}

// ---------------------------------------------------------------- image objects

namespace {

uint8_t* fill_string(void* ctx, size_t n) {
  auto* s = static_cast<std::string*>(ctx);
  s->assign(n, '\0');
  return (uint8_t*)s->data();
}

std::string read_picture(const std::string& name, std::string* kind) {
  std::string path;
  if (paths::resolve_path(name, paths::name_case::keep, &path) != paths::ST_OK || path.empty())
    raise_error(ERR_NO_SUCH_FILE);
  std::string out;
  read_image_file("", path, image_dest{fill_string, &out}, kind);
  return out;
}

tk::image decode_picture(const std::string& s) { return image_from_text((const uint8_t*)s.data(), s.size()); }

const bool pictures_installed = (pictures = picture_hooks{read_picture, decode_picture}, true);

}  // namespace
