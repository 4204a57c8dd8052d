// The toolkit seam on the offscreen platform: windows, event delivery, drawing into
// surfaces, pixmaps, images, snapshots, attributes, timers and exception safety.
#include "support/offscreen_app.h"
#include "toolkit/toolkit.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// One delivery: the window and a copy of the event, so a record does not point into the toolkit's
// event.
struct seen {
  tk::win w;
  tk::event e;
};
// Every delivery to a window made by the fixture, in delivery order. The fixture clears it before
// each test, and tests clear it again to drop earlier events.
std::vector<seen> events;
// The event type whose next delivery throws; -1 makes no delivery throw.
int throw_on_type = -1;

// Handler of every window make creates. It records first, so the event that throws is counted too.
// It resets throw_on_type before throwing, so only one delivery fails and a later pump passes the
// rest through.
long record(tk::win w, tk::event* e) {
  events.push_back({w, *e});
  if (e->type == throw_on_type) {
    throw_on_type = -1;
    throw std::runtime_error("handler failed");
  }
  return 0;
}

// Registering during static initialisation makes gtest create the offscreen application before the
// first test; the pointer exists only to run the call.
const auto* env = ::testing::AddGlobalTestEnvironment(new offscreen_app("toolkit_test"));

// How many events of this type have reached w since events was last cleared.
int count(tk::win w, int type) {
  int n = 0;
  for (auto& s : events) n += s.w == w && s.e.type == type;
  return n;
}

// Returns the most recent such event, or nullptr. The pointer lives inside events, so it must be
// read before anything more is added to the vector.
const tk::event* last(tk::win w, int type) {
  for (auto it = events.rbegin(); it != events.rend(); ++it)
    if (it->w == w && it->e.type == type) return &it->e;
  return nullptr;
}

class toolkit : public ::testing::Test {
 protected:
  void SetUp() override {
    events.clear();
    throw_on_type = -1;
  }
  // Destroys what the test left alive; tests may destroy windows themselves, hence the validity
  // check. The pump then drains leftover queued events.
  void TearDown() override {
    for (tk::win w : made)
      if (tk::win_is_valid(w)) tk::win_destroy(w);
    pump();
  }
  // By default this makes a hidden top-level document window with data 7. Only created windows go
  // into made, and a create that throws skips this bookkeeping.
  tk::win make(int left, int top, int right, int bottom, uint32_t style = tk::WSF_INVISIBLE,
               long data = 7, tk::win parent = tk::TASK_WIN, int type = tk::W_DOC) {
    tk::win_def d;
    d.type = type;
    d.r = tk::rect_set(left, top, right, bottom);
    d.title = "Test Window";
    d.style = style;
    d.parent = parent;
    d.handler = record;
    d.data = data;
    tk::win w = tk::win_create_def(d);
    if (w != tk::NULL_WIN) made.push_back(w);
    return w;
  }
  // The client area is w by h and cleared white, so pixel checks start from a known colour.
  tk::win canvas(int w = 64, int h = 48) {
    tk::win win = make(10, 10, 10 + w, 10 + h);
    tk::draw_clear(win, tk::COLOR_WHITE);
    return win;
  }
  // c keeps its preset value when the read fails, and the expectation then reports the coordinate.
  static tk::color px(tk::win w, int x, int y) {
    tk::color c = 0xDEADBEEF;
    EXPECT_TRUE(tk::draw_get_pixel(w, x, y, &c)) << x << "," << y;
    return c;
  }
  std::vector<tk::win> made;
};

// --- windows ---

TEST_F(toolkit, created_hidden_with_its_rectangle_title_and_data) {
  // The client size follows from the definition: 760 - 40 = 720 wide and 560 - 80 = 480 high, with
  // its origin at 0,0.
  tk::win w = make(40, 80, 760, 560, tk::WSF_SIZE | tk::WSF_CLOSE | tk::WSF_INVISIBLE, 0);
  ASSERT_NE(w, tk::NULL_WIN);
  EXPECT_FALSE(tk::win_is_visible(w));
  tk::rect c = tk::win_get_client_rect(w);
  EXPECT_EQ(c.left, 0);
  EXPECT_EQ(c.top, 0);
  EXPECT_EQ(c.right, 720);
  EXPECT_EQ(c.bottom, 480);
  EXPECT_EQ(tk::win_get_title(w), "Test Window");
  EXPECT_EQ(tk::win_get_data(w), 0);
  EXPECT_EQ(tk::win_get_type(w), tk::W_DOC);
  // E_CREATE arrived before win_create_def returned, and nothing else yet.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].e.type, tk::E_CREATE);
  EXPECT_EQ(events[0].w, w);

  // The outer rectangle is the client area grown by the resize border and title bar.
  int bw = (int)tk::win_get_attr(w, tk::ATTR_FRAME_RESIZE_WIDTH);
  int bh = (int)tk::win_get_attr(w, tk::ATTR_FRAME_RESIZE_HEIGHT);
  int th = (int)tk::win_get_attr(w, tk::ATTR_TITLE_HEIGHT);
  tk::rect o = tk::win_get_outer_rect(w);
  // Borders grow the left, right and bottom edges; the title bar adds to the top only.
  EXPECT_EQ(o.left, 40 - bw);
  EXPECT_EQ(o.right, 760 + bw);
  EXPECT_EQ(o.bottom, 560 + bh);
  EXPECT_EQ(o.top, 80 - bh - th);
}

TEST_F(toolkit, set_title_data_and_bad_definitions) {
  tk::win w = make(0, 0, 100, 100);
  tk::win_set_title(w, "Other");
  EXPECT_EQ(tk::win_get_title(w), "Other");
  tk::win_set_data(w, 42);
  EXPECT_EQ(tk::win_get_data(w), 42);

  // Error reports are off so the expected failures stay quiet; the old setting is restored at the
  // end.
  bool old = tk::app_error_reports(false);
  EXPECT_EQ(make(0, 0, 10, 10, tk::WSF_INVISIBLE, 0, 987654), tk::NULL_WIN);    // no such parent
  // The same type is accepted as a child further down, so this fails for being top-level.
  EXPECT_EQ(make(0, 0, 10, 10, tk::WSF_INVISIBLE, 0, tk::TASK_WIN, tk::W_NO_BORDER), tk::NULL_WIN);
  EXPECT_EQ(make(0, 0, 10, 10, tk::WSF_INVISIBLE, 0, tk::TASK_WIN, 99), tk::NULL_WIN);
  EXPECT_FALSE(tk::win_is_valid(987654));
  tk::app_error_reports(old);
}

TEST_F(toolkit, task_window_keeps_its_title) {
  // Asking NULL_WIN for ATTR_TASK_WIN yields the task window's handle.
  EXPECT_EQ(tk::win_get_attr(tk::NULL_WIN, tk::ATTR_TASK_WIN), tk::TASK_WIN);
  tk::win_set_title(tk::TASK_WIN, "Task");
  EXPECT_EQ(tk::win_get_title(tk::TASK_WIN), "Task");
}

TEST_F(toolkit, child_window_lives_in_its_parent_and_dies_with_it) {
  tk::win p = make(0, 0, 200, 100);
  // A client rectangle from 10 to 60 across gives width 50.
  tk::win c = make(10, 20, 60, 50, tk::WSF_INVISIBLE, 3, p, tk::W_NO_BORDER);
  ASSERT_NE(c, tk::NULL_WIN);
  EXPECT_EQ(tk::rect_width(tk::win_get_client_rect(c)), 50);
  // One destroy of the parent removes both windows, and each gets exactly one E_DESTROY.
  tk::win_destroy(p);
  EXPECT_FALSE(tk::win_is_valid(c));
  EXPECT_EQ(count(c, tk::E_DESTROY), 1);
  EXPECT_EQ(count(p, tk::E_DESTROY), 1);
}

// --- event delivery ---

TEST_F(toolkit, events_are_delivered_only_by_the_pump) {
  tk::win w = make(0, 0, 120, 90);
  events.clear();
  // Showing the window queues its update, but nothing reaches the handler until the pump runs.
  tk::win_set_visible(w, true);
  EXPECT_TRUE(tk::win_is_visible(w));
  EXPECT_TRUE(events.empty());
  pump();
  // First show: one update of the whole client area.
  ASSERT_EQ(count(w, tk::E_UPDATE), 1);
  tk::rect r = last(w, tk::E_UPDATE)->update.r;
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right, 120);
  EXPECT_EQ(r.bottom, 90);

  // Hiding and showing again needs no redraw: the surface kept the picture.
  tk::win_set_visible(w, false);
  tk::win_set_visible(w, true);
  pump();
  // events was not cleared, so a count of 1 means no second update arrived.
  EXPECT_EQ(count(w, tk::E_UPDATE), 1);
}

TEST_F(toolkit, invalidations_merge_and_erase_to_the_back_colour) {
  tk::win w = canvas(100, 100);
  tk::draw_ctools t = tk::draw_get_ctools(w);
  t.back_color = 0x102030;
  tk::draw_set_ctools(w, t);
  // The two separate rectangles merge into one queued update covering their bounding box,
  // (0,0)-(40,50).
  tk::rect a = tk::rect_set(0, 0, 10, 10), b = tk::rect_set(20, 30, 40, 50);
  tk::draw_invalidate_rect(w, &a);
  tk::draw_invalidate_rect(w, &b);
  EXPECT_EQ(tk::app_pending_event_count(), 1);
  pump();
  ASSERT_EQ(count(w, tk::E_UPDATE), 1);
  tk::rect u = last(w, tk::E_UPDATE)->update.r;
  EXPECT_EQ(u.left, 0);
  EXPECT_EQ(u.top, 0);
  EXPECT_EQ(u.right, 40);
  EXPECT_EQ(u.bottom, 50);
  // Inside the union the toolkit erased to the back colour, since the handler draws nothing;
  // (60,60) lies outside the union and stays white.
  EXPECT_EQ(px(w, 5, 5), 0x102030u);
  EXPECT_EQ(px(w, 60, 60), tk::COLOR_WHITE);
}

// Coordinates beyond 16 bits clamp to the ends of the range: 65536 would otherwise wrap
// round to 0 and draw there.
TEST_F(toolkit, rectangles_clamp_coordinates_beyond_16_bits) {
  // Each case gives int64 inputs and the int16 values expected after every coordinate is clamped
  // on its own.
  struct clamp_case { int64_t left, top, right, bottom; int16_t l, t, r, b; };
  const clamp_case cases[] = {
      {0, 0, 10, 10, 0, 0, 10, 10},
      {65536, 0, 65546, 10, 32767, 0, 32767, 10},
      {-65536, -70000, 32768, 32767, -32768, -32768, 32767, 32767},
      {INT32_MIN, INT32_MAX, (int64_t)INT32_MAX + 1, -32769, -32768, 32767, 32767, -32768},
  };
  for (const clamp_case& c : cases) {
    tk::rect r = tk::rect_set(c.left, c.top, c.right, c.bottom);
    EXPECT_EQ(r.left, c.l) << c.left;
    EXPECT_EQ(r.top, c.t) << c.top;
    EXPECT_EQ(r.right, c.r) << c.right;
    EXPECT_EQ(r.bottom, c.b) << c.bottom;
  }
  // -65537 lies below -32768, so it clamps to the minimum.
  EXPECT_EQ(tk::coord_clamp(65536), 32767);
  EXPECT_EQ(tk::coord_clamp(-65537), -32768);
  tk::win w = canvas(50, 40);
  tk::draw_ctools t = tk::draw_get_ctools(w);
  t.brush = {tk::PAT_SOLID, 0xFF0000};
  t.pen.pat = tk::PAT_HOLLOW;
  tk::draw_set_ctools(w, t);
  // The clamped rectangle sits at 32767 with no area, so nothing is drawn; had 65536 wrapped to 0,
  // pixel (5,5) would be red.
  tk::draw_rect(w, tk::rect_set(65536, 65536, 65546, 65546));
  EXPECT_EQ(px(w, 5, 5), 0xFFFFFFu);
}

TEST_F(toolkit, move_resizes_surface_and_queues_size_then_update) {
  tk::win w = canvas(50, 40);
  tk::rect red = tk::rect_set(0, 0, 50, 40);
  tk::draw_ctools t = tk::draw_get_ctools(w);
  t.brush = {tk::PAT_SOLID, 0xFF0000};
  t.pen.pat = tk::PAT_HOLLOW;
  tk::draw_set_ctools(w, t);
  tk::draw_rect(w, red);
  events.clear();
  // The new client area is 80 by 60 (85 - 5, 65 - 5). The size changes at once, while the events
  // wait for the pump.
  tk::win_move(w, tk::rect_set(5, 5, 85, 65));
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(tk::rect_width(tk::win_get_client_rect(w)), 80);
  EXPECT_EQ(px(w, 10, 10), 0xFF0000u);            // old picture kept
  pump();
  ASSERT_GE(events.size(), 2u);
  // E_SIZE comes before E_UPDATE.
  EXPECT_EQ(events[0].e.type, tk::E_SIZE);
  EXPECT_EQ(events[0].e.size.width, 80);
  EXPECT_EQ(events[0].e.size.height, 60);
  EXPECT_EQ(events[1].e.type, tk::E_UPDATE);
}

TEST_F(toolkit, simulated_input_becomes_events) {
  // Style 0 leaves out WSF_INVISIBLE, so the window is shown, and the pump delivers its first
  // update before events is cleared.
  tk::win w = make(0, 0, 100, 100, 0);
  pump();
  events.clear();
  // The final true asks for shift, which is reported as shift 1 below.
  tk::sim_mouse(w, tk::E_MOUSE_DOWN, 12, 34, tk::MB_RIGHT, true);
  tk::sim_mouse(w, tk::E_MOUSE_UP, 12, 34, tk::MB_RIGHT);
  tk::sim_key(w, 'a');
  tk::sim_key(w, tk::K_UP);
  tk::sim_key(w, 0x80);   // the euro sign of Windows-1252
  tk::sim_key(w, tk::K_TAB);
  tk::sim_key(w, tk::K_F1);
  tk::sim_close(w);
  EXPECT_TRUE(events.empty());
  pump();
  const tk::event* d = last(w, tk::E_MOUSE_DOWN);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->mouse.h, 12);
  EXPECT_EQ(d->mouse.v, 34);
  EXPECT_EQ(d->mouse.button, tk::MB_RIGHT);
  EXPECT_EQ(d->mouse.shift, 1);
  EXPECT_EQ(count(w, tk::E_MOUSE_UP), 1);
  std::vector<int32_t> chars;
  for (auto& s : events)
    if (s.e.type == tk::E_CHAR) chars.push_back(s.e.chr.ch);
  // Plain characters and special keys both arrive as E_CHAR, in the order they were sent.
  EXPECT_EQ(chars, (std::vector<int32_t>{'a', tk::K_UP, 0x80, tk::K_TAB, tk::K_F1}));
  EXPECT_EQ(count(w, tk::E_CLOSE), 1);
  EXPECT_TRUE(tk::win_is_valid(w));   // the close box only asks
}

// Counts calls of upper_hook. Only key_hook_sees_keys_at_delivery installs it, so the count starts
// at 0 there.
int hook_calls = 0;
// Turns K_UP into character 1000 and returns 1; every other key passes unchanged with 0.
int upper_hook(tk::key_info* k) {
  ++hook_calls;
  if (k->key == tk::K_UP) {
    k->ch = 1000;
    return 1;
  }
  return 0;
}

TEST_F(toolkit, key_hook_sees_keys_at_delivery) {
  tk::win w = make(0, 0, 50, 50, 0);
  pump();
  events.clear();
  // The hook is installed before the keys are simulated and removed before the checks, so no later
  // test sees it.
  tk::app_set_key_hook(upper_hook);
  tk::sim_key(w, tk::K_UP);
  tk::sim_key(w, 'x');
  pump();
  tk::app_set_key_hook(nullptr);
  std::vector<int32_t> chars;
  for (auto& s : events)
    if (s.e.type == tk::E_CHAR) chars.push_back(s.e.chr.ch);
  // K_UP arrives as 1000 and 'x' unchanged, and the hook ran once for each key.
  EXPECT_EQ(chars, (std::vector<int32_t>{1000, 'x'}));
  EXPECT_EQ(hook_calls, 2);
}

TEST_F(toolkit, event_mask_filters_delivery) {
  tk::win w = make(0, 0, 50, 50, 0);
  pump();
  events.clear();
  // Only the E_CHAR bit is set, so the mouse press is dropped at delivery.
  tk::win_set_event_mask(w, 1 << tk::E_CHAR);
  tk::sim_mouse(w, tk::E_MOUSE_DOWN, 1, 1);
  tk::sim_key(w, 'q');
  pump();
  EXPECT_EQ(count(w, tk::E_MOUSE_DOWN), 0);
  EXPECT_EQ(count(w, tk::E_CHAR), 1);
}

TEST_F(toolkit, destroy_is_synchronous_and_drops_queued_events) {
  tk::win w = canvas();
  // nullptr invalidates the whole client area and queues an update.
  tk::draw_invalidate_rect(w, nullptr);
  events.clear();
  tk::win_destroy(w);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].e.type, tk::E_DESTROY);
  EXPECT_FALSE(tk::win_is_valid(w));
  // The queued update went away with the window.
  EXPECT_EQ(tk::app_pending_event_count(), 0);
  pump();
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(toolkit, handler_exception_leaves_the_pump_and_the_rest_stays_queued) {
  tk::win a = canvas(), b = canvas();
  events.clear();
  tk::draw_invalidate_rect(a, nullptr);
  tk::draw_invalidate_rect(b, nullptr);
  // The first update delivered throws; record resets the trigger before throwing.
  throw_on_type = tk::E_UPDATE;
  EXPECT_THROW(tk::app_process_pending_events(), std::runtime_error);
  // a got its update before the throw, and b's update stays queued, so the pending count is 1.
  EXPECT_EQ(count(a, tk::E_UPDATE), 1);
  EXPECT_EQ(count(b, tk::E_UPDATE), 0);
  EXPECT_EQ(tk::app_pending_event_count(), 1);
  // The trigger is spent, so b's update now passes through.
  EXPECT_NO_THROW(pump());
  EXPECT_EQ(count(b, tk::E_UPDATE), 1);
  EXPECT_NO_THROW(tk::app_rethrow_pending());
}

TEST_F(toolkit, exception_in_create_or_destroy_handler_reaches_the_caller) {
  throw_on_type = tk::E_CREATE;
  // The exception skips make's push_back, so the window is taken from the recorded event and added
  // to made by hand for TearDown.
  EXPECT_THROW(make(0, 0, 10, 10), std::runtime_error);
  ASSERT_EQ(events.size(), 1u);
  tk::win w = events[0].w;
  EXPECT_TRUE(tk::win_is_valid(w));
  made.push_back(w);
  throw_on_type = tk::E_DESTROY;
  EXPECT_THROW(tk::win_destroy(w), std::runtime_error);
  EXPECT_FALSE(tk::win_is_valid(w));   // gone all the same
}

TEST_F(toolkit, timers_fire_inside_pumps_until_destroyed) {
  tk::win w = canvas();
  events.clear();
  // Makes a 5 ms timer; a positive id means it was made.
  tk::timer_id t = tk::timer_create(w, 5);
  ASSERT_GT(t, 0);
  usleep(30000);
  // Time alone delivers nothing, because the timer event reaches the handler only inside event
  // processing.
  EXPECT_EQ(count(w, tk::E_TIMER), 0);
  // Up to 50 rounds of 5 ms give the first E_TIMER about 250 ms to show up.
  for (int i = 0; i < 50 && count(w, tk::E_TIMER) == 0; ++i) {
    usleep(5000);
    tk::app_process_pending_events();
  }
  ASSERT_GE(count(w, tk::E_TIMER), 1);
  EXPECT_EQ(last(w, tk::E_TIMER)->timer.id, t);
  tk::timer_destroy(t);
  // After timer_destroy no further E_TIMER may arrive, even after 30 ms and a pump.
  int n = count(w, tk::E_TIMER);
  usleep(30000);
  pump();
  EXPECT_EQ(count(w, tk::E_TIMER), n);
}

TEST_F(toolkit, waits_sleep_until_input_or_time_out) {
  tk::win w = canvas();
  events.clear();
  auto t0 = std::chrono::steady_clock::now();
  // With nothing pending, the wait lasts about its 30 ms; the bounds leave room for a busy
  // machine.
  tk::app_wait_events(30);
  auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, std::chrono::milliseconds(25));
  EXPECT_LT(waited, std::chrono::milliseconds(1000));

  // A 10 ms timer must end a 1000 ms wait early, so the first E_TIMER has to arrive well under 900
  // ms. The loop stops at that first timer event.
  tk::timer_id t = tk::timer_create(w, 10);
  t0 = std::chrono::steady_clock::now();
  while (count(w, tk::E_TIMER) == 0 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(2))
    tk::app_wait_events(1000);
  EXPECT_EQ(count(w, tk::E_TIMER), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
  tk::timer_destroy(t);
}

TEST_F(toolkit, periodic_poll_delivers_input_within_a_few_milliseconds) {
  tk::win w = make(0, 0, 50, 50, 0);
  pump();
  events.clear();
  tk::sim_key(w, 'z');
  auto t0 = std::chrono::steady_clock::now();
  // app_poll_events must deliver the queued key; 100 ms bounds how long that may take.
  while (count(w, tk::E_CHAR) == 0 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(2))
    tk::app_poll_events();
  EXPECT_EQ(count(w, tk::E_CHAR), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
}

// --- drawing ---

TEST_F(toolkit, lines_leave_out_their_last_pixel) {
  // Each case lists the end points, pixels that must turn black and pixels that must stay white.
  // Every line draws its start point but not its end point, in either direction.
  struct { int x1, y1, x2, y2; std::vector<std::pair<int, int>> on, off; } cases[] = {
      {2, 5, 6, 5, {{2, 5}, {5, 5}}, {{6, 5}, {1, 5}}},
      {6, 5, 2, 5, {{6, 5}, {3, 5}}, {{2, 5}}},
      {4, 1, 4, 7, {{4, 1}, {4, 6}}, {{4, 7}}},
      {1, 1, 5, 5, {{1, 1}, {4, 4}}, {{5, 5}}},
  };
  for (auto& c : cases) {
    tk::win w = canvas(16, 16);
    // tk::point is {v, h}, so y goes first.
    tk::draw_set_pos(w, tk::point{(int16_t)c.y1, (int16_t)c.x1});
    tk::draw_line(w, tk::point{(int16_t)c.y2, (int16_t)c.x2});
    for (auto [x, y] : c.on) EXPECT_EQ(px(w, x, y), tk::COLOR_BLACK) << x << "," << y;
    for (auto [x, y] : c.off) EXPECT_EQ(px(w, x, y), tk::COLOR_WHITE) << x << "," << y;
    // The pen ends at the end point even though that pixel is not drawn.
    tk::point p = tk::draw_get_pos(w);
    EXPECT_EQ(p.h, c.x2);
    EXPECT_EQ(p.v, c.y2);
  }
}

TEST_F(toolkit, ovals_pies_and_arcs) {
  // Each shape gets a fresh 20 by 20 canvas with a blue one-pixel pen and a green brush.
  auto fresh = [&] {
    tk::win w = canvas(20, 20);
    tk::draw_ctools t = tk::draw_get_ctools(w);
    t.pen = {1, tk::PAT_SOLID, tk::P_SOLID, 0x0000FF};
    t.brush = {tk::PAT_SOLID, 0x00FF00};
    tk::draw_set_ctools(w, t);
    return w;
  };
  // The box spans 2 to 18 with its centre at (10,10); east and west are the midpoints of its
  // sides, given as {v, h}.
  const tk::rect box = tk::rect_set(2, 2, 18, 18);
  const tk::point east{10, 18}, west{10, 2};  // {v, h}
  // The outline's exact row near the top edge may vary, so any blue pixel in rows 1 to 4 of column
  // 10 counts.
  auto outline_above_centre = [&](tk::win w) {
    for (int y = 1; y <= 4; y++)
      if (px(w, 10, y) == 0x0000FFu) return true;
    return false;
  };

  tk::win oval = fresh();
  tk::draw_oval(oval, box);
  // The centre is filled, while the corner (3,3) lies outside the ellipse.
  EXPECT_EQ(px(oval, 10, 10), 0x00FF00u);
  EXPECT_EQ(px(oval, 3, 3), tk::COLOR_WHITE);  // outside the ellipse
  EXPECT_TRUE(outline_above_centre(oval));

  // East to west, counterclockwise: the upper half.
  tk::win pie = fresh();
  tk::draw_pie(pie, box, east, west);
  // The area above the centre is filled and the area below it is untouched.
  EXPECT_EQ(px(pie, 10, 6), 0x00FF00u);
  EXPECT_EQ(px(pie, 10, 14), tk::COLOR_WHITE);

  tk::win arc = fresh();
  tk::draw_arc(arc, box, east, west);
  EXPECT_EQ(px(arc, 10, 6), tk::COLOR_WHITE);  // an arc is never filled
  EXPECT_TRUE(outline_above_centre(arc));
  EXPECT_EQ(px(arc, 10, 17), tk::COLOR_WHITE);  // the lower half is not drawn

  tk::win empty = fresh();
  // A box with no width draws nothing.
  tk::draw_oval(empty, tk::rect_set(5, 5, 5, 12));
  EXPECT_EQ(px(empty, 5, 8), tk::COLOR_WHITE);
}

TEST_F(toolkit, rectangles_fill_with_the_brush_and_outline_inside) {
  tk::win w = canvas(20, 20);
  tk::draw_ctools t = tk::draw_get_ctools(w);
  t.pen = {1, tk::PAT_SOLID, tk::P_SOLID, 0x0000FF};
  t.brush = {tk::PAT_SOLID, 0x00FF00};
  tk::draw_set_ctools(w, t);
  // For the rectangle 2..10 by 3..12, the outline lies on the first and last pixels inside it,
  // (2,3) and (9,11), so column 10 and row 12 stay white.
  tk::draw_rect(w, tk::rect_set(2, 3, 10, 12));
  EXPECT_EQ(px(w, 2, 3), 0x0000FFu);
  EXPECT_EQ(px(w, 9, 11), 0x0000FFu);
  EXPECT_EQ(px(w, 9, 5), 0x0000FFu);
  EXPECT_EQ(px(w, 5, 6), 0x00FF00u);
  EXPECT_EQ(px(w, 10, 5), tk::COLOR_WHITE);
  EXPECT_EQ(px(w, 5, 12), tk::COLOR_WHITE);

  // Hollow brush: outline only.
  t.brush.pat = tk::PAT_HOLLOW;
  tk::draw_set_ctools(w, t);
  tk::draw_rect(w, tk::rect_set(12, 12, 18, 18));
  EXPECT_EQ(px(w, 12, 12), 0x0000FFu);
  EXPECT_EQ(px(w, 14, 14), tk::COLOR_WHITE);
}

TEST_F(toolkit, clip_limits_every_primitive) {
  tk::win w = canvas(20, 20);
  tk::rect clip = tk::rect_set(5, 5, 10, 10);
  // The clip spans 5 to 10 in both directions, and draw_get_clip returns the same rectangle.
  tk::draw_set_clip(w, &clip);
  tk::rect got = tk::draw_get_clip(w);
  EXPECT_EQ(got.left, 5);
  EXPECT_EQ(got.bottom, 10);
  tk::draw_set_std_cbrush(w, 1);
  // Both the rectangle and the clear are cut to the clip: (4,4) and (10,10) lie outside it and
  // (5,5) inside.
  tk::draw_rect(w, tk::rect_set(0, 0, 20, 20));
  tk::draw_clear(w, 0xFF0000);
  EXPECT_EQ(px(w, 4, 4), tk::COLOR_WHITE);
  EXPECT_EQ(px(w, 5, 5), 0xFF0000u);
  EXPECT_EQ(px(w, 10, 10), tk::COLOR_WHITE);
  // nullptr removes the clip, which then spans the whole 20-wide client area.
  tk::draw_set_clip(w, nullptr);
  EXPECT_EQ(tk::draw_get_clip(w).right, 20);
}

TEST_F(toolkit, xor_mode_twice_restores_the_picture) {
  tk::win w = canvas(20, 20);
  tk::draw_set_std_cbrush(w, 1);
  // Columns 0 to 9 are filled black by standard brush 1, as the XOR results below require.
  tk::draw_rect(w, tk::rect_set(0, 0, 10, 20));
  tk::draw_ctools t = tk::draw_get_ctools(w);
  t.mode = tk::M_XOR;
  t.brush = {tk::PAT_SOLID, 0xFFFFFF};
  t.pen.pat = tk::PAT_HOLLOW;
  tk::draw_set_ctools(w, t);
  // XOR with white inverts, so black at (6,6) turns white and white at (12,6) turns black; the
  // second pass restores both.
  tk::draw_rect(w, tk::rect_set(5, 5, 15, 15));
  EXPECT_EQ(px(w, 6, 6), tk::COLOR_WHITE);
  EXPECT_EQ(px(w, 12, 6), tk::COLOR_BLACK);
  tk::draw_rect(w, tk::rect_set(5, 5, 15, 15));
  EXPECT_EQ(px(w, 6, 6), tk::COLOR_BLACK);
  EXPECT_EQ(px(w, 12, 6), tk::COLOR_WHITE);
}

TEST_F(toolkit, text_uses_the_fore_colour_within_its_box) {
  tk::win w = canvas(200, 40);
  tk::font f = tk::font_create();
  tk::font_set_family(f, "Courier New");
  tk::font_set_size(f, 10);
  tk::font_select(w, f);
  // The font is destroyed right after it is selected, yet the metrics and widths below come from
  // the selected font.
  tk::font_destroy(f);
  int leading, ascent, descent;
  tk::font_get_metrics(w, &leading, &ascent, &descent);
  EXPECT_GT(ascent, 5);
  EXPECT_GT(descent, 0);
  EXPECT_GE(leading, 0);
  int wid = tk::font_get_text_width(w, "W", 1);
  EXPECT_GE(wid, 6);
  EXPECT_LE(wid, 10);
  // All glyphs are equally wide, so four Ws measure 4 * wid.
  EXPECT_EQ(tk::font_get_text_width(w, "WWWW", -1), 4 * wid);   // monospace
  // Length -1 measures up to the NUL, so only two Ws count.
  EXPECT_EQ(tk::font_get_text_width(w, "WW\0WW", -1), 2 * wid);

  tk::draw_ctools t = tk::draw_get_ctools(w);
  t.fore_color = 0xAA0000;
  t.back_color = 0x00AA00;
  // Opaque text fills its box with the back colour behind the glyphs.
  t.opaque_text = 1;
  tk::draw_set_ctools(w, t);
  tk::draw_text(w, 10, 20, "HHHH", 4);
  int fore = 0, back = 0, outside = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 200; ++x) {
      tk::color c = px(w, x, y);
      // The text box runs from x 10 over four glyph widths, and from the baseline at y 20 up by
      // ascent and down by descent.
      bool in = x >= 10 && x < 10 + 4 * wid && y >= 20 - ascent && y < 20 + descent;
      if (!in) outside += c != tk::COLOR_WHITE;
      else if (c == 0xAA0000) ++fore;
      else if (c == 0x00AA00) ++back;
    }
  EXPECT_GT(fore, 10);
  // The glyph strokes cover fewer pixels than the background around them.
  EXPECT_GT(back, fore);
  EXPECT_EQ(outside, 0);
}

TEST_F(toolkit, flood_fill_stops_at_other_colours_and_the_clip) {
  tk::win w = canvas(20, 20);
  tk::draw_set_std_cbrush(w, 0);
  tk::draw_rect(w, tk::rect_set(2, 2, 12, 12));     // black square outline
  // Fills the white area connected to (5,5), which the outline encloses; the outline and the
  // outside keep their colours.
  tk::draw_flood_fill(w, 5, 5, 0x0000FF);
  EXPECT_EQ(px(w, 5, 5), 0x0000FFu);
  EXPECT_EQ(px(w, 10, 10), 0x0000FFu);
  EXPECT_EQ(px(w, 2, 2), tk::COLOR_BLACK);
  EXPECT_EQ(px(w, 15, 15), tk::COLOR_WHITE);
  tk::rect clip = tk::rect_set(0, 0, 20, 10);
  tk::draw_set_clip(w, &clip);
  // The clip covers rows 0 to 9, so the fill from (15,5) spreads outside the square but not below
  // row 10, and (15,15) stays white.
  tk::draw_flood_fill(w, 15, 5, 0xFF0000);
  EXPECT_EQ(px(w, 15, 5), 0xFF0000u);
  EXPECT_EQ(px(w, 15, 15), tk::COLOR_WHITE);
}

TEST_F(toolkit, scroll_rect_moves_pixels_and_invalidates_the_strip) {
  tk::win w = canvas(20, 20);
  tk::draw_set_std_cbrush(w, 1);
  tk::draw_set_std_cpen(w, 0);
  tk::draw_rect(w, tk::rect_set(0, 10, 20, 12));   // black band at rows 10..11
  // Flushes earlier updates, so the last E_UPDATE read below is the scroll's.
  pump();
  events.clear();
  // dy -5 moves everything up five rows: the band at rows 10 and 11 lands at 5 and 6, and rows 15
  // to 19, now uncovered, are invalidated.
  tk::draw_scroll_rect(w, tk::rect_set(0, 0, 20, 20), 0, -5);
  EXPECT_EQ(px(w, 3, 5), tk::COLOR_BLACK);
  EXPECT_EQ(px(w, 3, 10), tk::COLOR_WHITE);
  pump();
  const tk::event* u = last(w, tk::E_UPDATE);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->update.r.top, 15);
  EXPECT_EQ(u->update.r.bottom, 20);
}

// --- pixmaps, images, snapshots ---

TEST_F(toolkit, pixmaps_draw_and_copy_into_windows) {
  // A pixmap takes a window handle and drawing calls, starts white and is not listed by win_list.
  tk::win pm = tk::pixmap_create(30, 30);
  ASSERT_NE(pm, tk::NULL_WIN);
  EXPECT_EQ(px(pm, 0, 0), tk::COLOR_WHITE);
  tk::draw_set_std_cbrush(pm, 1);
  tk::draw_rect(pm, tk::rect_set(0, 0, 10, 10));
  tk::win w = canvas(40, 40);
  // The 30 by 30 source goes to (20,20)-(50,50), so its black 10 by 10 corner lands at 20..29
  // while (35,35) stays white.
  tk::draw_pixmap(w, pm, tk::rect_set(20, 20, 50, 50), tk::rect_set(0, 0, 30, 30));
  EXPECT_EQ(px(w, 25, 25), tk::COLOR_BLACK);
  EXPECT_EQ(px(w, 35, 35), tk::COLOR_WHITE);
  EXPECT_EQ(px(w, 5, 5), tk::COLOR_WHITE);
  EXPECT_FALSE(tk::win_list().empty());
  for (tk::win x : tk::win_list()) EXPECT_NE(x, pm);
  tk::pixmap_destroy(pm);
  EXPECT_FALSE(tk::win_is_valid(pm));
  bool old = tk::app_error_reports(false);
  // A zero-width pixmap is refused.
  EXPECT_EQ(tk::pixmap_create(0, 10), tk::NULL_WIN);
  tk::app_error_reports(old);
}

TEST_F(toolkit, images_capture_and_draw_with_raster_operations) {
  tk::win w = canvas(10, 10);
  tk::draw_clear(w, 0x00FF00);
  tk::image im = tk::image_capture(w, tk::rect_set(0, 0, 2, 2));
  ASSERT_NE(im, nullptr);
  int iw, ih;
  tk::image_get_dimensions(im, &iw, &ih);
  EXPECT_EQ(iw, 2);
  EXPECT_EQ(ih, 2);
  EXPECT_EQ(tk::image_get_pixel(im, 1, 1), 0x00FF00u);
  // Source pixel (0,0) becomes blue; drawn at (4,4) over green, it meets destination pixel (4,4).
  tk::image_set_pixel(im, 0, 0, 0x0000FF);
  // Expected results per raster code: 3 copies the source, 5 keeps the destination, 6 gives source
  // XOR destination (0x0000FF ^ 0x00FF00 = 0x00FFFF), 7 their OR, 0 black and 15 white.
  struct { int rop; tk::color expect; } cases[] = {
      {3, 0x0000FF}, {5, 0x00FF00}, {6, 0x00FFFF}, {0, 0x000000}, {15, 0xFFFFFF}, {7, 0x00FFFF},
  };
  for (auto& c : cases) {
    tk::draw_clear(w, 0x00FF00);
    tk::draw_image_rop(w, im, 4, 4, c.rop);
    EXPECT_EQ(px(w, 4, 4), c.expect) << "rop " << c.rop;
  }
  tk::image_destroy(im);
}

TEST_F(toolkit, snapshot_png_holds_the_picture) {
  tk::win w = canvas(16, 8);
  tk::draw_clear(w, 0x336699);
  std::string tmpl_s = ::testing::TempDir() + "tk_snapXXXXXX";
  std::vector<char> tmpl(tmpl_s.begin(), tmpl_s.end());
  tmpl.push_back(0);
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  std::string path = std::string(tmpl.data()) + "/window-3.png";
  // The saved PNG reads back with the canvas size and colour, while read as BMP it is refused.
  ASSERT_TRUE(tk::win_save_png(w, path.c_str()));
  tk::image im = tk::image_read(path.c_str());
  ASSERT_NE(im, nullptr);
  int iw, ih;
  tk::image_get_dimensions(im, &iw, &ih);
  EXPECT_EQ(iw, 16);
  EXPECT_EQ(ih, 8);
  EXPECT_EQ(tk::image_get_pixel(im, 7, 7), 0x336699u);
  tk::image_destroy(im);
  EXPECT_EQ(tk::image_read_bmp(path.c_str()), nullptr);   // not a BMP
  unlink(path.c_str());
  // The test removes its own file and directory.
  rmdir(tmpl.data());
}

// --- attributes, palettes, scroll bars ---

TEST_F(toolkit, attributes_answer_from_style_and_screen) {
  long sw = tk::win_get_attr(tk::NULL_WIN, tk::ATTR_SCREEN_WIDTH);
  long sh = tk::win_get_attr(tk::NULL_WIN, tk::ATTR_SCREEN_HEIGHT);
  EXPECT_GE(sw, 640);
  EXPECT_GE(sh, 480);
  // Each control height attribute in this range lies between 8 and 60.
  for (int a = tk::ATTR_CTL_BUTTON_HEIGHT; a <= tk::ATTR_CTL_STATIC_TEXT_HEIGHT; ++a) {
    long v = tk::win_get_attr(tk::NULL_WIN, a);
    EXPECT_GE(v, 8) << a;
    EXPECT_LE(v, 60) << a;
  }
  // Each frame and title size lies between 1 and 60.
  for (int a = tk::ATTR_FRAME_RESIZE_WIDTH; a <= tk::ATTR_TITLE_HEIGHT; ++a) {
    long v = tk::win_get_attr(tk::NULL_WIN, a);
    EXPECT_GE(v, 1) << a;
    EXPECT_LE(v, 60) << a;
  }
  EXPECT_EQ(tk::win_get_attr(tk::NULL_WIN, tk::ATTR_DISPLAY_TYPE), 5);
  EXPECT_EQ(tk::win_get_attr(tk::NULL_WIN, tk::ATTR_BITS_PER_PIXEL), 24);
  EXPECT_EQ((tk::color)tk::win_get_attr(tk::NULL_WIN, tk::ATTR_BACK_COLOR), tk::COLOR_WHITE);
  EXPECT_EQ(tk::win_get_attr(tk::NULL_WIN, tk::ATTR_SCREEN_WIN), tk::SCREEN_WIN);
  // Switches the machine sets are kept.
  tk::win_set_attr(tk::NULL_WIN, 10023, 0);
  // An attribute set on NULL_WIN reads back, while one never set reads 0.
  tk::win_set_attr(tk::NULL_WIN, 718, 1);
  EXPECT_EQ(tk::win_get_attr(tk::NULL_WIN, 718), 1);
  EXPECT_EQ(tk::win_get_attr(tk::NULL_WIN, 12345), 0);
  tk::win w = canvas();
  // A real window reports a non-zero native handle.
  EXPECT_NE(tk::win_get_attr(w, tk::ATTR_NATIVE_WINDOW), 0);
}

// Counts the messages count_errors receives during the run; only
// error_handler_takes_toolkit_errors installs it.
int handled_errors = 0;
// Returns 1 for each message it counts.
long count_errors(const tk::error_message* m) {
  ++handled_errors;
  EXPECT_NE(m->text, nullptr);
  return 1;
}

TEST_F(toolkit, error_handler_takes_toolkit_errors) {
  tk::app_set_errmsg_handler(count_errors);
  // 999999 is not a window, so setting its title is a toolkit error that reaches the handler.
  tk::win_set_title(999999, "x");
  EXPECT_EQ(handled_errors, 1);
  bool old = tk::app_error_reports(false);
  // With reports off, the same error never reaches the handler, so the count stays 1.
  tk::win_set_title(999999, "x");
  tk::app_error_reports(old);
  EXPECT_EQ(handled_errors, 1);
  tk::app_set_errmsg_handler(nullptr);
}

TEST_F(toolkit, palettes) {
  tk::palette d = tk::palette_default();
  EXPECT_EQ(tk::palette_get_size(d), 256);
  tk::palette_destroy(d);   // the display's palette survives
  EXPECT_EQ(tk::palette_get_size(tk::palette_default()), 256);
  tk::palette p = tk::palette_create(5, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(tk::palette_get_size(p), 0);
  // The duplicate 0x123456 is stored once: three colours are added and two are kept.
  tk::color cs[] = {0x123456, 0xFFFFFF, 0x123456};
  tk::palette_add_colors(p, cs, 3);
  tk::color out[4] = {};
  EXPECT_EQ(tk::palette_get_colors(p, out, 4), 2);
  EXPECT_EQ(out[0], 0x123456u);
  tk::palette_destroy(p);
  tk::palette p2 = tk::palette_create(2, 0);
  // Created with 2, a palette holds 16 entries at once; created with 5 it starts empty, and 9 is
  // refused.
  EXPECT_EQ(tk::palette_get_size(p2), 16);
  tk::palette_destroy(p2);
  EXPECT_EQ(tk::palette_create(9, 0), nullptr);
  EXPECT_EQ(tk::palette_nearest_color(0x12345678), 0x345678u);   // true colour: exact
}

TEST_F(toolkit, window_scroll_bars_keep_the_machine_position) {
  tk::win w = make(0, 0, 100, 100, tk::WSF_INVISIBLE | tk::WSF_VSCROLL | tk::WSF_HSCROLL);
  // The scroll bars sit outside the client area, which keeps the requested width.
  EXPECT_EQ(tk::rect_width(tk::win_get_client_rect(w)), 100);
  tk::sbar_set_range(w, tk::VSCROLL, 0, 100);
  tk::sbar_set_proportion(w, tk::VSCROLL, 10);
  tk::sbar_set_pos(w, tk::VSCROLL, 40);
  EXPECT_EQ(tk::sbar_get_pos(w, tk::VSCROLL), 40);
  EXPECT_EQ(tk::sbar_get_proportion(w, tk::VSCROLL), 10);
  int32_t lo, hi;
  tk::sbar_get_range(w, tk::VSCROLL, &lo, &hi);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 100);
  // The vertical bar's width is read from the horizontal bar's height attribute; the outer right
  // edge adds it and the plain frame width.
  int ext = (int)tk::win_get_attr(tk::NULL_WIN, tk::ATTR_CTL_HSCROLL_HEIGHT);
  tk::rect o = tk::win_get_outer_rect(w);
  int bw = (int)tk::win_get_attr(w, tk::ATTR_FRAME_PLAIN_WIDTH);
  EXPECT_EQ(o.right, 100 + ext + bw);
}

TEST_F(toolkit, headless_note_goes_to_stderr) {
  EXPECT_TRUE(tk::app_is_headless());
  ::testing::internal::CaptureStderr();
  tk::dlg_note("a note");
  tk::dlg_note("DUP 3\n");   // a message that ends its own line
  tk::debug_printf("value %d", 5);
  std::string err = ::testing::internal::GetCapturedStderr();
  // dlg_note adds a newline only when the message lacks one, and debug_printf also ends its line.
  EXPECT_EQ(err, "a note\nDUP 3\nvalue 5\n");
}

TEST(toolkit_fatal, fatal_exit_writes_stderr_and_exits_1) {
  // EXPECT_EXIT runs the call in a child process, so the exit leaves the test run going.
  EXPECT_EXIT(tk::dlg_fatal_exit("it broke"), ::testing::ExitedWithCode(1), "it broke");
}

}  // namespace
