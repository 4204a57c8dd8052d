// Program tests of the translated form: the cases where decoding a routine once could
// change what a program sees — fused compare-and-jump pairs and errors around them,
// RETRY and CONTINUE inside loops, routines entered both by CALL and dynamically,
// planned entries that run out of stack, POKE into code, and CHAIN_IMAGE.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

struct program_case {
  const char* name;
  const char* source;
  const char* expect_err;
};

#define CHECK(label) "  JUMP_FALSE " label "\n  BUILTIN 437, \"debug\", \"ok\", n\n  JUMP " label "_end\n" \
  label ": BUILTIN 437, \"debug\", \"bad " label "\", n\n" label "_end:\n"

const program_case kCases[] = {
    // The failing statement follows a fused pair (line 40), or is its jump target (80).
    {"errors_around_fused_pairs",
     ".routine main\n .main\n .num n, i, x, l, d\n"
     " .line 10\n .protect\n .line 20\n f: FOR i, #1, #5, #1, e\n"
     " .line 30\n GT_NUM i, #3\n JUMP_FALSE k\n .line 40\n DIV #1, d, x\n .line 50\n k: NEXT f\n e: STOP #1\n"
     " .handler\n .line 60\n BUILTIN ERR_LINE, l\n EQ_NUM l, #40\n" CHECK("l1")
     " EQ_NUM i, #4\n" CHECK("l2")
     " .line 65\n .protect\n .line 70\n GE_NUM #2, #1\n JUMP_TRUE t\n .line 75\n STOP #1\n"
     " .line 80\n t: DIV #1, #0.0, x\n .line 85\n STOP #1\n"
     " .handler\n .line 90\n BUILTIN ERR_LINE, l\n EQ_NUM l, #80\n" CHECK("l3")
     " STOP #0\n.end\n",
     "ok\nok\nok\n"},
    {"retry_inside_loop",
     ".routine main\n .main\n .num n, i, d, c, s, h\n"
     " .line 10\n .protect\n .line 20\n f: FOR i, #1, #5, #1, e\n"
     " .line 30\n EQ_NUM i, #3\n JUMP_FALSE k\n .line 40\n DIV #6, d, c\n ADD s, c, s\n"
     " .line 50\n k: ADD s, i, s\n NEXT f\n .line 60\n e: JUMP out\n"
     " .handler\n .hpart\n .line 70\n GOSUB_HANDLER hd\n .hpart_end\n"
     " .line 80\n out: EQ_NUM s, #18\n" CHECK("r1")
     " EQ_NUM h, #1\n" CHECK("r2")
     " STOP #0\n"
     " hd: ADD h, #1, h\n MOVE_NUM #2, d\n BUILTIN RETRY\n.end\n",
     "ok\nok\n"},
    {"continue_inside_loop",
     ".routine main\n .main\n .num n, i, d, c, s, h\n"
     " .line 10\n .protect\n .line 20\n f: FOR i, #1, #5, #1, e\n"
     " .line 30\n EQ_NUM i, #3\n JUMP_FALSE k\n .line 40\n DIV #6, d, c\n ADD s, #100, s\n"
     " .line 50\n k: ADD s, i, s\n NEXT f\n .line 60\n e: JUMP out\n"
     " .handler\n .hpart\n .line 70\n GOSUB_HANDLER hd\n .hpart_end\n"
     " .line 80\n out: EQ_NUM s, #15\n" CHECK("c1")
     " EQ_NUM h, #1\n" CHECK("c2")
     " STOP #0\n"
     " hd: ADD h, #1, h\n BUILTIN CONTINUE\n.end\n",
     "ok\nok\n"},
    // The entry offset 14 is the routine's frame header (just after the table offsets).
    {"routine_entered_by_call_and_dynamically",
     ".routine main\n .main\n .num n, x, y\n"
     " CALL add3, #4, x\n BUILTIN 94, #1, #14, #5, y\n CALL add3, #10, x\n"
     " EQ_NUM x, #13\n" CHECK("d1")
     " EQ_NUM y, #8\n" CHECK("d2")
     " STOP #0\n.end\n"
     ".routine add3\n .val num a\n .ref num r\n .num k\n ADD a, #3, r\n END_ROUTINE\n.end\n",
     "ok\nok\n"},
    // Every kind of plain parameter and local through a recursive routine.
    {"calls_with_parameters_and_locals",
     ".routine main\n .main\n .num n, acc, r\n .str s\n MOVE_STR \"ab\", s\n"
     " CALL rec, #4, s, r, acc\n EQ_NUM acc, #10\n" CHECK("p1")
     " EQ_NUM r, #4\n" CHECK("p2")
     " BUILTIN 437, \"debug\", s, n\n STOP #0\n.end\n"
     ".routine rec\n .str keep(3)\n .val num k\n .val str t\n .res num out\n .ref num total\n .temp e\n"
     " .num a, b\n .str u\n"
     " ADD total, k, total\n MOVE_NUM k, out\n CONCAT t, \"x\", t\n MOVE_STR \"abc\", keep\n"
     " GT_NUM k, #1\n JUMP_FALSE done\n SUB k, #1, a\n CALL rec, a, t, b, total\n"
     " done: END_ROUTINE\n.end\n",
     "ok\nok\nab\n"},
    // Results written through by-reference parameters by the specialised moves and
    // arithmetic: integer overflow into doubles, two doubles, mixed operands.
    {"arithmetic_into_reference_results",
     ".routine main\n .main\n .num n, r1, r2, r3, r4, r5, r6\n"
     " CALL ops, #2147483647, #0.5, r1, r2, r3, r4, r5, r6\n"
     " EQ_NUM r1, #2147483648.0\n" CHECK("a1")
     " EQ_NUM r2, #0.75\n" CHECK("a2")
     " EQ_NUM r3, #23170.5\n" CHECK("a3")
     " EQ_NUM r4, #4294967294.0\n" CHECK("a4")
     " EQ_NUM r5, #-2147483648\n" CHECK("a5")
     " EQ_NUM r6, #0.5\n" CHECK("a6")
     " STOP #0\n.end\n"
     ".routine ops\n .val num a, h\n .ref num o1, o2, o3, o4, o5, o6\n .num one\n"
     " MOVE_NUM #1, one\n ADD a, one, o1\n ADD h, #0.25, o2\n MUL #46341, h, o3\n MUL a, #2, o4\n"
     " SUB #-2147483647, one, o5\n MOVE_NUM h, o6\n END_ROUTINE\n.end\n",
     "ok\nok\nok\nok\nok\nok\n"},
    // Arguments bind in header order: a result parameter cleared first is read as 0 by
    // a later by-value argument naming the same variable.
    {"result_parameter_cleared_before_later_arguments",
     ".routine main\n .main\n .num n, x, y\n MOVE_NUM #5, x\n MOVE_NUM #7, y\n CALL take, x, x, y\n"
     " EQ_NUM y, #0\n" CHECK("o1")
     " STOP #0\n.end\n"
     ".routine take\n .res num r\n .val num v\n .ref num out\n MOVE_NUM v, out\n END_ROUTINE\n.end\n",
     "ok\n"},
    // A string local with a maximum length and a temporary in an entry whose arguments
    // are all plain: the limit holds, and the error unwinds the frame to the handler.
    {"bounded_string_local_in_plain_entry",
     ".routine main\n .main\n .num n, t\n .line 10\n .protect\n .line 20\n CALL lim, #3, t\n"
     " .line 30\n STOP #1\n .handler\n .line 40\n BUILTIN ERR_TYPE, n\n EQ_NUM n, #1106\n" CHECK("b1")
     " EQ_NUM t, #3\n" CHECK("b2")
     " STOP #0\n.end\n"
     ".routine lim\n .str keep(3)\n .val num k\n .ref num total\n .temp e\n .num a\n"
     " MOVE_STR \"abc\", keep\n MOVE_NUM k, total\n MOVE_STR \"abcd\", keep\n END_ROUTINE\n.end\n",
     "ok\nok\n"},
    // A planned entry without room on the stack raises 5000 like any entry.
    {"planned_entry_out_of_stack",
     ".routine main\n .main\n .num n, x\n .line 10\n .protect\n .line 20\n CALL deep, #1\n"
     " .line 30\n .handler\n .line 40\n BUILTIN ERR_TYPE, n\n EQ_NUM n, #5000\n" CHECK("s1")
     " STOP #0\n.end\n"
     ".routine deep\n .val num k\n .num a, b, c\n ADD k, #1, a\n CALL deep, a\n END_ROUTINE\n.end\n",
     "ok\n"},
    // An internal routine reaches its unit's variables (mode 0) and the unit's
    // by-reference parameter (mode 2); run twice, its records take their double forms.
    {"unit_variables_of_an_internal_routine",
     ".routine main\n .main\n .num n, r\n CALL unit, r\n EQ_NUM r, #15.0\n" CHECK("u1")
     " STOP #0\n.end\n"
     ".routine unit\n .ref num out\n .num n, v, w\n .str s\n MOVE_NUM #2.5, v\n CALL inner\n CALL inner\n"
     " EQ_NUM v, #10.0\n" CHECK("u2")
     " EQ_NUM w, #10\n" CHECK("u3")
     " BUILTIN 437, \"debug\", s, n\n END_ROUTINE\n.end\n"
     ".routine inner internal unit\n"
     " MUL v, #2.0, v\n ADD w, #5, w\n ADD out, v, out\n CONCAT s, \"x\", s\n END_ROUTINE\n.end\n",
     "ok\nok\nxx\nok\n"},
    // Functions in the usual form: result parameters (numeric and string) bound by the
    // planned entry, recursively, passed on from a result parameter, and a string by
    // value and main-program variables as arguments.
    {"result_parameters_in_recursion",
     ".routine main\n .main\n .num n, r\n .str s, u\n"
     " CALL fibr, #10, r\n EQ_NUM r, #55\n" CHECK("f1")
     " CALL twice, #10, r\n EQ_NUM r, #110\n" CHECK("f2")
     " MOVE_STR \"old\", s\n MOVE_STR \"ab\", u\n CALL name, #3, u, s\n BUILTIN 437, \"debug\", s, n\n"
     " BUILTIN 437, \"debug\", u, n\n STOP #0\n.end\n"
     ".routine fibr\n .val num k\n .res num out\n .num a, b, j\n"
     " GT_NUM #2, k\n JUMP_FALSE rec\n MOVE_NUM k, out\n END_ROUTINE\n"
     " rec: SUB k, #1, j\n CALL fibr, j, a\n SUB k, #2, j\n CALL fibr, j, b\n ADD a, b, out\n END_ROUTINE\n.end\n"
     ".routine twice\n .val num k\n .res num out\n CALL fibr, k, out\n ADD out, out, out\n END_ROUTINE\n.end\n"
     ".routine name\n .val num k\n .val str p\n .res str out\n"
     " MOVE_STR p, out\n CONCAT p, \"!\", p\n"
     " loop: GT_NUM k, #0\n JUMP_FALSE done\n CONCAT out, \"x\", out\n SUB k, #1, k\n JUMP loop\n"
     " done: END_ROUTINE\n.end\n",
     "ok\nok\nabxxx\nab\n"},
    // Internal routines reach their unit's variables (mode 0) and its by-reference
    // parameter (mode 2) in loops, element instructions, arithmetic and as arguments of
    // a call.
    {"internal_routines_reach_unit_variables",
     ".routine main\n .main\n .num n, total\n CALL unit, #4, total\n EQ_NUM total, #34\n" CHECK("u1")
     " STOP #0\n.end\n"
     ".routine unit\n .val num k\n .numarr w(1:4)\n .ref num acc\n .num s, j\n"
     " CALL fill\n CALL sum\n END_ROUTINE\n.end\n"
     ".routine fill internal\n .temp e\n"
     " f: FOR j, #1, k, #1, done\n NUM_ELEM1 w, j, e\n MUL j, j, s\n MOVE_NUM s, e\n NEXT f\n"
     " done: END_ROUTINE\n.end\n"
     ".routine sum internal\n .temp e\n"
     " MOVE_NUM #0, acc\n g: FOR j, #1, k, #1, gd\n NUM_ELEM1 w, j, e\n ADD acc, e, acc\n NEXT g\n"
     " gd: CALL addto, k, acc\n END_ROUTINE\n.end\n"
     ".routine addto\n .val num a\n .ref num r\n ADD r, a, r\n END_ROUTINE\n.end\n",
     "ok\n"},
    // A recursive routine with a string, a numeric array and a string array by
    // reference: elements through the by-reference arrays, values checked after each
    // return (the caller's frame and record are the right ones again) by comparisons
    // with an element on either side, a subscript
    // rounded from 5.5 at the bottom. Called again with -1 it fails on a subscript out
    // of bounds, and the error reaches main with the callee's line first in the trace.
    {"recursion_with_reference_strings_and_arrays",
     ".routine main\n .main\n .num n, d\n .str s, t\n .numarr v(1:6)\n .strarr w(1:5)\n .temp e\n"
     " CALL walk, #5, s, v, w\n"
     " NUM_ELEM1 v, #4, e\n EQ_NUM #16, e\n" CHECK("w1")
     " NUM_ELEM1 v, #6, e\n EQ_NUM e, #-1\n" CHECK("w2")
     " BUILTIN 437, \"debug\", s, n\n STR_ELEM1 w, #2, e\n BUILTIN 437, \"debug\", e, n\n"
     " .line 10\n .protect\n .line 20\n CALL walk, #-1, s, v, w\n .line 30\n STOP #1\n"
     " .handler\n .line 40\n BUILTIN ERR_TYPE, n\n EQ_NUM n, #102001\n" CHECK("w3")
     " BUILTIN ERR_TRACE_NEXT, n, t\n EQ_NUM n, #320\n" CHECK("w4")
     " BUILTIN ERR_TRACE_NEXT, n, t\n EQ_NUM n, #20\n" CHECK("w5")
     " STOP #0\n.end\n"
     ".routine walk\n .val num k\n .ref str s\n .ref numarr v\n .ref strarr w\n .num j, q\n .temp e\n"
     " .line 300\n GT_NUM k, #0\n JUMP_FALSE bottom\n"
     " NUM_ELEM1 v, k, e\n MUL k, k, q\n MOVE_NUM q, e\n"
     " STR_ELEM1 w, k, e\n CONCAT s, \"<\", s\n MOVE_STR s, e\n"
     " SUB k, #1, j\n CALL walk, j, s, v, w\n"
     " NUM_ELEM1 v, k, e\n MUL k, k, q\n EQ_NUM q, e\n JUMP_FALSE lost\n GE_NUM e, k\n JUMP_TRUE fine\n"
     " lost: CAUSE #77, \"lost frame\"\n"
     " fine: END_ROUTINE\n"
     " bottom: GE_NUM k, #0\n JUMP_FALSE fail\n MOVE_NUM #5.5, q\n NUM_ELEM1 v, q, e\n MOVE_NUM #-1, e\n"
     " END_ROUTINE\n"
     " fail: .line 320\n NUM_ELEM1 v, #7, e\n END_ROUTINE\n.end\n",
     "ok\nok\n<<<<<\n<<<<\nok\nok\nok\n"},
    // The division records' integer case against the general rules, with locals and
    // constants in every order: exact quotients stay integers (also negative ones),
    // others become doubles, the one quotient that does not fit 32 bits is a double,
    // two doubles divide as doubles, and a zero divisor raises 3001 at its line; a
    // power of two as divisor (its own record) meets even, odd and double dividends.
    // Comparisons of a local with an integer constant (either side, fused or not) take
    // integer forms after integers and meet doubles, the mixed-kind 2.0, a NaN and the
    // integer limits, then integers again; cmp sets 1: x > 2, 2: x = 2, 4: x >= 2,
    // 8: 2 >= x, 16: x > 2 (not fused).
    {"integer_compare_forms_meet_doubles",
     ".routine main\n .main\n .num n, r\n"
     " CALL cmp, #1, r\n EQ_NUM r, #8\n" CHECK("k1")
     " CALL cmp, #2, r\n EQ_NUM r, #14\n" CHECK("k2")
     " CALL cmp, #3, r\n EQ_NUM r, #21\n" CHECK("k3")
     " CALL cmp, #2.0, r\n EQ_NUM r, #14\n" CHECK("k4")
     " CALL cmp, #2.5, r\n EQ_NUM r, #21\n" CHECK("k5")
     " CALL cmp, #1.5, r\n EQ_NUM r, #8\n" CHECK("k6")
     " CALL cmp, #nan, r\n EQ_NUM r, #21\n" CHECK("k7")
     " CALL cmp, #2147483647, r\n EQ_NUM r, #21\n" CHECK("k8")
     " CALL cmp, #-2147483648, r\n EQ_NUM r, #8\n" CHECK("k9")
     " CALL cmp, #2, r\n EQ_NUM r, #14\n" CHECK("k10")
     " STOP #0\n.end\n"
     ".routine cmp\n .val num x\n .ref num r\n .num g\n MOVE_NUM #0, g\n"
     " GT_NUM x, #2\n JUMP_FALSE a1\n ADD g, #1, g\n"
     " a1: EQ_NUM x, #2\n JUMP_FALSE a2\n ADD g, #2, g\n"
     " a2: GE_NUM x, #2\n JUMP_TRUE a3\n JUMP a4\n a3: ADD g, #4, g\n"
     " a4: GE_NUM #2, x\n JUMP_FALSE a5\n ADD g, #8, g\n"
     " a5: GT_NUM x, #2\n NOP\n JUMP_FALSE a6\n ADD g, #16, g\n"
     " a6: MOVE_NUM g, r\n END_ROUTINE\n.end\n",
     "ok\nok\nok\nok\nok\nok\nok\nok\nok\nok\n"},
    {"integer_division",
     ".routine main\n .main\n CALL run\n STOP #0\n.end\n"
     ".routine run\n .num n, a, b, r\n"
     " MOVE_NUM #-6, a\n MOVE_NUM #3, b\n DIV a, b, r\n EQ_NUM r, #-2\n" CHECK("q1")
     " DIV a, #4, r\n EQ_NUM r, #-1.5\n" CHECK("q2")
     " MOVE_NUM #-2147483648, a\n DIV a, #-1, r\n EQ_NUM r, #2147483648.0\n" CHECK("q3")
     " MOVE_NUM #-5, b\n DIV #0, b, r\n EQ_NUM r, #0\n" CHECK("q4")
     " DIV #7.5, #2.5, r\n EQ_NUM r, #3\n" CHECK("q5")
     " MOVE_NUM #-6, a\n DIV a, #2, r\n EQ_NUM r, #-3\n" CHECK("q7")
     " MOVE_NUM #-2147483648, a\n DIV a, #65536, r\n EQ_NUM r, #-32768\n" CHECK("q8")
     " MOVE_NUM #-7, a\n DIV a, #2, r\n EQ_NUM r, #-3.5\n" CHECK("q9")
     " MOVE_NUM #7.0, a\n DIV a, #2, r\n EQ_NUM r, #3.5\n" CHECK("q10")
     " .line 10\n .protect\n .line 20\n MOVE_NUM #0, b\n .line 30\n DIV a, b, r\n .line 40\n STOP #1\n"
     " .handler\n .line 50\n BUILTIN ERR_LINE, n\n EQ_NUM n, #30\n" CHECK("q6")
     " END_ROUTINE\n.end\n",
     "ok\nok\nok\nok\nok\nok\nok\nok\nok\nok\n"},
    // `where` reads main's resume address (the 8 bytes at main's frame - 12: resume
    // address, routine index 0) and scales the denormal it makes by 2^1074 into the
    // address of the instruction after the CALL. PEEK reads the byte code; a POKE that
    // turns the ADD into a SUB is seen at once.
    {"poke_into_code_is_seen",
     ".routine main\n .main\n .num n, a, c, i, p, b\n"
     " CALL where, a\n"
     " top: ADD c, #10, c\n ADD i, #1, i\n GT_NUM i, #3\n JUMP_FALSE top\n"
     " EQ_NUM p, #1\n JUMP_TRUE second\n"
     " EQ_NUM c, #40\n" CHECK("k1")
     " BUILTIN PEEK, a, b\n EQ_NUM b, #-52\n" CHECK("k2")
     " BUILTIN POKE, a, #206\n MOVE_NUM #1, p\n MOVE_NUM #0, i\n JUMP top\n"
     " second: EQ_NUM c, #0\n" CHECK("k3")
     " STOP #0\n.end\n"
     ".routine where internal main\n .ref num out\n"
     " MOVE_NUM %0:12, out\n MUL out, #x:7E70000000000000, out\n MUL out, #x:4490000000000000, out\n"
     " END_ROUTINE\n.end\n",
     "ok\nok\nok\n"},
    // Built-in calls whose operands the translator resolves (searching, LEN, NUM, NUM$,
    // UCASE$): the integer argument rounded half up and clamped, a result that is also
    // the start argument, operands through references, an element, a unit's variables
    // from an internal routine and main-program variables from another routine, the
    // aliases of POS and LEN, a case conversion in place, and errors (an improper
    // packed number, a result too long for its variable) with their lines and codes.
    {"direct_builtin_records",
     ".routine main\n .main\n .num n, p, r, l, c, q\n .str s, u\n .str t(5)\n .strarr w(1:2)\n .temp e\n"
     " MOVE_STR \"xxabxxab\", s\n"
     " BUILTIN POS, s, \"ab\", #2.5, r\n EQ_NUM r, #3\n" CHECK("b1")
     " BUILTIN POS, s, \"ab\", #3.5, r\n EQ_NUM r, #7\n" CHECK("b2")
     " BUILTIN POS, s, \"ab\", #1e12, r\n EQ_NUM r, #0\n" CHECK("b3")
     " BUILTIN POS, s, \"ab\", #-1e12, r\n EQ_NUM r, #3\n" CHECK("b4")
     " MOVE_NUM #4, p\n BUILTIN POS, s, \"ab\", p, p\n EQ_NUM p, #7\n" CHECK("b5")
     " MOVE_NUM #6.4, p\n BUILTIN POSR, s, \"ab\", p, p\n EQ_NUM p, #3\n" CHECK("b6")
     " BUILTIN 381, s, \"ab\", #4, r\n EQ_NUM r, #7\n" CHECK("b7")
     " BUILTIN 494, s, \"x\", #4, r\n EQ_NUM r, #5\n" CHECK("b8")
     " BUILTIN 380, s, r\n EQ_NUM r, #8\n" CHECK("b9")
     " BUILTIN CPOS, s, \"b\", #5, r\n EQ_NUM r, #8\n" CHECK("b10")
     " MOVE_NUM #2, p\n STR_ELEM1 w, p, e\n MOVE_STR \"zzab\", e\n BUILTIN POS, e, \"ab\", #1, r\n EQ_NUM r, #3\n" CHECK("b11")
     " CALL refs, s, r\n EQ_NUM r, #15\n" CHECK("b12")
     " CALL glob\n EQ_NUM q, #7\n" CHECK("b13")
     " .line 10\n .protect\n .line 20\n BUILTIN NUM, \"abc\", r\n .line 30\n STOP #1\n"
     " .handler\n .line 40\n BUILTIN ERR_LINE, l\n EQ_NUM l, #20\n" CHECK("b14")
     " BUILTIN ERR_LAST_CODE, c\n EQ_NUM c, #-4020\n" CHECK("b15")
     " .line 50\n .protect\n .line 60\n BUILTIN UCASE$, s, t\n .line 70\n STOP #1\n"
     " .handler\n .line 80\n BUILTIN ERR_LINE, l\n EQ_NUM l, #60\n" CHECK("b16")
     " BUILTIN ERR_LAST_CODE, c\n EQ_NUM c, #1106\n" CHECK("b17")
     " EQ_STR t, \"\"\n" CHECK("b18")
     " BUILTIN NUM$, #-2.5, u\n BUILTIN NUM, u, r\n EQ_NUM r, #-2.5\n" CHECK("b19")
     " BUILTIN UCASE$, s, s\n EQ_STR s, \"XXABXXAB\"\n" CHECK("b20")
     " STOP #0\n.end\n"
     ".routine refs\n .ref str t\n .ref num out\n .num k\n"
     " BUILTIN POS, t, \"ab\", #4, out\n CALL inner\n ADD out, k, out\n END_ROUTINE\n.end\n"
     ".routine inner internal refs\n BUILTIN LEN, t, k\n END_ROUTINE\n.end\n"
     ".routine glob\n BUILTIN POS, s, \"ab\", #5, q\n END_ROUTINE\n.end\n",
     "ok\nok\nok\nok\nok\nok\nok\nok\nok\nok\nok\nok\nok\nok\nok\nok\nok\nok\nok\nok\n"},
};

void PrintTo(const program_case& c, std::ostream* os) { *os << c.name; }

// Runs a program that reports each failed check with a debug line and ends with "done".
void expect_done(const std::string& src) {
  run_result r = run_program(src);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "done\n");
}

class TranslatedProgram : public ::testing::TestWithParam<program_case> {};

TEST_P(TranslatedProgram, RunsAsExpected) {
  const program_case& c = GetParam();
  run_result r = run_program(c.source);
  EXPECT_EQ(r.err, c.expect_err);
  EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Translation, TranslatedProgram, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The bytes of an assembled image as an assembly string literal.
std::string image_literal(const std::string& source, const std::string& name) {
  std::string bytes = read_file(assemble(source, name)), esc;
  for (unsigned char ch : bytes) {
    char b[8];
    snprintf(b, sizeof b, "\\x%02X", ch);
    esc += b;
  }
  return esc;
}

// Arithmetic and comparison records run first on doubles (and take their double forms
// for the next run), then meet integers, integer overflow and mixed operands, and in
// their double forms zero and subnormal (1e-320) results, +0.0 against -0.0 and NaN;
// every case runs through the same records of one routine. The results go out through
// references (the _R forms) and locals (the plain forms); the operands also come in
// through references (general records). The same operations run again on a unit's
// variables from an internal routine (mode 0) and on main-program variables from
// another routine (mode 7), whose records have forms of their own.
struct kind_case {
  const char* a;
  const char* b;
  const char* p;  // a * b, also from references (nullptr: not checked)
  const char* s;  // a + b
  const char* d;  // a - b
  const char* q;  // a * 2.0
  const char* u;  // 0.5 + b
  int g;          // 1: a > b, 2: a = b, 4: 1.0 >= a, 8: a >= b (not fused, once from references)
};

const kind_case kKindCases[] = {
    {"#1.5", "#2.25", "#3.375", "#3.75", "#-0.75", "#3.0", "#2.75", 0},
    {"#3", "#4", "#12", "#7", "#-1", "#6.0", "#4.5", 0},
    {"#2147483647", "#1", "#2147483647", "#2147483648.0", "#2147483646", "#4294967294.0", "#1.5", 9},
    {"#0.5", "#2", "#1.0", "#2.5", "#-1.5", "#1.0", "#2.5", 4},
    {"#2.5", "#0.5", "#1.25", "#3.0", "#2.0", "#5.0", "#1.0", 9},
    {"#1e-160", "#1e-160", "#0", "#2e-160", "#0", "#2e-160", "#0.5", 14},
    // +0.0 and -0.0: products and sums are the integer 0; +0.0 > -0.0 by the pattern rule.
    {"#0.0", "#x:8000000000000000", "#0", "#0", "#0", "#0", "#0.5", 13},
    // A NaN is greater than every positive number by its pattern, and equal to nothing.
    {"#nan", "#1.0", nullptr, nullptr, nullptr, nullptr, "#1.5", 9},
    {"#-3", "#-3", "#9", "#-6", "#0", "#-6.0", "#-2.5", 14},
};

// The operations on variables a and b of one place into that place's variables x + p,
// s, d, q, u, g (labels start with x).
std::string place_ops(const std::string& x, const std::string& a, const std::string& b) {
  return " MUL " + a + ", " + b + ", " + x + "p\n ADD " + a + ", " + b + ", " + x + "s\n SUB " + a + ", " + b + ", " + x +
         "d\n MUL " + a + ", #2.0, " + x + "q\n ADD #0.5, " + b + ", " + x + "u\n MOVE_NUM #0, " + x + "g\n"
         " GT_NUM " + a + ", " + b + "\n JUMP_FALSE " + x + "1\n ADD " + x + "g, #1, " + x + "g\n " + x + "1:"
         " EQ_NUM " + a + ", " + b + "\n JUMP_FALSE " + x + "2\n ADD " + x + "g, #2, " + x + "g\n " + x + "2:"
         " GE_NUM #1.0, " + a + "\n JUMP_FALSE " + x + "3\n ADD " + x + "g, #4, " + x + "g\n " + x + "3:"
         " GE_NUM " + a + ", " + b + "\n NOP\n JUMP_FALSE " + x + "4\n ADD " + x + "g, #8, " + x + "g\n " + x + "4:\n";
}

TEST(Translation, DoubleFormsMeetOtherKinds) {
  std::string src = ".routine main\n .main\n .num n, p, s, d, q, u, g, w, va, vb, gp, gs, gd, gq, gu, gg\n"
                    " .num xp, xs, xd, xq, xu, xg\n";
  int k = 0;
  for (const kind_case& c : kKindCases) {
    k++;
    src += " MOVE_NUM " + std::string(c.a) + ", va\n MOVE_NUM " + c.b + ", vb\n";
    src += " CALL ops, " + std::string(c.a) + ", " + c.b + ", va, vb, p, s, d, q, u, g, w\n CALL glob\n";
    const std::pair<const char*, const char*> checks[] = {
        {"p", c.p}, {"s", c.s}, {"d", c.d}, {"q", c.q}, {"u", c.u}, {"w", c.p}, {"gp", c.p}, {"gs", c.s},
        {"gd", c.d}, {"gq", c.q}, {"gu", c.u}, {"xp", c.p}, {"xs", c.s}, {"xd", c.d}, {"xq", c.q}, {"xu", c.u}};
    auto check = [&](const char* var, const std::string& want) {
      std::string label = std::string(var) + std::to_string(k);
      src += " EQ_NUM " + std::string(var) + ", " + want + "\n JUMP_TRUE " + label + "\n BUILTIN 437, \"debug\", \"case " +
             std::to_string(k) + " " + var + "\", n\n " + label + ":\n";
    };
    for (auto& [var, want] : checks)
      if (want) check(var, want);
    check("g", "#" + std::to_string(c.g + (c.g & 8 ? 16 : 0)));
    check("gg", "#" + std::to_string(c.g));
    check("xg", "#" + std::to_string(c.g));
  }
  src += " BUILTIN 437, \"debug\", \"done\", n\n STOP #0\n.end\n"
         ".routine ops\n .val num a, b\n .ref num ra, rb, p, s, d, q, u, g, w\n .num lp, ld, lu, lg, up, us, ud, uq, uu, ug\n"
         " MUL a, b, lp\n MOVE_NUM lp, p\n ADD a, b, s\n SUB a, b, ld\n MOVE_NUM ld, d\n MUL a, #2.0, q\n"
         " ADD #0.5, b, lu\n MOVE_NUM lu, u\n MOVE_NUM #0, lg\n"
         " GT_NUM a, b\n JUMP_FALSE c1\n ADD lg, #1, lg\n"
         " c1: EQ_NUM a, b\n JUMP_FALSE c2\n ADD lg, #2, lg\n"
         " c2: GE_NUM #1.0, a\n JUMP_FALSE c3\n ADD lg, #4, lg\n"
         " c3: GE_NUM a, b\n NOP\n JUMP_FALSE c4\n ADD lg, #8, lg\n"
         " c4: GE_NUM ra, rb\n NOP\n JUMP_FALSE c5\n ADD lg, #16, lg\n"
         " c5: MOVE_NUM lg, g\n MUL ra, rb, w\n CALL inner\n END_ROUTINE\n.end\n"
         ".routine inner internal ops\n" +
         place_ops("u", "a", "b") +
         " MOVE_NUM up, xp\n MOVE_NUM us, xs\n MOVE_NUM ud, xd\n MOVE_NUM uq, xq\n MOVE_NUM uu, xu\n"
         " MOVE_NUM ug, xg\n END_ROUTINE\n.end\n"
         ".routine glob\n" +
         place_ops("g", "va", "vb") + " END_ROUTINE\n.end\n";
  expect_done(src);
}

// MUL of a local by an integer constant in its integer form: the product is an
// integer only while |x| + |c| stays within 92681, whatever the order and the
// destination (a local or a reference); beyond that it is the exact double, even where
// an integer product would have wrapped. The first call takes the integer form.
TEST(Translation, IntegerMultiplicationFormsKeepTheBound) {
  const long long constants[] = {46341, -46341, 100000, 3, -92681};
  const long long xs[] = {2, 46340, 46341, -46340, -46341, 0, 1, -1, 30000, 92678, 92679, -92681, 1000000000, -1000000000, 2};
  std::string calls, routines;
  auto lit = [](long long v) {
    return "#" + std::to_string(v) + (v > 2147483647LL || v < -2147483648LL ? ".0" : "");
  };
  for (long long c : constants) {
    std::string name = "m" + std::to_string(c < 0 ? -c : c) + (c < 0 ? "n" : "");
    routines += ".routine " + name + "\n .val num x\n .ref num r, q, u, w\n .num l, k\n"
                " MUL x, " + lit(c) + ", r\n MUL " + lit(c) + ", x, q\n"
                " MUL x, " + lit(c) + ", l\n MOVE_NUM l, u\n MUL " + lit(c) + ", x, k\n MOVE_NUM k, w\n"
                " END_ROUTINE\n.end\n";
    int i = 0;
    for (long long x : xs) {
      std::string tag = name + "_" + std::to_string(i++);
      calls += " CALL " + name + ", " + lit(x) + ", r, q, u, w\n";
      for (const char* v : {"r", "q", "u", "w"})
        calls += " EQ_NUM " + std::string(v) + ", " + lit(c * x) + "\n JUMP_TRUE " + tag + v + "\n BUILTIN 437, \"debug\", \"" +
                 tag + " " + v + "\", n\n " + tag + v + ":\n";
    }
  }
  expect_done(".routine main\n .main\n .num n, r, q, u, w\n" + calls + " BUILTIN 437, \"debug\", \"done\", n\n STOP #0\n.end\n" +
              routines);
}

// An element read followed by a comparison of that element (through its reference
// temporary) with a local or a constant, fused with its jump, in every kind and order:
// each outcome, and the condition a second jump then reads, is checked against the
// same comparison of a copy of the element in a local. The elements are integers,
// doubles, a mixed-kind 3.0 and a NaN, the key an integer and then a double; the array
// is a local of main and a by-reference parameter. After the pairs the reference
// temporary still designates the element (written through it), a double subscript is
// rounded, and a subscript out of bounds fails at the element's line.
std::string element_compares(const std::string& tag) {
  static const char* kinds[] = {"EQ_NUM", "GT_NUM", "GE_NUM"};
  static const char* jumps[] = {"JUMP_TRUE", "JUMP_FALSE"};
  std::string s;
  int n = 0;
  for (const char* k : kinds)
    for (const char* j : jumps)
      for (int order = 0; order < 4; order++, n++) {
        // LR, RL, IR, RI: the element second or first, against the key or the constant 3
        const char* other = order < 2 ? "k" : "#3";
        bool first = order % 2 == 1;
        std::string x = tag + std::to_string(n);
        s += " NUM_ELEM1 a, i, e\n " + std::string(k) + " " + (first ? "e, " + std::string(other) : std::string(other) + ", e") +
             "\n " + j + " " + x + "f\n ADD g, #1, g\n " + x + "f: JUMP_TRUE " + x + "t\n ADD g, #2, g\n " + x + "t:\n";
        s += " " + std::string(k) + " " + (first ? "v, " + std::string(other) : std::string(other) + ", v") + "\n NOP\n " + j +
             " " + x + "p\n ADD h, #1, h\n " + x + "p: JUMP_TRUE " + x + "q\n ADD h, #2, h\n " + x + "q:\n";
        // the two counts agree after every pair, or the pair is reported
        s += " EQ_NUM g, h\n JUMP_TRUE " + x + "ok\n BUILTIN 437, \"debug\", \"" + x + "\", n\n MOVE_NUM h, g\n " + x + "ok:\n";
      }
  return s;
}

TEST(Translation, ElementComparisonsTakeTheElement) {
  std::string fill = " NUM_ELEM1 a, #1, e\n MOVE_NUM #1, e\n NUM_ELEM1 a, #2, e\n MOVE_NUM #3, e\n"
                     " NUM_ELEM1 a, #3, e\n MOVE_NUM #3.0, e\n NUM_ELEM1 a, #4, e\n MOVE_NUM #2.5, e\n"
                     " NUM_ELEM1 a, #5, e\n MOVE_NUM #-4, e\n NUM_ELEM1 a, #6, e\n MOVE_NUM #nan, e\n";
  // the loop over the elements and keys, the pairs, then the element written through e
  auto body = [&](const std::string& tag) {
    return " MOVE_NUM #3, k\n" + tag + "keys: FOR i, #1, #6, #1, " + tag + "next\n"
           " NUM_ELEM1 a, i, e\n MOVE_NUM e, v\n" + element_compares(tag) +
           " NEXT " + tag + "keys\n " + tag + "next: EQ_NUM k, #3.0\n JUMP_FALSE " + tag + "done\n"
           " GT_NUM k, #3\n JUMP_TRUE " + tag + "done\n MOVE_NUM #3.5, k\n JUMP " + tag + "keys\n"
           " " + tag + "done:\n"
           " MOVE_NUM #2, i\n NUM_ELEM1 a, i, e\n GT_NUM e, #100\n JUMP_TRUE " + tag + "w\n MOVE_NUM #42, e\n"
           " " + tag + "w: MOVE_NUM #1.6, i\n NUM_ELEM1 a, i, e\n EQ_NUM e, #42\n JUMP_TRUE " + tag + "r\n"
           " BUILTIN 437, \"debug\", \"" + tag + " temporary\", n\n " + tag + "r:\n";
  };
  std::string src = ".routine main\n .main\n .num n, i, k, v, g, h, l\n .numarr a(1:6)\n .temp e\n" + fill + body("m") +
                    " CALL byref, a\n"
                    " .line 10\n .protect\n .line 20\n MOVE_NUM #7, i\n .line 30\n NUM_ELEM1 a, i, e\n"
                    " GE_NUM e, k\n JUMP_TRUE x\n x: .line 40\n STOP #1\n"
                    " .handler\n .line 50\n BUILTIN ERR_LINE, l\n EQ_NUM l, #30\n JUMP_TRUE lok\n"
                    " BUILTIN 437, \"debug\", \"error line\", n\n lok: BUILTIN 437, \"debug\", \"done\", n\n STOP #0\n.end\n"
                    ".routine byref\n .ref numarr a\n .num n, i, k, v, g, h\n .temp e\n" + fill + body("r") +
                    " END_ROUTINE\n.end\n";
  expect_done(src);
}

// An element read whose temporary the next MOVE_NUM assigns (a constant or a local),
// in a local array and in one passed by reference: every element gets its value, the
// temporary still designates the last element afterwards, a double subscript is
// rounded and one out of bounds fails at the element's line.
TEST(Translation, ElementStoresThroughTheTemporary) {
  auto body = [](const std::string& tag) {
    return " MOVE_NUM #5, v\n " + tag + "f: FOR i, #1, #4, #1, " + tag + "d\n NUM_ELEM1 a, i, e\n MOVE_NUM #7, e\n"
           " NUM_ELEM1 b, i, e\n MOVE_NUM v, e\n ADD v, #1, v\n NEXT " + tag + "f\n " + tag + "d:\n"
           " MOVE_NUM #1, s\n " + tag + "g: FOR i, #1, #4, #1, " + tag + "h\n NUM_ELEM1 a, i, e\n ADD s, e, s\n"
           " NUM_ELEM1 b, i, e\n MUL s, e, s\n NEXT " + tag + "g\n " + tag + "h:\n"
           // (((1 + 7) * 5 + 7) * 6 + 7) * 7 + 7) * 8
           " EQ_NUM s, #16240\n JUMP_TRUE " + tag + "1\n BUILTIN 437, \"debug\", \"" + tag + " values\", n\n " + tag + "1:\n"
           " MOVE_NUM #-1, e\n NUM_ELEM1 b, #4, e\n EQ_NUM e, #-1\n JUMP_TRUE " + tag + "2\n"
           " BUILTIN 437, \"debug\", \"" + tag + " temporary\", n\n " + tag + "2:\n"
           " MOVE_NUM #2.6, i\n NUM_ELEM1 a, i, e\n MOVE_NUM #9, e\n NUM_ELEM1 a, #3, e\n EQ_NUM e, #9\n"
           " JUMP_TRUE " + tag + "3\n BUILTIN 437, \"debug\", \"" + tag + " rounded\", n\n " + tag + "3:\n";
  };
  std::string src = ".routine main\n .main\n .num n, i, v, s, l\n .numarr a(1:4), b(1:4)\n .temp e\n" + body("m") +
                    " CALL byref, a, b\n"
                    " .line 10\n .protect\n .line 20\n MOVE_NUM #5, i\n .line 30\n NUM_ELEM1 a, i, e\n MOVE_NUM #1, e\n"
                    " .line 40\n STOP #1\n"
                    " .handler\n .line 50\n BUILTIN ERR_LINE, l\n EQ_NUM l, #30\n JUMP_TRUE lok\n"
                    " BUILTIN 437, \"debug\", \"error line\", n\n lok: BUILTIN 437, \"debug\", \"done\", n\n STOP #0\n.end\n"
                    ".routine byref\n .ref numarr a, b\n .num n, i, v, s\n .temp e\n" + body("r") + " END_ROUTINE\n.end\n";
  expect_done(src);
}

// Planned entries of every argument kind: constants, locals, main's variables, a
// by-reference local read as a value and passed on, an array passed on, and reference
// temporaries in the callee, recursively, with the callee's results checked.
TEST(Translation, PlannedEntriesBindEveryArgumentKind) {
  std::string src =
      ".routine main\n .main\n .num n, s, x\n .numarr w(1:3)\n .temp e\n"
      " MOVE_NUM #5, x\n CALL walk, #4, x, s, w\n"
      " EQ_NUM s, #50\n JUMP_TRUE s1\n BUILTIN 437, \"debug\", \"sum\", n\n s1:\n"
      " NUM_ELEM1 w, #3, e\n EQ_NUM e, #4\n JUMP_TRUE s2\n BUILTIN 437, \"debug\", \"element\", n\n s2:\n"
      " BUILTIN 437, \"debug\", \"done\", n\n STOP #0\n.end\n"
      // walk(k, x, acc, w): acc += k * x for k = 4 ... 1 through a chain of calls that
      // pass acc on by reference, read it as a value, and w(3) counts the steps
      ".routine walk\n .val num k, x\n .ref num acc\n .ref numarr w\n .num j, p\n .temp e, f\n"
      " GE_NUM #0, k\n JUMP_TRUE out\n MUL k, x, p\n CALL add, acc, p, acc\n"
      " NUM_ELEM1 w, #3, e\n ADD e, #1, e\n SUB k, #1, j\n CALL walk, j, x, acc, w\n"
      " out: END_ROUTINE\n.end\n"
      ".routine add\n .val num a, b\n .ref num r\n .temp t\n ADD a, b, r\n END_ROUTINE\n.end\n";
  expect_done(src);
}

// One-record entries of every shape: 0 to 4 arguments by value (constants and main's
// variables, or all frame locals of the caller) followed by 0 to 2 by reference, into routines with 1 to 8 numeric locals
// and none. Each routine checks that its locals start at 0, writes results that depend
// on every argument and its position, then leaves its locals dirty; each is called
// twice, so the second frame lands where the first one left its locals.
TEST(Translation, OneRecordEntriesOfEveryShapeClearLocalsAndBindArguments) {
  const int values[] = {11, 22, 33, 44};
  std::string calls, local_calls, routines;
  int id = 0;
  for (int nv = 0; nv <= 4; nv++)
    for (int na = 0; na <= 2 && nv + na <= 4; na++)
      for (int nl : {0, 1, 2, 3, 4, 5, 8}) {
        std::string name = "r" + std::to_string(id++);
        std::string r = ".routine " + name + "\n";
        for (int i = 0; i < nv; i++) r += " .val num v" + std::to_string(i) + "\n";
        for (int j = 0; j < na; j++) r += " .ref num o" + std::to_string(j) + "\n";
        // the first local also takes the report's unused result
        for (int k = 0; k < nl; k++) r += " .num l" + std::to_string(k) + "\n";
        for (int k = 0; k < nl; k++) {
          std::string l = "l" + std::to_string(k), ok = "z" + std::to_string(k);
          r += " EQ_NUM " + l + ", #0\n JUMP_TRUE " + ok + "\n BUILTIN 437, \"debug\", \"" + name + " " + l +
               "\", l0\n " + ok + ":\n";
        }
        // o_j = 1000 (j + 1) + the sum of v_i (i + 1)
        for (int j = 0; j < na; j++) {
          std::string o = "o" + std::to_string(j);
          r += " MOVE_NUM #" + std::to_string(1000 * (j + 1)) + ", " + o + "\n";
          for (int i = 0; i < nv; i++)
            for (int m = 0; m <= i; m++) r += " ADD " + o + ", v" + std::to_string(i) + ", " + o + "\n";
        }
        for (int k = 0; k < nl; k++) r += " MOVE_NUM #99, l" + std::to_string(k) + "\n";
        routines += r + " END_ROUTINE\n.end\n";
        // From main the values are constants and main's variables; from the routine
        // "locals" every value is a frame local.
        for (bool locals : {false, true}) {
          std::string args;
          for (int i = 0; i < nv; i++)
            args += ", " + (locals ? "x" + std::to_string(i)
                            : i % 2 ? std::string(i == 1 ? "a" : "b") : "#" + std::to_string(values[i]));
          for (int j = 0; j < na; j++) args += std::string(", ") + (j ? "q1" : "q0");
          std::string& to = locals ? local_calls : calls;
          for (int round = 0; round < 2; round++) {
            to += " CALL " + name + args + "\n";
            for (int j = 0; j < na; j++) {
              int want = 1000 * (j + 1);
              for (int i = 0; i < nv; i++) want += values[i] * (i + 1);
              std::string q = j ? "q1" : "q0", ok = name + "_" + std::to_string(round) + q + (locals ? "l" : "");
              to += " EQ_NUM " + q + ", #" + std::to_string(want) + "\n JUMP_TRUE " + ok + "\n BUILTIN 437, \"debug\", \"" +
                    name + " " + q + (locals ? " from locals" : "") + "\", n\n " + ok + ":\n";
            }
          }
        }
      }
  std::string src = ".routine main\n .main\n .num n, a, b, q0, q1\n MOVE_NUM #22, a\n MOVE_NUM #44, b\n" + calls +
                    " CALL locals\n BUILTIN 437, \"debug\", \"done\", n\n STOP #0\n.end\n" + routines +
                    ".routine locals\n .num n, x0, x1, x2, x3, q0, q1\n MOVE_NUM #11, x0\n MOVE_NUM #22, x1\n"
                    " MOVE_NUM #33, x2\n MOVE_NUM #44, x3\n" + local_calls + " END_ROUTINE\n.end\n";
  expect_done(src);
}

// The one other step of a shape form passes a reference on; a by-reference value as
// the only other step takes the general form. Both through a routine's own parameter.
TEST(Translation, OneRecordEntriesPassReferencesOn) {
  std::string src =
      ".routine main\n .main\n .num n, q\n MOVE_NUM #7, q\n CALL outer, q\n"
      " EQ_NUM q, #13\n JUMP_TRUE ok\n BUILTIN 437, \"debug\", \"result\", n\n ok:\n"
      " BUILTIN 437, \"debug\", \"done\", n\n STOP #0\n.end\n"
      // outer(o): checks that o arrives as 7 through a value step, then o := 6 + 7
      ".routine outer\n .ref num o\n CALL seven, o\n CALL add6, #6, o\n END_ROUTINE\n.end\n"
      ".routine seven\n .val num v\n .num n\n EQ_NUM v, #7\n JUMP_TRUE ok\n"
      " BUILTIN 437, \"debug\", \"value\", n\n ok: END_ROUTINE\n.end\n"
      ".routine add6\n .val num v\n .ref num r\n ADD v, r, r\n END_ROUTINE\n.end\n";
  expect_done(src);
}

// One program of a chain: a loop and a call whose arithmetic differs per image (op),
// then a debug line, then CHAIN_IMAGE into next (or STOP).
std::string chain_stage(const char* op, const std::string& next) {
  std::string src = ".routine main\n .main\n .num n, i, s\n .str t\n"
                    " f: FOR i, #1, #10, #1, d\n CALL step, i, s\n NEXT f\n"
                    " d: BUILTIN STR$, s, t\n BUILTIN 437, \"debug\", t, n\n";
  src += next.empty() ? " STOP #0\n" : " BUILTIN CHAIN_IMAGE, \"" + next + "\", \"\"\n";
  src += ".end\n.routine step\n .val num k\n .ref num acc\n " + std::string(op) + " acc, k, acc\n END_ROUTINE\n.end\n";
  return src;
}

// Each image runs translated code, then chains into one whose routines sit at the same
// indexes and offsets but do different arithmetic.
TEST(Translation, ChainImageIntoImagesTranslatedBefore) {
  std::string third = chain_stage("ADD", "");
  std::string second = chain_stage("SUB", image_literal(third, "third"));
  std::string first = chain_stage("ADD", image_literal(second, "second"));
  run_result r = run_program(first);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "55\n-55\n55\n");
}

}  // namespace
