// A raise inside a nested run whose handler lies outside it: the nested run ends, the
// toolkit callback returns normally, and the outer loop finishes the jump to the
// handler once the toolkit has returned.
#include <gtest/gtest.h>

#include "loader/loader.h"
#include "format/image_format.h"
#include "graphics/startup.h"
#include "loader/start.h"
#include "support/test_support.h"
#include "toolkit/toolkit.h"
#include "vm/bif.h"
#include "vm/interp.h"
#include "vm/machine.h"
#include "vm/run.h"

namespace {

// The program: polls events (slot 452 processes them at once) inside a protected
// block. Slot 499, implemented by the image, divides by zero without protection.
const char* kProgram =
    ".routine main\n .main\n .num n, i\n .name \"MAIN\"\n"
    " .line 10\n .protect\n .line 20\n"
    " f: FOR i, #1, #100000, #1, d\n BUILTIN 452, #0\n NEXT f\n d: BUILTIN 437, \"debug\", \"no event\", n\n"
    " .line 30\n STOP #0\n"
    " .handler\n .line 40\n BUILTIN ERR_TYPE, n\n EQ_NUM n, #103001\n JUMP_FALSE bad\n"
    " BUILTIN 437, \"debug\", \"outer handler\", n\n STOP #0\n"
    " bad: BUILTIN 437, \"debug\", \"wrong code\", n\n STOP #0\n.end\n"
    ".routine boom\n .num x\n .name \"BOOM\"\n .line 500\n"
    " BUILTIN 437, \"debug\", \"nested run\", x\n DIV #1, #0, x\n END_ROUTINE\n.end\n"
    ".bif 499, boom\n";

// A window whose key event runs the image's slot-499 routine in a nested run.
long nested_handler(tk::win, tk::event* e) {
  if (e->type == tk::E_CHAR) {
    M.nested_flag = 0;
    enter_image_builtin(499);
    vm_run_nested();
    tk::debug_printf("callback returned");
  }
  return 0;
}

void make_window_and_key() {
  tk::win_def def;
  def.r = {10, 10, 110, 110};
  def.title = "nested";
  def.handler = nested_handler;
  tk::win w = tk::win_create_def(def);
  tk::sim_key(w, 'k');
}

// Runs the machine on the image in this (forked) process; hook runs just before the
// interpreter loop starts.
// The hook drives the toolkit itself, so the interface is attached first (a program
// attaches it by its first window built-in).
void (*test_hook)() = nullptr;
void attach_then_hook() {
  if (UI.load) UI.load();
  test_hook();
}

[[noreturn]] void run_machine(const std::string& image, void (*hook)()) {
  test_hook = hook;
  event_queue_reset_hook = attach_then_hook;
  static std::string path = image;
  static char prog[] = "korvin";
  static char* argv[] = {prog, path.data(), nullptr};
  korvin_main(2, argv);
  exit(3);
}

TEST(NestedRun, RaiseWithOuterHandlerUnwindsAfterTheCallback) {
  std::string image = assemble(kProgram);
  EXPECT_EXIT(run_machine(image, make_window_and_key), ::testing::ExitedWithCode(0),
              "nested run\ncallback returned\nouter handler\n");
}

// Events reach their handlers only from the interpreter's poll, which runs on
// multiples of the poll interval, and not while polling is suspended (slot 452).
long key_reporter(tk::win, tk::event* e) {
  if (e->type == tk::E_CHAR)
    tk::debug_printf("key %s", M.instr_count % 320 == 0 ? "on a poll" : "off the poll count");
  return 0;
}

void make_reporter_and_key() {
  tk::win_def def;
  def.r = {10, 10, 110, 110};
  def.handler = key_reporter;
  tk::sim_key(tk::win_create_def(def), 'k');
}

const char* kPolled =
    ".routine main\n .main\n .num n, i\n"
    " f: FOR i, #1, #3000000, #1, d\n NEXT f\n d: BUILTIN 437, \"debug\", \"loop done\", n\n STOP #0\n.end\n";
const char* kSuspended =
    ".routine main\n .main\n .num n, i\n BUILTIN 452, #1\n"
    " f: FOR i, #1, #3000000, #1, d\n NEXT f\n d: BUILTIN 437, \"debug\", \"loop done\", n\n"
    " BUILTIN 452, #0\n STOP #0\n.end\n";

TEST(Polling, EventsArriveOnPollsUnlessSuspended) {
  EXPECT_EXIT(run_machine(assemble(kPolled), make_reporter_and_key), ::testing::ExitedWithCode(0),
              "^key on a poll\nloop done\n$");
  EXPECT_EXIT(run_machine(assemble(kSuspended), make_reporter_and_key), ::testing::ExitedWithCode(0),
              "^loop done\nkey ");
}

// A burst runs the program without polling until the instruction count reaches the
// next multiple of 3200, and not at all while the machine holds the interpreter.
const char* kLoop =
    ".routine main\n .main\n .num n, i, c\n"
    " f: FOR i, #1, #100000, #1, d\n ADD c, #1, c\n NEXT f\n d: BUILTIN 437, \"debug\", \"done\", n\n"
    " STOP #0\n.end\n";

void run_bursts() {
  M.in_wait = 1;
  vm_run_burst();
  tk::debug_printf("held: %u", M.instr_count);
  M.in_wait = 0;
  vm_run_burst();
  tk::debug_printf("burst: %u scroll %d", M.instr_count, M.in_scroll_slice);
  vm_run_burst();
  tk::debug_printf("burst: %u", M.instr_count);
}

TEST(Burst, StopsAtMultiplesOf3200) {
  std::string image = assemble(kLoop);
  EXPECT_EXIT(run_machine(image, run_bursts), ::testing::ExitedWithCode(0),
              "held: 0\nburst: 3200 scroll 0\nburst: 6400\ndone\n");
}

// The same with a loop body of fused compare-and-jump pairs and routine calls: the
// count still stops exactly, also when a burst ends between a comparison and its jump.
const char* kFusedLoop =
    ".routine main\n .main\n .num n, i, c\n"
    " f: FOR i, #1, #100000, #1, d\n GT_NUM i, #0\n JUMP_FALSE k\n CALL inc, c\n"
    " k: GE_NUM c, #0\n JUMP_TRUE j\n NOP\n j: NEXT f\n d: BUILTIN 437, \"debug\", \"done\", n\n"
    " STOP #0\n.end\n"
    ".routine inc\n .ref num v\n ADD v, #1, v\n END_ROUTINE\n.end\n";

TEST(Burst, CountsFusedPairsAndCallsExactly) {
  std::string image = assemble(kFusedLoop);
  EXPECT_EXIT(run_machine(image, run_bursts), ::testing::ExitedWithCode(0),
              "held: 0\nburst: 3200 scroll 0\nburst: 6400\ndone\n");
}

// The same with built-in calls that run as records of their own (searching, LEN, NUM,
// UCASE$, NUM$): each counts as one instruction. The loop body is seven instructions
// after four before it, so 3200 instructions stop before its fifth (slot 8, NUM$) and
// 6400 before its sixth (slot 252, CPOSR), and the bursts end there.
const char* kDirectBuiltinLoop =
    ".routine main\n .main\n .num n, i, c, p, x\n .str s, u\n MOVE_STR \"abcabc\", s\n MOVE_STR \"\", u\n"
    " MOVE_NUM #0, x\n f: FOR i, #1, #100000, #1, d\n BUILTIN POS, s, \"c\", #1, p\n BUILTIN LEN, s, c\n"
    " BUILTIN NUM, \"\\x40\\0\\0\\0\\0\\0\\0\\0\", x\n BUILTIN UCASE$, s, u\n BUILTIN NUM$, x, u\n"
    " BUILTIN CPOSR, s, \"a\", i, p\n NEXT f\n"
    " d: BUILTIN 437, \"debug\", \"done\", n\n STOP #0\n.end\n";

void run_bursts_showing_slot() {
  vm_run_burst();
  tk::debug_printf("burst: %u before slot %u", M.instr_count, M.ip[1]);
  vm_run_burst();
  tk::debug_printf("burst: %u before slot %u", M.instr_count, M.ip[1]);
}

TEST(Burst, CountsDirectBuiltinsExactly) {
  std::string image = assemble(kDirectBuiltinLoop);
  EXPECT_EXIT(run_machine(image, run_bursts_showing_slot), ::testing::ExitedWithCode(0),
              "burst: 3200 before slot 8\nburst: 6400 before slot 252\ndone\n");
}

// The same with element records that do the next record's work too (an element store
// through the temporary, and an element compared and jumped on): the preamble is seven
// instructions and the body seven, so four bursts stop before the body's second to
// fifth instructions, inside the store pair and inside the compare-and-jump triple.
const char* kElementLoop =
    ".routine main\n .main\n .num n, i, k\n .numarr a(1:2)\n .temp e\n MOVE_NUM #1, k\n NOP\n NOP\n NOP\n NOP\n NOP\n"
    " f: FOR i, #1, #100000, #1, d\n NUM_ELEM1 a, k, e\n MOVE_NUM i, e\n NUM_ELEM1 a, k, e\n GT_NUM e, #0\n"
    " JUMP_FALSE j\n NOP\n j: NEXT f\n d: BUILTIN 437, \"debug\", \"done\", n\n STOP #0\n.end\n";

void run_bursts_showing_op() {
  for (int i = 0; i < 4; i++) {
    vm_run_burst();
    tk::debug_printf("burst: %u before op %u", M.instr_count, M.ip[0]);
  }
}

TEST(Burst, CountsElementRecordsExactly) {
  std::string want;
  for (auto [count, op] : {std::pair{3200, OP_MOVE_NUM}, {6400, OP_NUM_ELEM1}, {9600, OP_GT_NUM}, {12800, OP_JUMP_FALSE}})
    want += "burst: " + std::to_string(count) + " before op " + std::to_string(op) + "\n";
  EXPECT_EXIT(run_machine(assemble(kElementLoop), run_bursts_showing_op), ::testing::ExitedWithCode(0), want + "done\n");
}

// A timer's event arrives on a poll while the program runs a tight loop of fused pairs
// and calls that never asks for events itself.
long timer_reporter(tk::win, tk::event* e) {
  static bool seen = false;
  if (e->type == tk::E_TIMER && !seen) {
    seen = true;
    tk::timer_destroy(e->timer.id);
    tk::debug_printf("timer %s", M.instr_count % 320 == 0 ? "on a poll" : "off the poll count");
  }
  return 0;
}

void make_timer() {
  tk::win_def def;
  def.r = {10, 10, 110, 110};
  def.handler = timer_reporter;
  tk::timer_create(tk::win_create_def(def), 1);
}

const char* kTightLoop =
    ".routine main\n .main\n .num n, i, c\n"
    " f: FOR i, #1, #4000000, #1, d\n CALL inc, c\n GT_NUM c, #-1\n JUMP_TRUE j\n NOP\n j: NEXT f\n"
    " d: BUILTIN 437, \"debug\", \"loop done\", n\n STOP #0\n.end\n"
    ".routine inc\n .ref num v\n ADD v, #1, v\n END_ROUTINE\n.end\n";

TEST(Polling, TimerEventsArriveInTightTranslatedLoops) {
  EXPECT_EXIT(run_machine(assemble(kTightLoop), make_timer), ::testing::ExitedWithCode(0),
              "^timer on a poll\nloop done\n$");
}

// The toolkit application and the window system start on first need: not at all for a
// program that only writes debug lines, and at the first control string that touches
// a window otherwise.
void report_start_state(int32_t) {
  tk::debug_printf("app %d windows %d", tk::app_exists() ? 1 : 0, winsys_started() ? 1 : 0);
}

void report_at_end() { program_end_hook = report_start_state; }

TEST(StartUp, ToolkitStartsOnFirstNeed) {
  const char* plain = ".routine main\n .main\n .num n\n BUILTIN 437, \"debug\", \"x\", n\n STOP #0\n.end\n";
  const char* windowed =
      ".routine main\n .main\n .num n\n BUILTIN 437, \"debug\", \"x\", n\n BUILTIN 437, \"sdt\", \"T\", n\n"
      " STOP #0\n.end\n";
  EXPECT_EXIT(run_machine(assemble(plain), report_at_end), ::testing::ExitedWithCode(0), "^x\napp 0 windows 0\n$");
  EXPECT_EXIT(run_machine(assemble(windowed), report_at_end), ::testing::ExitedWithCode(0), "^x\napp 1 windows 1\n$");
}

}  // namespace
