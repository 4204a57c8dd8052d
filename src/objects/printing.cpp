// Printing: print records, printer page windows, PRINT and PRINT_LINES.
#include "objects/printing.h"

#include <cmath>
#include <vector>

#include "winsys/colors.h"
#include "vm/text.h"
#include "vm/bif.h"
#include "vm/error.h"
#include "vm/machine.h"
#include "winsys/object.h"

double print_scale_x = 1, print_scale_y = 1;

namespace {

// The record of window n, or null when n is not a window in use.
window_record* used_window(int32_t n) {
  window_record* r = window_at(n);
  return r && r->in_use() ? r : nullptr;
}

window_record& printer_window(int32_t n) {
  window_record* r = used_window(n);
  if (!r || r->type != tk::W_PRINT || !r->has_toolkit_window()) raise_error(ERR_BAD_WINDOW_TYPE);
  return *r;
}

// ---------------------------------------------------------------- PRINT

// Copies the window's w x h picture onto the open page, scaled to P x Q and then by
// the scale percentage s, in one piece from the page's top-left corner. (Copying it
// in four quarters anchored at the integer halves of the page, as printing through
// device-independent bitmaps once did, leaves an unpainted row and column between
// the quarters whenever a size is odd.)
void copy_picture(tk::win page, tk::win from, int w, int h, int P, int Q, int s) {
  tk::draw_pixmap(page, from, tk::rect_set(0, 0, P * s / 100, Q * s / 100), tk::rect_set(0, 0, w, h));
}

bool print_picture_job(long data) {
  window_record& r = window_table[data];
  tk::win pw = tk::print_create_win(window_print_record(r), r.title.c_str());
  if (pw == tk::NULL_WIN) return false;
  tk::win own = r.toolkit_window;
  tk::draw_ctools t = tk::draw_get_ctools(own);
  t.opaque_text = 0;
  tk::draw_set_ctools(pw, t);
  r.toolkit_window = pw;
  r.printing_image = 1;
  auto restore = [&] {
    tk::win_destroy(pw);
    r.toolkit_window = own;
    r.printing_image = 0;
  };
  if (!tk::print_open_page(pw)) {
    restore();
    return false;
  }
  int w1 = r.client_width + 1, h1 = r.client_height + 1;
  tk::rect page = tk::win_get_client_rect(pw);
  int W2 = tk::rect_width(page) + 1, H2 = tk::rect_height(page) + 1;
  int P = W2, Q = (int)std::lround((double)W2 * h1 / w1);
  if (Q > H2) {
    Q = H2;
    P = (int)std::lround((double)H2 * w1 / h1);
  }
  print_scale_x = (double)P / w1;
  print_scale_y = (double)Q / h1;
  int s = tk::print_get_scale(window_print_record(r));
  if (s == 0) s = 100;
  tk::win from = r.backing_pixmap != tk::NULL_WIN ? r.backing_pixmap : own;
  copy_picture(pw, from, r.client_width, r.client_height, P, Q, s);
  // The window's graphic objects on top, their rectangles scaled by the print factors.
  replay_display_list(r, false);
  tk::print_close_page(pw);
  restore();
  return true;
}

// ---------------------------------------------------------------- PRINT_LINES

struct line_job {
  window_record* r;
  std::vector<std::string> lines;
};

bool print_lines_job(long data) {
  line_job& job = *reinterpret_cast<line_job*>(data);
  window_record& r = *job.r;
  tk::win pw = tk::print_create_win(window_print_record(r), r.title.c_str());
  if (pw == tk::NULL_WIN) return false;
  if (r.has_toolkit_window()) tk::cursor_set(r.toolkit_window, tk::CURSOR_WAIT);
  int height = (int)tk::win_get_attr(pw, tk::ATTR_PRINTER_HEIGHT);
  tk::draw_ctools t = r.has_toolkit_window() ? tk::draw_get_ctools(r.toolkit_window) : tk::draw_ctools{};
  t.pen.color = t.fore_color = 0x07000000;   // black, with the toolkit's tag
  t.back_color = 0x0BFFFFFF;                 // white
  t.mode = tk::M_COPY;
  tk::draw_set_ctools(pw, t);
  if (r.font_metrics.font) {
    tk::font_select(pw, r.font_metrics.font);
    tk::font_map(r.font_metrics.font, pw);
  }
  int leading = 0, ascent = 0, descent = 0;
  tk::font_get_metrics(pw, &leading, &ascent, &descent);
  int line_height = leading + ascent + descent;
  size_t first = 0, count = job.lines.size();
  while (first < count) {
    if (!tk::print_open_page(pw)) break;
    size_t next = first;
    tk::rect band;
    while (tk::print_get_next_band(pw, &band)) {
      size_t i = first;
      for (int y = ascent; i < count && y < height; ++i) {
        const std::string& line = job.lines[i];
        if (!line.empty() && line[0] == '\f') {   // a form feed ends the page
          ++i;
          break;
        }
        tk::draw_text(pw, 1, y, line.data(), (int)line.size());
        y += line_height;
      }
      next = i;
    }
    if (next == first) next = first + 1;   // every page takes at least one line
    first = next;
    if (!tk::print_close_page(pw)) break;
  }
  tk::win_destroy(pw);
  return true;
}

}  // namespace

// PRINT and PRINT_LINES without anywhere to print (no printer, no PDF directory) raise
// the printer trouble error like a refused job: returning quietly would tell the
// program its pages were printed.
void print_window(int32_t n) {
  window_record* r = used_window(n);
  if (!r || !r->has_toolkit_window()) return;
  if (!tk::print_is_valid(window_print_record(*r))) raise_error(ERR_PRINT_TROUBLE);
  if (!tk::print_start_thread(print_picture_job, n)) raise_error(ERR_PRINT_TROUBLE);
}

void page_setup(int32_t n) {
  window_record* r = used_window(n < 0 ? current_window : n);
  if (r) tk::print_page_setup(window_print_record(*r));
}

// PRINT_LINES (slot 450): the lines on the current window's printer, page by page; 9002
// when there is nowhere to print or the job cannot run.
BIF(450, PRINT_LINES) {
  maddr holder = fetch_str_array();
  window_record& r = current_record();
  if (!r.in_use() || !tk::print_is_valid(window_print_record(r))) raise_error(ERR_PRINT_TROUBLE);
  array_block* a = AB(mrd32(holder));
  line_job job{&r, {}};
  auto* elems = (string_slot*)array_elems(a);
  for (int32_t i = 0; i < a->count; ++i) {
    const string_body* b = slot_body(&elems[i]);
    job.lines.emplace_back(text_of(b));
  }
  int32_t cursor = r.has_toolkit_window() ? tk::cursor_get(r.toolkit_window) : 0;
  bool ok = tk::print_start_thread(print_lines_job, (long)&job);
  if (r.has_toolkit_window()) tk::cursor_set(r.toolkit_window, cursor);
  if (!ok) raise_error(ERR_PRINT_TROUBLE);
}

// ---------------------------------------------------------------- printer page windows

int32_t printer_page_create(int32_t n, const std::string& title) {
  tk::print_record rec = window_print_record(current_record());
  if (!tk::print_is_valid(rec)) return 0;
  tk::win pw = tk::print_create_win(rec, title.c_str());
  if (pw == tk::NULL_WIN) raise_error(ERR_UNABLE_TO_SHOW);
  window_record& r = window_table[n];
  r = window_record{};
  tk::win_set_data(pw, n);
  r.toolkit_window = pw;
  r.backing_pixmap = tk::NULL_WIN;
  tk::rect c = tk::win_get_client_rect(pw);
  r.client_width = tk::rect_width(c);
  r.client_height = tk::rect_height(c);
  r.client_rect_on_screen = screen_rect{c.top, c.left, c.bottom, c.right};
  r.title = title;
  r.type = tk::W_PRINT;
  r.retain_drawing = 0;
  r.window_flags = 0;
  r.shown_state = 1;
  r.parent = -1;
  r.back_color_value = color_value(r.back_color);
  snprintf(r.font_metrics.family, sizeof r.font_metrics.family, "courier");
  r.font_metrics.style = 0;
  r.font_metrics.size = 10;
  window_apply_font(r);
  tk::draw_ctools t = tk::draw_get_ctools(pw);
  t.mode = r.draw_mode;
  t.pen = tk::cpen{(int16_t)r.pen_settings.width, r.pen_settings.pattern, r.pen_settings.style,
                   color_value(r.pen_settings.color)};
  t.brush = tk::cbrush{r.brush_settings.pattern, color_value(r.brush_settings.color)};
  tk::draw_set_ctools(pw, t);
  if (n > window_count) window_count = n;
  if (M.poll_events == 1) current_window = n;
  else previous_window = n;   // inside a handler run: current once the run ends
  tk::print_open_page(pw);
  return 1;
}

int32_t printer_next_page(int32_t n) {
  window_record& r = printer_window(n);
  return tk::print_close_page(r.toolkit_window) && tk::print_open_page(r.toolkit_window) ? 1 : 0;
}

int32_t printer_next_band(int32_t n) {
  window_record& r = printer_window(n);
  tk::rect band;
  return tk::print_get_next_band(r.toolkit_window, &band) ? 1 : 0;
}

void printer_page_free(int32_t n) {
  printer_window(n);
  window_free(n);   // closes the open page, then ends the document
}

// ---------------------------------------------------------------- the object call

namespace {

// values := (v).
void give_only(obj_call& c, int32_t v) {
  c.number_count = 0;
  c.give_int(v);
}

// CREATE type 5: values$(1) the title; the id variable receives the window number and
// values becomes (1) when the job started, (0) without a valid print record.
void printer_page_kind(obj_call& c) {
  if (c.method != OM_CREATE) raise_error(ERR_BAD_WINDOW_TYPE);
  if (c.strs_in.empty()) raise_error(OE_TOO_FEW_VALUES);
  int32_t n = window_free_number();
  if (n >= WINDOW_MAX) raise_error(OE_TOO_MANY_WINDOWS);
  num_set_int(c.id_cell, n);
  give_only(c, printer_page_create(n, c.strs_in[0]));
}

void print_method(obj_call&, int32_t n) { print_window(n); }
void page_setup_method(obj_call&, int32_t n) { page_setup(n); }
void next_page_method(obj_call& c, int32_t n) { give_only(c, printer_next_page(n)); }
void next_band_method(obj_call& c, int32_t n) { give_only(c, printer_next_band(n)); }

const kind_registrar printer_pages(KIND_PRINTER_PAGE, kind_ops{printer_page_kind, nullptr});

const bool methods_installed = (window_method_hooks[OM_PRINT] = print_method,
                                window_method_hooks[OM_PAGE_SETUP] = page_setup_method,
                                window_method_hooks[OM_NEXT_PAGE] = next_page_method,
                                window_method_hooks[OM_NEXT_BAND] = next_band_method, true);

}  // namespace
