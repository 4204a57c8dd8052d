// Menus: programs that build menu bars with the object call, change them and choose
// their commands through scripted input (the real menu bar on the offscreen
// platform), with the events and errors they report compared.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support/object_program.h"
#include "support/test_support.h"

namespace {

// The lines of err that start with one of the prefixes, in order.
std::string lines_starting(const std::string& err, std::initializer_list<const char*> prefixes) {
  std::istringstream in(err);
  std::string out, l;
  while (std::getline(in, l))
    for (const char* p : prefixes)
      if (l.rfind(p, 0) == 0) {
        out += l + "\n";
        break;
      }
  return out;
}

// CREATE of a menu item: values(1) 3, values(2) the kind (0 bar, 1 sub-item), values(3)
// the window or parent, then the values of the attributes.
program& item(program& p, const std::string& label, int kind, int place, const std::string& attrs = "",
              std::vector<double> nums = {}, const std::string& strs = "") {
  nums.insert(nums.begin(), {3, (double)kind, (double)place});
  p.obj(label, 0, "o", attrs, nums, strs);
  return p.op("CALL say, \"" + label + "id\", o");
}

TEST(Menus, TreeFlagsAndErrors) {
  program p;
  p.obj("win", 0, "w", "", {1});
  item(p, "bar1", 0, 1, "text", {}, "File");       // 10001
  item(p, "bar2", 0, 1);                           // 10002
  item(p, "sub", 1, 10001, "text|mkey", {79}, "Open");   // 10003
  p.obj("subget", 3, "#10003", "text|mkey|enabled|checked|checkable|separator");
  p.obj("barget", 3, "#10001", "enabled|checkable");
  // An item keeps its checkable flag with one sub-item and loses it with the second.
  item(p, "deep1", 1, 10003);                      // 10004, three levels down
  p.obj("one", 3, "#10003", "checkable");
  item(p, "deep2", 1, 10003);                      // 10005
  p.obj("two", 3, "#10003", "checkable");
  // Bad kinds, places and value lists give out no id.
  item(p, "kind2", 2, 1);
  item(p, "win150", 0, 150);
  item(p, "win5", 0, 5);
  item(p, "parent101", 1, 101);
  item(p, "parent_unknown", 1, 10999);
  p.obj("short", 0, "o", "", {3, 0});
  // Flags.
  p.obj("checkbar", 2, "#10001", "checked", {1}).obj("barchecked", 3, "#10001", "checked");
  p.obj("check3", 2, "#10004", "checked", {3}).obj("checked3", 3, "#10004", "checked");
  p.obj("sep", 2, "#10004", "separator", {1}).obj("sepget", 3, "#10004", "checkable|checked|separator");
  p.obj("checksep", 2, "#10004", "checked", {1});
  p.obj("sepbar", 2, "#10002", "separator", {1}).obj("sepbarget", 3, "#10002", "separator");
  p.obj("disable", 2, "#10003", "enabled", {2}).obj("disabled", 3, "#10003", "enabled");
  // Without a handler nearby a refused flag is dropped: SET goes on after "checkable"
  // and stops after "checked".
  p.values({1}, "after").op("MOVE_NUM #10004, o").op("BUILTIN OBJECT, #2, o, \"checkable|text\", vs, vals");
  p.values({1}, "never").op("BUILTIN OBJECT, #2, o, \"checked|text\", vs, vals");
  p.obj("soft", 3, "#10004", "text|checkable|checked");
  // Ids.
  p.obj("id10000", 3, "#10000", "text").obj("beyond", 3, "#10050", "text").obj("negative", 3, "#-10001", "text");
  p.obj("freebeyond", 6, "#-10050", "").obj("unknown", 3, "#10001", "colour");
  p.obj("copy", 1, "#10001", "").obj("hide", 5, "#10001", "");
  p.obj("notshown", 4, "#10003", "");   // the window was never shown: nothing happens
  // FREE of an item frees its descendants; its id is the next one given out.
  p.obj("free", 6, "#10003", "").obj("gone", 3, "#10004", "text").obj("gone2", 3, "#10003", "text");
  item(p, "again", 1, 10002);
  p.obj("freebar", 6, "#-10003", "").obj("barfreed", 3, "#10001", "text").obj("barfreed2", 3, "#10002", "text");
  // A window never shown takes its menu bar with it when freed.
  item(p, "bar3", 0, 1);
  p.obj("freewin", 6, "w", "").obj("winbar", 3, "#10001", "text");
  run_result r = run(p);
  struct { const char* label; const char* value; } expect[] = {
      {"bar1id", "10001"}, {"bar2id", "10002"}, {"subid", "10003"},
      {"subget#", "79 1 0 1 0"}, {"subget$", "Open"}, {"barget#", "1 0"},
      {"deep1id", "10004"}, {"one#", "1"}, {"deep2id", "10005"}, {"two#", "0"},
      {"kind2", "-11254"}, {"win150", "-11263"}, {"win5", "-11263"},
      {"parent101", "-11263"}, {"parent_unknown", "-11263"}, {"short", "-11273"},
      {"checkbar", "-11261"}, {"barchecked#", "0"}, {"check3", "0"}, {"checked3#", "1"},
      {"sepget#", "0 0 1"}, {"checksep", "-11255"}, {"sepbar", "-11262"}, {"sepbarget#", "0"},
      {"disabled#", "0"},
      {"soft$", "after"}, {"soft#", "0 0"},
      {"id10000", "-11220"}, {"beyond", "-11220"}, {"negative", "-11220"}, {"freebeyond", "-11220"},
      {"unknown", "-11225"}, {"copy", "0"}, {"hide", "0"}, {"notshown", "0"},
      {"free", "0"}, {"gone", "-11221"}, {"gone2", "-11221"}, {"againid", "10003"},
      {"freebar", "0"}, {"barfreed", "-11221"}, {"barfreed2", "-11221"},
      {"bar3id", "10001"}, {"freewin", "0"}, {"winbar", "-11221"},
  };
  for (auto& e : expect) EXPECT_EQ(reported(r.err, e.label), e.value) << e.label;
}

TEST(Menus, CommandsChosenFromTheMenuBarAndByAccelerator) {
  program p;
  p.op("BUILTIN POLL_EVENT, #-1, vs, x, y, z");   // events on
  p.obj("win", 0, "w", "title|visible", {1, 1}, "Menus");
  item(p, "file", 0, 1, "text", {}, "&File");                           // 10001
  item(p, "edit", 0, 1, "text", {}, "&Edit");                           // 10002
  item(p, "open", 1, 10001, "text", {}, "&Open\\tCtrl+O");              // 10003
  item(p, "save", 1, 10001, "text|enabled", {0}, "Save");               // 10004
  item(p, "line", 1, 10001, "separator", {1});                          // 10005
  item(p, "undo", 1, 10002, "text", {}, "Undo");                        // 10006
  p.obj("show", 4, "w", "");   // the bar is given to the toolkit with the window
  p.op("CALL next_event, \"ev1\"").op("CALL next_event, \"ev2\"").op("CALL next_event, \"ev3\"");
  // Changes reach the installed bar at once: enabled state, text and accelerator.
  p.obj("enable", 2, "#10004", "enabled", {1});
  p.obj("rename", 2, "#10003", "text", {}, "&Reopen\\tCtrl+R");
  p.obj("editoff", 2, "#10002", "enabled", {0});
  p.op("CALL next_event, \"ev4\"").op("CALL next_event, \"ev5\"").op("CALL next_event, \"ev6\"");
  // A freed item leaves the bar at once; a new one waits for a SHOW.
  p.obj("free", 6, "#10003", "");
  item(p, "new", 1, 10001, "text", {}, "New");                          // 10003 again
  p.op("CALL next_event, \"ev7\"");
  p.obj("shownew", 4, "#10003", "");
  p.op("CALL next_event, \"ev8\"");
  p.obj("freebar", 6, "#-10006", "");
  p.op("CALL next_event, \"ev9\"");
  run_result r = run_scripted(p,
                              "menu 10003\n"
                              "key ctrl+o\n"
                              "menu 10004\n"    // disabled
                              "menu 10006\n"
                              "menu 10004\n"
                              "key ctrl+r\n"
                              "key ctrl+o\n"    // no longer an accelerator: a key
                              "menu 10006\n"    // its menu is disabled
                              "menu 10003\n"    // the new item is not in the bar yet
                              "key a\n"
                              "menu 10003\n"
                              "menu 10006\n"    // the whole bar is gone
                              "key Esc\n");
  EXPECT_EQ(lines_starting(r.err, {"ev", "input script"}),
            "ev1 MENU 1 0 10003\n"
            "ev2 MENU 1 0 10003\n"
            "input script line 3: menu item 10004 cannot be chosen (disabled)\n"
            "ev3 MENU 1 0 10006\n"
            "ev4 MENU 1 0 10004\n"
            "ev5 MENU 1 0 10003\n"
            "ev6 KEYPRESS 1 111 2\n"
            "input script line 8: menu item 10006 cannot be chosen (disabled)\n"
            "input script line 9: no menu item with tag 10003\n"
            "ev7 KEYPRESS 1 97 0\n"
            "ev8 MENU 1 0 10003\n"
            "input script line 12: no menu item with tag 10006\n"
            "ev9 KEYPRESS 1 27 0\n");
}

TEST(Menus, TheDefaultWindowsBarIsInstalledByShowingAnItem) {
  // Window 0 exists in the toolkit from the start (hidden): SHOW of an item installs
  // its bar; closing another window frees that window's bar.
  program p;
  p.op("BUILTIN POLL_EVENT, #-1, vs, x, y, z");
  item(p, "bar", 0, 0, "text", {}, "Go");                 // 10001, chosen itself
  p.obj("show", 4, "#10001", "");
  p.op("CALL next_event, \"ev1\"");
  p.obj("win", 0, "w", "visible", {1, 1}).obj("showwin", 4, "w", "");
  item(p, "bar2", 0, 1, "text", {}, "Other");             // 10002, installed by its SHOW
  p.obj("show2", 4, "#10002", "").obj("close", 6, "w", "").obj("closed", 3, "#10002", "text");
  p.op("CALL next_event, \"ev2\"");
  run_result r = run_scripted(p, "menu 10001\nmenu 10002\nkey x\n");
  EXPECT_EQ(lines_starting(r.err, {"ev", "input script", "closed "}),
            "ev1 MENU 0 0 10001\n"
            "closed -11221\n"
            "input script line 2: no menu item with tag 10002\n"
            "ev2 KEYPRESS 0 120 0\n");
}

TEST(Menus, ConsoleModeListsTheBarAndTakesAccelerators) {
  // In console mode Esc m lists the bar of the window with the focus as numbered
  // commands (disabled ones without a number); the number chosen is posted as a
  // click on the item would be. A control byte is the accelerator it names.
  program p;
  p.op("BUILTIN POLL_EVENT, #-1, vs, x, y, z");
  p.obj("win", 0, "w", "title|visible", {1, 1}, "Menus");
  item(p, "file", 0, 1, "text", {}, "&File");                           // 10001
  item(p, "edit", 0, 1, "text", {}, "&Edit");                           // 10002
  item(p, "open", 1, 10001, "text", {}, "&Open\\tCtrl+O");              // 10003
  item(p, "save", 1, 10001, "text|enabled", {0}, "Save");               // 10004
  item(p, "line", 1, 10001, "separator", {1});                          // 10005
  item(p, "deeper", 1, 10002, "text", {}, "More");                      // 10006
  item(p, "undo", 1, 10006, "text|checked", {1}, "Undo\\tF5");          // 10007
  item(p, "redo", 1, 10006, "text", {}, "Redo");                        // 10008
  p.obj("show", 4, "w", "");
  for (int i = 1; i <= 5; ++i) p.op("CALL next_event, \"ev" + std::to_string(i) + "\"");
  // Enter chooses nothing; a number out of range is asked again.
  std::string input = "\033m1\n" "\x0f" "\033m\n" "\033m7\n3\n" "x";
  run_result r = run_program(p.source(), {}, {}, input);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_starting(r.err, {"ev"}),
            "ev1 MENU 1 0 10003\n"
            "ev2 MENU 1 0 10003\n"
            "ev3 MENU 1 0 10008\n"
            "ev4 KEYPRESS 1 120 0\n");
  const std::string menu =
      "-- Menu --\n"
      "File\n"
      "   1 Open                       Ctrl+O\n"
      "     Save (disabled)\n"
      "Edit\n"
      "  More\n"
      "     2 [x] Undo                 F5\n"
      "     3 Redo\n";
  EXPECT_EQ(r.out, menu + "Number (Enter: none): 1\n" + menu + "Number (Enter: none): \n" + menu +
                       "Number (Enter: none): 7\nNumber (Enter: none): 3\n");
}

}  // namespace
