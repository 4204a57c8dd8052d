// The toolkit seam: every window-system and host-application service the machine
// uses, one plain function per operation. Only src/toolkit/ sees the backend (Qt 6
// Widgets); nothing here exposes a backend type.
//
// Threading and re-entry
//   Everything runs on the thread that called app_create. Events reach the machine's
//   handlers only
//     - from inside app_process_pending_events (and the modal dialogs and print jobs
//       that later families add), and
//     - synchronously from the machine's own calls win_create_def (E_CREATE) and
//       win_destroy (E_DESTROY).
//   Backend events (mouse, keys, resizes, expose, timers, close boxes) are turned into
//   event records and queued; the queue is drained outside any backend frame, so a
//   handler may throw (the machine's error unwinding uses C++ exceptions) and the
//   exception leaves app_process_pending_events like any other call. Should a handler
//   ever run inside a backend frame, the exception is held and rethrown by
//   app_process_pending_events / app_rethrow_pending once that frame has been left.
//
// Families, in order, each with its own prefix: basic types (rect_); events;
// application (app_); attributes and windows (win_); scroll bars of windows (sbar_);
// drawing tools and primitives (draw_); fonts and metrics (font_); pixmaps (pixmap_);
// images (image_); palettes and colours (palette_); timers (timer_); carets (caret_)
// and cursors (cursor_); input simulation (sim_); dialogs (dlg_) and the debug
// printer (debug_). Controls, string lists, text edit, menus, standard dialogs,
// printing and the clipboard join as further sections of this same header, each
// bringing its own event payloads and window-definition fields.
//
// Text: every text parameter and result is a string of Windows-1252 bytes (one byte
// per character, as the machine's strings hold them). Where a text parameter comes
// with a length, the length -1 means "up to the first zero byte".
#pragma once
#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

namespace tk {

// ===================================================================================
// Basic types
// ===================================================================================

// Windows, pixmaps, controls and the pseudo windows below share one handle space.
// Handles are positive, never reused during a run; 0 is "no window".
using win = int32_t;
constexpr win NULL_WIN = 0;
constexpr win TASK_WIN = 1;     // the application's task window (title only)
constexpr win SCREEN_WIN = 2;   // the screen; parent of top-level windows

// A colour 0xRRGGBB. Bits 24-31 may carry a tag of the caller's; the toolkit ignores them.
using color = uint32_t;
constexpr color COLOR_BLACK = 0x000000, COLOR_WHITE = 0xFFFFFF;

// Rectangles and points in integer pixels, origin top left, y down. right and bottom
// are exclusive: {0, 0, 10, 10} covers pixels 0..9 both ways. Fields are 16-bit: larger
// coordinates are clamped (coord_clamp) when a rectangle or point is built.
struct rect { int16_t top, left, bottom, right; };
struct point { int16_t v, h; };
// Coordinates are 16 bits: a value beyond the range is clamped to its nearer end
// (drawing there is off every surface), never wrapped round to another place.
inline int16_t coord_clamp(int64_t v) { return (int16_t)(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }
rect rect_set(int64_t left, int64_t top, int64_t right, int64_t bottom);
bool rect_has_point(const rect& r, point p);
inline int rect_width(const rect& r) { return r.right - r.left; }
inline int rect_height(const rect& r) { return r.bottom - r.top; }

struct font_t;    using font = font_t*;       // font description (family, size, style)
struct image_t;   using image = image_t*;     // 32-bit pixel image in memory
struct palette_t; using palette = palette_t*; // list of colours
using timer_id = int32_t;                     // > 0; 0 = none

// ===================================================================================
// Events
// ===================================================================================

enum event_type : int32_t {
  E_CREATE = 0,      // window created (synchronous, inside win_create_def); app: app created
  E_DESTROY = 1,     // window about to go (synchronous, inside win_destroy)
  E_FOCUS = 2,       // focus.active
  E_SIZE = 3,        // size.width/height: new client size
  E_UPDATE = 4,      // update.r: part of the client area to redraw (already erased)
  E_CLOSE = 5,       // close box pressed; the window stays until the machine destroys it
  E_MOUSE_DOWN = 6,  // mouse
  E_MOUSE_UP = 7,    // mouse
  E_MOUSE_MOVE = 8,  // mouse
  E_MOUSE_DBL = 9,   // mouse (sent in place of the second press)
  E_CHAR = 10,       // chr
  E_VSCROLL = 11,    // scroll: the window's vertical bar
  E_HSCROLL = 12,    // scroll: the window's horizontal bar
  E_COMMAND = 13,    // cmd: a menu item chosen (menus)
  E_CONTROL = 15,    // ctl: a control's activity (controls, text edit)
  // 13 .. 15 are kept for the menus (13, 14) and controls (15) families.
  E_TIMER = 16,      // timer.id
  E_QUIT = 17,       // app: quit.query (1: answer with app_allow_quit or ignore)
  E_HELP = 18,
  E_USER = 19,       // user: free payload
};
// Event masks (win_def::event_mask, win_set_event_mask): bit (1 << type); -1 = all.
constexpr int32_t EM_ALL = -1;

// Scroll actions (event.scroll.what).
enum scroll_action : int32_t {
  SC_LINE_UP = 1, SC_LINE_DOWN = 2, SC_PAGE_UP = 3, SC_PAGE_DOWN = 4,
  SC_THUMB = 5,        // thumb released at scroll.pos
  SC_THUMB_TRACK = 6,  // thumb being dragged, at scroll.pos
};

// Mouse buttons (event.mouse.button).
enum : int16_t { MB_LEFT = 0, MB_RIGHT = 1, MB_MIDDLE = 2 };

// Character codes of keys without a character: 256 plus the PC keyboard scan code.
enum key_code : int32_t {
  K_BACKSPACE = 8, K_TAB = 9, K_ENTER = 13, K_ESC = 27, K_BTAB = 271,
  K_F1 = 315, K_F2, K_F3, K_F4, K_F5, K_F6, K_F7, K_F8, K_F9, K_F10,   // 315 .. 324
  K_HOME = 327, K_UP = 328, K_PGUP = 329, K_LEFT = 331, K_RIGHT = 333, K_END = 335,
  K_DOWN = 336, K_PGDN = 337, K_INS = 338, K_DEL = 339, K_HELP = 315,
  K_F11 = 389, K_F12 = 390,
};

// One event record. The machine copies it whole into its own queue.
struct event {
  int32_t type;
  union {
    struct { int16_t v, h; int16_t shift, control, button; } mouse;
    struct { int32_t ch; int16_t shift, control, virtual_key; } chr;
    struct { int32_t what; int16_t pos; } scroll;
    struct { int16_t active; } focus;
    struct { int16_t width, height; } size;
    struct { rect r; } update;
    struct { timer_id id; } timer;
    struct { int16_t query; } quit;
    // Menus: the chosen item's tag and the modifier keys.
    struct { int32_t tag; int32_t shift, control; } cmd;
    // Controls and text edits: the control's id, what happened (ctl_action, or the
    // scroll_action of a scroll bar) and the position (scroll position, selected
    // index, or the key that moved the focus), then the control's type and handle.
    // The first three words sit where user.id, user.a and user.b do.
    struct { int32_t id; int32_t action; int32_t pos; int32_t type; win ctl;
             int16_t dbl_click, shift, control; } ctl;
    struct { int32_t id; int32_t a, b; } user;   // free payload (machine-defined types too)
  };
};

using event_handler = long (*)(win w, event* e);

// ===================================================================================
// Application
// ===================================================================================

struct app_config {
  std::string base_name;           // base application name
  std::string app_name;            // application name (system information reports it)
  std::string taskwin_title = "Korvin/2G";
  // Create the backend application on first need (app_ensure) instead of at once:
  // a program that never uses the window system then never starts the backend.
  bool lazy = false;
};

// Creates the application (backend selection: with neither DISPLAY nor WAYLAND_DISPLAY
// set and QT_QPA_PLATFORM unset, the offscreen platform; backend warnings are dropped
// unless KORVIN_QT_DEBUG is set), then calls handler(NULL_WIN, E_CREATE). That handler
// is expected to run the whole program and never return; if it does, app_create
// returns and the application stays usable (tests rely on that). argc and argv must
// outlive the application (the caller's own main arguments do). Later app events (E_QUIT) reach the same handler from the pumps.
void app_create(int& argc, char** argv, const app_config& config, event_handler handler);
// As app_create without the E_CREATE event: the caller runs the program itself.
void app_prepare(int& argc, char** argv, const app_config& config, event_handler handler);
bool app_exists();
// Creates the backend application now if app_create deferred it (config.lazy). Every
// toolkit function that needs the backend calls it; so may the machine.
void app_ensure();
const app_config& app_get_config();
// True when no display is shown (offscreen or minimal platform, or no application):
// notes then go to standard error and return at once.
bool app_is_headless();
// Decides at start whether this run shows windows. When a display is named (DISPLAY,
// WAYLAND_DISPLAY or a display platform in QT_QPA_PLATFORM) the backend starts now and
// connects to it; a display that cannot be opened gives one line on standard error
// ("korvin: cannot open display ':5'; running headless") and the run goes on
// headless. True when windows are shown.
bool app_open_display();

// Lets the backend run: it processes everything it has queued (input, expose, timers),
// then every toolkit event queued up to this point is delivered, in order, to its
// window's handler. Events queued while delivering wait for the next call. An
// exception thrown by a handler leaves through here; events not yet delivered stay
// queued. A no-op before app_create.
void app_process_pending_events();
// The interpreter's periodic poll: as app_process_pending_events, but the backend is
// asked for new input at most every 2 ms (asking costs microseconds; an idle poll
// costs tens of nanoseconds); records already queued are delivered at every call.
void app_poll_events();
// For native waits: sleeps until a toolkit event is queued or max_ms have passed,
// then does what app_process_pending_events does.
void app_wait_events(int max_ms);
// Rethrows an exception held from a handler that ran inside a backend frame (none
// pending: returns). app_process_pending_events calls it on its way out.
void app_rethrow_pending();
// Number of toolkit events queued and not yet delivered (tests, diagnostics).
int app_pending_event_count();

// Allows a quit asked by E_QUIT (query 1): same as app_destroy.
[[noreturn]] void app_allow_quit();
// Ends the application: windows go without further events, the backend is shut down,
// the process exits with status 0.
[[noreturn]] void app_destroy();

// Toolkit errors (bad handles, failed reads). The handler installed with
// app_set_errmsg_handler returns non-zero when it has dealt with the error; otherwise
// the toolkit writes one debug line. app_error_reports(false) silences both.
struct error_message { const char* api; const char* category; uint32_t id; const char* text; };
using errmsg_handler = long (*)(const error_message* m);
// Installs h (nullptr: none); returns the handler it replaces.
errmsg_handler app_set_errmsg_handler(errmsg_handler h);
bool app_error_reports(bool on);   // returns the previous setting

// Keyboard hook: sees every key press first. It may set k->ch (with shift/control) and
// return 1 to have that character sent; 0 lets the toolkit's own translation run.
struct key_info {
  int32_t key;          // key_code for keys without a character, else the character
  int16_t shift, control, extended;   // extended: a key of the grey/navigation block
  int32_t ch;           // result
};
using key_hook = int (*)(key_info* k);
// Installs h (nullptr: none); returns the hook it replaces.
key_hook app_set_key_hook(key_hook h);

// ===================================================================================
// Attributes
// ===================================================================================

// Numbered attributes of a window or of the application (win NULL_WIN). Values are
// longs (sizes, switches, handles); hooks have their own typed setters (app_set_*).
// Unknown numbers read 0 and are kept when set.
enum attr : int32_t {
  ATTR_BACK_COLOR = 100,          // standard window background colour
  ATTR_DISPLAY_TYPE = 105,        // 0 mono, 1 16 colours, 2 256, 3 16, 4 256, 5 true colour
                                  // (default 5; env KORVIN_DISPLAY_TYPE chooses)
  ATTR_BITS_PER_PIXEL = 106,      // of the display type: 1, 4, 8, 4, 8, 24
  ATTR_CTL_BUTTON_HEIGHT = 200,
  ATTR_CTL_CHECKBOX_HEIGHT = 201,
  ATTR_CTL_EDIT_HEIGHT = 202,
  ATTR_CTL_HSCROLL_HEIGHT = 203,
  ATTR_CTL_VSCROLL_WIDTH = 204,
  ATTR_CTL_RADIO_HEIGHT = 205,
  ATTR_CTL_STATIC_TEXT_HEIGHT = 206,
  ATTR_TASK_WIN = 300,            // TASK_WIN
  ATTR_SCREEN_WIN = 301,          // SCREEN_WIN
  ATTR_SCREEN_HEIGHT = 400,
  ATTR_SCREEN_WIDTH = 401,
  ATTR_PRINTER_HEIGHT = 404,      // print windows: printable page height in pixels
  ATTR_PRINTER_WIDTH = 405,       // and width
  ATTR_FRAME_RESIZE_WIDTH = 500,  // border of a resizable window
  ATTR_FRAME_RESIZE_HEIGHT = 501,
  ATTR_FRAME_PLAIN_WIDTH = 502,   // border of a plain window
  ATTR_FRAME_PLAIN_HEIGHT = 503,
  ATTR_FRAME_DOUBLE_WIDTH = 504,  // double border
  ATTR_FRAME_DOUBLE_HEIGHT = 505,
  ATTR_MENU_HEIGHT = 506,
  ATTR_TITLE_HEIGHT = 507,
  ATTR_NATIVE_GRAPHIC_CONTEXT = 601,  // a non-zero token per window (no native access)
  ATTR_NATIVE_WINDOW = 602,
  ATTR_SUPPRESS_UPDATE_CHECK = 704,  // switch; kept
};

long win_get_attr(win w, int32_t attr);
void win_set_attr(win w, int32_t attr, long value);

// ===================================================================================
// Windows
// ===================================================================================

enum win_type : int32_t {
  W_DOC = 1,          // document window: title bar, border
  W_PLAIN = 2,        // plain border, no title bar
  W_DBL = 3,          // double border (dialog-like)
  W_PRINT = 4,        // printer page window (printing family)
  W_NO_BORDER = 7,    // child window inside its parent's client area
  W_PIXMAP = 8,       // pixmaps (pixmap_create)
  W_MODAL = 10,       // modal dialog (standard dialogs family)
  // controls family: 12 push button .. 23 text-edit object
  WC_PUSHBUTTON = 12, WC_RADIOBUTTON, WC_CHECKBOX, WC_HSCROLL, WC_VSCROLL, WC_EDIT, WC_TEXT,
  WC_LISTBOX, WC_LISTBUTTON, WC_LISTEDIT, WC_GROUPBOX, WC_TEXTEDIT,
};

// Style bits (win_def::style). The bits a program can give a window have the values
// of the machine's window flags, so that those flags are defined once (here).
enum : uint32_t {
  WSF_SIZE = 0x1,          // resizable
  WSF_CLOSE = 0x2,         // close box
  WSF_VSCROLL = 0x8,       // vertical scroll bar
  WSF_HSCROLL = 0x10,      // horizontal scroll bar
  WSF_ICONIZABLE = 0x20,
  WSF_NO_BORDER = 0x800,   // no frame or title bar at all (splash pictures)
  WSF_INVISIBLE = 0x1000,  // created hidden
};

struct win_def {
  int32_t type = W_DOC;
  rect r{};                        // client area, in the parent's client coordinates
                                   // (screen pixels for top-level windows)
  std::string title;
  uint32_t style = 0;
  win parent = TASK_WIN;           // TASK_WIN/SCREEN_WIN: top level; a window: owned
                                   // top-level window, or child for W_NO_BORDER
  int32_t event_mask = EM_ALL;
  event_handler handler = nullptr;
  long data = 0;                   // the machine's 32-bit data word
  int32_t ctl_id = 0;              // controls: the id the control's events carry
  uint32_t ctl_flags = 0;          // controls: CTL_ bits
};

// Creates a window and, before returning, calls its handler with E_CREATE (the client
// area already has its size; drawing into it works). A window not created hidden is
// shown and gets one E_UPDATE for its whole client area from the next pump. Returns
// NULL_WIN when the definition cannot be served (bad parent, unsupported type).
win win_create_def(const win_def& def);
// Calls the handler with E_DESTROY (for windows; pixmaps have none), then removes the
// window, its children and its timers. Queued events for it are dropped.
void win_destroy(win w);
bool win_is_valid(win w);
int32_t win_get_type(win w);

long win_get_data(win w);
void win_set_data(win w, long data);
void win_set_handler(win w, event_handler h);
void win_set_event_mask(win w, int32_t mask);

// Shows or hides. The first time a window becomes visible it gets an E_UPDATE of its
// whole client area (next pump); after that its own surface keeps the picture.
void win_set_visible(win w, bool on);
bool win_is_visible(win w);
bool win_is_minimized(win w);
void win_set_enabled(win w, bool on);
void win_raise(win w);

void win_set_title(win w, const char* title);   // TASK_WIN keeps it as the task title
std::string win_get_title(win w);

// Client rectangle {0, 0, height, width}.
rect win_get_client_rect(win w);
// Outer rectangle in the parent's coordinates: the client area grown by the window's
// scroll bars, the border of its type (attributes 500-505) on the left, right and
// bottom, and border plus title bar (507) on top. Computed from those attributes, so
// client and outer rectangles always agree with them whatever the platform decorates.
rect win_get_outer_rect(win w);
// Moves/resizes so that the client area becomes r (parent coordinates). A new size
// queues E_SIZE and a whole-window E_UPDATE.
void win_move(win w, const rect& r);

// Focus: the window that receives keys; win_get_focus_topwin gives the focused
// top-level window of this application or NULL_WIN.
void win_set_focus(win w);
win win_get_focus_topwin();

// Mouse capture: moves and the release go to w even outside it.
void win_trap_pointer(win w);
void win_release_pointer();

// Saves the window's (or pixmap's) current picture as a PNG file. False on failure.
bool win_save_png(win w, const char* path);
// Every window created and not destroyed, in creation order (pixmaps excluded).
std::vector<win> win_list();

// ===================================================================================
// Scroll bars of windows (WSF_HSCROLL / WSF_VSCROLL)
// ===================================================================================
// The bar does not move by itself on line and page actions: the machine sets the new
// position. While the thumb is dragged, sbar_get_pos follows it.

enum sbar_type : int32_t { HSCROLL = 0, VSCROLL = 1, HVSCROLL = 2 /* the control itself */ };
void sbar_set_range(win w, int32_t which, int32_t min, int32_t max);
void sbar_get_range(win w, int32_t which, int32_t* min, int32_t* max);
void sbar_set_pos(win w, int32_t which, int32_t pos);
int32_t sbar_get_pos(win w, int32_t which);
void sbar_set_proportion(win w, int32_t which, int32_t prop);
int32_t sbar_get_proportion(win w, int32_t which);

// ===================================================================================
// Drawing tools
// ===================================================================================

// Patterns (pen: hollow, solid, rubber; brush: hollow .. diagonal cross).
enum pattern : int32_t {
  PAT_NONE = 0, PAT_HOLLOW = 1, PAT_SOLID = 2, PAT_HORZ = 3, PAT_VERT = 4, PAT_FDIAG = 5,
  PAT_BDIAG = 6, PAT_CROSS = 7, PAT_DIAGCROSS = 8, PAT_RUBBER = 9,
};
enum pen_style : int32_t { P_SOLID = 0, P_DOT = 1, P_DASH = 2 };
// Draw modes: how source pixels combine with the surface.
enum draw_mode : int32_t {
  M_COPY = 0, M_OR = 1, M_XOR = 2, M_CLEAR = 3,             // S, S|D, S^D, ~S&D
  M_NOT_COPY = 4, M_NOT_OR = 5, M_NOT_XOR = 6, M_NOT_CLEAR = 7,  // ~S, ~S|D, ~(S^D), S&D
};

struct cpen { int16_t width; int32_t pat; int32_t style; tk::color color; };
struct cbrush { int32_t pat; tk::color color; };
// The drawing-tools record of a window or pixmap, read and written whole. The font is
// set separately (font_select) because its description is owned by the caller.
struct draw_ctools {
  cpen pen;             // outlines and lines
  cbrush brush;         // interiors
  int32_t mode;         // draw_mode
  color fore_color;     // text
  color back_color;     // text background (opaque text), erasing on update
  int16_t opaque_text;  // 1: text first fills its box with back_color
};
// New windows and pixmaps: pen {1, solid, P_SOLID, black}, brush {solid, white},
// M_COPY, fore black, back white (ATTR_BACK_COLOR), opaque_text 0.
draw_ctools draw_get_ctools(win w);
void draw_set_ctools(win w, const draw_ctools& t);
// Standard tools: pen 0 hollow, 1 black 1-pixel, 2 white; brush 0 hollow, 1 black, 2 white.
void draw_set_std_cpen(win w, int32_t which);
void draw_set_std_cbrush(win w, int32_t which);
void draw_set_fore_color(win w, color c);
void draw_set_back_color(win w, color c);
void draw_set_mode(win w, int32_t mode);

// Clipping: every primitive is clipped to the clip rectangle. nullptr = whole surface.
void draw_set_clip(win w, const rect* r);
rect draw_get_clip(win w);   // the whole surface when no clip is set

// ===================================================================================
// Drawing primitives (client pixels; draw at once into the window's surface, which is
// shown at the next pump; windows and pixmaps alike)
// ===================================================================================

// Lines leave out their last pixel: set_pos (0,0), line (3,0) colours x = 0..2.
void draw_set_pos(win w, point p);
point draw_get_pos(win w);
void draw_line(win w, point to);          // from the current position; moves it
void draw_polyline(win w, const point* pts, int n);   // last point left out
void draw_polygon(win w, const point* pts, int n);    // closed, filled with the brush
// Rectangles and ovals: interior with the brush, outline with the pen, both inside r.
void draw_rect(win w, const rect& r);
void draw_oval(win w, const rect& r);
void draw_roundrect(win w, const rect& r, int oval_width, int oval_height);
// Arcs and pies of the ellipse in r, from the ray through (x1,y1) counter-clockwise to
// the ray through (x2,y2) (window coordinates).
void draw_arc(win w, const rect& r, point start, point stop);
void draw_pie(win w, const rect& r, point start, point stop);
// Text with its baseline at (x, y) in fore_color.
void draw_text(win w, int x, int y, const char* text, int len);
// Fills the clip area (whole surface without clip) with c.
void draw_clear(win w, color c);
// Moves the pixels of r by (dh, dv), within r and the clip. On a window the uncovered
// part is erased and invalidated; on a pixmap it keeps its old pixels.
void draw_scroll_rect(win w, const rect& r, int dh, int dv);
// Queues E_UPDATE for r (nullptr: whole client area); pending updates of one window
// merge into one. The area is erased to the window's back colour just before the
// update is delivered.
void draw_invalidate_rect(win w, const rect* r);
// One pixel of the surface; false outside it.
bool draw_get_pixel(win w, int x, int y, color* c);
// Replaces the 4-connected region of (x, y)'s colour by c, within the clip.
void draw_flood_fill(win w, int x, int y, color c);

// ===================================================================================
// Fonts and metrics
// ===================================================================================

// Style bits.
enum : uint32_t { FS_BOLD = 1, FS_ITALIC = 2, FS_UNDERLINE = 16, FS_STRIKEOUT = 512 };
// Families are mapped to installed fonts: "Courier New"/"courier" -> a monospace,
// "helvetica"/"Arial"/"system" -> a sans serif, "times"/"Times New Roman" -> a serif;
// any other name is looked up as given. Sizes are points at 96 pixels per inch.
font font_create();                         // family "system", size 10, style 0
void font_destroy(font f);
void font_set_family(font f, const char* family);
void font_set_size(font f, int32_t points);
void font_set_style(font f, uint32_t style);
std::string font_get_family(font f);
int32_t font_get_size(font f);
uint32_t font_get_style(font f);
// Resolves the font for drawing on w (a no-op kept for the callers' order of calls).
void font_map(font f, win w);
// The window's text font becomes a copy of f's description.
void font_select(win w, font f);
// Ascent and descent in pixels; leading the extra line spacing (>= 0).
void font_get_metrics(win w, int* leading, int* ascent, int* descent);
// Width in pixels of text in the window's font.
int font_get_text_width(win w, const char* text, int len);
// Width in pixels of text in font f, or in the font a new window starts with when f is
// null (what the controls of a dialog without a font of its own show).
int font_text_width(font f, const char* text, int len);
// Windows-1252 bytes as UTF-8 text (len -1: up to the first zero byte).
std::string text_to_utf8(const char* text, int len);
// UTF-8 text as Windows-1252 bytes; false when it is not UTF-8 or has a character the
// code page lacks.
bool text_from_utf8(const std::string& utf8, std::string* out);
// Font families the system offers, sorted.
std::vector<std::string> font_get_families(win w);

// ===================================================================================
// Pixmaps (off-screen drawables; every draw_ operation applies)
// ===================================================================================

win pixmap_create(int width, int height);     // filled white; NULL_WIN on failure
void pixmap_destroy(win pmap);                 // win_destroy works as well
// Copies src_r of src (a pixmap or window) onto dst_r of w, scaled when sizes differ,
// within the clip. The draw mode does not apply.
void draw_pixmap(win w, win src, const rect& dst_r, const rect& src_r);

// ===================================================================================
// Images (pixels 0xRRGGBB in memory)
// ===================================================================================

image image_create(int width, int height);  // black
// Pixel row y (0 <= y < height) of an image: width words 0xFFRRGGBB, for bulk reading
// and writing; writers keep the top byte 0xFF. Null for a bad image or row.
uint32_t* image_row(image im, int y);
image image_read_bmp(const char* path);     // null when unreadable (no error report)
image image_read(const char* path);         // any format the backend reads; null on failure
void image_destroy(image im);
void image_get_dimensions(image im, int* width, int* height);
color image_get_pixel(image im, int x, int y);
void image_set_pixel(image im, int x, int y, color c);
// Copies r of a window or pixmap into a new image (null when r is empty).
image image_capture(win w, const rect& r);
// Draws src_r of the image onto dst_r (scaled when sizes differ), within the clip.
void draw_image(win w, image im, const rect& dst_r, const rect& src_r);
// As draw_image, combining source S and destination D per bit by rop 0..15:
// bit 0 is the result for S=1,D=1; bit 1 for S=1,D=0; bit 2 for S=0,D=1; bit 3 for
// S=0,D=0 (3 = copy, 6 = xor, 5 = leave the destination). Unscaled.
void draw_image_rop(win w, image im, int x, int y, int32_t rop);

// ===================================================================================
// Palettes and colours
// ===================================================================================
// Displays are true colour underneath; palettes only describe colour sets. Types:
// 1 the stock palette (256: 16 standard colours, a 6x6x6 cube, greys), 2 the 16
// standard colours, 3 a 64-colour cube, 4 256 greys, 5 empty (filled by the caller).

palette palette_create(int32_t type, int32_t flags);   // null for an unknown type
palette palette_default();                             // the display's palette (owned by tk)
void palette_destroy(palette p);
int palette_get_size(palette p);
int palette_get_colors(palette p, color* out, int max);   // returns the number copied
void palette_add_colors(palette p, const color* cs, int n);
void palette_set_tolerance(palette p, int32_t tol);
void win_set_palette(win w, palette p);
// The colour the display shows for c (ATTR_DISPLAY_TYPE: exact on true colour, nearest
// entry of the display's palette otherwise).
color palette_nearest_color(color c);

// ===================================================================================
// Clipboard
// ===================================================================================
// Text is Windows-1252 bytes (characters without a byte come back as '?'). Pictures
// travel as BMP file bytes, kept exactly; a picture put by another program is read
// as an image. Without an application there is no clipboard: every call fails.

bool clip_available();
bool clip_get_text(std::string* out);          // false (out empty) when it holds no text
bool clip_put_text(const char* bytes, int len);
bool clip_put_bmp(const std::string& bmp);     // also offered to others as an image
bool clip_get_bmp(std::string* out);           // false when no BMP bytes are held
image clip_get_image();                        // any picture held; null when none
void clip_clear();

// ===================================================================================
// Printing
// ===================================================================================
// A print record names a printer and its page settings. The printer is the print
// service's (CUPS) destination that KORVIN_PRINTER names, else its default one; with
// KORVIN_PRINT_TO=DIR set, every job instead becomes the PDF file DIR/print-N.pdf (N one
// more than the highest such file already in DIR). A job runs at once:
// print_start_thread calls its function, which makes a print window (a drawable of
// the printable page, 96 pixels per inch), opens pages, draws each page's bands and
// closes the pages; destroying the print window ends the document. Text drawn on a
// print window is set as text on the page.

struct print_record_t;
using print_record = print_record_t*;

print_record print_record_create();             // never null
void print_record_destroy(print_record rec);
// True when there is somewhere to print: KORVIN_PRINT_TO set, or a destination of the
// print service (the named one, or the default one).
bool print_is_valid(print_record rec);
// The scale percentage of the record's page settings (0 when never set).
int32_t print_get_scale(print_record rec);
// The page-setup dialog on the record; false when cancelled or without a display.
bool print_page_setup(print_record rec);

using print_job_fn = bool (*)(long data);
// Runs job(data) as a print job; false when the job cannot start or job returns false.
bool print_start_thread(print_job_fn job, long data);
// A print window for the record's printer; NULL_WIN when the document cannot be begun
// (no printer, an output file that cannot be written).
win print_create_win(print_record rec, const char* title);
bool print_open_page(win pw);    // false while a page is open or the printer refuses
bool print_close_page(win pw);   // false when no page is open
// One band per page: the whole printable page the first time, then false.
bool print_get_next_band(win pw, rect* band);

// ===================================================================================
// Timers
// ===================================================================================

// Repeating timer: E_TIMER to w every ms milliseconds until destroyed. 0 on failure.
timer_id timer_create(win w, int32_t ms);
void timer_destroy(timer_id id);

// ===================================================================================
// Carets and cursors
// ===================================================================================

// One caret per application: a bar shown over w's picture (not part of it).
void caret_show(win w, int x, int y, int width, int height);
void caret_hide();
enum cursor_shape : int32_t { CURSOR_ARROW = 0, CURSOR_IBEAM = 1, CURSOR_CROSS = 2,
                              CURSOR_PLUS = 3, CURSOR_WAIT = 4 };
void cursor_set(win w, int32_t shape);
int32_t cursor_get(win w);

// ===================================================================================
// Controls (native widgets inside a window: window types WC_PUSHBUTTON .. WC_GROUPBOX)
// ===================================================================================
// A control is created from a win_def whose type is 12 .. 22, parent a window, r the
// control's rectangle in the parent's client pixels, title its text, ctl_id its id
// (unique within the parent), ctl_flags the CTL_ bits and data the caller's word. It
// starts visible unless WSF_INVISIBLE is in style. Its events reach the parent
// window's handler as E_CONTROL with ctl.id = ctl_id and ctl.action, ctl.pos:
//   push button, radio button, check box: action CA_CLICK. A click does not change a
//     check box's or radio button's mark: the machine sets it (ctl_set_checked).
//   scroll bars: action = the scroll_action, pos = the new position (line and page
//     actions leave the thumb where it is, as for window bars).
//   edit field, list edit: CA_FOCUS_IN / CA_FOCUS_OUT; on a focus loss by Tab or
//     back-tab pos = K_TAB / K_BTAB, else -1. Keys an edit field does not use (Return,
//     Escape, function and vertical navigation keys) and its exit codes go to the
//     window as E_CHAR.
//   list box: CA_SELECT when the user changes the selection, CA_DOUBLE (dbl_click 1)
//     on a double click; list button: CA_SELECT. pos = the current index (-1 none).
//   static text and group box: none.
// Texts are Windows-1252 bytes and always shown as plain text.
enum : uint32_t {
  CTL_DISABLED = 0x1, CTL_DEFAULT = 0x8,
  CTL_LIST_EXTENDED = 0x200,   // list box: shift/control extend the selection
  CTL_LIST_MULTIPLE = 0x400,   // list box: every click toggles an item
  CTL_LEFT = 0x2000, CTL_CENTER = 0x4000, CTL_RIGHT = 0x8000,
};
enum ctl_action : int32_t { CA_CLICK = 0, CA_FOCUS_IN = 1, CA_FOCUS_OUT = 2, CA_SELECT = 3, CA_DOUBLE = 4 };

win ctl_create_def(const win_def& def);   // NULL_WIN for a bad parent or type
win win_get_ctl(win parent, int32_t ctl_id);   // NULL_WIN when none
bool ctl_is_control(win c);
void ctl_set_visible(win c, bool on);
bool ctl_is_visible(win c);
void ctl_set_enabled(win c, bool on);
// Makes a push button the default one or not: its look, and the button Enter presses
// in a dialog.
void ctl_set_default(win c, bool on);
void ctl_move(win c, const rect& r);
rect ctl_get_rect(win c);
void ctl_set_title(win c, const char* text);
std::string ctl_get_title(win c);      // an edit field's or list edit's current text
void ctl_set_focus(win c);
bool ctl_has_focus(win c);
void ctl_set_checked(win c, bool on);
bool ctl_is_checked(win c);
// Checks c and clears every other control of group[0 .. n-1].
void ctl_check_radio(win c, const win* group, int n);
// Text selection of an edit field or list edit; positions are clamped to the text.
void ctl_set_text_sel(win c, int start, int end);
void ctl_set_font(win c, font f);
// Key codes that make an edit field hand the key to its window (up to 10).
void ctl_set_exit_chars(win c, const std::vector<int32_t>& codes);
// Orders keyboard focus (Tab, back-tab) among the window's controls. Tab moves the
// focus between controls only while a control has it; with the focus on the window
// itself Tab is an ordinary key for the program.
void ctl_set_tab_order(win parent, const std::vector<win>& order);
// Scroll-bar controls use sbar_* with which = HVSCROLL.

// ===================================================================================
// Lists (list box, list button, list edit)
// ===================================================================================
// Items are indexed from 0. Filling is fast enough for 100 000 items.

void list_add(win c, int index, const std::vector<std::string>& items);   // -1: append
void list_clear(win c);
int list_count_all(win c);
std::string list_get_elt(win c, int index);       // "" outside the list
void list_set_sel(win c, int index, bool on);     // single choice: on replaces the selection
std::vector<int> list_get_sel(win c);             // selected indexes, ascending
bool list_is_sel(win c, int index);
int list_count_sel(win c);
// Holds back repainting while many changes are made.
void list_suspend(win c);
void list_resume(win c);

// ===================================================================================
// Text edit (multi-line, multi-paragraph editor inside a window)
// ===================================================================================
// Text is organised in paragraphs; a paragraph is shown as one or more lines (more
// only with TX_WRAP). Paragraph, line and character numbers start at 0.
// Keys typed into an editor are not processed at once: they go to the parent window
// as E_CHAR (text_get_active names the editor), and the machine hands the ones the
// editor shall take back with text_process_key. The editor reports that it scrolled
// by itself through the scroll hook. Plain text only.

enum : uint32_t { TX_READONLY = 0x1, TX_WRAP = 0x2, TX_BORDER = 0x10, TX_OVERTYPE = 0x2000 };
struct text_pos { int32_t par, line, ch; };
struct text_sel { text_pos start, end; };
using text_scroll_hook = void (*)(win t, int32_t dv, int32_t dh);

// margin: right margin in pixels for wrapping (<= 0: the editor's width); limit: the
// most characters it holds (<= 0: none).
win text_create(win parent, const rect& r, uint32_t attrs, font f, int32_t margin, int32_t limit,
                long data);
void text_destroy(win t);
bool text_is_text(win t);
long text_get_data(win t);
// Replaces the whole text; paragraphs are separated by '\n'.
void text_set_text(win t, const std::string& text);
void text_clear(win t);
bool text_add_par(win t, int par, const std::string& text);   // before par; par = count appends
bool text_rem_par(win t, int par);
bool text_append(win t, int par, const std::string& text);    // to the end of par
int text_num_pars(win t);
int text_num_par_lines(win t, int par);
int text_num_lines(win t);
int text_num_chars(win t, int par, int line);
std::string text_get_line(win t, int par, int line);
int text_line_width(win t, int par, int line);               // pixels
text_sel text_get_sel(win t);
void text_set_sel(win t, const text_sel& s);
void text_get_origin(win t, int32_t out[4]);   // first visible paragraph, line, char, pixel x
void text_set_limit(win t, int32_t limit);
int32_t text_get_limit(win t);
void text_set_margin(win t, int32_t margin);
uint32_t text_get_attr(win t);
void text_set_attr(win t, uint32_t attrs);
void text_set_colors(win t, color fore, color border, color back);
void text_set_font(win t, font f);
void text_set_active(win t);                   // the editor takes the keyboard
win text_get_active();                         // NULL_WIN when no editor is active
void text_suspend(win t);                      // no repainting, no input
void text_resume(win t);
bool text_is_suspended(win t);
void text_scroll_vert(win t, int lines);
void text_scroll_hor(win t, int pixels);
rect text_get_rect(win t);
void text_move(win t, const rect& r);
void text_set_visible(win t, bool on);
void text_set_scroll_hook(text_scroll_hook h);
// Gives the editor a key it withheld (a character or key_code).
void text_process_key(win t, int32_t key, bool shift, bool control);

// ===================================================================================
// Menus
// ===================================================================================
struct menu_item {
  int32_t tag = 0;
  std::string text;
  bool enabled = true, checked = false, checkable = false, separator = false;
  int32_t mkey = 0;
  std::vector<menu_item> children;
};

// A window's menu bar shows a menu_item tree: top-level items are the bar's titles.
// Choosing an item (or typing its accelerator) queues E_COMMAND with cmd.tag = the
// item's tag for the window. Item texts: '&' marks the mnemonic ("&&" a literal &);
// text after a tab names the accelerator ("Ctrl+O", "F5", "Shift+Del"). mkey, when the
// text has no '&', underlines the first occurrence of that character.

void menu_set_tree(win w, const std::vector<menu_item>& tree);   // empty: no bar
void menu_set_item_title(win w, int32_t tag, const char* text);
void menu_set_item_enabled(win w, int32_t tag, bool on);
void menu_set_item_checked(win w, int32_t tag, bool on);
void menu_update(win w);
std::vector<menu_item> menu_get_tree(win w);
// Chooses the item as the user would (nothing when it is missing or disabled):
// returns true when E_COMMAND was queued.
bool menu_invoke(win w, int32_t tag);
// A key typed for window w that is the accelerator of one of its menu items chooses
// that item (as menu_invoke): returns true when it did.
bool menu_accelerator_key(win w, int32_t key, bool shift, bool control);

// ===================================================================================
// Modal dialogs
// ===================================================================================
// dlg_create_def builds a modal dialog from items: items[0] describes the dialog
// (r in screen pixels, title, font-less), the others its controls (win_def of
// ctl_create_def, parent ignored). The handler gets E_CREATE first, then E_CONTROL for
// its controls, E_TIMER for timers on the dialog, E_CLOSE for the close box or Escape;
// Return presses the default button (CTL_DEFAULT) as a click would. The call returns
// when the handler has destroyed the dialog (vobj_destroy). While the dialog waits for
// input with nothing queued, the idle hook is called with the dialog; it may act
// (dlg_answer, dlg_choose) or end the run.
using dlg_idle_hook = void (*)(win dlg);
win dlg_create_def(const std::vector<win_def>& items, event_handler h, long data, font f = nullptr);
void dlg_set_idle_hook(dlg_idle_hook h);
win dlg_get_open();                       // the innermost open modal dialog, or NULL_WIN

// Standard dialogs; they use the idle hook as well. Results: true when confirmed.
struct file_spec {
  std::string dir;                       // starting directory ("" the current one)
  std::string name;                      // in: proposed name; out: the full path chosen
  std::vector<std::pair<std::string, std::string>> filters;   // {label, "*.bas"}
  // Open dialog only: up to four extra buttons {caption, ends the dialog as a cancel}.
  std::vector<std::pair<std::string, bool>> buttons;
  int32_t pressed = 0;                   // out: extra button number (1-based), 0 none
  // Open dialog only: whether a chosen path names an existing file by the caller's own
  // look-up (the file primitives ignore case); the dialog then accepts every such name.
  bool (*exists)(const std::string& path) = nullptr;
};
bool dlg_file_open(const char* title, file_spec& fspec);
bool dlg_file_save(const char* title, file_spec& fspec);
bool dlg_font_sel(font f);

// Answers for the open dialog as a user would (scripted input):
//   dlg_answer(text): presses the button captioned text ('&' ignored, case-insensitive;
//     "Open", "Save", "OK", "Cancel" also name a file dialog's own buttons);
//   dlg_choose(text): selects the list entry text (adds it in a multiple-choice list),
//     or in a file dialog enters text as the file name (relative to the dialog's
//     directory), or in the font dialog picks "Family Size Style";
//   dlg_type(text): types text into the dialog's focused edit field.
// false when there is no dialog or nothing matches.
bool dlg_answer(const char* text);
bool dlg_choose(const char* text);
bool dlg_type(const char* text);
// A short description of the open dialog for logs ("message: Save changes?").
std::string dlg_describe();

// ===================================================================================
// Input simulation (tests and scripted runs)
// ===================================================================================
// Hands the backend a synthetic input event for w, as if the user had acted; it goes
// through the same translation as real input and is queued at the next pump.

// type: E_MOUSE_DOWN, E_MOUSE_UP, E_MOUSE_MOVE or E_MOUSE_DBL; (h, v) client pixels.
void sim_mouse(win w, int32_t type, int h, int v, int16_t button = MB_LEFT, bool shift = false,
               bool control = false);
// A key press: key is a character or a key_code.
void sim_key(win w, int32_t key, bool shift = false, bool control = false);
// The close box.
void sim_close(win w);
// The user resizes w: its client area becomes width x height, its top-left corner
// stays (E_SIZE and an update follow).
void sim_resize(win w, int width, int height);
// The application's quit request (E_QUIT with query 1), as from the desktop.
void sim_quit();
// Queues toolkit event e for window w as if the backend had produced it (menu
// commands, scroll-bar actions and other events without a simpler simulation).
void sim_event(win w, const event& e);
// A click (or double click) in the middle of a control, or on list item index of a
// list control (the item is scrolled into view first).
void sim_ctl_click(win c, bool dbl = false, int index = -1);
// A key press for whatever widget has the keyboard focus (the focused window when no
// control has it).
void sim_key_focus(int32_t key, bool shift = false, bool control = false);

// ===================================================================================
// Dialogs and the debug printer
// ===================================================================================

// Writes one line (text + newline) to the debug channel: standard error, unbuffered.
// (The debug printer needs no backend: it is part of the machine itself, also when the
// rest of the toolkit is not loaded.)
void debug_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void debug_vprintf(const char* fmt, va_list ap);
// Shows a note and returns when it is answered (headless: written to standard error as
// one line, a newline added unless the text ends with one, and returns at once).
void dlg_note(const char* text);
// Shows a fatal message (always also written to standard error) and exits with status 1.
[[noreturn]] void dlg_fatal_exit(const char* text);

}  // namespace tk
