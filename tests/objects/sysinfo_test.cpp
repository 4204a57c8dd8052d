// Cursors, system information and the mouse state: programs that set and read the
// window attribute "cursor", ask every SYS_INFO request and read GET_MOUSE after
// scripted mouse actions. Values that depend on the offscreen screen are checked for
// plausibility.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "support/object_program.h"
#include "support/test_support.h"

namespace {

std::vector<long> numbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<long> out;
  for (long v; in >> v;) out.push_back(v);
  return out;
}

TEST(Cursor, ShapesByNameOnlyOnceTheWindowIsShown) {
  program p;
  p.op("BUILTIN POLL_EVENT, #-1, vs, x, y, z");   // events on
  p.obj("new", 3, "#0", "cursor");
  p.obj("win", 0, "w", "visible|cursor", {1, 1}, "wait").obj("early", 3, "w", "cursor");
  p.obj("show", 4, "w", "");
  const char* names[] = {"ibeam", "CROSS", "plus", "Wait", "WAIT", "user", "arrow"};
  for (int i = 0; i < 7; ++i) {
    std::string l = "c" + std::to_string(i);
    p.obj(l + "set", 2, "w", "cursor", {}, names[i]).obj(l, 3, "w", "cursor");
  }
  // The wait cursor keeps only focus, size, update, character, control, timer and quit
  // events, and drops typed characters: the click and the key are lost, the size is not.
  p.obj("wait", 2, "w", "cursor", {}, "WAIT");
  p.op("CALL next_event, \"ev1\"");
  p.obj("arrow", 2, "w", "cursor", {}, "ARROW");
  p.op("CALL next_event, \"ev2\"").op("CALL next_event, \"ev3\"");
  run_result r = run_scripted(p, "click 5 5\nkey a\nresize 300 200\nclick 6 7\n");
  EXPECT_EQ(reported(r.err, "new$"), "ARROW");
  EXPECT_EQ(reported(r.err, "early$"), "ARROW");
  const char* got[] = {"IBEAM", "CROSS", "PLUS", "PLUS", "WAIT", "WAIT", "ARROW"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(reported(r.err, "c" + std::to_string(i) + "$"), got[i]) << names[i];
  EXPECT_EQ(reported(r.err, "ev1"), "SIZE 1 0 0");
  EXPECT_EQ(reported(r.err, "ev2"), "SINGLE 1 6 7");
  EXPECT_EQ(reported(r.err, "ev3"), "MOUSE UP 1 6 7");
}

TEST(SysInfo, EveryRequest) {
  program p;
  p.op("BUILTIN POLL_EVENT, #-1, vs, x, y, z");
  auto ask = [&](const std::string& label, const std::string& requests, std::vector<double> nums = {},
                 const std::string& strs = "") { p.obj(label, 9, "#0", requests, nums, strs); };
  ask("display", "display size");
  ask("names", "machine|language|application name");
  ask("native", "native wid");
  ask("pipes", "pipe in|pipe out|blocking|pipe id|box keep id");
  ask("nomenus", "no menus", {1});
  ask("sizes",
      "static text height|button height|edit text height|check box height|horz sbar height|"
      "radiobutton height|vert sbar width|menu height|title bar height|border width|border height|"
      "double border width|double border height|resize border width|resize border height");
  ask("env0", "env", {0}, "KORVIN_SYSINFO");
  ask("env1", "env", {1}, "KORVIN_SYSINFO=new");
  ask("env2", "env", {0}, "KORVIN_SYSINFO");
  ask("envbad", "env", {1}, "no equals sign");
  ask("unset", "env", {0}, "KORVIN_SYSINFO_UNSET");
  ask("back", "default background color");
  ask("version", "version");
  ask("keys1", "key codes", {1, 1});
  ask("keys2", "key codes", {0});
  ask("keys3", "key codes", {1, 0});
  ask("keys4", "key codes", {0});
  ask("fonts", "fonts available");
  ask("fixed", "reintegrated|immediate|event handling");
  ask("dirs", "system directories");
  ask("bits", "bits per pixel");
  ask("mem", "memrtns");
  p.op("BUILTIN LEN, vs, k").op("CALL say, \"memlen\", k");
  // Input read after answers: the request reads the values as they were passed.
  ask("after", "display size|delimiter", {9, 9, 9, 9, 0});
  // Changing the delimiter changes how later calls split their lists.
  ask("delim", "delimiter", {1, 59});
  ask("semicolon", "machine;language");
  // The second request reads at its own position, after the first one's answer.
  ask("delim2", "delimiter;delimiter", {0, 0, 1, 124});
  ask("bar", "machine|language");
  // Errors: unknown names, requests without an answer, too few values, bad windows.
  ask("unknown", "colour");
  ask("apple", "apple event");
  ask("grab", "grab cursor|machine");
  ask("short", "env", {0});
  ask("short2", "delimiter", {1});
  p.obj("window50", 9, "#50", "machine");
  p.obj("win", 0, "w", "", {1}).obj("free", 6, "w", "").obj("freed", 9, "w", "machine");
  // Without a handler nearby a request without an answer is dropped and the next one
  // answered.
  p.values({}).op("BUILTIN OBJECT, #9, #0, \"apple event|language\", vs, vals");
  p.op("CALL say_text, \"dropped\", vs");
  // OBJECT_ARRAYS keeps the letter case of the names: "MACHINE" is not in the catalogue.
  p.op("BUILTIN 81, names, \"\\x00\\x00\\x00\\x01\\x00\\x00\\x00\\x01\"");
  p.op("STR_ELEM1 names, #1, e").op("MOVE_STR \"MACHINE\", e");
  p.values({}).op("CALL obj_arrays, #9, \"upper\", #0");
  run_result r = run(p, {"KORVIN_SYSINFO=old"});

  std::vector<long> d = numbers(reported(r.err, "display#"));
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(d[0], 0);
  EXPECT_GT(d[1], 100);
  EXPECT_GT(d[2], 100);
  EXPECT_EQ(d[3], 0);
  std::string names = reported(r.err, "names$");
  EXPECT_EQ(names.substr(0, 17), "WIN32|US English|");
  EXPECT_GT(names.size(), 17u);   // the program's own file name
  EXPECT_EQ(numbers(reported(r.err, "native#")).size(), 2u);
  EXPECT_EQ(reported(r.err, "pipes#"), "-1 -1 -1 -1 -1");
  EXPECT_EQ(reported(r.err, "nomenus#"), "1");
  std::vector<long> sizes = numbers(reported(r.err, "sizes#"));
  ASSERT_EQ(sizes.size(), 15u);
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_GE(sizes[i], 0) << i;
    EXPECT_LT(sizes[i], 100) << i;
  }
  for (size_t i = 0; i < 9; ++i) EXPECT_GT(sizes[i], 0) << i;   // controls, menu and title bar
  EXPECT_EQ(reported(r.err, "env0#"), "0");
  EXPECT_EQ(reported(r.err, "env0$"), "KORVIN_SYSINFO|old");
  EXPECT_EQ(reported(r.err, "env1#"), "1 0");
  EXPECT_EQ(reported(r.err, "env2$"), "KORVIN_SYSINFO|new");
  EXPECT_EQ(reported(r.err, "envbad#"), "1 -1");
  EXPECT_EQ(reported(r.err, "unset$"), "KORVIN_SYSINFO_UNSET|");
  std::vector<long> back = numbers(reported(r.err, "back#"));
  ASSERT_EQ(back.size(), 3u);
  for (long c : back) EXPECT_TRUE(c >= 0 && c <= 255) << c;
  EXPECT_EQ(reported(r.err, "version$"),
            "@(#)Korvin 5.0 Release Dated 01-01-96|Korvin machine on Qt|XVT version 4.5");
  EXPECT_EQ(reported(r.err, "keys1#"), "1 1");
  EXPECT_EQ(reported(r.err, "keys2#"), "0 1");
  EXPECT_EQ(reported(r.err, "keys3#"), "1 0");
  EXPECT_EQ(reported(r.err, "keys4#"), "0 0");
  long families = std::stol(reported(r.err, "fonts#"));
  std::string fonts = reported(r.err, "fonts$");
  EXPECT_GT(families, 0);
  EXPECT_LE(families, 128);
  EXPECT_EQ((long)std::count(fonts.begin(), fonts.end(), '|'), families - 1);
  EXPECT_EQ(reported(r.err, "fixed#"), "0 0 1");
  EXPECT_EQ(reported(r.err, "dirs$"), "|");
  long bits = std::stol(reported(r.err, "bits#"));
  EXPECT_TRUE(bits == 8 || bits == 16 || bits == 24 || bits == 32) << bits;
  EXPECT_EQ(reported(r.err, "memlen"), "24");
  std::vector<long> after = numbers(reported(r.err, "after#"));
  ASSERT_EQ(after.size(), 6u);
  EXPECT_EQ(after[4], 0);
  EXPECT_EQ(after[5], '|');
  EXPECT_EQ(reported(r.err, "delim#"), "1 59");
  EXPECT_EQ(reported(r.err, "semicolon$"), "WIN32;US English");
  EXPECT_EQ(reported(r.err, "delim2#"), "0 59 1 124");
  EXPECT_EQ(reported(r.err, "bar$"), "WIN32|US English");
  EXPECT_EQ(reported(r.err, "unknown"), "-11225");
  EXPECT_EQ(reported(r.err, "apple"), "-11222");
  EXPECT_EQ(reported(r.err, "grab"), "-11222");
  EXPECT_EQ(reported(r.err, "short"), "-11273");
  EXPECT_EQ(reported(r.err, "short2"), "-11273");
  EXPECT_EQ(reported(r.err, "window50"), "-11220");
  EXPECT_EQ(reported(r.err, "freed"), "-11221");
  EXPECT_EQ(reported(r.err, "dropped"), "US English");
  EXPECT_EQ(reported(r.err, "upper"), "-11225");
}

TEST(Mouse, GetMouseStatesAfterScriptedPressesMovesAndReleases) {
  // Each state a press or release leaves is seen once: 2 (or 4 with shift) then 1
  // held, 3 then 0 up; the right button moves the point but leaves the state.
  program p;
  p.op("BUILTIN POLL_EVENT, #-1, vs, x, y, z");
  p.op("CALL mouse, \"m0\"");   // shows the default window
  const char* steps[] = {"down", "up", "shift down", "shift up", "right down", "right up"};
  for (int i = 0; i < 6; ++i) {
    std::string s = std::to_string(i);
    p.op("CALL next_event, \"ev" + s + "\"").op("CALL mouse, \"a" + s + "\"").op("CALL mouse, \"b" + s + "\"");
  }
  run_result r = run_scripted(p,
                              "down 10 20\n"
                              "move 30 40\n"   // a drag: no event, the point moves
                              "up 30 40\n"
                              "down 5 6 shift\n"
                              "up 5 6\n"
                              "down 7 8 right\n"
                              "up 9 10 right\n");
  struct { const char* ev; const char* a; const char* b; } expect[] = {
      {"SINGLE 0 10 20", "10 20 2", "10 20 1"},
      {"MOUSE UP 0 30 40", "30 40 3", "30 40 0"},
      {"EXTEND 0 5 6", "5 6 4", "5 6 1"},
      {"MOUSE UP 0 5 6", "5 6 3", "5 6 0"},
      {"SINGLE RIGHT 0 7 8", "7 8 0", "7 8 0"},
      {"MOUSE UP RIGHT 0 9 10", "9 10 0", "9 10 0"},
  };
  EXPECT_EQ(reported(r.err, "m0"), "0 0 0");
  for (int i = 0; i < 6; ++i) {
    std::string s = std::to_string(i);
    EXPECT_EQ(reported(r.err, "ev" + s), expect[i].ev) << steps[i];
    EXPECT_EQ(reported(r.err, "a" + s), expect[i].a) << steps[i];
    EXPECT_EQ(reported(r.err, "b" + s), expect[i].b) << steps[i];
  }
}

}  // namespace
