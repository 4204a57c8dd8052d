// Text-edit objects in programs: created, filled, read and changed through the object
// call, and typed into, clicked and scrolled by scripted input, with the events the
// program polls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/object_program.h"
#include "support/test_support.h"

namespace {

// Polls until a TXE KEYPRESS of Esc (27) or nothing comes for five seconds, reporting
// every event as "ev NAME X Y".
const char* const kDrain = R"(
.routine drain
  .num w, x, y, n
  .str name, line, t
  loop:
    BUILTIN POLL_EVENT, #5, name, w, x, y
    BUILTIN LEN, name, n
    EQ_NUM n, #0
    JUMP_TRUE done
    CONCAT "ev ", name, line
    BUILTIN STR$, x, t
    CONCAT line, " ", line
    CONCAT line, t, line
    BUILTIN STR$, y, t
    CONCAT line, " ", line
    CONCAT line, t, line
    BUILTIN CONTROL_STRING, "debug", line, n
    EQ_STR name, "TXE KEYPRESS"
    JUMP_FALSE loop
    EQ_NUM x, #27
    JUMP_FALSE loop
  done:
    END_ROUTINE
.end
)";

// The debug lines that start with "ev ".
std::vector<std::string> events_of(const std::string& err) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < err.size()) {
    size_t nl = err.find('\n', at);
    std::string line = err.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    if (line.rfind("ev ", 0) == 0) out.push_back(line.substr(3));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return out;
}

// A text edit at left 10, right 210, bottom 110, top 10 of the shown default window.
program& text_edit(program& p, const std::string& attrs = "", const std::vector<double>& nums = {}) {
  std::vector<double> v = {2, 23, 10, 210, 110, 10};
  v.insert(v.end(), nums.begin(), nums.end());
  p.obj("show0", 4, "#0", "");
  return p.obj("create", 0, "o", "control type|rectangle" + attrs, v);
}

using strings = std::vector<std::string>;

TEST(TextEditProgram, filled_read_and_changed_through_the_object_call) {
  program p;
  text_edit(p);
  p.obj("text", 2, "o", "text", {}, "one\\x0D\\x0Atwo|2\\x0D\\x0Athree\\x0D\\x0A");
  p.obj("stored", 3, "o", "num pars|num chars");
  p.obj("show", 4, "o", "");
  p.obj("counts", 3, "o", "lines in par|num pars|num lines", {0});
  p.obj("line", 3, "o", "line", {1, 0});
  p.obj("add", 22, "o", "", {99}, "four|4");
  p.obj("append", 24, "o", "", {0}, "!");
  p.obj("del", 23, "o", "", {1});
  p.obj("first", 3, "o", "line", {0, 0});
  p.obj("last", 3, "o", "line", {2, 0});
  p.obj("setline", 2, "o", "line", {0}, "ONE");
  p.obj("again", 3, "o", "line", {0, 0});
  p.obj("sel", 2, "o", "selection|insertion", {0, 0, 1, 1, 0, 2, 2, 0, 3});
  p.obj("getsel", 3, "o", "selection");
  // Errors: the Part's numbered ones, and methods on other objects.
  p.obj("bigdel", 23, "o", "", {3});
  p.obj("badline", 3, "o", "line", {7, 0});
  p.obj("badcol", 2, "o", "fore color", {-3});
  // Without a handler nearby, the SET of a count goes on with the next attribute.
  p.values({1}).op("BUILTIN OBJECT, #2, o, \"num pars|wrap\", vs, vals");
  p.obj("numpars", 2, "o", "num pars");
  p.obj("wrapped", 3, "o", "wrap");
  p.obj("button", 0, "w2", "control type|rectangle", {2, 12, 10, 60, 150, 130});
  p.obj("notxe", 20, "w2", "");
  p.obj("copy", 1, "o", "");
  p.op("NUM_ELEM1 vals, #1, e").op("MOVE_NUM e, k");
  p.obj("copied", 3, "k", "line|num pars", {1, 0});
  run_result r = run_scripted(p, "");
  EXPECT_EQ(reported(r.err, "text"), "0");
  EXPECT_EQ(reported(r.err, "stored#"), "3 19");   // CR characters and bytes of the stored text
  EXPECT_EQ(reported(r.err, "counts#"), "0 1 3 3");
  EXPECT_EQ(reported(r.err, "line$"), "two|2");
  EXPECT_EQ(reported(r.err, "first$"), "one!");
  EXPECT_EQ(reported(r.err, "last$"), "four|4");
  EXPECT_EQ(reported(r.err, "again$"), "ONE");
  EXPECT_EQ(reported(r.err, "getsel#"), "2 0 3 2 0 3");
  EXPECT_EQ(reported(r.err, "bigdel"), "-11233");
  EXPECT_EQ(reported(r.err, "badline"), "-11252");
  EXPECT_EQ(reported(r.err, "badcol"), "-11251");
  EXPECT_EQ(reported(r.err, "numpars"), "-11244");
  EXPECT_EQ(reported(r.err, "wrapped#"), "1");
  EXPECT_EQ(reported(r.err, "notxe"), "-11229");
  EXPECT_EQ(reported(r.err, "copied#"), "1 0 2");   // not shown: CR characters of its text
  EXPECT_EQ(reported(r.err, "copied$"), "three");
}

TEST(TextEditProgram, typed_into_trapped_and_clicked) {
  program p;
  p.extra = kDrain;
  text_edit(p, "|trap char|key events|mouse events", {2, 13, 1, 27, 4, 1, 1});
  p.obj("fill", 2, "o", "text", {}, "one\\x0D\\x0Atwo\\x0D\\x0Athree");
  p.op("CALL say, \"id\", o");
  p.obj("show", 4, "o", "").obj("select", 7, "o", "").obj("active", 3, "o", "active");
  p.op("BUILTIN POLL_EVENT, #-1, vs, x, y, z");
  p.op("CALL drain");
  for (int l = 0; l < 3; ++l) p.obj("line" + std::to_string(l), 3, "o", "line", {(double)l, 0});
  run_result r = run_scripted(p,
                              "type ab\n"
                              "key Enter\n"       // trapped: the editor is suspended
                              "key x\n"           // a suspended editor hands keys to the program
                              "click 50 50\n"     // resumed and selected by a click inside
                              "key ctrl+End\n"
                              "type !\n"
                              "click 300 200\n"   // outside: deselected
                              "key y\n"
                              "click 60 60\n"
                              "key Esc\n");       // trapped, withheld
  std::string id = reported(r.err, "id");
  EXPECT_EQ(reported(r.err, "active#"), "1");
  EXPECT_EQ(events_of(r.err),
            (strings{"CONTROL SELECT 0 " + id,   // SELECT gave it the focus
                     "TXE KEYPRESS 97 " + id, "TXE KEYPRESS 98 " + id, "TXE KEYPRESS 13 " + id,
                     "KEYPRESS 120 0", "CONTROL SELECT 0 " + id, "TXE MOUSE " + std::to_string(50 * 65536 + 50) + " " + id,
                     "TXE KEYPRESS " + std::to_string(335 + 512) + " " + id, "TXE KEYPRESS 33 " + id,
                     "CONTROL DESELECTED -1 " + id, "SINGLE 300 200", "MOUSE UP 300 200", "KEYPRESS 121 0",
                     "TXE MOUSE " + std::to_string(60 * 65536 + 60) + " " + id, "TXE KEYPRESS 27 " + id}));
  EXPECT_EQ(reported(r.err, "line0$"), "abone");
  EXPECT_EQ(reported(r.err, "line1$"), "two");
  EXPECT_EQ(reported(r.err, "line2$"), "three!");
}

TEST(TextEditProgram, scrolled_by_the_program_quietly_and_by_keys_with_reports) {
  std::string text;
  for (int i = 0; i < 60; ++i) text += "par " + std::to_string(i) + "\\x0D\\x0A";
  program p;
  p.extra = kDrain;
  text_edit(p, "|trap char", {1, 27, 4});
  p.op("CALL say, \"id\", o");
  p.obj("fill", 2, "o", "text", {}, text);
  p.obj("show", 4, "o", "").obj("select", 7, "o", "");
  p.obj("down", 25, "o", "", {10}).obj("origin", 3, "o", "origin");
  p.obj("up", 25, "o", "", {-10}).obj("back", 3, "o", "origin");
  p.obj("side", 26, "o", "", {0});
  p.op("BUILTIN POLL_EVENT, #-1, vs, x, y, z");
  p.op("CALL drain");
  p.obj("after", 3, "o", "origin");
  run_result r = run_scripted(p, "key PgDn\nkey Esc\n");
  std::string id = reported(r.err, "id");
  EXPECT_EQ(reported(r.err, "origin#"), "10 0 0 0");
  EXPECT_EQ(reported(r.err, "back#"), "0 0 0 0");
  strings ev = events_of(r.err);
  ASSERT_EQ(ev.size(), 3u) << r.err;   // the program's own scrolling reported nothing
  EXPECT_EQ(ev[0], "CONTROL SELECT 0 " + id);
  int first = std::stoi(reported(r.err, "after#"));
  EXPECT_GT(first, 0);
  EXPECT_EQ(ev[1], "TXE VSCROLL " + std::to_string(first) + " " + id);
  EXPECT_EQ(ev[2], "TXE KEYPRESS 27 " + id);
}

}  // namespace
