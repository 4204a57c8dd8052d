// Native waits: the interpreter is held while the toolkit keeps processing events.
// Every wait of every family goes through wait_loop.
#pragma once
#include <cstdint>

#include "vm/interp.h"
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

// The wait loop: with the interpreter held, calls step(slice) (which waits at most
// slice milliseconds for its condition and returns true once it holds), then lets the
// toolkit process events (vm_poll), until step returns true or, with ms >= 0, ms
// milliseconds have passed. Returns true when step ended the wait.
template <class Step> bool wait_loop(int32_t ms, int slice, Step step);

// Waits ms milliseconds (returns at once for ms <= 0).
void pause_wait(int32_t ms);
// Waits until fd reports one of events (POLLIN, POLLOUT, ...). Returns the revents
// seen (an error or hang-up condition ends the wait too).
int wait_fd(int fd, short events);

// ---------------------------------------------------------------- implementation

int64_t wait_clock_ms();   // a monotonic clock in milliseconds

template <class Step> bool wait_loop(int32_t ms, int slice, Step step) {
  interpreter_hold hold;
  const int64_t deadline = ms >= 0 ? wait_clock_ms() + ms : 0;
  for (;;) {
    int s = slice;
    if (ms >= 0) {
      int64_t left = deadline - wait_clock_ms();
      if (left <= 0) return false;
      if (left < s) s = (int)left;
    }
    if (step(s)) return true;
    vm_poll();
  }
}
