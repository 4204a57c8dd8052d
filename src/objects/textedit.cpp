// Text-edit objects (control type 23): a multi-paragraph editor on the toolkit's text
// widget. Before SHOW the record holds the text (paragraphs separated by CR LF) and the
// selection; once shown the toolkit editor holds them. Keys reach the editor through
// the window event callback's hooks installed here, which apply the trap characters.
#include "objects/textedit.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "objects/font_attr.h"
#include "vm/error.h"
#include "vm/run.h"
#include "winsys/colors.h"
#include "winsys/event_queue.h"
#include "winsys/window.h"
#include "winsys/event_hooks.h"

// ---------------------------------------------------------------- the record

namespace {

// Flags of a text edit.
enum : int32_t {
  TF_BORDER = 1, TF_ACTIVE = 2, TF_AUTO = 4, TF_READONLY = 0x20, TF_WRAP = 0x40,
  TF_KEY_EVENTS = 0x80, TF_MOUSE_EVENTS = 0x100, TF_OVERTYPE = 0x200,
};

// Errors of text edits.
enum : int32_t {
  TE_NOT_TEXTEDIT = -11229,   // "TextEdit method passed to non-TextEdit object."
  TE_ADD_PAR = -11232,        // "Error adding paragraph."
  TE_PAR_TOO_LARGE = -11233,  // "Paragraph number is too large."
  TE_DEL_PAR = -11234,        // "Error deleting paragraph."
  TE_APPEND_PAR = -11235,     // "Error appending paragraph."
  TE_ACTIVE_UNSHOWN = -11242, // "Can't set ACTIVE until object is visible."
  TE_TRAP_FULL = -11250,      // "Too many trap chars for TextEdit."
  TE_COLOR = -11251,          // "Color must be >= 0."
  TE_GET_LINE_PAR = -11252,   // "Paragraph out of range for GET LINE."
  TE_GET_LINE_LINE = -11253,  // "Line out of range for GET LINE."
};

constexpr int TRAP_SLOTS = 20;

}  // namespace

struct textedit_record {
  int32_t id = 0;                    // the object's id once shown
  int32_t hscroll = 0, vscroll = 0;  // linked scroll-bar controls
  int32_t flags = TF_BORDER | TF_AUTO;
  int32_t margin = 0;
  int32_t trap_codes[TRAP_SLOTS];
  int32_t trap_count = 0;            // slots used, free ones included
  int16_t trap_actions[TRAP_SLOTS] = {};
  int16_t suspended = 0;
  int32_t char_limit = 0;
  int32_t colors[3] = {-1, -2, -1};  // fore, back, border
  int16_t color_set[3] = {};
  tk::win editor = tk::NULL_WIN;
  font_record font;
  int16_t sel[6] = {};               // start par, line, char; end par, line, char
  std::string text;                  // paragraphs separated by CR LF

  textedit_record() {
    std::fill(trap_codes, trap_codes + TRAP_SLOTS, -1);
    snprintf(font.family, sizeof font.family, "helvetica");
    font.size = 10;
  }
};

namespace {

// Every shown text edit by its toolkit editor: the window event callback names the
// editor, the event queue the object id.
std::unordered_map<tk::win, textedit_record*> shown_editors;

textedit_record* record_of_editor(tk::win w) {
  auto it = shown_editors.find(w);
  return it == shown_editors.end() ? nullptr : it->second;
}

textedit_record* record_of_id(int32_t id) {
  for (auto& [w, t] : shown_editors)
    if (t->id == id) return t;
  return nullptr;
}

// Forgets an editor the toolkit destroyed with its window: the object is then as
// never shown.
void check_editor(textedit_record& t) {
  if (!t.editor || tk::text_is_text(t.editor)) return;
  shown_editors.erase(t.editor);
  t.editor = tk::NULL_WIN;
}

window_record* window_of(const textedit_record& t) {
  object_entry* e = object_table.at(t.id);
  return e && e->in_use() ? e->window : nullptr;
}

tk::rect tk_rect(const screen_rect& r) { return tk::rect{r.top, r.left, r.bottom, r.right}; }

tk::rect widened(tk::rect r) {
  --r.top, --r.left, ++r.bottom, ++r.right;
  return r;
}

void invalidate(window_record* w, const tk::rect& r) {
  if (w && w->has_toolkit_window()) {
    tk::rect wide = widened(r);
    tk::draw_invalidate_rect(w->toolkit_window, &wide);
  }
}

// tx_busy for a scope: the program's own changes report no scrolling.
struct busy_scope {
  int16_t old = tx_busy;
  busy_scope() { tx_busy = 1; }
  ~busy_scope() { tx_busy = old; }
};

// Holds the editor suspended for a scope unless it was suspended already.
struct hold_scope {
  textedit_record& t;
  bool was;
  explicit hold_scope(textedit_record& r) : t(r), was(r.suspended != 0) {
    if (!was) tk::text_suspend(t.editor);
  }
  ~hold_scope() {
    if (was) return;
    busy_scope b;
    tk::text_resume(t.editor);
  }
};

void set_suspended(textedit_record& t, bool on) {
  if (on) tk::text_suspend(t.editor);
  else {
    busy_scope b;
    tk::text_resume(t.editor);
  }
  t.suspended = on ? 1 : 0;
}

void set_flag(textedit_record& t, int32_t bit, bool on) {
  if (on) t.flags |= bit;
  else t.flags &= ~bit;
}

// A flag with its toolkit attribute bit, set on the editor when there is one.
void set_flag_attr(textedit_record& t, int32_t bit, uint32_t attr, bool on) {
  set_flag(t, bit, on);
  if (!t.editor) return;
  uint32_t a = tk::text_get_attr(t.editor);
  tk::text_set_attr(t.editor, on ? a | attr : a & ~attr);
}

// ---------------------------------------------------------------- stored text

// A paragraph of the stored text: where it starts and how long it is.
struct span { size_t at, len; };

// The paragraphs of a stored text: split at each CR, the CR and the character after
// it dropped; an empty rest is no paragraph.
std::vector<span> stored_pars(const std::string& s) {
  std::vector<span> out;
  size_t at = 0;
  for (size_t cr; (cr = s.find('\r', at)) != std::string::npos; at = cr + 2) out.push_back({at, cr - at});
  if (at < s.size()) out.push_back({at, s.size() - at});
  return out;
}

// A stored text made into the text the editor takes, in place: paragraphs separated
// by '\n'.
void to_editor_text(std::string& s) {
  size_t out = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      s[out++] = '\n';
      ++i;
    } else {
      s[out++] = s[i];
    }
  }
  if (out > 0 && s[out - 1] == '\n') --out;
  s.resize(out);
}

int32_t cr_count(const std::string& s) { return (int32_t)std::count(s.begin(), s.end(), '\r'); }

// Where paragraph p of a stored text ends, the CR LF after it included (the text's end
// for the last one).
size_t stored_par_end(const std::string& s, const span& p) { return std::min(s.size(), p.at + p.len + 2); }

// ---------------------------------------------------------------- editor text

int32_t num_pars(const textedit_record& t) { return tk::text_num_pars(t.editor); }

std::string editor_par(const textedit_record& t, int par) {
  std::string out;
  for (int l = 0, n = tk::text_num_par_lines(t.editor, par); l < n; ++l) out += tk::text_get_line(t.editor, par, l);
  return out;
}

// The whole text, paragraphs joined by CR LF.
std::string current_text(const textedit_record& t) {
  if (!t.editor) return t.text;
  std::string out;
  for (int p = 0, n = num_pars(t); p < n; ++p) {
    if (p) out += "\r\n";
    out += editor_par(t, p);
  }
  return out;
}

// Fills an empty editor with text (paragraphs separated by CR LF). The whole text is
// given at once when it fits the character limit; otherwise paragraph by paragraph
// until one does not fit (false).
bool fill_editor(textedit_record& t, std::string text) {
  int32_t limit = tk::text_get_limit(t.editor);
  if (limit <= 0 || limit == INT_MAX || (int64_t)text.size() - cr_count(text) <= limit) {
    to_editor_text(text);
    tk::text_set_text(t.editor, text);
    return true;
  }
  for (const span& p : stored_pars(text))
    if (!tk::text_add_par(t.editor, tk::text_num_pars(t.editor), text.substr(p.at, p.len))) return false;
  return true;
}

tk::text_sel sel_of(const int16_t s[6]) { return tk::text_sel{{s[0], s[1], s[2]}, {s[3], s[4], s[5]}}; }

void current_sel(const textedit_record& t, int32_t out[6]) {
  if (!t.editor) {
    std::copy(t.sel, t.sel + 6, out);
    return;
  }
  tk::text_sel s = tk::text_get_sel(t.editor);
  const int32_t v[6] = {s.start.par, s.start.line, s.start.ch, s.end.par, s.end.line, s.end.ch};
  std::copy(v, v + 6, out);
}

void set_sel(textedit_record& t, const int32_t v[6]) {
  if (t.editor) {
    tk::text_set_sel(t.editor, tk::text_sel{{v[0], v[1], v[2]}, {v[3], v[4], v[5]}});
    return;
  }
  for (int i = 0; i < 6; ++i) t.sel[i] = (int16_t)v[i];
}

void apply_colors(textedit_record& t) {
  if (t.editor) tk::text_set_colors(t.editor, color_value(t.colors[0]), color_value(t.colors[2]), color_value(t.colors[1]));
}

// The record's font made into the toolkit font (created on first use).
void apply_font(textedit_record& t) {
  if (!t.font.family[0]) snprintf(t.font.family, sizeof t.font.family, "helvetica");
  if (t.font.size == 0) t.font.size = 10;
  if (!t.font.font) t.font.font = tk::font_create();
  tk::font_set_family(t.font.font, t.font.family);
  tk::font_set_style(t.font.font, (uint32_t)t.font.style);
  tk::font_set_size(t.font.font, t.font.size);
}

// ---------------------------------------------------------------- events

void post_for(const textedit_record& t, tk::event& ev) {
  window_record* w = window_of(t);
  if (!w || !w->has_toolkit_window()) return;
  post_info info;
  info.textedit = t.id;
  post_event(w->toolkit_window, ev, info);
}

void post_control(const textedit_record& t, int32_t type) {
  tk::event ev{};
  ev.type = type;
  ev.user.id = t.id;
  post_for(t, ev);
}

// The editor scrolled by itself.
void on_editor_scroll(tk::win w, int32_t dv, int32_t dh) {
  textedit_record* t = record_of_editor(w);
  if (tx_busy || !t) return;
  for (auto [type, change] : {std::pair{PT_TXE_VSCROLL, dv}, std::pair{PT_TXE_HSCROLL, dh}}) {
    if (!change) continue;
    tk::event ev{};
    ev.type = type;
    ev.user.a = change;
    post_for(*t, ev);
  }
}

// The toolkit's active text edit when it lives in window n.
textedit_record* active_in(int32_t n) {
  textedit_record* t = record_of_editor(tk::text_get_active());
  window_record* w = t ? window_of(*t) : nullptr;
  return w && window_number(w) == n ? t : nullptr;
}

bool inside(const textedit_record& t, const tk::event& e) {
  return tk::rect_has_point(tk::text_get_rect(t.editor), tk::point{e.mouse.v, e.mouse.h});
}

int hook_mouse_down(int32_t n, const tk::event& e) {
  textedit_record* t = active_in(n);
  if (!t) return TXE_NONE;
  if (inside(*t, e)) {
    if (t->suspended) {
      set_suspended(*t, false);
      post_control(*t, PT_CONTROL_SELECT);
    }
    t->flags |= TF_ACTIVE;
    return TXE_TAKEN;
  }
  if (!t->suspended && (t->flags & TF_ACTIVE)) {
    t->flags &= ~TF_ACTIVE;
    post_control(*t, PT_CONTROL_DESELECTED);
    return TXE_LEFT;
  }
  return TXE_NONE;
}

int hook_mouse_up(int32_t n, const tk::event& e) {
  textedit_record* t = active_in(n);
  if (!t) return TXE_NONE;
  if (!inside(*t, e)) return TXE_LEFT;
  if (t->flags & TF_MOUSE_EVENTS) {
    tk::event ev = e;
    ev.type = PT_TXE_MOUSE;
    post_info info;
    info.textedit = t->id;
    window_record* w = window_of(*t);
    if (w && w->has_toolkit_window()) post_event(w->toolkit_window, ev, info);
  }
  return TXE_TAKEN;
}

bool hook_active(int32_t n) { return active_in(n) != nullptr; }

// The trap filter: whether the editor takes key c (1) or it is withheld (0).
long trap_filter(textedit_record& t, int32_t c) {
  int slot = -1;
  for (int i = 0; i < t.trap_count; ++i)
    if (t.trap_codes[i] == c) slot = i;
  if (slot < 0) return 1;
  tk::text_sel s = tk::text_get_sel(t.editor);
  bool same_line = s.start.par == s.end.par && s.start.line == s.end.line;
  bool empty = same_line && s.start.ch == s.end.ch;
  switch (t.trap_actions[slot]) {
    case 1: set_suspended(t, true); return 0;
    case 2: case 4: return 0;
    case 3:
      if (empty) return 1;
      set_suspended(t, true);
      return 0;
    case 5:
      if (same_line) return 1;
      set_suspended(t, true);
      return 0;
    default: return 1;
  }
}

long hook_char(int32_t n, const tk::event& e, int32_t* textedit) {
  *textedit = 0;
  textedit_record* t = active_in(n);
  if (!t || t->suspended || !(t->flags & TF_ACTIVE)) return 0;
  bool key_events = t->flags & TF_KEY_EVENTS;
  if (key_events) *textedit = t->id;   // queued before the filter looks at it
  long taken = trap_filter(*t, e.chr.ch);
  if (taken != 1 && !key_events) *textedit = t->id;
  return taken;
}

// The events the editor takes: the keys it was handed (mouse input reaches the
// editor directly).
void hook_process(tk::win w, tk::event* e) {
  if (e->type != tk::E_CHAR || e->chr.ch == 0) return;
  textedit_record* t = record_of_editor(tk::text_get_active());
  window_record* r = t ? window_of(*t) : nullptr;
  if (!r || r->toolkit_window != w || t->suspended) return;
  tk::text_process_key(t->editor, e->chr.ch, e->chr.shift != 0, e->chr.control != 0);
}

bool selection_of(int32_t id, txe_selection* out) {
  textedit_record* t = record_of_id(id);
  if (!t) return false;
  tk::text_sel s = tk::text_get_sel(t->editor);
  *out = txe_selection{s.start.par, s.end.par, s.start.line, s.end.line, s.start.ch, s.end.ch};
  return true;
}

const bool hooks_installed = [] {
  WEH.txe_mouse_down = hook_mouse_down;
  WEH.txe_mouse_up = hook_mouse_up;
  WEH.txe_active = hook_active;
  WEH.txe_char = hook_char;
  WEH.txe_process = hook_process;
  txe_selection_hook = selection_of;
  return true;
}();

// ---------------------------------------------------------------- SET helpers

void set_trap_chars(obj_call& c, textedit_record& t) {
  int32_t n = c.take_int();
  for (int32_t i = 0; i < n; ++i) {
    c.need(2);
    int32_t code = c.take_int(), action = c.take_int();
    int32_t* end = t.trap_codes + t.trap_count;
    if (code < 0) {
      int32_t* at = std::find(t.trap_codes, end, -code);
      if (at != end) *at = -1;
      continue;
    }
    int32_t* at = std::find(t.trap_codes, end, code);
    if (at == end) at = std::find(t.trap_codes, end, -1);
    if (at == end) {
      if (t.trap_count >= TRAP_SLOTS) raise_error(TE_TRAP_FULL);
      ++t.trap_count;
    }
    *at = code;
    t.trap_actions[at - t.trap_codes] = (int16_t)action;
  }
}

// SET "line": paragraph p replaced by s.
void set_line(textedit_record& t, int32_t p, const std::string& s) {
  if (!t.editor) {
    std::vector<span> pars = stored_pars(t.text);
    int32_t n = (int32_t)pars.size();
    if (p > n) raise_error(TE_PAR_TOO_LARGE);
    if (p < 0 || p == n) raise_error(TE_DEL_PAR);
    t.text.replace(pars[(size_t)p].at, pars[(size_t)p].len, s);
    return;
  }
  int32_t n = num_pars(t);
  if (p > n) raise_error(TE_PAR_TOO_LARGE);
  if (!tk::text_rem_par(t.editor, p)) raise_error(TE_DEL_PAR);
  p = std::clamp(p, 0, num_pars(t));
  if (!tk::text_add_par(t.editor, p, s)) raise_error(TE_ADD_PAR);
  if (window_record* w = window_of(t)) w->skip_updates += 1;
}

void set_text(textedit_record& t, std::string s) {
  if (!t.editor) {
    t.text = std::move(s);
    return;
  }
  hold_scope h(t);
  tk::text_clear(t.editor);
  if (!fill_editor(t, std::move(s))) raise_error(TE_ADD_PAR);
}

void set_font(textedit_record& t) {
  if (!t.editor) return;
  apply_font(t);
  hold_scope h(t);
  tk::text_set_font(t.editor, t.font.font);
}

// ---------------------------------------------------------------- GET helpers

// values(number_count + 1) onward read as input and left in place (GET "line" and
// "lines in par").
int32_t take_input(obj_call& c) {
  c.need(1);
  return c.int_at(++c.number_count);
}

void get_line(obj_call& c, textedit_record& t) {
  c.need(2);
  int32_t p = take_input(c), l = take_input(c);
  if (!t.editor) {
    std::vector<span> pars = stored_pars(t.text);
    c.give_str(p >= 0 && p < (int32_t)pars.size() ? t.text.substr(pars[(size_t)p].at, pars[(size_t)p].len) : "");
    return;
  }
  if (p < 0 || p >= num_pars(t)) raise_error(TE_GET_LINE_PAR);
  if (l < 0 || l >= tk::text_num_par_lines(t.editor, p)) raise_error(TE_GET_LINE_LINE);
  c.give_str(tk::text_get_line(t.editor, p, l));
}

void get_lines_in_par(obj_call& c, textedit_record& t) {
  int32_t p = take_input(c);
  if (!t.editor) {
    c.give_int(p < cr_count(t.text) || (p == 0 && !t.text.empty()) ? 1 : 0);
    return;
  }
  if (p < 0 || p >= num_pars(t)) raise_error(TE_GET_LINE_PAR);
  c.give_int(tk::text_num_par_lines(t.editor, p));
}

int32_t num_chars(textedit_record& t) {
  if (!t.editor) return (int32_t)t.text.size();
  hold_scope h(t);
  int64_t n = 0;
  for (int p = 0, pars = num_pars(t); p < pars; ++p)
    for (int l = 0, lines = tk::text_num_par_lines(t.editor, p); l < lines; ++l)
      n += tk::text_num_chars(t.editor, p, l);
  return (int32_t)std::min<int64_t>(n, INT32_MAX);
}

int32_t max_width(const textedit_record& t) {
  if ((t.flags & TF_WRAP) && t.margin > 0) return t.margin;
  if (!t.editor) return 2000;
  int32_t widest = 0;
  for (int p = 0, pars = num_pars(t); p < pars; ++p)
    for (int l = 0, lines = tk::text_num_par_lines(t.editor, p); l < lines; ++l)
      widest = std::max(widest, (int32_t)tk::text_line_width(t.editor, p, l));
  return widest;
}

void get_font_metrics(obj_call& c, textedit_record& t) {
  window_record* w = window_of(t);
  if (!t.editor || !w || !w->has_toolkit_window()) {
    int32_t size = t.font.size < 1 ? 10 : t.font.size;
    for (int32_t v : {0, size, 2, 9, size + 2, 1}) c.give_int(v);
    return;
  }
  // The editor's font is set on its window for the measurement, then the window's own.
  apply_font(t);
  tk::font_select(w->toolkit_window, t.font.font);
  int leading = 0, ascent = 0, descent = 0;
  tk::font_get_metrics(w->toolkit_window, &leading, &ascent, &descent);
  int width = tk::font_get_text_width(w->toolkit_window, "W", 1);
  if (w->font_metrics.font) tk::font_select(w->toolkit_window, w->font_metrics.font);
  for (int32_t v : {leading, ascent, descent, width, leading + ascent + descent, 1}) c.give_int(v);
}

// ---------------------------------------------------------------- methods

void add_par(textedit_record& t, int32_t p, const std::string& s) {
  if (!t.editor) {
    // Right after the p-th CR LF, or at the end when the text has fewer paragraphs.
    size_t at = 0;
    for (int32_t i = 0; i < p && at != std::string::npos; ++i) {
      size_t cr = t.text.find('\r', at);
      at = cr == std::string::npos ? cr : std::min(t.text.size(), cr + 2);
    }
    if (at == std::string::npos || at > t.text.size()) {
      // At the end: the last paragraph keeps its own separator.
      if (!t.text.empty() && t.text.back() != '\n' && t.text.back() != '\r') t.text += "\r\n";
      at = t.text.size();
    }
    t.text.insert(at, s + "\r\n");
    return;
  }
  hold_scope h(t);
  p = std::clamp(p, 0, num_pars(t));
  if (!tk::text_add_par(t.editor, p, s)) raise_error(TE_ADD_PAR);
}

void del_par(textedit_record& t, int32_t p) {
  if (!t.editor) {
    std::vector<span> pars = stored_pars(t.text);
    if (p < 0 || p >= (int32_t)pars.size()) raise_error(TE_PAR_TOO_LARGE);
    const span& d = pars[(size_t)p];
    t.text.erase(d.at, stored_par_end(t.text, d) - d.at);
    return;
  }
  int32_t n = num_pars(t);
  if (p >= n) raise_error(TE_PAR_TOO_LARGE);
  if (n > 0 && !tk::text_rem_par(t.editor, p)) raise_error(TE_DEL_PAR);
}

void append_par(textedit_record& t, int32_t p, const std::string& s) {
  if (!t.editor) {
    std::vector<span> pars = stored_pars(t.text);
    if (pars.empty()) {
      t.text.insert(0, s);
      return;
    }
    const span& a = pars[(size_t)std::clamp<int32_t>(p, 0, (int32_t)pars.size() - 1)];
    t.text.insert(p >= (int32_t)pars.size() ? t.text.size() : a.at + a.len, s);
    return;
  }
  hold_scope h(t);
  int32_t n = num_pars(t);
  p = std::clamp(p, 0, n);
  if (n > 0) {
    if (!tk::text_append(t.editor, std::min(p, n - 1), s)) raise_error(TE_APPEND_PAR);
  } else if (!tk::text_add_par(t.editor, 0, s)) {
    raise_error(TE_ADD_PAR);
  }
}

void scroll_text(const object_entry& e, textedit_record& t, bool vertical, int32_t n) {
  if (!(e.flags & OF_VISIBLE) || !t.editor || n == 0) return;
  bool was = t.suspended != 0;
  if (was) set_suspended(t, false);
  {
    busy_scope b;
    if (vertical) tk::text_scroll_vert(t.editor, n);
    else tk::text_scroll_hor(t.editor, n);
  }
  if (was) set_suspended(t, true);
}

}  // namespace

// ---------------------------------------------------------------- life

textedit_record* textedit_new() { return new textedit_record; }

textedit_record* textedit_copy(const object_entry&, const textedit_record& t) {
  auto* c = new textedit_record(t);
  c->id = 0;
  c->editor = tk::NULL_WIN;
  c->font.font = nullptr;
  c->flags &= ~TF_ACTIVE;
  c->suspended = 0;
  if (t.editor && tk::text_is_text(t.editor)) {
    c->text = current_text(t);
    int32_t s[6];
    current_sel(t, s);
    for (int i = 0; i < 6; ++i) c->sel[i] = (int16_t)s[i];
  }
  return c;
}

void textedit_release(object_entry& e, textedit_record* t) {
  if (!t) return;
  check_editor(*t);
  if (t->editor) {
    window_record* w = window_of(*t);
    tk::rect r = tk::text_get_rect(t->editor);
    shown_editors.erase(t->editor);
    tk::text_destroy(t->editor);
    invalidate(w ? w : e.window, r);
  }
  if (t->font.font) tk::font_destroy(t->font.font);
  delete t;
}

void textedit_show(object_entry& e, textedit_record& t) {
  check_editor(t);
  if (t.editor) {
    tk::text_set_visible(t.editor, true);
    return;
  }
  window_record* w = e.window;
  if (!w || !w->has_toolkit_window()) fatal_report("Error creating Text Edit object.");
  busy_scope b;
  tk::rect r = tk_rect(e.rect);
  uint32_t attrs = 12;
  if (t.flags & TF_BORDER) attrs |= tk::TX_BORDER;
  if (t.flags & TF_READONLY) attrs |= tk::TX_READONLY;
  if (t.flags & TF_WRAP) attrs |= tk::TX_WRAP;
  if (t.flags & TF_OVERTYPE) attrs |= tk::TX_OVERTYPE;
  apply_font(t);
  t.editor = tk::text_create(w->toolkit_window, r, attrs, t.font.font, t.margin > 0 ? t.margin : INT_MAX,
                             INT_MAX, (long)(e.id - OBJECT_ID_BASE - 1));
  if (!t.editor) fatal_report("Error creating Text Edit object.");
  t.id = e.id;
  shown_editors[t.editor] = &t;
  tk::text_suspend(t.editor);
  fill_editor(t, std::move(t.text));
  t.text = std::string();
  if (std::any_of(t.sel, t.sel + 6, [](int16_t v) { return v != 0; })) tk::text_set_sel(t.editor, sel_of(t.sel));
  if (t.char_limit > 0) tk::text_set_limit(t.editor, t.char_limit);
  apply_colors(t);
  tk::text_set_scroll_hook(on_editor_scroll);
  invalidate(w, r);
  w->skip_updates += 2;
  if (!t.suspended) tk::text_resume(t.editor);
}

// The editor is hidden with its text (a later SHOW shows it again as it was); hidden,
// it takes no keys.
void textedit_hide(object_entry&, textedit_record& t) {
  check_editor(t);
  if (!t.editor) return;
  tk::text_set_visible(t.editor, false);
  t.flags &= ~TF_ACTIVE;
}

void textedit_select(object_entry& e, textedit_record& t) {
  check_editor(t);
  if (!(e.flags & OF_VISIBLE) || !t.editor) return;
  t.flags |= TF_ACTIVE;
  tk::text_set_active(t.editor);
}

void textedit_sensitive(object_entry&, textedit_record& t, bool on) {
  check_editor(t);
  set_flag(t, TF_ACTIVE, on);
  if (on && t.editor) tk::text_set_active(t.editor);
}

void textedit_moved(object_entry& e, textedit_record& t) {
  check_editor(t);
  if (!t.editor) return;
  tk::rect old = tk::text_get_rect(t.editor), now = tk_rect(e.rect);
  tk::text_move(t.editor, now);
  invalidate(e.window, old);
  invalidate(e.window, now);
}

// ---------------------------------------------------------------- SET

bool textedit_set(obj_call& c, object_entry&, textedit_record& t, int32_t a) {
  check_editor(t);
  switch (a) {
    case 16: set_text(t, c.take_str()); break;
    case 21: case 22: case 23: case 24: case 25: case 56:
      c.take_int();
      fprintf(stderr, "Scrollbars physically connected to textedit not implemented!\n");
      fflush(stderr);
      break;
    case 27: {
      c.need(6);
      int32_t v[6];
      for (int32_t& x : v) x = c.take_int();
      set_sel(t, v);
      break;
    }
    case 28: break;
    case 29: {
      c.need(3);
      int32_t v[6];
      for (int i = 0; i < 3; ++i) v[i] = v[i + 3] = c.take_int();
      set_sel(t, v);
      break;
    }
    case 30: set_flag_attr(t, TF_BORDER, tk::TX_BORDER, c.take_int() != 0); break;
    case 31: {
      int32_t v = c.take_int();
      if (!t.editor) raise_error(TE_ACTIVE_UNSHOWN);
      set_flag(t, TF_ACTIVE, v != 0);
      if (v == 1) tk::text_set_active(t.editor);
      break;
    }
    case 32: set_flag(t, TF_AUTO, c.take_int() != 0); break;
    case 33: t.vscroll = c.take_int(); break;
    case 34: t.hscroll = c.take_int(); break;
    case 35:
      t.margin = c.take_int();
      if (t.editor) tk::text_set_margin(t.editor, t.margin);
      break;
    case 38: raise_soft(-11243); break;   // "Can't set NUM LINES."
    case 39: raise_soft(-11244); break;   // "Can't set NUM PARS."
    case 50: raise_soft(-11245); break;   // "Can't set NUM CHARS."
    case 52: raise_soft(-11246); break;   // "Can't set LINES IN PAR."
    case 53: raise_soft(-11248); break;   // "Can't set MAX WIDTH."
    case 54: raise_soft(-11249); break;   // "Can't set FONT METRICS."
    case 40: set_trap_chars(c, t); break;
    case 41:
      t.char_limit = c.take_int();
      if (t.editor) tk::text_set_limit(t.editor, t.char_limit);
      break;
    case 42: set_flag_attr(t, TF_WRAP, tk::TX_WRAP, c.take_int() != 0); break;
    case 43: case 44: case 45: {
      int32_t v = c.take_int();
      if (v < -2) raise_error(TE_COLOR);
      t.colors[a - 43] = v;
      t.color_set[a - 43] = 1;
      apply_colors(t);
      break;
    }
    case FA_NAME: case FA_SIZE: case FA_STYLE:
      font_attr_set(c, t.font, a);
      set_font(t);
      break;
    case 49: set_flag_attr(t, TF_READONLY, tk::TX_READONLY, c.take_int() != 0); break;
    case 51: {
      c.need(1, 1);
      int32_t p = c.take_int();
      set_line(t, p, c.take_str());
      break;
    }
    case 57: set_flag(t, TF_KEY_EVENTS, c.take_int() != 0); break;
    case 58: set_flag(t, TF_MOUSE_EVENTS, c.take_int() != 0); break;
    case 67: set_flag_attr(t, TF_OVERTYPE, tk::TX_OVERTYPE, c.take_int() != 0); break;
    default: return false;
  }
  return true;
}

// ---------------------------------------------------------------- GET

bool textedit_get(obj_call& c, object_entry&, textedit_record& t, int32_t a) {
  check_editor(t);
  auto flag = [&](int32_t bit) { c.give_int((t.flags & bit) ? 1 : 0); };
  switch (a) {
    case 16: c.give_str(current_text(t)); break;
    case 21: case 22: case 23: case 24: case 25: case 56: break;
    case 27: case 29: {
      int32_t s[6];
      current_sel(t, s);
      for (int i = 0; i < (a == 27 ? 6 : 3); ++i) c.give_int(s[i]);
      break;
    }
    case 28: {
      int32_t o[4] = {0, 0, 0, 0};
      if (t.editor) tk::text_get_origin(t.editor, o);
      for (int32_t v : o) c.give_int(v);
      break;
    }
    case 30: flag(TF_BORDER); break;
    case 31: c.give_int(t.editor && tk::text_get_active() == t.editor && (t.flags & TF_ACTIVE) ? 1 : 0); break;
    case 32: flag(TF_AUTO); break;
    case 42: flag(TF_WRAP); break;
    case 49: flag(TF_READONLY); break;
    case 57: flag(TF_KEY_EVENTS); break;
    case 58: flag(TF_MOUSE_EVENTS); break;
    case 67: flag(TF_OVERTYPE); break;
    case 33: c.give_int(t.vscroll); break;
    case 34: c.give_int(t.hscroll); break;
    case 35: c.give_int(t.margin); break;
    case 38: c.give_int(t.editor ? tk::text_num_lines(t.editor) : cr_count(t.text)); break;
    case 39: c.give_int(t.editor ? num_pars(t) : cr_count(t.text)); break;
    case 40: {
      int32_t pairs = 0;
      for (int i = 0; i < t.trap_count; ++i) {
        if (t.trap_codes[i] < 0) continue;
        c.give_int(t.trap_codes[i]);
        c.give_int(t.trap_actions[i]);
        ++pairs;
      }
      c.give_int(pairs);
      break;
    }
    case 41: c.give_int(t.editor ? tk::text_get_limit(t.editor) : t.char_limit); break;
    case 43: case 44: case 45: c.give_int(t.colors[a - 43]); break;
    case FA_NAME: case FA_SIZE: case FA_STYLE: font_attr_get(c, t.font, a); break;
    case 50: c.give_int(num_chars(t)); break;
    case 51: get_line(c, t); break;
    case 52: get_lines_in_par(c, t); break;
    case 53: c.give_int(max_width(t)); break;
    case 54: get_font_metrics(c, t); break;
    default: return false;
  }
  return true;
}

// ---------------------------------------------------------------- control events

bool textedit_control_event(int32_t n, const tk::event& e) {
  if (textedit_record* t = record_of_editor(e.ctl.ctl)) {
    post_control(*t, PT_CONTROL_SELECT);
    if (t->suspended) set_suspended(*t, false);
    return true;
  }
  textedit_record* t = active_in(n);
  if (!t || t->suspended || !(t->flags & TF_ACTIVE) || e.ctl.id == t->vscroll || e.ctl.id == t->hscroll)
    return false;
  t->flags &= ~TF_ACTIVE;
  post_control(*t, PT_CONTROL_DESELECTED);
  return false;
}

// ---------------------------------------------------------------- methods

void textedit_method(obj_call& c, object_entry& e, textedit_record* t) {
  if (!t) raise_error(TE_NOT_TEXTEDIT);
  check_editor(*t);
  c.begin_set(0);
  bool visible = (e.flags & OF_VISIBLE) && t->editor;
  switch (c.method) {
    case OM_SUSPEND:
      if (visible && !t->suspended) set_suspended(*t, true);
      break;
    case OM_RESUME:
      if (visible && t->suspended) set_suspended(*t, false);
      break;
    case OM_ADD_PAR: case OM_APPEND_PAR: {
      c.need(1, 1);
      int32_t p = c.take_int();
      std::string s = c.take_str();
      if (c.method == OM_ADD_PAR) add_par(*t, p, s);
      else append_par(*t, p, s);
      break;
    }
    case OM_DEL_PAR: del_par(*t, c.take_int()); break;
    case OM_VSCROLL_TEXT: scroll_text(e, *t, true, c.take_int()); break;
    case OM_HSCROLL_TEXT: scroll_text(e, *t, false, c.take_int()); break;
    default: raise_error(OE_OBJECT_METHOD);
  }
}
