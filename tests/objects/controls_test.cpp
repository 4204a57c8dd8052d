// Controls and groups: programs that create, set, read back and show every control
// type, driven by input scripts (clicks, typing, Tab) with the events they post.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/program_builder.h"
#include "support/test_support.h"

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
  p.obj("win", 0, "w", "rectangle|visible|title", {1, 100, 499, 399, 100, 1}, "Controls");
  p.obj("wshow", 4, "w", "");
  p.op("BUILTIN POLL_EVENT, #-1, vs, x, y, z");
  return p;
}

// Runs p with the input script; the run must end normally.
run_result run_scripted(const program& p, const std::string& script, std::vector<std::string> env = {}) {
  std::string dir = temp_dir();
  write_file(dir + "/input", script);
  env.push_back("KORVIN_INPUT=" + dir + "/input");
  run_result r = run_program(p.source(), {}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  return r;
}

// The "event ..." lines of a run, without the label.
std::string events_of(const run_result& r) {
  std::istringstream in(r.err);
  std::string line, out;
  while (std::getline(in, line))
    if (line.rfind("event ", 0) == 0) out += line.substr(6) + "\n";
  return out;
}

// What a run reported under label: the rest of the one line "label ..." or "label"
// (an empty report).
std::string got(const run_result& r, const std::string& label) {
  std::istringstream in(r.err);
  std::string line, value;
  int found = 0;
  while (std::getline(in, line))
    if (line == label || line.rfind(label + " ", 0) == 0) {
      value = line.size() > label.size() ? line.substr(label.size() + 1) : "";
      ++found;
    }
  EXPECT_EQ(found, 1) << label << " in:\n" << r.err;
  return value;
}

struct expect_case { const char* label; const char* value; };
void check(const run_result& r, std::initializer_list<expect_case> cases) {
  for (const expect_case& c : cases) EXPECT_EQ(got(r, c.label), c.value) << c.label;
}

// ---------------------------------------------------------------- buttons and groups

TEST(Controls, ButtonsCheckBoxesAndRadioGroups) {
  program p = window_program();
  p.obj("push", 0, "c1", "control type|rectangle|text|default", {2, 12, 10, 110, 40, 10, 1}, "Push");
  p.obj("check", 0, "c2", "control type|rectangle|text", {2, 14, 10, 110, 75, 50}, "Check");
  p.obj("one", 0, "c3", "control type|rectangle|text|state", {2, 13, 10, 110, 105, 80, 1}, "One");
  p.obj("two", 0, "c4", "control type|rectangle|text", {2, 13, 10, 110, 135, 110}, "Two");
  p.obj("group", 0, "g", "", {4, 0, 1, 2, 103, 104}).op("CALL say, \"gid\", g");
  p.obj("show1", 4, "c1", "").obj("show2", 4, "c2", "").obj("showg", 4, "g", "");
  p.obj("on", 3, "g", "on");
  p.op("CALL events");
  // The program follows the click on the second radio button.
  p.obj("pick", 2, "c4", "state", {1});
  p.obj("states", 3, "c3", "state").obj("states4", 3, "c4", "state|button group");
  p.obj("on2", 3, "g", "on").obj("members", 3, "g", "group").obj("all", 3, "g", "");
  p.obj("neg", 2, "c2", "state", {-5}).obj("negget", 3, "c2", "state|control type|cid");
  p.obj("pushstate", 2, "c1", "state|text", {1}, "Again").obj("pushget", 3, "c1", "state|text|default");
  p.obj("hideg", 5, "g", "").obj("hidden", 3, "c3", "visible");
  p.obj("showg2", 4, "g", "").obj("shown", 3, "c3", "visible");
  // Group methods and values.
  p.obj("m7", 7, "g", "").obj("m20", 20, "g", "").obj("m9", 9, "g", "").obj("copy", 1, "g", "");
  p.obj("takeonly", 2, "g", "", {0, 1, 101}).obj("after", 3, "g", "group");
  p.obj("short", 0, "o", "", {4}).obj("fewids", 2, "g", "", {1, 2, 103});
  p.obj("badid", 2, "g", "", {1, 1, 999}).obj("badgroup", 3, "#15009", "group");
  p.obj("free", 6, "g", "").obj("loose", 3, "c3", "button group").obj("gone", 3, "g", "group");
  // A group of another type names itself in its members' entries.
  p.obj("other", 0, "g", "", {4, 7, 1, 2, 101, 102}).op("CALL say, \"gid2\", g").obj("inother", 3, "c1", "button group");
  p.obj("freec1", 6, "c1", "").obj("left", 3, "g", "group");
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
  std::string longtext(1500, 'x');
  program p = window_program();
  p.obj("e1", 0, "c1", "control type|rectangle|text", {2, 17, 150, 350, 35, 10}, "first");
  p.obj("e2", 0, "c2", "control type|rectangle", {2, 17, 150, 350, 70, 45});
  p.obj("b3", 0, "c3", "control type|rectangle|text", {2, 12, 10, 110, 40, 10}, "OK");
  p.obj("s1", 4, "c1", "").obj("s2", 4, "c2", "").obj("s3", 4, "c3", "");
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

}  // namespace
