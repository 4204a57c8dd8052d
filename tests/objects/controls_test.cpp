// Controls and groups: programs that create, set, read back and show every control
// type, driven by input scripts (clicks, typing, Tab) with the events they post.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/object_program.h"
#include "support/test_support.h"
#include "toolkit/toolkit.h"

namespace {

// Reports every event up to the window's HIDE (the script's "close") as
// "event NAME X Y", leaving out the REFRESH and SELECT records of the window itself.
const char* const kEvents = R"(
.routine events
  .num w, x, y, n
  .str name, line, t
  loop:
    BUILTIN POLL_EVENT, #5, name, w, x, y
    BUILTIN LEN, name, n
    EQ_NUM n, #0
    JUMP_TRUE loop
    EQ_STR name, "REFRESH"
    JUMP_TRUE loop
    EQ_STR name, "SELECT"
    JUMP_TRUE loop
    EQ_STR name, "HIDE"
    JUMP_TRUE done
    BUILTIN STR$, x, t
    CONCAT name, " ", line
    CONCAT line, t, line
    BUILTIN STR$, y, t
    CONCAT line, " ", line
    CONCAT line, t, line
    CALL say_text, "event", line
    JUMP loop
  done:
    END_ROUTINE
.end
)";

// A program whose window 1 (client area 400 x 300) is shown with events on; its
// numeric locals c1 ... c9 and g hold control and group ids.
program window_program() {
  program p;
  p.locals = ", c1, c2, c3, c4, c5, c6, c7, c8, c9, g";
  p.extra = kEvents;
  // The rectangle 100, 499, 399, 100 spans 400 pixels across (100 to 499) and 300 down (100 to
  // 399), the client area in which the scripts' click coordinates below fall.
  p.obj("win", 0, "w", "rectangle|visible|title", {1, 100, 499, 399, 100, 1}, "Controls");
  p.obj("wshow", 4, "w", "");
  p.op("BUILTIN POLL_EVENT, #-1, vs, x, y, z");
  return p;
}

// The "event ..." lines of a run, without the label.
std::string events_of(const run_result& r) {
  // Lines are kept in the order the program wrote them, and the six-character prefix "event " is
  // cut off, so "event CONTROL SELECT 0 101" becomes "CONTROL SELECT 0 101\n". Lines without the
  // prefix, such as reports read by got, are skipped.
  std::istringstream in(r.err);
  std::string line, out;
  while (std::getline(in, line))
    if (line.rfind("event ", 0) == 0) out += line.substr(6) + "\n";
  return out;
}

// What a run reported under label: the rest of the one line "label ..." or "label"
// (an empty report).
std::string got(const run_result& r, const std::string& label) {
  // Reports of numeric and string reads come under the label with "#" or "$" added (for example
  // "pushget#" and "pushget$"). Matching needs the whole label followed by a space or the end of
  // the line, so "states" never matches a "states4# ..." line.
  std::istringstream in(r.err);
  std::string line, value;
  int found = 0;
  while (std::getline(in, line))
    if (line == label || line.rfind(label + " ", 0) == 0) {
      // A prefix match is at least one character longer than the label (the space), so only an
      // exact match gives the empty report.
      value = line.size() > label.size() ? line.substr(label.size() + 1) : "";
      ++found;
    }
  // A label reported twice or never fails the test here; with duplicates the last value is the one
  // returned.
  EXPECT_EQ(found, 1) << label << " in:\n" << r.err;
  return value;
}

// Each expected value is compared with got's report for its label, and the label is streamed on
// failure so a mismatch names the report it came from.
struct expect_case { const char* label; const char* value; };
void check(const run_result& r, std::initializer_list<expect_case> cases) {
  for (const expect_case& c : cases) EXPECT_EQ(got(r, c.label), c.value) << c.label;
}

// ---------------------------------------------------------------- buttons and groups

TEST(Controls, ButtonsCheckBoxesAndRadioGroups) {
  // Controls take ids in creation order from 101 (c1 = 101 ... c4 = 104), and the group gets
  // 15001, as the "gid" report shows.
  program p = window_program();
  p.obj("push", 0, "c1", "control type|rectangle|text|default", {2, 12, 10, 110, 40, 10, 1}, "Push");
  p.obj("check", 0, "c2", "control type|rectangle|text", {2, 14, 10, 110, 75, 50}, "Check");
  p.obj("one", 0, "c3", "control type|rectangle|text|state", {2, 13, 10, 110, 105, 80, 1}, "One");
  p.obj("two", 0, "c4", "control type|rectangle|text", {2, 13, 10, 110, 135, 110}, "Two");
  // The group's members 103 and 104 are the two radio buttons c3 and c4; "members#" later reads
  // back "0 103 104".
  p.obj("group", 0, "g", "", {4, 0, 1, 2, 103, 104}).op("CALL say, \"gid\", g");
  p.obj("show1", 4, "c1", "").obj("show2", 4, "c2", "").obj("showg", 4, "g", "");
  p.obj("on", 3, "g", "on");
  // The events loop consumes the script up to "close", so every step after it runs once the window
  // is hidden and sees the state the clicks left.
  p.op("CALL events");
  // The program follows the click on the second radio button.
  p.obj("pick", 2, "c4", "state", {1});
  // Setting c4 on turned the other member c3 off ("states#" reads 0), and c4 names its group 15001
  // ("states4#" reads "1 15001").
  p.obj("states", 3, "c3", "state").obj("states4", 3, "c4", "state|button group");
  p.obj("on2", 3, "g", "on").obj("members", 3, "g", "group").obj("all", 3, "g", "");
  // A state of -5 reads back as -1; the same read gives type 14 and id 102 for the check box c2.
  p.obj("neg", 2, "c2", "state", {-5}).obj("negget", 3, "c2", "state|control type|cid");
  p.obj("pushstate", 2, "c1", "state|text", {1}, "Again").obj("pushget", 3, "c1", "state|text|default");
  p.obj("hideg", 5, "g", "").obj("hidden", 3, "c3", "visible");
  p.obj("showg2", 4, "g", "").obj("shown", 3, "c3", "visible");
  // Group methods and values.
  p.obj("m7", 7, "g", "").obj("m20", 20, "g", "").obj("m9", 9, "g", "").obj("copy", 1, "g", "");
  p.obj("takeonly", 2, "g", "", {0, 1, 101}).obj("after", 3, "g", "group");
  // Creating with only the leading value, and giving a count of 2 with a single id, both fail with
  // the same code -11273.
  p.obj("short", 0, "o", "", {4}).obj("fewids", 2, "g", "", {1, 2, 103});
  p.obj("badid", 2, "g", "", {1, 1, 999}).obj("badgroup", 3, "#15009", "group");
  // After the group is freed its old member reports no group (0), and reading the freed id gives
  // -11221.
  p.obj("free", 6, "g", "").obj("loose", 3, "c3", "button group").obj("gone", 3, "g", "group");
  // A group of another type names itself in its members' entries.
  p.obj("other", 0, "g", "", {4, 7, 1, 2, 101, 102}).op("CALL say, \"gid2\", g").obj("inother", 3, "c1", "button group");
  // Freeing c1 drops it from the group, leaving type 7 and the remaining member 102 in "left#".
  p.obj("freec1", 6, "c1", "").obj("left", 3, "g", "group");
  // Each click lands inside one control: (60, 25) on the push button (x 10 to 110, y 10 to 40),
  // (20, 62) on the check box (y 50 to 75), (20, 122) on radio "two" (y 110 to 135). Each posts
  // SELECT with 0, then DESELECTED with -1.
  run_result r = run_scripted(p, "focus 1\nclick 60 25\nclick 20 62\nclick 20 122\nclose\n");
  EXPECT_EQ(events_of(r),
            "CONTROL SELECT 0 101\nCONTROL DESELECTED -1 101\n"
            "CONTROL SELECT 0 102\nCONTROL DESELECTED -1 102\n"
            "CONTROL SELECT 0 104\nCONTROL DESELECTED -1 104\n");
  check(r, {{"group", "0"}, {"gid", "15001"}, {"on#", "103 0"}, {"pick", "0"},
            {"states#", "0"}, {"states4#", "1 15001"}, {"on2#", "104 1"}, {"members#", "0 103 104"},
            {"all#", "0 103 104"}, {"negget#", "-1 14 102"}, {"pushget#", "0 1"}, {"pushget$", "Again"},
            {"hidden#", "0"}, {"shown#", "1"}, {"m7", "-11224"}, {"m20", "-11224"}, {"m9", "-11224"},
            {"copy", "0"}, {"after#", "0 103 104"}, {"short", "-11273"}, {"fewids", "-11273"},
            {"badid", "-11220"}, {"badgroup", "-11220"}, {"free", "0"}, {"loose#", "0"},
            {"gone", "-11221"}, {"gid2", "15001"}, {"inother#", "15001"},
            {"freec1", "0"}, {"left#", "7 102"}});
}

// ---------------------------------------------------------------- edit fields

TEST(Controls, EditFieldsFocusTabOrderAndExitKeys) {
  // 1500 characters is more than the 1024 a field gives back, which "length" checks.
  std::string longtext(1500, 'x');
  program p = window_program();
  p.obj("e1", 0, "c1", "control type|rectangle|text", {2, 17, 150, 350, 35, 10}, "first");
  p.obj("e2", 0, "c2", "control type|rectangle", {2, 17, 150, 350, 70, 45});
  p.obj("b3", 0, "c3", "control type|rectangle|text", {2, 12, 10, 110, 40, 10}, "OK");
  p.obj("s1", 4, "c1", "").obj("s2", 4, "c2", "").obj("s3", 4, "c3", "");
  // Naming 102 first and ending the list with 0 moves c2 to the front; the read gives "102 101
  // 103".
  p.obj("order", 2, "w", "focus order", {102, 0}).obj("orderget", 3, "w", "focus order");
  p.op("CALL events");
  p.obj("t1", 3, "c1", "text").obj("t2", 3, "c2", "text");
  // SELECT gives the focus; an exit character ends the edit like Return.
  p.obj("exit", 2, "c2", "exit char", {113}).obj("wshow", 4, "w", "").obj("select", 7, "c2", "");
  p.op("CALL events");
  p.obj("t3", 3, "c2", "text");
  // Exit characters: slots reused, ten at most.
  p.obj("x1", 2, "c1", "exit char|exit char|exit char|exit char|exit char", {13, 13, 27, -13, 40});
  p.obj("xget", 3, "c1", "exit char");
  // Nine more on top of the two held makes eleven; the call reports -11241, yet the read shows ten
  // kept: 40, 27 and 1 to 8.
  p.obj("xfull", 2, "c1", "exit char|exit char|exit char|exit char|exit char|exit char|exit char|exit char|exit char",
        {1, 2, 3, 4, 5, 6, 7, 8, 9});
  p.obj("xcount", 3, "c1", "exit char");
  // Format, selection, and a text longer than what a field gives back.
  p.obj("fmt", 2, "c1", "format", {}, "##.##").obj("fmtget", 3, "c1", "format");
  p.obj("fmtclear", 2, "c1", "format").obj("fmtgone", 3, "c1", "format");
  p.obj("sel", 2, "c1", "selection", {0, 2}).obj("selget", 3, "c1", "selection");
  p.obj("long", 2, "c1", "text", {}, longtext).obj("longget", 3, "c1", "text");
  p.op("BUILTIN LEN, vs, n").op("CALL say, \"length\", n");
  p.obj("stored", 2, "c2", "text", {}, "a|b").obj("storedget", 3, "c2", "text");
  // Click (200, 57) selects c2, Tab ends its edit with code 9 and moves to c1, Enter ends that
  // edit with 13, and F2 reaches the window as KEYPRESS 316. The typed "abc" becomes c1's whole
  // text.
  run_result r = run_scripted(p,
                              "focus 1\nclick 200 57\ntype xy\nkey Tab\ntype abc\nkey Enter\nkey F2\nclose\n"
                              "type zzq\nclose\n");
  EXPECT_EQ(events_of(r),
            "CONTROL SELECT 0 102\nCONTROL DESELECTED 9 102\nCONTROL SELECT 0 101\n"
            "CONTROL DESELECTED 13 101\nKEYPRESS 316 0\n"
            "CONTROL SELECT 0 102\nCONTROL DESELECTED 113 102\n");
  check(r, {{"orderget#", "102 101 103"}, {"t1$", "abc"}, {"t2$", "xy"}, {"t3$", "zz"},
            {"xget#", "40 27"}, {"xfull", "-11241"}, {"xcount#", "40 27 1 2 3 4 5 6 7 8"},
            {"fmtget$", "##.##"}, {"fmtgone$", ""}, {"sel", "0"}, {"selget", "-11223"},
            {"length", "1024"}, {"storedget$", "a|b"}});
}

// ---------------------------------------------------------------- lists and scroll bars

TEST(Controls, ListsAndScrollBars) {
  program p = window_program();
  // Rectangles run left, right, then the larger and smaller y: this list covers x 10 to 150 and y
  // 50 to 150, where the clicks at (50, 75) and (50, 90) land.
  p.obj("l1", 0, "c1", "control type|rectangle|list", {2, 19, 10, 150, 150, 50, 4}, "a|b|c|d");
  p.obj("l2", 0, "c2", "control type|rectangle|selection mode|list", {2, 19, 160, 290, 150, 50, 1, 4}, "a|b|c|d");
  p.obj("l3", 0, "c3", "control type|rectangle|list", {2, 20, 10, 150, 40, 10, 3}, "red|green|blue");
  p.obj("l4", 0, "c4", "control type|rectangle|list|text", {2, 21, 160, 290, 40, 10, 2}, "one|two|typed");
  p.obj("h5", 0, "c5", "control type|rectangle", {2, 15, 10, 290, 190, 170});
  p.obj("v6", 0, "c6", "control type|rectangle", {2, 16, 360, 380, 290, 10});
  p.obj("unshown", 3, "c1", "selection");
  for (const char* c : {"c1", "c2", "c3", "c4", "c5", "c6"}) p.obj(std::string("show") + c, 4, c, "");
  p.op("CALL events");
  p.obj("sel1", 3, "c1", "selection").obj("sel2", 3, "c2", "selection").obj("sel3", 3, "c3", "selection");
  p.obj("text4", 3, "c4", "text|list").obj("pos5", 3, "c5", "position").obj("pos6", 3, "c6", "position");
  // A new list re-selects the stored index; indexes outside the list select nothing.
  p.obj("relist", 2, "c1", "list", {3}, "x|y|z").obj("relistget", 3, "c1", "list|selection");
  p.obj("outside", 2, "c1", "selection", {1, 99}).obj("outsideget", 3, "c1", "selection");
  p.obj("short", 2, "c1", "list", {3}, "p|q").obj("unchanged", 3, "c1", "list");
  p.obj("empty", 2, "c1", "list", {0}).obj("emptyget", 3, "c1", "list|selection");
  p.obj("button", 2, "c3", "selection", {2}).obj("buttonget", 3, "c3", "selection");
  p.obj("mode", 2, "c2", "selection mode", {7}).obj("modeget", 3, "c2", "selection mode");
  // 100 000 items (the values hold 131 072 strings; the list takes what it asks for).
  p.op("MOVE_STR \"i|\", vs");
  p.op("lp: FOR k, #1, #17, #1, ld").op("CONCAT vs, vs, vs").op("NEXT lp");
  p.op("ld: BUILTIN 80, vals, \"\\x00\\x00\\x00\\x01\\x00\\x00\\x00\\x01\"");
  p.op("NUM_ELEM1 vals, #1, e").op("MOVE_NUM #100000, e").op("CALL obj, #2, \"list\", \"huge\", c2");
  p.obj("hugesel", 2, "c2", "selection", {1, 99999}).obj("hugeget", 3, "c2", "selection");
  p.values({}).op("CALL obj, #3, \"list\", \"hugelist\", c2").op("BUILTIN LEN, vs, n").op("CALL say, \"hugelen\", n");
  // Scroll-bar ranges keep the position inside.
  p.obj("range", 2, "c5", "start range|end range|position", {0, 50, 70});
  p.obj("rangeget", 3, "c5", "start range|end range|position|proportion|single increment|page increment");
  // A proportion of 0 reads back as 1.
  p.obj("prop", 2, "c5", "proportion", {0}).obj("propget", 3, "c5", "proportion");
  p.obj("v7", 0, "c7", "rectangle|control type", {2, 10, 30, 110, 10, 16}).obj("page7", 3, "c7", "page increment");
  p.obj("metrics", 3, "w", "font metrics");
  // The double-click posts a SINGLE before its DOUBLE. The combo at x 160 to 290, y 10 to 40 takes
  // End, "!" and Tab, giving "typed!" at the front of its list. The bars get clicks near their
  // ends: (20, 180) is LEFT, (150, 180) PAGERIGHT, and (370, 285) on the vertical bar DOWN.
  run_result r = run_scripted(p,
                              "focus 1\nclick 50 75\ndblclick 50 90\nclick 200 75\nclick 200 90\n"
                              "click 50 25\nkey Down\nkey Enter\nclick 200 25\nkey End\ntype !\nkey Tab\n"
                              "click 20 180\nclick 150 180\nclick 370 285\nclose\n");
  EXPECT_EQ(events_of(r),
            "CONTROL SINGLE 0 101\nCONTROL SINGLE 0 101\nCONTROL DOUBLE 0 101\n"
            "CONTROL SINGLE 0 102\nCONTROL SINGLE 0 102\nCONTROL SINGLE 0 103\n"
            "CONTROL SELECT 0 104\nCONTROL DESELECTED 9 104\n"
            "LEFT 1 105\nPAGERIGHT 1 105\nDOWN 1 106\n");
  check(r, {{"unshown#", "0"}, {"sel1#", "1 2"}, {"sel2#", "3 0 1 2"}, {"sel3#", "1 1"},
            {"text4$", "typed!|one|two"}, {"pos5#", "1"}, {"pos6#", "1"},
            {"relistget$", "x|y|z"}, {"relistget#", "1 0"}, {"outside", "0"}, {"outsideget#", "0"},
            {"short", "-11273"}, {"unchanged$", "x|y|z"}, {"emptyget$", ""}, {"emptyget#", "0"},
            {"buttonget#", "1 2"}, {"modeget#", "1"}, {"huge", "0"}, {"hugeget#", "2 0 99999"},
            {"hugelen", "199999"}, {"rangeget#", "0 50 49 1 1 10"}, {"propget#", "1"}});
  // A vertical bar whose rectangle came before its type pages by whole lines.
  std::istringstream m(got(r, "metrics#"));
  int leading, ascent, descent, width, height;
  m >> leading >> ascent >> descent >> width >> height;
  ASSERT_GT(height, 0);
  EXPECT_EQ(got(r, "page7#"), std::to_string(100 / height));
}

// A selection moved with the keyboard is a list event like a click: arrow and page
// keys, Home/End and type-ahead letters each post CONTROL SINGLE with the list's new
// selection; Enter is not taken by the list and reaches the window as a key.
TEST(Controls, KeyboardMovesInAListPostSelections) {
  program p = window_program();
  p.obj("l1", 0, "c1", "control type|rectangle|list", {2, 19, 10, 150, 150, 50, 5}, "apple|banana|cherry|date|fig");
  p.obj("show", 4, "c1", "");
  p.op("CALL events");
  p.obj("sel", 3, "c1", "selection");
  // The click selects a list item, and each of Down, End, Home, PgDn, Up and the letter c posts
  // one more CONTROL SINGLE, seven in all. "c" lands on "cherry", index 2 in "sel#".
  run_result r = run_scripted(p, "focus 1\nclick 50 58\nkey Down\nkey End\nkey Home\nkey PgDn\nkey Up\n"
                                 "type c\nkey Enter\nclose\n");
  EXPECT_EQ(events_of(r),
            "CONTROL SINGLE 0 101\nCONTROL SINGLE 0 101\nCONTROL SINGLE 0 101\nCONTROL SINGLE 0 101\n"
            "CONTROL SINGLE 0 101\nCONTROL SINGLE 0 101\nCONTROL SINGLE 0 101\nKEYPRESS 13 0\n");
  check(r, {{"sel#", "1 2"}});
}

// Controls with right- or bottom-relative edges follow a resize of their window: a
// point just beyond the edges before the resize lies on the buttons after it. (The
// rectangle is normalised before the edges are measured: the relative edge's distance
// stays above the opposite edge's coordinate.)
TEST(Controls, RelativeControlsFollowAResize) {
  program p = window_program();
  p.obj("right", 0, "c1", "control type|rectangle|right relative|text", {2, 12, 5, 10, 40, 10, 1}, "Right");
  p.obj("bottom", 0, "c2", "control type|rectangle|bottom relative|text", {2, 12, 10, 110, 10, 5, 1}, "Bottom");
  p.obj("s1", 4, "c1", "").obj("s2", 4, "c2", "");
  p.op("CALL events");
  std::string dir = temp_dir();
  // The wait lets the 500 x 400 resize take effect before the second snapshot is taken.
  run_result r = run_scripted(p, "focus 1\nsnapshot before\nresize 500 400\nwait 200\nsnapshot after\nclose\n",
                              {"KORVIN_SNAPSHOT_DIR=" + dir});
  tk::image before = tk::image_read((dir + "/before-window-1.png").c_str());
  tk::image after = tk::image_read((dir + "/after-window-1.png").c_str());
  ASSERT_TRUE(before && after) << r.err;
  // Only the low 24 bits of each pixel are kept, so any top byte plays no part in the comparison.
  auto px = [](tk::image im, int x, int y) { return tk::image_get_pixel(im, x, y) & 0xFFFFFF; };
  // (200, 150) lies clear of both buttons before and after the resize, so it gives the background
  // colour.
  const uint32_t ground = px(before, 200, 150);
  struct point { int x, y; const char* what; };
  // Both points lie outside the 400 x 300 client area's buttons before the resize; after the
  // window grows by 100 in each direction, the buttons move with their edges and cover them.
  for (const point& q : {point{395, 25, "right edge"}, point{60, 295, "bottom edge"}}) {
    EXPECT_EQ(px(before, q.x, q.y), ground) << q.what << " before the resize";
    EXPECT_NE(px(after, q.x, q.y), ground) << q.what << " after the resize";
  }
  EXPECT_EQ(px(after, 495, 25), ground) << "the right button ends 10 pixels from the side";
  EXPECT_EQ(px(after, 60, 395), ground) << "the bottom button ends 10 pixels from the bottom";
  tk::image_destroy(before);
  tk::image_destroy(after);
}

// ---------------------------------------------------------------- bad input

TEST(Controls, BadTypesAttributesAndMethods) {
  program p = window_program();
  // Each refused type still uses an id, so c1 below gets 104 and c2 gets 105 (the "sensget#"
  // report shows 105).
  for (int t : {11, 24, -1}) p.obj("type" + std::to_string(t), 0, "o", "control type", {2, (double)t});
  // A control whose type is refused keeps its id (101 ... 103 here).
  // Before its type a control ignores the type's attributes (and takes no values).
  p.obj("untyped", 0, "c1", "state|text|name", {2}, "kept").obj("untypedget", 3, "c1", "state|name");
  p.obj("showuntyped", 4, "c1", "");
  p.obj("push", 0, "c2", "control type|rectangle", {2, 12, 10, 110, 40, 10}).obj("pushshow", 4, "c2", "");
  const char* const not_for_push[] = {"title", "list", "selection mode", "button group", "visible",
                                      "fore color", "font name", "exit char", "position"};
  // Every one of these attributes is refused for a push button with -11223.
  for (const char* a : not_for_push) p.obj(std::string("no ") + a, 2, "c2", a, {1}, "x");
  p.obj("icons", 2, "c2", "up icon|down icon|default", {1}).obj("iconsget", 3, "c2", "up icon|default|button group");
  p.obj("kind", 2, "c2", "type", {0}).obj("samekind", 2, "c2", "type", {2});
  // Changing the control type fails, while setting the type it already has succeeds; the same
  // holds for the "type" attribute with 2.
  p.obj("retype", 2, "c2", "control type", {14}).obj("sametype", 2, "c2", "control type", {12});
  // A rectangle of zero width is refused with -11271; one with its sides swapped is accepted and
  // reads back ordered as 10 110 40 10.
  p.obj("equal", 2, "c2", "rectangle", {10, 10, 50, 20}).obj("swapped", 2, "c2", "rectangle", {110, 10, 10, 40});
  p.obj("rectget", 3, "c2", "rectangle");
  p.obj("insensitive", 2, "c2", "sensitive", {0}).obj("sensget", 3, "c2", "sensitive|visible|cid");
  p.obj("method8", 8, "c2", "").obj("method13", 13, "c2", "");
  p.obj("edit", 0, "c3", "control type|rectangle|text", {2, 17, 150, 350, 35, 10}, "copied");
  p.obj("editstate", 2, "c3", "state", {1}).obj("editsel", 3, "c3", "selection");
  p.obj("hiddenselect", 7, "c3", "");
  p.obj("copy", 1, "c3", "").obj("copyget", 3, "#107", "text|control type|visible|cid");
  p.obj("static", 0, "c4", "control type", {2, 18}).obj("staticget", 3, "c4", "sensitive");
  // The freed id 105 is handed to the next control created, which "reused" reports.
  p.obj("free", 6, "c2", "").obj("freed", 3, "c2", "control type").obj("again", 0, "c5", "", {2});
  p.op("CALL say, \"reused\", c5");
  // Three values are too few for text and rectangle, so the call fails with -11273, yet the text
  // string "t" is what c3 reads back afterwards.
  p.obj("novalues", 2, "c3", "text|rectangle", {1, 2, 3}, "t").obj("textkept", 3, "c3", "text");
  // The controls of a closed window go with it, shown or not.
  p.obj("w2", 0, "w2", "visible", {1, 1}).obj("w2show", 4, "w2", "").obj("w2select", 7, "w2", "", {1});
  p.obj("inw2", 0, "c6", "control type", {2, 12}).obj("shownw2", 0, "c7", "control type", {2, 14});
  p.obj("showc7", 4, "c7", "").obj("w2free", 6, "w2", "");
  p.obj("goneunshown", 3, "c6", "control type").obj("goneshown", 3, "c7", "control type");
  run_result r = run_scripted(p, "close\n");
  for (int t : {11, 24, -1}) EXPECT_EQ(got(r, "type" + std::to_string(t)), "-11257") << t;
  for (const char* a : not_for_push) EXPECT_EQ(got(r, std::string("no ") + a), "-11223") << a;
  check(r, {{"untyped", "0"}, {"untypedget#", ""}, {"untypedget$", "kept"}, {"showuntyped", "-11257"},
            {"icons", "0"}, {"iconsget#", "1 0"}, {"kind", "-11223"}, {"samekind", "0"},
            {"retype", "-11223"}, {"sametype", "0"}, {"equal", "-11271"}, {"swapped", "0"},
            {"rectget#", "10 110 40 10"}, {"insensitive", "0"}, {"sensget#", "0 1 105"},
            {"method8", "-11238"}, {"method13", "-11238"}, {"editstate", "-11223"}, {"editsel", "-11223"},
            {"hiddenselect", "0"}, {"copy#", "107"}, {"copyget$", "copied"}, {"copyget#", "17 0 107"},
            {"staticget#", "0"}, {"free", "0"}, {"freed", "-11221"}, {"reused", "105"},
            {"novalues", "-11273"}, {"textkept$", "t"}, {"w2select", "0"}, {"inw2", "0"},
            {"w2free", "0"}, {"goneunshown", "-11221"}, {"goneshown", "-11221"}});
}

// ---------------------------------------------------------------- one of each

TEST(Controls, SnapshotOfEveryControlType) {
  program p = window_program();
  struct one { int type; std::vector<double> rect; const char* attrs; std::vector<double> more; const char* strs; };
  // One row per control type from 12 to 22: its rectangle, its extra attributes, their values, and
  // the strings they take.
  const one all[] = {
      {12, {10, 110, 40, 10}, "text|default", {1}, "Push"},
      {13, {10, 110, 70, 45}, "text|state", {1}, "Radio"},
      {14, {10, 110, 100, 75}, "text|state", {1}, "Check"},
      {15, {10, 190, 290, 270}, "position", {40}, ""},
      {16, {370, 390, 290, 10}, "position", {20}, ""},
      {17, {150, 350, 35, 10}, "text", {}, "Edit field"},
      {18, {150, 350, 60, 40}, "text|text justify", {1}, "Static text"},
      {19, {150, 250, 160, 70}, "list|selection", {3, 1, 1}, "alpha|beta|gamma"},
      {20, {260, 350, 95, 70}, "list|selection", {2, 1}, "red|green"},
      {21, {260, 350, 130, 105}, "list|text", {2}, "one|two|typed"},
      {22, {10, 140, 260, 110}, "title", {}, "Group box"},
  };
  for (const one& c : all) {
    // Values are laid out as the leading 2, the type, the four rectangle sides and then the extra
    // attribute values, matching the attribute list built below.
    std::vector<double> v = {2, (double)c.type};
    v.insert(v.end(), c.rect.begin(), c.rect.end());
    v.insert(v.end(), c.more.begin(), c.more.end());
    std::string label = "t" + std::to_string(c.type);
    p.obj(label, 0, "o", std::string("control type|rectangle|") + c.attrs, v, c.strs);
    p.obj(label + "show", 4, "o", "");
  }
  p.op("CALL events");
  const char* keep = getenv("KORVIN_TEST_ARTEFACTS");
  // A set, non-empty KORVIN_TEST_ARTEFACTS keeps the snapshot in that folder; otherwise it goes to
  // a fresh temporary one.
  std::string dir = keep && *keep ? keep : temp_dir();
  run_result r = run_scripted(p, "snapshot controls\nclose\n", {"KORVIN_SNAPSHOT_DIR=" + dir});
  for (const one& c : all) {
    EXPECT_EQ(got(r, "t" + std::to_string(c.type)), "0") << c.type;
    EXPECT_EQ(got(r, "t" + std::to_string(c.type) + "show"), "0") << c.type;
  }
  std::string png = read_file(dir + "/controls-window-1.png");
  ASSERT_GT(png.size(), 1000u);
  // Bytes 1 to 3 of a PNG file's signature spell "PNG".
  EXPECT_EQ(png.substr(1, 3), "PNG");
}

}  // namespace
