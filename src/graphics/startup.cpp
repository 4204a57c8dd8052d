// Start-up and shutdown of the window system; snapshots of the windows.
#include "graphics/startup.h"

#include <cstdlib>
#include <sys/stat.h>

#include "graphics/window_events.h"
#include "winsys/object.h"
#include "toolkit/toolkit.h"
#include "winsys/colors.h"
#include "winsys/window.h"
#include "vm/bif.h"
#include "vm/text.h"

// Filled by read_control_heights and winsys_start; zero until the window system has started.
dialog_metrics DLG;

// ---------------------------------------------------------------- start on first need

namespace {

// Set by winsys_start before the default window is made, so winsys_ensure starts the system at
// most once.
bool started = false;

// Built-ins that draw, read events or the keyboard, show dialogs, handle images,
// journals, the clipboard, interface objects or printing: the first call of any of
// them starts the window system.
const uint16_t kWindowSlots[] = {
    40, 41, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 57, 58, 59, 117, 118, 119, 120, 121,
    335, 336, 399, 426, 434, 435, 436, 442, 443, 446, 450, 463, 473, 479, 487, 488, 489, 490,
    492, 497, 498, 508, 509,
};

// A static object whose constructor runs at load time: it ORs BG_WINDOWS into the gate of each
// listed slot (among them the PostScript built-ins 434–436 and the channel-list built-ins 488–492)
// and installs winsys_ensure as the hook the gate calls.
struct window_slots_marker {
  window_slots_marker() {
    for (uint16_t s : kWindowSlots) bif_gate[s] |= BG_WINDOWS;
    window_system_hook = winsys_ensure;
  }
} marker;

}  // namespace

void winsys_ensure() {
  if (!started) winsys_start(0);
}

bool winsys_started() { return started; }

// text_height and vmargin share one value; label_offset centres a label against an edit field,
// e.g. edit 24 and text 16 give (24 − 16) / 2 = 4.
void read_control_heights() {
  DLG.text_height = DLG.vmargin = (int32_t)tk::win_get_attr(tk::NULL_WIN, tk::ATTR_CTL_STATIC_TEXT_HEIGHT);
  DLG.button_height = (int32_t)tk::win_get_attr(tk::NULL_WIN, tk::ATTR_CTL_BUTTON_HEIGHT);
  DLG.edit_height = (int32_t)tk::win_get_attr(tk::NULL_WIN, tk::ATTR_CTL_EDIT_HEIGHT);
  DLG.label_offset = (DLG.edit_height - DLG.text_height) / 2;
}

// snprintf cuts the name to the field's size and always ends it with a zero byte.
static void set_family(font_record& f, const char* family) {
  snprintf(f.family, sizeof f.family, "%s", family);
}

void winsys_start(int32_t window) {
  // Any number other than 0 ends the process through the toolkit's fatal dialog.
  if (window != 0) tk::dlg_fatal_exit("Internal error: Tried to open non-default window.");
  catalogues_join();
  // The handler is installed before the toolkit window is created, so the creation event already
  // reaches on_create.
  window_event_handler = window_event_callback;
  started = true;
  window_record& r = window_table[0];
  // A record left from an earlier run is released, then reset to defaults.
  if (r.in_use()) window_release(r);
  r = window_record{};
  int sw = (int)tk::win_get_attr(tk::NULL_WIN, tk::ATTR_SCREEN_WIDTH);
  int sh = (int)tk::win_get_attr(tk::NULL_WIN, tk::ATTR_SCREEN_HEIGHT);
  // Client area 40 pixels in from the left, right and bottom and 80 from the top: a 1920×1080
  // screen gives 40, 80, 1880, 1040, stored as 16-bit values.
  r.client_rect_on_screen.left = 40;
  r.client_rect_on_screen.top = 80;
  r.client_rect_on_screen.right = (int16_t)(sw - 40);
  r.client_rect_on_screen.bottom = (int16_t)(sh - 40);
  r.title = "Korvin Crest Edition";
  r.type = tk::W_DOC;
  r.retain_drawing = 1;
  r.window_flags = WF_RESIZE | WF_CLOSE;
  // Shown state 2 with default_window_hidden set marks the window hidden, as it is created with
  // WSF_INVISIBLE; on_close uses the same 2 when it hides a window.
  r.shown_state = 2;
  r.parent = 0;
  r.pen_settings = pen_record{0, 0, 0, 0};
  r.brush_settings = brush_record{0, 0};
  r.fore_color = r.back_color = 0;
  r.vscroll = r.hscroll = scroll_record{0, 0, 0, 0, 0, 0, 0};
  default_window_hidden = 1;

  tk::win_def d;
  d.type = tk::W_DOC;
  d.r = tk::rect_set(r.client_rect_on_screen.left, r.client_rect_on_screen.top,
                     r.client_rect_on_screen.right, r.client_rect_on_screen.bottom);
  d.title = r.title;
  d.style = tk::WSF_SIZE | tk::WSF_CLOSE | tk::WSF_INVISIBLE | tk::WSF_ICONIZABLE;
  d.parent = (tk::win)tk::win_get_attr(tk::NULL_WIN, tk::ATTR_TASK_WIN);
  d.event_mask = tk::EM_ALL;
  d.handler = window_event_handler;
  d.data = 0;
  tk::win w = tk::win_create_def(d);
  if (w == tk::NULL_WIN) tk::dlg_fatal_exit("Internal error: Can't create default window");
  r.toolkit_window = w;

  init_colors();
  window_realize_palette(0);
  read_control_heights();

  // Dialog units from the "system" font, then the window's own font.
  font_record& f = r.font_metrics;
  f.font = tk::font_create();
  tk::font_set_family(f.font, "system");
  tk::font_set_style(f.font, 0);
  tk::font_set_size(f.font, 10);
  tk::font_select(w, f.font);
  tk::font_map(f.font, w);
  // Dialog units come from the width of "W" in the system font at size 10: a width of 8 gives
  // margin 16 and button width 72.
  DLG.char_width = tk::font_get_text_width(w, "W", 1);
  DLG.margin = 2 * DLG.char_width;
  DLG.button_width = 9 * DLG.char_width;
  // The record then gets its own font, which window_apply_font selects for the window.
  set_family(f, "Courier New");
  f.style = 0;
  f.size = 10;
  window_apply_font(r);

  // The standard pen and brush are set, then changed to a hollow brush, the colour of index −2 as
  // back colour and transparent text.
  tk::draw_set_std_cpen(w, 1);
  tk::draw_set_std_cbrush(w, 0);
  tk::draw_ctools t = tk::draw_get_ctools(w);
  t.brush.pat = tk::PAT_HOLLOW;
  t.back_color = color_value(-2);
  t.opaque_text = 0;
  tk::draw_set_ctools(w, t);

  // The record mirrors the tools just set, holding the colour indices rather than their values, so
  // later drawing starts from the same state.
  r.pen_settings = pen_record{t.pen.width, -1, t.pen.style, t.pen.pat};
  r.brush_settings = brush_record{-1, 1};
  r.back_color = -2;
  r.fore_color = -1;
  r.draw_mode = t.mode;
  r.back_color_value = color_value(-2);
}

int winsys_snapshot(const std::string& dir) {
  int written = 0;
  // Window numbers run from 0 to window_count inclusive, kept below WINDOW_MAX; windows without a
  // toolkit window are skipped, and a failed save is reported on the debug channel without
  // stopping the others.
  for (int32_t n = 0; n <= window_count && n < WINDOW_MAX; ++n) {
    window_record& r = window_table[n];
    if (!r.has_toolkit_window()) continue;
    std::string path = dir + "/window-" + std::to_string(n) + ".png";
    if (tk::win_save_png(r.toolkit_window, path.c_str())) ++written;
    else tk::debug_printf("snapshot failed: %s", printable_text(path).c_str());
  }
  return written;
}

void winsys_shutdown() {
  // Snapshots are taken before any window closes; a path that is not an existing directory only
  // gives a debug message.
  if (const char* dir = getenv("KORVIN_SNAPSHOT_DIR"); dir && *dir) {
    struct stat st;
    if (stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) winsys_snapshot(dir);
    else tk::debug_printf("snapshot directory missing: %s", printable_text(dir).c_str());
  }
  // With close_ends_app cleared, on_destroy of window 0 does not destroy the application during
  // this shutdown; the old value comes back afterwards.
  int16_t saved = close_ends_app;
  close_ends_app = 0;
  window_system_closing = 1;
  // Highest number first, down to 1; window 0 is handled after all others.
  for (int32_t n = window_count; n >= 1; --n)
    if (n < WINDOW_MAX && window_table[n].in_use()) window_free(n);
  window_record& r = window_table[0];
  if (r.in_use()) {
    window_free(0);
    // If window_free left the toolkit window or the record in place, they are destroyed and
    // released here.
    if (r.has_toolkit_window()) tk::win_destroy(r.toolkit_window);
    if (r.in_use()) window_release(r);
  }
  close_ends_app = saved;
  window_system_closing = 0;
  objects_reset();
  catalogues_release();
  // Lets the destroy events queued by the closes run now.
  tk::app_process_pending_events();
}
