// The input-script parser on a whole script's text. A refused script's message may
// quote the script: it must never carry a control byte.
#include <cstdlib>

#include "fuzz/targets/support.h"
#include "graphics/input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::start_toolkit();   // key names and texts go through the toolkit's code pages
  std::string error;
  if (!input_script_parse(std::string((const char*)data, size), &error)) {
    for (unsigned char c : error)
      if (c < 0x20 || c == 0x7f) abort();
  }
  return 0;
}
