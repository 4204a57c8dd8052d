// Colour built-ins: the colour mode, colour mixes, the highest colour number and the
// colour of a pixel of the current window.
#include <algorithm>
#include <cstdlib>

#include "vm/bif.h"
#include "vm/machine.h"
#include "winsys/colors.h"
#include "winsys/window.h"

namespace {

// Modes 2, 3, 4 and 5 load the table from the toolkit palettes 2, 3, 4 and 1; every
// other mode puts the 16 start-up colours back into entries 0 ... 15.
void load_color_mode(int32_t mode) {
  static const int32_t palette_of_mode[] = {0, 0, 2, 3, 4, 1};
  if (mode >= 2 && mode <= 5) {
    tk::palette p = tk::palette_create(palette_of_mode[mode], 0);
    if (!p) {
      tk::dlg_note("Oops!");
      return;
    }
    std::fill(color_table.begin(), color_table.begin() + max_color + 1, 0);
    tk::palette_get_colors(p, color_table.data(), max_color + 1);
    tk::palette_destroy(p);
    return;
  }
  for (int i = 0; i < 16; ++i) color_table[(size_t)i] = default_colors[i];
}

// Windows whose pen or brush uses colour number c get it again in their draw tools.
void propagate_color(int32_t c) {
  for (int32_t n = 0; n <= window_count && n < WINDOW_MAX; ++n) {
    window_record& r = window_table[n];
    if (!r.has_toolkit_window()) continue;
    bool pen = r.pen_settings.color == c, brush = r.brush_settings.color == c;
    if (!pen && !brush) continue;
    tk::draw_ctools t = tk::draw_get_ctools(r.toolkit_window);
    if (pen)
      t.pen = tk::cpen{(int16_t)r.pen_settings.width, r.pen_settings.pattern, r.pen_settings.style, color_value(c)};
    if (brush) t.brush = tk::cbrush{r.brush_settings.pattern, color_value(c)};
    on_surfaces(r, [&](tk::win w) { tk::draw_set_ctools(w, t); });
  }
}

// COLOR_MIX op 1: entry color becomes (red, green, blue) for every window, or the
// display's nearest colour when the current window asks for solid mixes.
void set_mix(int32_t color, int32_t red, int32_t green, int32_t blue) {
  tk::color* entry = color_entry(color);
  if (!entry) return;   // no such colour number: nothing to change
  window_record& r = current_record();
  tk::color rgb = (tk::color)((red & 0xFF) << 16 | (green & 0xFF) << 8 | (blue & 0xFF));
  bool is_back = color == r.back_color;
  if (r.window_flags & WF_PALETTE_COLORS) {
    *entry = (tk::palette_nearest_color(rgb) & 0xFFFFFF) | (tk::color)((16 + color) & 0xFF) << 24;
    if (!is_back) return;
  } else {
    *entry = rgb;
    if (!is_back) return propagate_color(color);
  }
  r.back_color_value = color_value(r.back_color);
  if (r.has_toolkit_window()) on_surfaces(r, [&](tk::win w) { tk::draw_set_back_color(w, r.back_color_value); });
}

void store_rgb(tk::color c) {
  store_int((int32_t)(c >> 16 & 0xFF));
  store_int((int32_t)(c >> 8 & 0xFF));
  store_int((int32_t)(c & 0xFF));
}

// The lowest colour number whose entry matches the pixel (per component within the
// tolerance of the display's depth), or -1.
int32_t color_number_of(tk::color px) {
  long bits = tk::win_get_attr(tk::NULL_WIN, tk::ATTR_BITS_PER_PIXEL);
  int tol = (bits == 15 || bits == 16) ? 4 : 0;
  for (int32_t i = 0; i <= max_color && (size_t)i < color_table.size(); ++i) {
    tk::color e = color_table[(size_t)i];
    if (abs((int)(e >> 16 & 0xFF) - (int)(px >> 16 & 0xFF)) <= tol &&
        abs((int)(e >> 8 & 0xFF) - (int)(px >> 8 & 0xFF)) <= tol &&
        abs((int)(e & 0xFF) - (int)(px & 0xFF)) <= tol)
      return i;
  }
  return -1;
}

}  // namespace

BIF(40, SET_COLOR_MODE) {
  color_mode = fetch_int();
  load_color_mode(color_mode);
}

BIF(41, ASK_COLOR_MODE) {
  store_int(color_mode);
  store_int(1);
}

BIF(49, COLOR_MIX) {
  int32_t op = fetch_int(), color = fetch_int();
  if (op == -1 || op == -2) {
    int64_t index = color < 0 ? -(int64_t)color : color;
    tk::color c = op == -1 ? color_value(color) : index <= 15 ? negative_colors[index] : 0;
    return store_rgb(c);
  }
  num_cell* rgb[3] = {fetch_num(), fetch_num(), fetch_num()};
  if (op == 1) set_mix(color, (int32_t)rgb[0]->lo, (int32_t)rgb[1]->lo, (int32_t)rgb[2]->lo);
}

BIF(426, MAX_COLOR) { store_int(max_color); }

BIF(479, READ_PIXEL) {
  int32_t mode = fetch_int(), x = fetch_int(), y = fetch_int();
  num_cell* out[4] = {fetch_num(), fetch_num(), fetch_num(), fetch_num()};
  if (mode != 0 && mode != 1) return;
  const window_record& r = current_record();
  tk::color px = 0;
  tk::win src = r.backing_pixmap != tk::NULL_WIN ? r.backing_pixmap : r.toolkit_window;
  if (!r.has_toolkit_window() || !tk::draw_get_pixel(src, x, y, &px)) {
    for (int i = 1; i < 4; ++i) num_set_int(out[i], -1);
    return;
  }
  num_set_int(out[1], (int32_t)(px >> 16 & 0xFF));
  num_set_int(out[2], (int32_t)(px >> 8 & 0xFF));
  num_set_int(out[3], (int32_t)(px & 0xFF));
  if (mode == 0) num_set_int(out[0], color_number_of(px));
}
