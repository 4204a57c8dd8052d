// The event queue: posting with the kind table, removal, the poll stack.
#include "winsys/event_queue.h"

#include <vector>

#include "winsys/window.h"
#include "vm/machine.h"

event_state EV;
// Both hooks stay null until their owners install them; without the selection hook a TXE KEYPRESS
// posts no selection records.
bool (*txe_selection_hook)(int32_t textedit, txe_selection* out) = nullptr;
bool (*object_is_live_hook)(int32_t id) = nullptr;

// ---------------------------------------------------------------- the kind table

namespace {

// Kind of each posted type (index), 0 for types that are never posted. Mouse downs and
// characters are decided by their payload (post_event).
constexpr int16_t KIND_OF[41] = {
    0, 0, EK_SELECT, EK_SIZE, EK_REFRESH, EK_HIDE, EK_SINGLE, EK_MOUSE_UP, EK_MOUSE_MOVE,
    EK_DOUBLE, EK_KEYPRESS, 0, 0, EK_MENU, 0, 0, 0, EK_QUIT, 0, 0,
    EK_CONTROL_SELECT, EK_CONTROL_DESELECTED,
    12, 14, 13, 15, 16, 18, 17, 19, EK_VSCROLL, EK_HSCROLL,   // 22 .. 31: scroll records
    EK_CONTROL_SINGLE, EK_CONTROL_DOUBLE, 0,
    EK_TXE_VSCROLL, EK_TXE_HSCROLL, EK_TXE_MOUSE, 0, 0, EK_SELECTION,
};

event_record& append(tk::win w, const tk::event& e, int16_t kind, int32_t subject) {
  event_record r;
  r.window = w;
  r.window_number = w == tk::NULL_WIN ? 0 : (int32_t)tk::win_get_data(w);   // NULL_WIN: the application
  r.kind = kind;
  r.subject = subject;
  r.event = e;
  // Serials grow with every append, selection records included, so they give the order of posting.
  r.serial = EV.next_serial++;
  EV.queue.push_back(r);
  // References into a deque survive push_back, so post_event can still mark this record after
  // appending the selection records behind it.
  return EV.queue.back();
}

bool is_keystroke(int16_t kind) { return kind == EK_KEYPRESS || kind == EK_TXE_KEYPRESS; }

}  // namespace

// ---------------------------------------------------------------- posting

void post_event(tk::win w, const tk::event& e, const post_info& info) {
  int32_t t = e.type;
  // Types outside 0 .. 40 or with a 0 table entry are dropped without a trace.
  if (t < 0 || t > 40 || KIND_OF[t] == 0) return;   // no other types are posted
  int16_t kind = KIND_OF[t];
  int32_t subject = 0;
  switch (t) {
    case tk::E_MOUSE_DOWN: kind = e.mouse.shift ? EK_EXTEND : EK_SINGLE; break;
    case tk::E_CHAR:
      // Without a text-edit id the character stays a plain KEYPRESS with subject 0.
      if (info.textedit) {
        kind = EK_TXE_KEYPRESS;
        subject = info.textedit;
      }
      break;
    case PT_CONTROL_SELECT: case PT_CONTROL_DESELECTED: case PT_CONTROL_SINGLE: case PT_CONTROL_DOUBLE:
      subject = e.user.id;
      break;
    case PT_TXE_VSCROLL: case PT_TXE_HSCROLL: case PT_TXE_MOUSE: case PT_SELECTION:
      subject = info.textedit;
      break;
    default:
      // PT_SCROLL_THUMB + 1 is 31, so all ten scroll records, 22 .. 31, take the scroll subject.
      if (t >= PT_SCROLL_LINE_UP && t <= PT_SCROLL_THUMB + 1) subject = info.scroll_subject;
  }
  event_record& r = append(w, e, kind, subject);
  if (t == PT_CONTROL_DESELECTED) r.extra = (int16_t)info.pending_key;
  if (!is_keystroke(kind)) return;
  // The count covers both keystroke kinds; event_queue_erase undoes it.
  ++EV.keypress_count;
  txe_selection s;
  if (kind != EK_TXE_KEYPRESS || !txe_selection_hook || !txe_selection_hook(subject, &s)) return;
  // An empty selection, with start equal to end on all three levels, adds nothing.
  if (s.start_par == s.end_par && s.start_line == s.end_line && s.start_char == s.end_char) return;
  r.selection_changed = 1;
  const int32_t pairs[3][2] = {{s.start_par, s.end_par}, {s.start_line, s.end_line},
                               {s.start_char, s.end_char}};
  // Three PT_SELECTION records follow the keystroke, for paragraph, line and then character, each
  // with the start in a and the end in b; a selection of characters 3 to 7 on one line gives the
  // pairs (p, p), (l, l), (3, 7).
  for (auto& p : pairs) {
    tk::event sel{};
    sel.type = PT_SELECTION;
    sel.user.a = p[0];
    sel.user.b = p[1];
    append(w, sel, EK_SELECTION, subject);
  }
}

// Only type and id are set; a type whose table entry is 0, such as PT_CONTROL, posts nothing.
void post_control_event(tk::win w, int32_t type, int32_t id, int32_t pending_key) {
  tk::event d{};
  d.type = type;
  d.user.id = id;
  post_info info;
  info.pending_key = pending_key;
  post_event(w, d, info);
}

void clear_event_queue() {
  EV.queue.clear();
  EV.keypress_count = 0;
}

void event_queue_erase(size_t i) {
  if (i >= EV.queue.size()) return;
  if (is_keystroke(EV.queue[i].kind) && EV.keypress_count > 0) --EV.keypress_count;
  EV.queue.erase(EV.queue.begin() + (long)i);
}

long event_queue_find_key() {
  for (size_t i = 0; i < EV.queue.size(); ++i)
    if (EV.queue[i].kind == EK_KEYPRESS && EV.queue[i].subject == 0) return (long)i;
  return -1;
}

// ---------------------------------------------------------------- the poll stack

// The stack itself is the window table's (winsys/window.h), shared with handler runs.
void poll_events_push() { poll_push(M.poll_events); }

void poll_events_pop() { M.poll_events = poll_pop(); }

// ---------------------------------------------------------------- keyboard translation hook

int32_t key_hook_code(int32_t key, bool shift) {
  switch (key) {
    case tk::K_TAB: return shift ? tk::K_BTAB : tk::K_TAB;
    case tk::K_BTAB: return tk::K_BTAB;
    case tk::K_ESC: case tk::K_HOME: case tk::K_UP: case tk::K_PGUP: case tk::K_LEFT:
    case tk::K_RIGHT: case tk::K_END: case tk::K_DOWN: case tk::K_PGDN: case tk::K_INS:
    case tk::K_DEL:
      return key;
    // Shifted F11 and F12 map to 391 and 392 rather than to an offset.
    case tk::K_F11: return shift ? 391 : tk::K_F11;
    case tk::K_F12: return shift ? 392 : tk::K_F12;
    default:
      // F1 .. F10 move up by 25 when shifted, so shifted K_F1 gives K_F1 + 25; any other key
      // returns 0, which declines it.
      if (key >= tk::K_F1 && key <= tk::K_F10) return key + (shift ? 25 : 0);
      return 0;
  }
}

namespace {

int key_hook(tk::key_info* k) {
  int32_t code = key_hook_code(k->key, k->shift != 0);
  // A declined key leaves k untouched; otherwise ch is replaced by the code.
  if (code == 0) return 0;
  k->ch = code;
  return 1;
}

}  // namespace

void key_hook_set(bool on) {
  if (on == EV.key_hook_on) return;
  tk::app_set_key_hook(on ? key_hook : nullptr);
  EV.key_hook_on = on;
}
