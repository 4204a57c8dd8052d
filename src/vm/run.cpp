// The run: fatal reports and program end.
#include "vm/run.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "toolkit/toolkit.h"

start_state START;
void (*program_end_hook)(int32_t status) = nullptr;

// ---------------------------------------------------------------- fatal reports

void fatal_report(const char* text) { tk::dlg_fatal_exit(text); }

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
