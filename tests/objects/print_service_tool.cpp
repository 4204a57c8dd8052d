// Starts and stops the print service of the printing tests for a whole ctest run:
//   print_service start FILE   starts it and writes the run's directory into FILE
//   print_service stop FILE    stops the run FILE names and removes FILE
// A run left behind by an interrupted earlier start is stopped first. Where the service
// cannot run for this user, FILE holds "skip: " and the reason, and the tests skip.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "objects/print_service.h"

namespace {

std::string recorded(const std::string& file) {
  std::ifstream f(file);
  std::string dir;
  std::getline(f, dir);
  return dir;
}

void stop_recorded(const std::string& file) {
  std::string dir = recorded(file);
  if (dir.rfind("skip: ", 0) != 0) print_service::stop(dir);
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
    fprintf(stderr, "usage: print_service start|stop FILE\n");
    return 2;
  }
  stop_recorded(argv[2]);
  try {
    print_service::run r = print_service::start(false);
    std::ofstream(argv[2]) << r.dir << "\n";
    printf("the print service runs in %s (queues %s, %s)\n", r.dir.c_str(), r.queue.c_str(), r.other.c_str());
    return 0;
  } catch (const print_service::skipped& e) {
    std::ofstream(argv[2]) << "skip: " << e.what() << "\n";
    printf("the print service is not started: %s\n", e.what());
    return 0;
  } catch (const std::exception& e) {
    fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
