// Private database servers for the SQL tests: a MariaDB and a PostgreSQL instance of the
// tests' own, each with a data directory in a fresh private directory, listening only on
// a Unix socket there, with a throwaway user and a generated password. The ODBC driver
// and data-source files are written into the same directory.
//
// A run is started once and stopped once. Under ctest a fixture test starts it and a
// cleanup test stops it (the tool sql_servers, "start FILE" / "stop FILE", records the
// run's directory in FILE); a test program run on its own starts a run of its own.
#pragma once
#include <string>
#include <vector>

namespace sqlsrv {

struct server {
  std::string name;     // "MariaDB", "PostgreSQL"
  std::string dsn;      // data source of the test user's database
  std::string refused;  // data source whose server is not there
};

struct run {
  std::string dir;                // the run's private directory
  std::string user;               // the throwaway user
  std::string secret;             // file holding the password (mode 0600)
  std::vector<std::string> env;   // ODBCSYSINI, ODBCINSTINI, ODBCINI for the driver manager
  std::vector<server> servers;
};

// The servers of a run.
const std::vector<server>& servers();

// Starts both servers in a fresh directory; the servers end with the calling process
// when tied. Throws std::runtime_error with a message naming what failed.
run start(bool tied);
// Describes the run in dir (started earlier, perhaps by another process).
run attach(const std::string& dir);
// Stops the run's servers and removes its directory. Never throws.
void stop(const std::string& dir);

// The password of a run, read from its secret file.
std::string password(const run& r);

}  // namespace sqlsrv
