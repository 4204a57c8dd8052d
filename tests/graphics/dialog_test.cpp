// DIALOG_BOX (slot 463) driven from programs: each dialog type answered by button, by
// the default key, by time-out and by cancel, with the values it returns; the option
// and type errors; and headless runs without scripted input, which never wait.
//
// Answers come from an input script (KORVIN_INPUT) read by the machine in its own
// (forked) process: one action each time a dialog waits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "graphics/dialog.h"
#include "loader/loader.h"
#include "loader/start.h"
#include "support/test_support.h"
#include "toolkit/toolkit.h"

namespace {

// ---------------------------------------------------------------- the program

struct call {
  int left = -1, right = -1, bottom = -1, top = -1;
  std::string options;               // "|"-separated option words
  // These fill vals; the array is still declared with one element when the list is empty.
  std::vector<int> values;
  int type = 1;
  std::string title = "Title";
  std::string s9, s10, s11, s12;     // "|"-separated string arrays ("" none)
  // c13 is moved into the variable c, which the call receives by name and the program reports
  // afterwards; n14 and timeout go in as literal operands.
  int c13 = 0, n14 = 0, timeout = 0;
};

// A program that makes one DIALOG_BOX call inside a protected block and writes the
// error code, the result, operand 13, then operands 9, 10, 12 joined with "|" and
// operand 6 as numbers.
std::string program(const call& c) {
  std::string p = ".routine main\n .main\n .num n, r, c, k, code, cnt\n .str s\n"
                  " .strarr opts(1:1), a9(1:1), a10(1:1), a11(1:1), a12(1:1)\n";
  // std::max keeps the upper bound at 1 or more, so an empty value list still declares vals(1:1).
  p += " .numarr vals(1:" + std::to_string(std::max<size_t>(1, c.values.size())) + ")\n .temp e\n";
  // Each text goes into s and is split at "|" into the named array by JOIN_SPLIT with flag 0; the
  // program later joins arrays back with flag 1.
  auto split = [&](const std::string& text, const char* arr) {
    p += " MOVE_STR \"" + text + "\", s\n BUILTIN JOIN_SPLIT, s, " + arr + ", #0\n";
  };
  split(c.options, "opts");
  split(c.s9, "a9");
  split(c.s10, "a10");
  split(c.s11, "a11");
  split(c.s12, "a12");
  // NUM_ELEM1 points e at element i+1 of vals (1-based), and MOVE_NUM then stores the value
  // through e.
  for (size_t i = 0; i < c.values.size(); ++i)
    p += " NUM_ELEM1 vals, #" + std::to_string(i + 1) + ", e\n MOVE_NUM #" + std::to_string(c.values[i]) + ", e\n";
  p += " MOVE_NUM #" + std::to_string(c.c13) + ", c\n";
  // The call sits between .protect and .handler: an error jumps to the handler, which stores
  // ERR_LAST_CODE in code, while success takes JUMP ok past it. The rows that expect 0 rely on
  // code starting at zero.
  p += " .line 10\n .protect\n .line 11\n";
  p += " BUILTIN 463, #" + std::to_string(c.left) + ", #" + std::to_string(c.right) + ", #" +
       std::to_string(c.bottom) + ", #" + std::to_string(c.top) + ", opts, vals, #" + std::to_string(c.type) +
       ", \"" + c.title + "\", a9, a10, a11, a12, c, #" + std::to_string(c.n14) + ", #" +
       std::to_string(c.timeout) + ", r\n";
  p += " .line 12\n JUMP ok\n .handler\n .line 13\n BUILTIN ERR_LAST_CODE, code\n .line 14\n ok:\n";
  // Writes a label and then the number's text through builtin 437 on "debug", one line each;
  // summary later removes the labels.
  auto say_num = [&](const char* label, const char* var) {
    p += std::string(" BUILTIN STR$, ") + var + ", s\n BUILTIN 437, \"debug\", \"" + label + "\", n\n"
         " BUILTIN 437, \"debug\", s, n\n";
  };
  say_num("error", "code");
  say_num("result", "r");
  say_num("c13", "c");
  // a11 is not written back; a9, a10 and a12 are joined with "|" and written one per line.
  for (const char* arr : {"a9", "a10", "a12"})
    p += std::string(" BUILTIN JOIN_SPLIT, s, ") + arr + ", #1\n BUILTIN 437, \"debug\", s, n\n";
  p += " BUILTIN 348, vals, #2147483647, cnt\n";
  // Prints elements 1 to cnt of vals, one per line, so an empty value list still shows the single
  // element's "0".
  p += " loop: FOR k, #1, cnt, #1, done\n NUM_ELEM1 vals, k, e\n BUILTIN STR$, num:e, s\n"
       " BUILTIN 437, \"debug\", s, n\n NEXT loop\n done:\n STOP #0\n.end\n";
  return p;
}

// What the program writes: "error result c13 | a9 | a10 | a12 | values...", one line.
std::string summary(const std::string& err) {
  // Finds the first "error\n" and drops everything before it, such as message text printed by a
  // dialog with no script, then joins the remaining lines with " / ". For example,
  // "error\n0\nresult\n1\nc13\n2\n" becomes "0 / result / 1 / c13 / 2" and then "0 / 1 / 2".
  std::string out;
  size_t at = err.find("error\n");
  if (at == std::string::npos) return "no report: " + err;
  std::string rest = err.substr(at + 6);
  for (size_t i = 0; i < rest.size(); ++i) {
    // A newline that ends the text adds nothing, so the summary has no trailing " / ".
    if (rest[i] == '\n') out += i + 1 < rest.size() ? " / " : "";
    else out += rest[i];
  }
  // The labels the program writes between the numbers.
  for (const char* label : {"result / ", "c13 / "}) {
    // Only the first occurrence of each label is removed.
    size_t l = out.find(label);
    if (l != std::string::npos) out.erase(l, strlen(label));
  }
  return out;
}

// ---------------------------------------------------------------- running

[[noreturn]] void run_machine(const std::string& image) {
  // argv points into path's buffer, so path is static: it outlives the call, and this function
  // never returns.
  static std::string path;
  path = image;
  static char prog[] = "korvin";
  static char* argv[] = {prog, nullptr, nullptr};
  argv[1] = path.data();
  korvin_main(2, argv);
  // Reached only if korvin_main returns; the parent treats status 3 as a failure.
  exit(3);
}

// Runs the program with the script answering; the summary of what it wrote.
std::string answered(const call& c, std::vector<std::string> script) {
  // Assembled before the fork, so the child only runs the image.
  std::string image = assemble(program(c));
  // Not in a temp_dir(): the child's exit removes those.
  static int runs = 0;
  // The pid and the run counter make every output name unique, both across calls and across test
  // processes running at once.
  std::string out = testing::TempDir() + "dialog_test_" + std::to_string(getpid()) + "_" +
                    std::to_string(++runs) + ".txt";
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The program's report, written on descriptor 2, lands in the file the parent reads. _exit
    // skips the exit handlers copied from the parent, and status 4 fails the parent's check.
    if (fd < 0 || dup2(fd, 2) < 0) _exit(4);
    std::string path = out + ".script";
    std::string text;
    // One action per line; each wait of the dialog uses up the next one.
    for (const std::string& a : script) text += a + "\n";
    write_file(path, text);
    setenv("KORVIN_INPUT", path.c_str(), 1);
    // A non-empty KORVIN_TEST_ARTEFACTS names a directory for KORVIN_SNAPSHOT_DIR; mkdir's failure
    // on an existing directory is ignored.
    if (const char* keep = getenv("KORVIN_TEST_ARTEFACTS"); keep && *keep) {
      mkdir(keep, 0755);
      setenv("KORVIN_SNAPSHOT_DIR", keep, 1);
    }
    run_machine(image);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Only exit status 0 passes: 3 means korvin_main returned, and 4 means the redirection failed.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::string text = read_file(out);
  remove(out.c_str());
  remove((out + ".script").c_str());
  return summary(text);
}

// ---------------------------------------------------------------- message dialogs

call message() {
  call c;
  c.s9 = "Save the file?";
  c.s10 = "Yes|No|Cancel";
  c.s11 = "Name|Place";
  c.s12 = "draft|home";
  c.c13 = 1;
  c.n14 = 2;
  return c;
}

// Each want reads: error code, result, c13, then a9, a10 and a12, then the values. Here Enter
// gives 2, while a time-out and Esc give 0.
TEST(DialogBox, message_dialog_answers) {
  struct row { const char* what; std::vector<std::string> script; int timeout; std::string want; };
  const row rows[] = {
      {"button", {"answer Yes"}, 0, "0 / 1 / 1 / Save the file? / Yes|No|Cancel / draft|home / 0"},
      {"default key", {"key Enter"}, 0, "0 / 2 / 1 / Save the file? / Yes|No|Cancel / draft|home / 0"},
      {"typed field", {"type !", "key Tab", "answer Cancel"}, 0,
       "0 / 3 / 2 / Save the file? / Yes|No|Cancel / !|home / 0"},
      {"time-out", {"wait 10000"}, 1, "0 / 0 / 1 / Save the file? / Yes|No|Cancel / draft|home / 0"},
      {"close", {"key Esc"}, 0, "0 / 0 / 1 / Save the file? / Yes|No|Cancel / draft|home / 0"},
  };
  for (const row& r : rows) {
    call c = message();
    c.timeout = r.timeout;
    EXPECT_EQ(answered(c, r.script), r.want) << r.what;
  }
}

TEST(DialogBox, message_dialog_options_and_errors) {
  struct row { const char* options; std::vector<int> values; int type; const char* buttons; int error; };
  // Option words take values from vals in order; the first row's three words use 1, 2 and 0.
  const row rows[] = {
      {"message justify|button justify|maxlength", {1, 2, 0}, 1, "OK|No", 0},
      {"FONT|helvetica|bold", {12}, 1, "OK|No", 0},
      {"MULTIPLE", {}, 1, "OK|No", -11223},          // list dialogs only
      {"no such option", {}, 1, "OK|No", -11223},
      {"MAXLENGTH|message justify", {5}, 1, "OK|No", -11273},   // no value left
      {"FONT|helvetica", {12}, 1, "OK|No", -11273},   // no style word
      {"", {}, 1, "", -11300},
      {"", {}, 7, "OK", -11301},
      {"", {}, 0, "OK", -11301},
  };
  for (const row& r : rows) {
    call c;
    c.options = r.options;
    c.values = r.values;
    c.type = r.type;
    c.s9 = "one two three";
    c.s10 = r.buttons;
    std::string got = answered(c, {"answer No"});
    // Only the error code, the text before the first space, is compared.
    EXPECT_EQ(got.substr(0, got.find(' ')), std::to_string(r.error)) << r.options << " " << got;
  }
}

// With six captions, the answer naming E yields no result; the result 4 comes from the answer
// naming D.
TEST(DialogBox, six_captions_show_four_buttons) {
  call c = message();
  c.s10 = "A|B|C|D|E|F";
  c.s11 = "";
  c.s12 = "";
  EXPECT_EQ(answered(c, {"answer E", "answer D"}), "0 / 4 / 1 / Save the file? / A|B|C|D|E|F /  / 0");
}

// ---------------------------------------------------------------- list dialogs

call list(const char* options = "", std::vector<int> values = {}) {
  // In the list rows, c13 holds the 1-based position of the selected item in s11 (2 is pear, 3
  // after choosing plum), and that item's text comes back in a12.
  call c;
  c.type = 4;
  c.options = options;
  c.values = values;
  c.s9 = "Pick a fruit";
  c.s10 = "OK|Cancel";
  c.s11 = "apple|pear|plum|fig";
  c.c13 = 2;
  c.n14 = 1;
  return c;
}

TEST(DialogBox, list_dialog_answers) {
  struct row { const char* what; call c; std::vector<std::string> script; int timeout; std::string want; };
  const row rows[] = {
      {"choose", list(), {"choose plum", "answer OK"}, 0, "0 / 1 / 3 / Pick a fruit / OK|Cancel / plum / 0"},
      {"start selection", list(), {"answer Cancel"}, 0, "0 / 2 / 2 / Pick a fruit / OK|Cancel / pear / 0"},
      {"time-out: the default button", list(), {"wait 10000"}, 1, "0 / 1 / 2 / Pick a fruit / OK|Cancel / pear / 0"},
      {"multiple", list("MULTIPLE|SELECTIONS", {1, 2}), {"choose fig", "answer OK"}, 0,
       "0 / 1 / 0 / Pick a fruit / OK|Cancel / pear / 2 / 2 / 4"},
      {"multiple, none at start", list("multiple"), {"answer OK"}, 0,
       "0 / 1 / 0 / Pick a fruit / OK|Cancel / pear / 0"},
  };
  for (const row& r : rows) {
    call c = r.c;
    c.timeout = r.timeout;
    EXPECT_EQ(answered(c, r.script), r.want) << r.what;
  }
  // The call fails before any wait, so no script is needed.
  call bad = list("SELECTIONS", {1, 1});
  std::string got = answered(bad, {});
  EXPECT_EQ(got.substr(0, got.find(' ')), "-11223");
}

// ---------------------------------------------------------------- file and font dialogs

TEST(DialogBox, file_and_font_dialogs) {
  // Not a temp_dir(): the children's exit would remove it.
  std::string dir = testing::TempDir() + "dialog_files_XXXXXX";
  // mkdtemp replaces the XXXXXX in place in dir's buffer.
  ASSERT_TRUE(mkdtemp(dir.data()));
  write_file(dir + "/prog.bas", "10 END\n");
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  // The dialogs resolve names against the current directory, so the test moves into dir and
  // restores the old directory at the end.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  call open;
  open.type = 2;
  open.s9 = "bas";
  open.s10 = "start.bas";
  EXPECT_EQ(answered(open, {"choose prog.bas", "answer Open"}),
            "0 / 1 / 0 / bas / " + dir + "/prog.bas /  / 0");
  EXPECT_EQ(answered(open, {"answer Cancel"}), "0 / 0 / 0 / bas / start.bas /  / 0");
  // The file primitives create new names in upper case and find them in any case: the
  // open dialog accepts what they find, and still refuses a name nothing matches.
  write_file(dir + "/LEDGER.TXT", "1\n");
  call any_case;
  any_case.type = 2;
  any_case.s10 = "new.txt";
  // The name comes back as it was chosen, "ledger.txt", not as it is spelled on disk, with the
  // directory put in front.
  EXPECT_EQ(answered(any_case, {"choose ledger.txt", "answer Open"}),
            "0 / 1 / 0 /  / " + dir + "/ledger.txt /  / 0");
  // With no match the dialog keeps waiting, so "answer Cancel" is used up and the result is 0;
  // only the first three numbers are compared.
  EXPECT_EQ(answered(any_case, {"choose ledgers.txt", "answer Open", "answer Cancel"}).substr(0, 9),
            "0 / 0 / 0");
  open.n14 = 1;   // the directory switch: the name part only
  EXPECT_EQ(answered(open, {"choose prog.bas", "answer Open"}), "0 / 1 / 0 / bas / prog.bas /  / 0");
  // save copies open, keeping s9 "bas", and sets n14 back to 0 to get full paths again.
  call save = open;
  save.type = 3;
  save.n14 = 0;
  save.s10 = "out.bas";
  EXPECT_EQ(answered(save, {"answer Save"}), "0 / 1 / 0 / bas / " + dir + "/out.bas /  / 0");
  call buttons;
  buttons.type = 5;
  buttons.s10 = "Load|Merge|Skip";
  buttons.s11 = "prog.bas";
  buttons.s12 = "||x";
  EXPECT_EQ(answered(buttons, {"answer Merge"}), "0 / 2 / 0 /  / Load|Merge|Skip / ||x / 0");
  EXPECT_EQ(answered(buttons, {"answer Skip"}), "0 / 3 / 0 /  / Load|Merge|Skip / ||x / 0");
  // In the type 5 dialog the buttons give 1, 2 and 3, and Cancel gives -1.
  EXPECT_EQ(answered(buttons, {"answer Cancel"}), "0 / -1 / 0 /  / Load|Merge|Skip / ||x / 0");
  call font;
  font.type = 6;
  font.s9 = "helvetica";
  font.s10 = "bold italic";
  font.c13 = 10;
  // c13 carries the point size: it stays 10 and becomes 14 when chosen. Cancel returns the given
  // name but the style is still reported as "Italic Bold".
  EXPECT_EQ(answered(font, {"answer OK"}), "0 / 1 / 10 / Liberation Sans / Italic Bold /  / 0");
  EXPECT_EQ(answered(font, {"choose Liberation Serif 14 underline", "answer OK"}),
            "0 / 1 / 14 / Liberation Serif / Underline /  / 0");
  EXPECT_EQ(answered(font, {"answer Cancel"}), "0 / 0 / 10 / helvetica / Italic Bold /  / 0");
  ASSERT_EQ(chdir(cwd), 0);
  // The empty suffix removes dir itself, after its files.
  for (const char* f : {"/prog.bas", "/LEDGER.TXT", ""}) remove((dir + f).c_str());
}

// ---------------------------------------------------------------- no script

TEST(DialogBox, headless_runs_without_a_script_never_wait) {
  call one = message();
  one.s10 = "OK";
  one.s9 = "Disk full.|Try again.";
  // With no script, the single-button message is printed to stderr with "|" turned into line
  // breaks, and the call returns 1 with no error.
  run_result r = run_program(program(one));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.substr(0, r.err.find("error")), "Disk full.\nTry again.\n");
  EXPECT_NE(r.err.find("error\n0\nresult\n1\n"), std::string::npos) << r.err;

  for (int type : {1, 2, 4, 6}) {
    // Types 2 and 6 use a default call with empty strings.
    call waits = type == 1 ? message() : type == 4 ? list() : call{};
    waits.type = type;
    run_result w = run_program(program(waits));
    EXPECT_EQ(w.status, 0) << type;
    EXPECT_EQ(w.err.find("error"), std::string::npos) << type << ": " << w.err;   // the run ended there
  }
}

}  // namespace
