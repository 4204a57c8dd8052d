// The splash picture shown while the program starts.
#include "graphics/winsys.h"
#include "toolkit/toolkit.h"

// The splash window's handle, picture and picture rectangle; the handle is NULL_WIN whenever no
// splash is shown, and splash_showing reads only that.
static tk::win splash_window = tk::NULL_WIN;
static tk::image splash_image = nullptr;
static tk::rect splash_rect{};

// Create and update draw the whole picture at the window's origin; destroy frees the picture and
// clears the handle, so splash_show can show it again; a click destroys the window, which brings
// that destroy event.
static long splash_callback(tk::win w, tk::event* e) {
  switch (e->type) {
    case tk::E_CREATE:
    case tk::E_UPDATE:
      if (splash_image) tk::draw_image(w, splash_image, splash_rect, splash_rect);
      break;
    case tk::E_DESTROY:
      if (splash_image) tk::image_destroy(splash_image);
      splash_image = nullptr;
      splash_window = tk::NULL_WIN;
      break;
    case tk::E_MOUSE_UP:
      tk::win_destroy(w);
      break;
    default: break;
  }
  return 0;
}

void splash_show() {
  if (splash_window != tk::NULL_WIN) return;
  // Error reports are off while reading, so a missing or unreadable file only leaves splash_image
  // null and returns quietly.
  bool old = tk::app_error_reports(false);
  splash_image = tk::image_read_bmp("KVSPLASH.BMP");
  tk::app_error_reports(old);
  if (!splash_image) return;
  int w, h;
  tk::image_get_dimensions(splash_image, &w, &h);
  splash_rect = tk::rect_set(0, 0, w, h);
  int sw = (int)tk::win_get_attr(tk::NULL_WIN, tk::ATTR_SCREEN_WIDTH);
  int sh = (int)tk::win_get_attr(tk::NULL_WIN, tk::ATTR_SCREEN_HEIGHT);
  // Centres the picture: a 400×300 picture on a 1920×1080 screen gives left 760, top 390.
  int left = sw / 2 - w / 2, top = sh / 2 - h / 2;
  tk::win_def d;
  d.type = tk::W_PLAIN;
  d.r = tk::rect_set(left, top, left + w, top + h + (int)tk::win_get_attr(tk::NULL_WIN, tk::ATTR_TITLE_HEIGHT));
  d.style = tk::WSF_NO_BORDER;
  d.parent = (tk::win)tk::win_get_attr(tk::NULL_WIN, tk::ATTR_TASK_WIN);
  d.handler = splash_callback;
  splash_window = tk::win_create_def(d);
  // A window that could not be made must not keep the picture.
  if (splash_window == tk::NULL_WIN && splash_image) {
    tk::image_destroy(splash_image);
    splash_image = nullptr;
  }
}

// The destroy event does the clean-up in splash_callback.
void dismiss_splash() {
  if (splash_window != tk::NULL_WIN) tk::win_destroy(splash_window);
}

bool splash_showing() { return splash_window != tk::NULL_WIN; }
