// The toolkit's native widgets on the offscreen platform: controls and their events,
// lists, text edits, menus, and modal dialogs answered the way scripted input answers
// them.
#include "support/offscreen_app.h"
#include "toolkit/toolkit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// One recorded handler call: the window it was for and a copy of the event, taken by value so it
// can still be read after the handler has returned.
struct seen {
  tk::win w;
  tk::event e;
};
// Shared by every test in this file. SetUp clears it after the window's own creation and focus
// traffic, so only events caused by the test body are counted.
std::vector<seen> events;

// Handler for the test window: it logs every event and always answers 0.
long record(tk::win w, tk::event* e) {
  events.push_back({w, *e});
  return 0;
}

// Registered at static initialisation, so the offscreen application exists before any test runs;
// googletest owns the pointer from here on.
const auto* env = ::testing::AddGlobalTestEnvironment(new offscreen_app("widgets_test"));

// Control events seen for control id, as "action:pos" words.
std::string control_events(int32_t id) {
  // For example, a focus gain followed by a Tab away (action 1 at -1, then action 2 at 9) gives
  // "1:-1 2:9". Words are joined by single spaces with none leading, so an id with no events gives
  // "".
  std::string out;
  for (auto& s : events)
    if (s.e.type == tk::E_CONTROL && s.e.ctl.id == id)
      out += (out.empty() ? "" : " ") + std::to_string(s.e.ctl.action) + ":" + std::to_string(s.e.ctl.pos);
  return out;
}

// Character events delivered to w, as decimal codes joined by spaces. For example, '#' followed by
// Enter gives "35 13", as the edit-field test expects.
std::string keys_for(tk::win w) {
  std::string out;
  for (auto& s : events)
    if (s.w == w && s.e.type == tk::E_CHAR) out += (out.empty() ? "" : " ") + std::to_string(s.e.chr.ch);
  return out;
}

// Each test gets a fresh document window that logs through record; control() hangs child controls
// off that window.
class widgets : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clearing before the window exists drops anything left over from the previous test.
    events.clear();
    tk::win_def d;
    d.type = tk::W_DOC;
    d.r = tk::rect_set(40, 40, 440, 340);
    d.title = "Widgets";
    d.handler = record;
    win = tk::win_create_def(d);
    ASSERT_NE(win, tk::NULL_WIN);
    tk::win_set_focus(win);
    // Pumping lets creation and focus events arrive, and the second clear discards them so that
    // control_events and keys_for start empty.
    pump(8);
    events.clear();
  }
  void TearDown() override {
    // A test may already have destroyed the window (the first test does), so it is destroyed only
    // while still valid.
    if (tk::win_is_valid(win)) tk::win_destroy(win);
    // Pumping lets the destruction be processed before the next test creates its window.
    pump(8);
  }
  // Builds a child of win with the given id and flags. A failure is only an EXPECT, with the type
  // printed, so the caller can still get NULL_WIN back.
  tk::win control(int type, int id, const char* title, int left, int top, int right, int bottom,
                  uint32_t flags = 0) {
    tk::win_def d;
    d.type = type;
    d.r = tk::rect_set(left, top, right, bottom);
    d.title = title;
    d.parent = win;
    d.ctl_id = id;
    d.ctl_flags = flags;
    tk::win c = tk::ctl_create_def(d);
    EXPECT_NE(c, tk::NULL_WIN) << type;
    return c;
  }
  tk::win win = tk::NULL_WIN;
};

// --- controls ---

TEST_F(widgets, every_control_type_is_created_found_and_freed_with_its_window) {
  // Every type code from WC_PUSHBUTTON to WC_GROUPBOX gets one control with id 100 + type, so each
  // one can be found again by id.
  for (int type = tk::WC_PUSHBUTTON; type <= tk::WC_GROUPBOX; ++type)
    control(type, 100 + type, "Item", 10, 10 + 5 * (type - 12), 120, 30 + 5 * (type - 12));
  for (int type = tk::WC_PUSHBUTTON; type <= tk::WC_GROUPBOX; ++type) {
    tk::win c = tk::win_get_ctl(win, 100 + type);
    ASSERT_NE(c, tk::NULL_WIN);
    EXPECT_EQ(tk::win_get_type(c), type);
    EXPECT_TRUE(tk::ctl_is_control(c));
  }
  // Id 99 was never used, so the lookup finds nothing.
  EXPECT_EQ(tk::win_get_ctl(win, 99), tk::NULL_WIN);
  // Error reports are switched off while the two invalid definitions below are refused, and the
  // old setting is restored afterwards.
  bool old = tk::app_error_reports(false);
  tk::win_def bad;
  bad.type = tk::WC_TEXTEDIT;
  bad.parent = win;
  EXPECT_EQ(tk::ctl_create_def(bad), tk::NULL_WIN);   // text edits come from text_create
  bad.type = tk::WC_PUSHBUTTON;
  // The task window is expected to be refused as a parent for a control.
  bad.parent = tk::TASK_WIN;
  EXPECT_EQ(tk::ctl_create_def(bad), tk::NULL_WIN);
  tk::app_error_reports(old);
  tk::win b = tk::win_get_ctl(win, 112);
  // Destroying the parent also invalidates its children's handles. TearDown then sees an invalid
  // win and skips its own destroy.
  tk::win_destroy(win);
  EXPECT_FALSE(tk::win_is_valid(b));
}

TEST_F(widgets, titles_geometry_visibility_and_markup_free_text) {
  tk::win b = control(tk::WC_PUSHBUTTON, 1, "OK", 10, 10, 90, 40);
  tk::win s = control(tk::WC_TEXT, 2, "<b>not bold</b>", 10, 50, 200, 70, tk::CTL_RIGHT);
  // The title comes back byte for byte: markup is not interpreted, and a non-ASCII byte survives
  // the round trip.
  EXPECT_EQ(tk::ctl_get_title(s), "<b>not bold</b>");
  tk::ctl_set_title(b, "Caf\xe9");
  EXPECT_EQ(tk::ctl_get_title(b), "Caf\xe9");
  // The rect passed to ctl_move is the one ctl_get_rect returns, with no offset added.
  tk::ctl_move(b, tk::rect_set(20, 15, 120, 45));
  tk::rect r = tk::ctl_get_rect(b);
  EXPECT_EQ(r.left, 20);
  EXPECT_EQ(r.bottom, 45);
  EXPECT_TRUE(tk::ctl_is_visible(b));
  tk::ctl_set_visible(b, false);
  EXPECT_FALSE(tk::ctl_is_visible(b));
}

TEST_F(widgets, buttons_report_clicks_and_keep_their_mark_for_the_machine) {
  tk::win push = control(tk::WC_PUSHBUTTON, 1, "Push", 10, 10, 90, 40);
  tk::win check = control(tk::WC_CHECKBOX, 2, "Check", 10, 50, 120, 70);
  tk::win r1 = control(tk::WC_RADIOBUTTON, 3, "One", 10, 80, 120, 100);
  tk::win r2 = control(tk::WC_RADIOBUTTON, 4, "Two", 10, 110, 120, 130);
  tk::win off = control(tk::WC_PUSHBUTTON, 5, "Off", 100, 10, 180, 40, tk::CTL_DISABLED);
  // r2 is not clicked. Each enabled button then reports a single action 0 at position 0, and the
  // disabled one reports nothing.
  for (tk::win c : {push, check, r1, off}) tk::sim_ctl_click(c);
  pump(8);
  EXPECT_EQ(control_events(1), "0:0");
  EXPECT_EQ(control_events(2), "0:0");
  EXPECT_EQ(control_events(3), "0:0");
  EXPECT_EQ(control_events(5), "");           // disabled
  // A click does not toggle the mark; only ctl_set_checked changes it.
  EXPECT_FALSE(tk::ctl_is_checked(check));     // the machine decides
  tk::ctl_set_checked(check, true);
  EXPECT_TRUE(tk::ctl_is_checked(check));
  tk::win group[] = {r1, r2};
  // ctl_check_radio marks the given button and clears every other button in the group passed with
  // it. That is why r2 loses its mark at 142.
  tk::ctl_check_radio(r2, group, 2);
  EXPECT_TRUE(tk::ctl_is_checked(r2));
  tk::ctl_check_radio(r1, group, 2);
  EXPECT_TRUE(tk::ctl_is_checked(r1));
  EXPECT_FALSE(tk::ctl_is_checked(r2));
}

TEST_F(widgets, scroll_bar_control_reports_actions_and_keeps_the_machine_position) {
  tk::win bar = control(tk::WC_VSCROLL, 7, "", 300, 10, 316, 210);
  // Range 0 to 100, proportion 10, position 5. The click below lands under the thumb.
  tk::sbar_set_range(bar, tk::HVSCROLL, 0, 100);
  tk::sbar_set_proportion(bar, tk::HVSCROLL, 10);
  tk::sbar_set_pos(bar, tk::HVSCROLL, 5);
  EXPECT_EQ(tk::sbar_get_pos(bar, tk::HVSCROLL), 5);
  tk::sim_ctl_click(bar);   // on the trough below the thumb: a page down
  pump(8);
  // The event carries the position at the time of the click, 5. Position 5 is also kept
  // afterwards: moving the bar is left to the program.
  EXPECT_EQ(control_events(7), std::to_string(tk::SC_PAGE_DOWN) + ":5");
  EXPECT_EQ(tk::sbar_get_pos(bar, tk::HVSCROLL), 5);
  bool old = tk::app_error_reports(false);
  tk::win button = control(tk::WC_PUSHBUTTON, 8, "B", 10, 10, 50, 30);
  // A push button has no scroll bar. With reports off, setting is ignored and reading gives 0.
  tk::sbar_set_pos(button, tk::HVSCROLL, 3);   // no bar: reported, nothing happens
  EXPECT_EQ(tk::sbar_get_pos(button, tk::HVSCROLL), 0);
  tk::app_error_reports(old);
}

TEST_F(widgets, edit_fields_report_focus_and_hand_keys_to_the_window) {
  tk::win a = control(tk::WC_EDIT, 1, "first", 10, 10, 200, 35);
  tk::win b = control(tk::WC_EDIT, 2, "", 10, 45, 200, 70);
  tk::win c = control(tk::WC_PUSHBUTTON, 3, "Go", 10, 80, 90, 110);
  // Tab moves through a, b, c in this order. '#' ends input in b instead of being typed into it.
  tk::ctl_set_tab_order(win, {a, b, c});
  tk::ctl_set_exit_chars(b, {'#'});
  tk::ctl_set_focus(a);
  pump(8);
  EXPECT_TRUE(tk::ctl_has_focus(a));
  tk::sim_key_focus(tk::K_TAB);   // Tab moves on while a control has the focus
  pump(8);
  EXPECT_TRUE(tk::ctl_has_focus(b));
  // a reports gaining focus and then losing it with 9, the code that Tab produces at the end of
  // this test. b reports only its focus gain.
  EXPECT_EQ(control_events(1), "1:-1 2:9");
  EXPECT_EQ(control_events(2), "1:-1");
  // 'x' and 'y' go into b. The exit char '#' and Enter are not typed into the field; they reach
  // the window as chars 35 and 13.
  for (int k : {(int)'x', (int)'y', (int)'#', (int)tk::K_ENTER}) tk::sim_key_focus(k);
  pump(8);
  EXPECT_EQ(tk::ctl_get_title(b), "xy");
  EXPECT_EQ(keys_for(win), "35 13");
  tk::ctl_set_title(a, "replaced");
  // A selection end past the text's length leaves the title unchanged.
  tk::ctl_set_text_sel(a, 2, 99);
  EXPECT_EQ(tk::ctl_get_title(a), "replaced");
  tk::sim_key_focus(tk::K_BTAB);
  pump(8);
  EXPECT_TRUE(tk::ctl_has_focus(a));
  // Once the window itself holds the focus, Tab is no longer used for navigation and arrives as
  // char 9.
  tk::win_set_focus(win);   // the window itself: Tab is a key for the program
  pump(8);
  events.clear();
  tk::sim_key(win, tk::K_TAB);
  pump(8);
  EXPECT_EQ(keys_for(win), "9");
}

// --- lists ---

TEST_F(widgets, list_box_fills_selects_and_reports_single_and_double_clicks) {
  tk::win l = control(tk::WC_LISTBOX, 9, "", 10, 10, 200, 200);
  // Index -1 appends the three entries. Index 1 then inserts before "beta", giving alpha, between,
  // beta, gamma.
  tk::list_add(l, -1, {"alpha", "beta", "gamma"});
  tk::list_add(l, 1, {"between"});
  ASSERT_EQ(tk::list_count_all(l), 4);
  EXPECT_EQ(tk::list_get_elt(l, 1), "between");
  // An index past the end returns an empty string.
  EXPECT_EQ(tk::list_get_elt(l, 9), "");
  tk::list_set_sel(l, 2, true);
  tk::list_set_sel(l, 3, true);   // single choice: replaces
  EXPECT_EQ(tk::list_get_sel(l), std::vector<int>{3});
  // The third argument is the row; the second selects a double click. A single click on row 0
  // moves the selection there.
  tk::sim_ctl_click(l, false, 0);
  pump(8);
  EXPECT_EQ(tk::list_get_sel(l), std::vector<int>{0});
  tk::sim_ctl_click(l, true, 2);
  pump(8);
  // A single click reports action 3 with its row. The double click on row 2 reports action 3 and
  // then action 4, both with row 2.
  EXPECT_EQ(control_events(9), "3:0 3:2 4:2");
  tk::list_clear(l);
  EXPECT_EQ(tk::list_count_all(l), 0);
  EXPECT_TRUE(tk::list_get_sel(l).empty());
}

TEST_F(widgets, multiple_choice_list_and_list_buttons) {
  tk::win l = control(tk::WC_LISTBOX, 9, "", 10, 10, 200, 200, tk::CTL_LIST_MULTIPLE);
  tk::list_add(l, -1, {"a", "b", "c", "d"});
  tk::list_set_sel(l, 3, true);
  tk::list_set_sel(l, 1, true);
  // Indices come back in ascending order, even though 3 was selected before 1.
  EXPECT_EQ(tk::list_get_sel(l), (std::vector<int>{1, 3}));
  tk::list_set_sel(l, 3, false);
  EXPECT_EQ(tk::list_count_sel(l), 1);
  EXPECT_TRUE(tk::list_is_sel(l, 1));

  tk::win drop = control(tk::WC_LISTBUTTON, 10, "", 220, 10, 380, 40);
  tk::list_add(drop, -1, {"red", "green"});
  tk::list_set_sel(drop, 1, true);
  EXPECT_EQ(tk::list_get_sel(drop), std::vector<int>{1});
  tk::sim_ctl_click(drop, false, 0);
  pump(8);
  // A list button reports a click on a row as action 3, the same way a list box does.
  EXPECT_EQ(control_events(10), "3:0");

  tk::win combo = control(tk::WC_LISTEDIT, 11, "typed", 220, 50, 380, 80);
  tk::list_add(combo, -1, {"one"});
  // Adding entries leaves the typed title as it was.
  EXPECT_EQ(tk::ctl_get_title(combo), "typed");
  tk::ctl_set_focus(combo);
  pump(8);
  // Taking the focus reports 1:-1, the same as an edit field.
  EXPECT_EQ(control_events(11), "1:-1");
}

// --- text edit ---

struct scroll_seen { tk::win t; int dv, dh; };
// Filled by on_scroll, so the test can tell which scrolls the text edit reported itself.
std::vector<scroll_seen> scrolls;
void on_scroll(tk::win t, int32_t dv, int32_t dh) { scrolls.push_back({t, dv, dh}); }

TEST_F(widgets, text_edit_paragraphs_lines_selection_and_limits) {
  tk::font f = tk::font_create();
  tk::font_set_family(f, "helvetica");
  // The last argument, 5, is the value text_get_data returns.
  tk::win t = tk::text_create(win, tk::rect_set(10, 10, 300, 200), tk::TX_BORDER, f, 0, 0, 5);
  tk::font_destroy(f);
  ASSERT_TRUE(tk::text_is_text(t));
  // A text edit is built by text_create, not ctl_create_def, and does not count as a control.
  EXPECT_FALSE(tk::ctl_is_control(t));
  EXPECT_EQ(tk::text_get_data(t), 5);
  EXPECT_EQ(tk::text_num_pars(t), 0);
  // Each newline starts a paragraph. Without wrapping, each paragraph is one line, so there are 3
  // of each.
  tk::text_set_text(t, "one\ntwo\nthree");
  EXPECT_EQ(tk::text_num_pars(t), 3);
  EXPECT_EQ(tk::text_num_lines(t), 3);
  EXPECT_EQ(tk::text_get_line(t, 2, 0), "three");
  // Index 1 inserts before "two". Index 99, past the end, appends.
  EXPECT_TRUE(tk::text_add_par(t, 1, "inserted"));
  EXPECT_TRUE(tk::text_add_par(t, 99, "last"));
  EXPECT_TRUE(tk::text_append(t, 0, "!"));
  // The paragraphs are now one!, inserted, two, three, last, so index 2 removes "two". Index 9
  // does not exist, and the removal fails.
  EXPECT_TRUE(tk::text_rem_par(t, 2));
  EXPECT_FALSE(tk::text_rem_par(t, 9));
  std::vector<std::string> pars;
  for (int p = 0; p < tk::text_num_pars(t); ++p) pars.push_back(tk::text_get_line(t, p, 0));
  EXPECT_EQ(pars, (std::vector<std::string>{"one!", "inserted", "three", "last"}));
  EXPECT_EQ(tk::text_num_chars(t, 1, 0), 8);

  // Each position is three numbers; the first comes back as par and the third as ch.
  tk::text_set_sel(t, tk::text_sel{{1, 0, 2}, {2, 0, 3}});
  tk::text_sel s = tk::text_get_sel(t);
  EXPECT_EQ(s.start.par, 1);
  EXPECT_EQ(s.start.ch, 2);
  EXPECT_EQ(s.end.par, 2);
  EXPECT_EQ(s.end.ch, 3);

  tk::text_set_limit(t, 25);
  // The new paragraph alone is 26 chars, over the limit of 25, so it is refused.
  EXPECT_FALSE(tk::text_add_par(t, 0, "far too long for the limit"));
  EXPECT_EQ(tk::text_get_limit(t), 25);

  tk::text_set_attr(t, tk::TX_WRAP | tk::TX_BORDER);
  // With wrapping on, 400 chars cannot fit on one line of a 290-pixel-wide box. "short" still
  // takes one line.
  tk::text_set_text(t, std::string(400, 'w') + "\nshort");
  EXPECT_GT(tk::text_num_par_lines(t, 0), 1);
  EXPECT_EQ(tk::text_num_par_lines(t, 1), 1);
  EXPECT_GT(tk::text_num_lines(t), 2);
  tk::text_clear(t);
  EXPECT_EQ(tk::text_num_pars(t), 0);
  tk::text_destroy(t);
  EXPECT_FALSE(tk::win_is_valid(t));
}

TEST_F(widgets, text_edit_keys_go_to_the_window_until_handed_back) {
  tk::win t = tk::text_create(win, tk::rect_set(10, 10, 300, 200), 0, nullptr, 0, 0, 0);
  tk::text_set_text(t, "ab");
  // The cursor is placed after "ab": paragraph 0, char 2.
  tk::text_set_sel(t, tk::text_sel{{0, 0, 2}, {0, 0, 2}});
  tk::text_set_active(t);
  pump(8);
  EXPECT_EQ(tk::text_get_active(), t);
  events.clear();
  // While the text edit is active, a key still goes to the window first, as 'c' = 99.
  tk::sim_key_focus('c');
  pump(8);
  EXPECT_EQ(keys_for(win), "99");
  EXPECT_EQ(tk::text_get_line(t, 0, 0), "ab");   // withheld until the machine hands it on
  // Only text_process_key edits the text. 'c' extends "ab", Enter splits off a new paragraph, and
  // 'd' lands in it.
  tk::text_process_key(t, 'c', false, false);
  tk::text_process_key(t, tk::K_ENTER, false, false);
  tk::text_process_key(t, 'd', false, false);
  EXPECT_EQ(tk::text_num_pars(t), 2);
  EXPECT_EQ(tk::text_get_line(t, 1, 0), "d");
  tk::text_set_attr(t, tk::TX_READONLY);
  // Read-only refuses typed keys, so paragraph 1 stays "d".
  tk::text_process_key(t, 'e', false, false);
  EXPECT_EQ(tk::text_get_line(t, 1, 0), "d");

  scrolls.clear();
  tk::text_set_scroll_hook(on_scroll);
  std::string many;
  for (int i = 0; i < 200; ++i) many += "line " + std::to_string(i) + "\n";
  tk::text_set_text(t, many);
  // A scroll the program asks for is not reported to the hook, but it moves the origin. The first
  // origin value becomes 20.
  tk::text_scroll_vert(t, 20);   // the machine's own scroll: not reported
  pump(8);
  EXPECT_TRUE(scrolls.empty());
  int32_t origin[4];
  tk::text_get_origin(t, origin);
  EXPECT_EQ(origin[0], 20);
  // Putting the cursor on paragraph 150 makes the editor scroll on its own, and that scroll is
  // reported with a positive vertical delta.
  tk::text_set_sel(t, tk::text_sel{{150, 0, 0}, {150, 0, 0}});   // the editor follows the cursor
  pump(8);
  ASSERT_FALSE(scrolls.empty());
  EXPECT_EQ(scrolls.back().t, t);
  EXPECT_GT(scrolls.back().dv, 0);
  // The hook is global, so it is removed to keep on_scroll out of later tests.
  tk::text_set_scroll_hook(nullptr);
}

// --- menus ---

TEST_F(widgets, menu_bar_commands_accelerators_and_item_states) {
  tk::rect client_before = tk::win_get_client_rect(win);
  auto item = [](int32_t tag, const char* text) {
    tk::menu_item m;
    m.tag = tag;
    m.text = text;
    return m;
  };
  tk::menu_item separator;
  separator.separator = true;
  tk::menu_item file = item(10001, "&File");
  // The text after the tab names an accelerator. The separator carries no tag.
  file.children = {item(10002, "Open\tCtrl+O"), item(10003, "Save"), separator, item(10004, "Quit\tF10")};
  tk::menu_item edit = item(10005, "Edit");
  edit.children = {item(10006, "Copy")};
  tk::menu_set_tree(win, {file, edit});
  tk::rect client = tk::win_get_client_rect(win);
  // Adding the menu bar leaves the client height unchanged.
  EXPECT_EQ(tk::rect_height(client), tk::rect_height(client_before));   // the bar sits above

  EXPECT_TRUE(tk::menu_invoke(win, 10003));
  // 'o' with the second flag set fires Open through its Ctrl+O accelerator, and F10 fires Quit.
  tk::sim_key(win, 'o', false, true);
  tk::sim_key(win, tk::K_F10);
  pump(8);
  std::vector<int> tags;
  for (auto& s : events)
    if (s.e.type == tk::E_COMMAND) tags.push_back(s.e.cmd.tag);
  // Commands arrive in the order they were issued: the direct invoke, then the two accelerators.
  EXPECT_EQ(tags, (std::vector<int>{10003, 10002, 10004}));
  EXPECT_EQ(keys_for(win), "");   // accelerators are not keys

  tk::menu_set_item_enabled(win, 10003, false);
  EXPECT_FALSE(tk::menu_invoke(win, 10003));
  tk::menu_set_item_enabled(win, 10005, false);   // a disabled title disables its items
  EXPECT_FALSE(tk::menu_invoke(win, 10006));
  EXPECT_FALSE(tk::menu_invoke(win, 10001));      // a title is no command
  // Changes to an item's checked state and title show up in the tree that menu_get_tree returns.
  tk::menu_set_item_checked(win, 10002, true);
  tk::menu_set_item_title(win, 10002, "Open...");
  auto tree = tk::menu_get_tree(win);
  EXPECT_TRUE(tree[0].children[0].checked);
  EXPECT_EQ(tree[0].children[0].text, "Open...");
  // An empty tree removes the bar. Its commands stop working, and the client height is still the
  // original one.
  tk::menu_set_tree(win, {});
  EXPECT_FALSE(tk::menu_invoke(win, 10002));
  EXPECT_EQ(tk::rect_height(tk::win_get_client_rect(win)), tk::rect_height(client_before));
}

// --- dialogs ---

struct dialog_log {
  // Global, because dialog handlers and idle hooks are plain functions or captureless lambdas and
  // cannot capture test locals.
  std::vector<std::string> seen;
  int answer_with = 0;   // 0 none
};
dialog_log dlog;
std::vector<std::string> idle_actions;

// Logs dialog events. A push button, a double click, a timer or a close destroys the dialog, and
// that ends the modal dlg_create_def call.
long dialog_events(tk::win w, tk::event* e) {
  switch (e->type) {
    case tk::E_CREATE: dlog.seen.push_back("create"); break;
    case tk::E_CONTROL:
      dlog.seen.push_back("control " + std::to_string(e->ctl.id) + ":" + std::to_string(e->ctl.action));
      if (e->ctl.type == tk::WC_PUSHBUTTON || e->ctl.action == tk::CA_DOUBLE) tk::win_destroy(w);
      break;
    case tk::E_TIMER: dlog.seen.push_back("timer"); tk::win_destroy(w); break;
    case tk::E_CLOSE: dlog.seen.push_back("close"); tk::win_destroy(w); break;
    default: break;
  }
  return 0;
}

// Plays the queued actions one per idle call, as scripted input does.
void play_actions(tk::win) {
  if (idle_actions.empty()) return;
  std::string a = idle_actions.front();
  idle_actions.erase(idle_actions.begin());
  // Without a space, find gives npos, so both verb and arg are the whole string.
  std::string verb = a.substr(0, a.find(' ')), arg = a.substr(a.find(' ') + 1);
  bool ok = verb == "answer" ? tk::dlg_answer(arg.c_str())
          : verb == "choose" ? tk::dlg_choose(arg.c_str())
          : verb == "type"   ? tk::dlg_type(arg.c_str())
          : verb == "snap"   ? tk::win_save_png(tk::dlg_get_open(), arg.c_str())
                             : false;
  dlog.seen.push_back(a + (ok ? "" : " (no)"));
}

// Item 0 gives the dialog's frame and title. Then come a text line, Yes (id 1), No (id 2, the
// default) and an edit field (id 5).
std::vector<tk::win_def> message_items(tk::win* made = nullptr) {
  (void)made;
  std::vector<tk::win_def> items(5);
  items[0].r = tk::rect_set(100, 100, 420, 220);
  items[0].title = "Question";
  items[1].type = tk::WC_TEXT;
  items[1].r = tk::rect_set(10, 10, 300, 30);
  items[1].title = "Save changes?";
  items[2].type = tk::WC_PUSHBUTTON;
  items[2].r = tk::rect_set(10, 80, 90, 105);
  items[2].title = "&Yes";
  items[2].ctl_id = 1;
  items[2].ctl_flags = tk::CTL_CENTER;
  items[3].type = tk::WC_PUSHBUTTON;
  items[3].r = tk::rect_set(100, 80, 180, 105);
  items[3].title = "No";
  items[3].ctl_id = 2;
  items[3].ctl_flags = tk::CTL_CENTER | tk::CTL_DEFAULT;
  items[4].type = tk::WC_EDIT;
  items[4].r = tk::rect_set(10, 40, 300, 65);
  items[4].title = "name";
  items[4].ctl_id = 5;
  return items;
}

// Each test starts with an empty log and play_actions installed as the idle hook, and the hook is
// removed afterwards.
class dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    dlog = dialog_log{};
    idle_actions.clear();
    tk::dlg_set_idle_hook(play_actions);
  }
  void TearDown() override { tk::dlg_set_idle_hook(nullptr); }
};

TEST_F(dialogs, answered_by_caption_default_key_escape_and_without_a_script) {
  struct row { std::vector<std::string> actions; std::string last; };
  const row rows[] = {
      {{"answer yes"}, "control 1:0"},        // '&' and case ignored
      {{"answer Maybe", "answer No"}, "control 2:0"},
      {{"type abc", "answer Yes"}, "control 1:0"},
      {{"answer Cancel"}, "close"},
  };
  for (const row& r : rows) {
    dlog = dialog_log{};
    idle_actions = r.actions;
    EXPECT_EQ(tk::dlg_get_open(), tk::NULL_WIN);
    // The call returns only after the dialog has been destroyed, so the handle is already invalid.
    tk::win d = tk::dlg_create_def(message_items(), dialog_events, 3);
    EXPECT_FALSE(tk::win_is_valid(d));
    ASSERT_FALSE(dlog.seen.empty());
    EXPECT_EQ(dlog.seen.front(), "create");
    EXPECT_EQ(dlog.seen.back(), r.last) << r.actions.front();
  }
  // Return presses the default button; Escape is the close box.
  for (int key : {(int)tk::K_ENTER, (int)tk::K_ESC}) {
    dlog = dialog_log{};
    idle_actions.clear();
    // The lambda cannot capture key, so it reads the key from dlog.answer_with. No key is sent
    // while the edit field has focus, and sending stops once more than three entries are logged.
    tk::dlg_set_idle_hook([](tk::win d) {
      if (tk::ctl_has_focus(tk::win_get_ctl(d, 5)) || dlog.seen.size() > 3) return;
      dlog.seen.push_back("key");
      tk::sim_key_focus(dlog.answer_with);
    });
    dlog.answer_with = key;
    std::vector<tk::win_def> items = message_items();
    tk::win_def* edit = &items[4];
    (void)edit;
    tk::dlg_create_def(items, dialog_events, 0);
    // Enter presses No, the default button. Escape acts as the close box.
    EXPECT_EQ(dlog.seen.back(), key == tk::K_ENTER ? "control 2:0" : "close");
  }
  // Headless with no idle hook: closed, never waited for.
  tk::dlg_set_idle_hook(nullptr);
  dlog = dialog_log{};
  tk::dlg_create_def(message_items(), dialog_events, 0);
  EXPECT_EQ(dlog.seen.back(), "close");
}

TEST_F(dialogs, timers_lists_and_snapshots) {
  // A timer on the dialog ends it.
  tk::dlg_set_idle_hook(nullptr);
  dlog = dialog_log{};
  // An idle hook that does nothing keeps the dialog waiting, where no hook at all would close it
  // at once.
  tk::dlg_set_idle_hook([](tk::win) {});
  tk::win made = tk::NULL_WIN;
  (void)made;
  struct creator {
    static long run(tk::win w, tk::event* e) {
      // The timer is started on creation. Its event destroys the dialog through dialog_events, so
      // the log ends with "timer".
      if (e->type == tk::E_CREATE) tk::timer_create(w, 30);
      return dialog_events(w, e);
    }
  };
  tk::dlg_create_def(message_items(), creator::run, 0);
  EXPECT_EQ(dlog.seen.back(), "timer");

  // A list dialog: choose an entry, double click ends it; a snapshot shows the controls.
  tk::dlg_set_idle_hook(play_actions);
  std::string dir = testing::TempDir();
  std::string png = dir + "/list-dialog.png";
  const char* keep = getenv("KORVIN_TEST_ARTEFACTS");
  // A non-empty KORVIN_TEST_ARTEFACTS moves the snapshot into that directory. mkdir's result is
  // ignored, so an existing directory is fine.
  if (keep && *keep) {
    mkdir(keep, 0755);
    png = std::string(keep) + "/list-dialog.png";
  }
  // The old file is removed, so the stat at the end proves that this run wrote the snapshot.
  remove(png.c_str());
  std::vector<tk::win_def> items(3);
  items[0].r = tk::rect_set(100, 100, 400, 320);
  items[0].title = "Pick";
  items[1].type = tk::WC_LISTBOX;
  items[1].r = tk::rect_set(10, 10, 200, 200);
  items[1].ctl_id = 99;
  items[2].type = tk::WC_PUSHBUTTON;
  items[2].r = tk::rect_set(210, 10, 290, 35);
  items[2].title = "OK";
  items[2].ctl_id = 1;
  items[2].ctl_flags = tk::CTL_DEFAULT;
  // Static, so the member function of the local struct below can write it.
  static std::vector<int> picked;
  struct lister {
    static long run(tk::win w, tk::event* e) {
      tk::win l = tk::win_get_ctl(w, 99);
      if (e->type == tk::E_CREATE) tk::list_add(l, -1, {"apple", "pear", "plum"});
      // The selection is read before dialog_events destroys the dialog.
      if (e->type == tk::E_CONTROL && e->ctl.type == tk::WC_PUSHBUTTON) picked = tk::list_get_sel(l);
      return dialog_events(w, e);
    }
  };
  dlog = dialog_log{};
  idle_actions = {"choose pear", "choose kiwi", "snap " + png, "answer OK"};
  tk::dlg_create_def(items, lister::run, 0);
  // Entry 0 is "create". "pear" is entry 1 of the list, and "kiwi" is not in it, so that choice
  // fails.
  EXPECT_EQ(dlog.seen[1], "choose pear");
  EXPECT_EQ(dlog.seen[2], "choose kiwi (no)");
  EXPECT_EQ(dlog.seen.back(), "control 1:0");
  EXPECT_EQ(picked, std::vector<int>{1});
  struct stat st{};
  EXPECT_EQ(stat(png.c_str(), &st), 0);
  EXPECT_GT(st.st_size, 500);
}

TEST_F(dialogs, file_dialogs_take_paths_relative_to_the_working_directory) {
  std::string dir = testing::TempDir();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  dir += "/filedlg";
  mkdir(dir.c_str(), 0755);
  FILE* f = fopen((dir + "/prog.bas").c_str(), "w");
  ASSERT_TRUE(f);
  fputs("10 END\n", f);
  fclose(f);
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  // Relative names such as prog.bas resolve against the working directory, which is restored at
  // the end.
  ASSERT_EQ(chdir(dir.c_str()), 0);

  tk::file_spec fspec;
  fspec.filters = {{"Files", "*.bas"}, {"All files", "*"}};
  idle_actions = {"choose prog.bas", "answer Open"};
  EXPECT_TRUE(tk::dlg_file_open("Load", fspec));
  // The chosen relative name comes back as an absolute path.
  EXPECT_EQ(fspec.name, dir + "/prog.bas");

  tk::file_spec save;
  save.name = "new.bas";
  idle_actions = {"answer Save"};
  EXPECT_TRUE(tk::dlg_file_save("Store", save));
  EXPECT_EQ(save.name, dir + "/new.bas");

  tk::file_spec cancel;
  idle_actions = {"answer Cancel"};
  EXPECT_FALSE(tk::dlg_file_open("Load", cancel));

  tk::file_spec missing;
  missing.name = "no/such/dir/x.bas";
  // An unreachable directory returns false without waiting for any action.
  EXPECT_FALSE(tk::dlg_file_open("Load", missing));   // cannot open: a cancel, at once

  tk::file_spec extra;
  extra.buttons = {{"Import", false}, {"Skip", true}};
  idle_actions = {"choose prog.bas", "answer Skip"};
  EXPECT_FALSE(tk::dlg_file_open("Load", extra));
  // pressed numbers the extra buttons from 1 in list order. Skip (2) makes the call return false,
  // and Import (1) makes it return true with a name.
  EXPECT_EQ(extra.pressed, 2);
  idle_actions = {"choose prog.bas", "answer Import"};
  EXPECT_TRUE(tk::dlg_file_open("Load", extra));
  EXPECT_EQ(extra.pressed, 1);
  EXPECT_EQ(extra.name, dir + "/prog.bas");
  ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(dialogs, font_dialog_returns_the_chosen_font) {
  tk::font f = tk::font_create();
  tk::font_set_family(f, "helvetica");
  tk::font_set_size(f, 10);
  // The chosen string names the family, then the size, then the style words.
  idle_actions = {"choose Liberation Serif 14 bold italic", "answer OK"};
  EXPECT_TRUE(tk::dlg_font_sel(f));
  EXPECT_EQ(tk::font_get_family(f), "Liberation Serif");
  EXPECT_EQ(tk::font_get_size(f), 14);
  EXPECT_EQ(tk::font_get_style(f), (uint32_t)(tk::FS_BOLD | tk::FS_ITALIC));
  idle_actions = {"answer Cancel"};
  EXPECT_FALSE(tk::dlg_font_sel(f));
  // Cancel leaves the font as the earlier choice set it.
  EXPECT_EQ(tk::font_get_size(f), 14);
  tk::font_destroy(f);
}

}  // namespace
