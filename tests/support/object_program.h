// A builder of test programs that use the object call: the main routine written
// statement by statement, followed by the helpers of tests/programs/graphics/prelude.kasm
// (obj, obj_arrays, show_vals, probe), the file tests' reporting helpers (say,
// say_text, ...) and those of tests/programs/objects/prelude.kasm (next_event, ...).
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/test_support.h"

struct program {
  std::string body;
  int line = 100;
  std::string extra;   // more routines, put after the helpers
  std::string locals;  // more numeric locals of the main routine (", a, b")

  program& op(const std::string& s) {
    body += "  .line " + std::to_string(line++) + "\n    " + s + "\n";
    return *this;
  }
  // values := nums (exactly that many elements), values$ := strs.
  program& values(const std::vector<double>& nums, const std::string& strs = "") {
    char bounds[64];
    snprintf(bounds, sizeof bounds, "\\x00\\x00\\x00\\x01\\x%02X\\x%02X\\x%02X\\x%02X",
             (unsigned)nums.size() >> 24 & 0xFF, (unsigned)nums.size() >> 16 & 0xFF,
             (unsigned)nums.size() >> 8 & 0xFF, (unsigned)nums.size() & 0xFF);
    op(std::string("BUILTIN 80, vals, \"") + bounds + "\"");
    for (size_t i = 0; i < nums.size(); ++i) {
      op("NUM_ELEM1 vals, #" + std::to_string(i + 1) + ", e");
      op("MOVE_NUM #" + num(nums[i]) + ", e");
    }
    return op("MOVE_STR \"" + strs + "\", vs");
  }
  // OBJECT method, id, attrs with the given values, reported under label.
  program& obj(const std::string& label, int method, const std::string& id, const std::string& attrs,
               const std::vector<double>& nums = {}, const std::string& strs = "") {
    values(nums, strs);
    return op("CALL obj, #" + std::to_string(method) + ", \"" + attrs + "\", \"" + label + "\", " + id);
  }
  // Runs statement inside a protected block; reports "label CODE" (0: no error).
  program& attempt(const std::string& label, const std::string& statement) {
    op("MOVE_NUM #0, code");
    body += "  .line " + std::to_string(line++) + "\n  .protect\n";
    op(statement);
    std::string ok = "ok" + std::to_string(line);
    op("JUMP " + ok);
    body += "  .handler\n";
    op("BUILTIN ERR_LAST_CODE, code");
    body += "  .line " + std::to_string(line++) + "\n  " + ok + ":\n";
    return op("CALL say, \"" + label + "\", code");
  }
  program& probe(int x, int y) { return op("CALL probe, #" + std::to_string(x) + ", #" + std::to_string(y)); }

  static std::string num(double v) {
    char b[40];
    if (v > -9e18 && v < 9e18 && v == (double)(long long)v) snprintf(b, sizeof b, "%lld", (long long)v);
    else snprintf(b, sizeof b, "%.17g", v);
    return b;
  }

  std::string source() const {
    const std::string dir = std::string(KORVIN_TEST_DIR) + "/programs/";
    return ".routine main\n  .main\n  .num w, w2, o, n, code, k, x, y, z" + locals + "\n  .str vs\n"
           "  .numarr vals(1:1)\n  .strarr names(1:1), svals(1:1)\n  .temp e\n" +
           body + "    STOP #0\n.end\n" + read_file(dir + "graphics/prelude.kasm") +
           read_file(dir + "files/prelude.kasm") + read_file(dir + "objects/prelude.kasm") + extra;
  }
};

// Runs the program with the given environment additions; the run must end normally.
inline run_result run(const program& p, std::vector<std::string> env = {}) {
  run_result r = run_program(p.source(), {}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  return r;
}

// Runs the program with an input script (KORVIN_INPUT).
inline run_result run_scripted(const program& p, const std::string& script, std::vector<std::string> env = {}) {
  std::string dir = temp_dir();
  write_file(dir + "/input", script);
  env.push_back("KORVIN_INPUT=" + dir + "/input");
  return run(p, env);
}
