// Console output of the text drawn at cells of the default window.
#include "graphics/console.h"

#include <cstdio>
#include <string>

#include "toolkit/toolkit.h"

bool console_output_on = false;

namespace {

struct console_line {
  bool open = false;        // a line has been started and not ended
  bool broken = false;      // the cells scrolled since: the next text starts a line
  int32_t row = 0, end_column = 0;
};
console_line OUT;

}  // namespace

void console_text(int32_t n, int32_t row, int32_t column, const char* bytes, int32_t len) {
  if (!console_output_on || n != 0 || len <= 0) return;
  bool continues = OUT.open && !OUT.broken && row == OUT.row && column == OUT.end_column;
  if (OUT.open && !continues) fputc('\n', stdout);
  std::string text = tk::text_to_utf8(bytes, len);
  fwrite(text.data(), 1, text.size(), stdout);
  OUT.open = true;
  OUT.broken = false;
  OUT.row = row;
  OUT.end_column = column + len;
}

void console_scroll(int32_t n) {
  if (console_output_on && n == 0) OUT.broken = true;
}

void console_flush() {
  if (console_output_on) fflush(stdout);
}

void console_end() {
  if (!console_output_on || !OUT.open) return;
  fputc('\n', stdout);
  OUT.open = false;
  fflush(stdout);
}
