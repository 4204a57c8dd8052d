// Native waits and the polling built-ins.
#include "vm/wait.h"

#include <poll.h>

#include <chrono>
#include <thread>

#include "vm/bif.h"
#include "vm/interp.h"
#include "vm/run.h"

namespace {
// Upper bounds of one step of a wait; after each step wait_loop lets the toolkit process events.
constexpr int PAUSE_SLICE_MS = 10;
constexpr int FD_SLICE_MS = 20;
}  // namespace

int64_t wait_clock_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch()).count();
}

void pause_wait(int32_t ms) {
  if (ms <= 0) return;
  wait_loop(ms, PAUSE_SLICE_MS, [](int slice) {
    std::this_thread::sleep_for(std::chrono::milliseconds(slice));
    // The step never reports its condition met, so only the deadline ends a pause.
    return false;
  });
}

int wait_fd(int fd, short events) {
  int revents = 0;
  // ms -1 sets no deadline: only poll returning with revents set ends the wait.
  wait_loop(-1, FD_SLICE_MS, [&](int slice) {
    pollfd p{fd, events, 0};
    int r = poll(&p, 1, slice);
    revents = p.revents;
    return r > 0 && p.revents;
  });
  return revents;
}

// ---------------------------------------------------------------- polling built-ins

BIF(452, bif_poll_switch) {
  int32_t n = fetch_int();
  M.poll_suspended = n;
  // Switching polling back on (0) while events are pending handles them at once.
  if (n == 0 && M.poll_events != 0) {
    if (UI.process_pending) UI.process_pending();
    vm_finish_deferred();
  }
}

BIF(454, bif_poll_interval) {
  int32_t n = fetch_int();
  num_cell* r = fetch_num();
  uint32_t prev = M.poll_interval;
  M.poll_interval = (uint32_t)n;
  num_set_int(r, (int32_t)prev);
  // The new interval takes effect through a fresh schedule; the old one has been returned in r.
  vm_schedule_poll();
}
