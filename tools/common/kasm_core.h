// The assembler: Korvin assembly text to a program image.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "kfmt.h"

namespace kasm {

struct Diagnostic {
  int line = 0;
  std::string message;
};

struct Result {
  bool ok = false;
  kfmt::bytes image;
  std::vector<Diagnostic> errors;
  // Source line ranges [first, last] of each routine, by routine index.
  std::vector<std::pair<int, int>> routine_lines;
};

Result assemble(const std::string& source);

// "FILE:LINE: message" lines for the errors of a result.
std::string format_errors(const Result& r, const std::string& file);

}  // namespace kasm
