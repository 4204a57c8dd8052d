// Programs that use the object call on windows and the drawing and colour built-ins,
// run through the machine on the offscreen platform. Pixels are checked through
// READ_PIXEL (the backing pixmap) and through the window snapshots written at the end
// of the run (the window itself).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/object_program.h"
#include "support/test_support.h"
#include "toolkit/toolkit.h"

namespace {

// The font measures of the default window: char width, line height, ascent, descent.
struct metrics { int W, H, A, D, L; };
metrics default_metrics() {
  program p;
  for (int s : {1, 2, 4, 5}) {
    p.op("BUILTIN TEXT_METRIC, #0, #" + std::to_string(s) + ", \"\", k");
    p.op("CALL say, \"m" + std::to_string(s) + "\", k");
  }
  run_result r = run(p);
  metrics m{std::stoi(reported(r.err, "m1")), std::stoi(reported(r.err, "m2")), std::stoi(reported(r.err, "m4")),
            std::stoi(reported(r.err, "m5")), 0};
  m.L = m.H - m.A - m.D;
  return m;
}

// "C R G B" of a probed pixel.
std::string px(const run_result& r, int x, int y) {
  return reported(r.err, "px " + std::to_string(x) + " " + std::to_string(y));
}

// ---------------------------------------------------------------- object call

TEST(ObjectCall, IdsAreGivenOutLowestFreeFirstAndReused) {
  program p;
  p.obj("c1", 0, "w", "", {1}).op("CALL say, \"w\", w");
  p.obj("c2", 0, "w2", "", {1}).op("CALL say, \"w2\", w2");
  // A window never shown is freed at once: its number comes back at the next CREATE.
  p.obj("free1", 6, "w", "").obj("gone", 3, "w", "title");
  p.obj("c3", 0, "w", "", {1}).op("CALL say, \"again\", w");
  p.obj("beyond", 3, "#5", "title").obj("negative", 3, "#-1", "title");
  // CREATE types: unknown types give out no id (the other kinds are tested with their
  // own tests).
  for (int t : {3, 6, -1}) p.obj("type" + std::to_string(t), 0, "o", "", {(double)t});
  p.op("CALL say, \"o\", o");
  p.obj("range", 3, "#20000", "title").obj("object", 3, "#101", "title").obj("id100", 3, "#100", "type");
  p.obj("menu", 2, "#10001", "text").obj("group", 3, "#15001", "group");
  p.obj("method9", 9, "#101", "").obj("menu7", 7, "#10005", "").obj("nocreate", 0, "o", "");
  run_result r = run(p);
  EXPECT_EQ(reported(r.err, "w"), "1");
  EXPECT_EQ(reported(r.err, "w2"), "2");
  EXPECT_EQ(reported(r.err, "free1"), "0");
  EXPECT_EQ(reported(r.err, "gone"), "-11221");
  EXPECT_EQ(reported(r.err, "again"), "1");
  EXPECT_EQ(reported(r.err, "beyond"), "-11220");
  EXPECT_EQ(reported(r.err, "negative"), "-11220");
  for (const char* t : {"type6", "type-1"})
    EXPECT_EQ(reported(r.err, t), "-11240") << t;
  EXPECT_EQ(reported(r.err, "type3"), "-11273");   // a menu item needs its kind and place
  EXPECT_EQ(reported(r.err, "o"), "0");
  EXPECT_EQ(reported(r.err, "range"), "-11236");
  EXPECT_EQ(reported(r.err, "object"), "-11220");
  EXPECT_EQ(reported(r.err, "id100"), "-11220");
  EXPECT_EQ(reported(r.err, "menu"), "-11220");
  EXPECT_EQ(reported(r.err, "group"), "-11220");
  EXPECT_EQ(reported(r.err, "method9"), "-11238");
  EXPECT_EQ(reported(r.err, "menu7"), "-11220");
  EXPECT_EQ(reported(r.err, "nocreate"), "-11273");
}

TEST(ObjectCall, AllNinetyNineWindowNumbersThenTooMany) {
  program p;
  p.values({1});
  p.op("top: FOR k, #1, #99, #1, done").op("BUILTIN OBJECT, #0, w, \"\", vs, vals").op("NEXT top");
  p.op("done: CALL say, \"last\", w");
  p.obj("full", 0, "w2", "", {1});
  run_result r = run(p);
  EXPECT_EQ(reported(r.err, "last"), "99");
  EXPECT_EQ(reported(r.err, "full"), "-13004");
}

TEST(ObjectCall, AttributeNamesAndValueLists) {
  program p;
  p.obj("create", 0, "w", "Title|Name", {1}, "hello|x");
  p.obj("get", 3, "w", "title|name|type");
  p.obj("partial", 2, "w", "color");
  p.obj("empty", 2, "w", "title|", {}, "a|b");
  p.obj("three", 2, "w", "title|rectangle", {10, 20, 30}, "kept");
  p.obj("kept", 3, "w", "title");
  p.obj("rect", 2, "w", "rectangle", {100, 300, 250, 50});
  p.obj("getrect", 3, "w", "rectangle|name");
  p.obj("equal", 2, "w", "rectangle", {10, 9, 50, 20});
  p.obj("style", 2, "w", "font style", {}, "Bold and ITALIC");
  p.obj("getstyle", 3, "w", "font style");
  p.obj("plain", 2, "w", "font style", {}, "heavy");
  p.obj("size0", 2, "w", "font size", {0});
  p.obj("pen3", 2, "w", "pen pattern", {3}).obj("brush9", 2, "w", "brush pattern", {9});
  p.obj("type4", 2, "w", "type", {4}).obj("help", 2, "w", "help topic", {}, "x");
  p.obj("metrics", 2, "w", "font metrics", {1});
  p.obj("visible", 3, "w", "visible");
  p.obj("world", 2, "w", "user rectangle", {0.25, 1.5, -2, 3.75});
  p.obj("getworld", 3, "w", "user rectangle");
  p.obj("parent", 2, "w", "parent", {150});
  p.obj("select", 7, "w", "").obj("scroll", 13, "w", "", {0, 1, 2, 3, 4, 5});
  p.obj("method", 19, "w", "");
  // OBJECT_ARRAYS: names as given, no delimiters.
  p.op("BUILTIN 81, names, \"\\x00\\x00\\x00\\x01\\x00\\x00\\x00\\x02\"");
  p.op("STR_ELEM1 names, #1, e").op("MOVE_STR \"title\", e").op("STR_ELEM1 names, #2, e").op("MOVE_STR \"name\", e");
  p.op("BUILTIN 81, svals, \"\\x00\\x00\\x00\\x01\\x00\\x00\\x00\\x01\"");
  p.values({}).op("CALL obj_arrays, #3, \"arrays\", w");
  p.op("STR_ELEM1 svals, #2, e").op("CALL say_text, \"arrays2\", e");
  p.op("STR_ELEM1 names, #1, e").op("MOVE_STR \"Title\", e").op("CALL obj_arrays, #3, \"upper\", w");
  run_result r = run(p);
  EXPECT_EQ(reported(r.err, "create"), "0");
  EXPECT_EQ(reported(r.err, "get"), "0");
  EXPECT_EQ(reported(r.err, "get$"), "hello|x");
  EXPECT_EQ(reported(r.err, "get#"), "1");
  EXPECT_EQ(reported(r.err, "partial"), "-11225");
  EXPECT_EQ(reported(r.err, "empty"), "-11225");
  EXPECT_EQ(reported(r.err, "three"), "-11273");
  EXPECT_EQ(reported(r.err, "kept$"), "kept");   // the attribute before the error took effect
  EXPECT_EQ(reported(r.err, "getrect#"), "100 300 250 50");
  EXPECT_EQ(reported(r.err, "getrect$"), "x");
  EXPECT_EQ(reported(r.err, "equal"), "-11271");
  EXPECT_EQ(reported(r.err, "getstyle$"), "italic bold");
  EXPECT_EQ(reported(r.err, "getstyle#"), "3");
  EXPECT_EQ(reported(r.err, "plain"), "-11227");
  EXPECT_EQ(reported(r.err, "size0"), "-11228");
  EXPECT_EQ(reported(r.err, "pen3"), "-11266");
  EXPECT_EQ(reported(r.err, "brush9"), "-11265");
  EXPECT_EQ(reported(r.err, "type4"), "-11259");
  EXPECT_EQ(reported(r.err, "help"), "-11223");
  EXPECT_EQ(reported(r.err, "metrics"), "-11223");
  EXPECT_EQ(reported(r.err, "visible#"), "0");
  EXPECT_EQ(reported(r.err, "getworld#"), "#3FD0000000000000 #3FF8000000000000 -2 #400E000000000000");
  EXPECT_EQ(reported(r.err, "parent"), "-11220");
  EXPECT_EQ(reported(r.err, "select"), "-11273");
  EXPECT_EQ(reported(r.err, "scroll"), "-11273");
  EXPECT_EQ(reported(r.err, "method"), "-11237");
  EXPECT_EQ(reported(r.err, "arrays"), "0");
  EXPECT_EQ(reported(r.err, "arrays2"), "x");
  EXPECT_EQ(reported(r.err, "upper"), "-11225");
}

// ---------------------------------------------------------------- windows

TEST(Windows, ShowHideSelectScrollBarsAndFree) {
  program p;
  p.obj("create", 0, "w", "visible|vscroll|position vertical", {1, 0, 1, 500});
  p.obj("select0", 7, "w", "", {1});
  p.obj("show1", 4, "w", "").obj("vis1", 3, "w", "visible");
  p.obj("show2", 4, "w", "").obj("vis2", 3, "w", "visible");
  p.obj("pos", 3, "w", "position vertical|id");
  p.obj("start", 2, "w", "end range vertical|start range vertical", {20, 50});
  p.obj("range", 3, "w", "start range vertical|end range vertical|position vertical");
  p.obj("late", 2, "w", "close box|title", {1}, "late title");
  p.obj("fixed", 3, "w", "close box|title");
  p.obj("hide", 5, "w", "").obj("vis3", 3, "w", "visible");
  p.obj("front", 7, "w", "", {2}).obj("current", 7, "w", "", {1});
  p.op("BUILTIN CONTROL_STRING, \"aaw\", \"\", k").op("CALL say, \"aaw\", k");
  // END_HANDLER with no handler run in progress changes nothing.
  p.obj("end", 99, "#0", "");
  p.op("BUILTIN CONTROL_STRING, \"aaw\", \"\", k").op("CALL say, \"aaw2\", k");
  p.obj("free0", 6, "#0", "").obj("vis0", 3, "#0", "visible|title");
  p.obj("free", 6, "w", "").obj("freed", 3, "w", "title");
  p.obj("reuse", 0, "w2", "", {1}).op("CALL say, \"w2\", w2");
  p.obj("size", 3, "w2", "rectangle");
  p.obj("parentless", 2, "w2", "type|parent", {7, 5}).obj("noparent", 4, "w2", "");
  run_result r = run(p);
  EXPECT_EQ(reported(r.err, "create"), "0");
  EXPECT_EQ(reported(r.err, "select0"), "-11264");
  EXPECT_EQ(reported(r.err, "vis1#"), "0");   // made invisible: shown_state 2
  EXPECT_EQ(reported(r.err, "vis2#"), "1");
  EXPECT_EQ(reported(r.err, "pos#").substr(0, 3), "99 ");
  EXPECT_NE(reported(r.err, "pos#"), "99 0");
  EXPECT_EQ(reported(r.err, "range#"), "50 50 50");
  EXPECT_EQ(reported(r.err, "fixed#"), "0");
  EXPECT_EQ(reported(r.err, "fixed$"), "late title");
  EXPECT_EQ(reported(r.err, "vis3#"), "0");
  EXPECT_EQ(reported(r.err, "front"), "-11264");
  EXPECT_EQ(reported(r.err, "current"), "0");
  EXPECT_EQ(reported(r.err, "aaw"), "1");
  EXPECT_EQ(reported(r.err, "aaw2"), "1");
  EXPECT_EQ(reported(r.err, "vis0"), "0");
  EXPECT_EQ(reported(r.err, "vis0#"), "0");
  EXPECT_EQ(reported(r.err, "vis0$"), "Korvin Crest Edition");
  EXPECT_EQ(reported(r.err, "freed"), "-11221");
  EXPECT_EQ(reported(r.err, "w2"), "1");
  EXPECT_EQ(reported(r.err, "noparent"), "-11239");
}

// The default window appears with the first output, not with a whole-window clear.
TEST(Windows, DefaultWindowShownByFirstOutput) {
  program p;
  p.op("BUILTIN ASK_PIXELS, x, y, k, k, k, k").op("SUB x, #1, x").op("SUB y, #1, y");
  p.op("BUILTIN FILL_RECT, #0, #0, x, y, #15").obj("clear", 3, "o", "visible");
  p.op("BUILTIN FILL_RECT, #1, #1, #5, #5, #15").obj("fill", 3, "o", "visible");
  run_result r = run(p);
  EXPECT_EQ(reported(r.err, "clear#"), "0");
  EXPECT_EQ(reported(r.err, "fill#"), "1");
}

// Sizes and geometry: absurd rectangles are clamped, a new window in a reused slot
// starts with no client size, a shown window reports the rectangle it was given,
// a resize is seen once by WAS_RESIZED.
TEST(Windows, RectanglesSizesAndResize) {
  program p;
  p.obj("create", 0, "w", "rectangle|visible", {1, 100, 499, 399, 150, 1});
  p.obj("show", 4, "w", "").obj("shown", 3, "w", "rectangle");
  p.obj("select", 7, "w", "", {1});
  p.op("BUILTIN ASK_PIXELS, x, y, k, k, k, k").op("CALL say, \"cw\", x").op("CALL say, \"ch\", y");
  p.obj("resize", 2, "w", "rectangle", {100, 299, 299, 150});
  p.obj("front", 7, "w", "", {2});
  p.op("BUILTIN WAS_RESIZED, k").op("CALL say, \"resized\", k");
  p.op("BUILTIN WAS_RESIZED, k").op("CALL say, \"again\", k");
  p.obj("free", 6, "w", "").obj("recreate", 0, "w", "screen", {1, 0, 1, 0, 1});
  p.obj("screen", 3, "w", "screen");
  p.obj("huge", 2, "w", "rectangle", {-100000, 100000, 100000, -100000});
  p.obj("hugeget", 3, "w", "rectangle");
  p.obj("hugeshow", 4, "w", "");
  p.obj("swap", 2, "w", "rectangle", {300, 100, 50, 250}).obj("swapget", 3, "w", "rectangle");
  run_result r = run(p);
  EXPECT_EQ(reported(r.err, "shown#"), "100 499 399 150");
  EXPECT_EQ(reported(r.err, "cw"), "400");
  EXPECT_EQ(reported(r.err, "ch"), "250");
  EXPECT_EQ(reported(r.err, "resized"), "1");
  EXPECT_EQ(reported(r.err, "again"), "0");
  EXPECT_EQ(reported(r.err, "screen#"), "0 -1 0 1");   // client size 0 until shown
  EXPECT_EQ(reported(r.err, "huge"), "0");
  EXPECT_EQ(reported(r.err, "hugeget#"), "-32768 -28673 -28673 -32768");
  EXPECT_EQ(reported(r.err, "hugeshow"), "0");
  EXPECT_EQ(reported(r.err, "swapget#"), "101 299 249 51");
}

// The font measures of a window; a window number that names no window is refused.
TEST(Windows, TextMetricAndFonts) {
  program p;
  for (int s : {0, 1, 3})
    p.op("BUILTIN TEXT_METRIC, #-1, #" + std::to_string(s) + ", \"W\", k").op("CALL say, \"sel" + std::to_string(s) + "\", k");
  p.attempt("beyond", "BUILTIN TEXT_METRIC, #50, #1, \"\", k");
  p.obj("create", 0, "w", "font size|font name", {1, 20}, "helvetica");
  p.obj("free", 6, "w", "");
  p.attempt("freed", "BUILTIN TEXT_METRIC, w, #1, \"\", k");
  p.obj("fm", 3, "#0", "font metrics|font size|font name");
  run_result r = run(p);
  EXPECT_EQ(reported(r.err, "sel0"), reported(r.err, "sel1"));
  EXPECT_EQ(reported(r.err, "sel3"), "10");
  EXPECT_EQ(reported(r.err, "beyond"), "-11220");
  EXPECT_EQ(reported(r.err, "freed"), "-11221");
  std::string fm = reported(r.err, "fm#");
  EXPECT_EQ(fm.substr(fm.size() - 5), " 1 10") << fm;
  EXPECT_EQ(reported(r.err, "fm$"), "Courier New");
}

// A change of background colour on a shown window runs the image's window-refresh
// routine (slot 445) with that window current; its END_HANDLER makes the previous
// window current again.
TEST(Windows, RefreshRoutineRunsAfterAColourChange) {
  program p;
  p.obj("create", 0, "w", "visible", {1, 1}).obj("show", 4, "w", "");
  p.obj("select", 7, "#0", "", {1});
  p.obj("back", 2, "w", "background color", {4});
  p.op("BUILTIN CONTROL_STRING, \"aaw\", \"\", k").op("CALL say, \"after\", k");
  std::string src = p.source() +
                    ".routine refresh\n  .implements 445\n  .num n, k\n  .str v\n  .numarr a(1:1)\n"
                    "    BUILTIN CONTROL_STRING, \"aaw\", \"\", k\n    CALL say, \"refresh\", k\n"
                    "    BUILTIN OBJECT, #99, n, \"\", v, a\n    END_ROUTINE\n.end\n";
  run_result r = run_program(src);
  EXPECT_EQ(reported(r.err, "refresh"), "1");
  EXPECT_EQ(reported(r.err, "after"), "0");
}

// ---------------------------------------------------------------- pixels

struct pixel_case { int x, y; const char* color; };

// Checks each case through READ_PIXEL and through the window's snapshot.
void expect_pixels(const run_result& r, const std::string& snap, const std::vector<pixel_case>& cases) {
  tk::image im = tk::image_read(snap.c_str());
  ASSERT_NE(im, nullptr) << snap;
  for (const pixel_case& c : cases) {
    std::string v = px(r, c.x, c.y);
    EXPECT_EQ(v.substr(0, v.find(' ')), c.color) << c.x << "," << c.y;
    unsigned rr = 0, g = 0, b = 0;
    sscanf(v.c_str(), "%*d %u %u %u", &rr, &g, &b);
    EXPECT_EQ(tk::image_get_pixel(im, c.x, c.y) & 0xFFFFFF, rr << 16 | g << 8 | b) << c.x << "," << c.y;
  }
  tk::image_destroy(im);
}

run_result run_snap(program& p, std::vector<pixel_case> cases, std::string* snap) {
  for (const pixel_case& c : cases) p.probe(c.x, c.y);
  std::string dir = temp_dir();
  *snap = dir + "/window-0.png";
  return run(p, {"KORVIN_SNAPSHOT_DIR=" + dir});
}

TEST(Drawing, LineEndPointsRectangleCornersClipPointsEllipseFlood) {
  program p;
  struct line { int x1, y1, x2, y2; };
  // Horizontal, vertical, slopes 0.5, -0.5, 2, -2, 1 and a single point.
  std::vector<line> lines = {{10, 10, 20, 10}, {30, 10, 30, 20}, {40, 10, 50, 15}, {60, 15, 70, 10},
                             {80, 10, 85, 20}, {90, 20, 95, 10}, {100, 10, 110, 20}, {5, 5, 5, 5}};
  for (const line& l : lines)
    p.op("BUILTIN DRAW_LINE, #" + std::to_string(l.x1) + ", #" + std::to_string(l.y1) + ", #" +
         std::to_string(l.x2) + ", #" + std::to_string(l.y2) + ", #0");
  p.op("BUILTIN FILL_RECT, #30, #40, #35, #45, #4");
  p.op("BUILTIN SET_COLOR, #1, #2").op("BUILTIN FILL_RECT, #40, #40, #45, #45, #-99");
  p.op("BUILTIN SET_COLOR, #1, #-1");
  p.op("BUILTIN SET_CLIP, #100, #110, #100, #110").op("BUILTIN FILL_RECT, #90, #90, #120, #120, #1");
  p.op("BUILTIN SET_CLIP, #0, #2000, #0, #2000");
  // Points, polyline, polygon outline, unknown type.
  p.values({50, 200, 52, 200, 99}).op("BUILTIN DRAW_POINTS, #0, vals");
  p.values({60, 200, 70, 200}).op("BUILTIN DRAW_POINTS, #1, vals");
  p.values({80, 200, 90, 200, 90, 210}).op("BUILTIN DRAW_POINTS, #2, vals");
  p.values({100, 200, 110, 200}).op("BUILTIN DRAW_POINTS, #3, vals");
  p.op("BUILTIN DRAW_ELLIPSE, #200, #200, #240, #220, #200, #200, #220, #230, #0");
  p.attempt("degenerate", "BUILTIN DRAW_ELLIPSE, #10, #10, #10, #20, #0, #0, #50, #50, #0");
  // Flood: a black frame around white, filled green from inside, bounded by the rectangle.
  p.op("BUILTIN FILL_RECT, #280, #280, #320, #320, #0").op("BUILTIN FILL_RECT, #281, #281, #319, #319, #15");
  p.op("BUILTIN FLOOD_FILL, #300, #300, #290, #290, #310, #310, #2");
  std::string snap;
  std::vector<pixel_case> cases = {
      {20, 10, "0"}, {21, 10, "15"}, {30, 20, "0"}, {30, 21, "15"}, {50, 15, "0"}, {51, 16, "15"},
      {70, 10, "0"}, {71, 10, "15"}, {85, 20, "0"}, {85, 21, "15"}, {95, 10, "0"}, {95, 9, "15"},
      {110, 20, "0"}, {111, 21, "15"}, {5, 5, "0"}, {6, 5, "15"}, {5, 4, "15"},
      {30, 40, "4"}, {35, 45, "4"}, {36, 45, "15"}, {35, 46, "15"}, {29, 40, "15"},
      {40, 40, "2"}, {45, 45, "2"},
      {100, 100, "1"}, {110, 110, "1"}, {111, 110, "15"}, {99, 100, "15"}, {100, 99, "15"},
      {50, 200, "0"}, {51, 200, "15"}, {52, 200, "0"}, {60, 200, "0"}, {69, 200, "0"}, {70, 200, "15"},
      {85, 200, "0"}, {100, 200, "15"},
      {200, 210, "0"}, {239, 210, "15"}, {220, 210, "15"},
      {300, 300, "2"}, {309, 309, "2"}, {310, 310, "15"}, {289, 300, "15"}, {281, 281, "15"}, {280, 280, "0"},
  };
  run_result r = run_snap(p, cases, &snap);
  EXPECT_EQ(reported(r.err, "degenerate"), "-11271");
  expect_pixels(r, snap, cases);
}

// Coordinates at the ends of the integer range: the drawing built-ins widen before they
// add to them, and every coordinate that does not fit the toolkit's 16 bits is clamped,
// never wrapped (65536 would draw at 0). World and fraction conversions of 1e300 clamp
// too; a picture shown with its corner there draws nothing. (The sanitizer build checks
// that nothing overflows on the way.)
TEST(Drawing, CoordinatesBeyondTheRangeClampInsteadOfOverflowingOrWrapping) {
  program p;
  p.op("BUILTIN FILL_RECT, #300, #300, #2147483647, #2147483647, #4");
  p.op("BUILTIN FILL_RECT, #65536, #0, #65546, #10, #2");
  p.op("BUILTIN FILL_RECT, #0, #65536, #10, #65546, #2");
  p.op("BUILTIN SET_CLIP, #-2147483648, #2147483647, #-2147483648, #2147483647");
  p.op("BUILTIN FILL_RECT, #20, #20, #25, #25, #1");
  p.op("BUILTIN DRAW_LINE, #-2147483648, #50, #2147483647, #50, #0");
  p.op("BUILTIN DRAW_LINE, #70, #2147483647, #70, #2147483647, #0");
  p.op("BUILTIN CLEAR_CELLS, #2147483647, #2147483647, #2147483647, #2147483647");
  p.op("BUILTIN SCROLL_CELLS, #1, #1, #2, #2, #-2147483648");
  // a picture shown with its corner at the ends of the range, copied and combined
  p.op("BUILTIN KEEP_BOX, #0, #0, #3, #3, vs");
  for (const char* at : {"#-2147483648, #-2147483648", "#-2147483648, #10", "#10, #-2147483648",
                         "#2147483647, #2147483647", "#2147483647, #10"})
    for (const char* mode : {"#3", "#6"})
      p.op(std::string("BUILTIN SHOW_BOX, ") + at + ", #0, #0, #1000, #1000, vs, " + mode);
  p.obj("screen", 2, "#0", "screen", {-1e300, 1e300, -1e300, 1e300});
  p.obj("user", 2, "#0", "user rectangle", {0, 1, 0, 1});
  p.obj("wgraphic", 0, "o", "units|rectangle", {0, 1, 0, 1e300, -1e300, 1e300});
  p.obj("wscroll", 13, "#0", "", {1, 0, 0, 10, 10, 1e300, -1e300});
  p.obj("pscroll", 13, "#0", "", {0, 0, 0, 10, 10, 2147483647, -2147483648.0});
  std::string snap;
  std::vector<pixel_case> cases = {
      {310, 310, "4"}, {299, 310, "15"}, {5, 5, "15"}, {1, 1, "15"}, {22, 22, "1"}, {26, 26, "15"},
      {100, 50, "0"}, {100, 51, "15"},
  };
  run_result r = run_snap(p, cases, &snap);
  EXPECT_EQ(reported(r.err, "screen"), "0");
  EXPECT_EQ(reported(r.err, "wgraphic"), "0");
  EXPECT_EQ(reported(r.err, "pscroll"), "0");
  expect_pixels(r, snap, cases);
}

// The window method SCROLL moves a rectangle's contents; a positive dy moves them up.
TEST(Drawing, ScrollMethodAndImmuneOff) {
  program p;
  p.op("BUILTIN FILL_RECT, #10, #300, #19, #309, #4");
  p.obj("scroll", 13, "#0", "", {0, 0, 100, 400, 290, 0, 10});
  p.obj("create", 0, "w", "immune|visible", {1, 0, 1}).obj("show", 4, "w", "").obj("sel", 7, "w", "", {1});
  p.obj("immune", 3, "w", "immune");
  p.op("BUILTIN FILL_RECT, #5, #5, #9, #9, #2");
  p.probe(7, 7);
  p.obj("back", 7, "#0", "", {1});
  std::string snap;
  std::vector<pixel_case> cases = {{10, 290, "4"}, {19, 299, "4"}, {10, 300, "15"}, {10, 289, "15"}};
  run_result r = run_snap(p, cases, &snap);
  expect_pixels(r, snap, cases);
  EXPECT_EQ(reported(r.err, "scroll"), "0");
  EXPECT_EQ(reported(r.err, "immune#"), "0");
  EXPECT_EQ(px(r, 7, 7).substr(0, 2), "2 ");   // read from the window: no pixmap
}

// PLOT_TEXT: justify mod 4 places x (left edge, centre, right edge), div 4 places y
// (descender bottom, baseline, half height, top).
TEST(Drawing, PlotTextJustification) {
  struct just { int justify, x, y; };
  const just cases[] = {{0, 100, 100}, {2, 300, 100}, {12, 100, 200}, {1, 300, 200}};
  program p;
  for (const just& j : cases)
    p.op("BUILTIN PLOT_TEXT, #" + std::to_string(j.x) + ", #" + std::to_string(j.y) + ", #" +
         std::to_string(j.justify) + ", \"WWWgy\"");
  std::string dir = temp_dir();
  run_result r = run(p, {"KORVIN_SNAPSHOT_DIR=" + dir});
  tk::image im = tk::image_read((dir + "/window-0.png").c_str());
  ASSERT_NE(im, nullptr);
  for (const just& j : cases) {
    // The dark pixels within 60 pixels of the anchor.
    int minx = 99999, maxx = -1, miny = 99999, maxy = -1;
    for (int y = j.y - 40; y <= j.y + 40; ++y)
      for (int x = j.x - 80; x <= j.x + 80; ++x)
        if ((tk::image_get_pixel(im, x, y) & 0xFFFFFF) != 0xFFFFFF) {
          minx = std::min(minx, x), maxx = std::max(maxx, x), miny = std::min(miny, y), maxy = std::max(maxy, y);
        }
    SCOPED_TRACE(j.justify);
    ASSERT_GE(maxx, 0);
    switch (j.justify % 4) {
      case 0: EXPECT_GE(minx, j.x); break;
      case 1: EXPECT_LE(std::abs((minx + maxx) / 2 - j.x), 3); break;
      case 2: EXPECT_LT(maxx, j.x); break;
    }
    if (j.justify / 4 == 0) {
      EXPECT_LE(maxy, j.y);
    } else if (j.justify / 4 == 3) {
      EXPECT_GE(miny, j.y);
    }
  }
  tk::image_destroy(im);
}

// CLEAR_CELLS and SCROLL_CELLS act on the block top = r1*H - A - L, left = (c1-1)*W,
// bottom = r2*H + D, right = c2*W (bottom and right exclusive).
TEST(Drawing, CellBlocksClearAndScroll) {
  metrics m = default_metrics();
  program p;
  p.op("BUILTIN FILL_RECT, #0, #0, #400, #300, #4");
  p.op("BUILTIN CLEAR_CELLS, #2, #2, #3, #4");
  int top = 2 * m.H - m.A - m.L, left = m.W, bottom = 3 * m.H + m.D, right = 4 * m.W;
  // Second block: a green stripe one line below its top, scrolled up by one line.
  int t2 = 8 * m.H - m.A - m.L, b2 = 10 * m.H + m.D, l2 = 0, r2 = 5 * m.W;
  p.op("BUILTIN FILL_RECT, #0, #" + std::to_string(t2 + m.H) + ", #" + std::to_string(r2 + 20) + ", #" +
       std::to_string(t2 + m.H + 1) + ", #2");
  p.op("BUILTIN SCROLL_CELLS, #8, #1, #10, #5, #1");
  std::string snap;
  std::vector<pixel_case> cases = {
      {left, top, "15"}, {right - 1, bottom - 1, "15"}, {left - 1, top, "4"}, {left, top - 1, "4"},
      {right, bottom - 1, "4"}, {right - 1, bottom, "4"},
      {l2 + 1, t2, "2"}, {l2 + 1, t2 + 1, "2"}, {r2 + 5, t2 + m.H, "2"}, {l2 + 1, t2 + m.H, "4"},
  };
  (void)b2;
  run_result r = run_snap(p, cases, &snap);
  expect_pixels(r, snap, cases);
}

// ---------------------------------------------------------------- colours

struct display_case { int type; const char* max; const char* c14; const char* c15; const char* neg3; };

TEST(Colours, EveryDisplayType) {
  const display_case cases[] = {
      // A two-colour display snaps (170, 0, 0) to black.
      {0, "1", "0 0 0", "0 0 0", "0"},          {1, "15", "255 255 255", "0 0 0", "170"},
      {2, "255", "255 255 0", "255 255 255", "170"}, {3, "15", "255 255 255", "0 0 0", "170"},
      {4, "255", "255 255 0", "255 255 255", "170"}, {5, "255", "255 255 0", "255 255 255", "170"},
  };
  for (const display_case& c : cases) {
    program p;
    p.op("BUILTIN MAX_COLOR, k").op("CALL say, \"max\", k");
    for (int n : {14, 15}) {
      p.op("BUILTIN COLOR_MIX, #-1, #" + std::to_string(n) + ", x, y, z");
      p.op("CALL say, \"r" + std::to_string(n) + "\", x").op("CALL say, \"g" + std::to_string(n) + "\", y");
      p.op("CALL say, \"b" + std::to_string(n) + "\", z");
    }
    p.op("BUILTIN COLOR_MIX, #-2, #3, x, y, z").op("CALL say, \"neg3\", x");
    p.op("BUILTIN FILL_RECT, #10, #10, #20, #20, #1").probe(15, 15);
    p.op("BUILTIN ASK_COLOR_MODE, x, y").op("CALL say, \"mode\", x");
    run_result r = run(p, {"KORVIN_DISPLAY_TYPE=" + std::to_string(c.type)});
    SCOPED_TRACE(c.type);
    EXPECT_EQ(reported(r.err, "max"), c.max);
    auto rgb = [&](int n) {
      std::string s = std::to_string(n);
      return reported(r.err, "r" + s) + " " + reported(r.err, "g" + s) + " " + reported(r.err, "b" + s);
    };
    EXPECT_EQ(rgb(14), c.c14);
    EXPECT_EQ(rgb(15), c.c15);
    EXPECT_EQ(reported(r.err, "neg3"), c.neg3);
    EXPECT_EQ(reported(r.err, "mode"), "1");
    // Colour 1 reads back as itself.
    std::string v = px(r, 15, 15);
    EXPECT_EQ(v.substr(0, v.find(' ')), "1");
  }
}

// COLOR_MIX op 1 changes an entry; READ_PIXEL mode 1 gives components only, mode 2
// nothing; a pixel outside the window gives -1 components.
TEST(Colours, MixesAndPixelReads) {
  program p;
  p.op("BUILTIN COLOR_MIX, #1, #20, #10, #20, #30");
  p.op("BUILTIN FILL_RECT, #10, #10, #20, #20, #20");
  p.op("MOVE_NUM #7, k").op("BUILTIN READ_PIXEL, #1, #15, #15, k, x, y, z").op("CALL say, \"m1k\", k").op("CALL say, \"m1r\", x");
  p.op("MOVE_NUM #7, k").op("BUILTIN READ_PIXEL, #2, #15, #15, k, x, y, z").op("CALL say, \"m2\", k");
  p.op("BUILTIN READ_PIXEL, #0, #-5, #15, k, x, y, z").op("CALL say, \"out\", x");
  p.probe(15, 15);
  p.op("BUILTIN SET_COLOR_MODE, #2").op("BUILTIN COLOR_MIX, #-1, #20, x, y, z").op("CALL say, \"mode2\", x");
  run_result r = run(p);
  EXPECT_EQ(reported(r.err, "m1k"), "7");   // mode 1: no colour number
  EXPECT_EQ(reported(r.err, "m1r"), "10");
  EXPECT_EQ(reported(r.err, "m2"), "7");
  EXPECT_EQ(reported(r.err, "out"), "-1");
  EXPECT_EQ(px(r, 15, 15), "20 10 20 30");
  EXPECT_EQ(reported(r.err, "mode2"), "0");   // the 16-colour palette has no entry 20
}

}  // namespace
