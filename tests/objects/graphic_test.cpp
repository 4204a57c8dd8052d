// Graphic objects driven by programs through the object call: attributes and their
// errors, and what the objects look like in their windows after SHOW, SET, HIDE, a
// drawing primitive over them, a whole-window clear, a resize and FREE. Graphic
// objects are drawn into the window, not its backing pixmap, so pixels are read from
// the window snapshots written at the end of each run.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/object_program.h"
#include "support/test_support.h"
#include "toolkit/toolkit.h"

namespace {

// Colours by number: -2 white, -3 red, -4 green, -5 blue (the fixed negative colours).
constexpr uint32_t WHITE = 0xFFFFFF, RED = 0xAA0000, GREEN = 0x00AA00, BLUE = 0x0000AA;

// Creates a shown window with a 400 x 250 client area (screen left 100, top 150) and
// makes it current; its number is in w.
void open_window(program& p, const std::string& label) {
  p.obj(label, 0, "w", "rectangle|visible", {1, 100, 499, 399, 150, 1}).obj(label + "show", 4, "w", "");
  p.obj(label + "sel", 7, "w", "", {1});
}

// CREATE of a graphic object into o: attrs and values after the type 0.
void create(program& p, const std::string& label, const std::string& attrs, std::vector<double> nums,
            const std::string& strs = "") {
  nums.insert(nums.begin(), 0);
  p.obj(label, 0, "o", attrs, nums, strs);
}

// A filled rectangle object of one colour (pen and brush) into o, not shown.
void filled_rect(program& p, const std::string& label, int left, int right, int bottom, int top, int color) {
  create(p, label, "graphic type|rectangle|pen color|brush color",
         {2, (double)left, (double)right, (double)bottom, (double)top, (double)color, (double)color});
}

struct snap_case { int window, x, y; uint32_t rgb; const char* what; };

// Runs the program with snapshots and checks pixels of the windows' pictures.
run_result run_and_check(const program& p, const std::vector<snap_case>& cases) {
  std::string dir = temp_dir();
  run_result r = run(p, {"KORVIN_SNAPSHOT_DIR=" + dir});
  for (const snap_case& c : cases) {
    std::string path = dir + "/window-" + std::to_string(c.window) + ".png";
    tk::image im = tk::image_read(path.c_str());
    if (!im) {
      ADD_FAILURE() << "no snapshot " << path;
      continue;
    }
    EXPECT_EQ(tk::image_get_pixel(im, c.x, c.y) & 0xFFFFFF, c.rgb)
        << c.what << " at window " << c.window << " " << c.x << "," << c.y;
    tk::image_destroy(im);
  }
  return r;
}

// ---------------------------------------------------------------- attributes

TEST(GraphicObjects, AttributesDefaultsAndErrors) {
  program p;
  create(p, "create", "graphic type|rectangle", {2, 10, 50, 40, 20});
  p.op("CALL say, \"id\", o");
  p.obj("defaults", 3, "o",
        "type|graphic type|width|pen color|pen style|pen pattern|brush color|brush pattern|"
        "background color|drawmode|visible|sensitive|units|relative|rectangle");
  p.obj("swap", 2, "o", "rectangle", {50, 10, 20, 50}).obj("swapped", 3, "o", "rectangle");
  p.obj("equal", 2, "o", "rectangle", {10, 10, 50, 20});
  p.obj("gtype", 2, "o", "graphic type", {10});
  p.obj("pen", 2, "o", "pen pattern", {3}).obj("brush", 2, "o", "brush pattern", {9});
  p.obj("startx", 2, "o", "start x", {5}).obj("visible", 2, "o", "visible", {1});
  p.obj("kind", 2, "o", "type", {2}).obj("samekind", 2, "o", "type", {0});
  p.obj("name", 2, "o", "name|right relative|bottom relative", {1, 0}, "box");
  p.obj("named", 3, "o", "name|relative|right relative|bottom relative");
  // lines may be vertical; their rectangle is put in order like any other
  create(p, "line", "graphic type|rectangle", {1, 10, 10, 50, 20});
  p.obj("lineget", 3, "o", "rectangle");
  // polygon points give the rectangle around them and (-1, -1), (0, 0)
  create(p, "poly", "graphic type|points", {7, 3, 0, 0, 10, 0, 0, 10});
  p.op("MOVE_NUM o, x");
  p.obj("polyget", 3, "o", "rectangle|points");
  p.obj("fewpoints", 2, "o", "points", {2, 1, 1, 2});
  p.op("CALL say, \"polyid\", x").obj("copy", 1, "x", "");
  p.op("NUM_ELEM1 vals, #1, e").op("MOVE_NUM e, y").op("CALL say, \"copyid\", y");
  p.obj("copyget", 3, "y", "points|visible");
  // arcs, arrows, rounded rectangles keep their own shape attributes
  create(p, "arc", "graphic type|start x|start y|stop x|stop y", {3, 1, 2, 3, 4});
  p.obj("arcget", 3, "o", "start x|start y|stop x|stop y");
  p.obj("arcoval", 3, "o", "oval width");
  create(p, "arrow", "graphic type|end arrow", {5, 1});
  p.obj("arrowget", 3, "o", "start arrow|end arrow");
  create(p, "round", "graphic type|oval width|oval height", {6, 8, 6});
  p.obj("roundget", 3, "o", "oval width|oval height");
  create(p, "untyped", "points", {0});
  // methods graphic objects do not have
  p.obj("select", 7, "x", "").obj("update", 8, "x", "").obj("suspend", 20, "x", "");
  p.obj("free", 6, "x", "").obj("freed", 3, "x", "type");
  create(p, "again", "", {});
  p.op("CALL say, \"reused\", o");
  run_result r = run(p);
  EXPECT_EQ(reported(r.err, "create"), "0");
  EXPECT_EQ(reported(r.err, "id"), "101");
  EXPECT_EQ(reported(r.err, "defaults#"), "0 2 1 -1 0 2 -2 2 -2 0 0 1 0 0 10 50 40 20");
  EXPECT_EQ(reported(r.err, "swapped#"), "10 50 50 20");
  struct err_case { const char* label; const char* code; };
  const err_case errors[] = {
      {"equal", "-11271"}, {"gtype", "-11258"}, {"pen", "-11266"}, {"brush", "-11265"},
      {"startx", "-11223"}, {"visible", "-11223"}, {"kind", "-11223"}, {"samekind", "0"},
      {"fewpoints", "-11273"}, {"arcoval", "-11223"}, {"untyped", "-11223"}, {"select", "0"},
      {"update", "-11238"}, {"suspend", "-11229"}, {"free", "0"}, {"freed", "-11221"}, {"line", "0"},
  };
  for (const err_case& c : errors) EXPECT_EQ(reported(r.err, c.label), c.code) << c.label;
  EXPECT_EQ(reported(r.err, "named$"), "box");
  EXPECT_EQ(reported(r.err, "named#"), "1 1 0");
  EXPECT_EQ(reported(r.err, "lineget#"), "10 10 50 20");
  EXPECT_EQ(reported(r.err, "polyget#"), "-1 10 10 -1 3 0 0 10 0 0 10");
  EXPECT_EQ(reported(r.err, "copy#"), reported(r.err, "copyid"));
  EXPECT_EQ(reported(r.err, "copyget#"), "3 0 0 10 0 0 10 0");
  EXPECT_EQ(reported(r.err, "arcget#"), "1 2 3 4");
  EXPECT_EQ(reported(r.err, "arrowget#"), "0 1");
  EXPECT_EQ(reported(r.err, "roundget#"), "8 6");
  EXPECT_NE(reported(r.err, "copyid"), reported(r.err, "polyid"));
  EXPECT_EQ(reported(r.err, "reused"), reported(r.err, "polyid"));   // the lowest free id
}

// World units: rectangles and points converted through the window's user rectangle
// and screen viewport.
TEST(GraphicObjects, WorldUnits) {
  program p;
  open_window(p, "win");
  p.obj("world", 2, "w", "user rectangle|screen", {0, 10, 0, 10, 0, 1, 0, 1});
  p.obj("screen", 3, "w", "screen");
  create(p, "create", "units|graphic type|rectangle", {1, 2, 1, 9, 1, 9});
  p.obj("get", 3, "o", "rectangle|units");
  create(p, "poly", "units|graphic type|points", {1, 7, 1, 0, 10});
  p.obj("points", 3, "o", "points");
  run_result r = run(p);
  // the viewport: left 0, right 399, bottom 250, top 1 of a 400 x 250 client area;
  // x = N(x / 10 * 398), y = 250 - N(y / 10 * 248) - 1
  ASSERT_EQ(reported(r.err, "screen#"), "0 399 250 1");
  EXPECT_EQ(reported(r.err, "get#"), "40 358 224 26 1");
  EXPECT_EQ(reported(r.err, "points#"), "1 0 1");
}

// Image objects: a picture from an image string or a file, its size read-only.
TEST(GraphicObjects, ImagesFromStringsAndFiles) {
  std::string dir = temp_dir();
  program p;
  open_window(p, "win");
  create(p, "create", "graphic type", {9});
  p.op("MOVE_NUM o, x");
  p.op("BUILTIN FILL_RECT, #0, #0, #5, #3, #-3");
  p.op("BUILTIN KEEP_BOX, #0, #0, #5, #3, vs");
  p.op("BUILTIN WRITE_IMAGE, \"\", vs, \"" + dir + "/pic.bmp\"");
  p.op("CALL obj, #2, \"image\", \"image\", x");
  p.obj("size", 3, "x", "image width|image height|filename");
  p.obj("setwidth", 2, "x", "image width", {7});
  p.obj("file", 2, "x", "filename", {}, dir + "/pic.bmp").obj("fileget", 3, "x", "image width|filetype|filename");
  p.obj("nofile", 2, "x", "filename", {}, dir + "/none.bmp");
  p.obj("notpicture", 2, "x", "image", {}, "not a picture");
  p.obj("emptyimage", 2, "x", "image|filetype", {}, "|JPEG");   // the image an empty item
  p.obj("kept", 3, "x", "image width|image height|filename");
  p.obj("rect", 2, "x", "rectangle|force palette", {300, 330, 230, 200, 1});
  p.obj("show", 4, "x", "");
  run_result r = run_and_check(p, {{1, 315, 215, RED, "image scaled into its rectangle"}});
  EXPECT_EQ(reported(r.err, "image"), "0");
  EXPECT_EQ(reported(r.err, "size#"), "6 4");
  EXPECT_EQ(reported(r.err, "setwidth"), "-11223");
  EXPECT_EQ(reported(r.err, "fileget#"), "6");
  EXPECT_EQ(reported(r.err, "fileget$"), "MS BMP|" + dir + "/pic.bmp");
  EXPECT_EQ(reported(r.err, "nofile"), "9003");
  EXPECT_EQ(reported(r.err, "notpicture"), "7104");
  // the empty string is no picture either: refused, the object keeps its image (and
  // its file type: nothing after the refused attribute is set)
  EXPECT_EQ(reported(r.err, "emptyimage"), "7104");
  EXPECT_EQ(reported(r.err, "kept#"), "6 4");
  EXPECT_EQ(reported(r.err, "kept$"), dir + "/pic.bmp");
}

// ---------------------------------------------------------------- pictures

TEST(GraphicObjects, ShownMovedHiddenRecolouredAndRedrawn) {
  program p;
  open_window(p, "win");
  filled_rect(p, "a", 10, 50, 40, 20, -3);
  p.obj("showa", 4, "o", "");
  p.op("MOVE_NUM o, x");
  create(p, "line", "graphic type|rectangle|pen color", {1, 60, 100, 40, 20, -4});
  p.obj("showline", 4, "o", "");
  // an oval shown, then hidden: a repaint does not draw it
  create(p, "oval", "graphic type|rectangle|pen color|brush color", {0, 120, 160, 60, 20, -5, -5});
  p.obj("showoval", 4, "o", "").obj("hideoval", 5, "o", "");
  // a rectangle moved: its old place repaints without it
  filled_rect(p, "m", 200, 240, 40, 20, -3);
  p.obj("showm", 4, "o", "").obj("move", 2, "o", "rectangle", {250, 290, 40, 20});
  // a visible object recoloured is drawn again at once
  filled_rect(p, "c", 10, 50, 100, 80, -3);
  p.obj("showc", 4, "o", "").obj("recolour", 2, "o", "pen color|brush color", {-4, -4});
  // shown, hidden, shown: drawn again without a second display-list entry
  filled_rect(p, "h", 60, 100, 100, 80, -5);
  p.obj("showh", 4, "o", "").obj("hideh", 5, "o", "").obj("showh2", 4, "o", "");
  // a drawing primitive over object a: the display list is replayed on top
  p.op("BUILTIN FILL_RECT, #0, #0, #55, #45, #-2");
  // two objects shown, the first freed: a repaint still draws the second
  filled_rect(p, "f1", 120, 160, 100, 80, -4);
  p.op("MOVE_NUM o, y").obj("showf1", 4, "o", "");
  filled_rect(p, "f2", 170, 210, 100, 80, -5);
  p.obj("showf2", 4, "o", "").obj("freef1", 6, "y", "");
  p.obj("update", 8, "w", "", {0, 0, 399, 249, 0});
  run_result r = run_and_check(p, {
      {1, 30, 30, RED, "rectangle object"}, {1, 10, 20, RED, "rectangle's top-left corner"},
      {1, 50, 30, WHITE, "right of the rectangle"}, {1, 30, 19, WHITE, "above the rectangle"},
      {1, 60, 40, GREEN, "line start (left, bottom)"}, {1, 80, 30, GREEN, "line middle"},
      {1, 60, 20, WHITE, "off the line"},
      {1, 140, 40, WHITE, "hidden oval"},
      {1, 220, 30, WHITE, "moved rectangle's old place"}, {1, 270, 30, RED, "moved rectangle"},
      {1, 30, 90, GREEN, "recoloured rectangle"},
      {1, 80, 90, BLUE, "shown again after HIDE"},
      {1, 140, 90, WHITE, "freed object"}, {1, 190, 90, BLUE, "object after a freed one"},
  });
  for (const char* l : {"a", "showa", "line", "showline", "hideoval", "move", "recolour", "showh2", "freef1", "update"})
    EXPECT_EQ(reported(r.err, l), "0") << l;
}

// Every graphic type drawn with its own shape attributes, probed inside and outside.
TEST(GraphicObjects, EveryShapeDrawn) {
  struct shape { const char* attrs; std::vector<double> nums; std::vector<snap_case> probes; };
  const std::string common = "pen color|brush color|width|graphic type|";
  const shape shapes[] = {
      {"rectangle", {0, 10, 50, 60, 20}, {{1, 30, 40, RED, "oval centre"}, {1, 11, 21, WHITE, "oval corner"}}},
      {"rectangle|start x|start y|stop x|stop y", {4, 60, 100, 60, 20, 100, 40, 80, 20},
       {{1, 88, 33, RED, "pie's quarter"}, {1, 72, 48, WHITE, "outside the pie"}}},
      {"rectangle|start x|start y|stop x|stop y", {3, 310, 350, 60, 20, 350, 40, 330, 20},
       {{1, 344, 26, RED, "arc"}, {1, 316, 54, WHITE, "outside the arc"}, {1, 340, 35, WHITE, "inside the arc"}}},
      {"rectangle|oval width|oval height", {6, 110, 150, 60, 20, 20, 20},
       {{1, 130, 40, RED, "rounded rectangle"}, {1, 111, 21, WHITE, "rounded corner"}}},
      {"points", {7, 3, 160, 20, 200, 20, 160, 60}, {{1, 165, 25, RED, "polygon"}, {1, 195, 55, WHITE, "outside the polygon"}}},
      {"points", {8, 2, 210, 20, 250, 20}, {{1, 230, 20, RED, "polyline"}, {1, 230, 25, WHITE, "off the polyline"}}},
      {"rectangle|end arrow", {5, 260, 300, 40, 40, 1},
       {{1, 292, 43, RED, "end arrowhead"}, {1, 264, 43, WHITE, "no start arrowhead"}}},
  };
  program p;
  open_window(p, "win");
  std::vector<snap_case> probes;
  int n = 0;
  for (const shape& sh : shapes) {
    std::vector<double> nums = {-3, -3, 3};
    nums.insert(nums.end(), sh.nums.begin(), sh.nums.end());
    std::string label = "shape" + std::to_string(n++);
    create(p, label, common + sh.attrs, nums);
    p.obj(label + "show", 4, "o", "");
    probes.insert(probes.end(), sh.probes.begin(), sh.probes.end());
  }
  run_result r = run_and_check(p, probes);
  for (int i = 0; i < n; ++i) EXPECT_EQ(reported(r.err, "shape" + std::to_string(i)), "0") << i;
}

// A fill of the whole window hides its graphic objects (they stay in the display list
// and come back with SHOW); a resize repaints the window with its objects where they
// are now (a right-relative edge follows the new width).
TEST(GraphicObjects, WholeWindowClearAndResize) {
  program p;
  open_window(p, "win");
  filled_rect(p, "a", 10, 50, 40, 20, -3);
  p.op("MOVE_NUM o, x").obj("showa", 4, "o", "");
  filled_rect(p, "b", 60, 100, 40, 20, -4);
  p.op("MOVE_NUM o, y").obj("showb", 4, "o", "");
  p.op("BUILTIN FILL_RECT, #0, #0, #399, #249, #-2");
  p.obj("cleared", 3, "x", "visible");
  p.obj("again", 4, "x", "").obj("shownagain", 3, "x", "visible");
  // window 2: an object whose right edge lies 150 pixels from the window's right side
  // (at 250), then the window made 100 pixels narrower (the edge moves to 150)
  open_window(p, "win2");
  create(p, "rel", "graphic type|right relative|rectangle|pen color|brush color", {2, 1, 20, 150, 60, 20, -5, -5});
  p.obj("showrel", 4, "o", "");
  p.obj("resize", 2, "w", "rectangle", {100, 399, 399, 150}).obj("front", 7, "w", "", {2});
  p.op("BUILTIN WAS_RESIZED, k").op("CALL say, \"resized\", k");
  run_result r = run_and_check(p, {
      {1, 30, 30, RED, "shown again after the clear"}, {1, 80, 30, WHITE, "hidden by the clear"},
      {2, 149, 40, BLUE, "inside the relative edge after the resize"},
      {2, 200, 40, WHITE, "beyond the relative edge after the resize"},
  });
  EXPECT_EQ(reported(r.err, "cleared#"), "0");
  EXPECT_EQ(reported(r.err, "shownagain#"), "1");
  EXPECT_EQ(reported(r.err, "resized"), "1");
}

}  // namespace
