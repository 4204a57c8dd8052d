// The program's event queue: records posted by the window event callback and by the
// control and text-edit code, taken by the event poll and the key waits; the flags
// that govern polling, bursts and waits; the timers of the timed waits.
#pragma once
#include <cstdint>
#include <deque>

#include "toolkit/toolkit.h"

// Queue kinds (what a record reports; the poll turns them into names).
enum event_kind : int16_t {
  EK_DROPPED = 0, EK_KEYPRESS = 1, EK_SINGLE = 2, EK_DOUBLE = 3, EK_EXTEND = 4, EK_SIZE = 5,
  EK_REFRESH = 6, EK_SELECT = 7, EK_HIDE = 8, EK_CONTROL_SELECT = 9,
  EK_CONTROL_DESELECTED = 11, EK_UP = 12, EK_VSCROLL = 20, EK_HSCROLL = 21, EK_MENU = 22,
  EK_CONTROL_SINGLE = 23, EK_CONTROL_DOUBLE = 24, EK_QUIT = 25, EK_TXE_VSCROLL = 35,
  EK_TXE_HSCROLL = 36, EK_TXE_MOUSE = 37, EK_TXE_KEYPRESS = 38, EK_SELECTION = 40,
  EK_MOUSE_MOVE = 41, EK_MOUSE_UP = 42,
};

// Posted types beyond the toolkit's own event types: control and text-edit activity
// and the scroll records (22 .. 31: line up, line down, page up, page down, thumb; the
// odd one of each pair for a horizontal bar). Menu commands are type 13. These carry
// their data in the event's user payload: user.id the control id or the menu tag;
// user.a and user.b the action and position of a scroll-bar control, the change of a
// text edit's scroll (a), a selection pair (a, b), a menu command's shift and control.
enum : int32_t {
  PT_MENU_COMMAND = 13, PT_CONTROL = 15, PT_CONTROL_SELECT = 20, PT_CONTROL_DESELECTED = 21, PT_SCROLL_LINE_UP = 22,
  PT_SCROLL_THUMB = 30, PT_CONTROL_SINGLE = 32, PT_CONTROL_DOUBLE = 33,
  PT_TXE_VSCROLL = 35, PT_TXE_HSCROLL = 36, PT_TXE_MOUSE = 37, PT_SELECTION = 40,
};

struct event_record {
  tk::win window = tk::NULL_WIN;
  int32_t window_number = 0;
  int16_t kind = EK_DROPPED;
  int32_t subject = 0;           // text-edit id, control id, -1/-2 window bars, else 0
  int16_t extra = -1;            // CONTROL DESELECTED: the key that ended the edit
  tk::event event{};             // private copy of the toolkit event
  int16_t selection_changed = 0; // TXE KEYPRESS only
  uint64_t serial = 0;           // order of posting (never reused during a run)
};

// What the poster knows besides the toolkit event.
struct post_info {
  int32_t textedit = 0;          // character events: the text-edit id when a TXE key
  int32_t scroll_subject = 0;    // scroll records: -1, -2 or the scroll-bar control id
  int32_t pending_key = -1;      // CONTROL DESELECTED: the key that ended the edit
};

struct event_state {
  std::deque<event_record> queue;
  uint64_t next_serial = 1;
  int16_t events_enabled = 0;
  int32_t keypress_count = 0;    // queued KEYPRESS and TXE KEYPRESS records
  // Timers of the timed waits (toolkit ids, -1 when none).
  tk::timer_id input_timeout_timer = -1, pause_timer = -1, poll_timer = -1;
  int32_t timed_out = 0;
  bool key_hook_on = false;
};
extern event_state EV;

// Text-edit selection, read for a TXE KEYPRESS (installed by the text-edit code).
struct txe_selection { int32_t start_par, end_par, start_line, end_line, start_char, end_char; };
extern bool (*txe_selection_hook)(int32_t textedit, txe_selection* out);
// Whether an object id (a control) is still in use (installed by the object table);
// records of freed controls are dropped when polled.
extern bool (*object_is_live_hook)(int32_t id);

// Appends one record for toolkit event e of window w (see post_info).
void post_event(tk::win w, const tk::event& e, const post_info& info = {});
// Appends a control record (PT_CONTROL_SELECT ... PT_CONTROL_DOUBLE) for control id;
// pending_key: the key that ended an edit (CONTROL DESELECTED), else -1.
void post_control_event(tk::win w, int32_t type, int32_t id, int32_t pending_key = -1);
// Removes every record; keypress_count 0 (machine start).
void clear_event_queue();
// Removes the record at position i of the queue, keeping keypress_count right.
void event_queue_erase(size_t i);
// Position of the oldest plain keystroke (KEYPRESS with subject 0), or -1.
long event_queue_find_key();

// The poll stack: saved values of the interpreter's poll_events flag (at most 1000;
// a push onto a full stack is dropped, a pop from an empty one yields 0).
void poll_events_push();
void poll_events_pop();

// The keyboard translation hook: installs (on) or removes it.
void key_hook_set(bool on);
// The hook's code for a key (a key_code or character) with shift, or 0 when declined.
int32_t key_hook_code(int32_t key, bool shift);
