// The source-line tokenizer behind slots 97 and 98, on host strings: the built-ins
// copy the line in and store each token into the program's variables.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The kind of the end of the line (also given for a "!" comment).
constexpr int32_t TOKEN_END = 28;

// One token: its kind, where its text lies in the line (length 0 for the kinds that
// deliver no text), its 1-based position, and whether its text is delivered in lower
// case (names).
struct token {
  int32_t kind;
  size_t from, length;
  size_t position;
  bool lower;
};

// Starts the scan of a line (copied) and reads its leading line number: -1 when the
// line does not start with a digit, 0 when the number runs into a letter or beyond
// 999999.
int32_t tokenizer_start(const std::string& line);
// The next token of the line being scanned. At the end of the line (or at a "!"
// comment) every call gives the end kind without moving.
token tokenizer_next();
