// The debug printer: one line at a time on standard error, unbuffered. It needs no
// window backend, so the machine has it also before the interface library is loaded.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "toolkit/toolkit.h"

namespace tk {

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
  for (size_t at = 0; at < line.size();) {
    ssize_t w = write(2, line.data() + at, line.size() - at);
    if (w <= 0) break;
    at += (size_t)w;
  }
}

void debug_printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  debug_vprintf(fmt, ap);
  va_end(ap);
}

}  // namespace tk
