// The window system on the offscreen platform: the default window made at start-up,
// the colour table, the event callback's bookkeeping, snapshots, shutdown, the splash
// and the control strings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "winsys/colors.h"
#include "builtins/control_string.h"
#include "graphics/window_events.h"
#include "graphics/startup.h"
#include "winsys/window.h"
#include "support/offscreen_app.h"
#include "toolkit/toolkit.h"
#include "vm/machine.h"
#include "vm/mem.h"
#include "vm/value.h"
#include "winsys/event_queue.h"

namespace {

// The offscreen_app environment is registered once for the whole binary, and gtest sets it up
// before any test and owns the pointer, so the pointer is kept only to run the registration at
// static-initialisation time.
const auto* env = ::testing::AddGlobalTestEnvironment(new offscreen_app("winsys_test"));

// mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated buffer
// rather than the string's own storage; it returns an empty string on failure, which callers check
// with empty().
std::string make_temp_dir() {
  std::string t = ::testing::TempDir() + "winsys_testXXXXXX";
  std::vector<char> tmpl(t.begin(), t.end());
  tmpl.push_back(0);
  char* d = mkdtemp(tmpl.data());
  return d ? d : "";
}

// An empty file counts as missing, because a snapshot that was created but never written would
// still pass a plain stat check.
bool file_exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && st.st_size > 0;
}

// A w x h 24-bit BMP filled with one colour.
void write_bmp(const std::string& path, int w, int h, uint32_t rgb) {
  // BMP rows are padded to a multiple of four bytes, e.g. w = 5 gives 15 bytes rounded to 16,
  // while w = 40 gives 120 unchanged.
  int stride = (w * 3 + 3) & ~3;
  // The 54 header bytes are the 14-byte file header followed by the 40-byte info header; the
  // fields not set below stay zero, which means uncompressed pixels.
  std::vector<uint8_t> b(54 + stride * h, 0);
  auto put32 = [&](int at, uint32_t v) { memcpy(&b[at], &v, 4); };
  auto put16 = [&](int at, uint16_t v) { memcpy(&b[at], &v, 2); };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, (uint32_t)b.size());
  put32(10, 54);
  put32(14, 40);
  put32(18, (uint32_t)w);
  // A positive height makes the rows bottom-up, which does not matter here because every pixel
  // gets the same colour.
  put32(22, (uint32_t)h);
  put16(26, 1);
  put16(28, 24);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &b[54 + y * stride + x * 3];
      // Pixels are stored blue, green, red, so the 0xRRGGBB value is split low byte first.
      p[0] = rgb & 255;
      p[1] = (rgb >> 8) & 255;
      p[2] = (rgb >> 16) & 255;
    }
  FILE* f = fopen(path.c_str(), "wb");
  // ASSERT_NE in a void helper returns only from write_bmp, and the calling test goes on unless it
  // checks for a fatal failure.
  ASSERT_NE(f, nullptr);
  fwrite(b.data(), 1, b.size(), f);
  fclose(f);
}

// Each test starts with events off, with close_ends_app set, with an empty window table and with
// window 0 made by winsys_start; the tests use pump to deliver simulated events, so it also runs
// after shutdown to drain whatever the shutdown queued.
class winsys : public ::testing::Test {
 protected:
  void SetUp() override {
    EV.events_enabled = 0;
    close_ends_app = 1;
    window_table_reset();
    winsys_start(0);
  }
  void TearDown() override {
    winsys_shutdown();
    pump();
  }
  // A second window driven by the window event callback, as SHOW would make it.
  int32_t open_window(int32_t n, int w = 200, int h = 100, bool visible = false) {
    // The record is reset first so that nothing from an earlier test leaks into slot n, and
    // window_count grows only to the highest number opened.
    window_record& r = window_table[n];
    r = window_record{};
    r.title = "Second";
    r.retain_drawing = 1;
    r.back_color_value = color_value(-2);
    if (n > window_count) window_count = n;
    tk::win_def d;
    d.r = tk::rect_set(10, 10, 10 + w, 10 + h);
    d.title = r.title;
    // The window is created invisible unless asked for, and shown_state records this as 1 for
    // shown and 2 for hidden, the same codes the later tests check.
    d.style = tk::WSF_CLOSE | (visible ? 0u : (uint32_t)tk::WSF_INVISIBLE);
    d.handler = window_event_callback;
    // Passing n as the window data is how window_event_callback finds window_table[n] for every
    // event on this window.
    d.data = n;
    r.toolkit_window = tk::win_create_def(d);
    r.shown_state = visible ? 1 : 2;
    return n;
  }
  static tk::color px(tk::win w, int x, int y) {
    // The sentinel exposes a read that fails without writing, and only the low 24 RGB bits are
    // compared.
    tk::color c = 0xDEADBEEF;
    EXPECT_TRUE(tk::draw_get_pixel(w, x, y, &c));
    return c & 0xFFFFFF;
  }
};

// The default window is inset 40 pixels on the left, right and bottom and 80 at the top, so a
// 1024x768 screen gives a 944x648 client area, and window_count stays 0 because only window 0
// exists.
TEST_F(winsys, default_window_is_made_hidden_as_at_start_up) {
  window_record& r = window_table[0];
  ASSERT_TRUE(r.has_toolkit_window());
  tk::win w = r.toolkit_window;
  int sw = (int)tk::win_get_attr(tk::NULL_WIN, tk::ATTR_SCREEN_WIDTH);
  int sh = (int)tk::win_get_attr(tk::NULL_WIN, tk::ATTR_SCREEN_HEIGHT);
  EXPECT_FALSE(tk::win_is_visible(w));
  EXPECT_EQ(tk::win_get_title(w), "Korvin Crest Edition");
  EXPECT_EQ(tk::win_get_data(w), 0);
  EXPECT_EQ(r.title, "Korvin Crest Edition");
  EXPECT_EQ(r.client_rect_on_screen.left, 40);
  EXPECT_EQ(r.client_rect_on_screen.top, 80);
  EXPECT_EQ(r.client_rect_on_screen.right, sw - 40);
  EXPECT_EQ(r.client_rect_on_screen.bottom, sh - 40);
  EXPECT_EQ(r.client_width, sw - 80);
  EXPECT_EQ(r.client_height, sh - 120);
  EXPECT_EQ(r.type, 1);
  EXPECT_EQ(r.window_flags, 3);
  EXPECT_EQ(r.shown_state, 2);
  EXPECT_EQ(r.retain_drawing, 1);
  EXPECT_EQ(default_window_hidden, 1);
  EXPECT_EQ(current_window, 0);
  EXPECT_EQ(window_count, 0);

  // The backing pixmap of a resizable window is screen-sized.
  ASSERT_NE(r.backing_pixmap, tk::NULL_WIN);
  tk::rect pm = tk::win_get_client_rect(r.backing_pixmap);
  EXPECT_EQ(tk::rect_width(pm), sw);
  EXPECT_EQ(tk::rect_height(pm), sh);

  // Pens, brushes and colours.
  EXPECT_EQ(r.pen_settings.width, 1);
  EXPECT_EQ(r.pen_settings.color, -1);
  EXPECT_EQ(r.pen_settings.style, 0);
  EXPECT_EQ(r.pen_settings.pattern, tk::PAT_SOLID);
  EXPECT_EQ(r.brush_settings.color, -1);
  EXPECT_EQ(r.brush_settings.pattern, 1);
  EXPECT_EQ(r.fore_color, -1);
  EXPECT_EQ(r.back_color, -2);
  EXPECT_EQ(r.back_color_value & 0xFFFFFF, 0xFFFFFFu);
  // The record keeps its own pen and brush settings (brush pattern 1) apart from the toolkit's
  // drawing tools, which start with a hollow brush and no opaque text, so both levels are checked.
  tk::draw_ctools t = tk::draw_get_ctools(w);
  EXPECT_EQ(t.brush.pat, tk::PAT_HOLLOW);
  EXPECT_EQ(t.pen.pat, tk::PAT_SOLID);
  EXPECT_EQ(t.opaque_text, 0);
  EXPECT_EQ(t.back_color & 0xFFFFFF, 0xFFFFFFu);
}

// Dialog sizes come from the monospaced 10-point font: margin 2 characters and buttons 9
// characters, with label_offset centring a text line in an edit box, e.g. edit 24 and text 16 give
// 4.
TEST_F(winsys, fonts_and_dialog_units) {
  font_record& f = window_table[0].font_metrics;
  EXPECT_STREQ(f.family, "Courier New");
  EXPECT_EQ(f.size, 10);
  EXPECT_EQ(f.style, 0);
  EXPECT_GT(f.char_width, 4);
  EXPECT_GT(f.ascent, 0);
  EXPECT_EQ(f.line_height, f.leading + f.ascent + f.descent);
  EXPECT_EQ(tk::font_get_text_width(window_table[0].toolkit_window, "W", 1), f.char_width);

  EXPECT_GT(DLG.char_width, 4);
  EXPECT_EQ(DLG.margin, 2 * DLG.char_width);
  EXPECT_EQ(DLG.button_width, 9 * DLG.char_width);
  EXPECT_EQ(DLG.text_height, tk::win_get_attr(tk::NULL_WIN, tk::ATTR_CTL_STATIC_TEXT_HEIGHT));
  EXPECT_EQ(DLG.vmargin, DLG.text_height);
  EXPECT_EQ(DLG.button_height, tk::win_get_attr(tk::NULL_WIN, tk::ATTR_CTL_BUTTON_HEIGHT));
  EXPECT_EQ(DLG.edit_height, tk::win_get_attr(tk::NULL_WIN, tk::ATTR_CTL_EDIT_HEIGHT));
  EXPECT_EQ(DLG.label_offset, (DLG.edit_height - DLG.text_height) / 2);
}

// On a true-colour display the table has 256 entries with 254 white, 255 black and unused slots
// zero; negative numbers pick a separate palette, where -1 and -2 give the black foreground and
// white background of the default window.
TEST_F(winsys, colour_table_on_a_true_colour_display) {
  EXPECT_EQ(max_color, 255);
  ASSERT_EQ(color_table.size(), 256u);
  EXPECT_EQ(color_table[255], 0x000000u);
  EXPECT_EQ(color_table[254], 0xFFFFFFu);
  EXPECT_EQ(color_table[100], 0u);
  struct { int32_t n; tk::color rgb; } cases[] = {
      {0, 0x000000}, {1, 0x0000AA}, {4, 0xAA0000}, {8, 0x555555}, {15, 0xFFFFFF},
      {-1, 0x000000}, {-2, 0xFFFFFF}, {-3, 0xAA0000}, {-8, 0xFFFF00}, {-15, 0x000000},
  };
  for (auto& c : cases) {
    EXPECT_EQ(color_value(c.n) & 0xFFFFFF, c.rgb) << c.n;
    // The top byte holds 16 plus the absolute colour number, e.g. -8 gives 8 and expects 24 in the
    // top byte.
    uint32_t i = (uint32_t)(c.n < 0 ? -c.n : c.n);
    EXPECT_EQ(color_value(c.n) >> 24, 16 + i) << c.n;   // snapped at start-up
  }
  // Numbers past either end of the table give 0 rather than wrapping.
  EXPECT_EQ(color_value(256), 0u);
  EXPECT_EQ(color_value(-16), 0u);
}

TEST_F(winsys, colour_table_follows_the_display_type) {
  // The display type comes from KORVIN_DISPLAY_TYPE, which the toolkit's display-type attribute
  // reads back, and init_colors rebuilds the table each time; the table keeps at least 16 entries
  // even when max_color is 1.
  struct { const char* type; int32_t max; tk::color c0, c14, c15; } cases[] = {
      {"1", 15, 0x000000, 0xFFFFFF, 0x000000},   // 16 colours: 14 white, 15 black
      {"0", 1, 0xFFFFFF, 0x000000, 0x000000},    // two colours: 0 white, 1 black
      {"2", 255, 0x000000, 0xFFFF00, 0xFFFFFF},
  };
  for (auto& c : cases) {
    setenv("KORVIN_DISPLAY_TYPE", c.type, 1);
    EXPECT_EQ(tk::win_get_attr(tk::NULL_WIN, tk::ATTR_DISPLAY_TYPE), atoi(c.type));
    init_colors();
    EXPECT_EQ(max_color, c.max) << c.type;
    EXPECT_EQ(color_table.size(), (size_t)std::max(16, c.max + 1)) << c.type;
    EXPECT_EQ(color_value(0) & 0xFFFFFF, c.c0) << c.type;
    EXPECT_EQ(color_value(14) & 0xFFFFFF, c.c14) << c.type;
    EXPECT_EQ(color_value(15) & 0xFFFFFF, c.c15) << c.type;
  }
  // Clearing the variable and rebuilding restores the 255-colour table, so the true-colour values
  // are back in place before teardown.
  unsetenv("KORVIN_DISPLAY_TYPE");
  init_colors();
  EXPECT_EQ(max_color, 255);
}

TEST_F(winsys, first_output_shows_the_default_window_which_repaints_from_its_pixmap) {
  window_record& r = window_table[0];
  // While the window is hidden, drawing goes to the backing pixmap only; after it is shown, the
  // repaint that pump delivers must copy the pixmap, which the green pixel at (5, 5) proves.
  tk::draw_clear(r.backing_pixmap, 0x00AA00);   // drawn while hidden, into the pixmap only
  show_default_window_if_hidden();
  EXPECT_TRUE(tk::win_is_visible(r.toolkit_window));
  EXPECT_EQ(default_window_hidden, 0);
  EXPECT_EQ(r.shown_state, 1);
  pump();
  EXPECT_EQ(px(r.toolkit_window, 5, 5), 0x00AA00u);
}

TEST_F(winsys, size_event_updates_the_record) {
  window_record& r = window_table[0];
  show_default_window_if_hidden();
  pump();
  // resized_flag is cleared after the show so that only the move's size event can set it again.
  r.resized_flag = 0;
  tk::win_move(r.toolkit_window, tk::rect_set(50, 60, 350, 260));
  pump();
  EXPECT_EQ(r.client_width, 300);
  EXPECT_EQ(r.client_height, 200);
  EXPECT_EQ(r.resized_flag, 1);
  int bw = (int)tk::win_get_attr(r.toolkit_window, tk::ATTR_FRAME_RESIZE_WIDTH);
  tk::rect outer = tk::win_get_outer_rect(r.toolkit_window);
  // The rectangle given to win_move is the client area, so the outer frame sits one resize-border
  // width further out.
  EXPECT_EQ(r.client_rect_on_screen.left, outer.left + bw);
  EXPECT_EQ(r.client_rect_on_screen.left, 50);
  EXPECT_EQ(r.client_rect_on_screen.right, 350);
  EXPECT_EQ(r.client_rect_on_screen.bottom, 260);
}

TEST_F(winsys, mouse_events_set_the_click_state) {
  window_record& r = window_table[0];
  show_default_window_if_hidden();
  pump();
  // A left press sets 2, a left release 3 and a shifted left press 4, while a right press leaves
  // the state alone; x moves by 3 for each case so that every position update can be seen.
  struct { int32_t type; int16_t button; bool shift; int32_t state; } cases[] = {
      {tk::E_MOUSE_DOWN, tk::MB_LEFT, false, 2},
      {tk::E_MOUSE_UP, tk::MB_LEFT, false, 3},
      {tk::E_MOUSE_DOWN, tk::MB_LEFT, true, 4},
      {tk::E_MOUSE_DOWN, tk::MB_RIGHT, false, 4},   // other buttons leave the state
  };
  int x = 10;
  for (auto& c : cases) {
    tk::sim_mouse(r.toolkit_window, c.type, x, 20, c.button, c.shift);
    pump();
    EXPECT_EQ(r.mouse_state, c.state);
    EXPECT_EQ(r.mouse_x, x);
    EXPECT_EQ(r.mouse_y, 20);
    x += 3;
  }
}

TEST_F(winsys, close_box_with_events_off_closes_the_window) {
  // With events off, the close box frees the record; with events on, the same close only hides the
  // window and keeps slot 4 in use.
  int32_t n = open_window(3, 200, 100, true);
  pump();
  tk::sim_close(window_table[n].toolkit_window);
  pump();
  EXPECT_FALSE(window_table[n].in_use());

  // With events on it only hides.
  n = open_window(4, 200, 100, true);
  pump();
  EV.events_enabled = 1;
  tk::win w = window_table[n].toolkit_window;
  tk::sim_close(w);
  pump();
  EXPECT_TRUE(window_table[n].in_use());
  EXPECT_EQ(window_table[n].shown_state, 2);
  EXPECT_FALSE(tk::win_is_visible(w));
  EV.events_enabled = 0;
}

TEST_F(winsys, closing_the_default_window_with_events_off_ends_the_run) {
  // The block runs in a child process: with events off and close_ends_app set, closing window 0
  // must end it with code 0 during pump, and exit(3) runs only if it did not, which fails the
  // check.
  EXPECT_EXIT(
      {
        tk::sim_close(window_table[0].toolkit_window);
        pump();
        exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(winsys, snapshots_name_windows_by_number) {
  open_window(2);
  tk::draw_clear(window_table[2].toolkit_window, 0x123456);
  std::string dir = make_temp_dir();
  ASSERT_FALSE(dir.empty());
  // Each window in use is written as window-<n>.png and the count written is returned, including
  // window 2 although it is invisible.
  EXPECT_EQ(winsys_snapshot(dir), 2);
  EXPECT_TRUE(file_exists(dir + "/window-0.png"));
  ASSERT_TRUE(file_exists(dir + "/window-2.png"));
  tk::image im = tk::image_read((dir + "/window-2.png").c_str());
  ASSERT_NE(im, nullptr);
  EXPECT_EQ(tk::image_get_pixel(im, 1, 1), 0x123456u);
  tk::image_destroy(im);
  unlink((dir + "/window-0.png").c_str());
  unlink((dir + "/window-2.png").c_str());
  rmdir(dir.c_str());
}

TEST_F(winsys, shutdown_closes_every_window_and_writes_snapshots) {
  open_window(1);
  open_window(5);
  std::string dir = make_temp_dir();
  // Shutdown writes a snapshot of each window into KORVIN_SNAPSHOT_DIR before closing it, so all
  // three files must exist and every toolkit window must be gone afterwards.
  setenv("KORVIN_SNAPSHOT_DIR", dir.c_str(), 1);
  tk::win w0 = window_table[0].toolkit_window;
  winsys_shutdown();
  unsetenv("KORVIN_SNAPSHOT_DIR");
  for (int n : {0, 1, 5}) {
    EXPECT_FALSE(window_table[n].in_use()) << n;
    std::string p = dir + "/window-" + std::to_string(n) + ".png";
    EXPECT_TRUE(file_exists(p)) << p;
    unlink(p.c_str());
  }
  rmdir(dir.c_str());
  EXPECT_FALSE(tk::win_is_valid(w0));
  EXPECT_EQ(close_ends_app, 1);
  EXPECT_TRUE(tk::win_list().empty());
}

TEST_F(winsys, free_hides_window_0_and_closes_the_others) {
  open_window(1);
  window_table[0].shown_state = 1;
  // Freeing window 0 only hides it and keeps its record, while any other number frees the record
  // and destroys the toolkit window.
  window_free(0);
  EXPECT_TRUE(window_table[0].in_use());
  EXPECT_EQ(window_table[0].shown_state, 2);
  tk::win w1 = window_table[1].toolkit_window;
  window_free(1);
  EXPECT_FALSE(window_table[1].in_use());
  EXPECT_FALSE(tk::win_is_valid(w1));
}

TEST_F(winsys, only_window_0_can_be_opened_at_start_up) {
  // winsys_start accepts only window 0; any other number ends the process with code 1 and the
  // message on stderr.
  EXPECT_EXIT(winsys_start(1), ::testing::ExitedWithCode(1),
              "Internal error: Tried to open non-default window.");
}

// --- splash ---

class splash : public winsys {};

// The splash picture is looked up as KVSPLASH.BMP in the working directory, so moving into an
// empty directory leaves nothing to show, and the working directory is restored because it is
// shared by every later test.
TEST_F(splash, without_the_file_nothing_shows) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  std::string dir = make_temp_dir();
  ASSERT_EQ(chdir(dir.c_str()), 0);
  size_t before = tk::win_list().size();
  splash_show();
  EXPECT_FALSE(splash_showing());
  EXPECT_EQ(tk::win_list().size(), before);
  dismiss_splash();   // nothing to dismiss
  ASSERT_EQ(chdir(cwd), 0);
  rmdir(dir.c_str());
}

TEST_F(splash, shows_the_picture_centred_until_clicked) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  std::string dir = make_temp_dir();
  ASSERT_EQ(chdir(dir.c_str()), 0);
  // A 40x30 red picture makes a window whose client area is 40 wide and 30 plus a title bar high,
  // placed at sw/2 - 20 so that it is centred.
  write_bmp("KVSPLASH.BMP", 40, 30, 0xCC0000);
  std::vector<tk::win> before = tk::win_list();
  splash_show();
  ASSERT_TRUE(splash_showing());
  std::vector<tk::win> after = tk::win_list();
  ASSERT_EQ(after.size(), before.size() + 1);
  tk::win s = after.back();
  EXPECT_TRUE(tk::win_is_visible(s));
  EXPECT_EQ(tk::rect_width(tk::win_get_client_rect(s)), 40);
  EXPECT_EQ(tk::rect_height(tk::win_get_client_rect(s)),
            30 + tk::win_get_attr(tk::NULL_WIN, tk::ATTR_TITLE_HEIGHT));
  int sw = (int)tk::win_get_attr(tk::NULL_WIN, tk::ATTR_SCREEN_WIDTH);
  EXPECT_EQ(tk::win_get_outer_rect(s).left, sw / 2 - 20);   // no border
  pump();
  EXPECT_EQ(px(s, 10, 10), 0xCC0000u);
  // A press and a release together dismiss the splash and destroy its window.
  tk::sim_mouse(s, tk::E_MOUSE_DOWN, 5, 5);
  tk::sim_mouse(s, tk::E_MOUSE_UP, 5, 5);
  pump();
  EXPECT_FALSE(splash_showing());
  EXPECT_FALSE(tk::win_is_valid(s));

  splash_show();
  EXPECT_TRUE(splash_showing());
  // The DISMISS SPLASH control string closes a splash without any click.
  control_string("DISMISS SPLASH", "", nullptr, nullptr);
  EXPECT_FALSE(splash_showing());
  unlink("KVSPLASH.BMP");
  ASSERT_EQ(chdir(cwd), 0);
  rmdir(dir.c_str());
}

// --- control strings ---

class control : public winsys {};

TEST_F(control, active_and_focused_window_numbers) {
  int32_t num = -7;
  current_window = 0;
  // aaw reports current_window through num and returns true.
  EXPECT_TRUE(control_string("aaw", "", nullptr, &num));
  EXPECT_EQ(num, 0);
  open_window(6, 100, 100, true);
  current_window = 6;
  num = -7;
  EXPECT_TRUE(control_string("aaw", "", nullptr, &num));
  EXPECT_EQ(num, 6);
  // The offscreen platform has no focused window of ours: the current window answers.
  num = -7;
  // afw gives the number stored on the focused top window, or current_window when none has focus.
  EXPECT_TRUE(control_string("afw", "", nullptr, &num));
  EXPECT_EQ(num, tk::win_get_focus_topwin() == tk::NULL_WIN ? 6 : (int32_t)tk::win_get_data(tk::win_get_focus_topwin()));
  current_window = 0;
}

TEST_F(control, titles) {
  // sdt sets both the record's title and the toolkit title of window 0, and stt sets the task
  // window's title; an empty stt argument leaves the old title in place.
  control_string("sdt", "My Title", nullptr, nullptr);
  EXPECT_EQ(window_table[0].title, "My Title");
  EXPECT_EQ(tk::win_get_title(window_table[0].toolkit_window), "My Title");
  control_string("stt", "Task Title", nullptr, nullptr);
  EXPECT_EQ(tk::win_get_title(tk::TASK_WIN), "Task Title");
  control_string("stt", "", nullptr, nullptr);
  EXPECT_EQ(tk::win_get_title(tk::TASK_WIN), "Task Title");
}

TEST_F(control, debug_dialog_and_unknown_commands) {
  // Both all-lower and all-upper names match, but the mixed-case Debug does not; every case
  // returns false and leaves num at 99, and unknown commands print nothing.
  struct { const char* cmd; const char* arg; const char* err; } cases[] = {
      {"debug", "one", "one\n"},
      {"DEBUG", "two", "two\n"},
      {"Debug", "three", ""},
      {"dialog", "a note", "a note\n"},     // headless: the note goes to stderr
      {"CHECK STOP KEY", "x", ""},
      {"no such command", "x", ""},
      {"CHECK NULL", "", "checking null\n"},
  };
  for (auto& c : cases) {
    int32_t num = 99;
    ::testing::internal::CaptureStderr();
    bool wrote = control_string(c.cmd, c.arg, empty_body, &num);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err) << c.cmd;
    EXPECT_FALSE(wrote) << c.cmd;
    EXPECT_EQ(num, 99) << c.cmd;
  }
}

TEST_F(control, check_null_reports_a_body_that_is_not_the_shared_empty_one) {
  string_body* b = body_new(3);
  memcpy(b->text, "abc", 3);
  ::testing::internal::CaptureStderr();
  control_string("CHECK NULL", "abc", b, nullptr);
  std::string err = ::testing::internal::GetCapturedStderr();
  // rfind at position 0 checks for a prefix: any body other than the shared empty one is reported
  // after the usual checking line.
  EXPECT_EQ(err.rfind("checking null\nbad null! ", 0), 0u) << err;
  EXPECT_NE(err.find(" 1 3 "), std::string::npos) << err;
  body_release(b);
}

TEST_F(control, segment_count) {
  // M is shared by every test, so routine_count is saved and restored around the SEGMENT COUNT
  // check, which reports it through num.
  uint32_t saved = M.routine_count;
  M.routine_count = 17;
  int32_t num = 0;
  EXPECT_TRUE(control_string("SEGMENT COUNT", "", nullptr, &num));
  EXPECT_EQ(num, 17);
  M.routine_count = saved;
}

}  // namespace
