/*
 * Runs external commands for tests, and assembles and runs machine programs through them.
 * run_command forks the command with piped standard streams, feeds it the input and drains both
 * outputs by polling until they close or the timeout passes. It then reaps the child for its
 * status and resource use. temp_dir records each directory it makes for removal at exit, and
 * assemble and run_program build on temp_dir, write_file and run_command.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#ifndef KASM_BIN
// A bare name is taken relative to the working directory, since execv does not search PATH.
#define KASM_BIN "kasm"
#endif
#ifndef KORVIN_BIN
#define KORVIN_BIN "korvin"
#endif

run_result run_command(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const std::string& input, int timeout_sec) {
  run_result r;
  int in[2], out[2], err[2];
  // When a pipe cannot be made, the result keeps status -1.
  if (pipe(in) || pipe(out) || pipe(err)) return r;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0); dup2(out[1], 1); dup2(err[1], 2);
    close(in[0]); close(in[1]); close(out[0]); close(out[1]); close(err[0]); close(err[1]);
    // This runs only in the child, so the added variables reach the command and not the test;
    // QT_QPA_PLATFORM is set only when not already present.
    for (auto& e : env) putenv(strdup(e.c_str()));
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::vector<char*> av;
    for (auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    execv(av[0], av.data());
    _exit(127);
  }
  close(in[0]); close(out[1]); close(err[1]);
  // A write to a child that has closed its input then fails with EPIPE instead of ending the test
  // process.
  signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  // With no input the child sees end of file at once.
  if (input.empty()) { close(in[1]); in[1] = -1; }
  // The reads are non-blocking, so each inner read loop stops with -1 once the pipe is drained,
  // and only 0 means the child closed it.
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  fcntl(err[0], F_SETFL, O_NONBLOCK);
  time_t start = time(nullptr);
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd fds[3];
    int n = 0;
    if (out_open) fds[n++] = {out[0], POLLIN, 0};
    if (err_open) fds[n++] = {err[0], POLLIN, 0};
    if (in[1] >= 0) fds[n++] = {in[1], POLLOUT, 0};
    // Each round waits at most 200 ms, which bounds how late the timeout is noticed.
    poll(fds, n, 200);
    char buf[4096];
    ssize_t k;
    if (out_open) {
      while ((k = read(out[0], buf, sizeof buf)) > 0) r.out.append(buf, k);
      if (k == 0) out_open = false;
    }
    if (err_open) {
      while ((k = read(err[0], buf, sizeof buf)) > 0) r.err.append(buf, k);
      if (k == 0) err_open = false;
    }
    if (in[1] >= 0) {
      ssize_t w = write(in[1], input.data() + written, input.size() - written);
      if (w > 0) written += w;
      // The pipe is closed on a write error or once all input is out, so the child reads end of
      // file.
      if (w < 0 || written == input.size()) { close(in[1]); in[1] = -1; }
    }
    // A killed child is still reaped below; SIGKILL yields status 128 + 9 = 137.
    if (time(nullptr) - start > timeout_sec) { kill(pid, SIGKILL); break; }
  }
  if (in[1] >= 0) close(in[1]);
  close(out[0]); close(err[0]);
  int st = 0;
  rusage ru{};
  wait4(pid, &st, 0, &ru);
  r.max_rss_kb = ru.ru_maxrss;
  r.cpu_seconds = (double)ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + (double)ru.ru_stime.tv_sec +
                  ru.ru_stime.tv_usec / 1e6;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

namespace {
// The atexit cleanup is registered on the first call only, and at exit it removes every directory
// temp_dir has recorded by then.
std::vector<std::string>& temp_dirs() {
  static std::vector<std::string> dirs;
  static bool registered = false;
  if (!registered) {
    registered = true;
    atexit([] {
      for (auto& d : temp_dirs()) {
        std::string cmd = "rm -rf '" + d + "'";
        int rc = system(cmd.c_str());
        (void)rc;
      }
    });
  }
  return dirs;
}
}  // namespace

std::string temp_dir() {
  const char* t = getenv("TMPDIR");
  // TMPDIR is used when set and non-empty, else /tmp; mkdtemp replaces the six Xs.
  std::string tmpl = std::string(t && *t ? t : "/tmp") + "/korvin-test-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  char* d = mkdtemp(buf.data());
  std::string dir = d ? d : "";
  temp_dirs().push_back(dir);
  return dir;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), (std::streamsize)bytes.size());
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string first_line(const std::string& path) {
  std::ifstream f(path);
  std::string line;
  std::getline(f, line);
  return line;
}

std::string assemble(const std::string& source, const std::string& name) {
  std::string dir = temp_dir();
  std::string src = dir + "/" + name + ".kasm";
  std::string img = dir + "/" + name + ".kvi";
  write_file(src, source);
  // The image path is returned even when assembly fails; only the test is marked failed.
  run_result r = run_command({KASM_BIN, src, "-o", img});
  EXPECT_EQ(r.status, 0) << "assembler failed:\n" << r.err;
  return img;
}

run_result run_program(const std::string& source, const std::vector<std::string>& args,
                       const std::vector<std::string>& env, const std::string& input) {
  std::string img = assemble(source);
  // The machine gets the image path first, then the program's own arguments.
  std::vector<std::string> argv = {KORVIN_BIN, img};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv, env, input);
}

// The value on the one line of err that starts with label + " ".
std::string reported(const std::string& err, const std::string& label) {
  std::string key = label + " ", value;
  int found = 0;
  // Every line is checked, so a repeated label is counted and the last match's value is kept.
  // Example: err "x 1\nx 2\n" with label "x" counts 2, fails the test and returns "2".
  for (size_t at = 0; at < err.size();) {
    size_t end = err.find('\n', at);
    if (end == std::string::npos) end = err.size();
    if (err.compare(at, key.size(), key) == 0) {
      value = err.substr(at + key.size(), end - at - key.size());
      found++;
    }
    at = end + 1;
  }
  if (found != 1) ADD_FAILURE() << found << " reports \"" << label << "\" in:\n" << err;
  return value;
}

std::string package_file(const std::string& package, const std::string& suffix) {
  FILE* p = popen(("dpkg -L " + package + " 2>/dev/null").c_str(), "r");
  if (!p) return "";
  std::string found;
  char line[4096];
  while (fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    // The last listed path with the suffix wins.
    if (s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0) found = s;
  }
  pclose(p);
  return found;
}
