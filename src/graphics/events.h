// The event built-ins and the waits for input: the event poll and its wait, the key
// wait and test, the input time-out, the end-of-run prompt, the keyboard translation
// hook and the application's quit request.
#pragma once
#include <cstdint>
#include <string>

#include "toolkit/toolkit.h"

// What the event poll (slot 442) stores: nothing unless `stored`; an empty name when
// no event is taken.
struct poll_result {
  bool stored = false;
  std::string name;
  int32_t window = 0, x = 0, y = 0;
};
// The event poll without its operands: wait -1 toggles events on and off; otherwise
// the oldest record is taken (after waiting up to `wait` seconds for one to come).
poll_result event_poll(int32_t wait);

// "Press any key." at the bottom of the current window, then a wait for a key
// (program end with status 1 or 44). Does not wait in console mode.
void end_of_run_prompt();

// The application's quit request (toolkit event E_QUIT). With events on, the quit is
// posted and the program runs from its next instruction boundary until it answers.
void quit_request(const tk::event& e);
// The answer to it: quit_answer and quit_answer_give (winsys/window.h).

// Starts a one-shot wait timer of ms milliseconds on the current window (the default
// window when the current one has no toolkit window); -1 when none can be made.
tk::timer_id wait_timer_create(int64_t ms);
// Destroys a wait timer and sets its variable to -1 (nothing when already -1).
void wait_timer_destroy(tk::timer_id& t);
