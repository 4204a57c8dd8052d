// The toolkit application on the offscreen platform, for tests that drive windows in
// their own process; and the pump that lets queued events through.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "toolkit/toolkit.h"
#include "vm/mem.h"
#include "vm/value.h"

class offscreen_app : public ::testing::Environment {
 public:
  explicit offscreen_app(const char* name) : name_(name) {}
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    mem_init();
    values_init();
    static int argc = 1;
    static std::string arg0;
    static char* argv[] = {nullptr, nullptr};
    arg0 = name_;
    argv[0] = arg0.data();
    tk::app_config cfg;
    cfg.app_name = name_;
    tk::app_create(argc, argv, cfg, handler);
  }

 private:
  static long handler(tk::win, tk::event*) { return 0; }
  const char* name_;
};

// Lets the backend and the toolkit's queue run a few rounds.
inline void pump(int rounds = 5) {
  for (int i = 0; i < rounds; ++i) tk::app_process_pending_events();
}
