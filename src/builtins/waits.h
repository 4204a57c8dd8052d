// Native waits that keep the toolkit running while the interpreter is held.
#pragma once
#include <cstdint>

#include "vm/machine.h"

// Sets the interpreter hold flag for its lifetime and restores the saved value
// when it ends (or earlier, through release, before an error is raised).
class interpreter_hold {
 public:
  interpreter_hold() : saved_(M.in_wait) { M.in_wait = 1; }
  ~interpreter_hold() { release(); }
  void release() {
    if (held_) M.in_wait = saved_;
    held_ = false;
  }
  interpreter_hold(const interpreter_hold&) = delete;
  interpreter_hold& operator=(const interpreter_hold&) = delete;

 private:
  int16_t saved_;
  bool held_ = true;
};

// Waits ms milliseconds, letting the toolkit process events with the interpreter
// held. Returns at once for ms <= 0.
void pause_wait(int32_t ms);
