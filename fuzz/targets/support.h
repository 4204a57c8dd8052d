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

#include <sys/mman.h>
#include <unistd.h>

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

// The toolkit application on the offscreen platform. A target that makes windows asks
// for a small screen (width x height): every window's surfaces, and the backing pixmap
// of a resizable window (as large as the screen), then stay under the sanitizer
// allocator's large-block size, so that their memory is reused from input to input
// instead of being mapped, cleared and unmapped again for each window made.
inline void start_toolkit(int screen_width = 0, int screen_height = 0) {
  static bool done = false;
  if (done) return;
  done = true;
  start_machine();
  std::string platform = "offscreen";
  int config = -1;
  if (screen_width > 0 && screen_height > 0) {
    // The offscreen platform reads its screens from a file: a memory file here.
    config = memfd_create("screens", MFD_CLOEXEC);
    std::string json = "{\"screens\": [{\"name\": \"fuzz\", \"x\": 0, \"y\": 0, \"width\": " +
                       std::to_string(screen_width) + ", \"height\": " + std::to_string(screen_height) +
                       ", \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}";
    if (config < 0 || write(config, json.data(), json.size()) != (ssize_t)json.size()) abort();
    platform += ":configfile=/proc/self/fd/" + std::to_string(config);
  }
  setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
  static int argc = 1;
  static char arg0[] = "korvin_fuzz";
  static char* argv[] = {arg0, nullptr};
  tk::app_config cfg;
  cfg.app_name = "korvin_fuzz";
  tk::app_create(argc, argv, cfg, [](tk::win, tk::event*) -> long { return 0; });
  if (config >= 0) close(config);
  if (screen_width > 0 && tk::win_get_attr(tk::NULL_WIN, tk::ATTR_SCREEN_WIDTH) != screen_width) abort();
}

inline void pump(int rounds = 2) {
  for (int i = 0; i < rounds; ++i) tk::app_process_pending_events();
}

}  // namespace fuzz
