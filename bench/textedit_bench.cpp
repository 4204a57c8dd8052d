// Times a text-edit object given 10 MB of text on the offscreen platform: SET "text"
// (paragraphs separated by CR LF) on a new object, SHOW, and the object ready: laid out
// and painted once, its paragraph count and last line readable. GET "text" of the
// whole text is timed on its own. The object is driven through the same functions the
// object call uses. Wall time and the process's processor time are printed: on a
// loaded machine the wall time also counts the time other processes had the processor.
// Usage: textedit_bench [RUNS]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "timing.h"
#include "graphics/startup.h"
#include "objects/textedit.h"
#include "toolkit/toolkit.h"
#include "vm/heap.h"
#include "vm/mem.h"
#include "vm/value.h"
#include "winsys/object.h"
#include "winsys/window.h"

namespace {

void pump() {
  for (int i = 0; i < 3; ++i) tk::app_process_pending_events();
}

// A call with the given attribute and strings, and a numeric array of n elements.
obj_call make_call(int32_t method, const char* attr, const std::string& s, int n) {
  obj_call c;
  c.method = method;
  c.attrs = {attr};
  c.strs_in = {s};
  std::vector<int32_t> h = {1, ARRAY_NUM, 0, 0, n, 1, n};
  maddr holder = heap_alloc(4);
  mwr32(holder, array_new((const array_block*)h.data(), 0));
  c.values = holder;
  return c;
}

int32_t get_int(object_entry& e, textedit_record& t, const char* attr) {
  obj_call c = make_call(OM_GET, attr, "", 0);
  c.begin_get();
  textedit_get(c, e, t, c.next_attr(CAT_CONTROL));
  return num_to_int_arg((num_cell*)array_elems(AB(mrd32(c.values))));
}

struct run { took ready, get_text; bool ok; };

run one_run(const std::string& text, int pars, const std::string& last) {
  object_entry& e = object_table.alloc(KIND_CONTROL);
  e.rect = screen_rect{10, 10, 480, 580};
  stamp t0;
  textedit_record* t = textedit_new();
  obj_call set = make_call(OM_SET, "text", text, 0);
  set.begin_set();
  textedit_set(set, e, *t, set.next_attr(CAT_CONTROL));
  textedit_show(e, *t);
  e.flags |= OF_VISIBLE | OF_REALIZED;
  pump();
  obj_call line = make_call(OM_GET, "line", "", 2);
  num_set_int((num_cell*)array_elems(AB(mrd32(line.values))), pars - 1);
  line.begin_get();
  textedit_get(line, e, *t, line.next_attr(CAT_CONTROL));
  bool ok = get_int(e, *t, "num pars") == pars && line.strs_out.at(0) == last;
  run r{since(t0), {}, ok};
  stamp t1;
  obj_call get = make_call(OM_GET, "text", "", 0);
  get.begin_get();
  textedit_get(get, e, *t, get.next_attr(CAT_CONTROL));
  r.get_text = since(t1);
  r.ok = r.ok && get.strs_out.at(0) == text;
  textedit_release(e, t);
  object_table.release(e.id);
  pump();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? atoi(argv[1]) : 3;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  mem_init();
  heap_start();
  values_init();
  static int qargc = 1;
  static char name[] = "textedit_bench";
  static char* qargv[] = {name, nullptr};
  tk::app_config cfg;
  tk::app_create(qargc, qargv, cfg, [](tk::win, tk::event*) -> long { return 0; });
  winsys_start(0);

  // 10 MB: paragraphs of 98 characters, each ended by CR LF but the last.
  std::string line(98, 'x');
  for (int i = 0; i < 98; i += 10) line[(size_t)i] = ' ';
  int pars = 10 * 1024 * 1024 / 100;
  std::string text;
  text.reserve((size_t)pars * 100);
  for (int i = 0; i < pars; ++i) {
    if (i) text += "\r\n";
    text += line;
  }
  std::string last = line;

  took ready{1e9, 1e9}, get_text{1e9, 1e9};
  for (int r = 0; r < runs; ++r) {
    run x = one_run(text, pars, last);
    if (!x.ok) {
      fprintf(stderr, "textedit_bench: the text edit did not hold what it was given\n");
      return 1;
    }
    if (x.ready.wall_ms < ready.wall_ms) ready = x.ready;
    if (x.get_text.wall_ms < get_text.wall_ms) get_text = x.get_text;
  }
  printf("%-34s %10s %10s\n", "best of runs", "wall ms", "cpu ms");
  printf("%-34s %10.1f %10.1f\n", "text-edit object, 10 MB ready", ready.wall_ms, ready.cpu_ms);
  printf("%-34s %10.1f %10.1f\n", "GET \"text\" of the 10 MB", get_text.wall_ms, get_text.cpu_ms);
  winsys_shutdown();
  return 0;
}
