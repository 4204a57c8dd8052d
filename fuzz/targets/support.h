// What the in-process fuzz targets share: the arena, the heap and the values layer,
// run-time errors raised outside a program turned into C++ exceptions, and (for the
// targets that need pictures or windows) the toolkit application on the offscreen
// platform. Each target sets up once, on its first input, and afterwards resets only
// the state its own parser leaves behind.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "toolkit/toolkit.h"
#include "vm/error.h"
#include "vm/heap.h"
#include "vm/mem.h"
#include "vm/value.h"

namespace fuzz {

// A run-time error raised while no program runs.
struct raised {
  int32_t code;
};

inline void start_machine() {
  static bool done = false;
  if (done) return;
  done = true;
  mem_init();
  raise_unstarted_hook = [](int32_t code) { throw raised{code}; };
  heap_start();
  values_init();
}

inline void start_toolkit() {
  static bool done = false;
  if (done) return;
  done = true;
  start_machine();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char arg0[] = "korvin_fuzz";
  static char* argv[] = {arg0, nullptr};
  tk::app_config cfg;
  cfg.app_name = "korvin_fuzz";
  tk::app_create(argc, argv, cfg, [](tk::win, tk::event*) -> long { return 0; });
}

inline void pump(int rounds = 2) {
  for (int i = 0; i < rounds; ++i) tk::app_process_pending_events();
}

}  // namespace fuzz
