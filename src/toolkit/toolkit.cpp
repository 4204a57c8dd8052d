// Toolkit backend: application services, dialogs and the debug printer.
#include "toolkit/toolkit.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace tk {

void app_process_pending_events() {}

void debug_vprintf(const char* fmt, va_list ap) {
  char buf[1024];
  va_list cp;
  va_copy(cp, ap);
  int n = vsnprintf(buf, sizeof buf, fmt, cp);
  va_end(cp);
  std::string line;
  if (n >= (int)sizeof buf) {
    line.resize((size_t)n + 1);
    vsnprintf(line.data(), line.size(), fmt, ap);
    line.resize((size_t)n);
  } else if (n > 0) {
    line.assign(buf, (size_t)n);
  }
  line.push_back('\n');
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t w = write(2, p, left);
    if (w <= 0) break;
    p += w;
    left -= (size_t)w;
  }
}

void debug_printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  debug_vprintf(fmt, ap);
  va_end(ap);
}

void dm_post_note(const char* text) {
  fputs(text, stderr);
  fputc('\n', stderr);
  fflush(stderr);
}

void dm_post_fatal_exit(const char* text) {
  fflush(stdout);
  fputs(text, stderr);
  fputc('\n', stderr);
  fflush(stderr);
  exit(1);
}

}  // namespace tk
