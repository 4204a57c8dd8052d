// Private to the toolkit backend: the window objects, the event queue and the helpers
// the backend files share. Qt types appear only here and in src/toolkit/*.cpp.
#pragma once
#include "toolkit/toolkit.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <vector>
#include <string>

class QScrollBar;
class QPainter;
class QMenuBar;
class QKeyEvent;

namespace tk::detail {

class tk_widget;

struct font_desc {
  std::string family = "system";
  int32_t size = 10;
  uint32_t style = 0;
};
QFont make_qfont(const font_desc& d);

struct sbar_state {
  QScrollBar* bar = nullptr;
  int32_t min = 0, max = 100, pos = 0, prop = 1;
};

struct print_page;   // the printer side of a print window (print.cpp)

// A window, pixmap or (later) control: everything drawable has a surface.
struct window_obj {
  win id = NULL_WIN;
  int32_t type = W_DOC;
  uint32_t style = 0;
  win parent = NULL_WIN;
  std::string title;
  event_handler handler = nullptr;
  long data = 0;
  int32_t event_mask = EM_ALL;
  int32_t cursor = CURSOR_ARROW;

  QImage surf;                        // the picture; client size for windows
  draw_ctools tools{};
  std::optional<QRect> clip;
  QPoint pos;                         // current pen position
  font_desc fdesc;
  QFont qfont;

  tk_widget* widget = nullptr;        // windows only
  bool ever_shown = false;
  bool update_pending = false;        // an E_UPDATE is queued for this window
  QRect update_rect;                  // accumulated area of that update
  QRect dirty;                        // surface area not yet handed to Qt for repainting
  sbar_state bars[2];                 // HSCROLL, VSCROLL (a scroll-bar control: [0])
  std::shared_ptr<print_page> page;   // print windows: the document being printed
  bool has_bar(int which) const { return bars[which].bar != nullptr; }
  bool is_window() const { return widget != nullptr; }

  // Controls and text edits: their Qt widget (a child of the parent's widget).
  QWidget* native = nullptr;
  int32_t ctl_id = 0;
  uint32_t ctl_flags = 0;
  std::vector<int32_t> exit_chars;
  uint32_t tx_attrs = 0;              // text edits
  bool tx_suspended = false;
  bool is_control() const { return native != nullptr; }

  // Windows with a menu bar: the bar sits above the client area.
  QMenuBar* menubar = nullptr;
  int top_inset = 0;
  std::vector<menu_item> menu;
};

window_obj* find(win w);                    // null (and an error report) when unknown
window_obj* find_quiet(win w);              // null when unknown
window_obj* find_window(win w);             // windows only (no pixmaps)
win register_obj(std::unique_ptr<window_obj> o);
void unregister_obj(win w);
std::map<win, std::unique_ptr<window_obj>>& objects();

// Error reports through the installed handler (app_set_errmsg_handler) or a debug line.
void report_error(const char* api, const char* text);

// --- event queue ---
struct queued_event {
  uint64_t seq;
  win w;                   // NULL_WIN: application event
  event e;
  key_info key;            // E_CHAR: raw key, translated at delivery (key hook)
  bool has_key = false;
};
void post(win w, const event& e);
void post_key(win w, const key_info& k, int32_t default_ch);
void drop_events_for(win w);
void drop_timer_events(timer_id id);
// Marks r (widget coordinates) of w for an update; queues E_UPDATE if none pending.
void invalidate(window_obj* o, const QRect& r);
// Calls the window's handler (mask checked). Inside a backend frame the exception, if
// any, is held for app_rethrow_pending.
long deliver(window_obj* o, event& e);
long deliver_app(event& e);

// RAII marker for code running inside a backend (Qt) callback.
struct qt_frame {
  qt_frame();
  ~qt_frame();
};

// --- windows ---
// Sets the client size; the surface keeps its old pixels, new parts take the back colour.
void apply_client_size(window_obj* o, int w, int h, bool notify);
void layout_bars(window_obj* o);
// Deletes every widget without events (application end).
void destroy_all_widgets();
int bar_extent();
// Area to repaint in the widget after drawing into the surface.
void surface_changed(window_obj* o, const QRect& r);
void surface_changed(window_obj* o);
// Hands the changed areas to Qt (throttled unless force).
void flush_repaints(bool force);

// --- printing ---
// Text drawn on a print window goes to the page as text (so that the document keeps
// it searchable) instead of into the surface; true when o is a print window.
bool print_text(window_obj* o, int x, int y, const QString& s);
// Translates a key press into the toolkit's key record; false for keys without a code.
bool key_of(QKeyEvent* ke, key_info* k);
// A key press event for key (a character or key_code), as input simulation posts it.
QKeyEvent* make_key_event(int32_t key, bool shift, bool control);
// Widget whose children are the window's controls (the window's own widget).
QWidget* control_host(window_obj* o);
// Brings a scroll bar's Qt widget in line with its state.
void sync_bar(sbar_state& s);
// Menus: the accelerator of a key typed in window w; true when it chose an item.
bool menu_accelerator(window_obj* o, const key_info& k);
// The control under the keyboard focus of o's window that wants Tab for itself.
bool focus_in_control(window_obj* o);

// --- colours and text ---
inline QRgb qrgb(color c) { return 0xFF000000u | (c & 0xFFFFFFu); }
inline color from_qrgb(QRgb q) { return q & 0xFFFFFFu; }
QString text_from_bytes(const char* text, int len);
int32_t char_code_of(QChar c);   // Windows-1252 byte when there is one, else the code
std::string bytes_from_text(const QString& s);   // Windows-1252; '?' for other characters
const font_desc& font_desc_of(font f);
inline QRect to_qrect(const rect& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }
inline rect from_qrect(const QRect& q) {
  return rect{(int16_t)q.top(), (int16_t)q.left(), (int16_t)(q.top() + q.height()),
              (int16_t)(q.left() + q.width())};
}

// --- attributes ---
long std_attr(int32_t a);         // style- and screen-derived numbers
int display_type();
void border_of(const window_obj* o, int* bw, int* bh, int* title);

// --- timers ---
void timers_drop_for(win w);
void timers_shutdown();

// --- caret ---
struct caret_state { win w = NULL_WIN; QRect r; bool on = false; };
extern caret_state caret;

extern errmsg_handler errmsg_fn;
extern key_hook key_hook_fn;
extern bool errors_on;

}  // namespace tk::detail
