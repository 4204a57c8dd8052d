// The hook table through which the window event callback (graphics) reaches the
// kinds of interface objects (controls, text edits, menus) and the dialogs: each owner
// installs its hooks, so that neither side includes the other.
#pragma once
#include <cstdint>

#include "toolkit/toolkit.h"

// What the text-edit hooks answer about a mouse event.
enum { TXE_NONE = 0, TXE_TAKEN = 1, TXE_LEFT = 2 };

// Where the callback reaches controls, text edits, menus and dialogs; each hook is
// installed by its owner and may be null.
struct window_event_hooks {
  // Text edits of window n: a press inside the active text edit (TXE_TAKEN: the click
  // goes on to it), outside it (TXE_LEFT: it was deactivated), or none (TXE_NONE).
  int (*txe_mouse_down)(int32_t n, const tk::event& e) = nullptr;
  // A release: TXE_TAKEN when inside the active text edit (it posts its own record).
  int (*txe_mouse_up)(int32_t n, const tk::event& e) = nullptr;
  bool (*txe_active)(int32_t n) = nullptr;
  // A character: sets *textedit to the id the key is posted for as a TXE KEYPRESS (0
  // for a plain keystroke) and returns the result flag.
  long (*txe_char)(int32_t n, const tk::event& e, int32_t* textedit) = nullptr;
  bool (*txe_scroll_update)(tk::win w) = nullptr;
  void (*txe_process)(tk::win w, tk::event* e) = nullptr;
  void (*edit_finish)(int32_t control) = nullptr;        // fetches the edited text
  void (*control_event)(int32_t n, tk::win w, tk::event* e) = nullptr;
  void (*menubar_free)(int32_t n) = nullptr;
  // Whether window n's menu bar has an item with this tag (scripted menu commands).
  bool (*menu_has_tag)(int32_t n, int32_t tag) = nullptr;
  void (*dialog_timer)(tk::timer_id t) = nullptr;
};
extern window_event_hooks WEH;
