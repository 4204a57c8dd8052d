// Program tests of the interpreter: small assembly programs run by the machine, their
// debug output (standard error) and exit status compared with expectations.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

// One row of the parameterised program test: a name that becomes the test name, the assembly
// source, the exact standard error and the exit status.
struct program_case {
  const char* name;
  // Whole assembly text, often several .routine … .end blocks; the run starts in the routine
  // marked .main.
  const char* source;
  const char* expect_err;  // exact standard error
  // The cases expect 1 for machine failures such as an illegal op or a stack frame error and 0
  // after STOP, whatever STOP's operand.
  int expect_status;
};

// Prints "ok"/"bad" after a numeric comparison (cond_flag set by EQ_NUM).
#define CHECK(label) "  JUMP_FALSE " label "\n  BUILTIN 437, \"debug\", \"ok\", n\n  JUMP " label "_end\n" \
  label ": BUILTIN 437, \"debug\", \"bad " label "\", n\n" label "_end:\n"

// Output comes from BUILTIN 437 with "debug", which writes its text and a newline to standard
// error. CHECK(label) prints "ok" when the last comparison held and "bad label" otherwise, so a
// failure is named in the mismatch; it defines label and label_end, so each label may appear once
// per routine. Worked: 2147483647 + 1 must equal 2147483648.0, past the 32-bit range; 46340 ×
// 46341 = 2147441940 fits, 46341² = 2147488281 does not; FOR from 16777210 to 16777220 makes 11
// passes beyond 2^24, where single precision cannot step by one.
const program_case kCases[] = {
    {"hello",
     ".routine main\n .main\n .num n\n BUILTIN 437, \"debug\", \"Hello\", n\n STOP #0\n.end\n",
     "Hello\n", 0},
    {"end_of_main_routine_ends_program",
     ".routine main\n .main\n .num n\n BUILTIN 437, \"debug\", \"x\", n\n END_ROUTINE\n.end\n", "x\n", 0},
    {"stop_status_is_not_exit_status",
     ".routine main\n .main\n STOP #2\n.end\n", "", 0},
    {"integer_and_double_arithmetic",
     ".routine main\n .main\n .num n, r\n"
     " ADD #2147483647, #1, r\n EQ_NUM r, #2147483648.0\n" CHECK("a1")
     " SUB #-2147483647, #1, r\n EQ_NUM r, #-2147483648\n" CHECK("a2")
     " SUB #0, #-2147483648, r\n EQ_NUM r, #2147483648.0\n" CHECK("a3")
     " MUL #46340, #46341, r\n EQ_NUM r, #2147441940\n" CHECK("a4")
     " MUL #46341, #46341, r\n EQ_NUM r, #2147488281.0\n" CHECK("a5")
     " DIV #7, #2, r\n EQ_NUM r, #3.5\n" CHECK("a6")
     " DIV #6, #3, r\n EQ_NUM r, #2\n" CHECK("a7")
     " MUL #1e-200, #1e-200, r\n EQ_NUM r, #0\n" CHECK("a8")
     " GT_NUM #-1.0, #-2.0\n" CHECK("a9")
     " GE_NUM #3, #3.0\n" CHECK("a10")
     " STOP #0\n.end\n",
     "ok\nok\nok\nok\nok\nok\nok\nok\nok\nok\n", 0},
    {"for_next_counts",
     ".routine main\n .main\n .num n, i, c\n"
     " MOVE_NUM #0, c\n f1: FOR i, #1, #0, #1, d1\n ADD c, #1, c\n NEXT f1\n d1: EQ_NUM c, #0\n" CHECK("f1c")
     " MOVE_NUM #0, c\n f2: FOR i, #10, #1, #-1, d2\n ADD c, #1, c\n NEXT f2\n d2: EQ_NUM c, #10\n" CHECK("f2c")
     " MOVE_NUM #0, c\n f3: FOR i, #1, #3, #0.5, d3\n ADD c, #1, c\n NEXT f3\n d3: EQ_NUM c, #5\n" CHECK("f3c")
     " EQ_NUM i, #3.5\n" CHECK("f3i")
     " MOVE_NUM #0, c\n f4: FOR i, #16777210, #16777220, #1, d4\n ADD c, #1, c\n NEXT f4\n d4: EQ_NUM c, #11\n" CHECK("f4c")
     " EQ_NUM i, #16777221\n" CHECK("f4i")
     " STOP #0\n.end\n",
     "ok\nok\nok\nok\nok\nok\n", 0},
    {"next_cache_keeps_limit",
     ".routine main\n .main\n .num n, i, lim, c\n MOVE_NUM #5, lim\n"
     " f: FOR i, #1, lim, #1, d\n ADD c, #1, c\n EQ_NUM c, #2\n JUMP_FALSE k\n MOVE_NUM #2, lim\n k: NEXT f\n"
     " d: EQ_NUM c, #5\n" CHECK("n1")
     " MOVE_NUM #0, c\n MOVE_NUM #5, lim\n"
     " g: FOR i, #1, lim, #1, gd\n ADD c, #1, c\n MOVE_NUM #2, lim\n"
     " h: FOR n, #1, #1, #1, hd\n NEXT h\n hd:\n NEXT g\n gd: EQ_NUM c, #2\n" CHECK("n2")
     " STOP #0\n.end\n",
     "ok\nok\n", 0},
    {"next_cache_per_frame",
     ".routine main\n .main\n .num n, c\n CALL r, c\n CALL r, c\n EQ_NUM c, #6\n" CHECK("q1")
     " STOP #0\n.end\n"
     ".routine r\n .ref num cnt\n .num i\n f: FOR i, #1, #3, #1, d\n ADD cnt, #1, cnt\n NEXT f\n d: END_ROUTINE\n.end\n",
     "ok\n", 0},
    {"operand_modes",
     ".area 9\n .num shared9\n.end\n"
     ".routine main\n .main\n .num n, top\n .str s\n"
     " MOVE_NUM #11, top\n CALL unit, s\n EQ_NUM top, #12\n" CHECK("m1")
     " BUILTIN 437, \"debug\", s, n\n"
     " MOVE_NUM ##2.5, n\n EQ_NUM n, #2.5\n" CHECK("m2")
     " STOP #0\n.end\n"
     ".routine unit\n .share 9\n .ref str out\n .num u\n"
     " MOVE_NUM #3, u\n MOVE_NUM #4, shared9\n CALL inner\n"
     " ADD top, #1, top\n END_ROUTINE\n.end\n"
     ".routine inner internal unit\n .num z\n"
     " EQ_NUM u, #3\n JUMP_FALSE bad\n EQ_NUM shared9, #4\n JUMP_FALSE bad\n"
     " MOVE_STR \"modes ok\", out\n END_ROUTINE\n bad: MOVE_STR \"modes bad\", out\n END_ROUTINE\n.end\n",
     "ok\nmodes ok\nok\n", 0},
    {"on_goto",
     ".routine main\n .main\n .num n\n"
     " ON_GOTO #2.0, 1, (a, b)\n BUILTIN 437, \"debug\", \"fell\", n\n JUMP next\n"
     " a: BUILTIN 437, \"debug\", \"a\", n\n JUMP next\n b: BUILTIN 437, \"debug\", \"b\", n\n"
     " next: ON_GOTO #1.5, 1, (c, c)\n BUILTIN 437, \"debug\", \"fell\", n\n STOP #0\n"
     " c: BUILTIN 437, \"debug\", \"c\", n\n STOP #0\n.end\n",
     "b\nfell\n", 0},
    {"gosub_and_return",
     ".routine main\n .main\n .num n\n GOSUB sub\n BUILTIN 437, \"debug\", \"back\", n\n STOP #0\n"
     " sub: BUILTIN 437, \"debug\", \"in\", n\n RETURN\n.end\n",
     "in\nback\n", 0},
    {"strings",
     ".routine main\n .main\n .num n\n .str s, r\n"
     " MOVE_STR \"hello\", s\n"
     " SUBSTR s, #2, #3, r\n BUILTIN 437, \"debug\", r, n\n"
     " SUBSTR s, #0, #2, r\n BUILTIN 437, \"debug\", r, n\n"
     " SUBSTR s, #4, #99, r\n BUILTIN 437, \"debug\", r, n\n"
     " SUBSTR s, #3, #2, r\n BUILTIN 437, \"debug\", r, n\n"
     " MOVE_STR s, r\n SUBSTR_SET \"XYZ\", r, #2, #3\n BUILTIN 437, \"debug\", r, n\n"
     " MOVE_STR s, r\n SUBSTR_SET \"!\", r, #6, #5\n BUILTIN 437, \"debug\", r, n\n"
     " MOVE_STR s, r\n SUBSTR_SET \"-\", r, #2, #1\n BUILTIN 437, \"debug\", r, n\n"
     " CONCAT s, \" world\", r\n BUILTIN 437, \"debug\", r, n\n"
     " CONCAT r, r, r\n BUILTIN 437, \"debug\", r, n\n"
     " SUBSTR r, #2, #4, r\n BUILTIN 437, \"debug\", r, n\n"
     " GT_STR \"b\", \"abc\"\n" CHECK("s1")
     " GE_STR \"\", \"\"\n" CHECK("s2")
     " EQ_STR \"a\", \"a \"\n JUMP_TRUE s3bad\n BUILTIN 437, \"debug\", \"ok\", n\n s3bad:\n"
     " STOP #0\n.end\n",
     "el\nhe\nlo\n\nhXYZlo\nhello!\nh-ello\nhello world\nhello worldhello world\nell\nok\nok\nok\n", 0},
    {"string_too_long",
     ".routine main\n .main\n .num n\n .str s(3)\n"
     " .line 10\n .protect\n .line 20\n MOVE_STR \"abcd\", s\n .line 30\n .handler\n .line 40\n"
     " BUILTIN ERR_TYPE, n\n EQ_NUM n, #1106\n" CHECK("t1")
     " STOP #0\n.end\n",
     "ok\n", 0},
    {"call_parameters",
     ".routine main\n .main\n .num n, x, y\n .str s\n"
     " MOVE_NUM #5, x\n MOVE_NUM #9, y\n MOVE_STR \"abc\", s\n"
     " CALL sub, x, s, y, n\n"
     " EQ_NUM x, #5\n" CHECK("p1")
     " EQ_NUM y, #0\n" CHECK("p2")
     " EQ_NUM n, #42\n" CHECK("p3")
     " BUILTIN 437, \"debug\", s, n\n STOP #0\n.end\n"
     ".routine sub\n .val num a\n .val str t\n .res num r\n .ref num out\n .num m\n"
     " MOVE_NUM #77, a\n CONCAT t, \"!\", t\n"
     " EQ_NUM r, #0\n" CHECK("p4")
     " MOVE_NUM #42, out\n BUILTIN 437, \"debug\", t, m\n END_ROUTINE\n.end\n",
     "ok\nabc!\nok\nok\nok\nabc\n", 0},
    {"arrays",
     ".routine main\n .main\n .num n\n .numarr v(1:10)\n .numarr w(0:2, 1:3)\n .temp e\n"
     " NUM_ELEM1 v, #3, e\n MOVE_NUM #42, e\n NUM_ELEM1 v, #3, e\n EQ_NUM e, #42\n" CHECK("v1")
     " NUM_ELEMN w, #2, #3, e\n MOVE_NUM #7, e\n NUM_ELEMN w, #2, #3, e\n EQ_NUM e, #7\n" CHECK("v2")
     " .line 10\n .protect\n .line 20\n NUM_ELEM1 v, #11, e\n .line 30\n .handler\n .line 40\n"
     " BUILTIN ERR_TYPE, n\n EQ_NUM n, #2001\n" CHECK("v3")
     " STOP #0\n.end\n",
     "ok\nok\nok\n", 0},
    {"handler_in_same_routine",
     ".routine main\n .main\n .num n, x\n"
     " .line 100\n .protect\n .line 110\n DIV #1, #0, x\n .line 120\n BUILTIN 437, \"debug\", \"not here\", n\n"
     " .handler\n .line 130\n BUILTIN ERR_TYPE, n\n EQ_NUM n, #3001\n" CHECK("h1")
     " BUILTIN ERR_LINE, n\n EQ_NUM n, #110\n" CHECK("h2")
     " BUILTIN ERR_LAST_CODE, n\n EQ_NUM n, #3001\n" CHECK("h3")
     " STOP #0\n.end\n",
     "ok\nok\nok\n", 0},
    {"handler_in_caller_sets_origin",
     ".routine main\n .main\n .num n\n .str s\n"
     " .name \"MAIN\"\n .line 10\n .protect\n .line 20\n CALL sub\n .line 30\n .handler\n .line 40\n"
     " BUILTIN ERR_TYPE, n\n EQ_NUM n, #103001\n" CHECK("o1")
     " BUILTIN ERR_TRACE_NEXT, n, s\n BUILTIN 437, \"debug\", s, n\n EQ_NUM n, #510\n" CHECK("o2")
     " BUILTIN ERR_TRACE_NEXT, n, s\n BUILTIN 437, \"debug\", s, n\n EQ_NUM n, #20\n" CHECK("o3")
     " BUILTIN ERR_TRACE_NEXT, n, s\n EQ_NUM n, #-1\n" CHECK("o4")
     " BUILTIN ERR_TRACE_NEXT, n, s\n EQ_NUM n, #-1\n" CHECK("o5")
     " STOP #0\n.end\n"
     ".routine sub\n .num x\n .name \"SUB\"\n .line 500\n MOVE_NUM #1, x\n .line 510\n DIV x, #0, x\n END_ROUTINE\n.end\n",
     "ok\nSUB\nok\nMAIN\nok\nok\nok\n", 0},
    {"soft_raise_dropped",
     ".routine main\n .main\n .num n\n .line 10\n BUILTIN ERR_SIGNAL, #77\n .line 20\n"
     " BUILTIN 437, \"debug\", \"went on\", n\n STOP #0\n.end\n",
     "went on\n", 0},
    {"retry_and_continue",
     ".routine main\n .main\n .num n, d, c\n"
     " MOVE_NUM #0, d\n"
     " .line 10\n .protect\n .line 20\n DIV #6, d, c\n .line 30\n BUILTIN 437, \"debug\", \"after\", n\n"
     " .line 40\n JUMP out\n .handler\n .hpart\n .line 50\n GOSUB_HANDLER h\n .hpart_end\n"
     " .line 60\n out: EQ_NUM c, #3\n" CHECK("r1")
     " STOP #0\n"
     " h: BUILTIN 437, \"debug\", \"handler\", n\n MOVE_NUM #2, d\n BUILTIN RETRY\n.end\n",
     "handler\nafter\nok\n", 0},
    {"continue_after_last_statement_of_block",
     ".routine main\n .main\n .num n, x\n"
     " .line 10\n .protect\n .line 20\n BUILTIN 437, \"debug\", \"in block\", n\n .line 30\n DIV #1, #0, x\n"
     " .handler\n .hpart\n .line 40\n GOSUB_HANDLER h\n .hpart_end\n"
     " .line 50\n BUILTIN 437, \"debug\", \"after handler\", n\n STOP #0\n"
     " h: BUILTIN 437, \"debug\", \"handler\", n\n BUILTIN CONTINUE\n.end\n",
     "in block\nhandler\nafter handler\n", 0},
    {"reraise_without_record",
     ".routine main\n .main\n .num n\n .line 10\n .protect\n .line 20\n CALL sub\n .line 30\n .handler\n .line 40\n"
     " BUILTIN ERR_TYPE, n\n EQ_NUM n, #-100555\n" CHECK("rr")
     " STOP #0\n.end\n"
     ".routine sub\n .line 100\n BUILTIN ERR_RERAISE\n END_ROUTINE\n.end\n",
     "ok\n", 0},
    {"return_without_gosub",
     ".routine main\n .main\n .num n\n .line 10\n .protect\n .line 20\n RETURN\n .line 30\n .handler\n .line 40\n"
     " BUILTIN ERR_TYPE, n\n EQ_NUM n, #10002\n" CHECK("rg")
     " STOP #0\n.end\n",
     "ok\n", 0},
    {"cause_nop_break",
     ".routine main\n .main\n .num n\n .str m\n NOP\n BREAK\n"
     " .line 10\n .protect\n .line 20\n CAUSE #-77.4, \"custom\"\n .line 30\n .handler\n .line 40\n"
     " BUILTIN ERR_TYPE, n\n EQ_NUM n, #-77\n" CHECK("c1")
     " BUILTIN ERR_MESSAGE, m\n BUILTIN 437, \"debug\", m, n\n STOP #0\n.end\n",
     "ok\ncustom\n", 0},
    {"gosub_handler_and_handler_return",
     ".routine main\n .main\n .num n\n GOSUB_HANDLER h\n BUILTIN 437, \"debug\", \"back\", n\n"
     " STOP #0\n"
     " h: GOSUB g\n GOSUB g\n HANDLER_RETURN\n g: BUILTIN 437, \"debug\", \"g\", n\n RETURN\n.end\n",
     "g\ng\nback\n", 0},
    {"array_and_string_frame_codes",
     ".routine main\n .main\n .num n\n .str s, t\n .strarr names(1:2, 0:1)\n .numarr v(0:2)\n .temp e\n"
     " STR_ELEMN names, #2, #1, e\n MOVE_STR \"deep\", e\n"
     " NUM_ELEM1 v, #2, e\n MOVE_NUM #9, e\n"
     " MOVE_STR \"keep\", t\n"
     " CALL sub, names, v, names, v, t, s\n"
     " STR_ELEMN names, #2, #1, e\n BUILTIN 437, \"debug\", e, n\n"
     " NUM_ELEM1 v, #2, e\n EQ_NUM e, #9\n" CHECK("a1")
     " NUM_ELEM1 v, #0, e\n EQ_NUM e, #5\n" CHECK("a2")
     " BUILTIN 437, \"debug\", s, n\n BUILTIN 437, \"debug\", t, n\n STOP #0\n.end\n"
     ".routine sub\n .str short(3)\n .val strarr cn\n .val numarr cv\n .ref strarr rn\n .ref numarr rv\n"
     " .res str out\n .ref str keep\n .temp e\n .num k\n"
     " STR_ELEMN cn, #2, #1, e\n MOVE_STR \"changed copy\", e\n"
     " NUM_ELEM1 cv, #2, e\n MOVE_NUM #1, e\n"
     " NUM_ELEM1 rv, #0, e\n MOVE_NUM #5, e\n"
     " STR_ELEMN rn, #2, #1, e\n BUILTIN 437, \"debug\", e, k\n"
     " BUILTIN 437, \"debug\", out, k\n MOVE_STR \"result\", out\n"
     " .line 10\n .protect\n .line 20\n MOVE_STR \"long\", short\n .line 30\n .handler\n .line 40\n"
     " BUILTIN ERR_TYPE, k\n EQ_NUM k, #1106\n JUMP_FALSE bad\n BUILTIN 437, \"debug\", \"short ok\", k\n"
     " bad: END_ROUTINE\n.end\n",
     "deep\n\nshort ok\ndeep\nok\nok\n\nresult\n", 0},
    // The entry offset 14 is the routine's frame header (just after the table offsets).
    {"dynamic_call_and_stop_inside",
     ".routine main\n .main\n .num n, x\n BUILTIN 94, #1, #14, x\n"
     " BUILTIN 437, \"debug\", \"returned\", n\n EQ_NUM x, #4\n" CHECK("d1")
     " STOP #0\n.end\n"
     ".routine target\n .ref num v\n .num k\n MOVE_NUM #4, v\n BUILTIN 437, \"debug\", \"in target\", k\n"
     " STOP #0\n BUILTIN 437, \"debug\", \"not here\", k\n END_ROUTINE\n.end\n",
     "in target\nreturned\nok\n", 0},
    {"frame_offsets_and_poll_interval",
     ".routine main\n .main\n .num n, a, b\n BUILTIN 101, #0, a\n EQ_NUM a, #199996\n" CHECK("f1")
     " CALL sub\n"
     " BUILTIN 454, #0, a\n EQ_NUM a, #320\n" CHECK("f3")
     " BUILTIN 454, #100, a\n EQ_NUM a, #0\n" CHECK("f4")
     " BUILTIN 452, #1\n BUILTIN 452, #0\n STOP #0\n.end\n"
     ".routine sub\n .num z, y\n BUILTIN 101, #1, y\n EQ_NUM y, #199996\n" CHECK("f2")
     " END_ROUTINE\n.end\n",
     "ok\nok\nok\nok\n", 0},
    {"channel_parameters",
     ".routine main\n .main\n .num n, i, f\n CALL sub, #1\n BUILTIN 100, #5, i, f\n EQ_NUM i, #5\n" CHECK("h1")
     " STOP #0\n.end\n"
     ".routine sub\n .chan 3\n .num i, f\n CALL inner, #3\n END_ROUTINE\n.end\n"
     ".routine inner\n .chan 7\n .num i, f, g\n BUILTIN 100, #7, i, f\n EQ_NUM i, #1\n" CHECK("h2")
     " BUILTIN 101, #2, g\n EQ_NUM f, g\n" CHECK("h3")
     " END_ROUTINE\n.end\n",
     "ok\nok\nok\n", 0},
    {"frame_exit_watch_enters_103_once",
     ".routine main\n .main\n .num n\n CALL sub\n BUILTIN 437, \"debug\", \"main\", n\n CALL sub2\n STOP #0\n.end\n"
     ".routine sub\n .num k, o\n BUILTIN 101, #0, o\n BUILTIN 102, o\n END_ROUTINE\n.end\n"
     ".routine sub2\n .num k\n END_ROUTINE\n.end\n"
     ".routine exitnote\n .num k\n BUILTIN 437, \"debug\", \"left\", k\n END_ROUTINE\n.end\n"
     ".bif 103, exitnote\n",
     "left\nmain\n", 0},
    {"uncaught_exception",
     ".routine main\n .main\n .num x\n .line 10\n DIV #1, #0, x\n STOP #0\n.end\n",
     "uncaught exception\n", 1},
    {"illegal_op", ".routine main\n .main\n .byte 1\n.end\n", "illegal op\n", 1},
    {"unimplemented_bif", ".routine main\n .main\n BUILTIN 500\n.end\n", "unimplemented bif\n", 1},
    {"stack_frame_error", ".routine main\n .main\n .fsize 40\n .num a, b, c\n .str d, e, f\n STOP #0\n.end\n",
     "stack frame error\n", 1},
    // One array by reference to two routines in turn, each owning an array and a
    // string of its own (declared before the reference): the caller's array and
    // string are intact after both, and the second routine indexes it (no 2001).
    {"array_by_reference_to_two_routines_in_turn",
     ".routine main\n .main\n .num n\n .str s\n .numarr v(1:3)\n .temp e\n"
     " NUM_ELEM1 v, #2, e\n MOVE_NUM #7, e\n MOVE_STR \"caller's\", s\n"
     " CALL first, v, s\n CALL second, v, v, s\n CALL first, v, s\n"
     " NUM_ELEM1 v, #1, e\n EQ_NUM e, #8\n" CHECK("t1")
     " NUM_ELEM1 v, #3, e\n EQ_NUM e, #7\n" CHECK("t2")
     " BUILTIN 437, \"debug\", s, n\n STOP #0\n.end\n"
     ".routine first\n .numarr scratch(1:4)\n .str label(8)\n .ref numarr a\n .ref str t\n .temp e\n"
     " NUM_ELEM1 a, #2, e\n NUM_ELEM1 scratch, #4, e\n MOVE_STR t, label\n"
     " NUM_ELEM1 a, #1, e\n ADD e, #4, e\n END_ROUTINE\n.end\n"
     ".routine second\n .val numarr copy\n .ref numarr a\n .ref str t\n .temp e\n"
     " NUM_ELEM1 copy, #2, e\n MOVE_NUM #0, e\n NUM_ELEM1 a, #3, e\n MOVE_NUM #7, e\n END_ROUTINE\n.end\n",
     "ok\nok\ncaller's\n", 0},
    // A frame header with an owned slot after a reference slot (written raw: the
    // assembler refuses the order) would have the exit release the caller's variable:
    // the machine refuses it on entry.
    {"owned_slot_after_reference_slot",
     ".routine main\n .main\n .str s\n MOVE_STR \"x\", s\n CALL sub, s\n STOP #0\n.end\n"
     ".routine sub\n .ref str t\n .fcode 2, 0, 0, 8\n .fsize 26\n END_ROUTINE\n.end\n",
     "stack frame error\n", 1},
    {"dup_check",
     ".routine main\n .main\n STOP #0\n.end\n.routine cl\n END_ROUTINE\n.end\n.bif 3, cl\n",
     "DUP 3\n", 1},
    {"image_implements_fast_path_slot",
     ".routine main\n .main\n .num n\n BUILTIN 437, \"debug\", \"ran\", n\n STOP #0\n.end\n"
     ".routine s13\n END_ROUTINE\n.end\n.bif 13, s13\n",
     "ran\n", 0},
    {"frame_watch_bogus",
     ".routine main\n .main\n BUILTIN 102, #500000\n STOP #0\n.end\n",
     "bogus next_env argument 500000 199996\n", 1},
    {"segment_count",
     ".routine main\n .main\n .num n\n BUILTIN 437, \"SEGMENT COUNT\", \"\", n\n EQ_NUM n, #2\n" CHECK("g1")
     " BUILTIN 437, \"Debug\", \"silent\", n\n STOP #0\n.end\n.routine other\n END_ROUTINE\n.end\n",
     "ok\n", 0},
};

// gtest finds this overload by argument-dependent lookup, as it sits in program_case's namespace,
// so failure reports name the case instead of dumping its bytes.
void PrintTo(const program_case& c, std::ostream* os) { *os << c.name; }

// Takes each row of kCases as its parameter and needs no set-up of its own.
class ProgramTest : public ::testing::TestWithParam<program_case> {};

TEST_P(ProgramTest, RunsAsExpected) {
  const program_case& c = GetParam();
  // Assembles and runs the whole source, capturing standard error into err and the exit status
  // into status.
  run_result r = run_program(c.source);
  // Exact comparison: one extra or missing newline fails the case.
  EXPECT_EQ(r.err, c.expect_err);
  EXPECT_EQ(r.status, c.expect_status);
}

// The name generator makes each case name the test name, so names must be unique and keep to
// letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Interpreter, ProgramTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// More than 128 distinct constants: operands reach descriptor entries through escapes.
TEST(Operands, EscapeDescriptors) {
  // Constants run 1007, 2007 up to 200007, 200 distinct values; starting from 0, s sums to 1000 ·
  // 200 · 201 / 2 + 200 · 7 = 20101400, so an operand fetched through the wrong descriptor entry
  // changes the total.
  run_result r = run_program(".routine main\n .main\n .num n, s\n ADD s, #1007, s\n ADD s, #2007, s\n ADD s, #3007, s\n ADD s, #4007, s\n ADD s, #5007, s\n ADD s, #6007, s\n ADD s, #7007, s\n ADD s, #8007, s\n ADD s, #9007, s\n ADD s, #10007, s\n ADD s, #11007, s\n ADD s, #12007, s\n ADD s, #13007, s\n ADD s, #14007, s\n ADD s, #15007, s\n ADD s, #16007, s\n ADD s, #17007, s\n ADD s, #18007, s\n ADD s, #19007, s\n ADD s, #20007, s\n ADD s, #21007, s\n ADD s, #22007, s\n ADD s, #23007, s\n ADD s, #24007, s\n ADD s, #25007, s\n ADD s, #26007, s\n ADD s, #27007, s\n ADD s, #28007, s\n ADD s, #29007, s\n ADD s, #30007, s\n ADD s, #31007, s\n ADD s, #32007, s\n ADD s, #33007, s\n ADD s, #34007, s\n ADD s, #35007, s\n ADD s, #36007, s\n ADD s, #37007, s\n ADD s, #38007, s\n ADD s, #39007, s\n ADD s, #40007, s\n ADD s, #41007, s\n ADD s, #42007, s\n ADD s, #43007, s\n ADD s, #44007, s\n ADD s, #45007, s\n ADD s, #46007, s\n ADD s, #47007, s\n ADD s, #48007, s\n ADD s, #49007, s\n ADD s, #50007, s\n ADD s, #51007, s\n ADD s, #52007, s\n ADD s, #53007, s\n ADD s, #54007, s\n ADD s, #55007, s\n ADD s, #56007, s\n ADD s, #57007, s\n ADD s, #58007, s\n ADD s, #59007, s\n ADD s, #60007, s\n ADD s, #61007, s\n ADD s, #62007, s\n ADD s, #63007, s\n ADD s, #64007, s\n ADD s, #65007, s\n ADD s, #66007, s\n ADD s, #67007, s\n ADD s, #68007, s\n ADD s, #69007, s\n ADD s, #70007, s\n ADD s, #71007, s\n ADD s, #72007, s\n ADD s, #73007, s\n ADD s, #74007, s\n ADD s, #75007, s\n ADD s, #76007, s\n ADD s, #77007, s\n ADD s, #78007, s\n ADD s, #79007, s\n ADD s, #80007, s\n ADD s, #81007, s\n ADD s, #82007, s\n ADD s, #83007, s\n ADD s, #84007, s\n ADD s, #85007, s\n ADD s, #86007, s\n ADD s, #87007, s\n ADD s, #88007, s\n ADD s, #89007, s\n ADD s, #90007, s\n ADD s, #91007, s\n ADD s, #92007, s\n ADD s, #93007, s\n ADD s, #94007, s\n ADD s, #95007, s\n ADD s, #96007, s\n ADD s, #97007, s\n ADD s, #98007, s\n ADD s, #99007, s\n ADD s, #100007, s\n ADD s, #101007, s\n ADD s, #102007, s\n ADD s, #103007, s\n ADD s, #104007, s\n ADD s, #105007, s\n ADD s, #106007, s\n ADD s, #107007, s\n ADD s, #108007, s\n ADD s, #109007, s\n ADD s, #110007, s\n ADD s, #111007, s\n ADD s, #112007, s\n ADD s, #113007, s\n ADD s, #114007, s\n ADD s, #115007, s\n ADD s, #116007, s\n ADD s, #117007, s\n ADD s, #118007, s\n ADD s, #119007, s\n ADD s, #120007, s\n ADD s, #121007, s\n ADD s, #122007, s\n ADD s, #123007, s\n ADD s, #124007, s\n ADD s, #125007, s\n ADD s, #126007, s\n ADD s, #127007, s\n ADD s, #128007, s\n ADD s, #129007, s\n ADD s, #130007, s\n ADD s, #131007, s\n ADD s, #132007, s\n ADD s, #133007, s\n ADD s, #134007, s\n ADD s, #135007, s\n ADD s, #136007, s\n ADD s, #137007, s\n ADD s, #138007, s\n ADD s, #139007, s\n ADD s, #140007, s\n ADD s, #141007, s\n ADD s, #142007, s\n ADD s, #143007, s\n ADD s, #144007, s\n ADD s, #145007, s\n ADD s, #146007, s\n ADD s, #147007, s\n ADD s, #148007, s\n ADD s, #149007, s\n ADD s, #150007, s\n ADD s, #151007, s\n ADD s, #152007, s\n ADD s, #153007, s\n ADD s, #154007, s\n ADD s, #155007, s\n ADD s, #156007, s\n ADD s, #157007, s\n ADD s, #158007, s\n ADD s, #159007, s\n ADD s, #160007, s\n ADD s, #161007, s\n ADD s, #162007, s\n ADD s, #163007, s\n ADD s, #164007, s\n ADD s, #165007, s\n ADD s, #166007, s\n ADD s, #167007, s\n ADD s, #168007, s\n ADD s, #169007, s\n ADD s, #170007, s\n ADD s, #171007, s\n ADD s, #172007, s\n ADD s, #173007, s\n ADD s, #174007, s\n ADD s, #175007, s\n ADD s, #176007, s\n ADD s, #177007, s\n ADD s, #178007, s\n ADD s, #179007, s\n ADD s, #180007, s\n ADD s, #181007, s\n ADD s, #182007, s\n ADD s, #183007, s\n ADD s, #184007, s\n ADD s, #185007, s\n ADD s, #186007, s\n ADD s, #187007, s\n ADD s, #188007, s\n ADD s, #189007, s\n ADD s, #190007, s\n ADD s, #191007, s\n ADD s, #192007, s\n ADD s, #193007, s\n ADD s, #194007, s\n ADD s, #195007, s\n ADD s, #196007, s\n ADD s, #197007, s\n ADD s, #198007, s\n ADD s, #199007, s\n ADD s, #200007, s\n EQ_NUM s, #20101400\n" CHECK("e1") " STOP #0\n.end\n");
  // A wrong sum prints "bad e1" instead.
  EXPECT_EQ(r.err, "ok\n");
  EXPECT_EQ(r.status, 0);
}

// Twelve nested routines with line numbers, only the outermost protected: the trace
// keeps the first five entries and the latest five.
TEST(ErrorTrace, KeepsFirstFiveAndLastFive) {
  // MAIN protects its CALL r1 and its handler loops over ERR_TRACE_NEXT, printing each entry's
  // name until the code comes back as −1.
  std::string src =
      ".routine main\n .main\n .num n\n .str s\n .name \"MAIN\"\n .line 1\n .protect\n .line 2\n CALL r1\n"
      " .line 3\n .handler\n .line 4\n"
      " loop: BUILTIN ERR_TRACE_NEXT, n, s\n EQ_NUM n, #-1\n JUMP_TRUE done\n BUILTIN 437, \"debug\", s, n\n JUMP loop\n"
      " done: STOP #0\n.end\n";
  for (int k = 1; k <= 12; k++) {
    src += ".routine r" + std::to_string(k) + "\n .num x\n .name \"R" + std::to_string(k) + "\"\n .line " +
           std::to_string(10 * k) + "\n";
    // Only r12 raises: it divides 1 by 0, the fault handler_in_same_routine catches as 3001; no
    // routine between has a handler, so it unwinds to MAIN.
    src += k < 12 ? " CALL r" + std::to_string(k + 1) + "\n" : " DIV #1, #0, x\n";
    // END_ROUTINE closes each routine but is never reached, as the raise leaves every frame.
    src += " END_ROUTINE\n.end\n";
  }
  run_result r = run_program(src);
  // Thirteen frames in all; the expected lines keep R12 to R8 and R4 to MAIN, so R7, R6 and R5
  // must be dropped.
  EXPECT_EQ(r.err, "R12\nR11\nR10\nR9\nR8\nR4\nR3\nR2\nR1\nMAIN\n");
  // Status 0 shows MAIN's handler took the error and reached STOP.
  EXPECT_EQ(r.status, 0);
}

#ifdef KORVIN_TESTEXT
// External routines: bound once (the library loads once for two calls), by the name
// without its ".so" suffix; a missing library raises 9003 and a missing procedure -6.
TEST(ExternalRoutine, BindsOnceAndReportsMissingParts) {
  // Holds the test library's file path; this test is built only where that path is defined.
  std::string lib = KORVIN_TESTEXT;
  // Drops the last three characters, the ".so", since routines name the library without it.
  lib = lib.substr(0, lib.size() - 3);
  // bump runs twice, so x must end at 2; then two protected calls: nolib names a library that
  // cannot be found and expects 9003, noproc an absent procedure in the real library and expects
  // −6.
  std::string src =
      ".routine main\n .main\n .num n, x\n"
      " CALL bump, x\n CALL bump, x\n EQ_NUM x, #2\n" CHECK("x1")
      " .line 10\n .protect\n .line 20\n CALL nolib, x\n .line 30\n .handler\n .line 40\n"
      " BUILTIN ERR_TYPE, n\n EQ_NUM n, #9003\n" CHECK("x2")
      " .line 50\n .protect\n .line 60\n CALL noproc, x\n .line 70\n .handler\n .line 80\n"
      " BUILTIN ERR_TYPE, n\n EQ_NUM n, #-6\n" CHECK("x3")
      " STOP #0\n.end\n"
      ".routine bump external \"bump\" \"" + lib + "\"\n .ref num v\n.end\n"
      ".routine nolib external \"bump\" \"no-such-library-here\"\n .ref num v\n.end\n"
      ".routine noproc external \"no_such_proc\" \"" + lib + "\"\n .ref num v\n.end\n";
  run_result r = run_program(src);
  // One "testext loaded" line for two calls of bump, followed by the three checks.
  EXPECT_EQ(r.err, "testext loaded\nok\nok\nok\n");
  // Status 0: both failed bindings were caught by their handlers.
  EXPECT_EQ(r.status, 0);
}
#endif

}  // namespace
