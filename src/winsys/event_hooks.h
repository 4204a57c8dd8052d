// The hooks through which the window event callback (graphics) reaches the interface
// objects (controls, text edits, menus, dialogs), and the state both sides share. The
// callback lives above this folder, the objects beside it: neither includes the other,
// each includes this.
#pragma once
#include <cstdint>

#include "toolkit/toolkit.h"

// 1 while destroying the default window with events off ends the application; the
// window-system shutdown clears it while it closes every window.
extern int16_t close_ends_app;
// Id of the edit control whose text is being edited, or -1.
extern int32_t focused_edit;
// Set by the text-edit code while it changes an object (updates are then ignored).
extern int16_t tx_busy;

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

// Runs a burst of the program while the toolkit tracks a scroll bar (the poll flag
// saved and cleared meanwhile): window bars and scroll-bar controls.
void scroll_burst();
