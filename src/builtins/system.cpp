// System, process and environment built-ins: CHAIN's command part, the clock,
// PAUSE, free memory, PEEK and POKE, and the slots that do nothing.
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "vm/bif.h"
#include "vm/error.h"
#include "vm/interp.h"
#include "vm/machine.h"
#include "vm/paths.h"
#include "vm/run.h"
#include "vm/text.h"
#include "vm/wait.h"

namespace {

enum : int32_t {
  ERR_NO_CHAIN = 10005,
  // PEEK or POKE of an address outside the machine's committed memory.
  ERR_BAD_ADDRESS = -11290,
};
constexpr const char* BAD_ADDRESS_TEXT = "Address not available for PEEK or POKE.";
constexpr int CHAIN_EXIT_STATUS = 44;

// ---------------------------------------------------------------- processes

// Children whose wait was abandoned by an error; reaped on later calls.
std::vector<pid_t>& abandoned_children() {
  static auto* v = new std::vector<pid_t>();
  return *v;
}

void reap_abandoned() {
  auto& v = abandoned_children();
  for (size_t i = 0; i < v.size();) {
    pid_t r = waitpid(v[i], nullptr, WNOHANG);
    if (r == v[i] || (r < 0 && errno == ECHILD)) v.erase(v.begin() + (long)i);
    else i++;
  }
}

// Words of a command line: blanks separate them, double quotes group them.
std::vector<std::string> split_words(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  bool in_word = false, quoted = false;
  for (char c : s) {
    if (c == '"') { quoted = !quoted; in_word = true; continue; }
    if (!quoted && (c == ' ' || c == '\t')) {
      if (in_word) out.push_back(cur);
      cur.clear();
      in_word = false;
      continue;
    }
    cur.push_back(c);
    in_word = true;
  }
  if (in_word) out.push_back(cur);
  return out;
}

bool runnable_file(const std::string& p) {
  struct stat st;
  return !p.empty() && stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
}

// The host file of a program named by a command's first word: a path as the file
// primitives resolve it; a bare name in the current directory, then along PATH.
std::string find_program(const std::string& word) {
  std::string p;
  if (word.find_first_of("/\\") != std::string::npos) {
    if (paths::resolve_path(word, paths::name_case::upper, &p) != paths::ST_OK) return "";
    return runnable_file(p) ? p : "";
  }
  if (paths::resolve_path(word, paths::name_case::upper, &p) == paths::ST_OK && runnable_file(p))
    return "./" + p;
  const char* path_env = getenv("PATH");
  std::string list = path_env ? path_env : "/usr/bin:/bin";
  size_t i = 0;
  while (i <= list.size()) {
    size_t j = list.find(':', i);
    if (j == std::string::npos) j = list.size();
    std::string dir = list.substr(i, j - i);
    i = j + 1;
    if (dir.empty()) continue;
    if (paths::resolve_path(dir + "/" + word, paths::name_case::keep, &p) == paths::ST_OK && runnable_file(p))
      return p;
  }
  return "";
}

// Starts program with argv. The child inherits the standard streams and nothing
// else. Without wait the child is detached (a grandchild that nobody waits for).
// Returns the pid to wait for (0 when detached), or -1 when it did not start.
pid_t start_process(const std::string& program, const std::vector<std::string>& args, bool wait) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  long max_fd = sysconf(_SC_OPEN_MAX);
  if (max_fd < 0 || max_fd > 65536) max_fd = 65536;

  int ep[2];  // reports a failed exec: the child writes its errno
  if (pipe2(ep, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    if (!wait) {
      pid_t g = fork();
      if (g != 0) {
        if (g < 0) {
          int e = errno;
          (void)!write(ep[1], &e, sizeof e);
        }
        _exit(0);
      }
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    bool closed = false;
#ifdef SYS_close_range
    closed = (ep[1] == 3 || syscall(SYS_close_range, 3u, (unsigned)ep[1] - 1, 0u) == 0) &&
             syscall(SYS_close_range, (unsigned)ep[1] + 1, ~0u, 0u) == 0;
#endif
    if (!closed)
      for (int fd = 3; fd < max_fd; fd++)
        if (fd != ep[1]) close(fd);
    execv(program.c_str(), argv.data());
    int e = errno;
    (void)!write(ep[1], &e, sizeof e);
    _exit(127);
  }
  close(ep[1]);
  if (pid < 0) {
    close(ep[0]);
    return -1;
  }
  if (!wait) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
  }
  int e = 0;
  ssize_t n;
  do n = read(ep[0], &e, sizeof e); while (n < 0 && errno == EINTR);
  close(ep[0]);
  if (n == (ssize_t)sizeof e) {
    if (wait) while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    return -1;
  }
  return wait ? pid : 0;
}

// Waits for the child while the toolkit processes events.
void wait_child(pid_t pid) {
  abandoned_children().push_back(pid);  // in case an event handler's error ends the wait
  for (;;) {
    int st;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) break;
    vm_poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  abandoned_children().pop_back();
}

// ---------------------------------------------------------------- memory access

[[noreturn]] void raise_bad_address() {
  size_t n = strlen(BAD_ADDRESS_TEXT);
  string_body* msg = body_new((int32_t)n);
  memcpy(msg->text, BAD_ADDRESS_TEXT, n);
  msg->refs = 0;  // the error record takes the only reference
  raise_error_msg(ERR_BAD_ADDRESS, msg);
}

maddr checked_address(int32_t a) {
  maddr m = (maddr)a;
  if (!mem_committed(m, 1)) raise_bad_address();
  return m;
}

int64_t meminfo_kb(const char* key) {
  FILE* f = fopen("/proc/meminfo", "r");
  if (!f) return -1;
  char line[256];
  int64_t v = -1;
  size_t k = strlen(key);
  while (fgets(line, sizeof line, f)) {
    if (strncmp(line, key, k) == 0 && line[k] == ':') {
      v = strtoll(line + k + 1, nullptr, 10);
      break;
    }
  }
  fclose(f);
  return v;
}

}  // namespace

// ---------------------------------------------------------------- built-ins

BIF_REPLACEABLE(356, bif_chain) {
  std::string a = text_of(fetch_str());
  std::string b = text_of(fetch_str());
  bool back = num_value(fetch_num()) != 0;
  reap_abandoned();
  interpreter_hold hold;

  if (a.empty() || a[0] != '!') {
    hold.release();
    if (back) {
      fflush(nullptr);
      _exit(CHAIN_EXIT_STATUS);
    }
    raise_error(ERR_NO_CHAIN);
  }
  std::string doomed;
  if (paths::resolve_path(b, paths::name_case::upper, &doomed) == paths::ST_OK && !doomed.empty())
    unlink(doomed.c_str());

  bool wait = true;
  if (a.size() >= 2 && a[1] == '&') {
    wait = false;
    a[1] = ' ';
  }
  std::string up = upper_text(a);
  pid_t pid = -1;
  if (up.find(".EXE") != std::string::npos || up.find(".COM") != std::string::npos ||
      up.find(".BAT") != std::string::npos) {
    std::vector<std::string> words = split_words(a.substr(1));
    if (!words.empty()) {
      std::string program = find_program(words[0]);
      if (!program.empty()) pid = start_process(program, words, wait);
    }
  }
  if (pid < 0) {
    pid = start_process("/bin/sh", {"sh", "-c", a.substr(1)}, wait);
    if (pid < 0) {
      hold.release();
      raise_error(ERR_NO_CHAIN);
    }
  }
  if (pid > 0) wait_child(pid);
  hold.release();
  if (!back) program_end(0);
}

BIF(61, bif_time) {
  num_cell* r = fetch_num();
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t t = ts.tv_sec;
  struct tm tm;
  localtime_r(&t, &tm);
  int64_t ms = (int64_t)tm.tm_hour * 3600000 + tm.tm_min * 60000 + tm.tm_sec * 1000 + ts.tv_nsec / 1000000;
  store_double(r, (double)ms / 1000.0);
}

BIF(62, bif_date) {
  string_slot* r = fetch_slot();
  time_t t = time(nullptr);
  struct tm tm;
  localtime_r(&t, &tm);
  char buf[32];
  snprintf(buf, sizeof buf, "%d%.2d%.2d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  slot_set_cstr(r, buf);
}

BIF(245, bif_peek) {
  int32_t a = fetch_int();
  num_cell* r = fetch_num();
  num_set_int(r, (int8_t)*m2h(checked_address(a)));
}

BIF(246, bif_poke) {
  int32_t a = fetch_int();
  int32_t v = fetch_int();
  *m2h(checked_address(a)) = (uint8_t)v;
}

BIF(248, bif_pause) {
  num_cell* seconds = fetch_num();
  num_cell thousand, ms;
  num_set_int(&thousand, 1000);
  num_mul(seconds, &thousand, &ms);
  pause_wait(num_to_int_arg(&ms));
}

BIF(249, bif_free_memory) {
  num_cell* r = fetch_num();
  int64_t avail = meminfo_kb("MemAvailable"), swap = meminfo_kb("SwapFree");
  int64_t total;
  if (avail >= 0 && swap >= 0) {
    total = (avail + swap) * 1024;
  } else {
    struct sysinfo si;
    total = sysinfo(&si) == 0 ? ((int64_t)si.freeram + (int64_t)si.freeswap) * (int64_t)si.mem_unit : 0;
  }
  num_set_int(r, total > INT32_MAX ? INT32_MAX : (int32_t)total);
}

BIF(319, bif_minus_one) { store_int(-1); }

BIF(24, bif_int_str_ignore) {
  fetch_num();
  fetch_str();
}

BIF(92, bif_nop_92) {}
BIF(429, bif_nop_429) {}
BIF(480, bif_nop_480) {}
