// A private print service for the printing tests. See print_service.h.
//
// Layout of a run directory (mode 0711):
//   queue                 the default queue's name (the second one adds "-other")
//   cupsd.pid             the scheduler
//   cups.sock             its socket, the only place it listens
//   root/                 its configuration: cupsd.conf, cups-files.conf, and the queues
//                         it writes itself (printers.conf, ppd/)
//   spool/ cache/ state/ log/ tmp/   its working directories (tmp shared with the
//                         filters, which run as the system user "lp")
//   out/ out-other/       the PDF files of the two queues
//   pdfspool/ gstmp/      the cups-pdf backend's own working files
// The cups-pdf backend reads its settings only from the system's configuration
// directory: a queue whose device is cups-pdf:/NAME reads cups-pdf-NAME.conf there. The
// run writes one such file per queue, named after the run, and stop() removes them.
#include "objects/print_service.h"

#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include "support/service.h"
#include "support/test_support.h"

namespace print_service {

namespace {

constexpr const char* CUPSD = "/usr/sbin/cupsd";
constexpr const char* LPADMIN = "/usr/sbin/lpadmin";
constexpr const char* LPINFO = "/usr/sbin/lpinfo";
constexpr const char* LPSTAT = "/usr/bin/lpstat";
constexpr const char* BACKEND = "/usr/lib/cups/backend/cups-pdf";
constexpr const char* BACKEND_SETTINGS = "/etc/cups";
constexpr int READY_SECONDS = 30;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("print service: " + what); }

void need(const char* path) {
  if (access(path, X_OK) != 0)
    fail(std::string(path) + " not found; scripts/setup.sh installs cups and printer-driver-cups-pdf");
}

void make_dir(const std::string& path, mode_t mode = 0755) {
  if (mkdir(path.c_str(), mode) != 0) fail("cannot create " + path + ": " + strerror(errno));
  chmod(path.c_str(), mode);   // past the umask
}

void write_text(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool written = fd >= 0 && write(fd, text.data(), text.size()) == (ssize_t)text.size();
  if (fd >= 0) close(fd);
  if (!written) fail("cannot write " + path);
}

std::string first_line(const std::string& path) {
  std::string text = read_file(path);
  return text.substr(0, text.find('\n'));
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path), 0; }
void remove_tree(const std::string& dir) { nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

std::string log_tail(const std::string& path) {
  std::string text = read_file(path);
  if (text.empty()) return "(" + path + " is empty)";
  return "end of " + path + ":\n" + (text.size() > 1500 ? text.substr(text.size() - 1500) : text);
}

// The backend settings file of a queue.
std::string settings_file(const std::string& queue) {
  return std::string(BACKEND_SETTINGS) + "/cups-pdf-" + queue + ".conf";
}

// True while pid is a live process whose command line mentions dir (not a reused pid).
bool alive(pid_t pid, const std::string& dir) {
  int st = 0;
  if (waitpid(pid, &st, WNOHANG) == pid) return false;   // our own child, now reaped
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t close_paren = stat.rfind(')');
  if (stat.empty() || close_paren == std::string::npos || stat.substr(close_paren + 2, 1) == "Z") return false;
  return read_file("/proc/" + std::to_string(pid) + "/cmdline").find(dir) != std::string::npos;
}

// Starts the scheduler (in the foreground) as this user (see service::spawn).
pid_t start_process(const std::vector<std::string>& argv, const std::string& log, bool tied) {
  pid_t pid = service::spawn(argv, log, service::account{}, tied);
  if (pid < 0) fail("fork failed");
  return pid;
}

// A client command against the run's scheduler; fails with its output unless it ends
// with status 0.
std::string client(const run& r, const std::vector<std::string>& argv) {
  run_result res = run_command(argv, {"CUPS_SERVER=" + r.socket}, "", 30);
  if (res.status != 0) fail(argv[0] + " failed (" + std::to_string(res.status) + "): " + res.err + res.out);
  return res.out;
}

void write_config(const run& r) {
  const std::string& d = r.dir;
  write_text(d + "/root/cupsd.conf",
             "Listen " + r.socket + "\n"
             "LogLevel warn\n"
             "Browsing No\n"
             "WebInterface No\n"
             "DefaultAuthType None\n"
             "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
             "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n"
             "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
  write_text(d + "/root/cups-files.conf",
             "ServerRoot " + d + "/root\n"
             "RequestRoot " + d + "/spool\n"
             "CacheDir " + d + "/cache\n"
             "StateDir " + d + "/state\n"
             "TempDir " + d + "/tmp\n"
             "Printcap " + d + "/printcap\n"
             "ErrorLog " + d + "/log/error_log\n"
             "AccessLog " + d + "/log/access_log\n"
             "PageLog " + d + "/log/page_log\n"
             "Sandboxing Relaxed\n");
}

// The backend's settings for a queue: its PDF files into out, its working files into
// the run, and the job number after the title so that jobs of one title differ.
void write_backend_settings(const run& r, const std::string& queue, const std::string& out) {
  write_text(settings_file(queue), "Out " + out + "\nSpool " + r.dir + "/pdfspool\nGSTmp " + r.dir +
                                       "/gstmp\nLog " + r.dir + "/log\nLogType 3\nGrp lp\nLabel 2\n");
}

void await_scheduler(const run& r, pid_t pid) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(READY_SECONDS);
  for (;;) {
    if (access(r.socket.c_str(), F_OK) == 0 &&
        run_command({LPSTAT, "-r"}, {"CUPS_SERVER=" + r.socket}, "", 10).status == 0)
      return;
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == pid) fail("the scheduler ended while starting; " + log_tail(r.dir + "/log/cupsd.out") +
                                 "\n" + log_tail(r.dir + "/log/error_log"));
    if (std::chrono::steady_clock::now() > until)
      fail("the scheduler does not answer after " + std::to_string(READY_SECONDS) + " s; " +
           log_tail(r.dir + "/log/error_log"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// The driver of the cups-pdf queues, as the scheduler names it.
std::string pdf_model(const run& r) {
  std::istringstream lines(client(r, {LPINFO, "-m"}));
  for (std::string line; std::getline(lines, line);)
    if (line.find("CUPS-PDF_opt.ppd") != std::string::npos) return line.substr(0, line.find(' '));
  fail("the scheduler lists no CUPS-PDF driver; scripts/setup.sh installs printer-driver-cups-pdf");
}

}  // namespace

run attach(const std::string& dir) {
  std::string queue = first_line(dir + "/queue");
  if (queue.empty()) fail("no run in " + dir + " (stopped, or never started)");
  return run{dir, dir + "/cups.sock", queue, queue + "-other"};
}

run start(bool tied) {
  if (geteuid() != 0) throw skipped("the cups-pdf backend works only as root");
  for (const char* p : {CUPSD, LPADMIN, LPINFO, LPSTAT, BACKEND}) need(p);
  struct group* lp = getgrnam("lp");
  if (!lp) fail("there is no group \"lp\" for the scheduler's filters");
  // Under /tmp, not TMPDIR: the socket's path must be short (108 bytes at most).
  std::string dir = "/tmp/korvin-cups-XXXXXX";
  if (!mkdtemp(dir.data())) fail("cannot create a directory from " + dir);
  chmod(dir.c_str(), 0711);
  try {
    // The queues are named after the run, and so are their backend settings files.
    std::string queue = "korvin-" + dir.substr(dir.size() - 6);
    write_text(dir + "/queue", queue + "\n");
    run r = attach(dir);
    for (const char* sub : {"root", "spool", "cache", "state", "log", "out", "out-other", "pdfspool", "gstmp"})
      make_dir(dir + "/" + sub);
    make_dir(dir + "/tmp", 01770);
    if (chown((dir + "/tmp").c_str(), 0, lp->gr_gid) != 0) fail("cannot give " + dir + "/tmp to the group lp");
    write_config(r);
    write_backend_settings(r, r.queue, r.out());
    write_backend_settings(r, r.other, r.other_out());
    pid_t pid = start_process({CUPSD, "-f", "-c", dir + "/root/cupsd.conf", "-s", dir + "/root/cups-files.conf"},
                      dir + "/log/cupsd.out", tied);
    write_text(dir + "/cupsd.pid", std::to_string(pid) + "\n");
    await_scheduler(r, pid);
    std::string model = pdf_model(r);
    // Poppler's cairo renderer keeps the text of the pages searchable through the
    // PostScript step of the queue; the other renderers lose it.
    for (const std::string& q : {r.queue, r.other})
      client(r, {LPADMIN, "-p", q, "-E", "-v", "cups-pdf:/" + q, "-m", model, "-o",
                 "pdftops-renderer-default=pdftocairo"});
    client(r, {LPADMIN, "-d", r.queue});
    return r;
  } catch (...) {
    stop(dir);
    throw;
  }
}

void stop(const std::string& dir) {
  if (dir.empty()) return;
  pid_t pid = (pid_t)atoi(first_line(dir + "/cupsd.pid").c_str());
  if (pid > 0 && alive(pid, dir)) {
    kill(pid, SIGTERM);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (alive(pid, dir) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (alive(pid, dir)) kill(pid, SIGKILL);
  }
  std::string queue = first_line(dir + "/queue");
  if (queue.rfind("korvin-", 0) == 0) {
    unlink(settings_file(queue).c_str());
    unlink(settings_file(queue + "-other").c_str());
  }
  remove_tree(dir);
}

}  // namespace print_service
