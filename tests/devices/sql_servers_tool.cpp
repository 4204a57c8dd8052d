// Starts and stops the database servers of the SQL tests for a whole ctest run:
//   sql_servers start FILE   starts them and writes the run's directory into FILE
//   sql_servers stop FILE    stops the run FILE names and removes FILE
// A run left behind by an interrupted earlier start is stopped first.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "devices/sql_servers.h"

namespace {

std::string recorded(const std::string& file) {
  std::ifstream f(file);
  std::string dir;
  std::getline(f, dir);
  return dir;
}

void stop_recorded(const std::string& file) {
  sqlsrv::stop(recorded(file));
  unlink(file.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc == 3 ? argv[1] : "";
  if (cmd == "stop") {
    stop_recorded(argv[2]);
    return 0;
  }
  if (cmd != "start") {
    fprintf(stderr, "usage: sql_servers start|stop FILE\n");
    return 2;
  }
  stop_recorded(argv[2]);
  try {
    sqlsrv::run r = sqlsrv::start(false);
    std::ofstream(argv[2]) << r.dir << "\n";
    printf("MariaDB and PostgreSQL are running in %s\n", r.dir.c_str());
    return 0;
  } catch (const std::exception& e) {
    fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
