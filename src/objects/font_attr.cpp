// The font attributes shared by windows and text edits (see font_attr.h).
#include "objects/font_attr.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "vm/error.h"

namespace {

// Font style words: italic 2, bold 1, underline 16, strikeout 512 ("plain" adds none).
struct style_word { const char* word; int32_t bit; };
// The table order fixes the order of the words in style_text.
const style_word kStyleWords[] = {{"italic", tk::FS_ITALIC}, {"bold", tk::FS_BOLD},
                                  {"underline", tk::FS_UNDERLINE}, {"strikeout", tk::FS_STRIKEOUT}};

// Substring search on the lower-cased text means "Bold Italic" sets both bits; "plain" only makes
// the text valid, so "plain bold" is bold.
int32_t parse_style(std::string s) {
  for (char& ch : s) ch = (char)tolower((unsigned char)ch);
  bool valid = s.find("plain") != std::string::npos;
  int32_t bits = 0;
  for (const style_word& w : kStyleWords)
    if (s.find(w.word) != std::string::npos) { bits |= w.bit; valid = true; }
  if (!valid) raise_error(OE_FONT_STYLE);
  return bits;
}

std::string style_text(int32_t bits) {
  std::string out;
  for (const style_word& w : kStyleWords)
    if (bits & w.bit) out += (out.empty() ? "" : " ") + std::string(w.word);
  // No bits give "plain".
  return out.empty() ? "plain" : out;
}

}  // namespace

void font_attr_set(obj_call& c, font_record& f, int32_t a) {
  switch (a) {
    case FA_NAME: {
      // The family is cut to leave room for the terminator that snprintf writes.
      std::string fam = c.take_str().substr(0, sizeof f.family - 1);
      snprintf(f.family, sizeof f.family, "%s", fam.c_str());
      break;
    }
    case FA_SIZE: {
      int32_t v = c.take_int();
      if (v < 1) raise_error(OE_FONT_SIZE);
      // Sizes above 1000 are stored as 1000.
      f.size = std::min<int32_t>(v, 1000);
      break;
    }
    case FA_STYLE: f.style = parse_style(c.take_str()); break;
    default: break;
  }
}

void font_attr_get(obj_call& c, const font_record& f, int32_t a) {
  switch (a) {
    case FA_NAME: c.give_str(f.family); break;
    case FA_SIZE: c.give_int(f.size); break;
    case FA_STYLE:
      // GET of the style gives two values: the words, then the bits.
      c.give_str(style_text(f.style));
      c.give_int(f.style);
      break;
    default: break;
  }
}
