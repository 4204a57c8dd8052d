// The window table: 100 window records, numbered 0-99 (the number is the window's
// object id). Window 0 is the default window, made when the window system starts.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/toolkit.h"

constexpr int WINDOW_MAX = 100;

// toolkit_window values besides real handles.
constexpr tk::win TKWIN_FREE = -1;      // slot free
constexpr tk::win TKWIN_UNSHOWN = 0;    // created, never shown

// window_flags bits.
enum : int32_t {
  WF_RESIZE = 0x1,          // resize box (the backing pixmap is then screen-sized)
  WF_CLOSE = 0x2,           // close box
  WF_VISIBLE = 0x4,         // visible when first shown
  WF_VSCROLL = 0x8,
  WF_HSCROLL = 0x10,
  WF_ICONIZABLE = 0x20,
  WF_PALETTE_COLORS = 0x40, // "solid mix"
  WF_KEEP_ON_CLOSE = 0x80,  // "no hide"
  WF_MOUSE_MOVE = 0x100,    // "mouse move"
  WF_OPAQUE_TEXT = 0x200,   // "plot text opaque"
};

// Window types.
enum : int32_t { WTYPE_DOC = 1, WTYPE_PLAIN = 2, WTYPE_DOUBLE = 3, WTYPE_PRINT = 4, WTYPE_CHILD = 7 };

// Font style bits of a font_record.
enum : int32_t { FSTYLE_BOLD = 1, FSTYLE_ITALIC = 2, FSTYLE_UNDERLINE = 16, FSTYLE_STRIKEOUT = 512 };

struct font_record {
  tk::font font = nullptr;
  int32_t char_width = 0;    // width of "W"
  int32_t line_height = 0;   // ascent + descent + leading
  int32_t ascent = 0, descent = 0, leading = 0;
  int32_t size = 0;          // points
  int32_t style = 0;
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
  int32_t type = WTYPE_DOC;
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

// Releases everything a record owns (font, pixmap, lists) and marks the slot free.
void window_release(window_record& r);
// Empties the whole table (start of a run; tests).
void window_table_reset();

// Applies the record's font_record (family, style, size) to its toolkit window and
// pixmap and reads the metrics back (char_width, line_height, ascent, descent, leading).
void window_apply_font(window_record& r);

// Hides a window (HIDE): pointer capture released, shown_state 2, toolkit window hidden.
void window_hide(int32_t n);
// Closes a window (FREE): window 0 is only hidden; any other has its toolkit window
// destroyed, whose destroy event frees the record.
void window_free(int32_t n);
// Shows the default window on first output when it is the hidden current window.
void show_default_window_if_hidden();
// Gives window n a palette of the colour table (REALIZE_PALETTE).
void window_realize_palette(int32_t n);
