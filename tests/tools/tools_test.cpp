// The image toolchain: what the assembler writes (layout, encodings, frames,
// operand descriptors, line tables), the disassembler's exact round trip and
// the binder's attach/extract.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

uint32_t u32(const std::string& b, size_t at) {
  return (uint8_t)b[at] | ((uint8_t)b[at + 1] << 8) | ((uint8_t)b[at + 2] << 16) |
         ((uint32_t)(uint8_t)b[at + 3] << 24);
}
uint16_t u16(const std::string& b, size_t at) { return (uint8_t)b[at] | ((uint8_t)b[at + 1] << 8); }

std::string B(std::initializer_list<int> v) {
  std::string s;
  for (int c : v) s += (char)(uint8_t)c;
  return s;
}

std::string hex(const std::string& s) {
  std::string o;
  char b[4];
  for (unsigned char c : s) {
    snprintf(b, sizeof b, "%02X ", c);
    o += b;
  }
  return o;
}

struct Desc {
  uint16_t mo, disp;
  bool operator==(const Desc& o) const { return mo == o.mo && disp == o.disp; }
};
std::ostream& operator<<(std::ostream& os, const Desc& d) {
  return os << "{mode " << d.mo / 8 << ", disp " << d.disp << "}";
}

// Read access to an image as the machine's loader sees it.
struct Image {
  std::string b;
  uint32_t h(int w) const { return u32(b, 4 * w); }
  size_t header_of(int r) const { return u32(b, 2088 + h(2) + h(3) + h(4) + 4 * r); }
  size_t base(int r) const { return header_of(r) + 4; }
  uint16_t off(int r, int t) const { return u16(b, base(r) + 2 * t); }
  std::string bytes(int r, size_t from, size_t n) const { return b.substr(base(r) + from, n); }
  // Code after a frame header of `frame_len` bytes at the routine's start, up to the tables.
  std::string code(int r, size_t frame_len) const {
    size_t s = 14 + frame_len;
    return b.substr(base(r) + s, off(r, 0) - s);
  }
  // Descriptor table t (0 … 3); tables follow one another after the code.
  std::vector<Desc> table(int r, int t) const {
    std::vector<Desc> v;
    for (size_t p = off(r, t); p < off(r, t + 1); p += 4)
      v.push_back({u16(b, base(r) + p), u16(b, base(r) + p + 2)});
    return v;
  }
  std::string lines(int r) const {
    std::string s = b.substr(base(r) + off(r, 5));
    return s.substr(0, s.find('\xA3') + 1);
  }
};

Image build(const std::string& src) { return Image{read_file(assemble(src))}; }

// ------------------------------------------------------------------ layout

TEST(ImageLayout, HeaderPoolConstantsStringTableAndRoutineHeader) {
  Image im = build(
      ".routine main\n"
      "  .num n\n"
      "  .str s\n"
      "    MOVE_STR \"hello\", s\n"
      "    MOVE_STR \"ab\", s\n"
      "    MOVE_STR \"hello\", s\n"
      "    MOVE_NUM #5, n\n"
      "    MOVE_NUM #2.5, n\n"
      "    STOP #5\n"
      ".end\n");
  const std::string& b = im.b;
  EXPECT_EQ(b.substr(0, 4), B({0xd4, 0x42, 0x55, 0x58}));
  EXPECT_EQ(im.h(1), 2200u);
  // Pool: {2, 5, "hello", 3 fill}, {2, 2, "ab", 2 fill}; each text stored once.
  EXPECT_EQ(im.h(2), 28u);
  EXPECT_EQ(b.substr(2088, 16), B({2, 0, 0, 0, 5, 0, 0, 0}) + "hello" + B({0, 0, 0}));
  EXPECT_EQ(b.substr(2104, 12), B({2, 0, 0, 0, 2, 0, 0, 0}) + "ab" + B({0, 0}));
  // Constants: tagged integer 5, then the double 2.5 little-endian.
  EXPECT_EQ(im.h(3), 16u);
  EXPECT_EQ(b.substr(2116, 16), B({5, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 4, 0x40}));
  // String table entries are pool offset + 4; all of them are late (mode 5).
  EXPECT_EQ(im.h(4), 8u);
  EXPECT_EQ(im.h(9), 8u);
  EXPECT_EQ(u32(b, 2132), 4u);
  EXPECT_EQ(u32(b, 2136), 20u);
  EXPECT_EQ(im.h(5), 4u);
  EXPECT_EQ(im.header_of(0), 2144u);
  EXPECT_EQ(im.h(6), b.size() - 2144);
  EXPECT_EQ(im.h(7), 14u);  // routine 0, entry at its first content byte
  EXPECT_EQ(im.h(8), 0u);
  // Routine header: length of what follows the length word; tables after the code.
  EXPECT_EQ(u32(b, 2144), b.size() - 2148);
  EXPECT_EQ(im.off(0, 6), 0);  // no channel share table
  EXPECT_EQ(im.table(0, 1), (std::vector<Desc>{{40, 0}, {8, 40}, {40, 4}}));
  EXPECT_EQ(im.table(0, 0), (std::vector<Desc>{{32, 0}, {8, 48}, {32, 8}}));
  EXPECT_EQ(im.lines(0), B({0xA3}));
}

// ------------------------------------------------------------------ frames

struct Use {
  const char* name;
  bool str;  // used as a string operand, else as a numeric one
  Desc desc;
};

struct FrameCase {
  const char* name;
  const char* decls;
  bool internal;
  std::string header;      // frame header bytes
  std::vector<Use> uses;   // names and the descriptors they must get
};

TEST(Frames, HeadersSizesAndDisplacements) {
  const FrameCase cases[] = {
      {"locals meet at F = 42", "  .num a, b, c\n  .str x, y, z\n", false, B({42, 3, 3, 32}),
       {{"a", false, {8, 80}}, {"c", false, {8, 64}}, {"x", true, {8, 40}}, {"z", true, {8, 56}}}},
      {"forced frame size", "  .num a, b, c\n  .str x, y, z\n  .fsize 40\n", false, B({40, 3, 3, 32}),
       {{"a", false, {8, 76}}, {"z", true, {8, 56}}}},
      // owned slots (string of a maximum length, array, array by value) first, then
      // the reference slots
      {"parameters and coded locals",
       "  .str m(20)\n  .numarr v(1:10, 0:4) len 7\n  .val num p\n  .val strarr sa\n  .ref str q\n"
       "  .res num r\n  .chan 3\n  .temp t\n",
       false,
       B({50, 0, 0, 2, 0, 0, 20, 4, 2, 0, 0, 0, 1, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 7, 8, 14,
          18, 24, 28, 3, 30, 1, 32}),
       {{"p", false, {8, 96}}, {"q", true, {24, 64}}, {"r", false, {24, 72}}, {"t", false, {24, 80}},
        {"m", true, {8, 40}}}},
      {"internal routine", "  .num a\n", true, B({22, 1, 0, 34}), {{"a", false, {8, 40}}}},
      {"u_varint frame size 127", "  .fsize 127\n", false, B({127, 0, 0, 32}), {}},
      {"u_varint frame size 128", "  .fsize 128\n", false, B({0x80, 0x80, 0, 0, 32}), {}},
      {"u_varint frame size 16383", "  .fsize 16383\n", false, B({0xBF, 0xFF, 0, 0, 32}), {}},
      {"u_varint frame size 16384", "  .fsize 16384\n", false, B({0xC0, 0x40, 0x00, 0, 0, 32}), {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string src = ".routine main\n    STOP #0\n.end\n.routine r" + std::string(c.internal ? " internal" : "") +
                      "\n" + c.decls;
    for (auto& u : c.uses)
      src += std::string("    ") + (u.str ? "MOVE_STR " : "MOVE_NUM ") + u.name + ", " + u.name + "\n";
    src += "    END_ROUTINE\n.end\n";
    Image im = build(src);
    EXPECT_EQ(hex(im.bytes(1, 14, c.header.size())), hex(c.header));
    auto nums = im.table(1, 0), strs = im.table(1, 1);
    for (auto& u : c.uses) {
      auto& t = u.str ? strs : nums;
      EXPECT_NE(std::find(t.begin(), t.end(), u.desc), t.end()) << u.name << " should be " << u.desc;
    }
  }
}

TEST(Frames, SharedAreaAndExternalRoutine) {
  Image im = build(
      ".area 10\n  .num count\n.end\n"
      ".routine main\n  .share 10\n  .num a\n    MOVE_NUM #1, count\n    STOP #0\n.end\n"
      ".routine ext external \"proc\" \"lib.so\"\n  .ref num x\n.end\n");
  // Area frame (F 22, one number, code 36 with the area), then the routine's own.
  EXPECT_EQ(hex(im.bytes(0, 14, 8)), hex(B({22, 1, 0, 36, 10, 22, 1, 0})));
  EXPECT_EQ(im.table(0, 0), (std::vector<Desc>{{32, 0}, {80, 40}, {32, 8}}));
  EXPECT_EQ(hex(im.bytes(1, 14, 17)), hex(B({22, 0, 0, 16, 38}) + "proc" + B({0}) + "lib.so" + B({0})));
}

// ------------------------------------------------------------------ operands

TEST(Operands, ModesFollowTheScopeOfEachName) {
  Image im = build(
      ".area 11\n  .str label\n.end\n"
      ".routine main\n  .main\n  .num total\n    STOP #0\n.end\n"
      ".routine unit\n  .num u\n  .ref num ur\n    END_ROUTINE\n.end\n"
      ".routine inner internal\n  .num own\n  .numarr arr(3)\n  .strarr sarr(3)\n  .temp e\n"
      "    MOVE_NUM u, own\n"      // unit variable: mode 0; own local: mode 1
      "    MOVE_NUM ur, total\n"   // unit's reference: mode 2; main program: mode 7
      "    MOVE_NUM e, ##7\n"      // temporary: mode 3; secondary constant: mode 6
      "    MOVE_STR \"x\", label\n"  // string constant: mode 5; shared area: mode 11
      "    MOVE_NUM %0:own, %1:64\n"
      "    NUM_ELEM1 arr, #1, e\n"   // element reference in the numeric table
      "    STR_ELEM1 sarr, #1, e\n"  // and in the string table
      "    END_ROUTINE\n.end\n");
  auto nums = im.table(2, 0);
  std::vector<Desc> want = {{0, 48}, {8, 64}, {16, 40}, {56, 40}, {24, 56}, {48, 0}, {0, 64}, {32, 8}};
  EXPECT_EQ(nums, want);
  EXPECT_EQ(im.table(2, 1), (std::vector<Desc>{{40, 0}, {88, 40}, {24, 56}}));
  EXPECT_EQ(im.table(2, 2), (std::vector<Desc>{{8, 40}}));
  EXPECT_EQ(im.table(2, 3), (std::vector<Desc>{{8, 48}}));
  // Element instructions: array, subscript, destination (numeric entry 4 / string entry 2).
  std::string code = im.code(2, 34);
  EXPECT_NE(code.find(B({194, 0, 7, 4})), std::string::npos) << hex(code);
  EXPECT_NE(code.find(B({226, 0, 7, 2})), std::string::npos) << hex(code);
  // The secondary part (##7) follows the primary constants (#0 of main, #1).
  EXPECT_EQ(im.h(8), 16u);
}

TEST(Operands, EscapeDescriptorsWhenATableOutgrows128Entries) {
  std::string src = ".routine main\n  .num x\n";
  for (int k = 0; k < 200; k++) src += "    MOVE_NUM #" + std::to_string(k) + ", x\n";
  src += "    STOP #0\n.end\n";
  Image im = build(src);
  auto t = im.table(0, 0);
  // 201 entries in first-use order (#0, x, #1, #2 …) plus 64 escapes at 128 … 191.
  ASSERT_EQ(t.size(), 265u);
  EXPECT_EQ(t[127], (Desc{32, 126 * 8}));
  for (int i = 128; i < 192; i++) EXPECT_EQ(t[i].mo, 64) << i;
  EXPECT_EQ(t[192], (Desc{32, 127 * 8}));
  EXPECT_EQ(t[264], (Desc{32, 199 * 8}));
  std::string code = im.code(0, 4);
  auto instr = [&](int k) { return code.substr(3 * k, k <= 190 ? 3 : 4); };
  EXPECT_EQ(hex(instr(126)), hex(B({192, 127, 1})));        // last direct entry
  EXPECT_EQ(hex(instr(127)), hex(B({192, 192, 1})));        // entry 192: one byte
  EXPECT_EQ(hex(instr(190)), hex(B({192, 255, 1})));        // entry 255: one byte
  EXPECT_EQ(hex(instr(191)), hex(B({192, 0x80, 0xC0, 1})));  // entry 256: u_varint 192
}

// ------------------------------------------------------------------ encodings

std::string nops(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += "    NOP\n";
  return s;
}

TEST(Encoding, JumpDisplacementsAtTheVarintBoundaries) {
  struct Case {
    bool forward;
    int gap;
    std::string disp;
  } cases[] = {
      {true, 0, B({0x40})},                  // 0
      {true, 63, B({0x7F})},                 // 63
      {true, 64, B({0xA0, 0x40})},           // 64: two bytes
      {true, 8191, B({0xBF, 0xFF})},         // 8191
      {true, 8192, B({0xE0, 0x20, 0x00})},   // 8192: three bytes
      {false, 62, B({0x00})},                // -64
      {false, 63, B({0x9F, 0xBE})},          // -66 (two bytes, so the jump grows)
      {false, 8189, B({0x80, 0x00})},        // -8192
      {false, 8190, B({0xDF, 0xDF, 0xFE})},  // -8194 (three bytes)
  };
  for (auto& c : cases) {
    SCOPED_TRACE((c.forward ? "forward " : "backward ") + std::to_string(c.gap));
    std::string body = c.forward ? "    JUMP t\n" + nops(c.gap) + "  t:\n" : "  t:\n" + nops(c.gap) + "    JUMP t\n";
    Image im = build(".routine main\n" + body + ".end\n");
    std::string code = im.code(0, 4);
    size_t at = c.forward ? 0 : c.gap;
    EXPECT_EQ(hex(code.substr(at, 1 + c.disp.size())), hex(B({0x84}) + c.disp));
  }
}

TEST(Encoding, LabelWidthsSettleTogether) {
  // Y needs two bytes; only then does X's distance become 64 and need two as well.
  Image im = build(".routine main\n    JUMP l1\n" + nops(61) + "    JUMP l2\n  l1:\n" + nops(70) +
                   "  l2:\n    JUMP l1:3\n    JUMP +5\n.end\n");
  std::string code = im.code(0, 4);
  EXPECT_EQ(hex(code.substr(0, 3)), hex(B({0x84, 0xA0, 0x40})));          // X: +64
  EXPECT_EQ(hex(code.substr(64, 3)), hex(B({0x84, 0xA0, 0x46})));         // Y: +70
  EXPECT_EQ(hex(code.substr(137, 4)), hex(B({0x84, 0xDF, 0xFF, 0xB6})));  // forced 3 bytes: -74
  EXPECT_EQ(hex(code.substr(141, 2)), hex(B({0x84, 0x45})));              // raw +5
}

TEST(Encoding, LoopsGotoTablesAndBuiltins) {
  Image im = build(
      ".routine main\n  .num i\n"
      "  top: FOR i, #1, #3, #1, done\n"
      "    NOP\n"
      "    NEXT top\n"
      "  done:\n"
      "    ON_GOTO i, 1, (top, done)\n"
      "    ON_GOTO i, 127, (done):2\n"
      "    ON_GOTO i, 128, ()\n"
      "    ON_GOTO i, 16384, (far)\n" +
      nops(70) +
      "  far:\n"
      "    BUILTIN 3, #1, i\n"
      "    BUILTIN SQR, #1, i\n"
      "    BUILTIN 437, \"debug\", \"x\", i\n"
      "    BUILTIN_HIGH 5\n"
      "    CALL sub, i\n"
      "    STOP #0\n.end\n"
      ".routine sub\n  .ref num r\n    END_ROUTINE\n.end\n");
  std::string c = im.code(0, 4);
  // FOR jumps to the exit (after NEXT); NEXT's displacement leads back to the FOR.
  EXPECT_EQ(hex(c.substr(0, 9)), hex(B({136, 0, 1, 2, 1, 0x43, 152, 138, 0x37})));
  // ON_GOTO x, base, n, entries; each entry counted from its own end.
  EXPECT_EQ(hex(c.substr(9, 6)), hex(B({134, 0, 1, 2, 0x40 - 14, 0x40 - 6})));
  EXPECT_EQ(hex(c.substr(15, 6)), hex(B({134, 0, 0x7F, 1, 0x9F, 0xF4})));  // forced 2 bytes: -12
  EXPECT_EQ(hex(c.substr(21, 5)), hex(B({134, 0, 0x80, 0x80, 0})));
  EXPECT_EQ(hex(c.substr(26, 8)), hex(B({134, 0, 0xC0, 0x40, 0x00, 1, 0xA0, 0x46})));
  // Built-in slots: low slots with 148, slots from 256 with 156 and slot - 256.
  size_t b = 34 + 70;
  EXPECT_EQ(hex(c.substr(b, 4)), hex(B({148, 3, 1, 0})));
  EXPECT_EQ(hex(c.substr(b + 4, 4)), hex(B({148, 65, 1, 0})));
  EXPECT_EQ(hex(c.substr(b + 8, 5)), hex(B({156, 181, 0, 1, 0})));
  EXPECT_EQ(hex(c.substr(b + 13, 2)), hex(B({156, 5})));
  // CALL: call-table index, then the argument.
  EXPECT_EQ(hex(c.substr(b + 15, 3)), hex(B({144, 0, 0})));
  EXPECT_EQ(u32(im.b, im.base(0) + im.off(0, 4)), (1u << 16) | 14);
}

TEST(Encoding, BuiltinImplementationTable) {
  Image im = build(
      ".routine main\n    STOP #0\n.end\n"
      ".routine impl\n  .implements 300\n  .val num v\n    NOP\n  second:\n    END_ROUTINE\n.end\n"
      ".bif 301, impl.second\n"
      ".bif 302, [0:20]\n");
  auto entry = [&](int s) { return u32(im.b, 40 + 4 * s); };
  EXPECT_EQ(entry(300), (1u << 16) | 14);
  EXPECT_EQ(entry(301), (1u << 16) | 20);  // after the 5-byte frame header and the NOP
  EXPECT_EQ(entry(302), 20u);
  for (int s : {0, 299, 303, 511}) EXPECT_EQ(entry(s), 0u) << s;
}

// ------------------------------------------------------------------ line tables

TEST(LineTables, StatementsBlocksAndNames) {
  Image im = build(
      ".routine main\n  .num x\n"
      "  .name \"main\"\n"
      "  .line 10\n    MOVE_NUM #1, x\n"
      "  .line 20\n"
      "  .protect\n"
      "  .line 30\n    DIV #1, #0, x\n"
      "  .handler\n  .hpart\n"
      "  .line 40\n    NOP\n"
      "  .hpart_end\n"
      "  .line 200\n    STOP #0\n"
      ".end\n"
      ".routine lengths\n  .line 5\n" + nops(31) + "  .line 6\n" + nops(32) + ".end\n"
      ".routine steps\n  .line 127\n    NOP\n  .line 255\n    NOP\n.end\n");
  // Leading name; prologue statement [0, 18); steps only where they change.
  EXPECT_EQ(hex(im.lines(0)), hex(B({0xA8, 'm', 'a', 'i', 'n', 0, 0xD2, 0x0A, 0xC3, 0xC0, 0xA0, 0xC4, 0xA1,
                                     0xA4, 0xC1, 0xA6, 0x80, 0x00, 0xA0, 0xC2, 0xA3})));
  // Statement lengths: 31 bytes in one byte, 32 in three.
  EXPECT_EQ(hex(im.lines(1)), hex(B({0xD2, 0x05, 0xDF, 0x01, 0xE0, 0x00, 0x20, 0xA3})));
  // Line steps: 127 in one byte, 128 in three.
  EXPECT_EQ(hex(im.lines(2)), hex(B({0xD2, 0x7F, 0xC1, 0x80, 0x00, 0x80, 0xC1, 0xA3})));
}

// ------------------------------------------------------------------ round trip

std::string disassemble(const std::string& image_path) {
  std::string out = fs::path(image_path).replace_extension(".dis.kasm");
  run_result r = run_command({KDIS_BIN, image_path, "-o", out});
  EXPECT_EQ(r.status, 0) << r.err;
  return out;
}

// kasm(kdis(image)) must give the image again, byte for byte.
void expect_round_trip(const std::string& image_path) {
  std::string text = disassemble(image_path);
  std::string again = text + ".kvi";
  run_result r = run_command({KASM_BIN, text, "-o", again});
  ASSERT_EQ(r.status, 0) << r.err << read_file(text);
  EXPECT_TRUE(read_file(image_path) == read_file(again)) << "round trip differs for " << image_path;
}

TEST(RoundTrip, EveryProgramAndExample) {
  fs::path tests = KORVIN_TEST_DIR;
  int done = 0;
  for (fs::path root : {tests / "programs", tests.parent_path() / "examples"}) {
    if (!fs::exists(root)) continue;
    for (auto& e : fs::recursive_directory_iterator(root)) {
      if (e.path().extension() != ".kasm") continue;
      SCOPED_TRACE(e.path().string());
      // Test programs may rely on a prelude of helper routines from their directory.
      std::string text = read_file(e.path());
      std::string prelude = read_file(e.path().parent_path() / "prelude.kasm");
      std::string dir = temp_dir();
      bool ok = false;
      for (const std::string& variant : {text, text + prelude, prelude + text}) {
        write_file(dir + "/p.kasm", variant);
        if (run_command({KASM_BIN, dir + "/p.kasm", "-o", dir + "/p.kvi"}).status == 0) {
          ok = true;
          break;
        }
      }
      if (!ok) continue;  // a fragment that does not assemble on its own
      expect_round_trip(dir + "/p.kvi");
      done++;
    }
  }
  EXPECT_GT(done, 0);
}

TEST(RoundTrip, UnusualImagesComeBackExactly) {
  const char* cases[] = {
      // illegal opcodes, a bad frame code and a bad line-table code
      ".routine main\n  .num x\n  .line 1\n    .byte 0x81, 0xFF\n    STOP #0\n.end\n",
      ".routine main\n  .fcode 7\n    STOP #0\n.end\n",
      ".routine main\n  .line 1\n  .ltcode 0xAA\n    STOP #0\n.end\n",
      // wrong version, wrong frame size, non-shortest widths, raw descriptors
      ".header 1, 2199\n.routine main\n  .num a\n  .fsize 40\n  l: JUMP l:3\n    ON_GOTO a, 0, (l):2\n"
      "    MOVE_NUM %=12:8, @0\n    MOVE_NUM @x:00, #1\n.end\n",
      // several routines, entries at labels, shared area, channel table, main elsewhere
      ".area 9\n  .num c\n.end\n.routine a\n  .val str s\n  .share 9\n  .chanshare 9, 1, 2, 3\n"
      "    CALL b.second, #1\n    END_ROUTINE\n.end\n"
      ".routine b internal\n  .num q\n    NOP\n  second:\n  .frame\n    MOVE_NUM c, q\n    END_ROUTINE\n.end\n"
      ".main b\n.bif 500, b.second\n.early \"e\"\n",
      // a routine without any frame header, and raw bytes for everything
      ".routine main\n  .noframe\n    .byte 1, 2, 3\n.end\n",
      ".raw 0xd4, 0x42, 0x55, 0x58, 1, 2, 3\n",
  };
  for (const char* src : cases) {
    SCOPED_TRACE(src);
    expect_round_trip(assemble(src));
  }
}

// ------------------------------------------------------------------ binder

TEST(Binder, AttachExtractAndReplace) {
  std::string dir = temp_dir();
  std::string machine = dir + "/machine", img1 = assemble(".routine main\n    STOP #0\n.end\n"),
              img2 = assemble(".routine main\n  .num n\n    STOP #1\n.end\n");
  write_file(machine, "MACHINE CODE");
  ASSERT_EQ(run_command({KBIND_BIN, "--machine", machine, img1, "-o", dir + "/bound"}).status, 0);
  std::string bound = read_file(dir + "/bound"), i1 = read_file(img1);
  ASSERT_EQ(bound.size(), 12 + i1.size() + 14);
  EXPECT_EQ(bound.substr(0, 12), "MACHINE CODE");
  EXPECT_EQ(bound.substr(12, i1.size()), i1);
  EXPECT_EQ(u32(bound, 12 + i1.size()), i1.size());
  EXPECT_EQ(bound.substr(bound.size() - 10), B({0}) + "OS2Magic" + B({0}));
  struct stat st;
  ASSERT_EQ(stat((dir + "/bound").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  ASSERT_EQ(run_command({KBIND_BIN, "--extract", dir + "/bound", "-o", dir + "/x.kvi"}).status, 0);
  EXPECT_EQ(read_file(dir + "/x.kvi"), i1);

  // Binding onto a bound machine replaces the image instead of stacking a second one.
  ASSERT_EQ(run_command({KBIND_BIN, "--machine", dir + "/bound", img2, "-o", dir + "/rebound"}).status, 0);
  std::string rebound = read_file(dir + "/rebound"), i2 = read_file(img2);
  EXPECT_EQ(rebound, "MACHINE CODE" + i2 + rebound.substr(12 + i2.size()));
  EXPECT_EQ(rebound.size(), 12 + i2.size() + 14);

  // The disassembler reads bound files as well.
  run_result a = run_command({KDIS_BIN, dir + "/rebound"}), b = run_command({KDIS_BIN, img2});
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.out, b.out);

  run_result none = run_command({KBIND_BIN, "--extract", machine, "-o", dir + "/y.kvi"});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("no attached image"), std::string::npos);
}

// ------------------------------------------------------------------ errors

TEST(Errors, MessagesNameFileAndLine) {
  struct Case {
    std::string src;
    int line;
    const char* text;
  } cases[] = {
      {".routine main\n    FROB x\n.end\n", 2, "unknown instruction 'FROB'"},
      {".routine main\n    JUMP nowhere\n.end\n", 2, "unknown label 'nowhere'"},
      {".routine main\n  .num x\n    MOVE_NUM y, x\n.end\n", 3, "unknown name 'y'"},
      {".routine main\n  .num x\n  .str s\n    MOVE_NUM s, x\n.end\n", 4, "'s' is a string variable"},
      {".routine main\n  .num x\n    MOVE_NUM \"a\", x\n.end\n", 3, "string constant"},
      {".routine main\n  .num x\n    ADD x, x\n.end\n", 3, "ADD takes 3 operands, got 2"},
      {".routine main\n  .line 20\n    NOP\n  .line 10\n    NOP\n.end\n", 4, "lower than the previous line"},
      {".routine main\n    JUMP far:1\n" + nops(100) + "  far:\n.end\n", 2, "does not fit in 1 byte"},
      {".routine main\n    CALL sub, #1, #2\n.end\n.routine sub\n  .val num a\n.end\n", 2,
       "takes 1 argument, got 2"},
      {".routine main\n  .temp t\n    BUILTIN 499, t\n.end\n", 3, "write num:, str:"},
      {".routine main\n  l:\n  l:\n.end\n", 3, "label 'l' defined twice"},
      {".routine main\n  .num a, a\n.end\n", 2, "declared twice"},
      {".routine main\n    NOP\n", 2, "missing .end"},
      {".routine main\n  .ref str s\n  .temp e\n  .numarr a(3)\n.end\n", 4,
       "'a' is owned by the frame (a string with a maximum length, an array, or a string or array by "
       "value) but declared after the reference slot 's' of line 2"},
      {".routine main\n  .temp e\n  .val str s\n.end\n", 3, "after the reference slot 'e' of line 2"},
      {".routine main\n  .res num r\n  .str t(5)\n.end\n", 3, "after the reference slot 'r'"},
  };
  std::string dir = temp_dir();
  for (auto& c : cases) {
    SCOPED_TRACE(c.src);
    std::string src = dir + "/bad.kasm";
    write_file(src, c.src);
    run_result r = run_command({KASM_BIN, src, "-o", dir + "/bad.kvi"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(src + ":" + std::to_string(c.line) + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
  }
}

}  // namespace
