// Text helpers shared by every family of built-ins.
#include "vm/text.h"

#include "vm/value.h"

uint8_t list_delimiter = '|';

std::string text_of(const string_body* b) {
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
