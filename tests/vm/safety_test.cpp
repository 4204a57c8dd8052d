// The safety promise: no image, however damaged or hostile, takes the host down or
// silences its fatal report. Each test is a fault once seen: a main routine with
// parameters, descriptors the program never opened, misaligned values, reference counts
// at their limit, a trap in native code, unclear launcher messages, exhaustion of the
// stack and the arena, and the inputs the fuzzer found (tests/vm/fuzz_regressions).
#include <gtest/gtest.h>

#include <dirent.h>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

const std::string PRELUDE = std::string(KORVIN_TEST_DIR) + "/programs/files/prelude.kasm";

// The files folder's reporting helpers (say, say_err, ...), then the program.
std::string with_prelude(const std::string& source) { return read_file(PRELUDE) + source; }

// Runs the image at img with dir as the current directory.
run_result run_image_in(const std::string& dir, const std::string& img) {
  return run_command({"/bin/sh", "-c", "cd '" + dir + "' && exec '" KORVIN_BIN "' '" + img + "'"}, {}, "", 60);
}

std::string escaped(const std::string& bytes) {
  std::string esc;
  for (unsigned char ch : bytes) {
    char b[8];
    snprintf(b, sizeof b, "\\x%02X", ch);
    esc += b;
  }
  return esc;
}

// ---------------------------------------------------------------- main routine

struct header_case {
  const char* name;
  const char* declaration;
};

// A parameter in the main program's frame header has no caller to bind from: the
// entry ends with the fatal report instead of reading through absent operand tables.
const header_case kMainHeaders[] = {
    {"numeric_by_value", ".val num x"},
    {"string_by_reference", ".ref str s"},
    {"result", ".res num r"},
    {"channel", ".chan 1"},
};

class MainRoutineHeader : public ::testing::TestWithParam<header_case> {};

TEST_P(MainRoutineHeader, WithParametersIsAFrameError) {
  run_result r = run_program(std::string(".routine main\n .main\n ") + GetParam().declaration +
                             "\n STOP #0\n.end\n");
  EXPECT_EQ(r.err, "stack frame error\n");
  EXPECT_EQ(r.status, 1);
}

INSTANTIATE_TEST_SUITE_P(Safety, MainRoutineHeader, ::testing::ValuesIn(kMainHeaders),
                         [](const auto& info) { return std::string(info.param.name); });

// Through CHAIN_IMAGE the same header would bind from the previous image's tables.
TEST(MainRoutineHeader, WithParametersAfterChainImage) {
  std::string second = read_file(assemble(".routine main\n .main\n .val str s\n STOP #0\n.end\n", "second"));
  run_result r = run_program(".routine main\n .main\n .num n\n .str s\n MOVE_STR \"keep\", s\n"
                             " BUILTIN 437, \"debug\", \"first\", n\n"
                             " BUILTIN CHAIN_IMAGE, \"" + escaped(second) + "\", s\n STOP #0\n.end\n");
  EXPECT_EQ(r.err, "first\nstack frame error\n");
  EXPECT_EQ(r.status, 1);
}

// The instruction pointer is a host pointer: a relative jump from the bottom of the
// arena still lands in the reservation's guard and ends in the memory-fault report.
TEST(Jumps, FarBackwardJumpStaysInTheReservation) {
  run_result r = run_program(".routine main\n .main\n JUMP -2097152:3\n STOP #0\n.end\n");
  EXPECT_EQ(r.err.rfind("memory fault: machine address 0x", 0), 0u) << r.err;
  EXPECT_EQ(r.status, 1);
}

// ---------------------------------------------------------------- descriptors

// The file primitives act only on descriptors the program's own opens returned: the
// machine's standard streams stay open, so a later fatal report still reaches
// standard error.
TEST(Descriptors, OnlyThoseTheProgramOpened) {
  std::string dir = temp_dir();
  std::string src = with_prelude(
      ".routine main\n .main\n .num n, size, fd, st\n .str buf\n"
      " BUILTIN OS_WRITE_AT, #2, #0, \"XX\", #2, st\n CALL say, \"write 2\", st\n"
      " MOVE_STR \"abcd\", buf\n BUILTIN OS_READ_AT, #0, #0, buf, n, st\n CALL say, \"read 0\", st\n"
      " BUILTIN OS_LOCK, #1, #0, #1, #0, st\n CALL say, \"lock 1\", st\n"
      " BUILTIN OS_SET_MODE, #2, #0, st\n CALL say, \"mode 2\", st\n"
      " BUILTIN OS_CLOSE, #2\n BUILTIN OS_CLOSE, #1\n BUILTIN OS_CLOSE, #0\n"
      " BUILTIN OS_OPEN, #0, \"own.dat\", #0, #0, #0, size, fd, st\n"
      " BUILTIN OS_WRITE_AT, fd, #0, \"mine\", #4, st\n CALL say, \"own write\", st\n"
      " BUILTIN OS_CLOSE, fd\n"
      " BUILTIN OS_WRITE_AT, fd, #0, \"late\", #4, st\n CALL say, \"closed write\", st\n"
      " BUILTIN 102, #500000\n.end\n");
  run_result r = run_image_in(dir, assemble(src));
  EXPECT_EQ(r.err,
            "write 2 2\nread 0 2\nlock 1 3\nmode 2 2\nown write 0\nclosed write 2\n"
            "bogus next_env argument 500000 199996\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir + "/OWN.DAT"), "mine");
}

// ---------------------------------------------------------------- values

// Heap blocks are 2-byte aligned: bodies of lengths 1 ... 12 and the numeric array of
// each call land on both halves of a 4-byte boundary, and each is read, written in
// place, shared and released there.
TEST(Values, BodiesArraysAndCellsAtAnyAlignment) {
  std::string src =
      ".routine main\n .main\n .num n, i, k, total\n .str s, t, line\n .strarr w(1:12)\n .temp e\n"
      " walk: FOR i, #1, #12, #1, walked\n"
      "  SUBSTR \"abcdefghijkl\", #1, i, s\n CONCAT s, \"-\", t\n STR_ELEM1 w, i, e\n CONCAT t, s, e\n"
      "  SUBSTR_SET \"#\", e, #1, #1\n MOVE_STR e, t\n CONCAT line, t, line\n CONCAT line, \"|\", line\n"
      "  CALL cells, i, k\n ADD total, k, total\n"
      " NEXT walk\n walked:\n"
      " BUILTIN 437, \"debug\", line, n\n EQ_NUM total, #585\n JUMP_FALSE bad\n"
      " BUILTIN 437, \"debug\", \"cells ok\", n\n STOP #0\n"
      " bad: BUILTIN 437, \"debug\", \"cells bad\", n\n STOP #0\n.end\n"
      ".routine cells\n .numarr a(1:5)\n .val num m\n .ref num out\n .num j, x\n .temp e\n"
      " MOVE_NUM #0, out\n"
      " f: FOR j, #1, #5, #1, d\n NUM_ELEM1 a, j, e\n DIV j, #2, e\n MUL e, m, x\n ADD out, x, out\n NEXT f\n"
      " d: END_ROUTINE\n.end\n";
  std::string want, alpha = "abcdefghijkl";
  for (int i = 1; i <= 12; i++) want += "#" + alpha.substr(1, i - 1) + "-" + alpha.substr(0, i) + "|";
  run_result r = run_program(src);
  EXPECT_EQ(r.err, want + "\ncells ok\n");
  EXPECT_EQ(r.status, 0);
}

// A constant body whose count in the image is already at the limit is shared any number
// of times without overflowing; a count below 1 would let a release free image memory,
// so the loader refuses it.
TEST(Values, ReferenceCountsOfImageStrings) {
  run_result big = run_program(
      ".pbody 2147483647, \"big\"\n.routine main\n .main\n .num n, i\n .str s, t\n"
      " f: FOR i, #1, #3, #1, d\n MOVE_STR \"big\", s\n MOVE_STR s, t\n MOVE_STR \"\", s\n NEXT f\n"
      " d: CONCAT t, \"!\", t\n BUILTIN 437, \"debug\", t, n\n STOP #0\n.end\n");
  EXPECT_EQ(big.err, "big!\n");
  EXPECT_EQ(big.status, 0);
  for (const char* count : {"0", "-1"}) {
    run_result bad = run_program(std::string(".pbody ") + count +
                                 ", \"low\"\n.routine main\n .main\n .str s\n MOVE_STR \"low\", s\n STOP #0\n.end\n");
    EXPECT_EQ(bad.err.rfind("corrupt image: string table entry 0 has the reference count", 0), 0u) << bad.err;
    EXPECT_EQ(bad.status, 1);
  }
}

// ---------------------------------------------------------------- floating-point trap

#ifdef KORVIN_TESTEXT
// An integer division by zero in native code traps; the handler leaves the signal
// context and the run raises 1002 ("Overflow."), which a protected block takes.
TEST(Trap, DivisionInNativeCodeRaisesOverflow) {
  std::string lib = KORVIN_TESTEXT;
  lib = lib.substr(0, lib.size() - 3);
  run_result r = run_program(with_prelude(
      ".routine main\n .main\n .num x\n .line 10\n .protect\n .line 20\n CALL trap, x\n"
      " .line 30\n .handler\n .line 40\n CALL say_err, \"trapped\"\n"
      " .line 50\n CALL trap, x\n STOP #0\n.end\n"
      ".routine trap external \"divide_by_zero\" \"" + lib + "\"\n .ref num v\n.end\n"));
  EXPECT_EQ(r.err, "testext loaded\ntrapped 1002\nuncaught exception\n");
  EXPECT_EQ(r.status, 1);
}
#endif

// ---------------------------------------------------------------- launcher

// The launcher form explains a file that cannot be an image in one plain line, then
// gives the machine's usual fatal report.
TEST(Launcher, ExplainsFilesThatAreNoImage) {
  std::string dir = temp_dir();
  write_file(dir + "/notes.txt", "just some text\n");
  write_file(dir + "/empty", "");
  write_file(dir + "/\x1b[2Jclear", "text\n");
  struct launch_case { std::string file, first, report; };
  const launch_case cases[] = {
      {dir + "/missing", "cannot open '" + dir + "/missing': No such file or directory",
       "This application contains no bcode."},
      {dir, "'" + dir + "' is a directory", "version error"},
      {dir + "/notes.txt", "'" + dir + "/notes.txt' is not a Korvin program image", "version error"},
      {dir + "/empty", "'" + dir + "/empty' is not a Korvin program image", "This application contains no bcode."},
      // a name that would drive the terminal is quoted with its control bytes escaped
      {dir + "/\x1b[2Jclear", "'" + dir + "/\\x1b[2Jclear' is not a Korvin program image", "version error"},
  };
  for (const launch_case& c : cases) {
    run_result r = run_command({KORVIN_BIN, c.file});
    EXPECT_EQ(r.err, "korvin: " + c.first + "\n" + c.report + "\n");
    EXPECT_EQ(r.status, 1);
  }
}

// ---------------------------------------------------------------- exhaustion

// Unbounded recursion ends with 5000 when the stack is full: taken by a protected
// block, or else the fatal "uncaught exception".
TEST(Exhaustion, UnboundedRecursion) {
  const std::string deep = ".routine deep\n .num a, b, c\n CALL deep\n END_ROUTINE\n.end\n";
  run_result caught = run_program(with_prelude(
      ".routine main\n .main\n .line 10\n .protect\n .line 20\n CALL deep\n .line 30\n .handler\n"
      " .line 40\n CALL say_err, \"deep\"\n STOP #0\n.end\n" + deep));
  EXPECT_EQ(caught.err, "deep 5000\n");
  EXPECT_EQ(caught.status, 0);
  run_result uncaught = run_program(".routine main\n .main\n CALL deep\n STOP #0\n.end\n" + deep);
  EXPECT_EQ(uncaught.err, "uncaught exception\n");
  EXPECT_EQ(uncaught.status, 1);
}

// Filling the heap until it has no room left raises 5000 in the allocating statement;
// the program handles it, lets the memory go and goes on. Small bodies exhaust the
// heap's 1000 segments; bodies of 256 MiB the 4 GiB arena itself.
std::string fill_until_full(int doublings, int count) {
  std::string n = std::to_string(count);
  return with_prelude(
      ".routine main\n .main\n .num i, n\n .str s\n .strarr keep(1:" + n + ")\n .temp e\n"
      " MOVE_STR \"0123456789abcdef\", s\n"
      " grow: FOR i, #1, #" + std::to_string(doublings) + ", #1, grown\n CONCAT s, s, s\n NEXT grow\n grown:\n"
      " .line 10\n .protect\n .line 20\n"
      " fill: FOR i, #1, #" + n + ", #1, filled\n STR_ELEM1 keep, i, e\n CONCAT s, \"+\", e\n NEXT fill\n filled:\n"
      " CALL say, \"never full\", i\n"
      " .line 30\n .handler\n .line 40\n CALL say_err, \"full\"\n"
      " .line 50\n free: FOR n, #1, #" + n + ", #1, freed\n STR_ELEM1 keep, n, e\n MOVE_STR \"\", e\n NEXT free\n"
      " freed:\n MOVE_STR \"\", s\n MOVE_STR \"after\", s\n CONCAT s, \" release\", s\n CALL say_text, \"then\", s\n"
      " STOP #0\n.end\n");
}

void expect_full_then_release(int doublings, int count) {
  std::string img = assemble(fill_until_full(doublings, count));
  run_result r = run_command({KORVIN_BIN, img}, {}, "", 600);
  EXPECT_EQ(r.err, "full 5000\nthen after release\n");
  EXPECT_EQ(r.status, 0);
}

TEST(Exhaustion, HeapSegmentsFullRaiseOutOfMemory) { expect_full_then_release(7, 45000); }

// About 3 GiB are written before the arena is full: the costliest test of the suite.
TEST(Exhaustion, ArenaFullRaisesOutOfMemory) { expect_full_then_release(24, 40); }

// ---------------------------------------------------------------- fuzzer findings

// Every input the fuzzer found a fault with ends with status 0 or 1 and no signal.
TEST(FuzzRegressions, EndCleanly) {
  std::string dir = std::string(KORVIN_TEST_DIR) + "/vm/fuzz_regressions";
  DIR* d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  std::vector<std::string> names;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  closedir(d);
  for (const std::string& name : names) {
    run_result r = run_image_in(temp_dir(), dir + "/" + name);
    EXPECT_TRUE(r.status == 0 || r.status == 1) << name << ": status " << r.status << "\n" << r.err;
  }
}

}  // namespace
