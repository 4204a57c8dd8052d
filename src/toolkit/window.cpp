// Toolkit backend: the object registry, windows and their widgets, window scroll
// bars, focus, pointer capture, carets, cursors and picture snapshots.
#include "toolkit/tk_internal.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QMenuBar>
#include <QWheelEvent>

#include <algorithm>

namespace tk {
namespace detail {

namespace {
// Owns every toolkit object by handle, so erasing an entry (unregister_obj) also frees the
// window_obj. std::map keeps handles in ascending order, which is the order win_list and the other
// scans report.
std::map<win, std::unique_ptr<window_obj>> registry;
win next_id = 3;   // 1 and 2 are the task and screen windows
// Window that has captured the pointer through win_trap_pointer, or NULL_WIN for none.
// tk_widget::mouse redirects moves, releases and double clicks to it, and win_release_pointer,
// win_destroy and destroy_all_widgets clear it.
win trap_win = NULL_WIN;
}  // namespace

// One caret shared by all windows. Only the window whose id equals caret.w draws it, by inverting
// caret.r in client coordinates during its paintEvent.
caret_state caret;

std::map<win, std::unique_ptr<window_obj>>& objects() { return registry; }

// Lookup that stays silent when the handle is unknown. It is used where absence is expected, for
// example after a handler may already have destroyed the window.
window_obj* find_quiet(win w) {
  auto it = registry.find(w);
  return it == registry.end() ? nullptr : it->second.get();
}

// Reports an invalid handle and returns null. It accepts objects that have no widget, so data,
// title and client rect stay readable after destroy_all_widgets.
window_obj* find(win w) {
  window_obj* o = find_quiet(w);
  if (!o) report_error("window", "invalid window handle");
  return o;
}

// Stricter than find: it also rejects objects without a widget, such as entries left behind by
// destroy_all_widgets, and reports them with the same error.
window_obj* find_window(win w) {
  window_obj* o = find_quiet(w);
  if (!o || !o->widget) {
    report_error("window", "invalid window handle");
    return nullptr;
  }
  return o;
}

// Handles come from next_id, which only this code increments, so they are never handed out twice:
// the first call returns 3, the next 4. The id is stored in the object before the registry takes
// ownership.
win register_obj(std::unique_ptr<window_obj> o) {
  win id = next_id++;
  o->id = id;
  registry[id] = std::move(o);
  return id;
}

void unregister_obj(win w) { registry.erase(w); }

// The Qt side of a window: shows the surface and turns input into queued events.
class tk_widget : public QWidget {
 public:
  // Mouse tracking makes moves arrive with no button held, and StrongFocus lets the widget receive
  // keys. The two attributes tell Qt that paintEvent covers what it needs, so Qt does not clear
  // the background first.
  tk_widget(window_obj* o, QWidget* parent, Qt::WindowFlags f) : QWidget(parent, f), o_(o) {
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
  }
  window_obj* owner() const { return o_; }

 protected:
  // The surface holds client coordinates, while the widget has the menu bar's top_inset above
  // them. Example with top_inset 20: a damaged widget rect y 10..50 becomes y -10..30 on the
  // surface and is clipped to 0..30, then drawn at widget y 20..50 through the translation. The
  // caret is drawn by inverting the destination pixels.
  void paintEvent(QPaintEvent* pe) override {
    qt_frame f;
    QPainter p(this);
    p.translate(0, o_->top_inset);
    QRect client(0, 0, o_->surf.width(), o_->surf.height());
    QRect r = pe->rect().translated(0, -o_->top_inset).intersected(client);
    if (!r.isEmpty()) p.drawImage(r, o_->surf, r);
    if (caret.on && caret.w == o_->id) {
      p.setCompositionMode(QPainter::RasterOp_NotDestination);
      p.fillRect(caret.r, Qt::black);
    }
  }

  // The client size is the widget size less any bar extents and the top inset, clamped at zero.
  // Example: a 300x200 widget with a vertical bar of 16 and a top inset of 20 gives 284x180.
  // Passing true posts E_SIZE and invalidates the client area when the size actually changed.
  void resizeEvent(QResizeEvent*) override {
    qt_frame f;
    layout_bars(o_);
    int bw = o_->has_bar(VSCROLL) ? bar_extent() : 0;
    int bh = o_->has_bar(HSCROLL) ? bar_extent() : 0;
    apply_client_size(o_, std::max(0, width() - bw), std::max(0, height() - bh - o_->top_inset), true);
  }

  void mousePressEvent(QMouseEvent* me) override { mouse(E_MOUSE_DOWN, me); }
  void mouseReleaseEvent(QMouseEvent* me) override { mouse(E_MOUSE_UP, me); }
  void mouseDoubleClickEvent(QMouseEvent* me) override { mouse(E_MOUSE_DBL, me); }
  void mouseMoveEvent(QMouseEvent* me) override { mouse(E_MOUSE_MOVE, me); }

  // Each wheel event becomes exactly one line up or line down, whatever the size of the delta.
  // Horizontal wheels, and windows without a vertical bar, produce nothing. The reported position
  // is the bar's current, unchanged pos.
  void wheelEvent(QWheelEvent* we) override {
    qt_frame f;
    int dy = we->angleDelta().y();
    if (dy == 0 || !o_->has_bar(VSCROLL)) return;
    tk::event e{};
    e.type = E_VSCROLL;
    e.scroll.what = dy > 0 ? SC_LINE_UP : SC_LINE_DOWN;
    e.scroll.pos = (int16_t)o_->bars[VSCROLL].pos;
    post(o_->id, e);
  }

  // Keys that key_of cannot translate are dropped, and a key used as a menu accelerator is
  // consumed before it is posted to the program.
  void keyPressEvent(QKeyEvent* ke) override {
    qt_frame f;
    key_info k{};
    if (!key_of(ke, &k)) return;
    if (menu_accelerator(o_, k)) return;
    post_key(o_->id, k, k.key);
  }

  // The close is refused at the Qt level, so the window stays open. Only the program, on receiving
  // E_CLOSE, decides whether to destroy it.
  void closeEvent(QCloseEvent* ce) override {
    qt_frame f;
    ce->ignore();
    tk::event e{};
    e.type = E_CLOSE;
    post(o_->id, e);
  }

  // Activation changes become E_FOCUS only for top-level widgets. Child widgets report through
  // focusIn/focusOut instead. The event is always passed on to QWidget.
  bool event(QEvent* ev) override {
    if (ev->type() == QEvent::WindowActivate || ev->type() == QEvent::WindowDeactivate) {
      qt_frame f;
      if (isWindow()) {
        tk::event e{};
        e.type = E_FOCUS;
        e.focus.active = ev->type() == QEvent::WindowActivate;
        post(o_->id, e);
      }
    }
    return QWidget::event(ev);
  }

  // Tab and back-tab move the focus among the window's controls while one of them has
  // it; otherwise they are keys for the program.
  bool focusNextPrevChild(bool next) override {
    return focus_in_control(o_) && QWidget::focusNextPrevChild(next);
  }

  void focusInEvent(QFocusEvent*) override { child_focus(1); }
  void focusOutEvent(QFocusEvent*) override { child_focus(0); }

 private:
  void child_focus(int16_t active) {
    if (isWindow()) return;   // top-level windows report activation instead
    qt_frame f;
    tk::event e{};
    e.type = E_FOCUS;
    e.focus.active = active;
    post(o_->id, e);
  }

  // Converts the event to client coordinates by subtracting top_inset, then truncates them to
  // int16_t. Moves always report MB_LEFT, and any button other than right or middle also maps to
  // MB_LEFT. While another window holds the capture, every event except a press goes to that
  // window, with its position remapped through global coordinates into that window's client area.
  // If the capturing window is gone or has no widget, the event stays with this window.
  void mouse(int32_t type, QMouseEvent* me) {
    qt_frame f;
    tk::event e{};
    e.type = type;
    QPoint p = me->position().toPoint() - QPoint(0, o_->top_inset);
    e.mouse.h = (int16_t)p.x();
    e.mouse.v = (int16_t)p.y();
    e.mouse.shift = (me->modifiers() & Qt::ShiftModifier) ? 1 : 0;
    e.mouse.control = (me->modifiers() & Qt::ControlModifier) ? 1 : 0;
    Qt::MouseButton b = type == E_MOUSE_MOVE ? Qt::NoButton : me->button();
    e.mouse.button = b == Qt::RightButton ? MB_RIGHT : b == Qt::MiddleButton ? MB_MIDDLE : MB_LEFT;
    win target = o_->id;
    if (trap_win != NULL_WIN && trap_win != o_->id && type != E_MOUSE_DOWN) {
      if (window_obj* t = find_quiet(trap_win); t && t->widget) {
        QPoint q = t->widget->mapFromGlobal(me->globalPosition().toPoint()) - QPoint(0, t->top_inset);
        e.mouse.h = (int16_t)q.x();
        e.mouse.v = (int16_t)q.y();
        target = trap_win;
      }
    }
    post(target, e);
  }

  window_obj* o_;
};

// Translates a Qt key press into a toolkit key code plus shift, control and extended flags. It
// returns false, so nothing is posted, when no code results. Named navigation keys set extended,
// and Tab held with Shift yields K_BTAB.
bool key_of(QKeyEvent* ke, key_info* out) {
  key_info k{};
  k.shift = (ke->modifiers() & Qt::ShiftModifier) ? 1 : 0;
  k.control = (ke->modifiers() & Qt::ControlModifier) ? 1 : 0;
  int32_t code = 0;
  switch (ke->key()) {
    case Qt::Key_Backspace: code = K_BACKSPACE; break;
    case Qt::Key_Tab: code = k.shift ? K_BTAB : K_TAB; break;
    case Qt::Key_Backtab: code = K_BTAB; break;
    case Qt::Key_Return: case Qt::Key_Enter: code = K_ENTER; break;
    case Qt::Key_Escape: code = K_ESC; break;
    case Qt::Key_Home: code = K_HOME; k.extended = 1; break;
    case Qt::Key_Up: code = K_UP; k.extended = 1; break;
    case Qt::Key_PageUp: code = K_PGUP; k.extended = 1; break;
    case Qt::Key_Left: code = K_LEFT; k.extended = 1; break;
    case Qt::Key_Right: code = K_RIGHT; k.extended = 1; break;
    case Qt::Key_End: code = K_END; k.extended = 1; break;
    case Qt::Key_Down: code = K_DOWN; k.extended = 1; break;
    case Qt::Key_PageDown: code = K_PGDN; k.extended = 1; break;
    case Qt::Key_Insert: code = K_INS; k.extended = 1; break;
    case Qt::Key_Delete: code = K_DEL; k.extended = 1; break;
    case Qt::Key_Help: code = K_HELP; break;
    case Qt::Key_F11: code = K_F11; break;
    case Qt::Key_F12: code = K_F12; break;
    default:
      // The order of these tests matters. F1 to F10 map by offset from K_F1. Printable text (first
      // character 32 or above) wins next. When Ctrl turns a letter's text into a control
      // character, the letter maps to 1..26, so Ctrl+C gives Key_C - Key_A + 1 = 3. Any other text
      // falls through to char_code_of.
      if (ke->key() >= Qt::Key_F1 && ke->key() <= Qt::Key_F10) {
        code = K_F1 + (ke->key() - Qt::Key_F1);
      } else if (!ke->text().isEmpty() && ke->text().at(0).unicode() >= 32) {
        code = char_code_of(ke->text().at(0));
      } else if (k.control && ke->key() >= Qt::Key_A && ke->key() <= Qt::Key_Z) {
        code = ke->key() - Qt::Key_A + 1;
      } else if (!ke->text().isEmpty()) {
        code = char_code_of(ke->text().at(0));
      }
  }
  if (code == 0) return false;
  k.key = code;
  *out = k;
  return true;
}

QWidget* control_host(window_obj* o) { return o->widget; }

// Both bars use the horizontal scroll bar's height attribute as their thickness.
int bar_extent() { return (int)std_attr(ATTR_CTL_HSCROLL_HEIGHT); }

// Places the menu bar across the top with height top_inset. The vertical bar runs down the right
// edge below the menu bar and stops above the horizontal bar, which runs along the bottom and
// leaves the corner empty. Example: W 300, H 200, top 20, ext 16 with both bars gives the vertical
// bar (284,20,16,164) and the horizontal bar (0,184,284,16).
void layout_bars(window_obj* o) {
  if (!o->widget) return;
  int ext = bar_extent();
  int W = o->widget->width(), H = o->widget->height(), top = o->top_inset;
  int vb = o->has_bar(VSCROLL) ? ext : 0, hb = o->has_bar(HSCROLL) ? ext : 0;
  if (o->menubar) o->menubar->setGeometry(0, 0, W, top);
  if (o->bars[VSCROLL].bar) o->bars[VSCROLL].bar->setGeometry(W - vb, top, vb, std::max(0, H - hb - top));
  if (o->bars[HSCROLL].bar) o->bars[HSCROLL].bar->setGeometry(0, H - hb, std::max(0, W - vb), hb);
}

// Returns early when the size is unchanged, so no E_SIZE is posted then. The new image is filled
// with the back colour and the old surface is copied to its top-left corner, so growing keeps the
// old pixels with background beyond them, and shrinking crops.
void apply_client_size(window_obj* o, int w, int h, bool notify) {
  if (w == o->surf.width() && h == o->surf.height()) return;
  QImage n(std::max(w, 1), std::max(h, 1), QImage::Format_RGB32);
  n.fill(QColor::fromRgb(qrgb(o->tools.back_color)));
  // A zero width or height leaves a null surface. The 1x1 minimum above exists only so that the
  // fill has an image to work on.
  if (w == 0 || h == 0) n = QImage(0, 0, QImage::Format_RGB32);
  {
    if (!n.isNull() && !o->surf.isNull()) {
      QPainter p(&n);
      p.drawImage(0, 0, o->surf);
    }
  }
  o->surf = n;
  if (!notify) return;
  tk::event e{};
  e.type = E_SIZE;
  e.size.width = (int16_t)w;
  e.size.height = (int16_t)h;
  post(o->id, e);
  invalidate(o, QRect(0, 0, w, h));
}

// Changed parts of the surfaces are handed to Qt for repainting at most every
// REPAINT_INTERVAL_MS from the pumps: a program that draws between every pair of
// polls would otherwise spend its time repainting.
namespace {
constexpr int64_t REPAINT_INTERVAL_MS = 15;
// Each id appears here at most once, because surface_changed queues it only when that window's
// dirty rect is empty.
std::vector<win> dirty_windows;
QElapsedTimer repaint_clock;
}  // namespace

// Accumulates one bounding rect per window in client coordinates. Objects without a widget and
// empty rects are ignored.
void surface_changed(window_obj* o, const QRect& r) {
  if (!o->widget || r.isEmpty()) return;
  if (o->dirty.isEmpty()) dirty_windows.push_back(o->id);
  o->dirty = o->dirty.united(r);
}

void surface_changed(window_obj* o) { surface_changed(o, QRect(0, 0, o->surf.width(), o->surf.height())); }

// Skips the flush when the last one was under REPAINT_INTERVAL_MS ago, unless force is set. The
// first call always passes, because the clock has not been started yet. Dirty rects are shifted
// down by top_inset into widget coordinates, and windows destroyed since they were queued are
// skipped.
void flush_repaints(bool force) {
  if (dirty_windows.empty()) return;
  if (!force && repaint_clock.isValid() && repaint_clock.elapsed() < REPAINT_INTERVAL_MS) return;
  repaint_clock.start();
  for (win w : dirty_windows)
    if (window_obj* o = find_quiet(w); o && o->widget) {
      o->widget->update(o->dirty.translated(0, o->top_inset));
      o->dirty = QRect();
    }
  dirty_windows.clear();
}

// Maps min..max with page size prop onto Qt, whose range excludes the last page. Example: min 0,
// max 100, prop 20 gives a Qt range of 0..80 with page step 20, and the value is clamped into
// 0..80. s.pos itself is left unclamped. Signals are blocked so that changes made by the program
// raise no scroll events.
void sync_bar(sbar_state& s) {
  if (!s.bar) return;
  QSignalBlocker blk(s.bar);
  int hi = std::max(s.min, s.max - std::max(s.prop, 0));
  s.bar->setRange(s.min, hi);
  s.bar->setPageStep(std::max(1, s.prop));
  s.bar->setSingleStep(1);
  s.bar->setValue(std::clamp(s.pos, s.min, hi));
}

// Only top-level widgets are deleted, because Qt deletes child widgets together with their parent.
// Every registry entry stays, but with a null widget, so find still succeeds on it while
// find_window fails.
void destroy_all_widgets() {
  caret.on = false;
  trap_win = NULL_WIN;
  for (auto& [id, o] : registry) {
    if (o->widget && !o->widget->parentWidget()) {
      o->widget->hide();
      delete o->widget;
    }
  }
  for (auto& [id, o] : registry) o->widget = nullptr;
}

// Frame and title sizes come from the standard attributes, chosen by type and style. WSF_NO_BORDER
// and types not listed here, such as W_PRINT and W_NO_BORDER, give zeros.
void border_of(const window_obj* o, int* bw, int* bh, int* title) {
  *bw = *bh = *title = 0;
  if (o->style & WSF_NO_BORDER) return;
  switch (o->type) {
    case W_DOC:
      if (o->style & WSF_SIZE) {
        *bw = (int)std_attr(ATTR_FRAME_RESIZE_WIDTH);
        *bh = (int)std_attr(ATTR_FRAME_RESIZE_HEIGHT);
      } else {
        *bw = (int)std_attr(ATTR_FRAME_PLAIN_WIDTH);
        *bh = (int)std_attr(ATTR_FRAME_PLAIN_HEIGHT);
      }
      *title = (int)std_attr(ATTR_TITLE_HEIGHT);
      break;
    case W_PLAIN:
      *bw = (int)std_attr(ATTR_FRAME_PLAIN_WIDTH);
      *bh = (int)std_attr(ATTR_FRAME_PLAIN_HEIGHT);
      break;
    case W_DBL:
    case W_MODAL:
      *bw = (int)std_attr(ATTR_FRAME_DOUBLE_WIDTH);
      *bh = (int)std_attr(ATTR_FRAME_DOUBLE_HEIGHT);
      *title = (int)std_attr(ATTR_TITLE_HEIGHT);
      break;
    default:
      break;
  }
}

namespace {

// Title set for TASK_WIN or SCREEN_WIN. While it is empty, win_get_title returns the configured
// title instead.
std::string task_title;

// The slots capture the handle rather than the object and look it up on every signal, so signals
// arriving after the window is gone are ignored. NoFocus keeps keyboard focus on the window when a
// bar is clicked.
void make_bar(window_obj* o, int which) {
  auto* b = new QScrollBar(which == VSCROLL ? Qt::Vertical : Qt::Horizontal, o->widget);
  b->setFocusPolicy(Qt::NoFocus);
  o->bars[which].bar = b;
  win id = o->id;
  QObject::connect(b, &QAbstractSlider::actionTriggered, b, [id, which, b](int action) {
    qt_frame f;
    window_obj* w = find_quiet(id);
    if (!w) return;
    sbar_state& s = w->bars[which];
    tk::event e{};
    e.type = which == VSCROLL ? E_VSCROLL : E_HSCROLL;
    switch (action) {
      case QAbstractSlider::SliderSingleStepAdd: e.scroll.what = SC_LINE_DOWN; break;
      case QAbstractSlider::SliderSingleStepSub: e.scroll.what = SC_LINE_UP; break;
      case QAbstractSlider::SliderPageStepAdd: e.scroll.what = SC_PAGE_DOWN; break;
      case QAbstractSlider::SliderPageStepSub: e.scroll.what = SC_PAGE_UP; break;
      // Dragging updates pos at once and posts SC_THUMB_TRACK for every movement.
      case QAbstractSlider::SliderMove:
        e.scroll.what = SC_THUMB_TRACK;
        s.pos = b->sliderPosition();
        e.scroll.pos = (int16_t)s.pos;
        post(id, e);
        return;
      // Other slider actions, such as jumps to the minimum or maximum, post nothing.
      default: return;
    }
    // Line and page actions leave the thumb where it is: the machine moves it.
    b->setSliderPosition(s.pos);
    e.scroll.pos = (int16_t)s.pos;
    post(id, e);
  });
  // Releasing the thumb commits its final position and posts SC_THUMB.
  QObject::connect(b, &QAbstractSlider::sliderReleased, b, [id, which, b]() {
    qt_frame f;
    window_obj* w = find_quiet(id);
    if (!w) return;
    w->bars[which].pos = b->sliderPosition();
    tk::event e{};
    e.type = which == VSCROLL ? E_VSCROLL : E_HSCROLL;
    e.scroll.what = SC_THUMB;
    e.scroll.pos = (int16_t)w->bars[which].pos;
    post(id, e);
  });
}


// client is given in the parent's or screen's coordinates of the client area. The widget grows by
// the bar extents and starts top_inset higher. Example: client (100,100,200,150) with a vertical
// bar of 16 and a top inset of 20 gives widget geometry (100,80,216,170). Top-level windows
// without WSF_SIZE are fixed to that size. Layout and the client-size update follow the geometry
// change, in that order.
void set_geometry(window_obj* o, const QRect& client) {
  int vb = o->has_bar(VSCROLL) ? bar_extent() : 0, hb = o->has_bar(HSCROLL) ? bar_extent() : 0;
  QRect g(client.left(), client.top() - o->top_inset, client.width() + vb,
          client.height() + hb + o->top_inset);
  if (o->widget->isWindow() && !(o->style & WSF_SIZE)) o->widget->setFixedSize(g.size());
  o->widget->setGeometry(g);
  layout_bars(o);
  apply_client_size(o, client.width(), client.height(), true);
}

// CURSOR_PLUS shares the cross shape with CURSOR_CROSS, and unknown shapes fall back to the arrow.
Qt::CursorShape qt_cursor(int32_t shape) {
  switch (shape) {
    case CURSOR_IBEAM: return Qt::IBeamCursor;
    case CURSOR_CROSS: return Qt::CrossCursor;
    case CURSOR_PLUS: return Qt::CrossCursor;
    case CURSOR_WAIT: return Qt::WaitCursor;
    default: return Qt::ArrowCursor;
  }
}

}  // namespace
}  // namespace detail

using namespace detail;

// TASK_WIN, SCREEN_WIN and NULL_WIN as the parent make a top-level window, while any other parent
// must be a live window. The object is registered before the widget is built, so the id already
// exists for tk_widget and the scroll-bar slots. E_CREATE is delivered directly rather than
// queued.
win win_create_def(const win_def& def) {
  app_ensure();
  if (!app_exists()) {
    report_error("win_create_def", "no application");
    return NULL_WIN;
  }
  window_obj* parent = nullptr;
  if (def.parent != TASK_WIN && def.parent != SCREEN_WIN && def.parent != NULL_WIN) {
    parent = find_window(def.parent);
    if (!parent) return NULL_WIN;
  }
  if (def.type == W_NO_BORDER && !parent) {
    report_error("win_create_def", "child window without a parent window");
    return NULL_WIN;
  }
  switch (def.type) {
    case W_DOC: case W_PLAIN: case W_DBL: case W_PRINT: case W_NO_BORDER: case W_MODAL: break;
    default:
      report_error("win_create_def", "unsupported window type");
      return NULL_WIN;
  }
  // The client size comes from def.r and is clamped at zero. For example, left 10 and right 5 give
  // a width of 0.
  int cw = std::max(0, (int)def.r.right - def.r.left), ch = std::max(0, (int)def.r.bottom - def.r.top);

  auto owned = std::make_unique<window_obj>();
  window_obj* o = owned.get();
  o->type = def.type;
  o->style = def.style;
  o->parent = def.parent;
  o->title = def.title;
  o->handler = def.handler;
  o->data = def.data;
  o->event_mask = def.event_mask;
  o->tools = draw_ctools{{1, PAT_SOLID, P_SOLID, COLOR_BLACK}, {PAT_SOLID, COLOR_WHITE}, M_COPY,
                         COLOR_BLACK, (color)std_attr(ATTR_BACK_COLOR), 0};
  o->qfont = make_qfont(o->fdesc);
  win id = register_obj(std::move(owned));

  Qt::WindowFlags flags;
  QWidget* pw = parent ? parent->widget : nullptr;
  // W_NO_BORDER becomes a plain child widget. A borderless style becomes a frameless splash
  // window. Otherwise the window is a dialog or a normal window, with title bar buttons chosen by
  // the style bits.
  if (def.type == W_NO_BORDER) {
    flags = Qt::Widget;
  } else if (def.style & WSF_NO_BORDER) {
    flags = Qt::SplashScreen | Qt::FramelessWindowHint;
  } else {
    flags = def.type == W_DBL || def.type == W_MODAL ? Qt::Dialog : Qt::Window;
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (def.style & WSF_CLOSE) flags |= Qt::WindowCloseButtonHint;
    if (def.style & WSF_ICONIZABLE) flags |= Qt::WindowMinimizeButtonHint;
    if (def.style & WSF_SIZE) flags |= Qt::WindowMaximizeButtonHint;
  }
  o->widget = new tk_widget(o, pw, flags);
  o->widget->setWindowTitle(QString::fromLocal8Bit(def.title.c_str()));
  if (def.style & WSF_HSCROLL) make_bar(o, HSCROLL);
  if (def.style & WSF_VSCROLL) make_bar(o, VSCROLL);
  for (auto& b : o->bars) sync_bar(b);
  // Because the surface already has the client size, the apply_client_size call inside
  // set_geometry returns early and posts nothing.
  o->surf = QImage(std::max(cw, 1), std::max(ch, 1), QImage::Format_RGB32);
  o->surf.fill(QColor::fromRgb(qrgb(o->tools.back_color)));
  if (cw == 0 || ch == 0) o->surf = QImage(0, 0, QImage::Format_RGB32);
  set_geometry(o, QRect(def.r.left, def.r.top, cw, ch));
  o->update_pending = false;       // nothing to redraw before the window is shown
  o->update_rect = QRect();
  drop_events_for(id);             // no size event for the initial size

  tk::event e{};
  e.type = E_CREATE;
  deliver(o, e);
  if (!find_quiet(id)) return NULL_WIN;   // destroyed by its own create handler
  if (!(def.style & WSF_INVISIBLE)) win_set_visible(id, true);
  return id;
}

// Destroys children first, found through their parent field. E_DESTROY is delivered synchronously
// only while a widget exists. An exception from the handler is held until all cleanup is done and
// then rethrown. The object is looked up again because the handler may already have destroyed it,
// and if so only the rethrow remains.
void win_destroy(win w) {
  window_obj* o = find(w);
  if (!o) return;
  // Children first.
  std::vector<win> kids;
  for (auto& [id, c] : objects())
    if (c->parent == w && id != w) kids.push_back(id);
  for (win k : kids) win_destroy(k);
  std::exception_ptr err;
  if (o->widget) {
    tk::event e{};
    e.type = E_DESTROY;
    try {
      deliver(o, e);
    } catch (...) {
      err = std::current_exception();
    }
  }
  o = find_quiet(w);
  if (!o) {
    if (err) std::rethrow_exception(err);
    return;
  }
  timers_drop_for(w);
  drop_events_for(w);
  if (trap_win == w) trap_win = NULL_WIN;
  if (caret.w == w) caret = caret_state{};
  if (o->widget) {
    o->widget->hide();
    delete o->widget;
    o->widget = nullptr;
  }
  if (o->native) {
    o->native->hide();
    o->native->deleteLater();   // it may be the sender of the signal being handled
    o->native = nullptr;
  }
  unregister_obj(w);
  if (err) std::rethrow_exception(err);
}

// The two pseudo-handles always count as valid, and an unknown handle gives false without an error
// report.
bool win_is_valid(win w) { return w == TASK_WIN || w == SCREEN_WIN || find_quiet(w) != nullptr; }

int32_t win_get_type(win w) {
  if (w == TASK_WIN) return 5;
  if (w == SCREEN_WIN) return 6;
  window_obj* o = find(w);
  return o ? o->type : 0;
}

long win_get_data(win w) {
  window_obj* o = find(w);
  return o ? o->data : 0;
}

void win_set_data(win w, long data) {
  if (window_obj* o = find(w)) o->data = data;
}

void win_set_handler(win w, event_handler h) {
  if (window_obj* o = find(w)) o->handler = h;
}

void win_set_event_mask(win w, int32_t mask) {
  if (window_obj* o = find(w)) o->event_mask = mask;
}

// The first show invalidates the whole surface, because win_create_def cleared any pending update
// before the window was visible.
void win_set_visible(win w, bool on) {
  window_obj* o = find_window(w);
  if (!o) return;
  if (!on) {
    o->widget->hide();
    return;
  }
  o->widget->show();
  if (!o->ever_shown) {
    o->ever_shown = true;
    invalidate(o, QRect(0, 0, o->surf.width(), o->surf.height()));
  }
}

bool win_is_visible(win w) {
  window_obj* o = find_window(w);
  return o && o->widget->isVisible();
}

bool win_is_minimized(win w) {
  window_obj* o = find_window(w);
  return o && o->widget->isMinimized();
}

void win_set_enabled(win w, bool on) {
  if (window_obj* o = find_window(w)) o->widget->setEnabled(on);
}

void win_raise(win w) {
  if (window_obj* o = find_window(w)) o->widget->raise();
}

// A null title is stored as an empty string, both for the pseudo-windows and for real ones.
void win_set_title(win w, const char* title) {
  if (w == TASK_WIN || w == SCREEN_WIN) {
    task_title = title ? title : "";
    return;
  }
  window_obj* o = find_window(w);
  if (!o) return;
  o->title = title ? title : "";
  o->widget->setWindowTitle(QString::fromLocal8Bit(o->title.c_str()));
}

std::string win_get_title(win w) {
  if (w == TASK_WIN || w == SCREEN_WIN)
    return task_title.empty() ? app_get_config().taskwin_title : task_title;
  window_obj* o = find(w);
  return o ? o->title : std::string();
}

// The client rect always starts at 0,0 and has the surface's size, which is empty for a zero-sized
// client area.
rect win_get_client_rect(win w) {
  window_obj* o = find(w);
  if (!o) return rect{};
  return rect_set(0, 0, o->surf.width(), o->surf.height());
}

// g covers the client area and the bars but not the menu bar. Borders and the title bar are then
// added. Example: widget geometry (100,80,216,170) with top 20, border 4 and title 18 gives
// (96,78,320,254).
rect win_get_outer_rect(win w) {
  if (w == TASK_WIN || w == SCREEN_WIN)
    return rect_set(0, 0, (int)std_attr(ATTR_SCREEN_WIDTH), (int)std_attr(ATTR_SCREEN_HEIGHT));
  window_obj* o = find(w);
  if (!o) return rect{};
  if (!o->widget) return rect_set(0, 0, o->surf.width(), o->surf.height());
  QRect g = o->widget->geometry().adjusted(0, o->top_inset, 0, 0);   // client area plus the bars
  int bw, bh, title;
  border_of(o, &bw, &bh, &title);
  return rect_set(g.left() - bw, g.top() - bh - title, g.left() + g.width() + bw,
                  g.top() + g.height() + bh);
}

// Each dimension is raised to at least 1 before it goes through set_geometry, which posts E_SIZE
// when the size changes.
void sim_resize(win w, int width, int height) {
  window_obj* o = find_window(w);
  if (!o) return;
  QRect g = o->widget->geometry();
  set_geometry(o, QRect(g.left(), g.top(), std::max(1, width), std::max(1, height)));
}

// r is the new client rect, and inverted extents are clamped to zero.
void win_move(win w, const rect& r) {
  window_obj* o = find_window(w);
  if (!o) return;
  set_geometry(o, QRect(r.left, r.top, std::max(0, r.right - r.left), std::max(0, r.bottom - r.top)));
}

// The top-level window is activated only if it is visible. Keyboard focus is requested on the
// widget either way.
void win_set_focus(win w) {
  window_obj* o = find_window(w);
  if (!o) return;
  QWidget* top = o->widget->window();
  if (top->isVisible()) {
    top->activateWindow();
    QApplication::setActiveWindow(top);
  }
  o->widget->setFocus(Qt::OtherFocusReason);
}

// The active Qt window is matched against the registered widgets. A window not created here yields
// NULL_WIN.
win win_get_focus_topwin() {
  app_ensure();
  QWidget* a = QApplication::activeWindow();
  if (!a) return NULL_WIN;
  for (auto& [id, o] : objects())
    if (o->widget == a) return id;
  return NULL_WIN;
}

// An invalid handle is reported and leaves any existing capture in place.
void win_trap_pointer(win w) {
  if (find_window(w)) trap_win = w;
}

void win_release_pointer() { trap_win = NULL_WIN; }

// A standard dialog, which has a native window but no widget, is grabbed from the screen.
// Otherwise a window with a menu bar or native child controls is grabbed with them after a forced
// flush, so that pending drawing is included. The grab covers the menu bar and the client area but
// not the scroll bars. A plain window saves its surface as it stands, without the caret.
bool win_save_png(win w, const char* path) {
  window_obj* o = find(w);
  if (o && !o->widget && o->native && o->native->isWindow())   // a standard dialog
    return o->native->grab().toImage().save(QString::fromLocal8Bit(path), "PNG");
  if (!o || o->surf.isNull()) return false;
  // A window holding controls is rendered with them (and its menu bar); otherwise
  // the surface is the picture.
  bool has_children = o->menubar != nullptr;
  for (auto& [id, c] : objects()) has_children = has_children || (c->parent == w && c->native);
  if (o->widget && has_children) {
    flush_repaints(true);
    QRect area(0, 0, o->surf.width(), o->surf.height() + o->top_inset);
    return o->widget->grab(area).toImage().save(QString::fromLocal8Bit(path), "PNG");
  }
  return o->surf.save(QString::fromLocal8Bit(path), "PNG");
}

// Lists only objects that still have a widget, in ascending handle order.
std::vector<win> win_list() {
  std::vector<win> out;
  for (auto& [id, o] : objects())
    if (o->widget) out.push_back(id);
  return out;
}

// --- scroll bars ---

static sbar_state* bar_of(win w, int32_t which) {
  // HVSCROLL addresses a scroll-bar control, meaning an object with a native widget, which uses
  // bars[0]. Otherwise which indexes the window's bars directly, so only 0 and 1 pass, and only
  // when that bar exists.
  if (which == HVSCROLL) {
    window_obj* c = find(w);
    if (c && c->bars[0].bar && c->native) return &c->bars[0];
    report_error("sbar", "not a scroll-bar control");
    return nullptr;
  }
  window_obj* o = find_window(w);
  if (!o || which < 0 || which > 1 || !o->bars[which].bar) {
    report_error("sbar", "window has no such scroll bar");
    return nullptr;
  }
  return &o->bars[which];
}

// A max below min is raised to min. For example, min 10 and max 5 store max 10.
void sbar_set_range(win w, int32_t which, int32_t min, int32_t max) {
  if (sbar_state* s = bar_of(w, which)) {
    s->min = min;
    s->max = std::max(min, max);
    sync_bar(*s);
  }
}

// Both outputs are zeroed when there is no such bar.
void sbar_get_range(win w, int32_t which, int32_t* min, int32_t* max) {
  sbar_state* s = bar_of(w, which);
  *min = s ? s->min : 0;
  *max = s ? s->max : 0;
}

// The position is stored exactly as given. Only the Qt bar's value is clamped, so sbar_get_pos can
// return a value outside the visible range.
void sbar_set_pos(win w, int32_t which, int32_t pos) {
  if (sbar_state* s = bar_of(w, which)) {
    s->pos = pos;
    sync_bar(*s);
  }
}

int32_t sbar_get_pos(win w, int32_t which) {
  sbar_state* s = bar_of(w, which);
  return s ? s->pos : 0;
}

// Negative proportions are stored as given. sync_bar treats them as zero for the range and uses a
// page step of 1.
void sbar_set_proportion(win w, int32_t which, int32_t prop) {
  if (sbar_state* s = bar_of(w, which)) {
    s->prop = prop;
    sync_bar(*s);
  }
}

int32_t sbar_get_proportion(win w, int32_t which) {
  sbar_state* s = bar_of(w, which);
  return s ? s->prop : 0;
}

// --- carets and cursors ---

void caret_show(win w, int x, int y, int width, int height) {
  // Moving the caret to another window repaints the old one so that its inverted pixels disappear.
  // A width of zero or less becomes 2, and the rect is in client coordinates.
  window_obj* o = find_window(w);
  if (!o) return;
  if (caret.on && caret.w != w)
    if (window_obj* old = find_quiet(caret.w); old && old->widget) old->widget->update();
  caret.w = w;
  caret.r = QRect(x, y, width > 0 ? width : 2, height);
  caret.on = true;
  o->widget->update();
}

// Repaints the caret's window before turning the caret off, so that its next paint omits the
// caret. An unknown caret.w is looked up silently.
void caret_hide() {
  if (window_obj* o = find_quiet(caret.w); o && o->widget) o->widget->update();
  caret.on = false;
}

// The toolkit shape is stored so that cursor_get returns it unchanged, even where two shapes share
// one Qt cursor.
void cursor_set(win w, int32_t shape) {
  window_obj* o = find_window(w);
  if (!o) return;
  o->cursor = shape;
  o->widget->setCursor(QCursor(qt_cursor(shape)));
}

int32_t cursor_get(win w) {
  window_obj* o = find_window(w);
  return o ? o->cursor : CURSOR_ARROW;
}

}  // namespace tk

// --- input simulation ---

namespace tk {
using namespace detail;

// Builds a Qt mouse event and posts it asynchronously. h and v are widget coordinates, which
// include the menu bar, since tk_widget::mouse later subtracts top_inset. A point over a child
// widget or scroll bar is remapped into that child and sent there instead.
void sim_mouse(win w, int32_t type, int h, int v, int16_t button, bool shift, bool control) {
  window_obj* o = find_window(w);
  if (!o) return;
  QEvent::Type t;
  switch (type) {
    case E_MOUSE_DOWN: t = QEvent::MouseButtonPress; break;
    case E_MOUSE_UP: t = QEvent::MouseButtonRelease; break;
    case E_MOUSE_DBL: t = QEvent::MouseButtonDblClick; break;
    default: t = QEvent::MouseMove; break;
  }
  Qt::MouseButton b = button == MB_RIGHT ? Qt::RightButton : button == MB_MIDDLE ? Qt::MiddleButton
                                                                                : Qt::LeftButton;
  // Buttons held down by earlier simulated presses: a move between a press and its
  // release is a drag.
  static Qt::MouseButtons down;
  // The static set spans all windows and calls. Presses and double clicks add their button and
  // releases remove it, so moves report the held buttons while naming no button.
  if (t == QEvent::MouseButtonPress || t == QEvent::MouseButtonDblClick) down |= b;
  if (t == QEvent::MouseButtonRelease) down &= ~Qt::MouseButtons(b);
  Qt::MouseButtons held = down;
  Qt::KeyboardModifiers mods;
  if (shift) mods |= Qt::ShiftModifier;
  if (control) mods |= Qt::ControlModifier;
  // A point over a child control (or a scroll bar) reaches that child.
  QWidget* target = o->widget;
  QPoint p(h, v);
  if (QWidget* c = o->widget->childAt(p)) {
    p = c->mapFrom(o->widget, p);
    target = c;
    // A press on a control gives it the keyboard focus as a real click does (Qt does
    // that only for input from the platform).
    if (t == QEvent::MouseButtonPress || t == QEvent::MouseButtonDblClick)
      for (QWidget* f = c; f && f != o->widget; f = f->parentWidget())
        if (f->isEnabled() && (f->focusPolicy() & Qt::ClickFocus)) {
          f->setFocus(Qt::MouseFocusReason);
          break;
        }
  }
  QPointF local(p);
  QPointF global = target->mapToGlobal(p);
  auto* me = new QMouseEvent(t, local, global, t == QEvent::MouseMove ? Qt::NoButton : b, held, mods);
  QCoreApplication::postEvent(target, me);
}

// The inverse of key_of. Named keys and F-keys map back to Qt keys. Other codes become text,
// either one byte below 256 or one UTF-16 unit, with the uppercase character as the Qt key when it
// is ASCII. Example: 97 gives the text "a" and key 65, which is Qt::Key_A.
QKeyEvent* detail::make_key_event(int32_t key, bool shift, bool control) {
  int qkey = 0;
  QString text;
  switch (key) {
    case K_BACKSPACE: qkey = Qt::Key_Backspace; break;
    case K_TAB: qkey = Qt::Key_Tab; break;
    case K_BTAB: qkey = Qt::Key_Backtab; break;
    case K_ENTER: qkey = Qt::Key_Return; break;
    case K_ESC: qkey = Qt::Key_Escape; break;
    case K_HOME: qkey = Qt::Key_Home; break;
    case K_UP: qkey = Qt::Key_Up; break;
    case K_PGUP: qkey = Qt::Key_PageUp; break;
    case K_LEFT: qkey = Qt::Key_Left; break;
    case K_RIGHT: qkey = Qt::Key_Right; break;
    case K_END: qkey = Qt::Key_End; break;
    case K_DOWN: qkey = Qt::Key_Down; break;
    case K_PGDN: qkey = Qt::Key_PageDown; break;
    case K_INS: qkey = Qt::Key_Insert; break;
    case K_DEL: qkey = Qt::Key_Delete; break;
    case K_F11: qkey = Qt::Key_F11; break;
    case K_F12: qkey = Qt::Key_F12; break;
    default:
      if (key >= K_F1 && key <= K_F10) {
        qkey = Qt::Key_F1 + (key - K_F1);
      } else {
        char b = (char)key;
        text = key < 256 ? text_from_bytes(&b, 1) : QString(QChar((char16_t)key));
        QChar up = text.at(0).toUpper();
        qkey = up.unicode() < 128 ? (int)up.unicode() : (int)Qt::Key_unknown;
      }
  }
  Qt::KeyboardModifiers mods;
  if (shift) mods |= Qt::ShiftModifier;
  if (control) mods |= Qt::ControlModifier;
  return new QKeyEvent(QEvent::KeyPress, qkey, mods, text);
}

// Keys go to the focused widget inside w, or to w itself. An open popup overrides both, taking the
// key through its own focus widget when it has one.
void sim_key(win w, int32_t key, bool shift, bool control) {
  window_obj* o = find_window(w);
  if (!o) return;
  // The key goes to the widget inside w that has the keyboard focus, else to w.
  QWidget* target = o->widget;
  if (QWidget* f = QApplication::focusWidget(); f && o->widget->isAncestorOf(f)) target = f;
  // An open popup (a list button's list) takes the keys, as it does from the keyboard.
  if (QWidget* pop = QApplication::activePopupWidget()) target = pop->focusWidget() ? pop->focusWidget() : pop;
  QCoreApplication::postEvent(target, make_key_event(key, shift, control));
}

// The posted close event reaches closeEvent, which ignores it and queues E_CLOSE, so the window
// stays open.
void sim_close(win w) {
  window_obj* o = find_window(w);
  if (!o) return;
  QCoreApplication::postEvent(o->widget, new QCloseEvent);
}

// Does nothing when no application object exists.
void sim_quit() {
  if (QCoreApplication* a = QCoreApplication::instance()) QCoreApplication::postEvent(a, new QEvent(QEvent::Quit));
}

// NULL_WIN passes straight through to post. Any other handle must be a live window, or the event
// is dropped after an error report.
void sim_event(win w, const event& e) {
  if (w != NULL_WIN && !find_window(w)) return;
  post(w, e);
}

}  // namespace tk
