// The primitives of draw.kasm issued directly on a toolkit window: per round a text
// cell (its background box and the text), a line and a filled rectangle, each one
// toolkit drawing call on the window only. Prints "direct ms N".
#include <chrono>
#include <cstdio>

#include "toolkit/toolkit.h"

namespace {

long on_app(tk::win, tk::event* e) {
  if (e->type != tk::E_CREATE) return 0;
  tk::win_def d;
  d.r = tk::rect_set(40, 80, 760, 760);
  d.title = "draw";
  d.style = tk::WSF_SIZE | tk::WSF_CLOSE;
  d.handler = [](tk::win, tk::event*) -> long { return 0; };
  tk::win w = tk::win_create_def(d);
  tk::font f = tk::font_create();
  tk::font_set_family(f, "Courier New");
  tk::font_select(w, f);
  int leading, ascent, descent;
  tk::font_get_metrics(w, &leading, &ascent, &descent);
  int cw = tk::font_get_text_width(w, "W", 1), lh = leading + ascent + descent;
  tk::draw_ctools t = tk::draw_get_ctools(w);
  t.brush.pat = tk::PAT_SOLID;
  t.brush.color = 0xAA0000;
  tk::draw_set_ctools(w, t);
  tk::app_process_pending_events();
  const char text[] = "Hello, world";
  auto start = std::chrono::steady_clock::now();
  for (int k = 1; k <= 834; ++k)
    for (int j = 1; j <= 40; ++j) {
      int x = cw, y = (j - 1) * lh + ascent;
      tk::draw_rect(w, tk::rect_set(x, y - ascent, x + 12 * cw, y + descent + leading));
      tk::draw_text(w, x, y, text, 12);
      tk::draw_set_pos(w, tk::point{(int16_t)(j * 10), 200});
      tk::draw_line(w, tk::point{(int16_t)(j * 10 + 21), 401});
      tk::draw_rect(w, tk::rect_set(450, j * 10, 471, j * 10 + 21));
    }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  printf("direct ms %lld\n", (long long)ms.count());
  tk::font_destroy(f);
  tk::app_destroy();
}

}  // namespace

int main(int argc, char** argv) {
  tk::app_config cfg;
  cfg.app_name = "draw_direct";
  tk::app_create(argc, argv, cfg, on_app);
  return 0;
}
