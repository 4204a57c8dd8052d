// Controls: the native gadgets of a window (push buttons, radio buttons, check boxes,
// scroll bars, edit fields, static text, list boxes, list buttons, list edits, group
// boxes; text-edit objects are control type 23, objects/textedit.h) and the groups
// that gather them. A control is an object_entry of kind KIND_CONTROL whose record is
// a control_record; it exists in the toolkit from its first SHOW on.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/toolkit.h"
#include "winsys/object.h"

struct textedit_record;

// Control types: the "control type" attribute, also the toolkit's window type.
enum control_type : int32_t {
  CT_NONE = -1, CT_PUSH = 12, CT_RADIO = 13, CT_CHECK = 14, CT_HSCROLL = 15, CT_VSCROLL = 16,
  CT_EDIT = 17, CT_TEXT = 18, CT_LISTBOX = 19, CT_LISTBUTTON = 20, CT_LISTEDIT = 21,
  CT_GROUPBOX = 22, CT_TEXTEDIT = 23,
};

// Control error numbers besides the object table's.
enum : int32_t {
  OE_EXIT_CHARS = -11241,   // "Too many EXIT CHARS for Edit Field."
};

constexpr int32_t EXIT_CHAR_SLOTS = 10;
// The most characters read back from an edit field or list edit.
constexpr size_t CONTROL_TEXT_MAX = 1024;

// One control. The type area holds what the control's type keeps: the fields a type
// does not use stay at their zero values.
struct control_record {
  int32_t type = CT_NONE;
  tk::win parent = tk::NULL_WIN;       // the window's toolkit window, once created
  int32_t cid = 0;                     // control id: equals the object id
  tk::win control = tk::NULL_WIN;      // the toolkit control, once created
  screen_rect creation_rect;           // where it was last placed (relative edges applied)

  // --- type area ---
  std::string text;                    // 12-14, 17, 18, 21
  int32_t justify = 0;                 // 12-14, 18
  int16_t state = 0, def = 0;          // 12-14: -1, 0 or 1
  int32_t group = 0;                   // 12-14: the radio group's id, 0 none
  scroll_record scroll;                // 15, 16
  bool has_format = false;             // 17, 21
  std::string format;
  std::vector<int32_t> exit_chars;     // 17: slots, -1 free
  int32_t selection_mode = 0;          // 19: 0 single, 1 toggling, 2 extended
  std::vector<std::string> list;       // 19-21
  int32_t selected = 0;                // 19, 20
  std::string title;                   // 22
  textedit_record* textedit = nullptr; // 23
  bool editing = false;                // 17, 21: has the focus, its text not yet fetched
};

inline control_record& control_of(const object_entry& e) { return *static_cast<control_record*>(e.record); }
inline bool control_realized(const object_entry& e) { return (e.flags & OF_REALIZED) != 0; }
// The toolkit control of a realised control, found through its window: null when the
// window (and with it the control) is gone.
inline tk::win live_control(const control_record& k) {
  return k.parent > 0 && k.control != tk::NULL_WIN ? tk::win_get_ctl(k.parent, k.cid) : tk::NULL_WIN;
}
inline tk::rect to_tk_rect(const screen_rect& s) { return tk::rect{s.top, s.left, s.bottom, s.right}; }
// The control entry of an id, or null when the id names no control in use.
object_entry* control_entry(int32_t id);

// --- control_attrs.cpp: SET and GET of every control attribute ---
void control_set_attrs(obj_call& c, object_entry& e);
void control_get_attrs(obj_call& c, object_entry& e);
// SET "control type": the type with its defaults.
void control_set_type(object_entry& e, int32_t type);
// Reads an edit field's or list edit's text from the toolkit into the record (at
// most CONTROL_TEXT_MAX characters).
void control_fetch_text(object_entry& e);

// --- control.cpp: the methods ---
void control_show(object_entry& e);
void control_hide(object_entry& e);
void control_free(object_entry& e);
// "state" on a radio button of a group: it becomes the checked member.
void control_check_radio(object_entry& e);
// Places a relative control again after its window changed size (display-list
// replay): moved when its placed rectangle differs from creation_rect.
void control_relocate(object_entry& e);
// Orders the toolkit's Tab order of window r's controls by its focus order.
void control_apply_tab_order(window_record& r);

// The toolkit controls of a group's members in member order (null when not created).
std::vector<tk::win> group_controls(int32_t group);

// --- group.cpp ---
// The member ids of a group in the order added (none for an id that names no group).
std::vector<int32_t> group_members(int32_t group);
// Takes an object out of its group (the object is being freed).
void group_forget(int32_t group, int32_t id);
