// The event built-ins: the event poll and its wait, the key wait and test, the input
// time-out, the end-of-run prompt, the keyboard translation hook and quit requests.
#include "graphics/events.h"

#include <chrono>
#include <climits>
#include <string>

#include "graphics/input.h"
#include "winsys/window.h"
#include "vm/bif.h"
#include "vm/error.h"
#include "vm/machine.h"
#include "vm/wait.h"
#include "winsys/event_queue.h"



namespace {

using clock_t_ = std::chrono::steady_clock;

constexpr int32_t ERR_INPUT_TIMEOUT = 8401;
constexpr int32_t ERR_TIMEOUT_NEGATIVE = 8402;
constexpr int WAIT_ROUND_MS = 50;   // longest sleep of one wait round

int remaining_ms(clock_t_::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_t_::now()).count();
  return left <= 0 ? 0 : left > WAIT_ROUND_MS ? WAIT_ROUND_MS : (int)left;
}

}  // namespace

// ---------------------------------------------------------------- wait timers

tk::timer_id wait_timer_create(int64_t ms) {
  window_record* r = &current_record();
  if (!r->has_toolkit_window()) r = &window_table[0];
  if (!r->has_toolkit_window()) return -1;
  if (ms > INT_MAX) ms = INT_MAX;
  tk::timer_id t = tk::timer_create(r->toolkit_window, (int32_t)(ms < 1 ? 1 : ms));
  return t > 0 ? t : -1;
}

void wait_timer_destroy(tk::timer_id& t) {
  if (t == -1) return;
  tk::timer_destroy(t);
  t = -1;
}

// ---------------------------------------------------------------- POLL_EVENT

namespace {

const char* scroll_name(int16_t kind, int32_t action) {
  static const char* const lines[] = {"UP", "DOWN", "LEFT", "RIGHT", "PAGEUP", "PAGEDOWN",
                                      "PAGELEFT", "PAGERIGHT"};
  if (kind == EK_VSCROLL) return action == tk::SC_THUMB_TRACK ? "VSCROLL" : "END VSCROLL";
  if (kind == EK_HSCROLL) return action == tk::SC_THUMB_TRACK ? "HSCROLL" : "END HSCROLL";
  return lines[kind - EK_UP];
}

const char* button_suffix(int16_t button) {
  return button == tk::MB_RIGHT ? " RIGHT" : button == tk::MB_MIDDLE ? " MIDDLE" : "";
}


// Name, x and y of a record; an empty name for records that report nothing.
poll_result answer_of(const event_record& r) {
  poll_result a;
  a.stored = true;
  a.window = r.window_number;
  const tk::event& e = r.event;
  switch (r.kind) {
    case EK_KEYPRESS:
      a.name = "KEYPRESS";
      a.x = e.chr.ch & 0xFFFF;
      a.y = (e.chr.control ? 2 : 0) + (e.chr.shift ? 1 : 0);
      break;
    case EK_SINGLE: case EK_DOUBLE: case EK_EXTEND:
      a.name = r.kind == EK_SINGLE ? "SINGLE" : r.kind == EK_DOUBLE ? "DOUBLE" : "EXTEND";
      a.name += button_suffix(e.mouse.button);
      a.x = e.mouse.h;
      a.y = e.mouse.v;
      break;
    case EK_SIZE: a.name = "SIZE"; break;
    case EK_REFRESH: a.name = "REFRESH"; break;
    case EK_SELECT: a.name = "SELECT"; a.x = e.focus.active ? 1 : 0; break;
    case EK_HIDE: a.name = "HIDE"; break;
    case EK_CONTROL_SELECT: a.name = "CONTROL SELECT"; a.y = r.subject; break;
    case EK_CONTROL_DESELECTED: a.name = "CONTROL DESELECTED"; a.x = r.extra; a.y = r.subject; break;
    case EK_MENU: a.name = "MENU"; a.y = e.user.id; break;
    case EK_CONTROL_SINGLE: a.name = "CONTROL SINGLE"; a.y = r.subject; break;
    case EK_CONTROL_DOUBLE: a.name = "CONTROL DOUBLE"; a.y = r.subject; break;
    case EK_QUIT: a.name = "QUIT"; break;
    case EK_TXE_VSCROLL: a.name = "TXE VSCROLL"; a.x = e.user.a; a.y = r.subject; break;
    case EK_TXE_HSCROLL: a.name = "TXE HSCROLL"; a.x = e.user.a; a.y = r.subject; break;
    case EK_TXE_MOUSE:
      a.name = "TXE MOUSE";
      a.x = (int32_t)(((uint32_t)(uint16_t)e.mouse.v << 16) | (uint16_t)e.mouse.h);
      a.y = r.subject;
      break;
    case EK_TXE_KEYPRESS:
      a.name = "TXE KEYPRESS";
      a.x = (e.chr.ch & 0xFFFF) + (e.chr.shift ? 256 : 0) + (e.chr.control ? 512 : 0);
      a.y = r.selection_changed ? -r.subject : r.subject;
      break;
    case EK_SELECTION: a.name = "SELECTION"; a.x = e.user.a; a.y = e.user.b; break;
    case EK_MOUSE_MOVE: a.name = "MOUSE MOVE"; a.x = e.mouse.h; a.y = e.mouse.v; break;
    case EK_MOUSE_UP:
      a.name = std::string("MOUSE UP") + button_suffix(e.mouse.button);
      a.x = e.mouse.h;
      a.y = e.mouse.v;
      break;
    default:
      if (r.kind >= EK_UP && r.kind <= EK_HSCROLL) {
        bool window_bar = r.subject < 0;
        int32_t action = window_bar ? e.scroll.what : e.user.a;
        a.name = scroll_name(r.kind, action);
        if (window_bar) {
          window_record* w = window_at(r.window_number);
          a.x = !w ? 0 : r.subject == -1 ? w->hscroll_pos : w->vscroll_pos;
        } else {
          a.x = e.user.b;
          a.y = r.subject;
        }
        break;
      }
      a.window = 0;   // dropped records report nothing
  }
  return a;
}

// Whether a record has lost what it reports: its window closed, or its control freed.
bool record_dropped(const event_record& r) {
  if (r.window != tk::NULL_WIN) {
    window_record* w = window_at(r.window_number);
    if (!w || w->toolkit_window != r.window) return true;
  }
  if ((r.kind == EK_CONTROL_SELECT || r.kind == EK_CONTROL_DESELECTED) && object_is_live_hook)
    return !object_is_live_hook(r.subject);
  return false;
}

bool burst_kind(int16_t kind) { return kind == EK_REFRESH || (kind >= EK_UP && kind <= EK_HSCROLL); }

// Waits up to `seconds` for a record to be queued (the event poll's wait).
void poll_wait(int32_t seconds) {
  interpreter_hold hold;
  int64_t ms = (int64_t)seconds * 1000;
  auto deadline = clock_t_::now() + std::chrono::milliseconds(ms);
  EV.poll_timer = wait_timer_create(ms);
  while (EV.queue.empty() && EV.poll_timer != -1 && clock_t_::now() < deadline)
    input_wait(remaining_ms(deadline));
  wait_timer_destroy(EV.poll_timer);
}

}  // namespace

poll_result event_poll(int32_t wait) {
  poll_result none;
  if (wait == -1) {
    EV.events_enabled = !EV.events_enabled;
    return none;
  }
  if (!EV.events_enabled) return none;
  none.stored = true;
  if (EV.queue.empty() && !M.in_scroll_slice) input_poll();
  if (EV.queue.empty()) {
    if (wait >= 1 && !M.in_scroll_slice) poll_wait(wait);
    return none;
  }
  const event_record& r = EV.queue.front();
  bool dropped = record_dropped(r);
  if (M.in_scroll_slice && wait > 0) {
    wait_timer_destroy(EV.poll_timer);
    if (dropped || !burst_kind(r.kind)) return none;
  }
  poll_result a = dropped ? none : answer_of(r);
  // Removing the record keeps keypress_count right even for a dropped keystroke.
  event_queue_erase(0);
  return a;
}

BIF(442, POLL_EVENT) {
  int32_t wait = fetch_int();
  string_slot* name = fetch_slot();
  num_cell* w = fetch_num();
  num_cell* x = fetch_num();
  num_cell* y = fetch_num();
  poll_result a = event_poll(wait);
  if (!a.stored) return;
  slot_set_bytes(name, a.name.data(), (int32_t)a.name.size());
  num_set_int(w, a.window);
  num_set_int(x, a.x);
  num_set_int(y, a.y);
}

// ---------------------------------------------------------------- keys

BIF(120, WAIT_KEY) {
  fetch_int();
  num_cell* key = fetch_num();
  show_default_window_if_hidden();
  interpreter_hold hold;
  long i;
  while ((i = event_queue_find_key()) < 0) {
    if (EV.timed_out) {
      EV.timed_out = 0;
      hold.release();
      raise_error(ERR_INPUT_TIMEOUT);
    }
    input_wait(WAIT_ROUND_MS);
  }
  int32_t code = EV.queue[(size_t)i].event.chr.ch;
  event_queue_erase((size_t)i);
  hold.release();
  num_set_int(key, code);
}

BIF(121, KEY_READY) {
  fetch_int();
  num_cell* flag = fetch_num();
  if (EV.keypress_count == 0) input_poll();
  num_set_int(flag, EV.keypress_count > 0 ? 1 : 0);
}

// ---------------------------------------------------------------- input time-out

BIF(335, SET_INPUT_TIMEOUT) {
  int32_t seconds = fetch_int();
  if (seconds < 0) raise_error(ERR_TIMEOUT_NEGATIVE);
  // A time-out that is still running is replaced, not left behind.
  wait_timer_destroy(EV.input_timeout_timer);
  EV.timed_out = 0;
  EV.input_timeout_timer = wait_timer_create((int64_t)seconds * 1000);
}

BIF(336, CLEAR_INPUT_TIMEOUT) {
  wait_timer_destroy(EV.input_timeout_timer);
  EV.timed_out = 0;   // a time-out that fired before is cancelled too
}

// ---------------------------------------------------------------- end-of-run prompt

void end_of_run_prompt() {
  if (input_from == INPUT_CONSOLE || input_from == INPUT_NONE) return;
  show_default_window_if_hidden();
  window_record& r = current_record();
  if (r.has_toolkit_window()) {
    static const char text[] = "Press any key.";
    int y = r.client_height - 10;
    tk::draw_text(r.toolkit_window, 1, y, text, -1);
    if (r.backing_pixmap != tk::NULL_WIN) tk::draw_text(r.backing_pixmap, 1, y, text, -1);
  }
  interpreter_hold hold;
  while (EV.keypress_count == 0) input_wait(WAIT_ROUND_MS);
}

// ---------------------------------------------------------------- quit requests

// A quit is never answered inside the toolkit callback that brings it: the callback
// may run inside a native wait, in the middle of an instruction. The request is
// posted and left open; the program, running on in its own loop, answers it.
void quit_request(const tk::event& e) {
  if (e.quit.query == 0) tk::app_destroy();
  if (!EV.events_enabled) tk::app_allow_quit();
  post_event(tk::NULL_WIN, e);
  quit_answer = 2;
}

