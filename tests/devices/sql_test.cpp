// SQL databases through the ODBC driver manager, against the SQLite ODBC driver and a
// database file of the test's own. The driver and data-source configuration lives in a
// temporary directory that the driver manager is pointed to through its environment.
#include "devices/device_support.h"
#include "devices/sql.h"

using devtest::error_of;

namespace {

// The driver path is empty when the SQLite ODBC package is missing, and every test skips on that;
// env holds the same three driver-manager settings as strings, for child programs.
struct odbc_setup {
  std::string dir, database, driver;
  std::vector<std::string> env;  // for programs
};

// Writes odbcinst.ini and odbc.ini (data sources "korvin" and "other") into a fresh
// directory and points the driver manager there.
const odbc_setup& odbc() {
  // The static lambda runs once, on the first call, so all tests in the process share one
  // directory and one database file.
  static odbc_setup s = [] {
    odbc_setup o;
    o.driver = package_file("libsqliteodbc", "/libsqlite3odbc.so");
    o.dir = temp_dir();
    o.database = o.dir + "/test.db";
    write_file(o.dir + "/odbcinst.ini", "[SQLite3]\nDescription=SQLite 3\nDriver=" + o.driver + "\n");
    // Besides "korvin" and "other", a third source, "broken", names a database inside a directory
    // that does not exist.
    write_file(o.dir + "/odbc.ini",
               "[korvin]\nDriver=SQLite3\nDatabase=" + o.database + "\n\n[other]\nDriver=SQLite3\nDatabase=" +
                   o.dir + "/other.db\n\n[broken]\nDriver=SQLite3\nDatabase=" + o.dir + "/no/such/dir/x.db\n");
    o.env = {"ODBCSYSINI=" + o.dir, "ODBCINSTINI=odbcinst.ini", "ODBCINI=" + o.dir + "/odbc.ini"};
    // putenv keeps the pointer it is given rather than copying the text, so each setting is a
    // strdup copy that lives for the rest of the process.
    for (auto& e : o.env) putenv(strdup(e.c_str()));
    return o;
  }();
  return s;
}

class SqlTest : public devtest::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    if (odbc().driver.empty()) GTEST_SKIP() << "SQLite ODBC driver not installed";
  }
  void TearDown() override {
    // Every entry is disconnected, since disconnecting a free entry does nothing. library_name is
    // restored so that LibraryProblems' changes do not reach later tests.
    for (int i = 0; i < sql::CONNECTIONS; i++) sql::disconnect(i);
    sql::library_name = "libodbc.so.2";
    MachineTest::TearDown();
  }
  int32_t connect_default() { return sql::connect(sql::DEFAULT_SOURCE, sql::DEFAULT_USER, ""); }
  // A fresh table t(a, b) holding the given rows.
  void make_table(int32_t c, const std::vector<std::string>& rows) {
    // Tables persist in the shared database file between tests, so t is dropped before it is
    // created again.
    sql::execute(c, "DROP TABLE IF EXISTS t");
    sql::execute(c, "CREATE TABLE t (a TEXT, b TEXT)");
    for (auto& r : rows) sql::execute(c, "INSERT INTO t VALUES (" + r + ")");
  }
};

// Ten connections fill entries 0 to 9 and an eleventh fails with -14011. After entry 3 is freed,
// the next connect takes index 3 again.
TEST_F(SqlTest, ConnectionsAreNumberedFromZeroUpToTen) {
  std::vector<int32_t> got;
  for (int i = 0; i < 10; i++) got.push_back(connect_default());
  for (int i = 0; i < 10; i++) EXPECT_EQ(got[i], i);
  EXPECT_EQ(error_of([] { sql::connect(sql::DEFAULT_SOURCE, sql::DEFAULT_USER, ""); }), -14011);
  EXPECT_EQ(sql::library_holds(), 10);  // the failed connect gave its hold back
  sql::disconnect(3);
  EXPECT_EQ(sql::connections_open(), 9);
  EXPECT_EQ(connect_default(), 3);
}

TEST_F(SqlTest, DisconnectFreesTheEntryAndTheLibrary) {
  int32_t c = connect_default();
  // library_holds counts one hold per open connection: 1 here, then 0 after the disconnect.
  EXPECT_EQ(sql::library_holds(), 1);
  sql::disconnect(c);
  EXPECT_EQ(sql::library_holds(), 0);
  EXPECT_EQ(sql::connections_open(), 0);
  EXPECT_EQ(error_of([&] { sql::execute(c, "SELECT 1"); }), -14001);
  sql::disconnect(c);  // a free entry: nothing happens
  sql::disconnect(42);
  // The library loads again for the next connection.
  EXPECT_EQ(connect_default(), 0);
  // execute returns {row count, column count}. "SELECT 1" gives 1 column at index 1, and the
  // UPDATE below gives {1, 0}: one row changed, no columns.
  EXPECT_EQ(sql::execute(0, "SELECT 1")[1], 1);
}

TEST_F(SqlTest, AFailedConnectLeavesNothingOpen) {
  // An unknown data source gives -14000 and leaves neither an entry nor a library hold behind.
  EXPECT_EQ(error_of([] { sql::connect("no-such-source", "", ""); }), -14000);
  EXPECT_EQ(sql::connections_open(), 0);
  EXPECT_EQ(sql::library_holds(), 0);
}

TEST_F(SqlTest, LibraryProblems) {
  sql::library_name = "libkorvin-no-such-library.so";
  // A library that cannot be loaded gives 9003. One that loads but lacks the ODBC functions gives
  // -6, and either way no hold remains.
  EXPECT_EQ(error_of([this] { connect_default(); }), 9003);
  sql::library_name = "libc.so.6";  // loads, but has no ODBC entry points
  EXPECT_EQ(error_of([this] { connect_default(); }), -6);
  EXPECT_EQ(sql::library_holds(), 0);
}

TEST_F(SqlTest, ExecuteReportsRowsAndColumns) {
  int32_t c = connect_default();
  make_table(c, {"'x', 'y'", "'p', NULL", "NULL, 'q'"});
  // The row count of a query is whatever the driver knows (this driver says 0).
  EXPECT_EQ(sql::execute(c, "SELECT a, b FROM t")[1], 2);
  EXPECT_EQ(sql::execute(c, "UPDATE t SET a = 'z' WHERE a = 'x'"), (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(error_of([&] { sql::execute(c, ""); }), -14003);
  EXPECT_EQ(error_of([&] { sql::execute(c, "SELEKT nonsense"); }), -14009);
  EXPECT_EQ(error_of([] { sql::execute(7, "SELECT 1"); }), -14001);
  EXPECT_EQ(error_of([] { sql::execute(-1, "SELECT 1"); }), -14001);
}

TEST_F(SqlTest, FetchGivesFieldTextsAndLengthsRowByRow) {
  int32_t c = connect_default();
  make_table(c, {"'x', 'yy'", "'ppp', NULL", "NULL, 'q'"});
  sql::execute(c, "SELECT a, b FROM t ORDER BY rowid");
  // fetch(c, 0, 0) takes every row. Fields are joined with no separator and a NULL has length 0,
  // so three rows of two fields give six lengths whose sum, 7, is the text's size.
  sql::fetched f = sql::fetch(c, 0, 0);
  EXPECT_TRUE(f.any);
  EXPECT_EQ(f.rows, 3);
  EXPECT_EQ(f.text, "xyyppp" "q");
  EXPECT_EQ(f.lengths, (std::vector<int32_t>{1, 2, 3, 0, 0, 1}));
}

TEST_F(SqlTest, FetchFromARowForACount) {
  int32_t c = connect_default();
  make_table(c, {"'1', 'a'", "'2', 'b'", "'3', 'c'", "'4', 'd'"});
  // first counts rows from 1 and count 0 runs to the end. For example, {2, 2} takes rows 2 and 3,
  // giving "2b3c", and {4, 5} stops after the single row left.
  struct {
    int32_t first, count;
    std::string text;
    int32_t rows;
  } cases[] = {
      {2, 2, "2b3c", 2},
      {3, 0, "3c4d", 2},  // count 0: to the end
      {4, 5, "4d", 1},    // runs out
      {1, 1, "1a", 1},
  };
  for (auto& k : cases) {
    // Each case runs the query afresh, so its fetch starts from a new result.
    sql::execute(c, "SELECT a, b FROM t ORDER BY a");
    sql::fetched f = sql::fetch(c, k.first, k.count);
    EXPECT_EQ(f.text, k.text) << k.first << " " << k.count;
    EXPECT_EQ(f.rows, k.rows) << k.first << " " << k.count;
  }
}

TEST_F(SqlTest, LongFieldsArriveWhole) {
  int32_t c = connect_default();
  std::string big;
  // A 3000-character field of repeating a to z; it must come back complete, with its full length.
  for (int i = 0; i < 3000; i++) big += (char)('a' + i % 26);
  make_table(c, {"'" + big + "', 'end'"});
  sql::execute(c, "SELECT a, b FROM t");
  sql::fetched f = sql::fetch(c, 0, 0);
  EXPECT_EQ(f.lengths, (std::vector<int32_t>{3000, 3}));
  EXPECT_EQ(f.text, big + "end");
}

TEST_F(SqlTest, FetchWithoutAResult) {
  int32_t c = connect_default();
  // A fetch before any execute gives -14004, and an entry never opened gives -14001. An empty
  // result gives any false and rows 0.
  EXPECT_EQ(error_of([&] { sql::fetch(c, 0, 0); }), -14004);
  EXPECT_EQ(error_of([] { sql::fetch(5, 0, 0); }), -14001);
  make_table(c, {});
  sql::execute(c, "SELECT a, b FROM t");
  sql::fetched f = sql::fetch(c, 0, 0);
  EXPECT_FALSE(f.any);
  EXPECT_EQ(f.rows, 0);
}

TEST_F(SqlTest, ListsTablesAndColumnsThroughTheCatalog) {
  int32_t c = connect_default();
  make_table(c, {});
  sql::execute(c, "DROP TABLE IF EXISTS other");
  sql::execute(c, "CREATE TABLE other (id INTEGER, name TEXT, note TEXT)");

  // With false the name is no pattern, so every table is listed. Exactly two rows come back, for t
  // and other, the only tables this process creates in the shared file.
  std::vector<int32_t> shape = sql::tables(c, "", false);
  EXPECT_GE(shape[1], 3);
  sql::fetched all = sql::fetch(c, 0, 0);
  EXPECT_EQ(all.rows, 2);
  EXPECT_NE(all.text.find("other"), std::string::npos);

  sql::tables(c, "oth%", true);
  sql::fetched some = sql::fetch(c, 0, 0);
  EXPECT_EQ(some.rows, 1);
  EXPECT_NE(some.text.find("other"), std::string::npos);

  // A pattern is never SQL: quotes in it simply match nothing.
  sql::tables(c, "x' OR '1'='1", true);
  EXPECT_FALSE(sql::fetch(c, 0, 0).any);

  // "" with false lists all three columns of other, while "n%" as a pattern matches only name and
  // note.
  sql::columns(c, "other", true, "", false);
  sql::fetched cols = sql::fetch(c, 0, 0);
  EXPECT_EQ(cols.rows, 3);
  sql::columns(c, "other", true, "n%", true);
  sql::fetched named = sql::fetch(c, 0, 0);
  EXPECT_EQ(named.rows, 2);
  EXPECT_NE(named.text.find("name"), std::string::npos);
  EXPECT_NE(named.text.find("note"), std::string::npos);
  EXPECT_EQ(error_of([] { sql::tables(9, "", false); }), -14001);
}

TEST_F(SqlTest, HandlesOfAConnection) {
  int32_t c = connect_default();
  std::string h = sql::handles(c);
  // handles gives 12 bytes, and the first 4 are non-zero for an open connection. An unopened or
  // negative entry gives 12 zero bytes.
  ASSERT_EQ(h.size(), 12u);
  EXPECT_NE(h.substr(0, 4), std::string(4, '\0'));
  EXPECT_EQ(sql::handles(c + 1), std::string(12, '\0'));
  EXPECT_EQ(sql::handles(-3), std::string(12, '\0'));
}

}  // namespace

namespace {

TEST(SqlProgram, ConnectsQueriesAndLists) {
  if (odbc().driver.empty()) GTEST_SKIP() << "SQLite ODBC driver not installed";
  // The child gets odbc().env, so its driver manager reads the same odbcinst.ini and odbc.ini.
  // Errors are reported as E followed by the code, so "eleventh E-14011" and "reused 3" repeat the
  // entry limit and reuse checked in ConnectionsAreNumberedFromZeroUpToTen.
  run_result r = run_program(devtest::device_program("sql"), {}, odbc().env);
  EXPECT_EQ(r.status, 0);
  devtest::expect_lines(r.err, {
      "implementations 000|ODBC",
      "choose 1 E-14010 ",
      "choose short E-11273 ",
      "op 11 E-14008 ",
      "op -1 E-14008 ",
      "connection 0",
      "fetch early E-14004 ",
      "update shape 1,0",
      "select shape *",
      "lengths 1,1,3,0,0,1,3000,3",
      "rows 0,4",
      "text length 3009",
      "text starts xYpppqzzzz",
      "text ends d",
      "rows unchanged 1,0",
      "d kept",
      "a 0,0",
      "row 2 ppp",
      "row 2 lengths 3,0",
      "bad sql E-14009 *syntax error*",
      "empty sql E-14003 ",
      "free entry E-14001 ",
      "tables shape *",
      "table rows 0,1",
      "tables like rows 0,2",
      "column rows 0,1",
      "columns short E-11273 ",
      "handles length 12",
      "other 1",
      "connect bad E-14000 [unixODBC]*",
      "last 9",
      "eleventh E-14011 ",
      "reused 3",
  });
}

}  // namespace
