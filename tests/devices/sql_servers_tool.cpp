// Starts and stops the database servers of the SQL tests for a whole ctest run:
//   sql_servers start FILE   starts them and writes the run's directory into FILE
//   sql_servers stop FILE    stops the run FILE names and removes FILE
// A run left behind by an interrupted earlier start is stopped first.
#include <cstdio>

#include "devices/sql_servers.h"
#include "support/service.h"

int main(int argc, char** argv) {
  return service::tool_main(
      argc, argv, "sql_servers",
      [] {
        sqlsrv::run r = sqlsrv::start(false);
        printf("MariaDB and PostgreSQL are running in %s\n", r.dir.c_str());
        return r.dir;
      },
      [](const std::string& dir) { sqlsrv::stop(dir); });
}
