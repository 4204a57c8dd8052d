// Toolkit backend: numbered attributes. Sizes come from the widget style and the
// primary screen; switches the machine sets are kept and read back.
#include "toolkit/tk_internal.h"

#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>

#include <cstdlib>

namespace tk {
namespace detail {

namespace {

// Values stored by win_set_attr, keyed by window and attribute; the key with NULL_WIN holds the
// default for every window.
std::map<std::pair<win, int32_t>, long> kept;

struct style_sizes {
  bool done = false;
  // These fixed sizes serve until measure runs with an application present.
  int button = 23, checkbox = 17, edit = 21, scroll = 16, radio = 17, text = 16;
  int resize_border = 4, plain_border = 1, double_border = 3, title = 20, menu = 20;
};
style_sizes sizes;

void measure() {
  // Measurement happens at most once, and only after an application exists; before that, the
  // defaults above are returned.
  if (sizes.done || !app_exists()) return;
  sizes.done = true;
  QStyle* st = QApplication::style();
  // Control heights are the size hints of temporary widgets holding one letter.
  sizes.button = QPushButton("W").sizeHint().height();
  sizes.checkbox = QCheckBox("W").sizeHint().height();
  sizes.edit = QLineEdit().sizeHint().height();
  sizes.radio = QRadioButton("W").sizeHint().height();
  sizes.text = QLabel("W").sizeHint().height();
  sizes.scroll = st->pixelMetric(QStyle::PM_ScrollBarExtent);
  // The style's frame metrics are raised to fixed minimums of 4, 3 and 18 pixels.
  sizes.resize_border = std::max(4, st->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth));
  sizes.plain_border = 1;
  sizes.double_border = std::max(3, st->pixelMetric(QStyle::PM_DefaultFrameWidth) + 1);
  sizes.title = std::max(18, st->pixelMetric(QStyle::PM_TitleBarHeight));
  QMenuBar bar;
  bar.addMenu("W");
  sizes.menu = bar.sizeHint().height();
}

QRect screen_geometry() {
  if (app_exists())
    if (QScreen* s = QGuiApplication::primaryScreen()) return s->geometry();
  // Without an application or a primary screen, an 800 by 600 screen is assumed.
  return QRect(0, 0, 800, 600);
}

}  // namespace

int display_type() {
  const char* e = getenv("KORVIN_DISPLAY_TYPE");
  if (e && *e) {
    char* end = nullptr;
    long v = strtol(e, &end, 10);
    // Only a whole number from 0 to 5 is accepted; trailing characters, other numbers or an unset
    // variable give 5.
    if (end && *end == 0 && v >= 0 && v <= 5) return (int)v;
  }
  return 5;
}

long std_attr(int32_t a) {
  measure();
  switch (a) {
    case ATTR_BACK_COLOR: return (long)COLOR_WHITE;
    case ATTR_DISPLAY_TYPE: return display_type();
    case ATTR_BITS_PER_PIXEL: {
      static const int bits[] = {1, 4, 8, 4, 8, 24};
      // display_type never returns a value outside 0 to 5, so this index stays in the table.
      return bits[display_type()];
    }
    case ATTR_CTL_BUTTON_HEIGHT: return sizes.button;
    case ATTR_CTL_CHECKBOX_HEIGHT: return sizes.checkbox;
    case ATTR_CTL_EDIT_HEIGHT: return sizes.edit;
    case ATTR_CTL_HSCROLL_HEIGHT: return sizes.scroll;
    case ATTR_CTL_VSCROLL_WIDTH: return sizes.scroll;
    case ATTR_CTL_RADIO_HEIGHT: return sizes.radio;
    case ATTR_CTL_STATIC_TEXT_HEIGHT: return sizes.text;
    case ATTR_TASK_WIN: return TASK_WIN;
    case ATTR_SCREEN_WIN: return SCREEN_WIN;
    case ATTR_SCREEN_HEIGHT: return screen_geometry().height();
    case ATTR_SCREEN_WIDTH: return screen_geometry().width();
    case ATTR_FRAME_RESIZE_WIDTH: case ATTR_FRAME_RESIZE_HEIGHT: return sizes.resize_border;
    case ATTR_FRAME_PLAIN_WIDTH: case ATTR_FRAME_PLAIN_HEIGHT: return sizes.plain_border;
    case ATTR_FRAME_DOUBLE_WIDTH: case ATTR_FRAME_DOUBLE_HEIGHT: return sizes.double_border;
    case ATTR_MENU_HEIGHT: return sizes.menu;
    case ATTR_TITLE_HEIGHT: return sizes.title;
    default: return 0;
  }
}

}  // namespace detail

using namespace detail;

long win_get_attr(win w, int32_t a) {
  switch (a) {
    case ATTR_NATIVE_GRAPHIC_CONTEXT:
    case ATTR_NATIVE_WINDOW:
      // A known window's native handle is the handle itself; an unknown window gives 0.
      if (w == NULL_WIN) return 0;
      return find(w) ? (long)w : 0;
    default: break;
  }
  if (w != NULL_WIN && !win_is_valid(w)) {
    report_error("win_get_attr", "invalid window handle");
    return 0;
  }
  long v = std_attr(a);
  // A nonzero standard value wins, and 0 means "not standard" and falls through to the stored
  // values. Display type 0 is a real answer, so it is returned as is.
  if (v != 0 || a == ATTR_DISPLAY_TYPE) return v;
  auto it = kept.find({w, a});
  // A value stored for the window is preferred; failing that, the NULL_WIN default is used.
  if (it == kept.end() && w != NULL_WIN) it = kept.find({NULL_WIN, a});
  return it == kept.end() ? 0 : it->second;
}

// Any value is stored, but a nonzero standard attribute is still read from std_attr first.
void win_set_attr(win w, int32_t a, long value) { kept[{w, a}] = value; }

key_hook app_set_key_hook(key_hook h) {
  // The previous hook is returned so the caller can chain it or restore it.
  key_hook old = key_hook_fn;
  key_hook_fn = h;
  return old;
}

errmsg_handler app_set_errmsg_handler(errmsg_handler h) {
  errmsg_handler old = errmsg_fn;
  errmsg_fn = h;
  return old;
}

}  // namespace tk
