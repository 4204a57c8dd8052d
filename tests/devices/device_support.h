// Shared pieces of the device tests: an in-process machine (heap and values, raises
// turned into C++ exceptions) and helpers to run a peer and to spawn programs.
#pragma once
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "support/machine_fixture.h"
#include "support/test_support.h"
#include "vm/error.h"
#include "vm/heap.h"
#include "vm/mem.h"
#include "vm/value.h"

extern char** environ;

namespace devtest {

using ::MachineTest;
using ::raised;
using ::error_of;

// Runs f with standard error captured; returns what was written.
inline std::string stderr_of(const std::function<void()>& f) {
  ::testing::internal::CaptureStderr();
  f();
  return ::testing::internal::GetCapturedStderr();
}

// A device test program: the reporting helpers, then tests/programs/devices/NAME.kasm
// with each "@KEY@" replaced by its value.
inline std::string device_program(const std::string& name,
                                  const std::vector<std::pair<std::string, std::string>>& fill = {}) {
  const std::string dir = std::string(KORVIN_TEST_DIR) + "/programs/devices/";
  std::string text = read_file(dir + "prelude.kasm") + read_file(dir + name + ".kasm");
  for (auto& [key, value] : fill) {
    std::string k = "@" + key + "@";
    for (size_t at; (at = text.find(k)) != std::string::npos;) text.replace(at, k.size(), value);
  }
  return text;
}

// Bytes as the text of an assembler string constant ("\xHH" each).
inline std::string asm_bytes(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string r;
  for (unsigned char c : bytes) {
    r += "\\x";
    r += digits[c >> 4];
    r += digits[c & 15];
  }
  return r;
}

// True when text matches pattern, in which "*" stands for any run of characters.
inline bool glob_match(const std::string& pattern, const std::string& text) {
  size_t p = 0, t = 0, star = std::string::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      p++;
      t++;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') p++;
  return p == pattern.size();
}

// Compares the lines of err with the wanted lines ("*" matches any run of characters).
inline void expect_lines(const std::string& err, const std::vector<std::string>& want) {
  std::vector<std::string> got;
  size_t at = 0;
  while (at < err.size()) {
    size_t end = err.find('\n', at);
    if (end == std::string::npos) end = err.size();
    got.push_back(err.substr(at, end - at));
    at = end + 1;
  }
  for (size_t i = 0; i < want.size() || i < got.size(); i++) {
    std::string w = i < want.size() ? want[i] : "(nothing)";
    std::string g = i < got.size() ? got[i] : "(nothing)";
    bool ok = glob_match(w, g);
    if (!ok) {
      ADD_FAILURE() << "line " << i + 1 << ": got \"" << g << "\", want \"" << w << "\"\nwhole output:\n" << err;
      return;
    }
  }
}

// A program started in the background (the machine running an assembled image) whose
// outcome is collected later; used when two programs talk to each other.
class background_program {
 public:
  background_program(const std::string& image, const std::vector<std::string>& env) {
    std::vector<std::string> envs;
    for (char** e = environ; *e; e++) envs.push_back(*e);
    for (auto& e : env) envs.push_back(e);
    envs.push_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    err_path_ = temp_dir() + "/stderr";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string bin = KORVIN_BIN;
    char* argv[] = {const_cast<char*>(bin.c_str()), const_cast<char*>(image.c_str()), nullptr};
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~background_program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Waits at most timeout_sec for the program to end; returns status and stderr.
  run_result finish(int timeout_sec = 30) {
    run_result r;
    for (int i = 0; pid_ > 0 && i < timeout_sec * 20; i++) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        pid_ = -1;
        break;
      }
      usleep(50000);
    }
    r.err = read_file(err_path_);
    return r;
  }

 private:
  pid_t pid_ = -1;
  std::string err_path_;
};

}  // namespace devtest
