// Times the large cases of the native widgets on the offscreen platform: a list box
// filled with 100 000 items and a text edit given 10 MB of text, each until it is
// ready (shown, laid out and painted once, its first and last items readable).
// Both the wall time and the process's processor time are printed: on a loaded
// machine the wall time also counts the time other processes had the processor.
// Usage: widgets_bench [RUNS]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "timing.h"
#include "toolkit/toolkit.h"

namespace {

long ignore(tk::win, tk::event*) { return 0; }

tk::win make_window() {
  tk::win_def d;
  d.r = tk::rect_set(20, 20, 620, 520);
  d.title = "bench";
  d.handler = ignore;
  return tk::win_create_def(d);
}

void pump() {
  for (int i = 0; i < 3; ++i) tk::app_process_pending_events();
}

took list_box_run(const std::vector<std::string>& items) {
  tk::win w = make_window();
  pump();
  stamp t0;
  tk::win_def d;
  d.type = tk::WC_LISTBOX;
  d.r = tk::rect_set(10, 10, 300, 400);
  d.parent = w;
  d.ctl_id = 1;
  tk::win l = tk::ctl_create_def(d);
  tk::list_suspend(l);
  tk::list_add(l, -1, items);
  tk::list_set_sel(l, 99999, true);
  tk::list_resume(l);
  pump();
  bool ok = tk::list_count_all(l) == 100000 && tk::list_get_elt(l, 99999) == items.back();
  took t = since(t0);
  tk::win_destroy(w);
  pump();
  return ok ? t : took{-1, -1};
}

took text_edit_run(const std::string& text, int pars) {
  tk::win w = make_window();
  pump();
  stamp t0;
  tk::win ed = tk::text_create(w, tk::rect_set(10, 10, 580, 480), tk::TX_BORDER, nullptr, 0, 0, 0);
  tk::text_set_text(ed, text);
  tk::text_set_sel(ed, tk::text_sel{{pars - 1, 0, 0}, {pars - 1, 0, 0}});
  pump();
  bool ok = tk::text_num_pars(ed) == pars && !tk::text_get_line(ed, pars - 1, 0).empty();
  took t = since(t0);
  tk::win_destroy(w);
  pump();
  return ok ? t : took{-1, -1};
}

long app_handler(tk::win, tk::event* e) {
  (void)e;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? atoi(argv[1]) : 3;
  static int qargc = 1;
  static char name[] = "widgets_bench";
  static char* qargv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  tk::app_config cfg;
  tk::app_create(qargc, qargv, cfg, app_handler);

  std::vector<std::string> items;
  items.reserve(100000);
  for (int i = 0; i < 100000; ++i) items.push_back("Item number " + std::to_string(i));
  // 10 MB: lines of 99 characters and a newline.
  std::string line(99, 'x');
  for (int i = 0; i < 99; i += 10) line[i] = ' ';
  std::string text;
  int pars = 10 * 1024 * 1024 / 100;
  text.reserve((size_t)pars * 100);
  for (int i = 0; i < pars; ++i) {
    text += line;
    if (i + 1 < pars) text += '\n';
  }

  took best_list{1e9, 1e9}, best_text{1e9, 1e9};
  for (int r = 0; r < runs; ++r) {
    took l = list_box_run(items), t = text_edit_run(text, pars);
    if (l.wall_ms < 0 || t.wall_ms < 0) {
      fprintf(stderr, "widgets_bench: a widget did not hold what it was given\n");
      return 1;
    }
    if (l.wall_ms < best_list.wall_ms) best_list = l;
    if (t.wall_ms < best_text.wall_ms) best_text = t;
  }
  printf("%-28s %10s %10s\n", "best of runs", "wall ms", "cpu ms");
  printf("%-28s %10.1f %10.1f\n", "list box, 100000 items", best_list.wall_ms, best_list.cpu_ms);
  printf("%-28s %10.1f %10.1f\n", "text edit, 10 MB", best_text.wall_ms, best_text.cpu_ms);
  return 0;
}
