// Programs that use the file primitives, SYSTEM, CHAIN, the clock, PEEK and POKE,
// tones and the PostScript journal, run through the machine in a scratch directory.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/test_support.h"

namespace {

// Each test's program is read from this directory as .kasm source text and assembled only when
// run_in is called.
const std::string PROGRAMS = std::string(KORVIN_TEST_DIR) + "/programs/files/";

// The reporting helpers, then the program's own routines.
std::string program(const std::string& name) {
  // The two files are joined as plain text and assembled as one source, so every program can call
  // the prelude's reporting routines, such as say, without declaring them. CommandsThatEndTheRun
  // builds its sources the same way, with an inline main routine in place of the second file.
  return read_file(PROGRAMS + "prelude.kasm") + read_file(PROGRAMS + name + ".kasm");
}

// The scratch directory as the machine's getcwd reports it.
std::string scratch_dir() {
  // realpath writes at most PATH_MAX bytes, 4096 on Linux, into this buffer.
  char buf[4096];
  std::string d = temp_dir();
  // Resolving symbolic links in the temporary path makes it match what the program reports as its
  // current directory. If realpath fails, the path is used as given.
  return realpath(d.c_str(), buf) ? std::string(buf) : d;
}

// Runs source with dir as the current directory, in UTC; setup is shell text run first.
run_result run_in(const std::string& dir, const std::string& source, const std::string& setup = "") {
  std::string img = assemble(source);
  // The setup text runs in the same shell before the cd. Because exec replaces that shell with the
  // machine, any ulimit or trap it sets carries over to the program.
  std::string cmd = setup + "cd '" + dir + "' && exec '" + KORVIN_BIN + "' '" + img + "'";
  // TZ=UTC keeps the clock, date and listing expectations the same whatever the host's time zone
  // is.
  return run_command({"/bin/sh", "-c", cmd}, {"TZ=UTC"});
}

bool exists(const std::string& p) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link still counts as existing here.
  return lstat(p.c_str(), &st) == 0;
}

void set_mtime(const std::string& p, time_t t) {
  struct timeval tv[2] = {{t, 0}, {t, 0}};
  // Access and modification times are both set to whole second t. The result of utimes is not
  // checked, so a failure shows up only later as a mismatched listing.
  utimes(p.c_str(), tv);
}

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  // Matches do not overlap, because the search restarts after each one: "aa" counts once in "aaa".
  for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) n++;
  return n;
}

// The double packed (most significant byte first) in 16 hex digits.
double packed_double(const std::string& hex) {
  if (hex.size() != 16) {
    // ADD_FAILURE records the error without stopping the test, and -1 is returned so later checks
    // fail visibly.
    ADD_FAILURE() << "not a packed double: " << hex;
    return -1;
  }
  // The digits are parsed as a number, so the first pair of digits becomes the high byte whatever
  // the host's byte order. memcpy then reads those 64 bits as an IEEE double, for example
  // "3FF0000000000000" as 1.0.
  uint64_t bits = std::stoull(hex, nullptr, 16);
  double d;
  memcpy(&d, &bits, 8);
  return d;
}

// A number reported as "#" and NUM$'s 16 hex digits, or as decimal digits.
double reported_number(const std::string& err, const std::string& label) {
  std::string v = reported(err, label);
  // An empty result means the label was never reported, and it maps to -1. Text that is neither
  // form makes std::stod throw.
  if (!v.empty() && v[0] == '#') return packed_double(v.substr(1));
  return v.empty() ? -1 : std::stod(v);
}

// ---------------------------------------------------------------- channels

TEST(FilePrimitives, OpenReadWriteDeleteRename) {
  std::string dir = scratch_dir();
  write_file(dir + "/MixedCase.dat", "seven!!");
  write_file(dir + "/empty.dat", "");
  mkdir((dir + "/SubDir").c_str(), 0755);
  // A FIFO cannot seek, so opening it must fail; the program reports this as "fifo st 2".
  mkfifo((dir + "/fifo").c_str(), 0644);  // a file that cannot seek
  run_result r = run_in(dir, program("channels"));
  ASSERT_EQ(r.status, 0) << r.err;
  // The whole of stderr must match exactly and in order, so any report added to or moved in
  // channels.kasm must be mirrored here. The cwd lines include dir, which is why scratch_dir
  // resolves links.
  EXPECT_EQ(r.err,
            "missing st 3\n"
            "missing fd -1\n"
            "printer st 101\n"
            "printer fd -1\n"
            "create st 0\n"
            "exclusive st 4\n"
            "exclusive fd -1\n"
            "mixed st 0\n"
            "mixed size 7\n"
            "empty st 0\n"
            "empty size 0\n"
            "dir st 1\n"
            "nodir st 3\n"
            "fifo st 2\n"
            "fifo fd -1\n"
            "runnable st 0\n"
            "long name st 3\n"
            "long path st 3\n"
            "write st 0\n"
            "write long count st 0\n"
            "read cnt 7\n"
            "read st 0\n"
            "read buf world!?789\n"
            "short buf cnt 3\n"
            "short buf hel\n"
            "beyond cnt 0\n"
            "beyond st 0\n"
            "beyond buf hel\n"
            "mode st 0\n"
            "closed read cnt 0\n"
            "closed read st 2\n"
            "closed write st 2\n"
            "ro size 13\n"
            "ro write st 2\n"
            "full write st 6\n"
            "rename st 0\n"
            "rename missing st 3\n"
            "rename onto st 4\n"
            "delete st 0\n"
            "delete again st 3\n"
            "delete dir st 1\n"
            "cwd " + dir + "\n"
            "cwd now " + dir + "/SubDir\n"
            "chdir missing 9003\n");
  // New names are made in upper case; existing ones keep theirs.
  EXPECT_EQ(read_file(dir + "/DATA.BIN"), "hello world!?");
  // A name ending in "*" asks for a file that can be run.
  struct stat st;
  // stat succeeds on a name with a literal "*", so the asterisk stays in the host's file name.
  ASSERT_EQ(stat((dir + "/TOOL*").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IXUSR, 0u);
  ASSERT_EQ(stat((dir + "/DATA.BIN").c_str(), &st), 0);
  // DATA.BIN was created without "*", so it must not have the owner's execute bit.
  EXPECT_EQ(st.st_mode & S_IXUSR, 0u);
  EXPECT_TRUE(exists(dir + "/RENAMED.TXT"));
  EXPECT_FALSE(exists(dir + "/LOWER.TXT"));
  // The program renamed or deleted the file it opened under its mixed-case name, so that name must
  // be gone.
  EXPECT_FALSE(exists(dir + "/MixedCase.dat"));
  EXPECT_TRUE(exists(dir + "/SubDir"));
  // Opening the printer name reported 101 and must leave no file, in either case of the name.
  EXPECT_FALSE(exists(dir + "/PRINTER.TXT"));
  EXPECT_FALSE(exists(dir + "/printer.txt"));
  EXPECT_FALSE(exists(dir + "/MISSING.TXT"));
}

TEST(FilePrimitives, WriteTheHostTakesOnlyInPartIsReported) {
  std::string dir = scratch_dir();
  // A file size limit of one 512-byte block; the signal it raises is ignored.
  run_result r = run_in(dir, program("short_write"), "ulimit -f 1; trap '' XFSZ; ");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "within st 0\nacross st 6\nbeyond st 2\n");
  std::string data = read_file(dir + "/LIMITED.DAT");
  // The file stops exactly at the one-block limit. The crossing write kept only the bytes that
  // fit, and the write beyond the limit added none.
  ASSERT_EQ(data.size(), 512u);
  // These are the last five bytes before the limit.
  EXPECT_EQ(data.substr(507), "abcvw");
}

TEST(FilePrimitives, LocksConflictBetweenDescriptors) {
  std::string dir = scratch_dir();
  run_result r = run_in(dir, program("locks"));
  ASSERT_EQ(r.status, 0) << r.err;
  // All three descriptors belong to one process, and they still conflict. That means locks are
  // kept per descriptor; classic POSIX record locks held by one process never conflict with each
  // other. -1892 marks a conflict and -1893 an unlock of a range the descriptor does not hold.
  // Closing descriptor 2 releases its ranges.
  EXPECT_EQ(r.err,
            "lock 1 [0,10) 0\n"
            "lock 2 [5,15) -1892\n"
            "lock 3 ro [9,10) -1892\n"
            "lock 2 [10,15) 0\n"
            "lock 1 [12,13) -1892\n"
            "lock 1 again [5,7) -1892\n"
            "unlock 1 [0,5) never locked -1893\n"
            "unlock 2 [0,10) not its own -1893\n"
            "unlock 1 [0,10) 0\n"
            "unlock 1 [0,10) twice -1893\n"
            "lock 2 [0,10) 0\n"
            "lock 3 ro [20,25) 0\n"
            "lock 1 [22,23) -1892\n"
            "lock 1 [0,15) after close of 2 0\n"
            "lock closed descriptor 3\n"
            "lock -1 3\n");
}

// ---------------------------------------------------------------- SYSTEM

TEST(SystemRoutine, DirectoriesFilesFillDiskAndClockChecks) {
  std::string dir = scratch_dir();
  mkdir((dir + "/Full").c_str(), 0755);
  write_file(dir + "/Full/inner.txt", "inner");
  write_file(dir + "/keep.txt", "keep");
  write_file(dir + "/other.txt", "other");
  run_result r = run_in(dir, program("system"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(reported(r.err, "cwd first"), dir);
  EXPECT_EQ(reported(r.err, "cwd in new"), dir + "/NewDir");
  // Changing to an empty name leaves the current directory where it was.
  EXPECT_EQ(reported(r.err, "cwd after empty"), dir + "/NewDir");
  EXPECT_EQ(reported(r.err, "fill from xyz"), "xxxxx");
  EXPECT_EQ(reported(r.err, "fill empty"), "000000");
  EXPECT_EQ(reported(r.err, "fill negative"), "");
  // Option 8: in use + free = the capacity of the file system.
  struct statvfs fs;
  ASSERT_EQ(statvfs(dir.c_str(), &fs), 0);
  // Capacity is fragment size times block count, computed in doubles so the product cannot
  // overflow.
  double total = (double)fs.f_frsize * (double)fs.f_blocks;
  double used = packed_double(reported(r.err, "used")), avail = packed_double(reported(r.err, "free"));
  // EXPECT_DOUBLE_EQ allows a few units of rounding in the sum of the two packed doubles.
  EXPECT_DOUBLE_EQ(used + avail, total);
  EXPECT_GT(avail, 0);
  // Dates and times the clock cannot take are refused before the clock is asked.
  EXPECT_EQ(count_of(r.err, "set date failed: 22\n"), 3);
  EXPECT_EQ(count_of(r.err, "set time failed: 22\n"), 2);

  // Each label must report exactly this code. reported returns the text after the label.
  struct { const char* label; const char* code; } errors[] = {
      {"option 12", "-11269"},  // unknown option
      {"option -1", "-11269"},
      {"option 9", "1"},        // a date of 7 bytes
      {"option 10", "1"},       // a time of 9 bytes
      {"option 1", "-11267"},   // no such directory
      {"option 3", "9002"},     // directory exists
  };
  for (auto& e : errors) EXPECT_EQ(reported(r.err, e.label), e.code) << e.label;
  // Repeated options report in order.
  EXPECT_NE(r.err.find("option 6 9001\noption 6 9003\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("option 7 9003\noption 7 9002\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("option 5 9003\noption 5 9002\noption 5 9004\n"), std::string::npos) << r.err;

  EXPECT_FALSE(exists(dir + "/NewDir"));      // made, entered, left, removed
  EXPECT_FALSE(exists(dir + "/keep.txt"));    // renamed to Kept.txt, then deleted
  EXPECT_FALSE(exists(dir + "/Kept.txt"));
  // other.txt keeps its content, which shows that the program's rename onto it failed.
  EXPECT_EQ(read_file(dir + "/other.txt"), "other");  // a rename never replaces
  EXPECT_EQ(read_file(dir + "/Full/inner.txt"), "inner");
}

TEST(SystemRoutine, DirectoryListingFormat) {
  std::string dir = scratch_dir();
  mkdir((dir + "/Apple").c_str(), 0755);
  write_file(dir + "/Apple/seed.txt", "s\n");
  write_file(dir + "/FILE.TXT", std::string(120, 'x'));
  write_file(dir + "/b.dat", "abcd\n");
  // Read-only for everyone, which the listing shows as "-r--".
  chmod((dir + "/b.dat").c_str(), 0444);
  write_file(dir + "/zeta.txt", "zz\n");
  const time_t t = 946782245;  // Sun Jan  2 03:04:05 2000 UTC
  // Times are set only after every file is written, because writing seed.txt into Apple would
  // otherwise move Apple's own time.
  for (const char* n : {"/Apple/seed.txt", "/Apple", "/FILE.TXT", "/b.dat", "/zeta.txt"}) set_mtime(dir + n, t);
  run_result r = run_in(dir, program("listing"));
  ASSERT_EQ(r.status, 0) << r.err;

  const std::string when = "  Sun Jan  2 03:04:05 2000  ";
  // Each detail line has four mode characters, a size right-aligned in ten columns (0 for a
  // directory), the time set above between two-space gaps, and the name, ending in CR LF. Option 2
  // shows directories with a capital D.
  const std::string apple_d = "drw-         0" + when + "Apple\r\n";
  const std::string apple_D = "Drw-         0" + when + "Apple\r\n";
  const std::string b_dat = "-r--         5" + when + "b.dat\r\n";
  const std::string file_txt = "-rw-       120" + when + "FILE.TXT\r\n";
  const std::string zeta = "-rw-         3" + when + "zeta.txt\r\n";
  // Option 4 sorts names without regard to case, and patterns match without regard to case. Option
  // 2 lists Apple even under "*.TXT". A backslash names a subdirectory, and a pattern that matches
  // nothing gives empty reports.
  struct { const char* label; std::string names, details; } cases[] = {
      {"[4 ]", "Apple\r\nb.dat\r\nFILE.TXT\r\nzeta.txt\r\n", apple_d + b_dat + file_txt + zeta},
      {"[4 *.txt]", "FILE.TXT\r\nzeta.txt\r\n", file_txt + zeta},
      {"[4 ?.DAT]", "b.dat\r\n", b_dat},
      {"[2 ]", "Apple\r\n", apple_D},
      {"[2 *.TXT]", "Apple\r\nFILE.TXT\r\nzeta.txt\r\n", apple_D + file_txt + zeta},
      {"[4 apple\\*.*]", "seed.txt\r\n", "-rw-         2" + when + "seed.txt\r\n"},
      {"[4 nothing*]", "", ""},
  };
  for (auto& c : cases) {
    std::string names = std::string(c.label) + " names " + c.names + "\n";
    std::string details = std::string(c.label) + " details " + c.details + "\n";
    // The names report must be immediately followed by its details report, each ending with its
    // own line break.
    EXPECT_NE(r.err.find(names + details), std::string::npos) << c.label << "\n" << r.err;
  }
}

// ---------------------------------------------------------------- CHAIN

TEST(Chain, CommandsWithTheReturnFlag) {
  std::string dir = scratch_dir();
  write_file(dir + "/DOOMED.TXT", "x");
  // The script records its argument count and the first two arguments, so "2:one:two words" shows
  // that the spaces inside one argument survive.
  write_file(dir + "/prog.exe", "#!/bin/sh\necho \"$#:$1:$2\" > ARGS.TXT\n");
  chmod((dir + "/prog.exe").c_str(), 0755);
  run_result r = run_in(dir, program("chain"));
  ASSERT_EQ(r.status, 0) << r.err;
  struct { const char* label; const char* value; } reports[] = {
      {"clean st", "0"},           // the child saw none of the program's descriptors
      {"own descriptor st", "0"},  // and the program's own still work
      {"waited", "1"},
      {"doomed st", "3"},          // the named file was deleted first
      {"returned at once", "1"},   // "&": no wait
      {"late st", "3"},
      {"after prog", "0"},
      {"after noprog", "0"},       // not found directly: the shell runs it and fails
      {"after exit 3", "0"},       // the child's status is not reported
      {"myprog", "10005"},
  };
  for (auto& e : reports) EXPECT_EQ(reported(r.err, e.label), e.value) << e.label;
  EXPECT_FALSE(exists(dir + "/LEAK.TXT"));
  EXPECT_EQ(read_file(dir + "/ARGS.TXT"), "2:one:two words\n");
  EXPECT_EQ(read_file(dir + "/CHAN.DAT"), "still mine");
  // The command started without waiting finishes on its own.
  for (int i = 0; i < 100 && !exists(dir + "/LATE.TXT"); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(read_file(dir + "/LATE.TXT"), "late\n");
}

TEST(Chain, CommandsThatEndTheRun) {
  struct {
    const char* name;
    const char* call;  // the CHAIN operands
    int status;
    const char* made;  // a file the command makes, or ""
  } cases[] = {
      {"no bang with return flag", "\"MYPROG\", \"\", #1", 44, ""},
      {"no bang with return flag 2", "\"\", \"\", #2.5", 44, ""},
      {"command without return flag", "\"!echo ran > RAN.TXT\", \"\", #0", 0, "RAN.TXT"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = scratch_dir();
    // If "after" is ever written, CHAIN returned. The check that stderr is only "before 1" shows
    // that each case ends the run at the CHAIN.
    std::string src = read_file(PROGRAMS + "prelude.kasm") +
                      ".routine main\n .main\n .num n\n CALL say, \"before\", #1\n BUILTIN CHAIN, " + c.call +
                      "\n CALL say, \"after\", #1\n STOP #0\n.end\n";
    run_result r = run_in(dir, src);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, "before 1\n");
    // An empty made string means the case creates no file to check.
    if (*c.made) {
      EXPECT_EQ(read_file(dir + "/" + c.made), "ran\n");
    }
  }
}

// ---------------------------------------------------------------- clock, memory, no-ops

TEST(SystemBuiltins, PauseClockMemoryPeekPoke) {
  std::string dir = scratch_dir();
  time_t before = time(nullptr);
  run_result r = run_in(dir, program("clock"));
  time_t after = time(nullptr);
  ASSERT_EQ(r.status, 0) << r.err;
  struct { const char* label; const char* value; } reports[] = {
      {"pause 0", "1"}, {"pause 0.0004", "1"}, {"pause -3", "1"}, {"pause 0.3 waited", "1"},
      {"time in day", "1"}, {"free memory positive", "1"}, {"minus one", "-1"}, {"no-ops passed", "1"},
      {"peek poked 200", "-56"}, {"peek b", "98"}, {"poke low byte", "65"},
  };
  for (auto& e : reports) EXPECT_EQ(reported(r.err, e.label), e.value) << e.label;
  // Addresses outside the machine's memory raise the documented error.
  EXPECT_NE(r.err.find("peek 0 -11290\npeek 0 Address not available for PEEK or POKE.\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("peek 16 -11290\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("poke -1 -11290\n"), std::string::npos) << r.err;

  // TIME: seconds since midnight with milliseconds; DATE$: YYYYMMDD (both UTC here).
  double t = reported_number(r.err, "clock time");
  // One second of slack on each side of the run, in seconds since midnight. For example, before at
  // 86399 and after at 86400 give lo 86398 and hi 1; lo is then greater than hi, and the check is
  // skipped.
  double lo = (double)(before % 86400) - 1, hi = (double)(after % 86400) + 1;
  if (lo <= hi) {  // not across midnight
    EXPECT_TRUE(t >= lo && t <= hi) << t;
  }
  struct tm tm;
  gmtime_r(&after, &tm);
  char date[16];
  strftime(date, sizeof date, "%Y%m%d", &tm);
  // The date is compared only when the run started and ended on the same UTC day.
  if (before / 86400 == after / 86400) {
    EXPECT_EQ(reported(r.err, "date"), date);
  }
}

// ---------------------------------------------------------------- tones

TEST(Tones, IndexWrittenBackStopAndReplace) {
  std::string dir = scratch_dir();
  auto start = std::chrono::steady_clock::now();
  run_result r = run_in(dir, program("sound"));
  // Wall time is measured with the steady clock, so a change to the system clock cannot distort
  // it.
  auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(r.status, 0) << r.err;
  struct { const char* label; const char* value; } reports[] = {
      {"one note waited", "1"},
      {"one note list", "000401B8012C"},
      {"list returned at once", "1"},
      {"three notes", "000C01B8006400000064020B0064"},
      {"slow midway", "000401B8032001B80320"},
      {"slow done", "000801B8032001B80320"},
      {"slow stopped", "000001B8032001B80320"},
      {"replaced", "000001B8032001B80320"},
      {"replacement", "000C01B8006400000064020B0064"},
      {"unrelated", "00007F7F7F7F7F7F"},
      {"partial note at once", "1"},
      {"partial list", "000001B801"},
      {"ending", "0"},
  };
  // These are the note lists as the program reports them in hex, compared as text.
  for (auto& e : reports) EXPECT_EQ(reported(r.err, e.label), e.value) << e.label;
  EXPECT_LT(secs, 20.0);  // the run does not wait for the last list's 60 s
}

// ---------------------------------------------------------------- PostScript journal

TEST(Journal, LinesClosingLinesAndErrors) {
  std::string dir = scratch_dir();
  run_result r = run_in(dir, program("journal"));
  ASSERT_EQ(r.status, 0) << r.err;
  // After an end or a failed begin, both add and end report 9212. A begin into a missing directory
  // reports 9211, and an end on a full device reports 9006.
  EXPECT_EQ(r.err,
            "begin ok 1\n"
            "add after end 9212\n"
            "end after end 9212\n"
            "begin missing dir 9211\n"
            "add after failed begin 9212\n"
            "end on full device 9006\n"
            "add after failed end 9212\n");
  const std::string closing =
      "showpage\n"
      "grestore                   % restore graphics state\n"
      "% --- End Korvin PostScript Output --- \n";
  // A finished journal holds the header, the program's line, a blank line and the closing lines.
  EXPECT_EQ(read_file(dir + "/journal.eps"), "%!PS-Adobe-2.0 EPSF-2.0\nnewpath 0 0 moveto\n\n" + closing);
  // first.eps holds only its line with no closing lines, while second.eps below does have them.
  EXPECT_EQ(read_file(dir + "/first.eps"), "first\n");
  EXPECT_EQ(read_file(dir + "/second.eps"), "second\n" + closing);
}

}  // namespace
