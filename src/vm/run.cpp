// The run: fatal reports and program end.
#include "vm/run.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include <cstring>
#include <string>
#include <unistd.h>

start_state START;
void (*program_end_hook)(int32_t status) = nullptr;

// ---------------------------------------------------------------- fatal reports

interface_hooks UI;

namespace {

// Writes text as one line on standard error (its own final newline kept, none added),
// after what the program wrote to standard output.
void stderr_line(const char* text) {
  fflush(stdout);
  std::string line = text ? text : "";
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  for (size_t at = 0; at < line.size();) {
    ssize_t n = write(2, line.data() + at, line.size() - at);
    if (n <= 0) break;
    at += (size_t)n;
  }
}

// Loads the interface library when a message must reach a display.
bool interface_for_messages() {
  if (!UI.note && display_expected() && UI.load) UI.load();
  return UI.note != nullptr;
}

}  // namespace

bool display_expected() {
  const char* p = getenv("QT_QPA_PLATFORM");
  if (p && *p) {
    // the first platform tried; its arguments follow a colon
    std::string first(p, strcspn(p, ";:"));
    return first != "offscreen" && first != "minimal";
  }
  const char* x = getenv("DISPLAY");
  const char* w = getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

void show_note(const char* text) {
  if (interface_for_messages()) UI.note(text);
  else stderr_line(text);
}

void fatal_report(const char* text) {
  if (interface_for_messages() && UI.fatal_exit) UI.fatal_exit(text);
  stderr_line(text);
  exit(1);
}

void fatal_reportf(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  fatal_report(buf);
}

// ---------------------------------------------------------------- program end

void program_end(int32_t status) {
  if (program_end_hook) program_end_hook(status);
  fflush(stdout);
  exit(0);
}
