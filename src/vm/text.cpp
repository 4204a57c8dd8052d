// Text helpers shared by every family of built-ins.
#include "vm/text.h"

#include "vm/value.h"

uint8_t list_delimiter = '|';

std::string text_of(const string_body* b) {
  // A length of zero or below gives an empty string, so a body with a negative length is never
  // read.
  return b->len > 0 ? std::string((const char*)b->text, (size_t)b->len) : std::string();
}

std::string upper_text(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
  return s;
}

std::string lower_text(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return s;
}

std::string printable_text(const std::string& s) {
  static const char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  auto escape = [&](uint8_t c) {
    out += "\\x";
    out += HEX[c >> 4];
    out += HEX[c & 15];
  };
  const size_t n = s.size();
  for (size_t i = 0; i < n;) {
    uint8_t c = (uint8_t)s[i];
    // Printable ASCII (0x20 to 0x7E) is copied as it is; every other byte starts the UTF-8 check
    // below.
    if (c >= 0x20 && c < 0x7f) {
      out += (char)c;
      i++;
      continue;
    }
    // A well-formed UTF-8 sequence of a code point from U+00A0 on stays as it is.
    size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    uint32_t cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    bool ok = len > 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; k++) {
      uint8_t b = (uint8_t)s[i + k];
      ok = (b & 0xC0) == 0x80;
      cp = cp << 6 | (b & 0x3F);
    }
    // Overlong 3- and 4-byte forms, code points past U+10FFFF, surrogates and anything below
    // U+00A0 are refused; for C2 85, cp is 2 << 6 | 5 = 0x85, below 0xA0, so it is escaped.
    ok = ok && cp >= 0xA0 && !(len == 3 && cp < 0x800) && !(len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) &&
         !(cp >= 0xD800 && cp <= 0xDFFF);
    if (ok) {
      out.append(s, i, len);
      i += len;
    } else {
      // Only the lead byte is escaped; each following byte is examined again on its own.
      escape(c);
      i++;
    }
  }
  return out;
}
