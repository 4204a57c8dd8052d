// Mapping program path names onto a case-sensitive file system.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>

#include "vm/paths.h"
#include "support/test_support.h"

using paths::name_case;

namespace {

// Each test gets a fresh temporary root with a DATA directory and three pairs of names that differ
// only in case, so the cases below can check which match wins when several fit.
struct PathsTest : ::testing::Test {
  std::string root;
  void SetUp() override {
    root = temp_dir();
    mkdir((root + "/DATA").c_str(), 0755);
    write_file(root + "/DATA/file.txt", "");
    write_file(root + "/both.txt", "");
    write_file(root + "/BOTH.TXT", "");
    write_file(root + "/foo.Txt", "");
    write_file(root + "/FOO.TXT", "");
    write_file(root + "/aB", "");
    write_file(root + "/Ab", "");
  }
  // Expects ST_OK, then strips the root and the slash after it so the cases can be written
  // relative; for example, root "/tmp/r" with result "/tmp/r/DATA/file.txt" gives "DATA/file.txt".
  // A result that does not start with the root comes back whole.
  std::string resolve(const std::string& rel, name_case rule = name_case::upper) {
    std::string out;
    EXPECT_EQ(paths::resolve_path(root + "/" + rel, rule, &out), paths::ST_OK) << rel;
    return out.substr(0, root.size()) == root ? out.substr(root.size() + 1) : out;
  }
};

TEST_F(PathsTest, ExistingEntriesAreFoundWithOrWithoutCase) {
  // The last case shows that a doubled separator becomes one while a "." component is kept as
  // written.
  struct { const char* given; const char* found; } cases[] = {
      {"DATA/file.txt", "DATA/file.txt"},   // exact
      {"data/FILE.TXT", "DATA/file.txt"},   // each component without regard to case
      {"Data\\File.Txt", "DATA/file.txt"},  // either separator
      {"both.txt", "both.txt"},             // an exact match wins
      {"BOTH.TXT", "BOTH.TXT"},
      {"Both.Txt", "BOTH.TXT"},             // else the upper-case one
      {"foo.txt", "FOO.TXT"},
      {"ab", "Ab"},                         // else the first in byte order
      {"DATA//./file.txt", "DATA/./file.txt"},
  };
  for (auto& c : cases) EXPECT_EQ(resolve(c.given), c.found) << c.given;
}

TEST_F(PathsTest, NewNamesFollowTheCaseRule) {
  struct { const char* given; name_case rule; const char* made; } cases[] = {
      {"new.txt", name_case::upper, "NEW.TXT"},
      {"new.txt", name_case::keep, "new.txt"},
      {"data/New.txt", name_case::upper, "DATA/NEW.TXT"},
      {"data/New.txt", name_case::keep, "DATA/New.txt"},
      {"nodir/sub/x", name_case::upper, "NODIR/SUB/X"},
      {"nodir/sub/x", name_case::keep, "nodir/sub/x"},
  };
  // Under both rules, a component that already exists takes its spelling on disk ("data" becomes
  // "DATA"); only the missing rest is upper-cased or kept.
  for (auto& c : cases) EXPECT_EQ(resolve(c.given, c.rule), c.made) << c.given;
}

TEST(Paths, RelativeAbsoluteEmptyAndZeroByte) {
  std::string out;
  // An empty path and "/" come back unchanged, and a relative path stays relative.
  EXPECT_EQ(paths::resolve_path("", name_case::upper, &out), paths::ST_OK);
  EXPECT_EQ(out, "");
  EXPECT_EQ(paths::resolve_path("/", name_case::upper, &out), paths::ST_OK);
  EXPECT_EQ(out, "/");
  // The length constructor keeps the zero byte at index 9; it and everything after it are dropped.
  EXPECT_EQ(paths::resolve_path(std::string("/dev/null\0tail", 14), name_case::upper, &out), paths::ST_OK);
  EXPECT_EQ(out, "/dev/null");
  EXPECT_EQ(paths::resolve_path("no-such-entry-here/x", name_case::upper, &out), paths::ST_OK);
  EXPECT_EQ(out, "NO-SUCH-ENTRY-HERE/X");
}

TEST(Paths, TooLongIsRefusedNotCut) {
  // The output starts non-empty to show that a refusal clears it instead of leaving a cut-down
  // path.
  std::string out = "unchanged";
  EXPECT_EQ(paths::resolve_path(std::string(300, 'a'), name_case::upper, &out), paths::ST_NO_FILE);
  EXPECT_EQ(out, "");
  std::string deep;
  // Five hundred 10-byte components make a 5000-byte path; it is refused even though no single
  // component is long.
  for (int i = 0; i < 500; i++) deep += "abcdefghi/";
  EXPECT_EQ(paths::resolve_path(deep, name_case::upper, &out), paths::ST_NO_FILE);
  // One 255-byte name is accepted while 300 bytes are refused.
  EXPECT_EQ(paths::resolve_path(std::string(255, 'b'), name_case::upper, &out), paths::ST_OK);
}

TEST(Paths, ErrnoStatusTable) {
  // Several errno values share each status, and an errno of 0 gets the same status as EIO.
  struct { int err, status; } cases[] = {
      {EPERM, 1}, {EACCES, 1}, {EISDIR, 1}, {EROFS, 1}, {ENOENT, 3}, {ENODEV, 3}, {ENOTDIR, 3},
      {EEXIST, 4}, {ENOSPC, 6}, {EIO, 2}, {EBADF, 2}, {EFBIG, 2}, {ENAMETOOLONG, 2}, {0, 2},
  };
  for (auto& c : cases) EXPECT_EQ(paths::errno_status(c.err), c.status) << c.err;
}

}  // namespace
