// Test programs that drive the object call and the drawing built-ins: a builder for the
// main routine (the helpers of tests/programs/graphics/prelude.kasm and the file tests'
// reporting helpers follow it) and pixel checks through READ_PIXEL and the window
// snapshots written at the end of a run (KORVIN_SNAPSHOT_DIR).
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "toolkit/toolkit.h"

namespace object_program {

inline const std::string PROGRAMS = std::string(KORVIN_TEST_DIR) + "/programs/";

// The main routine of a test program, written statement by statement; helpers
// (tests/programs/graphics/prelude.kasm, the file tests' reporting helpers) follow it.
struct program {
  std::string body;
  int line = 100;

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
    if (v == (double)(long long)v) snprintf(b, sizeof b, "%lld", (long long)v);
    else snprintf(b, sizeof b, "%.17g", v);
    return b;
  }

  std::string source() const {
    return ".routine main\n  .main\n  .num w, w2, o, n, code, k, x, y, z\n  .str vs\n"
           "  .numarr vals(1:1)\n  .strarr names(1:1), svals(1:1)\n  .temp e\n" +
           body + "    STOP #0\n.end\n" + read_file(PROGRAMS + "graphics/prelude.kasm") +
           read_file(PROGRAMS + "files/prelude.kasm");
  }
};

// Runs the program with the given environment additions; the run must end normally.
inline run_result run(const program& p, std::vector<std::string> env = {}) {
  run_result r = run_program(p.source(), {}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  return r;
}

// "C R G B" of a probed pixel.
inline std::string px(const run_result& r, int x, int y) {
  return reported(r.err, "px " + std::to_string(x) + " " + std::to_string(y));
}

// ---------------------------------------------------------------- pixels

struct pixel_case { int x, y; const char* color; };

// Checks each case through READ_PIXEL and through the window's snapshot.
inline void expect_pixels(const run_result& r, const std::string& snap, const std::vector<pixel_case>& cases) {
  tk::image im = tk::image_read(snap.c_str());
  ASSERT_NE(im, nullptr) << snap;
  for (const pixel_case& c : cases) {
    std::string v = px(r, c.x, c.y);
    EXPECT_EQ(v.substr(0, v.find(' ')), c.color) << c.x << "," << c.y;
    unsigned rr = 0, g = 0, b = 0;
    sscanf(v.c_str(), "%*d %u %u %u", &rr, &g, &b);
    EXPECT_EQ(tk::image_get_pixel(im, c.x, c.y) & 0xFFFFFF, rr << 16 | g << 8 | b) << c.x << "," << c.y;
  }
  tk::image_destroy(im);
}

inline run_result run_snap(program& p, std::vector<pixel_case> cases, std::string* snap) {
  for (const pixel_case& c : cases) p.probe(c.x, c.y);
  std::string dir = temp_dir();
  *snap = dir + "/window-0.png";
  return run(p, {"KORVIN_SNAPSHOT_DIR=" + dir});
}

}  // namespace object_program
