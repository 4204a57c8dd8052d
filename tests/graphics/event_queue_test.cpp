// The window callback, the event queue and the poll on windows made here (offscreen):
// window scroll bars, mouse moves, menu commands, records of closed windows, the key
// translation hook; console output; cursor shapes and system information.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "vm/text.h"
#include "winsys/colors.h"
#include "graphics/console.h"
#include "graphics/events.h"
#include "graphics/window_events.h"
#include "graphics/startup.h"
#include "objects/sysinfo.h"
#include "winsys/window.h"
#include "support/offscreen_app.h"
#include "support/test_support.h"
#include "toolkit/toolkit.h"
#include "vm/machine.h"
#include "vm/mem.h"
#include "vm/value.h"
#include "winsys/event_queue.h"

namespace {

// The name given here is the one the "application name" request answers in
// system_information_requests. Googletest owns and deletes the environment.
const auto* env = ::testing::AddGlobalTestEnvironment(new offscreen_app("event_queue_test"));

// Drains the queue with zero-time polls. Each record is written as "NAME window x y" on its own
// line, so a test can compare a whole burst in one string.
std::string polled() {
  std::string out;
  for (;;) {
    poll_result p = event_poll(0);
    // An empty name stops the drain. A dropped record of a closed window also polls with an empty
    // name, so records behind it stay queued; that is why the closed-window test polls by hand.
    if (p.name.empty()) return out;
    out += p.name + " " + std::to_string(p.window) + " " + std::to_string(p.x) + " " +
           std::to_string(p.y) + "\n";
  }
}

class events : public ::testing::Test {
 protected:
  void SetUp() override {
    EV.events_enabled = 1;
    M.in_wait = 1;   // no program runs here: bursts return at once
    close_ends_app = 1;
    // The table is emptied before the window system starts and the queue is cleared after it. This
    // way nothing left by an earlier test, or queued during start-up, reaches the checks.
    window_table_reset();
    winsys_start(0);
    clear_event_queue();
  }
  void TearDown() override {
    // Events go off before shutdown. The pump then runs what shutdown posted and the queue is
    // cleared, so the next test starts with an empty queue.
    EV.events_enabled = 0;
    winsys_shutdown();
    pump();
    clear_event_queue();
    M.in_wait = 0;
  }
  // Window n driven by the window event callback, shown, with the given style.
  tk::win open_window(int32_t n, uint32_t style, int32_t flags = 0) {
    window_record& r = window_table[n];
    // Assigning a fresh record drops every field that a window of the same number left in an
    // earlier test.
    r = window_record{};
    r.retain_drawing = 1;
    r.window_flags = flags;
    // Marked as shown: with shown_state 0 a cursor name is taken and ignored, as
    // cursor_names_shapes_and_event_masks checks.
    r.shown_state = 1;
    r.back_color_value = color_value(-2);
    // window_count only grows here, so it stays at the highest window number opened.
    if (n > window_count) window_count = n;
    tk::win_def d;
    d.r = tk::rect_set(20, 20, 220, 170);
    d.title = "events";
    d.style = style;
    // The toolkit calls window_event_callback with data n, and n is the window number every record
    // reports, as the 2 in "DOWN 2 40 0".
    d.handler = window_event_callback;
    d.data = n;
    r.toolkit_window = tk::win_create_def(d);
    // Creating and showing the window may queue events of its own. Pumping and clearing here
    // leaves the queue holding only what the test simulates.
    pump();
    clear_event_queue();
    return r.toolkit_window;
  }
};

TEST_F(events, window_scroll_bars_report_lines_pages_and_the_thumb) {
  tk::win w = open_window(2, tk::WSF_VSCROLL | tk::WSF_HSCROLL);
  tk::sbar_set_range(w, tk::VSCROLL, 0, 100);
  tk::sbar_set_pos(w, tk::VSCROLL, 40);
  // A press on the vertical bar's down arrow, right of the client area, reaches the bar.
  tk::rect c = tk::win_get_client_rect(w);
  // The press and release on the arrow give a single DOWN record. Its x is the bar position 40,
  // because records carry the position at poll time.
  tk::sim_mouse(w, tk::E_MOUSE_DOWN, c.right + 4, c.bottom - 4);
  tk::sim_mouse(w, tk::E_MOUSE_UP, c.right + 4, c.bottom - 4);
  pump();
  EXPECT_EQ(polled(), "DOWN 2 40 0\n");
  // The records report the bar's position when they are polled.
  struct { int32_t type, what, pos; const char* polled; } cases[] = {
      {tk::E_VSCROLL, tk::SC_PAGE_UP, 0, "PAGEUP 2 40 0\n"},
      {tk::E_VSCROLL, tk::SC_THUMB_TRACK, 55, "VSCROLL 2 55 0\n"},
      {tk::E_VSCROLL, tk::SC_THUMB, 60, "END VSCROLL 2 60 0\n"},
      {tk::E_HSCROLL, tk::SC_LINE_UP, 0, "LEFT 2 0 0\n"},
      {tk::E_HSCROLL, tk::SC_LINE_DOWN, 0, "RIGHT 2 0 0\n"},
      {tk::E_HSCROLL, tk::SC_PAGE_DOWN, 0, "PAGERIGHT 2 0 0\n"},
      {tk::E_HSCROLL, tk::SC_THUMB_TRACK, 7, "HSCROLL 2 7 0\n"},
      {tk::E_HSCROLL, tk::SC_THUMB, 9, "END HSCROLL 2 9 0\n"},
  };
  // Each event is pumped and polled on its own, so each expected string holds one record. In these
  // cases only the thumb records use the event's pos. PAGEUP reports the bar's 40 although pos is
  // 0, and the horizontal bar, whose range is never set, reports 0 for its line and page moves.
  for (auto& k : cases) {
    tk::event e{};
    e.type = k.type;
    e.scroll.what = k.what;
    e.scroll.pos = (int16_t)k.pos;
    tk::sim_event(w, e);
    pump();
    EXPECT_EQ(polled(), k.polled);
  }
  // After all cases the window record holds the last thumb positions, 60 and 9.
  EXPECT_EQ(window_table[2].vscroll_pos, 60);
  EXPECT_EQ(window_table[2].hscroll_pos, 9);
}

TEST_F(events, mouse_moves_only_for_windows_that_ask) {
  tk::win quiet = open_window(2, 0);
  tk::win moving = open_window(3, 0, WF_MOUSE_MOVE);
  for (tk::win w : {quiet, moving}) {
    tk::sim_mouse(w, tk::E_MOUSE_MOVE, 12, 13);
    tk::sim_mouse(w, tk::E_MOUSE_MOVE, 12, 13);   // the same place again: nothing
    tk::sim_mouse(w, tk::E_MOUSE_MOVE, 14, 15);
  }
  pump();
  // Window 2 lacks WF_MOUSE_MOVE and queues nothing. Window 3 queues two moves, with the repeated
  // 12,13 dropped.
  EXPECT_EQ(polled(), "MOUSE MOVE 3 12 13\nMOUSE MOVE 3 14 15\n");
  // The position is still tracked for window 2, even though none of its moves were queued.
  EXPECT_EQ(window_table[2].mouse_x, 14);
}

TEST_F(events, menu_commands_up_to_10000_are_keys) {
  tk::win w = open_window(2, 0);
  tk::event e{};
  // An id of 27 is at most 10000, so it becomes a KEYPRESS with code 27 and user.a as its y. The
  // id 10001 becomes a MENU record with x 0 and the id as y. Only the first counts toward
  // keypress_count.
  e.type = PT_MENU_COMMAND;
  e.user.id = 27;
  e.user.a = 1;
  tk::sim_event(w, e);
  e.user.id = 10001;
  tk::sim_event(w, e);
  pump();
  EXPECT_EQ(EV.keypress_count, 1);
  EXPECT_EQ(polled(), "KEYPRESS 2 27 1\nMENU 2 0 10001\n");
}

TEST_F(events, records_of_a_closed_window_are_dropped_and_keys_counted_down) {
  tk::win w = open_window(2, 0);
  tk::sim_key(w, 'a');
  tk::sim_mouse(w, tk::E_MOUSE_DOWN, 3, 4);
  pump();
  EXPECT_EQ(EV.keypress_count, 1);
  // Freeing the window leaves both records in the queue; each is dropped only as it is polled.
  window_free(2);
  pump();
  EXPECT_EQ(EV.queue.size(), 2u);
  // Each poll reports a stored record with an empty name and zero fields, so polled() would stop
  // after the first. Dropping the key brings keypress_count back from 1 to 0.
  for (int i = 0; i < 2; ++i) {
    poll_result p = event_poll(0);
    EXPECT_TRUE(p.stored && p.name.empty() && p.window == 0 && p.x == 0 && p.y == 0);
  }
  EXPECT_TRUE(EV.queue.empty());
  EXPECT_EQ(EV.keypress_count, 0) << "a dropped keystroke no longer counts as ready";
}

TEST_F(events, events_off_queues_keys_only) {
  tk::win w = open_window(2, 0);
  // With events off, the mouse press is not queued but the key is, and a zero poll stores nothing.
  EV.events_enabled = 0;
  tk::sim_mouse(w, tk::E_MOUSE_DOWN, 3, 4);
  tk::sim_key(w, 'q');
  pump();
  EXPECT_FALSE(event_poll(0).stored);
  EXPECT_EQ(EV.queue.size(), 1u);
  EXPECT_EQ(EV.keypress_count, 1);
  // After a poll with -1, the queued key comes out of the next zero poll: 113 is the code of 'q',
  // with 0 in y.
  event_poll(-1);
  EXPECT_EQ(polled(), "KEYPRESS 2 113 0\n");
}

TEST_F(events, the_wait_cursor_swallows_keys) {
  tk::win w = open_window(2, 0);
  window_cursor_set(2, "WAIT");
  tk::event k{};
  k.type = tk::E_CHAR;
  k.chr.ch = 'x';
  window_event_callback(w, &k);   // the reduced event mask still lets characters in
  // The character gets past the event mask, but the wait cursor drops it before it is queued.
  EXPECT_TRUE(EV.queue.empty());
}

TEST(key_hook, codes_follow_the_table) {
  // Shift picks a second code for Tab and the function keys: Tab is 9 but shift-Tab 271, and F1 is
  // 315 but shift-F1 340. Esc stays 27 with shift, while plain letters and Enter translate to 0.
  struct { int32_t key; bool shift; int32_t code; } cases[] = {
      {tk::K_TAB, false, 9}, {tk::K_TAB, true, 271}, {tk::K_ESC, true, 27},
      {tk::K_HOME, false, 327}, {tk::K_UP, true, 328}, {tk::K_PGUP, false, 329},
      {tk::K_LEFT, false, 331}, {tk::K_RIGHT, false, 333}, {tk::K_END, false, 335},
      {tk::K_DOWN, false, 336}, {tk::K_PGDN, false, 337}, {tk::K_INS, false, 338},
      {tk::K_DEL, true, 339}, {tk::K_F1, false, 315}, {tk::K_F1, true, 340},
      {tk::K_F10, false, 324}, {tk::K_F10, true, 349}, {tk::K_F11, true, 391},
      {tk::K_F12, false, 390}, {tk::K_F12, true, 392}, {'a', false, 0}, {tk::K_ENTER, false, 0},
  };
  // The key and shift flag are printed on failure, naming the row that broke.
  for (auto& c : cases) EXPECT_EQ(key_hook_code(c.key, c.shift), c.code) << c.key << " " << c.shift;
}

TEST_F(events, the_key_hook_translates_typed_keys_while_installed) {
  tk::win w = open_window(2, 0);
  // Shift-F2 gives 341 with the hook installed, one past shift-F1's 340. Without the hook it gives
  // 316, one past F1's 315. The shift flag 1 is reported in y both times.
  key_hook_set(true);
  tk::sim_key(w, tk::K_F2, true);
  pump();
  key_hook_set(false);
  tk::sim_key(w, tk::K_F2, true);
  pump();
  EXPECT_EQ(polled(), "KEYPRESS 2 341 1\nKEYPRESS 2 316 1\n");
}

// ---------------------------------------------------------------- console output

std::string console_output_of(void (*draw)()) {
  std::string path = temp_dir() + "/out";
  // Output buffered before the swap is flushed first, so it does not land in the file.
  fflush(stdout);
  // The saved descriptor restores the real output afterwards. fd is closed once descriptor 1
  // refers to the file.
  int saved = dup(1);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(fd, 1);
  close(fd);
  console_output_on = true;
  draw();
  // console_end runs while output is still on. Each expected line, the last included, ends with a
  // newline.
  console_end();
  console_output_on = false;
  // Flushed again before descriptor 1 is restored; otherwise bytes still buffered would go to the
  // real output instead of the file.
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  return read_file(path);
}

TEST(console, text_at_cells_of_the_default_window_becomes_lines) {
  // The 0xE9 byte given as Windows-1252 comes out as the UTF-8 bytes C3 A9, and window 3's text is
  // absent.
  EXPECT_EQ(console_output_of([] {
              console_text(0, 1, 1, "Hello, ", 7);
              console_text(0, 1, 8, "world", 5);    // continues the line
              console_text(0, 2, 1, "caf\xe9", 4);  // another row; Windows-1252 text
              console_text(3, 2, 5, "elsewhere", 9); // another window: not written
              console_text(0, 2, 9, "gap", 3);      // not right after the text: a new line
              console_scroll(0, 1, 1, 2, 20, 1);
              console_text(0, 2, 12, "after", 5);   // a scroll in between: a new line
            }),
            "Hello, world\ncaf\xc3\xa9\ngap\nafter\n");
  // A draw that writes nothing gives no output, not even a newline.
  EXPECT_EQ(console_output_of([] {}), "");
}

// ---------------------------------------------------------------- cursors, system information

TEST_F(events, cursor_names_shapes_and_event_masks) {
  tk::win w = open_window(2, 0);
  std::string name;
  ASSERT_TRUE(window_cursor_get(2, &name));
  EXPECT_EQ(name, "ARROW");
  // Shape numbers are ARROW 0, IBEAM 1, CROSS 2, PLUS 3 and WAIT 4. Names read back in upper case.
  // "Wait" and "user" are not taken and leave the previous name and shape in place.
  struct { const char* set; const char* get; int32_t shape; } cases[] = {
      {"ibeam", "IBEAM", 1}, {"CROSS", "CROSS", 2}, {"plus", "PLUS", 3}, {"Wait", "PLUS", 3},
      {"WAIT", "WAIT", 4}, {"user", "WAIT", 4}, {"arrow", "ARROW", 0},
  };
  for (auto& c : cases) {
    window_cursor_set(2, c.set);
    ASSERT_TRUE(window_cursor_get(2, &name));
    EXPECT_EQ(name, c.get) << c.set;
    EXPECT_EQ(tk::cursor_get(w), c.shape) << c.set;
  }
  // The wait shape keeps only some events: a mouse press is not delivered.
  window_cursor_set(2, "WAIT");
  tk::sim_mouse(w, tk::E_MOUSE_DOWN, 5, 5);
  pump();
  EXPECT_EQ(polled(), "");
  window_cursor_set(2, "ARROW");
  tk::sim_mouse(w, tk::E_MOUSE_DOWN, 5, 5);
  pump();
  EXPECT_EQ(polled(), "SINGLE 2 5 5\n");
  // Before the window is shown the name is taken and ignored.
  window_table[2].shown_state = 0;
  window_cursor_set(2, "CROSS");
  EXPECT_EQ(window_table[2].cursor, 0);
  // A cursor field of 11 reads back as USER, and -1 makes the read fail.
  window_table[2].cursor = 11;
  ASSERT_TRUE(window_cursor_get(2, &name));
  EXPECT_EQ(name, "USER");
  window_table[2].cursor = -1;
  EXPECT_FALSE(window_cursor_get(2, &name));
}

std::string answers(int32_t n, const std::string& request, std::vector<double> numbers = {},
                    std::vector<std::string> strings = {}) {
  // The numbers and strings are the request's input, and given collects what the answer holds.
  // These are joined with commas, with strings in single quotes and numbers cut to whole values.
  sys_info_call c;
  c.numbers = numbers;
  c.strings = strings;
  sys_info_answer(n, sys_info_request(request), c);
  std::string out;
  for (auto& v : c.given) {
    if (!out.empty()) out += ",";
    out += v.is_string ? "'" + v.text + "'" : std::to_string((long)v.number);
  }
  return out;
}

TEST_F(events, system_information_requests) {
  open_window(2, 0);
  long sw = tk::win_get_attr(tk::NULL_WIN, tk::ATTR_SCREEN_WIDTH);
  long sh = tk::win_get_attr(tk::NULL_WIN, tk::ATTR_SCREEN_HEIGHT);
  // The display size comes as the inclusive corners 0,0 and width-1,height-1 of the screen.
  EXPECT_EQ(answers(2, "display size"), "0," + std::to_string(sw - 1) + "," + std::to_string(sh - 1) + ",0");
  EXPECT_EQ(answers(2, "MACHINE"), "'WIN32'");
  EXPECT_EQ(answers(2, "language"), "'US English'");
  EXPECT_EQ(answers(2, "pipe id"), "-1");
  EXPECT_EQ(answers(2, "button height"),
            std::to_string(tk::win_get_attr(tk::NULL_WIN, tk::ATTR_CTL_BUTTON_HEIGHT)));
  EXPECT_EQ(answers(2, "version"),
            "'@(#)Korvin 5.0 Release Dated 01-01-96','Korvin machine on Qt','XVT version 4.5'");
  EXPECT_EQ(answers(2, "application name"), "'event_queue_test'");
  EXPECT_EQ(answers(2, "event handling"), "1");
  EXPECT_EQ(answers(2, "default background color"), "255,255,255");
  EXPECT_EQ(answers(2, "memrtns"), "'" + std::string(24, '\0') + "'");
  // Requests with input: what they read stays in place and counts as given.
  unsetenv("KORVIN_SYSINFO_TEST");
  // In env, 0 reads the named variable and 1 sets NAME=value, answering 0, or -1 when the text has
  // no equals sign. The input itself comes first in what is given.
  EXPECT_EQ(answers(2, "env", {0}, {"KORVIN_SYSINFO_TEST"}), "0,'KORVIN_SYSINFO_TEST',''");
  EXPECT_EQ(answers(2, "env", {1}, {"KORVIN_SYSINFO_TEST=yes"}), "1,'KORVIN_SYSINFO_TEST=yes',0");
  EXPECT_EQ(answers(2, "env", {0}, {"KORVIN_SYSINFO_TEST"}), "0,'KORVIN_SYSINFO_TEST','yes'");
  EXPECT_EQ(answers(2, "env", {1}, {"no equals sign"}), "1,'no equals sign',-1");
  // delimiter with 1 and 59 sets list_delimiter to ';', and with 0 it reads the value back.
  EXPECT_EQ(answers(2, "delimiter", {1, 59}), "1,59");
  EXPECT_EQ(list_delimiter, ';');
  EXPECT_EQ(answers(2, "delimiter", {0}), "0,59");
  list_delimiter = '|';
  // key codes with 1 and a flag sets the flag, and 0 reads it back: first 1, then 0.
  EXPECT_EQ(answers(2, "key codes", {1, 1}), "1,1");
  EXPECT_EQ(answers(2, "key codes", {0}), "0,1");
  EXPECT_EQ(answers(2, "key codes", {1, 0}), "1,0");
  EXPECT_EQ(answers(2, "key codes", {0}), "0,0");
  std::string fonts = answers(2, "fonts available");
  // The leading count equals the number of quoted font names, since each name adds two quotes.
  EXPECT_EQ(std::stol(fonts), (long)std::count(fonts.begin(), fonts.end(), '\'') / 2);
  // An unknown request maps to 0.
  EXPECT_EQ(sys_info_request("no such request"), 0);
}

}  // namespace
