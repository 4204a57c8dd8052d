// Private database servers for the SQL tests. See sql_servers.h.
//
// Layout of a run directory (mode 0711, the parts below private to their owner):
//   odbcinst.ini, odbc.ini   the drivers and data sources
//   secret                   the password (0600)
//   my/                      data, socket and logs of MariaDB (owned by the server user)
//   pg/                      the same for PostgreSQL
//   mariadb.pid, postgresql.pid
// The servers refuse to run as root, so when the tests run as root the servers run as
// the system users their packages created ("mysql", "postgres"): the child changes
// user before it runs them, so they need no option of their own for it (MariaDB's
// --user would also drop the signal that ties a server to the tests).
#include "devices/sql_servers.h"

#include <fcntl.h>
#include <ftw.h>
#include <glob.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/service.h"
#include "support/test_support.h"

namespace sqlsrv {

namespace {

constexpr const char* USER = "korvin_test";
constexpr int READY_SECONDS = 90;  // longest wait for a server to take a login

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("database servers: " + what); }

// ---------------------------------------------------------------- files

// Writes a file readable only by its owner, then gives it to uid/gid (-1: keep).
void write_private(const std::string& path, const std::string& text, uid_t uid = (uid_t)-1, gid_t gid = (gid_t)-1) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool written = fd >= 0 && write(fd, text.data(), text.size()) == (ssize_t)text.size();
  bool given = written && (uid == (uid_t)-1 || fchown(fd, uid, gid) == 0);
  if (fd >= 0) close(fd);
  if (!written) fail("cannot write " + path);
  if (!given) fail("cannot give " + path + " to the server user");
}

// The end of a log, for a failure message.
std::string log_tail(const std::string& path) {
  std::string text = read_file(path);
  if (text.empty()) return "(" + path + " is empty)";
  return "end of " + path + ":\n" + (text.size() > 1200 ? text.substr(text.size() - 1200) : text);
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path), 0; }
void remove_tree(const std::string& dir) { nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

std::string random_hex(size_t bytes) {
  std::string raw(bytes, '\0');
  std::ifstream f("/dev/urandom", std::ios::binary);
  if (!f.read(raw.data(), (std::streamsize)bytes)) fail("cannot read /dev/urandom");
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : raw) hex += {digits[c >> 4], digits[c & 15]};
  return hex;
}

// The newest match of a glob pattern ("" when none).
std::string newest(const std::string& pattern) {
  glob_t g;
  std::string found;
  if (glob(pattern.c_str(), 0, nullptr, &g) == 0 && g.gl_pathc > 0) found = g.gl_pathv[g.gl_pathc - 1];
  globfree(&g);
  return found;
}

std::string need_file(const std::string& path, const std::string& what) {
  if (path.empty() || access(path.c_str(), F_OK) != 0)
    fail(what + " not found; scripts/setup.sh installs mariadb-server, odbc-mariadb, postgresql and odbc-postgresql");
  return path;
}

// ---------------------------------------------------------------- processes

// The account a server runs under: the caller, or the package's system user when root.
using account = service::account;

account account_for(const char* system_user) {
  account a;
  if (geteuid() != 0) return a;
  struct passwd* pw = getpwnam(system_user);
  if (!pw) fail(std::string("running as root, and there is no user \"") + system_user + "\" to run the server as");
  a.change = true;
  a.uid = pw->pw_uid;
  a.gid = pw->pw_gid;
  return a;
}

// A private directory owned by the account.
void make_dir(const std::string& path, const account& a) {
  if (mkdir(path.c_str(), 0700) != 0) fail("cannot create " + path + ": " + strerror(errno));
  if (a.change && chown(path.c_str(), a.uid, a.gid) != 0) fail("cannot give " + path + " to the server user");
}

// Starts argv under the account (see service::spawn).
pid_t start_process(const std::vector<std::string>& argv, const std::string& log, const account& a, bool tied) {
  pid_t pid = service::spawn(argv, log, a, tied);
  if (pid < 0) fail("fork failed");
  return pid;
}

// Waits for a child; true when it exited with status 0.
bool finished_ok(pid_t pid) {
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// True while pid is a live process whose command line mentions dir (not a reused pid).
bool alive(pid_t pid, const std::string& dir) {
  int st = 0;
  if (waitpid(pid, &st, WNOHANG) == pid) return false;  // our own child, now reaped
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t close_paren = stat.rfind(')');
  if (stat.empty() || close_paren == std::string::npos || stat.substr(close_paren + 2, 1) == "Z") return false;
  std::string cmd = read_file("/proc/" + std::to_string(pid) + "/cmdline");
  return cmd.find(dir) != std::string::npos;
}

// ---------------------------------------------------------------- logging in

// Tries one login through the driver manager; gives the driver's message on failure.
bool try_login(const std::string& dsn, const std::string& user, const std::string& pw, std::string* message) {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  bool ok = false;
  if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)) &&
      SQL_SUCCEEDED(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0)) &&
      SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
    SQLRETURN rc = SQLConnect(dbc, (SQLCHAR*)dsn.c_str(), SQL_NTS, (SQLCHAR*)user.c_str(), SQL_NTS,
                              (SQLCHAR*)pw.c_str(), SQL_NTS);
    ok = SQL_SUCCEEDED(rc);
    if (ok) {
      SQLDisconnect(dbc);
    } else {
      SQLCHAR state[6], text[512];
      SQLINTEGER native;
      SQLSMALLINT len;
      if (SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, &native, text, sizeof text, &len)))
        *message = (const char*)text;
    }
  }
  if (dbc) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
  return ok;
}

// Waits until the server takes a login; fails with its log when it ends or never does.
void await_login(const run& r, const server& s, pid_t pid, const std::string& log) {
  std::string pw = password(r), message;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(READY_SECONDS);
  while (!try_login(s.dsn, r.user, pw, &message)) {
    if (!alive(pid, r.dir)) fail(s.name + " server ended while starting; " + log_tail(log));
    if (std::chrono::steady_clock::now() > until)
      fail(s.name + " server takes no login after " + std::to_string(READY_SECONDS) + " s (" + message + "); " +
           log_tail(log));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void set_env(const run& r) {
  for (auto& e : r.env) {
    size_t eq = e.find('=');
    setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
  }
}

void write_pid(const run& r, const char* name, pid_t pid) {
  write_private(r.dir + "/" + name + ".pid", std::to_string(pid) + "\n");
}

// ---------------------------------------------------------------- the two servers

struct starting {
  pid_t pid;
  std::string log;
};

// MariaDB: a data directory made by the installer, then the server with an init file
// that creates the database and the user (removed once the server takes logins).
pid_t mariadb_install(const run& r, const account& a, bool tied) {
  std::string installer = need_file("/usr/bin/mariadb-install-db", "mariadb-install-db");
  std::string dir = r.dir + "/my";
  make_dir(dir, a);
  std::vector<std::string> argv = {installer, "--no-defaults", "--datadir=" + dir + "/data",
                                   "--auth-root-authentication-method=socket", "--skip-test-db"};
  return start_process(argv, dir + "/install.log", a, tied);
}

starting mariadb_start(const run& r, const account& a, bool tied) {
  std::string dir = r.dir + "/my";
  std::string pw = password(r);
  write_private(dir + "/init.sql",
                "CREATE DATABASE korvin;\n"
                "CREATE USER '" + r.user + "'@'localhost' IDENTIFIED BY '" + pw + "';\n"
                "GRANT ALL PRIVILEGES ON korvin.* TO '" + r.user + "'@'localhost';\n",
                a.change ? a.uid : (uid_t)-1, a.change ? a.gid : (gid_t)-1);
  std::vector<std::string> argv = {need_file("/usr/sbin/mariadbd", "mariadbd"), "--no-defaults",
                                   "--datadir=" + dir + "/data", "--socket=" + dir + "/mysqld.sock",
                                   "--skip-networking", "--pid-file=" + dir + "/mariadbd.pid",
                                   "--init-file=" + dir + "/init.sql", "--log-error=" + dir + "/server.log",
                                   "--skip-log-bin", "--innodb-buffer-pool-size=32M",
                                   "--innodb-flush-log-at-trx-commit=0", "--skip-name-resolve"};
  return {start_process(argv, dir + "/server.log", a, tied), dir + "/server.log"};
}

// PostgreSQL: a cluster whose superuser is the throwaway user, password logins only.
pid_t postgresql_install(const run& r, const account& a, bool tied) {
  std::string bin = need_file(newest("/usr/lib/postgresql/*/bin/initdb"), "PostgreSQL's initdb");
  std::string dir = r.dir + "/pg";
  make_dir(dir, a);
  write_private(dir + "/pwfile", password(r) + "\n", a.change ? a.uid : (uid_t)-1, a.change ? a.gid : (gid_t)-1);
  return start_process({bin, "-D", dir + "/data", "-U", r.user, "--pwfile=" + dir + "/pwfile", "-A", "scram-sha-256",
                "-E", "UTF8", "--locale=C", "-N"},
               dir + "/install.log", a, tied);
}

starting postgresql_start(const run& r, const account& a, bool tied) {
  std::string dir = r.dir + "/pg";
  unlink((dir + "/pwfile").c_str());
  std::string bin = newest("/usr/lib/postgresql/*/bin/postgres");
  return {start_process({need_file(bin, "PostgreSQL's server"), "-D", dir + "/data", "-k", dir, "-c", "listen_addresses=",
                 "-p", "5432", "-c", "fsync=off", "-c", "synchronous_commit=off", "-c", "full_page_writes=off"},
                dir + "/server.log", a, tied),
          dir + "/server.log"};
}

void write_odbc_files(const run& r) {
  std::string maodbc = need_file(package_file("odbc-mariadb", "/libmaodbc.so"), "the MariaDB ODBC driver");
  std::string psqlodbc = need_file(package_file("odbc-postgresql", "/psqlodbca.so"), "the PostgreSQL ODBC driver");
  write_private(r.dir + "/odbcinst.ini",
                "[MariaDB]\nDriver=" + maodbc + "\n\n[PostgreSQL]\nDriver=" + psqlodbc + "\n");
  write_private(r.dir + "/odbc.ini",
                "[korvin_mariadb]\nDriver=MariaDB\nSocket=" + r.dir + "/my/mysqld.sock\nDatabase=korvin\n\n"
                "[korvin_mariadb_refused]\nDriver=MariaDB\nSocket=" + r.dir + "/none/mysqld.sock\nDatabase=korvin\n\n"
                "[korvin_postgresql]\nDriver=PostgreSQL\nServername=" + r.dir + "/pg\nPort=5432\n"
                "Database=postgres\n\n"
                "[korvin_postgresql_refused]\nDriver=PostgreSQL\nServername=" + r.dir + "/none\nPort=5432\n"
                "Database=postgres\n");
}

}  // namespace

const std::vector<server>& servers() {
  static const std::vector<server> list = {
      {"MariaDB", "korvin_mariadb", "korvin_mariadb_refused"},
      {"PostgreSQL", "korvin_postgresql", "korvin_postgresql_refused"},
  };
  return list;
}

run attach(const std::string& dir) {
  if (access((dir + "/secret").c_str(), R_OK) != 0) fail("no run in " + dir + " (stopped, or never started)");
  run r;
  r.dir = dir;
  r.user = USER;
  r.secret = dir + "/secret";
  r.env = {"ODBCSYSINI=" + dir, "ODBCINSTINI=odbcinst.ini", "ODBCINI=" + dir + "/odbc.ini"};
  r.servers = servers();
  return r;
}

std::string password(const run& r) { return read_file(r.secret); }

run start(bool tied) {
  // Under /tmp, not TMPDIR: socket paths are short (108 bytes at most), and the
  // drivers' messages, which name the socket, are cut at 128 characters.
  std::string pattern = "/tmp/korvin-sql-XXXXXX";
  if (!mkdtemp(pattern.data())) fail("cannot create a directory from " + pattern);
  // The server users must reach their own directories inside.
  chmod(pattern.c_str(), 0711);
  run r;
  try {
    write_private(pattern + "/secret", random_hex(16));
    r = attach(pattern);
    write_odbc_files(r);
    set_env(r);
    account my = account_for("mysql"), pg = account_for("postgres");
    // The installers run side by side, then the servers.
    pid_t my_install = mariadb_install(r, my, tied);
    pid_t pg_install = postgresql_install(r, pg, tied);
    bool my_ok = finished_ok(my_install), pg_ok = finished_ok(pg_install);
    if (!my_ok) fail("mariadb-install-db failed; " + log_tail(r.dir + "/my/install.log"));
    if (!pg_ok) fail("initdb failed; " + log_tail(r.dir + "/pg/install.log"));
    starting my_server = mariadb_start(r, my, tied);
    write_pid(r, "mariadb", my_server.pid);
    starting pg_server = postgresql_start(r, pg, tied);
    write_pid(r, "postgresql", pg_server.pid);
    await_login(r, r.servers[0], my_server.pid, my_server.log);
    unlink((r.dir + "/my/init.sql").c_str());
    await_login(r, r.servers[1], pg_server.pid, pg_server.log);
  } catch (...) {
    stop(pattern);
    throw;
  }
  return r;
}

void stop(const std::string& dir) {
  if (dir.empty()) return;
  std::vector<pid_t> pids;
  for (const char* name : {"mariadb", "postgresql"}) {
    pid_t pid = (pid_t)atoi(read_file(dir + "/" + name + ".pid").c_str());
    if (pid > 0 && alive(pid, dir)) {
      kill(pid, SIGTERM);
      pids.push_back(pid);
    }
  }
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (pid_t pid : pids) {
    while (alive(pid, dir) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (alive(pid, dir)) kill(pid, SIGKILL);
  }
  remove_tree(dir);
}

}  // namespace sqlsrv
