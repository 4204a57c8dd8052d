// Path names as programs give them, mapped onto the host file system.
#include "vm/paths.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

#include "vm/text.h"

namespace paths {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

bool is_sep(char c) { return c == '/' || c == '\\'; }

// The entry of directory dir named like name without regard to case, or "" when none.
std::string find_nocase(const std::string& dir, const std::string& name) {
  // An empty directory part stands for a relative path's first component, so the current directory
  // is searched.
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return "";
  std::string want_upper = upper_text(name), best;
  bool best_is_upper = false;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    // compare_nocase works byte by byte, so only names of the same length can match. Checking the
    // length first skips the call for most entries.
    if (n.size() != name.size() || compare_nocase(n, name) != 0) continue;
    bool is_upper = n == want_upper;
    // The upper-case spelling wins, and ties go to the smallest name in byte order. For example,
    // with "Data.txt" wanted, the entries "data.txt" and "DATA.TXT" give "DATA.TXT", while
    // "data.txt" and "Data.txt" give "Data.txt", because 'D' is below 'd'.
    if (best.empty() || (is_upper && !best_is_upper) || (is_upper == best_is_upper && n < best)) {
      best = n;
      best_is_upper = is_upper;
    }
  }
  closedir(d);
  return best;
}

}  // namespace

int errno_status(int err) {
  switch (err) {
    case EPERM: case EACCES: case EISDIR: case EROFS: return ST_PROTECTED;
    case ENOENT: case ENODEV: case ENOTDIR: return ST_NO_FILE;
    case EEXIST: return ST_EXISTS;
    case ENOSPC: return ST_DISK_FULL;
    default: return ST_TROUBLE;
  }
}

// When one string is a prefix of the other, the shorter sorts first: "ab" against "ABC" gives -1.
int compare_nocase(const std::string& a, const std::string& b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; i++) {
    unsigned char x = (unsigned char)lower(a[i]), y = (unsigned char)lower(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

std::string form_new_name(const std::string& name, name_case rule) {
  return rule == name_case::upper ? upper_text(name) : name;
}

void split_last(const std::string& path, std::string* dir, std::string* last) {
  size_t k = path.find_last_of('/');
  if (k == std::string::npos) {
    dir->clear();
    *last = path;
  } else {
    *dir = k == 0 ? "/" : path.substr(0, k);
    *last = path.substr(k + 1);
  }
}

int resolve_path(const char* text, size_t len, name_case rule, std::string* out) {
  // Bytes after the first zero are ignored, and the length checks apply to what remains.
  const void* nul = memchr(text, 0, len);
  if (nul) len = (size_t)((const char*)nul - text);
  out->clear();
  if (len >= PATH_MAX) return ST_NO_FILE;
  if (len == 0) return ST_OK;

  std::string path;            // the result so far
  // Once a component is missing, nothing below it can exist. Every later component is then formed
  // by the rule without touching the disk.
  bool on_disk = true;         // every component so far names an existing entry
  size_t i = 0;
  if (is_sep(text[0])) {
    path = "/";
    while (i < len && is_sep(text[i])) i++;
  }
  while (i < len) {
    size_t j = i;
    while (j < len && !is_sep(text[j])) j++;
    std::string comp(text + i, j - i);
    while (j < len && is_sep(text[j])) j++;
    i = j;
    if (comp.size() > NAME_MAX) return ST_NO_FILE;

    std::string name;
    // "." and ".." are kept as given and do not change on_disk.
    if (comp == "." || comp == "..") {
      name = comp;
    } else if (on_disk) {
      std::string exact = path.empty() ? comp : (path == "/" ? "/" + comp : path + "/" + comp);
      struct stat st;
      // lstat is used, so a symbolic link counts as present even when its target is missing.
      if (lstat(exact.c_str(), &st) == 0) {
        name = comp;
      } else {
        name = find_nocase(path, comp);
        if (name.empty()) {
          name = form_new_name(comp, rule);
          on_disk = false;
        }
      }
    } else {
      name = form_new_name(comp, rule);
    }
    // Separators are rebuilt as single '/', so "a\\\\b" becomes "a/b".
    if (!path.empty() && path != "/") path += '/';
    path += name;
    // A trailing separator names a directory: keep it.
    if (i == len && is_sep(text[len - 1])) path += '/';
  }
  // Joining the components can reach the limit even when the input text was shorter, so the length
  // is checked again.
  if (path.size() >= PATH_MAX) return ST_NO_FILE;
  *out = path;
  return ST_OK;
}

}  // namespace paths
