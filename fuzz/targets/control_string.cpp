// Control strings (slot 437): the command and its argument, separated by the input's
// first newline. The window commands start the window system on first need; it stays
// (they change only titles and read window numbers).
#include "builtins/control_string.h"
#include "fuzz/targets/support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::start_toolkit();
  std::string in((const char*)data, size);
  size_t nl = in.find('\n');
  std::string cmd = in.substr(0, nl), arg = nl == std::string::npos ? "" : in.substr(nl + 1);
  int32_t number = 0;
  try {
    control_string(cmd, arg, nullptr, &number);
  } catch (const fuzz::raised&) {
  }
  return 0;
}
