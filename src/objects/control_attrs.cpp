// SET and GET of control attributes: the core ones (objects/object_core.h), "control
// type" and "cid" for every control, and the attributes of each control type; a text
// edit's own attributes go to objects/textedit.h.
#include <algorithm>

#include "objects/control.h"
#include "objects/object_core.h"
#include "objects/textedit.h"
#include "vm/error.h"
#include "winsys/window.h"

namespace {

// ---------------------------------------------------------------- which type uses what

constexpr uint32_t T(int32_t type) { return 1u << (type - CT_PUSH); }
// T maps control types 12-23 to bits 0-11, so one mask per attribute lists the types that take it;
// for example, T(CT_RADIO) is 1 << 1.
constexpr uint32_t BUTTONS = T(CT_PUSH) | T(CT_RADIO) | T(CT_CHECK);
constexpr uint32_t BARS = T(CT_HSCROLL) | T(CT_VSCROLL);
constexpr uint32_t LISTS = T(CT_LISTBOX) | T(CT_LISTBUTTON) | T(CT_LISTEDIT);
constexpr uint32_t EDITS = T(CT_EDIT) | T(CT_LISTEDIT);

struct attr_use { int32_t attr; uint32_t types; };
// Each entry pairs an attribute number with the mask of control types that use it; an attribute
// not in the table is used by no type.
const attr_use kUses[] = {
    {14, BUTTONS}, {15, BUTTONS}, {16, BUTTONS | EDITS | T(CT_TEXT)}, {17, BUTTONS}, {18, BUTTONS},
    {19, BUTTONS | T(CT_TEXT)}, {20, EDITS}, {21, BARS}, {22, BARS}, {23, BARS}, {24, BARS},
    {25, BARS}, {56, BARS}, {59, BARS}, {26, T(CT_GROUPBOX)},
    {27, T(CT_EDIT) | T(CT_LISTBOX) | T(CT_LISTBUTTON)}, {36, T(CT_LISTBOX)}, {37, LISTS},
    {55, T(CT_EDIT)}, {66, BUTTONS},
};

// Raises -11223 unless control type `type` (12-22) has attribute a.
void check_use(int32_t type, int32_t a) {
  // The first entry with a matching attribute whose mask holds the type passes the check.
  for (const attr_use& u : kUses)
    if (u.attr == a && (u.types & T(type))) return;
  // Reached for an attribute absent from the table or listed without this type, such as 21 on a
  // push button.
  raise_error(OE_ATTR_NOT_USED);
}

// Folds any value to -1, 0 or 1, so state and default keep that range; for example, 5 gives 1 and
// -3 gives -1.
int16_t sign(int32_t v) { return (int16_t)(v > 0 ? 1 : v < 0 ? -1 : 0); }

// Attribute 21-25, 56, 59 -> the scroll record's field.
scroll_field bar_field(int32_t a) {
  switch (a) {
    case 21: return SB_SINGLE;
    case 22: return SB_PAGE;
    case 23: return SB_POSITION;
    case 24: return SB_START;
    case 25: return SB_END;
    case 56: return SB_PROPORTION;
    // Attribute 59 ends here; check_use has already let only the bar attributes reach this switch.
    default: return SB_TEXTEDIT;
  }
}

// ---------------------------------------------------------------- core hooks

void on_sensitive(object_entry& e, bool on) {
  control_record& k = control_of(e);
  if (k.type == CT_TEXTEDIT) return textedit_sensitive(e, *k.textedit, on);
  // A control whose type is still CT_NONE raises the control-type error here.
  if (k.type < CT_PUSH || k.type > CT_GROUPBOX) raise_error(OE_CONTROL_TYPE);
  if (tk::win c = live_control(k); c != tk::NULL_WIN) tk::ctl_set_enabled(c, on);
}

void on_moved(object_entry& e, const screen_rect&) {
  control_record& k = control_of(e);
  // An unrealised control has no toolkit control and no creation_rect to keep up.
  if (!control_realized(e)) return;
  // creation_rect is updated before the move, so a later control_relocate compares against the new
  // placement.
  k.creation_rect = core_placed_rect(e);
  if (k.type == CT_TEXTEDIT) return textedit_moved(e, *k.textedit);
  if (tk::win c = live_control(k); c != tk::NULL_WIN) tk::ctl_move(c, to_tk_rect(k.creation_rect));
}

const core_hooks kCore{on_sensitive, on_moved, nullptr};

// ---------------------------------------------------------------- SET

void set_state(obj_call& c, object_entry& e, control_record& k) {
  // The value is taken before the push-button test, so the argument is consumed even though a push
  // button keeps no state.
  int16_t v = sign(c.take_int());
  if (k.type == CT_PUSH) return;
  k.state = v;
  tk::win w = live_control(k);
  if (w == tk::NULL_WIN) return;
  // A radio button in a group is handed to control_check_radio, which makes it the group's checked
  // member instead of only checking this one.
  if (k.type == CT_RADIO && k.group) return control_check_radio(e);
  // Only state 1 shows as checked; -1 and 0 both show unchecked.
  tk::ctl_set_checked(w, k.state == 1);
}

void set_list(obj_call& c, control_record& k) {
  // A negative count is treated as no items.
  int32_t n = std::max(c.take_int(), 0);
  c.need(0, n);
  std::vector<std::string> items;
  items.reserve((size_t)n);
  for (int32_t i = 0; i < n; ++i) items.push_back(c.take_str());
  // The stored list is replaced only after every string has been taken.
  k.list = std::move(items);
  tk::win w = live_control(k);
  if (w == tk::NULL_WIN) return;
  tk::list_suspend(w);
  tk::list_clear(w);
  tk::list_add(w, -1, k.list);
  // Clearing dropped the toolkit's selection, so it is set again from the record; a list edit gets
  // none.
  if (k.type != CT_LISTEDIT) tk::list_set_sel(w, k.selected, true);
  tk::list_resume(w);
}

void set_selection(obj_call& c, control_record& k) {
  tk::win w = live_control(k);
  // An edit field's text selection (start, end) is not kept in the record, so it reaches the
  // screen only while the control exists.
  if (k.type == CT_EDIT) {
    c.need(2);
    int32_t start = c.take_int(), end = c.take_int();
    if (w != tk::NULL_WIN) tk::ctl_set_text_sel(w, start, end);
    return;
  }
  if (k.type == CT_LISTBUTTON) {
    k.selected = c.take_int();
    if (w != tk::NULL_WIN) tk::list_set_sel(w, k.selected, true);
    return;
  }
  c.need(2);
  // For a list box, a zero flag deselects index on the screen and leaves k.selected unchanged; for
  // example, (0, 3) only deselects item 3.
  int32_t flag = c.take_int(), index = c.take_int();
  if (flag) k.selected = index;
  if (w != tk::NULL_WIN) tk::list_set_sel(w, index, flag != 0);
}

void set_exit_char(obj_call& c, control_record& k) {
  int32_t ch = c.take_int();
  std::vector<int32_t>& s = k.exit_chars;
  // The vector only grows, so once it holds EXIT_CHAR_SLOTS entries, free or not, every further
  // SET raises.
  if ((int32_t)s.size() >= EXIT_CHAR_SLOTS) raise_error(OE_EXIT_CHARS);
  // A code of zero or more is added once, into the first free slot or a new one; a negative code
  // frees the slot holding its absolute value, so -13 frees 13.
  if (ch >= 0) {
    if (std::find(s.begin(), s.end(), ch) == s.end()) {
      auto slot = std::find(s.begin(), s.end(), -1);
      if (slot != s.end()) *slot = ch;
      else s.push_back(ch);
    }
  } else if (auto held = std::find(s.begin(), s.end(), -ch); held != s.end()) {
    *held = -1;
  }
  if (tk::win w = live_control(k); w != tk::NULL_WIN) {
    std::vector<int32_t> codes;
    // The toolkit receives only the held codes; free slots (-1) are left out.
    std::copy_if(s.begin(), s.end(), std::back_inserter(codes), [](int32_t v) { return v >= 0; });
    tk::ctl_set_exit_chars(w, codes);
  }
}

void set_text(std::string& field, obj_call& c, control_record& k) {
  field = c.take_str();
  // Both text and group-box titles reach the toolkit as the control's title.
  if (tk::win w = live_control(k); w != tk::NULL_WIN) tk::ctl_set_title(w, field.c_str());
}

void set_typed(obj_call& c, object_entry& e, control_record& k, int32_t a) {
  // The check comes first, so an attribute the type lacks raises before any value is taken.
  check_use(k.type, a);
  switch (a) {
    case 14: set_state(c, e, k); break;
    case 15:
      // The default is stored for every button type, but only a push button shows it on the
      // screen.
      k.def = sign(c.take_int());
      // A button already on the screen shows the change at once.
      if (k.type == CT_PUSH)
        if (tk::win w = live_control(k); w != tk::NULL_WIN) tk::ctl_set_default(w, k.def > 0);
      break;
    case 16: set_text(k.text, c, k); break;
    // Attributes 17 and 18 pass the check but take no value and change nothing.
    case 17: case 18: break;
    case 19: k.justify = c.take_int(); break;
    case 20:
      // An edit field given no string loses its format.
      if (k.type == CT_EDIT && c.string_count >= (int32_t)c.strs_in.size()) {
        k.has_format = false;
        k.format.clear();
        break;
      }
      k.format = c.take_str();
      k.has_format = true;
      break;
    case 21: case 22: case 23: case 24: case 25: case 56: case 59:
      scroll_set(k.scroll, bar_field(a), c.take_int(), live_control(k), tk::HVSCROLL);
      break;
    case 26: set_text(k.title, c, k); break;
    case 27: set_selection(c, k); break;
    case 36:
      // A mode outside 0-2 is consumed and ignored.
      if (int32_t v = c.take_int(); v >= 0 && v <= 2) k.selection_mode = v;
      break;
    case 37: set_list(c, k); break;
    case 55: set_exit_char(c, k); break;
    default: raise_error(OE_ATTR_NOT_USED);   // 66 "button group": read only
  }
}

// ---------------------------------------------------------------- GET

void get_selection(obj_call& c, control_record& k) {
  tk::win w = live_control(k);
  // Without a live control, only a count of zero is given.
  if (w == tk::NULL_WIN) return c.give_int(0);
  std::vector<int> sel = tk::list_get_sel(w);
  c.give_int((int32_t)sel.size());
  for (int i : sel) c.give_int(i);
}

void get_typed(obj_call& c, object_entry& e, control_record& k, int32_t a) {
  check_use(k.type, a);
  switch (a) {
    case 14: c.give_int(k.state); break;
    case 15: c.give_int(k.def); break;
    case 16:
      // The text is fetched first so that GET sees what the user typed.
      if (k.type == CT_EDIT || k.type == CT_LISTEDIT) control_fetch_text(e);
      c.give_str(k.text);
      break;
    case 17: case 18: break;
    case 19: c.give_int(k.justify); break;
    case 20: c.give_str(k.format); break;
    case 23:
      // The position is read back from a live bar because the user may have moved it; the other
      // bar fields come from the record.
      if (tk::win w = live_control(k); w != tk::NULL_WIN) k.scroll.position = tk::sbar_get_pos(w, tk::HVSCROLL);
      c.give_int(k.scroll.position);
      break;
    case 21: case 22: case 24: case 25: case 56: case 59: c.give_int(scroll_get(k.scroll, bar_field(a))); break;
    case 26: c.give_str(k.title); break;
    case 27:
      // An edit field accepts SET of the selection but raises on GET.
      if (k.type == CT_EDIT) raise_error(OE_ATTR_NOT_USED);
      get_selection(c, k);
      break;
    case 36: c.give_int(k.selection_mode); break;
    case 37:
      // The strings are given without a count, unlike SET, which takes one first.
      for (const std::string& s : k.list) c.give_str(s);
      break;
    case 55:
      for (int32_t ch : k.exit_chars)
        if (ch >= 0) c.give_int(ch);
      break;
    // The control's own radio group wins; otherwise the entry's group is given.
    case 66: c.give_int(k.group ? k.group : e.group); break;
  }
}

// Types 12-23 inclusive; CT_NONE counts as untyped.
bool typed(const control_record& k) { return k.type >= CT_PUSH && k.type <= CT_TEXTEDIT; }

}  // namespace

void control_set_type(object_entry& e, int32_t type) {
  if (type < CT_PUSH || type > CT_TEXTEDIT) raise_error(OE_CONTROL_TYPE);
  control_record& k = control_of(e);
  if (control_realized(e)) {
    // The toolkit control exists: its type cannot change any more.
    if (type != k.type) raise_error(OE_ATTR_NOT_USED);
    return;
  }
  // Leaving the text-edit type releases its record before the type changes; the fields of other
  // earlier types stay as they were.
  if (k.textedit && type != CT_TEXTEDIT) {
    textedit_release(e, k.textedit);
    k.textedit = nullptr;
  }
  k.type = type;
  switch (type) {
    case CT_HSCROLL: case CT_VSCROLL: {
      k.scroll = scroll_record{};
      k.scroll.position = 1;
      k.scroll.textedit = 0;
      int32_t height = e.rect.bottom - e.rect.top;
      int32_t line = e.window->font_metrics.line_height;
      // For example, height 100 with a line height of 16 gives a page of 6; otherwise the page
      // keeps the scroll_record default.
      if (type == CT_VSCROLL && height >= 1 && line > 0) k.scroll.page = height / line;
      break;
    }
    // Static text clears every flag bit of the entry.
    case CT_TEXT: e.flags = 0; break;
    case CT_TEXTEDIT:
      // A text edit that already has a record keeps it.
      if (!k.textedit) k.textedit = textedit_new();
      break;
    default: break;
  }
}

void control_fetch_text(object_entry& e) {
  control_record& k = control_of(e);
  tk::win w = live_control(k);
  if (w == tk::NULL_WIN) return;
  k.text = tk::ctl_get_title(w);
  // The limit counts bytes of the std::string; for example, a 1500-byte title keeps its first
  // 1024.
  if (k.text.size() > CONTROL_TEXT_MAX) k.text.resize(CONTROL_TEXT_MAX);
}

void control_set_attrs(obj_call& c, object_entry& e) {
  while (c.more_attrs()) {
    int32_t a = c.next_attr(CAT_CONTROL);
    // The record is looked up again for each attribute, after a possible type change.
    control_record& k = control_of(e);
    if (a <= CORE_ATTR_LAST) core_attr_set(c, e, a, kCore);
    else if (a == 12) control_set_type(e, c.take_int());
    else if (a == 13 || !typed(k)) continue;   // "cid" takes nothing; untyped: ignored
    else if (k.type == CT_TEXTEDIT) {
      // Text-edit attributes that textedit_set does not handle raise here.
      if (!textedit_set(c, e, *k.textedit, a)) raise_error(OE_ATTR_NOT_USED);
    } else {
      set_typed(c, e, k, a);
    }
  }
}

void control_get_attrs(obj_call& c, object_entry& e) {
  while (c.more_attrs()) {
    int32_t a = c.next_attr(CAT_CONTROL);
    control_record& k = control_of(e);
    // Type and cid answer even for an untyped control; any other attribute of an untyped control
    // gives nothing.
    if (a <= CORE_ATTR_LAST) core_attr_get(c, e, a);
    else if (a == 12) c.give_int(k.type);
    else if (a == 13) c.give_int(k.cid);
    else if (!typed(k)) continue;
    else if (k.type == CT_TEXTEDIT) {
      if (!textedit_get(c, e, *k.textedit, a)) raise_error(OE_ATTR_NOT_USED);
    } else {
      get_typed(c, e, k, a);
    }
  }
}
