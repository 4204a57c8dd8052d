// DIALOG_BOX (slot 463): modal dialogs laid out from the dialog metrics.
//
// Type 1 message dialog (lines, up to four buttons, labelled edit fields), 2 and 3 the
// open and save file dialogs, 4 the list dialog, 5 the open dialog with the program's
// own buttons, 6 the font dialog. The sixteen operands are read first; the dialog's
// state is machine-wide (one dialog at a time) and reused by the next call.
#include "graphics/dialog.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "graphics/console_dialog.h"
#include "graphics/input.h"
#include "vm/array_util.h"
#include "graphics/startup.h"
#include "winsys/window.h"
#include "vm/bif.h"
#include "vm/error.h"
#include "vm/text.h"
#include "vm/machine.h"
#include "vm/paths.h"

tk::dlg_idle_hook dialog_input_hook = nullptr;
void (*dialog_end_of_input)() = nullptr;

namespace {

enum : int32_t {
  ERR_ATTR_NOT_USED = -11223,
  ERR_NOT_ENOUGH_VALUES = -11273,
  ERR_NO_BUTTONS = -11300,
  ERR_BAD_DIALOG = -11301,
};
constexpr int32_t LIST_ID = 99;
constexpr size_t EDIT_BUFFER = 1024;

// ---------------------------------------------------------------- dialog state

struct dialog_state {
  int16_t pressed = 0;         // button that ended the dialog (0: time-out, double click)
  int16_t focus_button = 1;
  int16_t focus_field = 0;
  int32_t timeout = 0;         // seconds
  tk::timer_id timer = 0;
  std::vector<std::string> edit_text;
  std::vector<std::string> list_items;
  int32_t selection = 0;       // 0-based
  bool has_selection_array = false;
  std::vector<int32_t> selection_array;   // 1-based item numbers
  int32_t edit_count = 0;
};
dialog_state D;

// ---------------------------------------------------------------- operands

std::vector<std::string> read_str_array(maddr holder) {
  std::vector<std::string> out;
  array_block* a = AB(mrd32(holder));
  if (!a) return out;
  string_slot* e = (string_slot*)array_elems(a);
  for (int32_t i = 0; i < a->count; ++i) {
    const string_body* b = slot_body(&e[i]);
    out.emplace_back(text_of(b));
  }
  return out;
}

std::string first_of(maddr holder) {
  std::vector<std::string> v = read_str_array(holder);
  return v.empty() ? std::string() : v[0];
}

// Element i (0-based) of a string array, when it exists.
void set_str_elem(maddr holder, int32_t i, const std::string& text) {
  array_block* a = AB(mrd32(holder));
  if (!a || i >= a->count) return;
  slot_set_bytes(&((string_slot*)array_elems(a))[i], text.data(), (int32_t)text.size());
}

// Makes a one-dimensional array hold exactly count elements.
void resize_array(maddr holder, int32_t count) {
  array_set_count(holder, count);
  array_block* a = AB(mrd32(holder));
  if (a->dims == 1) a->bounds[1] = count;
}

struct operands {
  int32_t left, right, bottom, top;
  maddr options, values;
  int32_t type;
  std::string title;
  maddr s9, s10, s11, s12;
  num_cell* c13;
  int32_t n14, timeout;
  num_cell* result;
};

operands read_operands() {
  operands o;
  o.left = fetch_int();
  o.right = fetch_int();
  o.bottom = fetch_int();
  o.top = fetch_int();
  o.options = fetch_str_array();
  o.values = fetch_num_array();
  o.type = fetch_int();
  const string_body* t = fetch_str();
  o.title = text_of(t);
  o.s9 = fetch_str_array();
  o.s10 = fetch_str_array();
  o.s11 = fetch_str_array();
  o.s12 = fetch_str_array();
  o.c13 = fetch_num();
  o.n14 = fetch_int();
  o.timeout = fetch_int();
  o.result = fetch_num();
  return o;
}

// ---------------------------------------------------------------- options

struct options {
  bool has_maxlength = false;
  int32_t maxlength = 0;
  int32_t message_justify = 0;   // 0 left, 1 centred, 2 right
  int32_t button_justify = 1;
  bool multiple = false;
  bool has_selections = false;
  std::vector<int32_t> selections;
  tk::font font = nullptr;
  ~options() { if (font) tk::font_destroy(font); }
};

// Style words, searched in lower case: italic 2, bold 1, underline 16, strikeout 512.
uint32_t style_of(std::string words) {
  for (char& c : words) c = (char)tolower((unsigned char)c);
  uint32_t s = 0;
  if (words.find("italic") != std::string::npos) s |= tk::FS_ITALIC;
  if (words.find("bold") != std::string::npos) s |= tk::FS_BOLD;
  if (words.find("underline") != std::string::npos) s |= tk::FS_UNDERLINE;
  if (words.find("strikeout") != std::string::npos) s |= tk::FS_STRIKEOUT;
  return s;
}

std::string words_of(uint32_t style) {
  std::string w;
  if (style & tk::FS_ITALIC) w += "Italic ";
  if (style & tk::FS_BOLD) w += "Bold ";
  if (style & tk::FS_UNDERLINE) w += "Underline ";
  if (style & tk::FS_STRIKEOUT) w += "Strikeout ";
  if (w.empty()) w = "Plain ";
  w.pop_back();
  return w;
}

void read_options(const operands& op, options& o) {
  std::vector<std::string> words = read_str_array(op.options);
  array_block* va = AB(mrd32(op.values));
  int32_t nvalues = va ? va->count : 0;
  num_cell* values = va ? (num_cell*)array_elems(va) : nullptr;
  int32_t vi = 0;
  auto value = [&]() {
    if (vi >= nvalues) raise_error(ERR_NOT_ENOUGH_VALUES);
    return num_to_int_arg(&values[vi++]);
  };
  for (size_t i = 0; i < words.size(); ++i) {
    std::string w = words[i];
    for (char& c : w) c = (char)toupper((unsigned char)c);
    bool list = op.type == 4;
    if (w == "MAXLENGTH") {
      o.has_maxlength = true;
      o.maxlength = value();
    } else if (w == "MESSAGE JUSTIFY") {
      int32_t v = value();
      o.message_justify = v >= 0 && v <= 2 ? v : 0;
    } else if (w == "BUTTON JUSTIFY" && !list) {
      int32_t v = value();
      o.button_justify = v >= 0 && v <= 3 ? v : 1;
    } else if (w == "MULTIPLE" && list) {
      o.multiple = true;
    } else if (w == "SELECTIONS" && list && o.multiple) {
      int32_t n = value();
      o.has_selections = true;
      for (int32_t k = 0; k < n; ++k) o.selections.push_back(value());
    } else if (w == "FONT") {
      if (i + 2 >= words.size()) raise_error(ERR_NOT_ENOUGH_VALUES);
      if (o.font) tk::font_destroy(o.font);
      o.font = tk::font_create();
      tk::font_set_family(o.font, words[i + 1].c_str());
      tk::font_set_style(o.font, style_of(words[i + 2]));
      i += 2;
      if (vi >= nvalues) {
        tk::font_destroy(o.font);
        o.font = nullptr;
        raise_error(ERR_NOT_ENOUGH_VALUES);
      }
      tk::font_set_size(o.font, value());
    } else {
      raise_error(ERR_ATTR_NOT_USED);
    }
  }
}

// ---------------------------------------------------------------- layout

// Cuts message elements into lines that fit: at a space or a punctuation character
// before the first character that does not fit; a word longer than a line is cut where
// the line ends. fits(text) tells whether a line of that text fits.
template <class Fits>
std::vector<std::string> wrap_lines(const std::vector<std::string>& elems, Fits fits) {
  std::vector<std::string> out;
  for (std::string rest : elems) {
    while (!rest.empty() && !fits(rest)) {
      // The longest prefix that fits (at least one character), found by halving.
      size_t lo = 1, hi = rest.size() - 1;
      while (lo < hi) {
        size_t mid = lo + (hi - lo + 1) / 2;
        if (fits(rest.substr(0, mid))) lo = mid;
        else hi = mid - 1;
      }
      size_t cut = 0;
      for (size_t k = lo; k-- > 0;)
        if (rest[k] == ' ' || ispunct((unsigned char)rest[k])) {
          cut = k + 1;
          break;
        }
      if (cut == 0) cut = lo;
      out.push_back(rest.substr(0, cut));
      size_t skip = cut;
      while (skip < rest.size() && rest[skip] == ' ') ++skip;
      rest = rest.substr(skip);
    }
    out.push_back(rest);
  }
  return out;
}

// Width in pixels of text as the dialog's static text shows it.
int32_t text_px(const options& o, const std::string& text) {
  return tk::font_text_width(o.font, text.data(), (int)text.size());
}

uint32_t justify_flag(int32_t j) { return j == 1 ? tk::CTL_CENTER : j == 2 ? tk::CTL_RIGHT : tk::CTL_LEFT; }

struct frame { int32_t left, top, W, H; };

// The area a dialog is centred over: the program's active window, else the current
// window once it is shown, else the whole screen.
screen_rect centring_area(int32_t screen_w, int32_t screen_h) {
  auto shown = [](int32_t n) {
    return n >= 0 && n < (int32_t)std::size(window_table) && window_table[n].has_toolkit_window() &&
           window_table[n].shown_state == 1;
  };
  int32_t n = window_number_of(tk::win_get_focus_topwin());
  if (!shown(n)) n = current_window;
  if (shown(n)) return window_table[n].client_rect_on_screen;
  screen_rect s{};
  s.right = (int16_t)std::min(screen_w, 32767);
  s.bottom = (int16_t)std::min(screen_h, 32767);
  return s;
}

// Dialog rectangle in screen pixels: given edges, or the preferred size P limited by
// the screen, centred over the active window and kept on the screen.
frame place(const operands& op, int32_t P, int32_t preferred_h) {
  int32_t screen_w = (int32_t)tk::win_get_attr(tk::NULL_WIN, tk::ATTR_SCREEN_WIDTH);
  int32_t screen_h = (int32_t)tk::win_get_attr(tk::NULL_WIN, tk::ATTR_SCREEN_HEIGHT);
  const screen_rect c = centring_area(screen_w, screen_h);
  frame f{};
  if (op.right != -1) {
    f.W = op.right - op.left + 1;
    f.left = op.left;
  } else {
    int32_t room = op.left == -1 ? screen_w - 10 : screen_w - op.left - 10;
    f.W = P < room ? P : room;
    f.left = op.left == -1 ? std::max(10, (c.right - c.left) / 2 - f.W / 2) + c.left : op.left;
    if (op.left == -1) f.left = std::max(0, std::min(f.left, screen_w - f.W));
  }
  if (op.bottom != -1) {
    f.H = op.bottom - op.top + 1;
    f.top = op.top;
  } else {
    int32_t room = op.top == -1 ? screen_h - 10 : screen_h - op.top - 10;
    f.H = preferred_h < room ? preferred_h : room;
    f.top = op.top == -1 ? std::max(10, (c.bottom - c.top) / 2 - f.H / 2) + c.top : op.top;
    if (op.top == -1) f.top = std::max(0, std::min(f.top, screen_h - f.H));
  }
  return f;
}

tk::win_def item(int32_t type, int left, int top, int right, int bottom, const std::string& text,
                 int32_t id, uint32_t flags) {
  tk::win_def d;
  d.type = type;
  d.r = tk::rect_set(left, top, right, bottom);
  d.title = text;
  d.ctl_id = id;
  d.ctl_flags = flags;
  return d;
}

std::string dialog_title(const std::string& title) {
  std::string t = title.empty() ? window_table[0].title : title;
  return t.substr(0, 128);
}

// ---------------------------------------------------------------- running

void collect_selection(tk::win dlg) {
  tk::win l = tk::win_get_ctl(dlg, LIST_ID);
  if (l == tk::NULL_WIN) return;
  std::vector<int> sel = tk::list_get_sel(l);
  if (D.has_selection_array) {
    D.selection_array.clear();
    for (int i : sel) D.selection_array.push_back(i + 1);
  } else {
    D.selection = sel.empty() ? -1 : sel[0];
  }
}

void read_edit_fields(tk::win dlg) {
  for (int32_t k = 1; k <= D.edit_count; ++k) {
    tk::win e = tk::win_get_ctl(dlg, k + 4);
    if (e == tk::NULL_WIN) continue;
    std::string t = tk::ctl_get_title(e);
    if (t.size() > EDIT_BUFFER) t.resize(EDIT_BUFFER);
    D.edit_text[(size_t)k - 1] = t;
  }
}

void end_dialog(tk::win dlg, int16_t pressed) {
  D.pressed = pressed;
  collect_selection(dlg);
  read_edit_fields(dlg);
  if (D.timer) tk::timer_destroy(D.timer);
  D.timer = 0;
  tk::win_destroy(dlg);
}

long dialog_callback(tk::win dlg, tk::event* e) {
  switch (e->type) {
    case tk::E_CREATE: {
      tk::win field = tk::win_get_ctl(dlg, D.focus_field + 4);
      if (field != tk::NULL_WIN && tk::win_get_type(field) == tk::WC_EDIT) {
        tk::ctl_set_focus(field);
        tk::ctl_set_text_sel(field, 0, 32767);
      } else if (tk::win b = tk::win_get_ctl(dlg, D.focus_button); b != tk::NULL_WIN) {
        tk::ctl_set_focus(b);
      }
      if (tk::win l = tk::win_get_ctl(dlg, LIST_ID); l != tk::NULL_WIN) {
        tk::list_suspend(l);
        tk::list_add(l, -1, D.list_items);
        if (D.has_selection_array)
          for (int32_t n : D.selection_array) tk::list_set_sel(l, n - 1, true);
        else
          tk::list_set_sel(l, D.selection, true);
        tk::list_resume(l);
      }
      if (D.timeout > 0) D.timer = tk::timer_create(dlg, D.timeout * 1000);
      break;
    }
    case tk::E_CONTROL: {
      int32_t id = e->ctl.id;
      if (id >= 1 && id <= 4) {
        end_dialog(dlg, (int16_t)id);
      } else if (id == LIST_ID) {
        if (e->ctl.action == tk::CA_DOUBLE) end_dialog(dlg, 0);
      } else if (id >= 5 && e->ctl.action == tk::CA_FOCUS_IN) {
        D.focus_field = (int16_t)(id - 4);
      }
      break;
    }
    case tk::E_TIMER:
      if (e->timer.id == D.timer) {
        tk::timer_destroy(D.timer);
        D.timer = 0;
        end_dialog(dlg, 0);
      }
      break;
    case tk::E_CLOSE: end_dialog(dlg, 0); break;
    default: break;
  }
  return 0;
}

// While a dialog waits: scripted input acts; a headless run without a script ends
// (the end of input). With KORVIN_SNAPSHOT_DIR set, each dialog is photographed once.
tk::win photographed = tk::NULL_WIN;
int snapshot_count = 0;

void dialog_idle(tk::win dlg) {
  if (dlg != photographed) {
    photographed = dlg;
    if (const char* dir = getenv("KORVIN_SNAPSHOT_DIR"); dir && *dir) {
      std::string path = std::string(dir) + "/dialog-" + std::to_string(++snapshot_count) + ".png";
      if (!tk::win_save_png(dlg, path.c_str())) tk::debug_printf("snapshot failed: %s", printable_text(path).c_str());
    }
  }
  if (dialog_input_hook) {
    dialog_input_hook(dlg);
    return;
  }
  if (!tk::app_is_headless()) return;
  if (dialog_end_of_input) dialog_end_of_input();
  tk::app_destroy();
}

// Runs a defined dialog with the machine's idle hook; the window that had the focus
// before gets it back.
void run_defined(const std::vector<tk::win_def>& items, tk::font f) {
  tk::dlg_set_idle_hook(dialog_idle);
  tk::win made = tk::dlg_create_def(items, dialog_callback, 0, f);
  D.timeout = 0;
  if (made == tk::NULL_WIN) D.pressed = 0;
}

// A headless run without a script answers a message dialog with a single button at
// once: its text goes to standard error as a note's does.
bool answered_at_once(const std::vector<std::string>& lines, size_t buttons) {
  if (dialog_input_hook || !tk::app_is_headless() || buttons != 1) return false;
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  tk::dlg_note(text.c_str());
  return true;
}

std::vector<std::string> message_lines(const operands& op, const options& o, int32_t W) {
  std::vector<std::string> elems = read_str_array(op.s9);
  if (!o.has_maxlength) return elems;
  int32_t width = W - 2 * DLG.margin;
  if (o.maxlength > 0) return elems;   // a fixed line width; no wrapping
  // Lines are cut where the text reaches the width it is shown in (measured in the
  // dialog's font), with room for the control's frame.
  int32_t room = width - DLG.char_width;
  return wrap_lines(elems, [&](const std::string& t) { return text_px(o, t) <= room; });
}

// The dialog itself and its message lines: the first items of a message or list dialog.
std::vector<tk::win_def> dialog_head(const operands& op, const options& o, const frame& f,
                                     const std::vector<std::string>& lines) {
  const int32_t mg = DLG.margin, th = DLG.text_height, vm = DLG.vmargin;
  std::vector<tk::win_def> items;
  tk::win_def dlg;
  dlg.r = tk::rect_set(f.left, f.top, f.left + f.W, f.top + f.H);
  dlg.title = dialog_title(op.title);
  items.push_back(dlg);
  for (int32_t i = 1; i <= (int32_t)lines.size(); ++i)
    items.push_back(item(tk::WC_TEXT, mg, vm + (i - 1) * th, mg + f.W - 2 * mg, vm + i * th,
                         lines[(size_t)i - 1], 100 + i, justify_flag(o.message_justify)));
  return items;
}

// At most four buttons show; the default one (operand 14) takes the focus when no
// edit field does.
size_t shown_buttons(const operands& op, const std::vector<std::string>& captions) {
  size_t shown = std::min<size_t>(4, captions.size());
  if (op.n14 >= 1 && op.n14 <= (int32_t)shown) D.focus_button = (int16_t)op.n14;
  return shown;
}

// ---------------------------------------------------------------- the six types

void message_dialog(const operands& op, const options& o) {
  std::vector<std::string> captions = read_str_array(op.s10);
  if (captions.empty()) raise_error(ERR_NO_BUTTONS);
  std::vector<std::string> labels = read_str_array(op.s11);
  std::vector<std::string> texts = read_str_array(op.s12);
  const int32_t cw = DLG.char_width, mg = DLG.margin, bw = DLG.button_width, bh = DLG.button_height;
  const int32_t th = DLG.text_height, vm = DLG.vmargin, eh = DLG.edit_height;
  int32_t P = std::max(60 * cw, 5 * mg + 4 * bw);
  // The height needs the line count, which needs the width: place horizontally first.
  frame f = place(op, P, 0);
  std::vector<std::string> lines = message_lines(op, o, f.W);
  int32_t L = (int32_t)lines.size();
  int32_t fields = (int32_t)std::max(labels.size(), texts.size());
  // Without a width of its own the dialog is as wide as its content needs, at most the
  // preferred width: its lines, its buttons, its labels (a quarter of the width) and
  // fields wide enough to type in.
  if (op.right == -1) {
    int32_t n = (int32_t)std::min<size_t>(4, captions.size());
    int32_t need = std::max(24 * cw, n * bw + (n + 1) * mg);
    for (const std::string& line : lines) need = std::max(need, text_px(o, line) + 2 * mg + cw);
    if (fields) need = std::max(need, 40 * cw);
    for (const std::string& label : labels) need = std::max(need, 4 * (text_px(o, label) + mg));
    P = std::min(need, f.W);
  }
  int32_t Hp = 3 * vm + bh + L * th + (fields ? fields * eh + 2 * vm : 0);
  f = place(op, P, Hp);
  const int32_t W = f.W, H = f.H;

  D.edit_count = (int32_t)texts.size();
  D.edit_text.assign(texts.size(), std::string());
  for (size_t k = 0; k < texts.size(); ++k) D.edit_text[k] = texts[k].substr(0, EDIT_BUFFER);
  D.focus_field = (int16_t)num_to_int_arg(op.c13);
  D.timeout = op.timeout;
  D.has_selection_array = false;
  D.list_items.clear();

  size_t shown = shown_buttons(op, captions);
  if (input_from == INPUT_CONSOLE) {
    std::vector<std::string> buttons(captions.begin(), captions.begin() + (long)shown);
    int32_t def = op.n14 >= 1 && op.n14 <= (int32_t)shown ? op.n14 : 0;
    D.pressed = console_message(dialog_title(op.title), lines, buttons, def, labels, D.edit_text, &D.focus_field,
                                D.timeout);
    D.timeout = 0;
  } else if (answered_at_once(lines, captions.size())) {
    D.pressed = 1;
  } else {
    std::vector<tk::win_def> items = dialog_head(op, o, f, lines);
    int32_t n = (int32_t)shown, x0 = mg;
    if (o.button_justify == 1 || o.button_justify == 3) x0 = W / 2 - (bw * n + mg * (n - 1)) / 2;
    else if (o.button_justify == 2) x0 = W - (bw * n + mg * n);
    for (int32_t j = 1; j <= n; ++j) {
      int32_t left = x0 + (j - 1) * (bw + mg);
      uint32_t flags = tk::CTL_CENTER | (j == op.n14 ? (uint32_t)tk::CTL_DEFAULT : 0u);
      items.push_back(item(tk::WC_PUSHBUTTON, left, H - vm - bh, left + bw, H - vm, captions[(size_t)j - 1], j, flags));
    }
    for (size_t k = 0; k < labels.size(); ++k) {
      int32_t top = (int32_t)k * eh + L * th + DLG.label_offset + 2 * vm;
      items.push_back(item(tk::WC_TEXT, mg, top, W / 4, top + th, labels[k], 200 + (int32_t)k, tk::CTL_RIGHT));
    }
    for (size_t k = 0; k < texts.size(); ++k) {
      int32_t top = L * th + 2 * vm + (int32_t)k * eh;
      items.push_back(item(tk::WC_EDIT, W / 4 + mg, top, W - mg, top + eh, D.edit_text[k], (int32_t)k + 5, tk::CTL_LEFT));
    }
    run_defined(items, o.font);
  }
  for (size_t k = 0; k < D.edit_text.size(); ++k) set_str_elem(op.s12, (int32_t)k, D.edit_text[k]);
  num_set_int(op.result, D.pressed);
  num_set_int(op.c13, D.focus_field);
}

void list_dialog(const operands& op, const options& o) {
  std::vector<std::string> captions = read_str_array(op.s10);
  const int32_t cw = DLG.char_width, mg = DLG.margin, bw = DLG.button_width, bh = DLG.button_height;
  const int32_t th = DLG.text_height, vm = DLG.vmargin;
  int32_t P = std::max(60 * cw, 36 * cw + bw + 3 * mg);
  std::vector<std::string> elems = read_str_array(op.s9);
  frame f = place(op, P, 3 * vm + ((int32_t)elems.size() + 10) * th);
  std::vector<std::string> lines = message_lines(op, o, f.W);
  const int32_t W = f.W, H = f.H, L = (int32_t)lines.size();

  D.list_items = read_str_array(op.s11);
  int32_t start = num_to_int_arg(op.c13);
  D.selection = start > 1 ? start - 1 : 0;
  D.has_selection_array = o.has_selections;
  D.selection_array = o.selections;
  D.timeout = op.timeout;
  D.edit_count = 0;
  D.edit_text.clear();
  size_t shown = shown_buttons(op, captions);
  std::vector<tk::win_def> items = dialog_head(op, o, f, lines);
  for (int32_t j = 1; j <= (int32_t)shown; ++j) {
    int32_t top = H - (vm + bh) * (5 - j);
    uint32_t flags = tk::CTL_CENTER | (j == op.n14 ? (uint32_t)tk::CTL_DEFAULT : 0u);
    items.push_back(item(tk::WC_PUSHBUTTON, W - mg - bw, top, W - mg, top + bh, captions[(size_t)j - 1], j, flags));
  }
  items.push_back(item(tk::WC_LISTBOX, mg, L * th + 2 * vm, mg + 36 * cw, H - vm, "", LIST_ID,
                       o.multiple ? (uint32_t)tk::CTL_LIST_MULTIPLE : 0u));
  // A multiple-choice list without "SELECTIONS" still reports what was chosen.
  if (o.multiple) D.has_selection_array = true;
  if (input_from == INPUT_CONSOLE) {
    std::vector<std::string> buttons(captions.begin(), captions.begin() + (long)shown);
    int32_t def = op.n14 >= 1 && op.n14 <= (int32_t)shown ? op.n14 : 0;
    D.pressed = console_list(dialog_title(op.title), lines, D.list_items, buttons, def, &D.selection, o.multiple,
                             &D.selection_array, D.timeout);
    D.timeout = 0;
  } else {
    run_defined(items, o.font);
  }

  std::string chosen = D.selection >= 0 && D.selection < (int32_t)D.list_items.size()
                           ? D.list_items[(size_t)D.selection] : std::string();
  resize_array(op.s12, 1);
  set_str_elem(op.s12, 0, chosen);
  if (!o.multiple) {
    num_set_int(op.c13, D.selection + 1);
  } else {
    num_set_int(op.c13, 0);
    resize_array(op.values, (int32_t)D.selection_array.size() + 1);
    num_cell* v = (num_cell*)array_elems(AB(mrd32(op.values)));
    num_set_int(&v[0], (int32_t)D.selection_array.size());
    for (size_t i = 0; i < D.selection_array.size(); ++i) num_set_int(&v[i + 1], D.selection_array[i]);
  }
  if (D.pressed == 0) D.pressed = (int16_t)op.n14;
  num_set_int(op.result, D.pressed);
}

// The name part after the last separator; the rest is the directory.
void split_path(const std::string& path, std::string* dir, std::string* name) {
  size_t at = path.find_last_of("/\\");
  if (at == std::string::npos) {
    dir->clear();
    *name = path;
  } else {
    *dir = path.substr(0, at == 0 ? 1 : at);
    *name = path.substr(at + 1);
  }
}

// An open dialog's test of a chosen path: the file primitives' own look-up, which
// ignores case, finds an entry that is not a directory.
bool file_found(const std::string& path) {
  std::string host;
  if (paths::resolve_path(path, paths::name_case::keep, &host) != paths::ST_OK) return false;
  struct stat st;
  return stat(host.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

void file_dialog(const operands& op) {
  tk::file_spec fspec;
  fspec.exists = file_found;
  std::string ext = first_of(op.s9);
  if (!ext.empty()) {
    fspec.filters.push_back({"Files", "*." + ext});
    if (ext[0] != '*') fspec.filters.push_back({"All files", "*"});
  } else {
    fspec.filters.push_back({"All files", "*"});
  }
  maddr name_op = op.type == 5 ? op.s11 : op.s10;
  fspec.name = first_of(name_op);
  if (op.type == 5) {
    std::vector<std::string> captions = read_str_array(op.s10);
    std::vector<std::string> flags = read_str_array(op.s12);
    for (size_t i = 0; i < captions.size() && i < 4; ++i)
      fspec.buttons.push_back({captions[i], i < flags.size() && !flags[i].empty()});
  }
  std::string initial = fspec.name;
  bool ok;
  if (input_from == INPUT_CONSOLE) {
    ok = console_file(op.title, fspec, op.type == 3);
  } else {
    if (!dialog_input_hook && tk::app_is_headless()) dialog_idle(tk::NULL_WIN);   // waits for input
    tk::dlg_set_idle_hook(dialog_idle);
    ok = op.type == 3 ? tk::dlg_file_save(op.title.c_str(), fspec) : tk::dlg_file_open(op.title.c_str(), fspec);
  }
  int32_t result;
  if (op.type == 5) {
    result = fspec.pressed ? fspec.pressed : ok ? 1 : -1;
  } else {
    result = ok ? 1 : 0;
  }
  std::string out = ok ? fspec.name : initial;
  if (ok && op.n14 != 0) {
    std::string dir, name;
    split_path(fspec.name, &dir, &name);
    if (!dir.empty() && chdir(dir.c_str()) != 0) tk::debug_printf("set directory failed: %s", dir.c_str());
    out = name;
  }
  set_str_elem(name_op, 0, out);
  num_set_int(op.result, result);
}

void font_dialog(const operands& op) {
  tk::font f = tk::font_create();
  std::string family = first_of(op.s9);
  if (!family.empty()) tk::font_set_family(f, family.c_str());
  if (int32_t size = num_to_int_arg(op.c13); size != 0) tk::font_set_size(f, size);
  tk::font_set_style(f, style_of(first_of(op.s10)));
  bool ok;
  if (input_from == INPUT_CONSOLE) {
    std::string family = tk::font_get_family(f), style = words_of(tk::font_get_style(f));
    int32_t size = tk::font_get_size(f);
    ok = console_font(&family, &size, &style);
    tk::font_set_family(f, family.c_str());
    tk::font_set_size(f, size);
    tk::font_set_style(f, style_of(style));
  } else {
    if (!dialog_input_hook && tk::app_is_headless()) dialog_idle(tk::NULL_WIN);
    tk::dlg_set_idle_hook(dialog_idle);
    ok = tk::dlg_font_sel(f);
  }
  set_str_elem(op.s9, 0, tk::font_get_family(f).substr(0, 128));
  set_str_elem(op.s10, 0, words_of(tk::font_get_style(f)));
  num_set_int(op.c13, tk::font_get_size(f));
  tk::font_destroy(f);
  num_set_int(op.result, ok ? 1 : 0);
}

}  // namespace

BIF(463, bif_dialog_box) {
  operands op = read_operands();
  tk::win had_focus = tk::win_get_focus_topwin();
  D.focus_button = 1;
  switch (op.type) {
    case 1: case 4: {
      options o;
      read_options(op, o);
      if (op.type == 1) message_dialog(op, o);
      else list_dialog(op, o);
      break;
    }
    case 2: case 3: case 5: file_dialog(op); break;
    case 6: font_dialog(op); break;
    default: raise_error(ERR_BAD_DIALOG);
  }
  int32_t n = window_number_of(had_focus);
  if (n >= 0 && window_table[n].shown_state == 1) {
    tk::win_raise(had_focus);
    tk::win_set_focus(had_focus);
  }
}
