// The disassembler: a program image back to Korvin assembly text.
#pragma once
#include <string>

#include "kfmt.h"

namespace kdis {

struct Output {
  bool ok = false;
  std::string text;
  std::string error;
};

// Prints an image (any bytes; a wrong magic or version is shown as such) as assembly text that kasm turns back into exactly the
// same bytes. Parts that cannot be shown symbolically are printed at a lower
// level (explicit tables, raw bytes); the result is checked by assembling it.
Output disassemble(const kfmt::bytes& image);

}  // namespace kdis
