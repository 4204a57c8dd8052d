/*
 * Starts the processes of test services and wraps them in a start/stop command. spawn forks a
 * child that reads /dev/null, appends both output streams to the log, leaves the session and may
 * switch account before exec. tool_main stores the line start() returns in FILE, so that stop, or
 * the next start, can end that run.
 */
#include "support/service.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <fstream>

#include "support/test_support.h"

namespace service {

pid_t spawn(const std::vector<std::string>& argv, const std::string& log, const account& a, bool tied) {
  std::vector<char*> args;
  for (auto& s : argv) args.push_back(const_cast<char*>(s.c_str()));
  args.push_back(nullptr);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid != 0) return pid;
  // Both files are opened, and the log given to the account, while the child still has the
  // caller's rights. Exit status 126 marks a setup failure and 127 a failed exec.
  int in = open("/dev/null", O_RDONLY);
  int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (in < 0 || out < 0) _exit(126);
  if (a.change && fchown(out, a.uid, a.gid) != 0) _exit(126);
  dup2(in, 0);
  dup2(out, 1);
  dup2(out, 2);
  setsid();
  // Groups go before the gid and the gid before the uid, because after setuid the process may no
  // longer change them.
  if (a.change && (setgroups(0, nullptr) != 0 || setgid(a.gid) != 0 || setuid(a.uid) != 0)) _exit(126);
  // Set after the change of user, which clears it.
  if (tied && (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)) _exit(126);
  execv(args[0], args.data());
  _exit(127);
}

namespace {

void stop_recorded(const std::string& file, const std::function<void(const std::string&)>& stop) {
  stop(first_line(file));
  unlink(file.c_str());
}

}  // namespace

int tool_main(int argc, char** argv, const char* name, const std::function<std::string()>& start,
              const std::function<void(const std::string&)>& stop) {
  std::string cmd = argc == 3 ? argv[1] : "";
  if (cmd == "stop") {
    stop_recorded(argv[2], stop);
    return 0;
  }
  if (cmd != "start") {
    fprintf(stderr, "usage: %s start|stop FILE\n", name);
    return 2;
  }
  // When FILE does not exist, stop receives an empty line.
  stop_recorded(argv[2], stop);
  try {
    std::string line = start();
    std::ofstream(argv[2]) << line << "\n";
    return 0;
  } catch (const std::exception& e) {
    fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}

}  // namespace service
