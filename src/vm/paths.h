// Path names as programs give them, mapped onto the host file system.
//
// Programs were written for a file system that ignores case, and the file
// primitives name new files in upper case. resolve_path maps a program's path
// onto the disk component by component:
//   - an entry whose name matches exactly is used;
//   - else an entry that matches without regard to (ASCII) case; when several do,
//     the upper-case one, else the first in byte order;
//   - a name found in neither form is formed by the case rule (upper case for the
//     file primitives, as given for SYSTEM and the journal) and so created that way.
// Both "/" and "\" separate components; the text ends at its first zero byte.
// A path or component longer than the host allows is refused with status 3
// rather than cut short.
#pragma once
#include <cstddef>
#include <string>

namespace paths {

enum class name_case { upper, keep };

// Status codes of the file primitives (status s pairs with error 9000 + s).
enum : int {
  ST_OK = 0,
  ST_PROTECTED = 1,
  ST_TROUBLE = 2,
  ST_NO_FILE = 3,
  ST_EXISTS = 4,
  ST_DISK_FULL = 6,
  ST_PRINTER = 101,
};

// Status for a host error number: permission problems 1, missing entries 3,
// existing entries 4, a full disk 6, anything else 2.
int errno_status(int err);

// Maps text (len bytes) to a host path in *out. Returns ST_OK or ST_NO_FILE (too long).
int resolve_path(const char* text, size_t len, name_case rule, std::string* out);
inline int resolve_path(const std::string& text, name_case rule, std::string* out) {
  return resolve_path(text.data(), text.size(), rule, out);
}

// The name a new entry gets from the program's name under rule.
std::string form_new_name(const std::string& name, name_case rule);

// Splits a host path into its directory part ("" for none, "/" for the root) and
// its last component.
void split_last(const std::string& path, std::string* dir, std::string* last);

// ASCII case-insensitive byte comparison (<0, 0, >0).
int compare_nocase(const std::string& a, const std::string& b);

}  // namespace paths
