// The source-line tokenizer (slots 97 and 98) on one line of program text: every
// token lies inside the line, positions only grow, and the scan reaches the end.
#include <cstdlib>

#include "builtins/tokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line((const char*)data, size);
  tokenizer_start(line);
  size_t last = 0;
  for (size_t calls = 0;; ++calls) {
    token t = tokenizer_next();
    if (t.from + t.length > line.size() || t.position < last || t.position > line.size() + 1) abort();
    last = t.position;
    if (t.kind == TOKEN_END) break;   // the end of the line (or a comment)
    if (calls > line.size()) abort();   // every other token consumes at least one byte
  }
  // The end stays the end.
  if (tokenizer_next().kind != TOKEN_END) abort();
  return 0;
}
