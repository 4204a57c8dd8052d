// Program tests of the language built-ins (numbers, strings, arrays, the source-line
// tokenizer). Each table becomes one assembly program: every case runs its call inside
// a protected block and then reports the error code (0 when none) and its results
// through the debug channel. The reporting routines (programs/builtins/prelude.kasm)
// show each number with its representation, so a tagged integer and a double of the
// same value are told apart.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

const std::string kProgramDir = std::string(KORVIN_TEST_DIR) + "/programs/builtins/";

// ---------------------------------------------------------------- expected values

std::string I(int64_t v) { return "int " + std::to_string(v); }

std::string D(double d) {
  char buf[64];
  for (int prec = 15; prec <= 17; prec++) {
    snprintf(buf, sizeof buf, "%.*g", prec, d);
    if (strtod(buf, nullptr) == d || std::isnan(d)) break;
  }
  return std::string("dbl ") + buf;
}

std::string S(const std::string& bytes) {
  std::string out = "str '";
  for (unsigned char c : bytes) {
    if (c >= 32 && c < 127 && c != '\\' && c != '\'') {
      out += (char)c;
    } else {
      char buf[8];
      snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out + "'";
}

// The 16 hex digits of a double's bits, as the image's STR$ of the prelude writes them.
std::string hex_bits(double d) {
  uint64_t bits;
  memcpy(&bits, &d, 8);
  char buf[20];
  snprintf(buf, sizeof buf, "%016llX", (unsigned long long)bits);
  return buf;
}

// An error code followed by the (unchanged) results.
std::string E(int code, const std::string& rest) { return "E" + std::to_string(code) + " " + rest; }

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); i++) out += (i ? " ; " : "") + parts[i];
  return out;
}

// ---------------------------------------------------------------- decoding the reports

std::string unhex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += (char)std::stoi(h.substr(i, 2), nullptr, 16);
  return out;
}

double double_of_hex(const std::string& h) {
  uint64_t bits = std::stoull(h, nullptr, 16);
  double d;
  memcpy(&d, &bits, 8);
  return d;
}

bool is_report(const std::string& line) {
  if (line.empty()) return false;
  if (line.rfind("I:", 0) == 0 || line.rfind("D:", 0) == 0 || line.rfind("S:", 0) == 0) return true;
  size_t i = line[0] == '-' ? 1 : 0;
  return i < line.size() && line.find_first_not_of("0123456789", i) == std::string::npos;
}

// One report line in the readable form of I, D and S above.
std::string decode(const std::string& line) {
  if (line.rfind("I:", 0) == 0) return I((int64_t)double_of_hex(line.substr(2)));
  if (line.rfind("D:", 0) == 0) return D(double_of_hex(line.substr(2)));
  if (line.rfind("S:", 0) == 0) return S(unhex(line.substr(2)));
  return I(std::stoll(line));
}

std::vector<std::string> report_lines(const std::string& err) {
  std::vector<std::string> out;
  std::istringstream in(err);
  std::string line;
  while (std::getline(in, line))
    if (is_report(line)) out.push_back(decode(line));
  return out;
}

std::string prelude() { return read_file(kProgramDir + "prelude.kasm"); }

// ---------------------------------------------------------------- case tables

// A built-in call with its results. The generated program provides the numeric
// variables r, r2 (preset to 777), the string variables s, s2 (preset to "old") and a
// string t of maximum length 5 (preset to "tt"); `setup` runs before the protected
// call; `out` names the reported variables (numeric r*, string s* or t).
struct bif_case {
  std::string call;
  std::string want;
  std::string out = "r";
  std::string setup = "";
};

std::string case_program(const std::vector<bif_case>& cases, const std::string& decls) {
  std::ostringstream p;
  p << ".routine main\n  .main\n  .num n, r, r2, code\n  .str s, s2\n  .str t(5)\n" << decls;
  int line = 10;
  for (size_t i = 0; i < cases.size(); i++, line += 10) {
    const bif_case& c = cases[i];
    p << "  .line " << line << "\n"
      << "    MOVE_NUM #777, r\n    MOVE_NUM #777, r2\n"
      << "    MOVE_STR \"old\", s\n    MOVE_STR \"old\", s2\n    MOVE_STR \"tt\", t\n"
      << "    MOVE_NUM #0, code\n";
    std::istringstream setup(c.setup);
    for (std::string l; std::getline(setup, l, '\n');) p << "    " << l << "\n";
    p << "  .protect\n  .line " << line + 1 << "\n    " << c.call << "\n"
      << "  .line " << line + 2 << "\n    JUMP done" << i << "\n"
      << "  .handler\n  .line " << line + 3 << "\n    BUILTIN ERR_LAST_CODE, code\n"
      << "  .line " << line + 4 << "\n  done" << i << ":\n    CALL report, #0, code\n";
    std::istringstream outs(c.out);
    for (std::string v; outs >> v;)
      p << (v[0] == 's' || v[0] == 't' ? "    CALL report_str, #0, " : "    CALL report, #0, ") << v << "\n";
  }
  p << "    STOP #0\n.end\n" << prelude();
  return p.str();
}

// Runs the table as one program and compares every case's report.
void run_table(const std::vector<bif_case>& cases, const std::string& decls = "") {
  run_result r = run_program(case_program(cases, decls));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> got = report_lines(r.err);
  size_t at = 0;
  for (const bif_case& c : cases) {
    std::istringstream outs(c.out);
    std::vector<std::string> parts;
    for (std::string v; outs >> v;) parts.push_back(v);
    ASSERT_LE(at + 1 + parts.size(), got.size()) << "output ends before: " << c.call << "\n" << r.err;
    std::string code = got[at++];
    std::vector<std::string> vals(got.begin() + (long)at, got.begin() + (long)(at + parts.size()));
    at += parts.size();
    std::string seen = (code == I(0) ? "" : "E" + code.substr(4) + " ") + join(vals);
    EXPECT_EQ(seen, c.want) << "case: " << c.call << (c.setup.empty() ? "" : "  [setup: " + c.setup + "]");
  }
  EXPECT_EQ(at, got.size());
}

// Runs a scenario program (a file of this directory) and returns its decoded reports.
std::vector<std::string> run_file(const std::string& name) {
  run_result r = run_program(read_file(kProgramDir + name) + prelude());
  EXPECT_EQ(r.status, 0) << r.err;
  return report_lines(r.err);
}

const std::string M777 = I(777);

// ================================================================ numeric built-ins

TEST(NumericBuiltins, IntAndRound) {
  run_table({
      {"BUILTIN INT, #-2.5, r", I(-3)},
      {"BUILTIN INT, #2.5, r", I(2)},
      {"BUILTIN INT, #-2.0000000000000004, r", I(-2)},
      {"BUILTIN INT, #2.9999999999999996, r", I(2)},
      {"BUILTIN INT, #-0.5, r", I(-1)},
      {"BUILTIN INT, #17592186044416.5, r", D(17592186044416.5)},
      {"BUILTIN INT, #3e9, r", D(3e9)},
      {"BUILTIN INT, #-7, r", I(-7)},
      {"BUILTIN ROUND, #2.5, r", I(3)},
      {"BUILTIN ROUND, #-2.5, r", I(-2)},
      {"BUILTIN ROUND, #0.4, r", I(0)},
      {"BUILTIN ROUND, #-0.7, r", I(-1)},
      {"BUILTIN ROUND, #-0.5, r", I(0)},
      {"BUILTIN ROUND, #0.49999999999999994, r", I(0)},
      {"BUILTIN ROUND, #17592186044416.5, r", D(17592186044416.5)},
      {"BUILTIN ROUND, #-2147483648.4, r", I(-2147483648)},
      {"BUILTIN ROUND, #2147483647.5, r", D(2147483648.0)},
      {"BUILTIN IDENTITY, #5, r", I(5)},
      {"BUILTIN IDENTITY, #2.5, r", D(2.5)},
      {"BUILTIN IDENTITY, #x:0000000000000001, r", I(0)},   // a subnormal
      {"BUILTIN IDENTITY, #x:8000000000000000, r", I(0)},   // -0.0
      {"BUILTIN NOOP", M777},
  });
}

TEST(NumericBuiltins, BinaryExponent) {
  run_table({
      {"BUILTIN BINEXP, #1, r", I(0)},
      {"BUILTIN BINEXP, #8, r", I(3)},
      {"BUILTIN BINEXP, #0.75, r", I(-1)},
      {"BUILTIN BINEXP, #0, r", I(-1)},
      {"BUILTIN BINEXP, #-8.5, r", I(3)},
      {"BUILTIN BINEXP, #1e-300, r", I(-997)},
      {"BUILTIN BINSCALE, #3, #4, r", D(48)},
      {"BUILTIN BINSCALE, #1.5, #2.6, r", D(12)},   // n by the integer-argument rule
      {"BUILTIN BINSCALE, #1, #1023, r", D(std::ldexp(1.0, 1023))},
      {"BUILTIN BINSCALE, #1, #1024, r", E(1002, M777)},
      {"BUILTIN BINSCALE, #-1, #5000, r", E(1002, M777)},
      {"BUILTIN BINSCALE, #1, #-1100, r", I(0)},
      {"BUILTIN BINSCALE, #1, #-1074, r", I(0)},   // subnormal result
      {"BUILTIN BINSCALE, #0, #5, r", I(0)},
  });
}

TEST(NumericBuiltins, Divide) {
  auto dv = [](const char* x, const char* y, const std::string& want) {
    return bif_case{std::string("BUILTIN DIVIDE, ") + x + ", " + y + ", r, r2", want, "r r2"};
  };
  run_table({
      dv("#7", "#-2", join({I(-4), I(-1)})),
      dv("#-7", "#2", join({I(-4), I(1)})),
      dv("#6", "#-3", join({I(-2), I(0)})),
      dv("#7", "#2", join({I(3), I(1)})),
      dv("#-7", "#-2", join({I(3), I(-1)})),
      dv("#7", "#0", E(3001, join({M777, M777}))),
      dv("#7.5", "#0", E(3001, join({M777, M777}))),
      dv("#7", "#0.0", E(3001, join({M777, M777}))),   // a double zero constant
      dv("#-2147483648", "#-1", join({D(2147483648.0), I(0)})),
      dv("#7.5", "#2", join({I(3), D(1.5)})),
      dv("#7.0", "#2", join({I(3), D(1)})),
      dv("#7", "#2.0", join({I(3), D(1)})),
      dv("#-1.5", "#2", join({I(-1), D(0.5)})),
      dv("#1.5", "#2", join({I(0), D(1.5)})),
      dv("#0.5", "#1e300", join({I(0), D(0.5)})),
      dv("#0", "#2.5", join({I(0), I(0)})),
      dv("#6.0", "#3", join({I(2), I(0)})),
      dv("#1e14", "#1", join({D(1e14), I(0)})),
      dv("#100000000000000.5", "#1", E(-3051, join({M777, M777}))),
      dv("#1e300", "#1e-10", E(-3051, join({M777, M777}))),
      // the same cell as quotient and remainder: the remainder is written last
      {"BUILTIN DIVIDE, #7, #2, r, r", I(1)},
  });
}

TEST(NumericBuiltins, SquareRootExponentialAndLogarithms) {
  run_table({
      {"BUILTIN SQR, #16, r", D(4)},
      {"BUILTIN SQR, #2, r", D(std::sqrt(2.0))},
      {"BUILTIN SQR, #0, r", I(0)},
      {"BUILTIN SQR, #-1, r", E(3005, M777)},
      {"BUILTIN SQR, #-1e-300, r", E(3005, M777)},
      {"BUILTIN EXP, #0, r", D(1)},
      {"BUILTIN EXP, #1, r", D(std::exp(1.0))},
      {"BUILTIN EXP, #-1000, r", I(0)},
      {"BUILTIN EXP, #1000, r", E(1003, M777)},
      {"BUILTIN EXP, #-inf, r", I(0)},
      {"BUILTIN LOG, #1, r", I(0)},
      {"BUILTIN LOG, #10, r", D(std::log(10.0))},
      {"BUILTIN LOG, #0, r", E(3004, M777)},
      {"BUILTIN LOG, #-2.5, r", E(3004, M777)},
      {"BUILTIN LOG, #nan, r", E(3004, M777)},
      {"BUILTIN LOG2, #8, r", D(3)},
      {"BUILTIN LOG2, #1024, r", D(10)},
      // the quotient rounded once from extended precision; a double division gives ...503
      {"BUILTIN LOG2, #13461, r", D(13.716497969397501)},
      {"BUILTIN LOG2, #0, r", E(3004, M777)},
      {"BUILTIN LOG10, #1000, r", D(3)},
      {"BUILTIN LOG10, #0.001, r", D(-3)},
      {"BUILTIN LOG10, #-1, r", E(3004, M777)},
  });
}

TEST(NumericBuiltins, Trigonometric) {
  const double pi = 3.141592653589793;
  run_table({
      {"BUILTIN SIN, #0, r", I(0)},
      {"BUILTIN SIN, #1, r", D(std::sin(1.0))},
      {"BUILTIN SIN, #1e22, r", D(std::sin(1e22))},
      {"BUILTIN SIN, #inf, r", E(-3050, M777)},
      {"BUILTIN COS, #0, r", D(1)},
      {"BUILTIN COS, #-inf, r", E(-3050, M777)},
      {"BUILTIN TAN, #1, r", D(std::tan(1.0))},
      {"BUILTIN TAN, #inf, r", E(-3050, M777)},
      {"BUILTIN ATN, #1, r", D(pi / 4)},
      {"BUILTIN ATN, #inf, r", D(pi / 2)},
      {"BUILTIN ASIN, #1, r", D(pi / 2)},
      {"BUILTIN ASIN, #-1, r", D(-pi / 2)},
      {"BUILTIN ASIN, #0.5, r", D(std::asin(0.5))},
      {"BUILTIN ASIN, #1.0000001, r", E(3007, M777)},
      {"BUILTIN ASIN, #nan, r", E(3007, M777)},
      {"BUILTIN ACOS, #1, r", I(0)},
      {"BUILTIN ACOS, #-1, r", D(pi)},
      {"BUILTIN ACOS, #-2, r", E(3007, M777)},
      {"BUILTIN SINH, #0, r", I(0)},
      {"BUILTIN SINH, #1, r", D(std::sinh(1.0))},
      {"BUILTIN SINH, #1000, r", E(1003, M777)},
      {"BUILTIN SINH, #-1000, r", E(1003, M777)},
      {"BUILTIN COSH, #0, r", D(1)},
      {"BUILTIN COSH, #-1000, r", E(1003, M777)},
      {"BUILTIN TANH, #1000, r", D(1)},
      {"BUILTIN TANH, #-0.5, r", D(std::tanh(-0.5))},
  });
}

// The generator's first values after start, and RANDOMIZE moving off that sequence.
TEST(NumericBuiltins, RandomSequence) {
  uint32_t seed = 4294901760u;
  std::vector<std::string> want;
  for (int i = 0; i < 3; i++) {
    seed = seed * 1220703125u + 1u;
    want.push_back(D((double)(seed >> 1) / 2147483648.0));
  }
  const std::string src =
      ".routine main\n  .main\n  .num r\n"
      "    BUILTIN RND, r\n    CALL report, #0, r\n"
      "    BUILTIN RND, r\n    CALL report, #0, r\n"
      "    BUILTIN RND, r\n    CALL report, #0, r\n"
      "    BUILTIN RANDOMIZE\n    BUILTIN RND, r\n    CALL report, #0, r\n"
      "    STOP #0\n.end\n" + prelude();
  run_result a = run_program(src), b = run_program(src);
  std::vector<std::string> ga = report_lines(a.err), gb = report_lines(b.err);
  ASSERT_EQ(ga.size(), 4u) << a.err;
  ASSERT_EQ(gb.size(), 4u) << b.err;
  EXPECT_EQ(std::vector<std::string>(ga.begin(), ga.begin() + 3), want);
  EXPECT_EQ(std::vector<std::string>(gb.begin(), gb.begin() + 3), want);
  // After RANDOMIZE the draw is still in [0, 1) but leaves the fixed sequence.
  seed = seed * 1220703125u + 1u;
  EXPECT_NE(ga[3], D((double)(seed >> 1) / 2147483648.0));
  ASSERT_EQ(ga[3].rfind("dbl ", 0), 0u);
  double x = std::stod(ga[3].substr(4));
  EXPECT_GE(x, 0.0);
  EXPECT_LT(x, 1.0);
}

// MATMUL, LUSOLVE and MATCOPY on small arrays, their results, and the bounds checks
// that leave the arrays untouched.
TEST(NumericBuiltins, Matrices) {
  std::vector<std::string> want = {
      // MATMUL 2x3 by 3x2, all integers, from offsets 2 and 1, c0 ignored
      I(0), I(58), I(64), I(139), I(154),
      // with a double element and one product leaving the integer range
      I(0), D(58.5), D(2500000000.0),
      // an inner count of 0 writes integer zeros
      I(0), I(0), I(0),
      // C too small, A read beyond its end, a0 = 0, B read beyond its end: C unchanged
      I(2001), I(11), I(2001), I(11), I(2001), I(11), I(2001), I(11),
      // LUSOLVE: all-integer system, the same with pivoting, then with doubles
      I(0), I(1), I(2), I(0), I(1), I(2), I(0), D(1), D(2),
      // a zero diagonal, a pivot out of range, a size beyond the arrays: V unchanged
      I(3001), I(5), I(14), I(2001), I(5), I(14), I(2001), I(5), I(14),
      // MATCOPY within bounds, beyond the source, to element 0, a count of 0
      I(0), I(2), I(3), I(4), I(0), I(0), I(2001), I(0), I(2001), I(2), I(0),
  };
  EXPECT_EQ(run_file("matrices.kasm"), want);
}

// ================================================================ string built-ins

TEST(StringBuiltins, PackedNumbers) {
  const std::string one("\x3F\xF0\0\0\0\0\0\0", 8);
  run_table({
      {"BUILTIN NUM$, #1, s", S(one), "s"},
      {"BUILTIN NUM$, #2, s", S(std::string("\x40\0\0\0\0\0\0\0", 8)), "s"},
      {"BUILTIN NUM$, #-2.5, s", S(std::string("\xC0\x04\0\0\0\0\0\0", 8)), "s"},
      {"BUILTIN NUM$, #1, t", E(1106, S("tt")), "t"},
      {"BUILTIN NUM, \"\\x3F\\xF0\\0\\0\\0\\0\\0\\0\", r", D(1)},
      {"BUILTIN NUM, \"\\xC0\\x04\\0\\0\\0\\0\\0\\0\", r", D(-2.5)},
      {"BUILTIN NUM, \"\\x3F\\xF0\\0\\0\\0\\0\\0\", r", E(-4020, M777)},
      {"BUILTIN NUM, \"\\x3F\\xF0\\0\\0\\0\\0\\0\\0\\0\", r", E(-4020, M777)},
      {"BUILTIN NUM, \"\", r", E(-4020, M777)},
      {"BUILTIN NUM, \"\\x7F\\xF0\\0\\0\\0\\0\\0\\0\", r", D(1.7976931348623157e308)},
      {"BUILTIN NUM, \"\\xFF\\xF0\\0\\0\\0\\0\\0\\0\", r", D(-1.7976931348623157e308)},
      {"BUILTIN NUM, \"\\x7F\\xF8\\0\\0\\0\\0\\0\\0\", r", E(-4020, M777)},
      {"BUILTIN NUM, \"\\xFF\\xF0\\0\\0\\0\\0\\0\\x01\", r", E(-4020, M777)},
      {"BUILTIN NUM, \"\\x7F\\xEF\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF\", r", D(1.7976931348623157e308)},
      {"BUILTIN NUM, \"\\0\\0\\0\\0\\0\\0\\0\\0\", r", I(0)},
      {"BUILTIN NUM, \"\\x80\\0\\0\\0\\0\\0\\0\\0\", r", I(0)},
      {"BUILTIN NUM, \"\\0\\0\\0\\0\\0\\0\\0\\x01\", r", I(0)},
      {"BUILTIN NUM, \"\\x40\\0\\0\\0\\0\\0\\0\\0\", r", D(2)},
  });
}

TEST(StringBuiltins, LengthAndTextFastPaths) {
  // The image's own STR$ (prelude) shows the values the machine hands back, so a
  // fallback is seen as "I:" or "D:" text; the image's VAL answers 1000000 + LEN.
  run_table({
      {"BUILTIN LEN, \"abc\", r", I(3)},
      {"BUILTIN LEN, \"\", r", I(0)},
      {"BUILTIN LEN, \"a\\0b\", r", I(3)},
      {"BUILTIN 380, \"abcd\", r", I(4)},
      {"BUILTIN STR$, #-12, s", S("-12"), "s"},
      {"BUILTIN STR$, #0, s", S("0"), "s"},
      {"BUILTIN STR$, #99999999, s", S("99999999"), "s"},
      {"BUILTIN STR$, #-99999999, s", S("-99999999"), "s"},
      {"BUILTIN STR$, #100000000, s", S("I:" + hex_bits(1e8)), "s"},
      {"BUILTIN STR$, #-100000000, s", S("I:" + hex_bits(-1e8)), "s"},
      {"BUILTIN STR$, #1.5, s", S("D:3FF8000000000000"), "s"},
      {"BUILTIN STR$, #2.0, s", S("D:4000000000000000"), "s"},
      {"BUILTIN STR$, #5, t", E(1106, S("tt")), "t"},
      {"BUILTIN VAL, \"-0042\", r", I(-42)},
      {"BUILTIN VAL, \"7\", r", I(7)},
      {"BUILTIN VAL, \"123456789\", r", I(123456789)},
      {"BUILTIN VAL, \"-12345678\", r", I(-12345678)},
      {"BUILTIN VAL, \"12 \", r", I(1000003)},
      {"BUILTIN VAL, \"1234567890\", r", I(1000010)},
      {"BUILTIN VAL, \"-\", r", I(1000001)},
      {"BUILTIN VAL, \"\", r", I(1000000)},
      {"BUILTIN VAL, \"+5\", r", I(1000002)},
      {"BUILTIN VAL, \"1.5\", r", I(1000003)},
      {"BUILTIN VAL, \"--5\", r", I(1000003)},
  });
}

TEST(StringBuiltins, SubstringSearch) {
  run_table({
      {"BUILTIN POS, \"abcabc\", \"c\", #4, r", I(6)},
      {"BUILTIN POS, \"abcabc\", \"bc\", #-5, r", I(2)},
      {"BUILTIN POS, \"abcabc\", \"bc\", #3, r", I(5)},
      {"BUILTIN POS, \"abcabc\", \"cab\", #1, r", I(3)},
      {"BUILTIN POS, \"aaab\", \"aab\", #1, r", I(2)},
      {"BUILTIN POS, \"abcabc\", \"bc\", #2.5, r", I(5)},
      {"BUILTIN POS, \"abc\", \"\", #2, r", I(2)},
      {"BUILTIN POS, \"abc\", \"\", #9, r", I(4)},
      {"BUILTIN POS, \"abc\", \"\", #0, r", I(1)},
      {"BUILTIN POS, \"\", \"\", #1, r", I(1)},
      {"BUILTIN POS, \"ab\", \"abc\", #1, r", I(0)},
      {"BUILTIN POS, \"abcab\", \"abc\", #2, r", I(0)},
      {"BUILTIN POS, \"a\\0b\\0c\", \"\\0c\", #1, r", I(4)},
      {"BUILTIN 381, \"abcabc\", \"c\", #4, r", I(6)},
      {"BUILTIN 494, \"abcabc\", \"bc\", #3, r", I(5)},
      {"BUILTIN POSR, \"abcabc\", \"bc\", #6, r", I(5)},
      {"BUILTIN POSR, \"abcabc\", \"bc\", #4, r", I(2)},
      {"BUILTIN POSR, \"abcabc\", \"abc\", #9, r", I(4)},
      {"BUILTIN POSR, \"abc\", \"c\", #2, r", I(0)},
      {"BUILTIN POSR, \"ab\", \"abc\", #9, r", I(0)},
      {"BUILTIN POSR, \"abc\", \"\", #0, r", I(0)},
      {"BUILTIN POSR, \"abc\", \"\", #9, r", I(4)},
      {"BUILTIN POSR, \"abc\", \"\", #2, r", I(2)},
  });
}

// A string as an assembly literal.
std::string lit(const std::string& bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c >= 32 && c < 127 && c != '\\' && c != '"') {
      out += (char)c;
    } else {
      char buf[8];
      snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out + "\"";
}

// Searches in texts long enough for the block-wise scan: hits inside a block, across
// blocks and in the last bytes, needles of 16 bytes and longer, bytes above 127, many
// candidates that share the first and last byte but differ inside, single bytes beyond
// the first blocks, and start positions inside the text. The expected positions come
// from std::string.
TEST(StringBuiltins, SearchInLongTexts) {
  const std::string a40(40, 'a'), filler = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string decoys;
  for (int i = 0; i < 20; i++) decoys += "ayb";
  struct search { std::string text, needle; int start; };
  const search searches[] = {
      {a40 + "ab" + a40, "ab", 1},
      {a40 + "ab" + a40 + "ab", "ab", 42},
      {a40 + "ab" + a40 + "ab", "ab", 43},
      {filler + filler, "xyz01", 1},
      {filler + "X" + filler, "vwxyzX0123456789abc", 1},
      {filler + "\xFF\xFE" + filler + "\xFF\xFE", "\xFF\xFE", 1},
      {filler + "\xFF\xFE", "\xFF\xFE", 1},
      {decoys + "axb" + decoys + "axb", "axb", 1},
      {decoys + "axb" + decoys + "axb", "axb", 62},
      {decoys + decoys, "axb", 1},
      {a40 + a40, "aab", 1},
      {a40 + "b", "aab", 1},
      {filler + filler, "q", 20},
      {filler + filler + filler, "9", 12},
      {filler + filler, "uvwxyz0123456789", 1},
      {filler + filler, "tuvwxyz0123456789", 1},
      {filler + filler, "Q", 1},
  };
  std::vector<bif_case> cases;
  for (const search& c : searches) {
    std::string call = lit(c.text) + ", " + lit(c.needle) + ", #" + std::to_string(c.start) + ", r";
    size_t f = c.text.find(c.needle, (size_t)(c.start - 1));
    cases.push_back({"BUILTIN POS, " + call, I(f == std::string::npos ? 0 : (int64_t)f + 1)});
    // POSR from beyond the end: the last occurrence.
    size_t b = c.text.rfind(c.needle);
    cases.push_back({"BUILTIN POSR, " + lit(c.text) + ", " + lit(c.needle) + ", #" + std::to_string(c.text.size() + 5) +
                         ", r",
                     I(b == std::string::npos ? 0 : (int64_t)b + 1)});
  }
  run_table(cases);
}

TEST(StringBuiltins, CharacterClassSearch) {
  run_table({
      {"BUILTIN CPOS, \"hello\", \"lo\", #1, r", I(3)},
      {"BUILTIN CPOS, \"hello\", \"lo\", #5, r", I(5)},
      {"BUILTIN CPOS, \"hello\", \"xyz\", #1, r", I(0)},
      {"BUILTIN CPOS, \"abc\", \"\", #1, r", I(0)},
      {"BUILTIN CPOS, \"abc\", \"c\", #4, r", I(0)},
      {"BUILTIN CPOS, \"ab\\xFFc\", \"\\xFF\", #-3, r", I(3)},
      {"BUILTIN CPOSR, \"hello\", \"lo\", #9, r", I(5)},
      {"BUILTIN CPOSR, \"hello\", \"lo\", #4, r", I(4)},
      {"BUILTIN CPOSR, \"hello\", \"h\", #9, r", I(1)},
      {"BUILTIN CPOSR, \"abc\", \"a\", #0, r", I(0)},
      {"BUILTIN CPOSR, \"abc\", \"\", #3, r", I(0)},
      {"BUILTIN NCPOS, \"aab\", \"a\", #1, r", I(3)},
      {"BUILTIN NCPOS, \"aaa\", \"a\", #1, r", I(0)},
      {"BUILTIN NCPOS, \"abc\", \"\", #2, r", I(2)},
      {"BUILTIN NCPOS, \"abc\", \"\", #-2, r", I(1)},
      {"BUILTIN NCPOS, \"abc\", \"\", #4, r", I(0)},
      {"BUILTIN NCPOSR, \"abb\", \"b\", #3, r", I(1)},
      {"BUILTIN NCPOSR, \"bbb\", \"b\", #3, r", I(0)},
      {"BUILTIN NCPOSR, \"abc\", \"\", #9, r", I(3)},
      {"BUILTIN NCPOSR, \"abc\", \"\", #0, r", I(0)},
      {"BUILTIN NCPOSR, \"abca\", \"a\", #9, r", I(3)},
  });
}

TEST(StringBuiltins, CaseConversion) {
  run_table({
      {"BUILTIN UCASE$, \"abcXYZ\\xE9 1{`\", s", S("ABCXYZ\xE9 1{`"), "s"},
      {"BUILTIN LCASE$, \"abcXYZ\\xC9 1[@\", s", S("abcxyz\xC9 1[@"), "s"},
      {"BUILTIN UCASE$, \"\", s", S(""), "s"},
      {"BUILTIN UCASE$, s, s", S("ABC"), "s", "MOVE_STR \"abc\", s"},
      {"BUILTIN LCASE$, s, s2", join({S("ABC"), S("abc")}), "s s2", "CONCAT \"A\", \"BC\", s"},
      {"BUILTIN UCASE$, \"abcdef\", t", E(1106, S("tt")), "t"},
      {"BUILTIN UCASE$, \"abcde\", t", S("ABCDE"), "t"},
  });
}

TEST(StringBuiltins, BitFields) {
  const int LONG = 0x4C4F4E47;
  const std::string L = "#" + std::to_string(LONG);
  run_table({
      {"BUILTIN PACKB, s, #9, #8, #65", S("A"), "s", "MOVE_STR \"\", s"},
      {"BUILTIN PACKB, s, #1, #12, #4095", S("\xFF\xF0"), "s", "MOVE_STR \"\", s"},
      {"BUILTIN PACKB, s, #1, #-8, #66", S("B"), "s", "MOVE_STR \"\", s"},
      {"BUILTIN PACKB, s, #100, #8, #67", S("abC"), "s", "MOVE_STR \"ab\", s"},
      {"BUILTIN PACKB, s, #-3, #8, #0x5A", S("Zb"), "s", "MOVE_STR \"ab\", s"},
      {"BUILTIN PACKB, s, #5, #4, #0", S("\xF0\xFF"), "s", "MOVE_STR \"\\xFF\\xFF\", s"},
      {"BUILTIN PACKB, s, #5, #4, #0x1F", S("\x0F"), "s", "MOVE_STR \"\\0\", s"},
      {"BUILTIN PACKB, s, #1, #16, #0x12345678", S("\x56\x78"), "s", "MOVE_STR \"\", s"},
      {"BUILTIN PACKB, s, #1, #40, #0x01020304", S(std::string("\0\x01\x02\x03\x04", 5)), "s",
       "MOVE_STR \"\", s"},
      {"BUILTIN PACKB, s, #2, #36, #-1", S("\x07\xFF\xFF\xFF\xF8"), "s", "MOVE_STR \"\\0\", s"},
      {"BUILTIN PACKB, s, #2, #36, #-1", S("\x0F\xFF\xFF\xFF\xF0"), "s", "MOVE_STR \"\", s"},
      {"BUILTIN PACKB, s, #1, #0, #5", S("ab"), "s", "MOVE_STR \"ab\", s"},
      {"BUILTIN PACKB, s, #1, " + L + ", #0x01020304", S("\x04\x03\x02\x01"), "s", "MOVE_STR \"\", s"},
      {"BUILTIN PACKB, s, #3, " + L + ", #0x41424344", S("abDCBA"), "s", "MOVE_STR \"ab\", s"},
      {"BUILTIN PACKB, s, #9, " + L + ", #0x41424344", S("abDCBA"), "s", "MOVE_STR \"ab\", s"},
      {"BUILTIN PACKB, s, #2, " + L + ", #0x41424344", S("aDCBAf"), "s", "MOVE_STR \"abcdef\", s"},
      {"BUILTIN PACKB, s, #-4, " + L + ", #0x41424344", S("DCBA"), "s", "MOVE_STR \"xy\", s"},
      // copy on write: the variable sharing the old body keeps it
      {"BUILTIN PACKB, s, #1, #8, #65", join({S("Ay"), S("xy")}), "s s2",
       "CONCAT \"x\", \"y\", s\nMOVE_STR s, s2"},
      {"BUILTIN PACKB, t, #41, #8, #1", E(1106, S("abcde")), "t", "MOVE_STR \"abcde\", t"},
      {"BUILTIN PACKB, t, #3, " + L + ", #1", E(1106, S("abcd")), "t", "MOVE_STR \"abcd\", t"},
      {"BUILTIN UNPACKB, \"\\xFF\\0\", #1, #-8, r", I(-1)},
      {"BUILTIN UNPACKB, \"\\xFF\\0\", #1, #8, r", I(255)},
      {"BUILTIN UNPACKB, \"\\xFF\\0\", #1, #16, r", I(65280)},
      {"BUILTIN UNPACKB, \"\\xFF\\0\", #1, #-16, r", I(-256)},
      {"BUILTIN UNPACKB, \"\\x0F\", #5, #4, r", I(15)},
      {"BUILTIN UNPACKB, \"\\x0F\", #5, #-4, r", I(-1)},
      {"BUILTIN UNPACKB, \"\\x08\", #5, #-4, r", I(-8)},
      {"BUILTIN UNPACKB, \"\\x35\", #3, #3, r", I(6)},
      {"BUILTIN UNPACKB, \"\\x80\", #1, #16, r", I(32768)},
      {"BUILTIN UNPACKB, \"\\x80\", #1, #-16, r", I(-32768)},
      {"BUILTIN UNPACKB, \"\\x80\", #8, #4, r", I(0)},
      {"BUILTIN UNPACKB, \"\\x80\", #-5, #8, r", I(128)},
      {"BUILTIN UNPACKB, \"\\x80\\0\\0\\0\\x01\", #1, #40, r", I(1)},
      {"BUILTIN UNPACKB, \"\\x80\", #1, #-40, r", I(0)},
      {"BUILTIN UNPACKB, \"\\xFF\\xFF\\xFF\\xFF\\xFF\", #2, #36, r", I(-1)},
      {"BUILTIN UNPACKB, \"\\x7F\\xFF\\xFF\\xFF\\xFF\", #2, #34, r", I(-1)},
      {"BUILTIN UNPACKB, \"abc\", #1, #0, r", I(0)},
      {"BUILTIN UNPACKB, \"\\x04\\x03\\x02\\x01\", #1, " + L + ", r", I(16909060)},
      {"BUILTIN UNPACKB, \"x\\xFF\\xFF\\xFF\\xFF\", #2, " + L + ", r", I(-1)},
      {"BUILTIN UNPACKB, \"\\x04\\x03\\x02\", #1, " + L + ", r", I(0)},
      {"BUILTIN UNPACKB, \"\\x04\\x03\\x02\\x01\", #0, " + L + ", r", I(0)},
  });
}

// The table layout byte by byte: bucket heads, entries appended, a chain linked at its
// tail, a value overwritten in place; lookups and copy on write.
TEST(StringBuiltins, StringHeldTable) {
  auto word = [](uint32_t v) { return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)}; };
  // "x" and "x\0\0\0" hash alike (bucket 86); "\x80" has a negative hash (bucket 60).
  std::string table(480, '\0');
  table.replace(0, 4, word(119));
  table.replace(4 * 87, 4, word(120));
  table.replace(4 * 61, 4, word(128));
  table += word(124) + word(7) + word(1) + std::string("x\0\0\0", 4);
  table += word(0) + word(6) + word(4) + std::string("x\0\0\0", 4);
  table += word(0) + word((uint32_t)-5) + word(1) + std::string("\x80\0\0\0", 4);
  std::vector<std::string> want = {
      I(-1),                                    // GET on the empty string
      I(496),                                   // the bucket heads and one entry
      I(7), I(6), I(-5), I(-1), I(-1), S(table),
      I(496), I(5), I(-1),                      // the shared copy is unchanged
      I(1106), I(496),                          // a table of limited length
  };
  EXPECT_EQ(run_file("strtab.kasm"), want);
}

TEST(StringBuiltins, JoinAndSplit) {
  std::vector<std::string> want = {
      // split "a||b" into (0:4): three parts, lower bound kept
      I(3), I(0), S("a"), S(""), S("b"),
      // join back
      S("a||b"),
      // split the empty string, join zero elements
      I(0), S(""),
      // one element: the element itself
      I(1), S("solo"), S("solo"),
      // growing from one to four parts, then shrinking to two
      I(4), S("w"), S("x"), S("y"), S("z"), I(2), S("p"), S("q"),
      // elements of maximum length 2: a longer part raises 1106, the array is unchanged
      I(1106), I(2), S("ab"), S("c"),
      // joining into a string of limited length
      I(1106), S("tt"),
  };
  EXPECT_EQ(run_file("join_split.kasm"), want);
}

TEST(StringBuiltins, MaximumLengthAndOperandOnlySlots) {
  run_table({
      {"BUILTIN 343, t, r", I(5)},
      {"BUILTIN 343, s, r", I(2147483647)},
      {"BUILTIN 385, \"ignored\", #7, r", I(7)},
      {"BUILTIN 391, \"ignored\", #2.5, r", I(3)},
      {"BUILTIN 377, \"a\", s", M777},
      {"BUILTIN STR3_IGNORE, \"a\", s, t", M777},
      {"BUILTIN 392", M777},
      {"BUILTIN 397", M777},
      {"BUILTIN 423", M777},
  });
}

// ================================================================ arrays

TEST(ArrayBuiltins, SizeBoundsAndLengths) {
  const std::string decls =
      "  .numarr m(1:3, 0:3)\n  .numarr v(5:9)\n  .strarr sm(1:3, 0:3) len 7\n  .strarr sv(5:9)\n";
  run_table({
      {"BUILTIN 348, m, #2147483647, r", I(12)},
      {"BUILTIN 348, m, #2, r", I(4)},
      {"BUILTIN 348, m, #3, r", E(4004, M777)},
      {"BUILTIN 348, m, #0, r", E(4004, M777)},
      {"BUILTIN 84, m, #0, r", I(12)},
      {"BUILTIN 84, m, #1, r", I(3)},
      {"BUILTIN 84, m, #-1, r", E(4004, M777)},
      {"BUILTIN 349, sm, #2147483647, r", I(12)},
      {"BUILTIN 85, sm, #0, r", I(12)},
      {"BUILTIN 85, sm, #3, r", E(4004, M777)},
      {"BUILTIN 350, m, #2, r", I(0)},
      {"BUILTIN 350, m, #1, r", I(1)},
      {"BUILTIN 350, m, #2147483647, r", E(4008, M777)},
      {"BUILTIN 350, m, #3, r", E(4008, M777)},
      {"BUILTIN 86, m, #0, r", E(4008, M777)},
      {"BUILTIN 350, v, #2147483647, r", I(5)},
      {"BUILTIN 350, v, #0, r", E(4008, M777)},
      {"BUILTIN 86, v, #0, r", I(5)},
      {"BUILTIN 350, v, #2, r", E(4008, M777)},
      {"BUILTIN 351, sm, #2, r", I(0)},
      {"BUILTIN 351, sv, #2147483647, r", I(5)},
      {"BUILTIN 87, sv, #0, r", I(5)},
      {"BUILTIN 87, sm, #0, r", E(4008, M777)},
      {"BUILTIN 341, m, r", I(2147483647)},
      {"BUILTIN 342, sm, r", I(2147483647)},
      {"BUILTIN 344, sm, r", I(7)},
      {"BUILTIN 344, sv, r", I(2147483647)},
  }, decls);
}

TEST(ArrayBuiltins, Redimension) {
  std::vector<std::string> want = {
      // 10 elements 1..10 shrunk to 5 (lower bound 1) and grown back: 6..10 are 0 again
      I(5), I(10), I(5), I(0), I(0),
      // lower bound 0, three elements
      I(3), I(0), I(1),
      // beyond the high-water count: old values kept, new ones 0
      I(20), I(3), I(0),
      // extent 0; a negative extent leaves the array as it was; a short bounds string
      I(0), I(6005), I(0), I(1), I(0),
      // strings shrunk and grown: empty strings of the element maximum length
      I(1), S("a"), S(""), I(1106), S(""),
      // two dimensions: elements keep their storage positions
      I(6), I(2), I(3), I(4),
  };
  EXPECT_EQ(run_file("redim.kasm"), want);
}

// ================================================================ tokenizer

struct scan_case {
  std::string line;   // assembly string constant
  std::string want;   // "L<line number>" then "kind:text@position" per token up to the second 28
};

// Scans each line with slot 97 and calls slot 98 until it has returned kind 28 twice.
void run_scans(const std::vector<scan_case>& cases) {
  std::ostringstream p;
  p << ".routine main\n  .main\n";
  for (auto& c : cases) p << "    CALL scan, \"" << c.line << "\"\n";
  p << "    STOP #0\n.end\n" << read_file(kProgramDir + "scan.kasm") << prelude();
  run_result r = run_program(p.str());
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream in(r.err);
  std::string line;
  std::vector<std::string> got;
  while (std::getline(in, line))
    if (line.rfind("SCAN ", 0) == 0) got.push_back(line.substr(5));
  ASSERT_EQ(got.size(), cases.size()) << r.err;
  for (size_t i = 0; i < cases.size(); i++) EXPECT_EQ(got[i], cases[i].want) << "line: " << cases[i].line;
}

TEST(Tokenizer, LineNumbers) {
  run_scans({
      {"100 PRINT", "L100 23:print@5 28:@10 28:@10"},
      {"PRINT", "L-1 23:print@1 28:@6 28:@6"},
      {"10X", "L0 23:x@3 28:@4 28:@4"},
      {"1234567", "L0 28:@8 28:@8"},
      {"999999 A", "L999999 23:a@8 28:@9 28:@9"},
      {"12", "L12 28:@3 28:@3"},
      {"", "L-1 28:@1 28:@1"},
      {" 5", "L-1 25:5@2 28:@3 28:@3"},
  });
}

TEST(Tokenizer, OperatorsAndPunctuation) {
  run_scans({
      {"<>=", "L-1 6:@1 1:@3 28:@4 28:@4"},
      {"==", "L-1 1:@1 1:@2 28:@3 28:@3"},
      {"><=>>=<<", "L-1 6:@1 3:@3 3:@5 4:@7 4:@8 28:@9 28:@9"},
      {"<=", "L-1 5:@1 28:@3 28:@3"},
      {">>", "L-1 2:@1 2:@2 28:@3 28:@3"},
      {"=<", "L-1 5:@1 28:@3 28:@3"},
      {"&^+-*/([)]#,;:?{}",
       "L-1 7:@1 8:@2 9:@3 10:@4 11:@5 12:@6 13:@7 13:@8 14:@9 14:@10 15:@11 16:@12 17:@13 18:@14 "
       "19:@15 20:@16 21:@17 28:@18 28:@18"},
      {"$%'@\\\\_`|~\\x7F\\xC8\\x01\\n", "L-1 29:@1 29:@2 29:@3 29:@4 29:@5 29:@6 29:@7 29:@8 29:@9 "
                                         "29:@10 29:@11 29:@12 29:@13 28:@14 28:@14"},
      {" \\t  x", "L-1 23:x@5 28:@6 28:@6"},
      {"x ! y", "L-1 23:x@1 28:@3 28:@3"},
  });
}

TEST(Tokenizer, NamesNumbersAndStrings) {
  run_scans({
      {"a$=\\\"x\\\"\\\"y\\\" ! note", "L-1 24:a$@1 1:@3 27:\"x\"\"y\"@4 28:@11 28:@11"},
      {"Foo_Bar9 q", "L-1 23:foo_bar9@1 23:q@10 28:@11 28:@11"},
      {"AB$C a1_b$", "L-1 24:ab$@1 23:c@4 24:a1_b$@6 28:@11 28:@11"},
      {" 1.5e+3x", "L-1 30:@2 28:@9 28:@9"},
      {" 1.5e3 ", "L-1 26:1.5e3@2 28:@8 28:@8"},
      {" .", "L-1 30:@2 28:@3 28:@3"},
      {" 12", "L-1 25:12@2 28:@4 28:@4"},
      {" .5 5. 1E-2)", "L-1 26:.5@2 26:5.@5 26:1E-2@8 14:@12 28:@13 28:@13"},
      {" 1e5+2", "L-1 26:1e5@2 9:@5 25:2@6 28:@7 28:@7"},
      {" 1.2.3", "L-1 30:@2 25:3@6 28:@7 28:@7"},
      {" 1x", "L-1 30:@2 28:@4 28:@4"},
      {" .e5", "L-1 30:@2 25:5@4 28:@5 28:@5"},
      {" 1e", "L-1 30:@2 28:@4 28:@4"},
      {" 1e5.", "L-1 30:@2 28:@6 28:@6"},
      {" \\\"abc", "L-1 31:@2 28:@6 28:@6"},
      {" \\\"a\\\"\\\"", "L-1 31:@2 28:@6 28:@6"},
      {" \\\"\\\"\\\"\\\"", "L-1 27:\"\"\"\"@2 28:@6 28:@6"},
      {" \\\"\\\"x", "L-1 27:\"\"@2 23:x@4 28:@5 28:@5"},
  });
}

// A token longer than the text place raises 1106 and leaves the kind, the text, the
// position and the read position alone: the next call meets the same token.
TEST(Tokenizer, TextTooLong) {
  std::vector<std::string> want = {I(1106), I(777), S("tt"), I(777), I(1106)};
  EXPECT_EQ(run_file("scan_too_long.kasm"), want);
}

}  // namespace
