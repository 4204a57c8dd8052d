#include "devices/dev_common.h"

#include <cstring>

#include "vm/error.h"
#include "vm/value.h"

namespace dev {

// ---------------------------------------------------------------- errors

void raise_with_text(int32_t code, const std::string& text) {
  if (text.empty()) raise_error(code);
  string_body* b = body_new((int32_t)text.size());
  memcpy(b->text, text.data(), text.size());
  // The raise takes its own reference for the handling frame's record.
  b->refs = 0;
  raise_error_msg(code, b);
}

}  // namespace dev
