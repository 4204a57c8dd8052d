// A raise inside a nested run whose handler lies outside it: the nested run ends, the
// toolkit callback returns normally, and the outer loop finishes the jump to the
// handler once the toolkit has returned.
#include <gtest/gtest.h>

#include "loader/loader.h"
#include "loader/start.h"
#include "support/test_support.h"
#include "toolkit/toolkit.h"
#include "vm/bif.h"
#include "vm/interp.h"
#include "vm/machine.h"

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

[[noreturn]] void run_machine(const std::string& image) {
  event_queue_reset_hook = make_window_and_key;
  static std::string path = image;
  static char prog[] = "korvin";
  static char* argv[] = {prog, path.data(), nullptr};
  korvin_main(2, argv);
  exit(3);
}

TEST(NestedRun, RaiseWithOuterHandlerUnwindsAfterTheCallback) {
  std::string image = assemble(kProgram);
  EXPECT_EXIT(run_machine(image), ::testing::ExitedWithCode(0),
              "nested run\ncallback returned\nouter handler\n");
}

}  // namespace
