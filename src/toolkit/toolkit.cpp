// Toolkit backend: the application, the event queue and its pumps, toolkit errors,
// notes, fatal messages and the debug printer.
#include "toolkit/tk_internal.h"

#include <QApplication>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <QPainter>
#include <QScreen>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace tk {
namespace detail {

errmsg_handler errmsg_fn = nullptr;
key_hook key_hook_fn = nullptr;
bool errors_on = true;

namespace {

QApplication* the_app = nullptr;
int* app_argc = nullptr;     // kept for a deferred start (app_ensure)
char** app_argv = nullptr;
app_config the_config;
event_handler app_handler = nullptr;
std::deque<queued_event> queue;
uint64_t next_seq = 1;
int qt_depth = 0;
std::exception_ptr held_exception;

void quiet_qt_messages(QtMsgType type, const QMessageLogContext&, const QString& msg) {
  static const bool show = getenv("KORVIN_QT_DEBUG") != nullptr;
  if (!show) return;
  const char* kind = type == QtDebugMsg ? "debug" : type == QtInfoMsg ? "info"
                   : type == QtWarningMsg ? "warning" : "critical";
  debug_printf("qt %s: %s", kind, msg.toLocal8Bit().constData());
}

// Swallows the backend's own quit requests and hands them to the machine as E_QUIT.
// Owned by the application (its parent), so that it lives exactly as long.
class app_filter : public QObject {
 public:
  explicit app_filter(QObject* parent) : QObject(parent) {}
  bool eventFilter(QObject* obj, QEvent* ev) override {
    if (obj == the_app && ev->type() == QEvent::Quit) {
      qt_frame f;
      tk::event e{};
      e.type = E_QUIT;
      e.quit.query = 1;
      post(NULL_WIN, e);
      return true;
    }
    return false;
  }
};

void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return;
    p += w;
    n -= (size_t)w;
  }
}

}  // namespace

qt_frame::qt_frame() { ++qt_depth; }
qt_frame::~qt_frame() { --qt_depth; }

void post(win w, const event& e) {
  queued_event q{};
  q.seq = next_seq++;
  q.w = w;
  q.e = e;
  queue.push_back(q);
}

void post_key(win w, const key_info& k, int32_t default_ch) {
  queued_event q{};
  q.seq = next_seq++;
  q.w = w;
  q.e.type = E_CHAR;
  q.e.chr.ch = default_ch;
  q.e.chr.shift = k.shift;
  q.e.chr.control = k.control;
  q.e.chr.virtual_key = default_ch >= 256;
  q.key = k;
  q.has_key = true;
  queue.push_back(q);
}

void drop_events_for(win w) {
  for (auto it = queue.begin(); it != queue.end();) {
    if (it->w == w) it = queue.erase(it);
    else ++it;
  }
}

void drop_timer_events(timer_id id) {
  for (auto it = queue.begin(); it != queue.end();) {
    if (it->e.type == E_TIMER && it->e.timer.id == id) it = queue.erase(it);
    else ++it;
  }
}

void invalidate(window_obj* o, const QRect& r) {
  QRect area = r.intersected(QRect(0, 0, o->surf.width(), o->surf.height()));
  if (area.isEmpty()) return;
  if (o->update_pending) {
    o->update_rect = o->update_rect.united(area);
    return;
  }
  o->update_pending = true;
  o->update_rect = area;
  tk::event e{};
  e.type = E_UPDATE;
  post(o->id, e);
}

long deliver(window_obj* o, event& e) {
  if (!o->handler) return 0;
  if (o->event_mask != EM_ALL && e.type >= 0 && e.type < 32 &&
      !(o->event_mask & (1 << e.type)))
    return 0;
  if (qt_depth == 0) return o->handler(o->id, &e);
  try {
    return o->handler(o->id, &e);
  } catch (...) {
    if (!held_exception) held_exception = std::current_exception();
    return 0;
  }
}

long deliver_app(event& e) {
  if (!app_handler) return 0;
  if (qt_depth == 0) return app_handler(NULL_WIN, &e);
  try {
    return app_handler(NULL_WIN, &e);
  } catch (...) {
    if (!held_exception) held_exception = std::current_exception();
    return 0;
  }
}

void report_error(const char* api, const char* text) {
  if (!errors_on) return;
  error_message m{api, "toolkit", 1, text};
  if (errmsg_fn && errmsg_fn(&m)) return;
  debug_printf("toolkit error: %s: %s", api, text);
}

namespace {

// Delivers one queued event. The update area is erased to the window's back colour
// first, as a freshly exposed area would be.
void dispatch(queued_event& q) {
  if (q.w == NULL_WIN) {
    deliver_app(q.e);
    return;
  }
  window_obj* o = find_quiet(q.w);
  if (!o) return;
  if (q.e.type == E_UPDATE) {
    if (!o->update_pending) return;
    QRect r = o->update_rect;
    o->update_pending = false;
    o->update_rect = QRect();
    if (r.isEmpty()) return;
    {
      QPainter p(&o->surf);
      p.fillRect(r, QColor::fromRgb(qrgb(o->tools.back_color)));
    }
    surface_changed(o, r);
    q.e.update.r = from_qrect(r);
  } else if (q.e.type == E_CHAR && q.has_key && key_hook_fn) {
    key_info k = q.key;
    k.ch = 0;
    if (key_hook_fn(&k) == 1) {
      q.e.chr.ch = k.ch;
      q.e.chr.shift = k.shift;
      q.e.chr.control = k.control;
    }
    if (q.e.chr.ch == 0) return;
  } else if (q.e.type == E_CHAR && q.e.chr.ch == 0) {
    return;
  }
  deliver(o, q.e);
}

}  // namespace
}  // namespace detail

using namespace detail;

rect rect_set(int64_t left, int64_t top, int64_t right, int64_t bottom) {
  return rect{coord_clamp(top), coord_clamp(left), coord_clamp(bottom), coord_clamp(right)};
}

bool rect_has_point(const rect& r, point p) {
  return p.h >= r.left && p.h < r.right && p.v >= r.top && p.v < r.bottom;
}

void app_create(int& argc, char** argv, const app_config& config, event_handler handler) {
  app_prepare(argc, argv, config, handler);
  tk::event e{};
  e.type = E_CREATE;
  deliver_app(e);
}

void app_prepare(int& argc, char** argv, const app_config& config, event_handler handler) {
  qInstallMessageHandler(quiet_qt_messages);
  // Without a display, the offscreen platform. With one, the display's platform first
  // and offscreen as the fallback, so that a display that cannot be opened (a stale
  // DISPLAY on a server) runs the program headless instead of aborting.
  if (!getenv("QT_QPA_PLATFORM")) {
    if (getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "wayland;xcb;offscreen", 1);
    else if (getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "xcb;offscreen", 1);
    else setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  the_config = config;
  app_handler = handler;
  app_argc = &argc;
  app_argv = argv;
  if (!config.lazy) app_ensure();
}

void app_ensure() {
  if (the_app || !app_argc) return;
  the_app = new QApplication(*app_argc, app_argv);
  QApplication::setQuitOnLastWindowClosed(false);
  the_app->installEventFilter(new app_filter(the_app));
  if (!the_config.app_name.empty())
    QCoreApplication::setApplicationName(QString::fromLocal8Bit(the_config.app_name.c_str()));
}

bool app_exists() { return the_app != nullptr; }

namespace {
// True when a deferred application would show things on a display (not the offscreen
// or minimal platform): notes and fatal messages then need it.
bool display_expected() {
  const char* p = getenv("QT_QPA_PLATFORM");
  if (!p || !*p) return false;
  // the first platform tried; its arguments follow a colon
  std::string first(p, strcspn(p, ";:"));
  return first != "offscreen" && first != "minimal";
}
}  // namespace
const app_config& app_get_config() { return the_config; }

bool app_is_headless() {
  if (!the_app) return true;
  QString p = QGuiApplication::platformName();
  return p == "offscreen" || p == "minimal";
}

bool app_open_display() {
  if (!display_expected()) return false;
  app_ensure();
  if (!app_is_headless()) return true;
  const char* name = getenv("DISPLAY");
  if (!name || !*name) name = getenv("WAYLAND_DISPLAY");
  fflush(stdout);
  std::string line = std::string("korvin: cannot open display '") + (name ? name : "") + "'; running headless\n";
  write_all(2, line.data(), line.size());
  return false;
}

void app_rethrow_pending() {
  if (held_exception) {
    std::exception_ptr e = held_exception;
    held_exception = nullptr;
    std::rethrow_exception(e);
  }
}

namespace {

QElapsedTimer backend_clock;   // since the backend was last asked for input

void run_backend(QEventLoop::ProcessEventsFlags flags) {
  if (qt_depth != 0) return;   // already inside a backend frame: only deliver
  flush_repaints(false);
  QCoreApplication::processEvents(flags);
  backend_clock.start();
}

void deliver_queued() {
  app_rethrow_pending();
  uint64_t limit = next_seq;
  while (!queue.empty() && queue.front().seq < limit) {
    queued_event q = queue.front();
    queue.pop_front();
    dispatch(q);
    app_rethrow_pending();
  }
}

}  // namespace

void app_process_pending_events() {
  if (!the_app) return;
  run_backend(QEventLoop::AllEvents);
  deliver_queued();
}

void app_poll_events() {
  if (!the_app) return;
  // Reading the clock costs about as much as the rest of an idle poll: look at it on
  // every 16th call only.
  static unsigned calls = 0;
  if ((++calls & 15) == 0 || !backend_clock.isValid())
    if (!backend_clock.isValid() || backend_clock.nsecsElapsed() >= 2000000) run_backend(QEventLoop::AllEvents);
  if (!queue.empty() || held_exception) deliver_queued();
}

void app_wait_events(int max_ms) {
  if (!the_app) return;
  if (qt_depth == 0 && max_ms > 0) {
    flush_repaints(true);
    QElapsedTimer waited;
    waited.start();
    QTimer wake;
    wake.setSingleShot(true);
    // Backend events that make no toolkit event (repaints) do not end the wait.
    while (queue.empty() && waited.elapsed() < max_ms) {
      wake.start((int)(max_ms - waited.elapsed()));
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
  }
  app_process_pending_events();
}

int app_pending_event_count() { return (int)queue.size(); }

void app_allow_quit() { app_destroy(); }

void app_destroy() {
  fflush(stdout);
  if (the_app) {
    timers_shutdown();
    destroy_all_widgets();
    objects().clear();
    queue.clear();
    delete the_app;
    the_app = nullptr;
  }
  exit(0);
}

bool app_error_reports(bool on) {
  bool old = errors_on;
  errors_on = on;
  return old;
}

// --- dialogs and the debug printer ---

static QString dialog_title() {
  const std::string& t = the_config.app_name.empty() ? the_config.taskwin_title : the_config.app_name;
  return QString::fromLocal8Bit(t.c_str());
}

// A message as one line on standard error (its own final newline kept, none added).
static std::string as_line(const char* text) {
  std::string line = text ? text : "";
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  return line;
}

void dlg_note(const char* text) {
  if (!the_app && display_expected()) app_ensure();
  if (app_is_headless()) {
    fflush(stdout);
    std::string line = as_line(text);
    write_all(2, line.data(), line.size());
    return;
  }
  flush_repaints(true);
  qt_frame f;
  QMessageBox::information(nullptr, dialog_title(), QString::fromLocal8Bit(text));
}

void dlg_fatal_exit(const char* text) {
  fflush(stdout);
  std::string line = as_line(text);
  write_all(2, line.data(), line.size());
  if (!the_app && display_expected()) app_ensure();
  if (!app_is_headless()) {
    qt_frame f;
    QMessageBox::critical(nullptr, dialog_title(), QString::fromLocal8Bit(text));
  }
  exit(1);
}

}  // namespace tk
