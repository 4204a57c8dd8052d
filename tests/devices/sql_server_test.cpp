// SQL databases against real database servers: MariaDB and PostgreSQL of the tests' own
// (sql_servers.h), reached through their ODBC drivers with a user and a password. Under
// ctest the servers are started once for the run; run on its own, this program starts
// and stops its own. A server that cannot be started fails every test here.
#include <stdexcept>

#include "devices/device_support.h"
#include "devices/sql.h"
#include "devices/sql_servers.h"

using devtest::error_of;

namespace {

// ---------------------------------------------------------------- the servers

struct servers_environment : ::testing::Environment {
  sqlsrv::run run;
  std::string error;  // why the servers are not there
  bool own = false;

  void SetUp() override {
    try {
      if (const char* file = getenv("KORVIN_SQL_SERVERS"); file && *file) {
        std::string dir = read_file(file);
        while (!dir.empty() && dir.back() == '\n') dir.pop_back();
        if (dir.empty()) throw std::runtime_error(std::string("database servers: no run recorded in ") + file +
                                                  "; see the output of the test sql_servers_start");
        run = sqlsrv::attach(dir);
        for (auto& e : run.env) putenv(strdup(e.c_str()));
      } else {
        run = sqlsrv::start(true);
        own = true;
      }
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  void TearDown() override {
    if (own) sqlsrv::stop(run.dir);
  }
};

servers_environment* const servers =
    static_cast<servers_environment*>(::testing::AddGlobalTestEnvironment(new servers_environment));

class SqlServerTest : public devtest::MachineTest, public ::testing::WithParamInterface<size_t> {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_EQ(servers->error, "");
  }
  void TearDown() override {
    for (int i = 0; i < sql::CONNECTIONS; i++) sql::disconnect(i);
    MachineTest::TearDown();
  }
  const sqlsrv::server& server() const { return servers->run.servers[GetParam()]; }
  bool is_mariadb() const { return server().name == "MariaDB"; }
  std::string password() const { return sqlsrv::password(servers->run); }
  int32_t login() { return sql::connect(server().dsn, servers->run.user, password()); }
};

std::string server_name(const ::testing::TestParamInfo<size_t>& info) {
  return sqlsrv::servers()[info.param].name;
}

// ---------------------------------------------------------------- a program's view

// The drivers' messages differ (PostgreSQL's run over more than one line); everything
// else a program sees is the same.
struct server_texts {
  std::vector<std::string> wrong_password, refused, bad_sql, no_table;
};

TEST_P(SqlServerTest, AProgramConnectsQueriesAndLists) {
  const server_texts texts =
      is_mariadb()
          ? server_texts{{"wrong password E-14000 *Access denied for user 'korvin_test'@'localhost'*"},
                         {"refused E-14000 *Can't connect to local server through socket*"},
                         {"bad sql E-14009 *You have an error in your SQL syntax*"},
                         {"no table E-14009 *Table 'korvin.no_such_table' doesn't exist"}}
          : server_texts{{"wrong password E-14000 *FATAL:  password authentication*"},
                         {"refused E-14000 *No such file or directory", "\t*"},
                         {"bad sql E-14009 ERROR: syntax error at or near \"SELEKT\";", "Error while executing the query"},
                         {"no table E-14009 ERROR: relation \"no_such_table\" does not exist;",
                          "Error while executing the query"}};
  std::string program = devtest::device_program("sql_server", {{"DSN", server().dsn},
                                                               {"REFUSED", server().refused},
                                                               {"USER", servers->run.user},
                                                               {"SECRET", servers->run.secret}});
  run_result r = run_program(program, {}, servers->run.env);
  EXPECT_EQ(r.status, 0);
  std::vector<std::string> want;
  auto add = [&](const std::vector<std::string>& lines) { want.insert(want.end(), lines.begin(), lines.end()); };
  add(texts.wrong_password);
  add(texts.refused);
  add({
      "still -1",
      "connection 0",
      "fetch early E-14004 ",
      "insert shape 3,0",
      "update shape 1,0",
      "select shape 4,3",
      "lengths 1,1,1,1,3,0,1,0,1,1,3,3000",
      "rows 0,4",
      "text length 3013",
      "text starts 1xY2ppp3q4bi",
      "text goes on gzzzz",
      "text ends zzzz",
      "rows unchanged 1,0",
      "none shape 0,2",
      "d kept",
      "a 0,0",
      "rows 2-3 2ppp3q",
      "rows 2-3 lengths 1,3,0,1,0,1",
  });
  add(texts.bad_sql);
  add(texts.no_table);
  add({
      "empty sql E-14003 ",
      "free entry E-14001 ",
      "tables shape 1,*",
      "table rows 0,1",
      "tables like rows 0,2",
      "column rows 0,3",
      "columns like rows 0,1",
      "last 9",
      "eleventh E-14011 ",
      "after disconnect E-14001 ",
      "reused 3",
      "reused shape 1,1",
  });
  devtest::expect_lines(r.err, want);
  // The password reaches the driver and nothing else.
  EXPECT_EQ(r.err.find(password()), std::string::npos);
  EXPECT_EQ(r.out.find(password()), std::string::npos);
}

// ---------------------------------------------------------------- in the machine

// The row count the server reports is exactly what a fetch of everything gives, and
// fetches from a row for a count stay inside the result.
TEST_P(SqlServerTest, FetchesMatchTheReportedRowCount) {
  int32_t c = login();
  sql::execute(c, "DROP TABLE IF EXISTS counted");
  sql::execute(c, "CREATE TABLE counted (n INTEGER, word VARCHAR(20))");
  std::string values;
  for (int i = 1; i <= 300; i++) values += (i > 1 ? ", (" : "(") + std::to_string(i) + ", 'w" + std::to_string(i) + "')";
  EXPECT_EQ(sql::execute(c, "INSERT INTO counted VALUES " + values), (std::vector<int32_t>{300, 0}));
  struct {
    int32_t first, count, rows;
    const char* head;
  } cases[] = {
      {0, 0, 300, "1w1"}, {1, 10, 10, "1w1"}, {120, 0, 181, "120w120"}, {299, 5, 2, "299w299"},
      {300, 1, 1, "300w300"}, {301, 1, 0, ""},
  };
  for (auto& k : cases) {
    EXPECT_EQ(sql::execute(c, "SELECT n, word FROM counted ORDER BY n"), (std::vector<int32_t>{300, 2}));
    sql::fetched f = sql::fetch(c, k.first, k.count);
    EXPECT_EQ(f.rows, k.rows) << k.first << " " << k.count;
    EXPECT_EQ(f.lengths.size(), (size_t)(2 * k.rows)) << k.first << " " << k.count;
    EXPECT_EQ(f.text.substr(0, std::string(k.head).size()), k.head) << k.first << " " << k.count;
  }
  sql::execute(c, "DROP TABLE counted");
}

// Failed logins give nothing back: no entry, no library hold, and the next login works.
TEST_P(SqlServerTest, FailedLoginsLeaveNothingOpen) {
  const sqlsrv::run& r = servers->run;
  struct {
    std::string dsn, user, pw;
  } cases[] = {
      {server().dsn, r.user, "wrong"},
      {server().dsn, "nobody_here", password()},
      {server().dsn, r.user, ""},
      {server().refused, r.user, password()},
  };
  for (auto& k : cases) {
    EXPECT_EQ(error_of([&] { sql::connect(k.dsn, k.user, k.pw); }), -14000) << k.dsn << " " << k.user;
    EXPECT_EQ(sql::connections_open(), 0);
    EXPECT_EQ(sql::library_holds(), 0);
  }
  EXPECT_EQ(login(), 0);
}

// After logins, good and bad, and a failing statement, neither the servers' logs nor the
// driver configuration hold the password, and the files that carried it to the servers
// are gone.
TEST_P(SqlServerTest, NoLogHoldsThePassword) {
  const std::string dir = servers->run.dir;
  EXPECT_EQ(error_of([&] { sql::connect(server().dsn, servers->run.user, password() + "x"); }), -14000);
  int32_t c = login();
  EXPECT_EQ(error_of([&] { sql::execute(c, "SELECT 1 FROM no_such_table"); }), -14009);
  sql::disconnect(c);
  for (const char* file : {"/odbc.ini", "/odbcinst.ini", "/my/install.log", "/my/server.log", "/pg/install.log",
                           "/pg/server.log"}) {
    std::string text = read_file(dir + file);
    EXPECT_EQ(text.find(password()), std::string::npos) << file;
  }
  EXPECT_NE(access((dir + "/my/init.sql").c_str(), F_OK), 0);
  EXPECT_NE(access((dir + "/pg/pwfile").c_str(), F_OK), 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, SqlServerTest, ::testing::Range<size_t>(0, 2), server_name);

}  // namespace
