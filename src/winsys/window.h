// The window table: 100 window records, numbered 0-99 (the number is the window's
// object id). Window 0 is the default window, made when the window system starts.
// Shared by the drawing and event code (graphics) and the object built-ins (objects).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/toolkit.h"

struct obj_call;

constexpr int WINDOW_MAX = 100;

// toolkit_window values besides real handles.
constexpr tk::win TKWIN_FREE = -1;      // slot free
constexpr tk::win TKWIN_UNSHOWN = 0;    // created, never shown

// window_flags bits. The frame bits are the toolkit's style bits (tk::WSF_*), which
// have the same values; the others are the machine's own.
enum : int32_t {
  WF_RESIZE = tk::WSF_SIZE,           // resize box (the backing pixmap is then screen-sized)
  WF_CLOSE = tk::WSF_CLOSE,           // close box
  WF_VISIBLE = 0x4,                   // visible when first shown
  WF_VSCROLL = tk::WSF_VSCROLL,
  WF_HSCROLL = tk::WSF_HSCROLL,
  WF_ICONIZABLE = tk::WSF_ICONIZABLE,
  WF_PALETTE_COLORS = 0x40,           // "solid mix"
  WF_KEEP_ON_CLOSE = 0x80,            // "no hide"
  WF_MOUSE_MOVE = 0x100,              // "mouse move"
  WF_OPAQUE_TEXT = 0x200,             // "plot text opaque"
};

// Window types are the toolkit's (tk::win_type: W_DOC, W_PLAIN, W_DBL, W_PRINT,
// W_NO_BORDER); font styles are the toolkit's too (tk::FS_*).

struct font_record {
  tk::font font = nullptr;
  int32_t char_width = 0;    // width of "W"
  int32_t line_height = 0;   // ascent + descent + leading
  int32_t ascent = 0, descent = 0, leading = 0;
  int32_t size = 0;          // points
  int32_t style = 0;         // tk::FS_* bits
  char family[128] = {};
};

struct scroll_record {
  int32_t single = 1, page = 10, position = 0, start = 0, end = 100, proportion = 1;
  int32_t textedit = -1;
};

struct pen_record { int32_t width = 1, color = -1, style = 0, pattern = 2; };
struct brush_record { int32_t color = -1, pattern = 1; };

struct screen_rect { int16_t top = 0, left = 0, bottom = 0, right = 0; };

// One display-list entry: a graphic object (10) or control (15) shown in the window;
// -1 marks an entry whose object was freed.
struct display_entry { int32_t op; int32_t id; };

struct window_record {
  tk::win toolkit_window = TKWIN_FREE;
  std::string name;
  int32_t client_width = 0, client_height = 0;
  int16_t mouse_x = 0, mouse_y = 0;
  int32_t mouse_state = 0;
  int32_t caret_on = 0, caret_column = 1, caret_row = 1;
  std::vector<display_entry> display_list;
  int16_t replaying = 0;
  size_t replay_pos = 0;
  int32_t repaint_all_pending = 0;
  int32_t skip_updates = 0;
  int32_t printing_image = 0;
  void* print_record = nullptr;          // printing family
  int32_t print_record_size = 0;
  screen_rect client_rect_on_screen;
  double user_left = 0, user_right = 1, user_bottom = 0, user_top = 1;   // world box
  screen_rect screen;                    // viewport of the world box
  int32_t window_flags = 0;
  int32_t type = tk::W_DOC;
  pen_record pen_settings;
  brush_record brush_settings;
  int32_t fore_color = -1;
  int32_t back_color = -2;
  tk::color back_color_value = 0;
  int32_t draw_mode = 0;
  font_record font_metrics;
  std::string title;
  int16_t retain_drawing = 1;
  scroll_record vscroll, hscroll;
  int32_t vscroll_kind = 16, hscroll_kind = 15;
  int32_t vscroll_pos = 0, hscroll_pos = 0;
  int16_t shown_state = 0;               // 0 never shown, 1 shown, 2 hidden
  int16_t cursor = 0;
  std::vector<int32_t> focus_order;
  std::vector<int32_t> channel_list;     // pairs; channel_count = its size
  int32_t parent = -1;
  tk::win backing_pixmap = tk::NULL_WIN;
  int16_t resized_flag = 0;
  // The menu bar: ids of its items in order (their sub-items hang from the items, in the
  // menu table), and whether it has been given to the toolkit.
  std::vector<int32_t> menu_tree;
  int16_t menu_installed = 0;

  bool in_use() const { return toolkit_window != TKWIN_FREE; }
  bool has_toolkit_window() const { return toolkit_window > 0; }
  int32_t channel_count() const { return (int32_t)channel_list.size(); }
};

extern window_record window_table[WINDOW_MAX];
extern int32_t window_count;            // highest number ever given out
extern int32_t current_window;          // where output and new objects go
extern int32_t previous_window;         // made current again when a handler run ends
extern int16_t default_window_hidden;   // 1 while the default window was never shown

// The record of window n, or null when n is outside 0..99.
window_record* window_at(int32_t n);
inline window_record& current_record() { return window_table[current_window]; }
// The number of the record whose toolkit window is w, or -1.
int32_t window_number_of(tk::win w);

// Fills a record as a new window: the defaults of a created, never shown window.
void window_init(window_record& r);
// The window's print record (its printer and page settings), made on first use and
// released with the record.
tk::print_record window_print_record(window_record& r);
// Releases everything a record owns (font, pixmap, lists) and marks the slot free.
void window_release(window_record& r);
// Empties the whole table (start of a run; tests).
void window_table_reset();

// Applies the record's font_record (family, style, size) to its toolkit window and
// pixmap and reads the metrics back (char_width, line_height, ascent, descent, leading).
void window_apply_font(window_record& r);
// Sets the record's pen, brush, colours and draw mode into the draw tools of the
// window and its pixmap (text opaque off).
void window_apply_tools(window_record& r);

// Hides a window (HIDE): pointer capture released, shown_state 2, toolkit window hidden.
void window_hide(int32_t n);
// Closes a window (FREE): its controls are freed; window 0 is only hidden; any other
// has its toolkit window destroyed, whose destroy event frees the record (a window the
// toolkit never made is freed at once).
void window_free(int32_t n);
// Shows the default window on first output when it is the hidden current window.
void show_default_window_if_hidden();
// Gives window n a palette of the colour table (REALIZE_PALETTE).
void window_realize_palette(int32_t n);

// ---------------------------------------------------------------- redrawing

// Redraws a window: its backing pixmap over the client area (when copy_pixmap and the
// window has one), then its display list through display_list_hook.
void replay_display_list(window_record& r, bool copy_pixmap);
// Draws the display list of a window on top of its picture; set by the graphic
// objects. Null: windows have no display list yet and nothing is drawn.
extern void (*display_list_hook)(window_record& r);

// ---------------------------------------------------------------- handler runs

// Saved poll_events values of the handler runs in progress (at most 1000).
extern std::vector<int16_t> poll_stack;
void poll_push(int16_t v);
int16_t poll_pop();   // 0 when empty

// Runs the image's routine of built-in slot (445 window refresh, 499 window closed)
// for window n: polling off (saved on poll_stack), the current window remembered as
// previous_window, n made current. The routine runs when the calling built-in has
// returned and ends with END_HANDLER. Nothing when the machine has not started or
// the image has no routine for the slot.
void window_handler_call(int32_t n, uint32_t slot);
// Set while the window system closes every window at program end: no handler runs.
extern int16_t window_system_closing;
// END_HANDLER: ends the innermost handler run: previous_window made current again,
// poll_events popped. With no handler run in progress nothing changes.
void window_end_handler();

// ---------------------------------------------------------------- shared hooks and state

// The event handler every machine window is created with (the window event callback,
// installed when the window system starts).
extern tk::event_handler window_event_handler;
// Answer to a quit request: 2 while one waits for the program's answer, then 1
// allowed (ALLOW_QUIT) or 0 denied (DENY_QUIT).
extern int32_t quit_answer;
// The program's answer (window methods 14 and 15); allowing a pending request lets the
// application quit.
void quit_answer_give(int32_t allow);
// Window methods served by later layers (9 SYS_INFO; 10, 11, 17, 18 printing), by
// method number 0 ... 99; null until registered.
using window_method_fn = void (*)(obj_call& c, int32_t window);
extern window_method_fn window_method_hooks[100];
// Window attributes served by later layers (34 "cursor"): SET takes its values, GET
// gives them. Null until registered: the attribute raises -11223.
using window_attr_fn = void (*)(obj_call& c, window_record& r, int32_t attr, bool set);
extern window_attr_fn window_attr_hooks[70];

// Largest client width or height a window is given (larger rectangles are clamped).
constexpr int32_t WINDOW_MAX_SIDE = 4096;

// ---------------------------------------------------------------- both surfaces

// Calls f(surface) on the window's toolkit window, then on its backing pixmap when it
// has one: every drawing operation and drawing-tool change is mirrored this way.
template <typename F>
inline void on_surfaces(const window_record& r, F f) {
  f(r.toolkit_window);
  if (r.backing_pixmap != tk::NULL_WIN) f(r.backing_pixmap);
}

// Scrolls rectangle rt of window n by (dh, dv) pixels on the window and its pixmap,
// then replays the display list; nothing while the window's picture is printed.
void scroll_window_rect(int32_t n, const tk::rect& rt, int dh, int dv);

// ---------------------------------------------------------------- scroll records

enum scroll_field : int32_t {
  SB_SINGLE, SB_PAGE, SB_POSITION, SB_START, SB_END, SB_PROPORTION, SB_TEXTEDIT,
};
// Sets one field of a scroll record and, when the toolkit object w exists (which: the
// bar, tk::VSCROLL, tk::HSCROLL or tk::HVSCROLL), brings its range, proportion and
// position in line, keeping the position within the range.
void scroll_set(scroll_record& s, scroll_field f, int32_t v, tk::win w, int32_t which);
int32_t scroll_get(const scroll_record& s, scroll_field f);
