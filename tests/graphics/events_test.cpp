// Events: programs driven by input scripts and by console input, compared with what
// they report; and the window callback with the event queue on windows made here
// (scroll bars, mouse moves, menu commands, records of closed windows).
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "graphics/events.h"
#include "graphics/window_events.h"
#include "graphics/startup.h"
#include "winsys/colors.h"
#include "winsys/window.h"
#include "support/test_support.h"
#include "toolkit/toolkit.h"
#include "vm/mem.h"
#include "vm/value.h"
#include "winsys/event_queue.h"

namespace {

const std::string PROGRAMS = std::string(KORVIN_TEST_DIR) + "/programs/events/";

// The prelude's source is put before the named program's, so every program is assembled with it.
std::string program(const std::string& name) {
  return read_file(PROGRAMS + "prelude.kasm") + read_file(PROGRAMS + name + ".kasm");
}

// Runs a program with an input script; the debug lines are the program's reports.
run_result run_scripted(const std::string& name, const std::string& script,
                        std::vector<std::string> env = {}) {
  // The script goes to a fresh temporary file, and its path reaches the machine through
  // KORVIN_INPUT, added to the caller's variables. env is a copy, so the caller's vector is
  // unchanged.
  std::string dir = temp_dir();
  write_file(dir + "/input", script);
  env.push_back("KORVIN_INPUT=" + dir + "/input");
  return run_program(program(name), {}, env);
}

// ---------------------------------------------------------------- scripted programs

struct script_case {
  // what labels the case in failure traces, script is the input script, and reports is the whole
  // expected standard error.
  const char* what;
  const char* script;
  const char* reports;
};

TEST(scripted, every_event_that_input_brings) {
  // Keys report modifiers in y, 1 for shift and 2 for control: shift+F1 keeps F1's 315 with 1,
  // ctrl+x is 120 with 2, and shift+ctrl+Tab is shift-Tab's 271 with 3. The typed \n escape gives
  // 13. A click gives SINGLE then MOUSE UP, shift turns SINGLE into EXTEND, and a double click
  // reports both presses. Every script ends with Esc, the last record.
  const script_case cases[] = {
      {"keys with shift and control",
       "type aB\\n\nkey shift+F1\nkey ctrl+x\nkey shift+ctrl+Tab\nkey 200\nkey Esc\n",
       "KEYPRESS 0 97 0\nKEYPRESS 0 66 0\nKEYPRESS 0 13 0\nKEYPRESS 0 315 1\nKEYPRESS 0 120 2\n"
       "KEYPRESS 0 271 3\nKEYPRESS 0 200 0\nKEYPRESS 0 27 0\n"},
      {"clicks with every button and shift",
       "click 10 20\nclick 11 21 right shift\ndown 5 6 middle\nup 5 6 middle\nclick 7 8 shift\n"
       "key Esc\n",
       "SINGLE 0 10 20\nMOUSE UP 0 10 20\nEXTEND RIGHT 0 11 21\nMOUSE UP RIGHT 0 11 21\n"
       "SINGLE MIDDLE 0 5 6\nMOUSE UP MIDDLE 0 5 6\nEXTEND 0 7 8\nMOUSE UP 0 7 8\nKEYPRESS 0 27 0\n"},
      {"double clicks",
       "dblclick 30 40\ndblclick 1 2 right\nkey Esc\n",
       "SINGLE 0 30 40\nMOUSE UP 0 30 40\nDOUBLE 0 30 40\nMOUSE UP 0 30 40\n"
       "SINGLE RIGHT 0 1 2\nMOUSE UP RIGHT 0 1 2\nDOUBLE RIGHT 0 1 2\nMOUSE UP RIGHT 0 1 2\n"
       "KEYPRESS 0 27 0\n"},
      {"size, close and quit",
       "resize 300 200\nclose\nquit\nkey Esc\n",
       "SIZE 0 0 0\nREFRESH 0 0 0\nHIDE 0 0 0\nQUIT 0 0 0\nKEYPRESS 0 27 0\n"},
      {"windows and tags that do not exist are noted and passed over",
       "focus 7\nmenu 10001\nkey Esc\n",
       "input script line 1: no open window 7\ninput script line 2: no menu item with tag 10001\n"
       "KEYPRESS 0 27 0\n"},
  };
  // Script lines that name missing windows or menu tags are noted on standard error, yet the run
  // still ends with status 0.
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    run_result r = run_scripted("poll", c.script);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.reports);
  }
}

TEST(scripted, waits_time_outs_pauses_and_the_end_of_run_prompt) {
  std::string dir = temp_dir();
  // Snapshots go to dir, where the prompt's window picture is looked for after the run.
  run_result r = run_scripted("waits", "click 3 4\nkey x\nwait 3000\nkey y\nsnapshot prompt\nkey q\n",
                              {"KORVIN_SNAPSHOT_DIR=" + dir});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "key 120\n"                        // the key wait takes the key behind the click
            "SINGLE 0 3 4\nMOUSE UP 0 3 4\n"   // which is still queued
            "ready 0\n"
            "key error 8401\n"
            "paused 1\n"
            "empty 0 0 0\n"                    // the poll wait comes back empty ...
            "KEYPRESS 0 121 0\n"               // ... and leaves the event for the next poll
            "timeout error 8402\n");
  struct stat st;
  EXPECT_EQ(stat((dir + "/prompt-window-0.png").c_str(), &st), 0) << "the prompt waited for the key";
}

TEST(scripted, input_time_out_faults) {
  // A time-out set again replaces the old one; one cleared after it fired is gone.
  run_result r = run_scripted("timeouts", "wait 2500\nkey a\nkey b\n");
  // Both keys after the wait reach the program, 97 then 98, with no time-out reported between
  // them.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "key 97\nkey 98\n");
}

TEST(scripted, a_script_that_ends_early_fails_the_run) {
  run_result r = run_scripted("waits", "key x\n");
  // The run fails, yet what the program reported before the script ran out stays on standard
  // error.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("key 120\n"), std::string::npos);
  EXPECT_NE(r.err.find("input script ended while the program waits for input"), std::string::npos);
}

TEST(scripted, a_line_that_cannot_be_parsed_ends_the_run_before_the_program_starts) {
  const script_case cases[] = {
      {"unknown action", "key a\njump 3\n", "input script line 2: unknown action 'jump'\n"},
      {"missing coordinate", "# a comment\n\nclick 10\n", "input script line 3: expected Y\n"},
      {"unknown key", "key Hyper\n", "input script line 1: unknown key 'Hyper'\n"},
      {"code out of range", "key 70000\n", "input script line 1: unknown key '70000'\n"},
      {"bad escape", "type a\\qb\n", "input script line 1: unknown escape in text\n"},
      {"character outside the code page", "type \xe4\xb8\x80\n",
       "input script line 1: text is not UTF-8 or not in Windows-1252\n"},
      {"extra word", "close now\n", "input script line 1: unexpected 'now'\n"},
      {"window wider than the cap", "resize 16385 100\n", "input script line 1: expected a width 1-16384\n"},
      {"window taller than the cap", "resize 100 32767\n", "input script line 1: expected a height 1-16384\n"},
      // quoted words cannot drive the terminal: control bytes show escaped
      {"terminal escape in a key", "key \x1b]0;owned\x07\n", "input script line 1: unknown key '\\x1b]0;owned\\x07'\n"},
      {"terminal escape as the action", "\x1b[2J\x9b\n", "input script line 1: unknown action '\\x1b[2J\\x9b'\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The parse error is the only text on standard error, since the program never gets to report.
    // Window sizes are held to 1-16384 in each direction.
    run_result r = run_scripted("poll", c.script);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.reports);
  }
}

TEST(channel_list, empty_list_and_window_numbers_out_of_range) {
  // Empty standard input is given, and both list errors report -11220.
  run_result r = run_program(program("channels"), {}, {}, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "first 7\nsecond 8\nposition 0\nlist error -11220\nlist error -11220\n");
}

// ---------------------------------------------------------------- console mode

TEST(console, keys_from_a_pipe_reach_the_key_wait_and_its_end_ends_the_run) {
  // "\r\n" gives a single 13 and a bare "\n" another, so this input yields five keys: 97, 98, 13,
  // 99, 13.
  run_result r = run_program(program("keys"), {}, {}, "ab\r\nc\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "key 97\nkey 98\nkey 13\nkey 99\nkey 13\n");
}

TEST(console, text_at_cells_of_the_default_window_reaches_standard_output) {
  run_result r = run_program(program("cells"), {}, {}, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "hello world\nline two\nafter scroll\n");
  // With KORVIN_CONSOLE=0, the same program writes nothing to standard output.
  run_result off = run_program(program("cells"), {}, {"KORVIN_CONSOLE=0"}, "");
  EXPECT_EQ(off.out, "");
}

TEST(console, the_end_of_run_prompt_does_not_wait) {
  // With empty standard input the program still finishes, and only "before" is reported.
  run_result r = run_program(program("prompt"), {}, {}, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "before\n");
}

TEST(console, a_note_is_shown_on_standard_output_and_waits_for_enter) {
  // The message and its one OK choice go to standard output, and the newline given as input
  // answers it. With empty input the run ends with status 1.
  run_result r = run_program(program("note"), {}, {}, "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "before\nDisk full.\n[O]K  (Enter: OK)\n> \n");
  EXPECT_EQ(r.err, "after\n");
  run_result ended = run_program(program("note"), {}, {}, "");
  EXPECT_EQ(ended.status, 1);
  EXPECT_EQ(ended.err, "standard input ended while a dialog waits for an answer\n");
}

TEST(console, without_console_input_a_headless_key_wait_is_a_fatal_end) {
  // Even with input on the pipe, turning console input off makes the key wait end the run with
  // status 1.
  run_result r = run_program(program("keys"), {}, {"KORVIN_CONSOLE=0"}, "x");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the program waits for input"), std::string::npos);
}

}  // namespace
