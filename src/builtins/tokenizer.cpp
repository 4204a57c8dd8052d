// Source-line tokenizer for the image's compiler: slot 97 starts the scan of a line and
// reads its leading line number, slot 98 delivers one token per call into the three
// places that slot 97 captured (kind, text, position).
#include "builtins/tokenizer.h"

#include <cctype>
#include <string>

#include "vm/text.h"
#include "vm/bif.h"
#include "vm/error.h"
#include "vm/machine.h"

namespace {

// Character classes; a one-character token's kind is its class.
enum : uint8_t {
  C_EQ = 1, C_GT = 2, C_LT = 4,
  C_BLANK = 22, C_OTHER = 23, C_BANG = 24, C_LETTER = 25, C_NUMBER = 26, C_QUOTE = 27,
};

// Token kinds beyond the one-character ones.
enum : int32_t {
  K_NAME = 23, K_STRING_NAME = 24, K_INTEGER = 25, K_DECIMAL = 26, K_STRING = 27,
  K_END = TOKEN_END, K_STRAY = 29, K_BAD_NUMBER = 30, K_UNCLOSED = 31,
};

struct class_table {
  uint8_t c[256];
  constexpr class_table() : c() {
    for (int i = 0; i < 256; i++) c[i] = C_OTHER;
    c['='] = C_EQ; c['>'] = C_GT; c['<'] = C_LT;
    c['&'] = 7; c['^'] = 8; c['+'] = 9; c['-'] = 10; c['*'] = 11; c['/'] = 12;
    c['('] = 13; c['['] = 13; c[')'] = 14; c[']'] = 14;
    c['#'] = 15; c[','] = 16; c[';'] = 17; c[':'] = 18; c['?'] = 19; c['{'] = 20; c['}'] = 21;
    c['\t'] = C_BLANK; c[' '] = C_BLANK;
    c['!'] = C_BANG;
    for (int i = 'A'; i <= 'Z'; i++) c[i] = C_LETTER;
    for (int i = 'a'; i <= 'z'; i++) c[i] = C_LETTER;
    c['.'] = C_NUMBER;
    for (int i = '0'; i <= '9'; i++) c[i] = C_NUMBER;
    c['"'] = C_QUOTE;
  }
};
constexpr class_table CLASS;

inline bool is_digit(uint8_t c) { return isdigit(c) != 0; }
inline bool is_letter(uint8_t c) { return isalpha(c) != 0; }

// The scan in progress. The line's text is copied, so later changes to the program's
// variable (or its release) do not disturb the scan.
struct scanner_state {
  std::string line;
  size_t pos = 0;                 // read position (0-based)
  maddr kind_place = 0, text_place = 0, pos_place = 0;
} S;

}  // namespace

int32_t tokenizer_start(const std::string& line) {
  S.line = line;
  S.pos = 0;
  int32_t t = 0;
  bool digits = false;
  while (S.pos < S.line.size()) {
    uint8_t c = (uint8_t)S.line[S.pos];
    if (is_digit(c)) {
      S.pos++;
      digits = true;
      t = 10 * t + (c - '0');
      if (t > 999999) { t = 0; break; }
      continue;
    }
    if (!digits) t = -1;
    else if (is_letter(c)) t = 0;
    break;
  }
  if (S.line.empty()) t = -1;
  return t;
}

// Slot 97: str line, num kind place, str text place, num position place, num result.
BIF(97, bif_scan_line) {
  string_body* line = fetch_str();
  std::string text = text_of(line);
  S.kind_place = fetch_num_addr();
  S.text_place = fetch_slot_addr();
  S.pos_place = fetch_num_addr();
  num_cell* result = fetch_num();
  num_set_int(result, tokenizer_start(text));
}

token tokenizer_next() {
  const std::string& L = S.line;
  const size_t n = L.size();
  size_t p = S.pos;
  while (p < n && CLASS.c[(uint8_t)L[p]] == C_BLANK) p++;
  const size_t start = p;
  int32_t kind;
  size_t text_from = start, text_len = 0;
  bool lower = false;
  if (p >= n) {
    kind = K_END;   // the end of the line reads as "!" and is never consumed
  } else {
    uint8_t c = (uint8_t)L[p];
    uint8_t cls = CLASS.c[c];
    p++;
    switch (cls) {
      case C_EQ: case C_GT: case C_LT: {
        kind = cls;
        if (p < n) {
          uint8_t c2 = CLASS.c[(uint8_t)L[p]];
          if ((c2 == C_EQ || c2 == C_GT || c2 == C_LT) && c2 != cls) { kind = cls | c2; p++; }
        }
        break;
      }
      case C_OTHER:
        kind = K_STRAY;
        break;
      case C_BANG:
        kind = K_END;   // a comment: the "!" stays, so every later call ends here too
        p = start;
        break;
      case C_LETTER: {
        while (p < n && (is_letter((uint8_t)L[p]) || is_digit((uint8_t)L[p]) || L[p] == '_')) p++;
        kind = K_NAME;
        if (p < n && L[p] == '$') { p++; kind = K_STRING_NAME; }
        text_len = p - start;
        lower = true;
        break;
      }
      case C_NUMBER: {
        bool digit = is_digit(c), point = c == '.', exponent = false, bad = false;
        while (p < n) {
          uint8_t b = (uint8_t)L[p];
          if (is_digit(b)) { digit = true; p++; continue; }
          if (b == '.') {
            p++;
            if (point || exponent) { bad = true; break; }
            point = true;
            continue;
          }
          if (!is_letter(b)) break;
          p++;
          if ((b != 'e' && b != 'E') || exponent || !digit) { bad = true; break; }
          exponent = true;
          if (p < n && (L[p] == '+' || L[p] == '-')) p++;
          if (p >= n) { bad = true; break; }
          if (!is_digit((uint8_t)L[p])) { p++; bad = true; break; }
        }
        if (bad || !digit) kind = K_BAD_NUMBER;
        else {
          kind = point || exponent ? K_DECIMAL : K_INTEGER;
          text_len = p - start;
        }
        break;
      }
      case C_QUOTE: {
        kind = K_UNCLOSED;
        while (p < n) {
          if (L[p] != '"') { p++; continue; }
          if (p + 1 < n && L[p + 1] == '"') { p += 2; continue; }
          p++;
          kind = K_STRING;
          text_len = p - start;
          break;
        }
        break;
      }
      default:   // the one-character tokens 7 ... 21
        kind = cls;
        break;
    }
  }
  S.pos = p;
  return token{kind, text_from, text_len, start + 1, lower};
}

// Slot 98: no operands; stores the next token's kind, text and 1-based position.
BIF(98, bif_next_token) {
  const size_t before = S.pos;
  token t = tokenizer_next();
  string_slot* text = SS(S.text_place);
  if ((int64_t)t.length > text->maxlen) {
    S.pos = before;   // the token stays to be read again
    raise_error(ERR_STRING_TOO_LONG);
  }
  num_set_int(NC(S.kind_place), t.kind);
  string_body* b = slot_fresh(text, (int32_t)t.length);
  for (size_t i = 0; i < t.length; i++) {
    uint8_t ch = (uint8_t)S.line[t.from + i];
    b->text[i] = t.lower && ch >= 'A' && ch <= 'Z' ? (uint8_t)(ch + 32) : ch;
  }
  b->len = (int32_t)t.length;
  num_set_int(NC(S.pos_place), (int32_t)t.position);
}
