// Starts and stops the print service of the printing tests for a whole ctest run:
//   print_service start FILE   starts it and writes the run's directory into FILE
//   print_service stop FILE    stops the run FILE names and removes FILE
// A run left behind by an interrupted earlier start is stopped first. Where the service
// cannot run for this user, FILE holds "skip: " and the reason, and the tests skip.
#include <cstdio>

#include "objects/print_service.h"
#include "support/service.h"

int main(int argc, char** argv) {
  return service::tool_main(
      argc, argv, "print_service",
      [] {
        try {
          print_service::run r = print_service::start(false);
          printf("the print service runs in %s (queues %s, %s)\n", r.dir.c_str(), r.queue.c_str(), r.other.c_str());
          return r.dir;
        } catch (const print_service::skipped& e) {
          printf("the print service is not started: %s\n", e.what());
          return "skip: " + std::string(e.what());
        }
      },
      [](const std::string& dir) {
        if (dir.rfind("skip: ", 0) != 0) print_service::stop(dir);
      });
}
