// Helpers of the fixtures that start a private service (the database servers, a print
// scheduler) once for a whole ctest run and stop it again.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace service {

// Whom a started process runs as: the caller, or (when the caller is root) another
// account.
struct account {
  bool change = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Starts argv under the account, its standard input at /dev/null and its output
// appended to log (given to the account), in a session of its own. A tied process
// receives SIGTERM when the calling thread ends. Returns its pid, or -1 when no
// process could be made.
pid_t spawn(const std::vector<std::string>& argv, const std::string& log, const account& a, bool tied);

// The main of a fixture tool:
//   NAME start FILE   runs start() and writes the line it returns into FILE
//   NAME stop FILE    runs stop() with the line FILE holds and removes FILE
// A run left behind by an interrupted earlier start is stopped first. start() reports
// a failure by throwing; its message goes to standard error and the status is 1.
int tool_main(int argc, char** argv, const char* name, const std::function<std::string()>& start,
              const std::function<void(const std::string&)>& stop);

}  // namespace service
