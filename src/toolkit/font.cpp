// Toolkit backend: fonts, text metrics and the byte <-> character conversion of text
// (Windows-1252).
#include "toolkit/tk_internal.h"

#include <QFontDatabase>
#include <QFontMetrics>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace tk {

struct font_t {
  // Only the description is stored. A Qt font is built from it when the font is selected or
  // measured.
  detail::font_desc d;
};

namespace detail {

namespace {

// Windows-1252 characters 0x80..0x9F (0 where the code page has none).
const char16_t cp1252_high[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

std::string lower(std::string s) {
  // The cast to unsigned char keeps tolower defined for bytes above 0x7F.
  for (char& c : s) c = (char)tolower((unsigned char)c);
  return s;
}

// Common names map to one of three Liberation families, and an empty name gives the sans family.
// Any other name is passed on unchanged, decoded with the local 8-bit codec.
QString installed_family(const std::string& family) {
  std::string f = lower(family);
  if (f == "courier new" || f == "courier" || f == "fixed" || f == "fixedsys" ||
      f == "terminal" || f == "lucida console" || f == "monospace" || f == "modern")
    return "Liberation Mono";
  if (f == "system" || f == "helvetica" || f == "arial" || f == "ms sans serif" ||
      f == "ms shell dlg" || f == "swiss" || f == "sans serif" || f == "sans" || f.empty())
    return "Liberation Sans";
  if (f == "times" || f == "times new roman" || f == "tms rmn" || f == "roman" || f == "serif")
    return "Liberation Serif";
  return QString::fromLocal8Bit(family.c_str());
}

}  // namespace

QFont make_qfont(const font_desc& d) {
  QFont f(installed_family(d.family));
  int points = d.size > 0 ? d.size : 10;
  // Sizes of 0 and below become 10 points. Points become pixels at 96 per 72: 10 points gives 13
  // px and 12 points gives 16 px. Antialiasing is off, which matches the drawing code.
  f.setPixelSize(std::max(1, (int)std::lround(points * 96.0 / 72.0)));
  f.setBold(d.style & FS_BOLD);
  f.setItalic(d.style & FS_ITALIC);
  f.setUnderline(d.style & FS_UNDERLINE);
  f.setStrikeOut(d.style & FS_STRIKEOUT);
  f.setStyleStrategy(QFont::NoAntialias);
  f.setHintingPreference(QFont::PreferFullHinting);
  return f;
}

QString text_from_bytes(const char* text, int len) {
  if (!text) return QString();
  // A negative length means the text ends at its zero byte.
  if (len < 0) len = (int)strlen(text);
  // Latin-1 and Windows-1252 differ only in 0x80-0x9F; large texts rarely hold those.
  QString s = QString::fromLatin1(text, len);
  char16_t* d = nullptr;
  for (int i = 0; i < len; ++i) {
    unsigned char b = (unsigned char)text[i];
    if (b < 0x80 || b >= 0xA0 || !cp1252_high[b - 0x80]) continue;
    // The string's buffer is only fetched once a byte needs replacing. Latin-1 gives one character
    // per byte, so index i is the byte's own character. Bytes whose table entry is 0 stay Latin-1
    // control characters.
    if (!d) d = reinterpret_cast<char16_t*>(s.data());
    d[i] = cp1252_high[b - 0x80];
  }
  return s;
}

int32_t char_code_of(QChar c) {
  char16_t u = c.unicode();
  // ASCII and 0xA0..0xFF map to themselves. Other characters are looked up in the table, for
  // example U+20AC gives 0x80. A character with no entry returns its own code, which is above 0xFF
  // except for unassigned 0x80..0x9F codes, and those map back to the same byte.
  if (u < 0x80 || (u >= 0xA0 && u < 0x100)) return u;
  for (int i = 0; i < 32; ++i)
    if (cp1252_high[i] == u) return 0x80 + i;
  return u;
}

std::string bytes_from_text(const QString& s) {
  std::string out;
  out.reserve((size_t)s.size());
  for (QChar c : s) {
    int32_t code = char_code_of(c);
    // Characters without a Windows-1252 byte become '?'.
    out.push_back(code < 256 ? (char)code : '?');
  }
  return out;
}

const font_desc& font_desc_of(font f) { return f->d; }

}  // namespace detail

using namespace detail;

std::string text_to_utf8(const char* text, int len) {
  return text_from_bytes(text, len).toUtf8().toStdString();
}

bool text_from_utf8(const std::string& utf8, std::string* out) {
  QString s = QString::fromUtf8(utf8.data(), (qsizetype)utf8.size());
  // The text is accepted only if it converts back to the same bytes. Any character outside
  // Windows-1252 fails, and out then holds the bytes converted before it.
  if (s.toUtf8() != QByteArray(utf8.data(), (qsizetype)utf8.size())) return false;   // not UTF-8
  out->clear();
  for (QChar c : s) {
    int32_t code = char_code_of(c);
    if (code > 0xFF) return false;
    out->push_back((char)code);
  }
  return true;
}

// The caller owns the font and releases it with font_destroy. The description starts
// default-constructed.
font font_create() { return new font_t; }
void font_destroy(font f) { delete f; }

void font_set_family(font f, const char* family) {
  if (f) f->d.family = family ? family : "";
}
void font_set_size(font f, int32_t points) {
  if (f) f->d.size = points;
}
void font_set_style(font f, uint32_t style) {
  if (f) f->d.style = style;
}
std::string font_get_family(font f) { return f ? f->d.family : std::string(); }
int32_t font_get_size(font f) { return f ? f->d.size : 0; }
uint32_t font_get_style(font f) { return f ? f->d.style : 0; }

void font_map(font f, win w) {
  // Only a null font is reported; the window is not used.
  if (!f) report_error("font_map", "no font");
  (void)w;
}

void font_select(win w, font f) {
  window_obj* o = find(w);
  if (!o || !f) return;
  // The description is copied, so later changes to f reach the window only when f is selected
  // again.
  o->fdesc = f->d;
  o->qfont = make_qfont(o->fdesc);
}

void font_get_metrics(win w, int* leading, int* ascent, int* descent) {
  window_obj* o = find(w);
  // An unknown window measures the default description. Null output pointers are skipped, and a
  // negative leading is reported as 0.
  QFontMetrics fm(o ? o->qfont : make_qfont(font_desc{}));
  if (leading) *leading = std::max(0, fm.leading());
  if (ascent) *ascent = fm.ascent();
  if (descent) *descent = fm.descent();
}

int font_get_text_width(win w, const char* text, int len) {
  window_obj* o = find(w);
  QFontMetrics fm(o ? o->qfont : make_qfont(font_desc{}));
  return fm.horizontalAdvance(text_from_bytes(text, len));
}

int font_text_width(font f, const char* text, int len) {
  // A font is built from the description on every call; a null font measures the default
  // description.
  QFontMetrics fm(make_qfont(f ? font_desc_of(f) : font_desc{}));
  return fm.horizontalAdvance(text_from_bytes(text, len));
}

std::vector<std::string> font_get_families(win) {
  std::vector<std::string> out;
  for (const QString& f : QFontDatabase::families()) out.push_back(f.toStdString());
  // Sorting first lets unique() drop every duplicate family name. The window argument is not used.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace tk
