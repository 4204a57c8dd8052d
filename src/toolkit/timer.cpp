// Toolkit backend: repeating timers that queue E_TIMER for their window.
#include "toolkit/tk_internal.h"

#include <QObject>
#include <QTimerEvent>

namespace tk {
namespace detail {
namespace {

// Provides repeating timers. timer_create starts a precise Qt timer on one shared QObject host,
// which is created on first use. It then maps Qt's timer id to a toolkit id and a window. On each
// Qt tick, timerEvent looks up that record and queues E_TIMER for the window; ids it does not know
// are ignored. timer_destroy and timers_drop_for stop the Qt timers and erase their records, and
// timers_shutdown deletes the host.
struct timer_rec {
  timer_id id;
  win w;
};

class timer_host : public QObject {
 public:
  std::map<int, timer_rec> by_qt;   // Qt timer id -> timer
 protected:
  void timerEvent(QTimerEvent* te) override {
    qt_frame f;
    auto it = by_qt.find(te->timerId());
    if (it == by_qt.end()) return;
    tk::event e{};
    e.type = E_TIMER;
    e.timer.id = it->second.id;
    post(it->second.w, e);
  }
};

timer_host* host = nullptr;
timer_id next_timer = 1;

}  // namespace

void timers_drop_for(win w) {
  if (!host) return;
  for (auto it = host->by_qt.begin(); it != host->by_qt.end();) {
    if (it->second.w == w) {
      host->killTimer(it->first);
      it = host->by_qt.erase(it);
    } else {
      ++it;
    }
  }
}

void timers_shutdown() {
  delete host;
  host = nullptr;
}

}  // namespace detail

using namespace detail;

timer_id timer_create(win w, int32_t ms) {
  if (!app_exists() || !find_window(w)) return 0;
  if (!host) host = new timer_host;
  // Intervals below 1 ms become 1, so ms 0 or -5 starts a 1 ms timer; a Qt result of 0 means no
  // timer could be started.
  int q = host->startTimer(ms < 1 ? 1 : ms, Qt::PreciseTimer);
  if (q == 0) {
    report_error("timer_create", "no timer available");
    return 0;
  }
  // Toolkit ids count up from 1, so 0 keeps meaning failure.
  timer_id id = next_timer++;
  host->by_qt[q] = timer_rec{id, w};
  return id;
}

void timer_destroy(timer_id id) {
  // Already queued E_TIMER events for the id are removed first, even when there is no host.
  drop_timer_events(id);
  if (!host) return;
  for (auto it = host->by_qt.begin(); it != host->by_qt.end(); ++it) {
    if (it->second.id == id) {
      host->killTimer(it->first);
      host->by_qt.erase(it);
      break;
    }
  }
}

}  // namespace tk
