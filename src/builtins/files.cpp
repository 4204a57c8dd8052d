// File primitives beneath the image's channel library: open, close, positioned
// read and write, delete, rename, the current directory, byte-range locks, and the
// SYSTEM routine (directories, listings, disk space, the clock).
//
// The primitives work on host file descriptors, never buffer, and report through
// status codes (paths.h); only os_directory and SYSTEM raise errors.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "toolkit/toolkit.h"
#include "vm/bif.h"
#include "vm/error.h"
#include "vm/machine.h"
#include "vm/paths.h"
#include "vm/text.h"

using paths::name_case;

namespace {

// Error codes of SYSTEM.
enum : int32_t {
  ERR_ARGUMENT = 1,
  ERR_BAD_DIRECTORY = -11267,
  ERR_NO_CURRENT_DIRECTORY = -11268,
  ERR_SYSTEM_OPTION = -11269,
  ERR_NO_STAT = -11270,
};

void store_count(num_cell* c, int64_t v) {
  if (v >= INT32_MIN && v <= INT32_MAX) num_set_int(c, (int32_t)v);
  else store_double(c, (double)v);
}

// ---------------------------------------------------------------- byte-range locks

// Ranges locked through each descriptor, kept so that an unlock must name a range
// exactly as it was locked and so that a descriptor's own ranges do not overlap.
struct lock_range { uint64_t start, len; };
std::unordered_map<int, std::vector<lock_range>>& lock_table() {
  static auto* t = new std::unordered_map<int, std::vector<lock_range>>();
  return *t;
}

bool ranges_overlap(const lock_range& a, const lock_range& b) {
  if (a.start == b.start && a.len == b.len) return true;
  return a.start < b.start + b.len && b.start < a.start + a.len;
}

enum : int32_t {
  LOCK_OK = 0,
  LOCK_DENIED = 1,
  LOCK_NO_FILE = 3,
  LOCK_UNLOCK_FAILED = -1893,
  LOCK_HELD = -1892,
  LOCK_OTHER = 9000,
};

int32_t lock_range_of(int fd, uint64_t start, uint64_t len, bool unlock) {
  int fl = fcntl(fd, F_GETFL);
  if (fl < 0) return LOCK_NO_FILE;
  std::vector<lock_range>& held = lock_table()[fd];
  lock_range want{start, len};
  struct flock lk;
  memset(&lk, 0, sizeof lk);
  lk.l_whence = SEEK_SET;
  lk.l_start = (off_t)start;
  lk.l_len = (off_t)len;
  if (!unlock) {
    for (const lock_range& r : held)
      if (ranges_overlap(r, want)) return LOCK_HELD;
    if (len > 0) {
      // An exclusive lock needs a descriptor open for writing; a read-only one
      // takes a shared lock, which still excludes every writer.
      lk.l_type = (fl & O_ACCMODE) == O_RDONLY ? F_RDLCK : F_WRLCK;
      if (fcntl(fd, F_OFD_SETLK, &lk) != 0) {
        if (errno == EAGAIN || errno == EACCES) return LOCK_HELD;
        if (errno == EBADF) return LOCK_NO_FILE;
        if (errno == EPERM) return LOCK_DENIED;
        return LOCK_OTHER;
      }
    }
    held.push_back(want);
    return LOCK_OK;
  }
  auto it = std::find_if(held.begin(), held.end(),
                         [&](const lock_range& r) { return r.start == start && r.len == len; });
  if (it == held.end()) return LOCK_UNLOCK_FAILED;
  if (len > 0) {
    lk.l_type = F_UNLCK;
    if (fcntl(fd, F_OFD_SETLK, &lk) != 0) {
      if (errno == EACCES || errno == EPERM) return LOCK_DENIED;
      if (errno == EBADF) return LOCK_NO_FILE;
      return LOCK_UNLOCK_FAILED;
    }
  }
  held.erase(it);
  return LOCK_OK;
}

void forget_locks(int fd) { lock_table().erase(fd); }

// ---------------------------------------------------------------- the program's descriptors

// Descriptors returned by os_open and not yet closed. The other primitives act only on
// these: any other number (the machine's standard streams, its own files, sockets)
// is treated as a descriptor with no open file.
std::unordered_set<int>& open_files() {
  static auto* t = new std::unordered_set<int>();
  return *t;
}

bool program_fd(int fd) { return open_files().count(fd) != 0; }

// ---------------------------------------------------------------- whole transfers

// Writes all n bytes at pos. Status 0 when all were written, 6 when only part
// could be, else the status of the failure.
int write_all_at(int fd, int64_t pos, const uint8_t* p, size_t n) {
  if (lseek(fd, (off_t)pos, SEEK_SET) < 0) return paths::errno_status(errno);
  size_t done = 0;
  while (done < n) {
    ssize_t w = write(fd, p + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (done > 0 || w == 0) return paths::ST_DISK_FULL;
      return paths::errno_status(errno);
    }
    done += (size_t)w;
  }
  return paths::ST_OK;
}

// Reads up to n bytes at pos into p; *got is the count. Returns the status.
int read_all_at(int fd, int64_t pos, uint8_t* p, size_t n, size_t* got) {
  *got = 0;
  if (lseek(fd, (off_t)pos, SEEK_SET) < 0) return paths::errno_status(errno);
  size_t done = 0;
  while (done < n) {
    ssize_t r = read(fd, p + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return paths::errno_status(errno);
    if (r == 0) break;
    done += (size_t)r;
  }
  *got = done;
  return paths::ST_OK;
}

// Renames from to to (both host paths), never replacing an existing entry. to_given
// is the new name as the program formed it: when from and to resolve to the same
// entry, the rename only changes the case of its name.
int rename_entry(const std::string& from, const std::string& to, const std::string& to_given) {
  if (to.empty()) return paths::ST_TROUBLE;
  if (from == to) {
    std::string dir, last, gdir, glast;
    paths::split_last(to, &dir, &last);
    paths::split_last(to_given, &gdir, &glast);
    if (glast == last || glast.empty()) return paths::ST_OK;
    std::string target = dir.empty() ? glast : (dir == "/" ? "/" + glast : dir + "/" + glast);
    return rename(from.c_str(), target.c_str()) == 0 ? paths::ST_OK : paths::errno_status(errno);
  }
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return paths::ST_OK;
  if (errno != EINVAL && errno != ENOSYS) return paths::errno_status(errno);
  // File systems without the no-replace form.
  struct stat st;
  if (lstat(to.c_str(), &st) == 0) return paths::ST_EXISTS;
  return rename(from.c_str(), to.c_str()) == 0 ? paths::ST_OK : paths::errno_status(errno);
}

// The new name's form under rule, placed where the resolved path puts it.
std::string given_form(const std::string& resolved, const std::string& program_text, name_case rule) {
  std::string t = program_text.c_str();
  std::replace(t.begin(), t.end(), '\\', '/');
  while (t.size() > 1 && t.back() == '/') t.pop_back();
  std::string dir, last, rdir, rlast;
  paths::split_last(t, &dir, &last);
  paths::split_last(resolved, &rdir, &rlast);
  last = paths::form_new_name(last, rule);
  return rdir.empty() ? last : (rdir == "/" ? "/" + last : rdir + "/" + last);
}

int rename_program_paths(const std::string& a, const std::string& b, name_case rule) {
  std::string from, to;
  if (paths::resolve_path(a, rule, &from) != paths::ST_OK) return paths::ST_NO_FILE;
  if (paths::resolve_path(b, rule, &to) != paths::ST_OK) return paths::ST_NO_FILE;
  if (from.empty()) return paths::ST_NO_FILE;
  return rename_entry(from, to, given_form(to, b, rule));
}

}  // namespace

// ---------------------------------------------------------------- file primitives

BIF(107, os_open) {
  int32_t kind = fetch_int();
  std::string text = text_of(fetch_str());
  int32_t access = fetch_int();
  int32_t create = fetch_int();
  fetch_num();  // not used
  num_cell* r_size = fetch_num();
  num_cell* r_fd = fetch_num();
  num_cell* r_status = fetch_num();

  auto fail = [&](int status) {
    num_set_int(r_size, 0);
    num_set_int(r_fd, -1);
    num_set_int(r_status, status);
  };
  if (kind == 1) { fail(paths::ST_PRINTER); return; }

  std::string path;
  if (paths::resolve_path(text, name_case::upper, &path) != paths::ST_OK) { fail(paths::ST_NO_FILE); return; }
  std::string cut = text.c_str();
  mode_t perm = !cut.empty() && cut.back() == '*' ? 0777 : 0666;

  // Opening a FIFO or a terminal line must not wait for its other end.
  int flags = (access == 1 ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NONBLOCK;
  if (create == 0) flags |= O_CREAT;
  else if (create == 1) flags |= O_CREAT | O_EXCL;
  int fd = open(path.c_str(), flags, perm);
  if (fd < 0) { fail(paths::errno_status(errno)); return; }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    fail(paths::errno_status(EISDIR));
    return;
  }
  off_t size = lseek(fd, 0, SEEK_END);
  if (size < 0 || lseek(fd, 0, SEEK_SET) < 0) {
    int e = errno;
    close(fd);
    fail(paths::errno_status(e));
    return;
  }
  forget_locks(fd);
  open_files().insert(fd);
  store_count(r_size, (int64_t)size);
  num_set_int(r_fd, fd);
  num_set_int(r_status, paths::ST_OK);
}

BIF(108, os_close) {
  int32_t fd = fetch_int();
  if (!program_fd(fd)) return;
  open_files().erase(fd);
  forget_locks(fd);
  close(fd);
}

BIF(109, os_write_at) {
  int32_t fd = fetch_int();
  int32_t pos = fetch_int();
  string_body* data = fetch_str();
  int32_t count = fetch_int();
  num_cell* r_status = fetch_num();
  size_t n = count <= 0 ? 0 : (size_t)std::min(count, int32_t{data->len});
  if (!program_fd(fd)) { num_set_int(r_status, paths::errno_status(EBADF)); return; }
  num_set_int(r_status, write_all_at(fd, pos, data->text, n));
}

BIF(110, os_read_at) {
  int32_t fd = fetch_int();
  int32_t pos = fetch_int();
  string_slot* buf = fetch_slot();
  num_cell* r_count = fetch_num();
  num_cell* r_status = fetch_num();
  int32_t len = slot_body(buf)->len;
  size_t got = 0;
  int status;
  if (!program_fd(fd)) {
    status = paths::errno_status(EBADF);
  } else if (len > 0) {
    string_body* b = slot_writable(buf, len);
    status = read_all_at(fd, pos, b->text, (size_t)len, &got);
  } else {
    uint8_t dummy;
    status = read_all_at(fd, pos, &dummy, 0, &got);
  }
  num_set_int(r_count, status == paths::ST_OK ? (int32_t)got : 0);
  num_set_int(r_status, status);
}

// Host files have no text mode: every mode value succeeds on the program's descriptors.
BIF(111, os_set_mode) {
  int32_t fd = fetch_int();
  fetch_int();
  store_int(program_fd(fd) ? paths::ST_OK : paths::errno_status(EBADF));
}

BIF(112, os_delete) {
  std::string text = text_of(fetch_str());
  num_cell* r_status = fetch_num();
  std::string path;
  int status = paths::resolve_path(text, name_case::upper, &path);
  if (status == paths::ST_OK) status = unlink(path.c_str()) == 0 ? paths::ST_OK : paths::errno_status(errno);
  num_set_int(r_status, status);
}

BIF(122, os_directory) {
  int32_t selector = fetch_int();
  string_slot* s = fetch_slot();
  if (selector == -1) {
    char buf[PATH_MAX];
    if (!getcwd(buf, sizeof buf)) buf[0] = 0;
    slot_set_cstr(s, buf);
    return;
  }
  std::string path;
  if (paths::resolve_path(text_of(slot_body(s)), name_case::upper, &path) != paths::ST_OK || path.empty() ||
      chdir(path.c_str()) != 0)
    raise_error(ERR_NO_SUCH_FILE);
}

BIF(136, os_rename) {
  std::string a = text_of(fetch_str());
  std::string b = text_of(fetch_str());
  num_cell* r_status = fetch_num();
  num_set_int(r_status, rename_program_paths(a, b, name_case::upper));
}

BIF(482, os_lock) {
  int32_t fd = fetch_int();
  int32_t offset = fetch_int();
  int32_t length = fetch_int();
  int32_t unlock = fetch_int();
  num_cell* r = fetch_num();
  if (!program_fd(fd)) { num_set_int(r, LOCK_NO_FILE); return; }
  num_set_int(r, lock_range_of(fd, (uint32_t)offset, (uint32_t)length, unlock != 0));
}

// ---------------------------------------------------------------- SYSTEM

namespace {

// Pattern matching of listings: "*" any run, "?" one character, without regard
// to case; a pattern ending in ".*" also matches names without a dot.
bool wild_match(const char* p, const char* s) {
  for (;; p++, s++) {
    if (*p == '*') {
      while (*p == '*') p++;
      if (!*p) return true;
      for (; *s; s++)
        if (wild_match(p, s)) return true;
      return false;
    }
    if (!*p) return !*s;
    if (!*s) return false;
    if (*p != '?' && tolower((unsigned char)*p) != tolower((unsigned char)*s)) return false;
  }
}

bool name_matches(const std::string& pattern, const std::string& name) {
  if (pattern.empty()) return false;
  if (wild_match(pattern.c_str(), name.c_str())) return true;
  if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 &&
      name.find('.') == std::string::npos)
    return wild_match(pattern.substr(0, pattern.size() - 2).c_str(), name.c_str());
  return false;
}

// Calendar text of t: "Www Mmm dd hh:mm:ss yyyy" (24 characters), local time.
std::string calendar_text(time_t t) {
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct tm tm;
  if (!localtime_r(&t, &tm)) memset(&tm, 0, sizeof tm);
  char buf[64];
  snprintf(buf, sizeof buf, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", days[tm.tm_wday % 7], months[tm.tm_mon % 12],
           tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
  return buf;
}

struct list_entry {
  std::string name;
  int tag;  // 1: added as a subdirectory
};

bool entry_before(const list_entry& a, const list_entry& b) {
  int c = paths::compare_nocase(a.name, b.name);
  return c != 0 ? c < 0 : a.name < b.name;
}

// The listing of options 2 and 4: names into *names, detail lines into *details.
void directory_listing(const std::string& a, bool add_subdirs, std::string* names, std::string* details) {
  std::string pattern = a.c_str();
  if (a.empty()) pattern = add_subdirs ? "" : "*.*";
  std::string dir;  // the directory listed, "" for the current one
  size_t k = pattern.find_last_of("/\\");
  if (k != std::string::npos) {
    std::string given = pattern.substr(0, k + 1);
    pattern = pattern.substr(k + 1);
    if (paths::resolve_path(given, name_case::keep, &dir) != paths::ST_OK) return;
  }
  auto full = [&](const std::string& name) {
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
  };
  auto is_dir = [&](const std::string& name) {
    struct stat st;
    return stat(full(name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  };

  std::vector<std::string> all;
  if (DIR* d = opendir(dir.empty() ? "." : dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") all.push_back(n);
    }
    closedir(d);
  }
  std::vector<list_entry> list;
  for (const std::string& n : all)
    if (name_matches(pattern, n)) list.push_back({n, 0});
  if (add_subdirs) {
    for (const std::string& n : all) {
      if (!is_dir(n)) continue;
      bool present = std::any_of(list.begin(), list.end(), [&](const list_entry& e) { return e.name == n; });
      if (!present) list.push_back({n, 1});
    }
  }
  std::sort(list.begin(), list.end(), entry_before);

  for (const list_entry& e : list) {
    struct stat st;
    std::string p = full(e.name);
    if (stat(p.c_str(), &st) != 0 && lstat(p.c_str(), &st) != 0) raise_error(ERR_NO_STAT);
    bool d = S_ISDIR(st.st_mode);
    char kind = d ? (e.tag == 1 ? 'D' : 'd') : '-';
    long size = d ? 0 : (long)st.st_size;
    char head[64];
    snprintf(head, sizeof head, "%cr%c%c%10ld  ", kind, (st.st_mode & S_IWUSR) ? 'w' : '-', '-', size);
    *names += e.name;
    *names += "\r\n";
    *details += head;
    *details += calendar_text(st.st_mtime);
    *details += "  ";
    *details += e.name;
    *details += "\r\n";
  }
}

// Decimal value of the digits at the start of s (stops at the first non-digit).
long leading_decimal(const std::string& s) {
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    v = v * 10 + (c - '0');
    if (v > 100000000) break;
  }
  return v;
}

bool leap_year(long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(long y, long m) {
  static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap_year(y) ? 29 : d[m - 1];
}

// Sets the clock's local date (keep_time) or time of day. Returns 0 or the
// platform error number of the refusal.
int set_clock(long y, long mo, long d, long h, long mi, long s, bool set_date) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  time_t t = now.tv_sec;
  struct tm tm;
  localtime_r(&t, &tm);
  if (set_date) {
    if (y < 1970 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo)) return EINVAL;
    tm.tm_year = (int)(y - 1900);
    tm.tm_mon = (int)(mo - 1);
    tm.tm_mday = (int)d;
  } else {
    if (h > 23 || mi > 59 || s > 59) return EINVAL;
    tm.tm_hour = (int)h;
    tm.tm_min = (int)mi;
    tm.tm_sec = (int)s;
    now.tv_nsec = 0;
  }
  tm.tm_isdst = -1;
  time_t nt = mktime(&tm);
  if (nt == (time_t)-1) return EINVAL;
  struct timespec ts{nt, now.tv_nsec};
  return clock_settime(CLOCK_REALTIME, &ts) == 0 ? 0 : errno;
}

void pack_double(double d, uint8_t out[8]) {
  uint64_t bits;
  memcpy(&bits, &d, 8);
  for (int i = 0; i < 8; i++) out[i] = (uint8_t)(bits >> (56 - 8 * i));
}

[[noreturn]] void raise_status(int status) { raise_error(9000 + status); }

// A SYSTEM path on the host; a path too long for the host raises 9003.
std::string system_path(const std::string& text) {
  std::string p;
  if (paths::resolve_path(text, name_case::keep, &p) != paths::ST_OK) raise_status(paths::ST_NO_FILE);
  return p;
}

}  // namespace

BIF(507, bif_system) {
  int32_t option = fetch_int();
  string_slot* A = fetch_slot();
  string_slot* B = fetch_slot();
  string_slot* C = fetch_slot();
  std::string a = text_of(slot_body(A));
  if (option < 0 || option > 11) raise_error(ERR_SYSTEM_OPTION);

  switch (option) {
    case 0: {
      char buf[PATH_MAX];
      if (!getcwd(buf, sizeof buf)) raise_error(ERR_NO_CURRENT_DIRECTORY);
      slot_set_cstr(A, buf);
      break;
    }
    case 1:
      if (!a.empty()) {
        std::string p;
        if (paths::resolve_path(a, name_case::keep, &p) != paths::ST_OK || chdir(p.c_str()) != 0)
          raise_error(ERR_BAD_DIRECTORY);
      }
      break;
    case 2:
    case 4: {
      std::string names, details;
      directory_listing(a, option == 2, &names, &details);
      if ((int64_t)names.size() > B->maxlen || (int64_t)details.size() > C->maxlen)
        raise_error(ERR_STRING_TOO_LONG);
      slot_set_bytes(B, names.data(), (int32_t)names.size());
      slot_set_bytes(C, details.data(), (int32_t)details.size());
      break;
    }
    case 3: {
      std::string p = system_path(a);
      if (mkdir(p.c_str(), 0777) != 0) {
        if (errno == EACCES) raise_status(paths::ST_NO_FILE);
        if (errno == ENOTEMPTY) raise_status(paths::ST_PROTECTED);
        raise_status(paths::ST_TROUBLE);
      }
      break;
    }
    case 5: {
      std::string b = text_of(slot_body(B));
      int status = b.empty() ? paths::ST_TROUBLE : rename_program_paths(a, b, name_case::keep);
      if (status != paths::ST_OK) raise_status(status);
      break;
    }
    case 6: {
      std::string p = system_path(a);
      if (rmdir(p.c_str()) != 0) {
        if (errno == ENOENT) raise_status(paths::ST_NO_FILE);
        if (errno == ENOTEMPTY || errno == EEXIST) raise_status(paths::ST_PROTECTED);
        raise_status(paths::ST_TROUBLE);
      }
      break;
    }
    case 7: {
      std::string p = system_path(a);
      if (unlink(p.c_str()) != 0) {
        if (errno == EACCES) raise_status(paths::ST_PROTECTED);
        if (errno == ENOENT) raise_status(paths::ST_NO_FILE);
        raise_status(paths::ST_TROUBLE);
      }
      break;
    }
    case 8: {
      struct statvfs fs;
      if (statvfs(".", &fs) != 0) raise_status(paths::ST_NO_FILE);
      double total = (double)fs.f_frsize * (double)fs.f_blocks;
      double avail = (double)fs.f_frsize * (double)fs.f_bavail;
      uint8_t used_b[8], free_b[8];
      pack_double(total - avail, used_b);
      pack_double(avail, free_b);
      slot_set_bytes(A, used_b, 8);
      slot_set_bytes(B, free_b, 8);
      break;
    }
    case 9: {
      if (a.size() != 8) raise_error(ERR_ARGUMENT);
      int e = set_clock(leading_decimal(a.substr(0, 4)), leading_decimal(a.substr(4, 2)),
                        leading_decimal(a.substr(6, 2)), 0, 0, 0, true);
      if (e) tk::debug_printf("set date failed: %d", e);
      break;
    }
    case 10: {
      if (a.size() != 8) raise_error(ERR_ARGUMENT);
      int e = set_clock(0, 0, 0, leading_decimal(a.substr(0, 2)), leading_decimal(a.substr(3, 2)),
                        leading_decimal(a.substr(6, 2)), false);
      if (e) tk::debug_printf("set time failed: %d", e);
      break;
    }
    case 11: {
      std::string c = text_of(slot_body(C));
      long n = strtol(a.c_str(), nullptr, 10);
      if (n < 0) n = 0;
      if (n > MAXLEN_NONE) raise_error(ERR_STRING_TOO_LONG);
      string_body* r = slot_fresh(B, (int32_t)n);
      memset(r->text, c.empty() ? 0 : (unsigned char)c[0], (size_t)n);
      r->len = (int32_t)n;
      break;
    }
  }
}
