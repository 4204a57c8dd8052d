// The machine's command line, image loading and checking, binding and start-up built-ins.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>

#include "support/test_support.h"

namespace {

const char* kHello =
    ".routine main\n .main\n .num n\n BUILTIN 437, \"debug\", \"hello\", n\n STOP #0\n.end\n";

void put32(std::string& s, size_t at, uint32_t v) { memcpy(&s[at], &v, 4); }
uint32_t get32(const std::string& s, size_t at) { uint32_t v; memcpy(&v, &s[at], 4); return v; }

std::string trailer(uint32_t n) {
  std::string t(14, '\0');
  put32(t, 0, n);
  memcpy(&t[5], "OS2Magic", 8);
  return t;
}

run_result run_file(const std::string& path, const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv = {KORVIN_BIN, path};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv);
}

TEST(CommandLine, UsageHelpVersion) {
  run_result none = run_command({KORVIN_BIN});
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("usage"), std::string::npos);
  run_result help = run_command({KORVIN_BIN, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage"), std::string::npos);
  run_result ver = run_command({KORVIN_BIN, "--version"});
  EXPECT_EQ(ver.status, 0);
  EXPECT_NE(ver.out.find("korvin"), std::string::npos);
  run_result bad = run_command({KORVIN_BIN, "--frobnicate"});
  EXPECT_EQ(bad.status, 2);
}

TEST(Loader, MissingOrEmptyFileHasNoBcode) {
  std::string dir = temp_dir();
  run_result missing = run_file(dir + "/nothing-here");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("This application contains no bcode."), std::string::npos);
  write_file(dir + "/empty", "");
  run_result empty = run_file(dir + "/empty");
  EXPECT_EQ(empty.status, 1);
  EXPECT_NE(empty.err.find("This application contains no bcode.\n"), std::string::npos);
}

TEST(Loader, BareAndAttachedImagesRun) {
  std::string img = read_file(assemble(kHello));
  std::string dir = temp_dir();
  // Attached to an arbitrary file: loads exactly the N bytes before the trailer.
  write_file(dir + "/carrier", std::string("some other executable bytes") + img + trailer(img.size()));
  run_result r = run_file(dir + "/carrier");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "hello\n");
}

struct corrupt_case {
  const char* name;
  void (*spoil)(std::string& img);
  const char* expect;  // start of standard error
};

const corrupt_case kCorrupt[] = {
    {"magic", [](std::string& s) { s[0] = 0; }, "korvin: "},  // no image at all: see the launcher test
    {"version_2199", [](std::string& s) { put32(s, 4, 2199); }, "version error\n"},
    {"version_2201", [](std::string& s) { put32(s, 4, 2201); }, "version error\n"},
    {"truncated_header", [](std::string& s) { s.resize(100); }, "corrupt image: "},
    {"pool_past_end", [](std::string& s) { put32(s, 8, 0x100000); }, "corrupt image: "},
    {"routine_header_outside",
     [](std::string& s) {
       uint32_t rt = 2088 + get32(s, 8) + get32(s, 12) + get32(s, 16);
       put32(s, rt, 0x7FFFFFF0);
     },
     "corrupt image: "},
    {"routine_table_offset_outside",
     [](std::string& s) {
       uint32_t rt = 2088 + get32(s, 8) + get32(s, 12) + get32(s, 16);
       uint32_t hdr = get32(s, rt);
       s[hdr + 4] = (char)0xFF;
       s[hdr + 5] = (char)0xFF;
     },
     "corrupt image: "},
    {"string_entry_outside_pool",
     [](std::string& s) { put32(s, 2088 + get32(s, 8) + get32(s, 12), 0x10000); }, "corrupt image: "},
    {"main_routine_missing", [](std::string& s) { put32(s, 28, 5u << 16); }, "corrupt image: "},
    {"bif_entry_routine_missing", [](std::string& s) { put32(s, 40 + 4 * 300, (7u << 16) | 4); },
     "corrupt image: "},
};

class CorruptImage : public ::testing::TestWithParam<corrupt_case> {};

TEST_P(CorruptImage, IsAFatalReport) {
  std::string img = read_file(assemble(kHello));
  GetParam().spoil(img);
  std::string dir = temp_dir();
  write_file(dir + "/img", img);
  run_result r = run_file(dir + "/img");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind(GetParam().expect, 0), 0u) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Loader, CorruptImage, ::testing::ValuesIn(kCorrupt),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Loader, TrailerFaults) {
  std::string img = read_file(assemble(kHello));
  std::string dir = temp_dir();
  // One byte of the magic changed: no image, so the header check fails.
  std::string t = trailer(img.size());
  t[6] = 'X';
  write_file(dir + "/nomagic", "prefix" + img + t);
  run_result r1 = run_file(dir + "/nomagic");
  EXPECT_EQ(r1.status, 1);
  EXPECT_EQ(r1.err, "korvin: '" + dir + "/nomagic' is not a Korvin program image\nversion error\n");
  // A length larger than the file.
  write_file(dir + "/long", img + trailer(img.size() + 1000));
  run_result r2 = run_file(dir + "/long");
  EXPECT_EQ(r2.status, 1);
  EXPECT_EQ(r2.err.rfind("corrupt image: ", 0), 0u) << r2.err;
}

TEST(Binder, BoundProgramRunsByItself) {
  std::string img = assemble(kHello);
  std::string dir = temp_dir();
  std::string exe = dir + "/hello";
  run_result b = run_command({KBIND_BIN, "--machine", KORVIN_BIN, img, "-o", exe});
  ASSERT_EQ(b.status, 0) << b.err;
  run_result r = run_command({exe, "--help"});  // a bound program interprets no options
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "hello\n");
  EXPECT_EQ(r.out, "");
}

// COMMAND_LINE: the program name and each argument, each followed by a zero byte; after
// CHAIN_IMAGE exactly the chained argument string.
TEST(StartUp, CommandLineAndChainImage) {
  std::string dir = temp_dir();
  std::string second = assemble(
      ".routine main\n .main\n .num n\n .str c\n BUILTIN COMMAND_LINE, c\n EQ_STR c, \"xyz\"\n"
      " JUMP_FALSE bad\n BUILTIN 437, \"debug\", \"chained xyz\", n\n STOP #0\n"
      " bad: BUILTIN 437, \"debug\", \"bad\", n\n STOP #0\n.end\n",
      "second");
  std::string bytes = read_file(second), esc;
  for (unsigned char ch : bytes) {
    char b[8];
    snprintf(b, sizeof b, "\\x%02X", ch);
    esc += b;
  }
  std::string prog = dir + "/P";
  std::string src = ".routine main\n .main\n .num n\n .str c, img\n BUILTIN COMMAND_LINE, c\n EQ_STR c, \"" +
                    prog + "\\0a\\0bc\\0\"\n JUMP_FALSE bad\n BUILTIN 437, \"debug\", \"first ok\", n\n" +
                    " BUILTIN CHAIN_IMAGE, \"" + esc + "\", \"xyz\"\n" +
                    " bad: BUILTIN 437, \"debug\", \"bad\", n\n STOP #0\n.end\n";
  std::string first = assemble(src, "first");
  write_file(prog, read_file(first));
  run_result r = run_file(prog, {"a", "bc"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "first ok\nchained xyz\n");
}

}  // namespace

namespace {

// A program run headless with KORVIN_SNAPSHOT_DIR leaves one PNG per open window (here
// the default window, which start-up always makes).
TEST(StartUp, SnapshotsOfOpenWindowsAtProgramEnd) {
  std::string dir = temp_dir();
  std::string img = assemble(kHello);
  run_result r = run_command({KORVIN_BIN, img}, {"KORVIN_SNAPSHOT_DIR=" + dir});
  EXPECT_EQ(r.status, 0);
  std::string png = read_file(dir + "/window-0.png");
  ASSERT_GE(png.size(), 8u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
}

}  // namespace

namespace {

// A display that cannot be opened (a stale DISPLAY) runs the program headless instead
// of aborting.
TEST(StartUp, UnreachableDisplayFallsBackToHeadless) {
  std::string img = assemble(kHello);
  run_result r = run_command({"/usr/bin/env", "-u", "QT_QPA_PLATFORM", "-u", "WAYLAND_DISPLAY",
                              "DISPLAY=:4711", KORVIN_BIN, img});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "hello\n");
}

// A headless platform named with arguments (after a colon) is still a headless
// platform: a program that ends on an error reports it exactly as with the bare name,
// without looking for a display and saying it found none.
TEST(StartUp, HeadlessPlatformWithArgumentsIsHeadless) {
  std::string img = assemble(".routine main\n .main\n .num x\n DIV #1, #0, x\n STOP #0\n.end\n");
  run_result bare = run_command({"/usr/bin/env", "QT_QPA_PLATFORM=offscreen", KORVIN_BIN, img});
  run_result r = run_command({"/usr/bin/env", "QT_QPA_PLATFORM=offscreen:fontengine=freetype", KORVIN_BIN, img});
  EXPECT_NE(bare.status, 0);
  EXPECT_EQ(r.status, bare.status);
  EXPECT_EQ(r.err, bare.err);
}

}  // namespace

#include "vm/bif.h"

namespace {

// The machine knows which slots belong to the interface library before loading it: the
// list must name exactly the routines registered from the interface's folders.
TEST(InterfaceLibrary, SlotListMatchesTheRegisteredRoutines) {
  for (uint32_t s = 0; s < 512; ++s) {
    if (!bif_table[s]) {
      EXPECT_FALSE(bif_in_interface(s)) << "slot " << s << " is listed but has no routine";
      continue;
    }
    std::string file = bif_files[s];
    bool interface = false;
    for (const char* folder : {"src/toolkit/", "src/winsys/", "src/graphics/", "src/objects/"})
      interface = interface || file.find(folder) != std::string::npos;
    EXPECT_EQ(bif_in_interface(s), interface) << "slot " << s << " (" << file << ")";
  }
}

// A program that never uses a window runs without the window toolkit's libraries; one
// that draws loads them (the dynamic loader reports every file it opens).
TEST(InterfaceLibrary, LoadedOnlyWhenAProgramNeedsAWindow) {
  struct row { const char* what; std::string program; bool loads; };
  const row rows[] = {
      {"debug line only", kHello, false},
      {"a line drawn",
       ".routine main\n .main\n .num n\n BUILTIN DRAW_LINE, #1, #1, #20, #20, #0\n"
       " BUILTIN 437, \"debug\", \"drawn\", n\n STOP #0\n.end\n", true},
  };
  for (const row& r : rows) {
    std::string img = assemble(r.program);
    run_result run = run_command({KORVIN_BIN, img}, {"LD_DEBUG=files"});
    EXPECT_EQ(run.status, 0) << r.what << "\n" << run.err;
    EXPECT_EQ(run.err.find("libQt6Core") != std::string::npos, r.loads) << r.what;
  }
}

}  // namespace
