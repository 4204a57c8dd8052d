/*
 * Assembles a text source into a byte image in stages that Assembler::run drives in order. parse
 * turns lines into routines, shared areas and top-level settings, collecting each failing line as
 * a Diagnostic instead of stopping. layout_frame gives variables their displacements and frame
 * header bytes, and build_instr turns instructions into parts while filling per-routine descriptor
 * and call tables, the shared constant area (Consts) and the string pool (Strings). finish_tables
 * adds escape descriptors, layout repeats until jump widths settle, and emit writes each routine.
 * run then joins the image header, built-in table, pool, constants, string table, routine offsets
 * and routine bytes, skipping later stages once any error is recorded.
 */
#include "kasm_core.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

namespace kasm {
using namespace kfmt;

namespace {

// Thrown by fail for one bad line or item. Every stage catches it and records a Diagnostic, so
// assembly goes on with the next line or item.
struct AsmError {
  int line;
  std::string msg;
};
[[noreturn]] void fail(int line, const std::string& m) { throw AsmError{line, m}; }

// ---------------------------------------------------------------- text helpers

std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && isspace((unsigned char)s[a])) a++;
  while (b > a && isspace((unsigned char)s[b - 1])) b--;
  return s.substr(a, b - a);
}
std::string upper(std::string s) {
  for (auto& c : s) c = (char)toupper((unsigned char)c);
  return s;
}
std::string lower(std::string s) {
  for (auto& c : s) c = (char)tolower((unsigned char)c);
  return s;
}
bool ident_start(char c) { return isalpha((unsigned char)c) || c == '_'; }
// '$' may appear after the first character of a name but cannot start one.
bool ident_char(char c) { return isalnum((unsigned char)c) || c == '_' || c == '$'; }
bool is_ident(const std::string& s) {
  if (s.empty() || !ident_start(s[0])) return false;
  for (char c : s)
    if (!ident_char(c)) return false;
  return true;
}

// Removes a ';' comment (outside string literals).
std::string strip_comment(const std::string& s) {
  bool q = false;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (q) {
      // A backslash inside a string skips the next character, so an escaped quote does not end the
      // literal and a later ';' stays in the text.
      if (c == '\\') i++;
      else if (c == '"') q = false;
    } else if (c == '"') {
      q = true;
    } else if (c == ';') {
      return s.substr(0, i);
    }
  }
  return s;
}

// Splits at commas outside quotes, parentheses and brackets.
std::vector<std::string> split_commas(const std::string& s, int line) {
  // Parentheses and brackets share one depth counter, so commas inside either stay in the current
  // piece.
  std::vector<std::string> out;
  std::string cur;
  int depth = 0;
  bool q = false;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (q) {
      cur += c;
      if (c == '\\' && i + 1 < s.size()) cur += s[++i];
      else if (c == '"') q = false;
      continue;
    }
    if (c == '"') q = true;
    if (c == '(' || c == '[') depth++;
    if (c == ')' || c == ']') depth--;
    if (c == ',' && depth == 0) {
      out.push_back(trim(cur));
      cur.clear();
      continue;
    }
    cur += c;
  }
  if (q) fail(line, "unterminated string");
  if (depth != 0) fail(line, "unbalanced parentheses");
  cur = trim(cur);
  // An all-blank input gives no operands. Otherwise the last piece is kept even when empty, so the
  // check below rejects a trailing comma such as "a," as an empty operand.
  if (!cur.empty() || !out.empty()) out.push_back(cur);
  for (auto& o : out)
    if (o.empty()) fail(line, "empty operand");
  return out;
}

// Splits at white space outside quotes.
std::vector<std::string> split_words(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  bool q = false;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (q) {
      cur += c;
      if (c == '\\' && i + 1 < s.size()) cur += s[++i];
      else if (c == '"') q = false;
      continue;
    }
    // Quoted spans keep their spaces, so a string literal containing blanks remains one word.
    if (c == '"') q = true;
    if (isspace((unsigned char)c)) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
      continue;
    }
    cur += c;
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = (char)tolower((unsigned char)c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string parse_string(const std::string& s, int line) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') fail(line, "expected a string literal: " + s);
  std::string out;
  for (size_t i = 1; i + 1 < s.size(); i++) {
    char c = s[i];
    // An unescaped quote before the closing one is rejected, so text like "a"b" is not taken as
    // one literal.
    if (c == '"') fail(line, "bad string literal: " + s);
    if (c != '\\') { out += c; continue; }
    // i is at the backslash, so the escape letter must sit before the closing quote. A backslash
    // just before the final quote fails here.
    if (i + 2 >= s.size()) fail(line, "bad escape in string literal");
    char e = s[++i];
    switch (e) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '0': out += '\0'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 'x': {
        // i is at the 'x', so both hex digits must lie before the closing quote: i + 2 has to stay
        // below s.size() - 1.
        if (i + 2 >= s.size() - 1 || hexval(s[i + 1]) < 0 || hexval(s[i + 2]) < 0)
          fail(line, "bad \\x escape in string literal");
        out += (char)(hexval(s[i + 1]) * 16 + hexval(s[i + 2]));
        i += 2;
        break;
      }
      default: fail(line, std::string("unknown escape \\") + e);
    }
  }
  return out;
}

// Accepts an optional sign followed by decimal digits or 0x and hex digits. The magnitude is
// checked after every digit against 0xFFFFFFFFFFFF, so acc never overflows and negation always
// fits int64. "0x" with no digits takes the decimal path and fails on the 'x'.
bool parse_int(const std::string& s0, int64_t& v) {
  std::string s = trim(s0);
  if (s.empty()) return false;
  bool neg = false;
  size_t i = 0;
  if (s[0] == '+' || s[0] == '-') { neg = s[0] == '-'; i = 1; }
  if (i >= s.size()) return false;
  uint64_t acc = 0;
  if (s.size() > i + 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    i += 2;
    for (; i < s.size(); i++) {
      int h = hexval(s[i]);
      if (h < 0) return false;
      acc = acc * 16 + h;
      if (acc > 0xFFFFFFFFFFFFull) return false;
    }
  } else {
    for (; i < s.size(); i++) {
      if (!isdigit((unsigned char)s[i])) return false;
      acc = acc * 10 + (s[i] - '0');
      if (acc > 0xFFFFFFFFFFFFull) return false;
    }
  }
  v = neg ? -(int64_t)acc : (int64_t)acc;
  return true;
}

int64_t need_int(const std::string& s, int line, const std::string& what, int64_t lo, int64_t hi) {
  int64_t v;
  if (!parse_int(s, v)) fail(line, "expected a number for " + what + ": '" + s + "'");
  if (v < lo || v > hi)
    fail(line, what + " " + std::to_string(v) + " out of range " + std::to_string(lo) + " … " +
                   std::to_string(hi));
  return v;
}

// Value of a numeric constant text (without '#'): tagged integer or double bits.
bool const_bits(const std::string& s0, uint64_t& bits) {
  std::string s = trim(s0);
  if (s.size() > 2 && (s[0] == 'x' || s[0] == 'X') && s[1] == ':') {
    uint64_t acc = 0;
    if (s.size() - 2 > 16) return false;
    for (size_t i = 2; i < s.size(); i++) {
      int h = hexval(s[i]);
      if (h < 0) return false;
      acc = acc * 16 + h;
    }
    bits = acc;
    return true;
  }
  int64_t iv;
  if (parse_int(s, iv)) {
    if (iv >= INT32_MIN && iv <= INT32_MAX) {
      bits = 0xFFFFFFFF00000000ull | (uint32_t)(int32_t)iv;
    } else {
      double d = (double)iv;
      memcpy(&bits, &d, 8);
    }
    return true;
  }
  std::string l = lower(s);
  double d;
  if (l == "inf" || l == "+inf") d = INFINITY;
  else if (l == "-inf") d = -INFINITY;
  else if (l == "nan") d = NAN;
  else {
    const char* p = s.c_str();
    char* end = nullptr;
    d = strtod(p, &end);
    if (end == p || *end) return false;
    // strtod would also accept hex floats, infinity spellings and nan(...) forms. These checks let
    // through only digits, '.', 'e' and signs.
    if (l.find("inf") != std::string::npos || l.find("nan") != std::string::npos) return false;
    for (char c : l)
      if (!(isdigit((unsigned char)c) || c == '.' || c == 'e' || c == '+' || c == '-')) return false;
  }
  memcpy(&bits, &d, 8);
  return true;
}

// ---------------------------------------------------------------- model

enum class VK { Num, Str, NumArr, StrArr, Temp };
const char* vk_name(VK v) {
  switch (v) {
    case VK::Num: return "numeric";
    case VK::Str: return "string";
    case VK::NumArr: return "numeric array";
    case VK::StrArr: return "string array";
    case VK::Temp: return "temporary";
  }
  return "?";
}

// disp is the slot's byte displacement within its frame. ref marks slots holding a reference to
// another variable; lookup returns a different mode for those and refuses them from the main frame
// or an area.
struct Var {
  VK vk;
  bool ref;
  int64_t disp;
};

// One frame declaration. Raw ones come from .fcode and are written verbatim. m is a string or
// element maximum length, dims pairs a lower bound with an extent, and k is a channel number.
struct Decl {
  bool raw = false;
  int code = 0;
  std::vector<std::string> names;
  int64_t m = 0;
  std::vector<std::pair<int64_t, int64_t>> dims;  // lower, extent
  int64_t k = 0;
  bytes rawbytes;
  int line = 0;
};

// nums and strs hold plain locals with their declaring lines. F is the frame size value written
// first in body. layout_frame fills vars and args; args lists the parameter kinds in declaration
// order, which build_instr uses to check CALL arguments.
struct Frame {
  std::vector<std::pair<std::string, int>> nums, strs;
  std::vector<Decl> decls;
  int64_t fsize = -1;
  int64_t F = 0;
  std::map<std::string, Var> vars;
  bytes body;  // F, N, S and the codes, without the end code
  std::vector<Kind> args;
};

// A descriptor table entry, emitted as two 16-bit words: the mode offset, then the displacement.
// Equality is used by alloc to share identical entries.
struct Desc {
  uint16_t mo = 0, disp = 0;
  bool operator==(const Desc& o) const { return mo == o.mo && disp == o.disp; }
};

// Either a raw signed displacement or a label. A nonzero forced fixes the width at 1 to 3 bytes;
// otherwise layout widens the jump as needed.
struct JumpRef {
  bool raw = false;
  int64_t disp = 0;
  std::string label;
  int forced = 0;
};

// One piece of an instruction's encoding. Opnd holds a table index until finish_tables turns it
// into Fixed bytes. Jump and Goto widths are settled in layout and encoded in emit, and CallIx is
// an index into the routine's call table written as an unsigned varint.
struct Part {
  enum T { Fixed, Opnd, Jump, Goto, CallIx } t = Fixed;
  bytes fixed;
  int table = 0;
  int64_t entry = 0;
  JumpRef j;
  int width = 1;
  std::vector<JumpRef> targets;
  int forced = 0;
  int64_t callix = 0;
};

// One parsed routine line. pos and size are recomputed on every layout pass. Mark items carry
// line-table entries and take no bytes, and Place fixes where a named table is written.
struct Item {
  enum T { Instr, Label, Raw, Align, Mark, FrameHere, Place } t = Instr;
  int line = 0;
  std::string mnem;
  std::vector<std::string> args;
  std::vector<Part> parts;
  std::string name;
  bytes raw;
  int64_t align = 0;
  LineMark mark{LineMark::Stmt, 0, 0, {}};
  uint32_t pos = 0, size = 0;
};

// A call, entry or built-in target: either a raw routine index with an offset, or a routine name
// with an optional label.
struct Target {
  bool raw = false;
  std::string routine, label;
  int64_t r = 0, off = 0;
  int line = 0;
};

// Fields above "computed" come from parsing. tab starts as the pinned descriptors and grows as
// operands are resolved. table_pos holds the seven table offsets in kTableNames order for the
// routine head, and out is the finished bytes including the leading length word.
struct Routine {
  std::string name;
  int index = 0;
  int line = 0, endline = 0;
  enum K { Unit, Internal, External } kind = Unit;
  std::string unit_name;
  int unit = -1;
  std::string proc, lib;
  Frame frame;
  std::vector<std::pair<int, int>> shares;
  bool noframe = false, nohead = false;
  std::vector<Item> items;
  std::vector<std::pair<int, int>> implements;
  std::vector<Desc> pin[4];
  bool pinned[4] = {false, false, false, false};
  std::vector<Target> pin_calls;
  bool lines_raw = false;
  bytes lines;
  bool cs_present = false;
  int64_t cs_area = 0, cs_base = 0;
  std::vector<int64_t> cs_chans;
  int64_t rlen = -1;
  bool is_main_marker = false;
  // computed
  bytes header;
  std::vector<Desc> tab[4];
  std::vector<Target> calls;
  std::map<std::string, uint32_t> labels;
  uint32_t entry = (uint32_t)ROUTINE_CONTENT_OFFSET;
  uint32_t table_pos[7] = {0, 0, 0, 0, 0, 0, 0};
  bytes linetab;
  uint32_t total = 0;
  bytes out;
};

// An area declared with .area 9 to 11. Its header is its frame body followed by FC_SHARED and the
// area number, and it is copied into the header of each routine that shares it.
struct Area {
  int num = 0;
  int line = 0;
  Frame frame;
  bytes header;
};

// The index in this array is the table number used by table_size, table_pos, the routine head and
// emit, so the order must not change.
const char* kTableNames[7] = {"dnum", "dstr", "dnarr", "dsarr", "calls", "lines", "chanshare"};

// ---------------------------------------------------------------- constants and strings

struct Consts {
  bool pinned = false;
  bytes area, prim, sec;
  int64_t h8 = -1;

  // Constants are stored little-endian, eight bytes each. Callers keep o + 8 within the buffer.
  static bool match(const bytes& b, size_t o, uint64_t bits) {
    for (int i = 0; i < 8; i++)
      if (b[o + i] != ((bits >> (8 * i)) & 0xFF)) return false;
    return true;
  }
  static void append(bytes& b, uint64_t bits) {
    for (int i = 0; i < 8; i++) b.push_back((bits >> (8 * i)) & 0xFF);
  }
  // Returns {mode, displacement}.
  std::pair<int, uint32_t> get(uint64_t bits, bool secondary, int line) {
    if (pinned) {
      if (!secondary) {
        // Only aligned 8-byte matches are reused, at offsets up to 65528, so every mode-4
        // displacement fits 16 bits.
        for (size_t o = 0; o + 8 <= area.size() && o <= 65528; o += 8)
          if (match(area, o, bits)) return {4, (uint32_t)o};
        size_t o = area.size();
        if (o > 65528) fail(line, "constant area full: no room below 64K for another constant");
        append(area, bits);
        return {4, (uint32_t)o};
      }
      // The pinned secondary part starts at h8 (0 without .h8). An area shorter than h8 is padded
      // with zeros up to it before a constant is appended.
      size_t h = h8 < 0 ? 0 : (size_t)h8;
      for (size_t o = h; o + 8 <= area.size() && o - h <= 65528; o += 8)
        if (match(area, o, bits)) return {6, (uint32_t)(o - h)};
      if (area.size() < h) area.resize(h, 0);
      size_t o = area.size();
      if (o - h > 65528) fail(line, "secondary constant part full");
      append(area, bits);
      return {6, (uint32_t)(o - h)};
    }
    if (!secondary) {
      for (size_t o = 0; o + 8 <= prim.size(); o += 8)
        if (match(prim, o, bits)) return {4, (uint32_t)o};
      // A new primary constant is added only while the part stays within 65536 bytes. Otherwise
      // the constant falls through to the secondary part even though it was not asked for.
      if (prim.size() + 8 <= 65536) {
        size_t o = prim.size();
        append(prim, bits);
        return {4, (uint32_t)o};
      }
    }
    for (size_t o = 0; o + 8 <= sec.size(); o += 8)
      if (match(sec, o, bits)) return {6, (uint32_t)o};
    size_t o = sec.size();
    if (o > 65528) fail(line, "secondary constant part full");
    append(sec, bits);
    return {6, (uint32_t)o};
  }
  bytes finish(uint32_t& H8, int& errline, std::string& err) {
    if (pinned) {
      H8 = h8 < 0 ? 0 : (uint32_t)h8;
      return area;
    }
    bytes out = prim;
    if (h8 >= 0) {
      if ((int64_t)prim.size() > h8) {
        err = ".h8 " + std::to_string(h8) + " is below the size of the primary constants (" +
              std::to_string(prim.size()) + ")";
        errline = 0;
      }
      out.resize((size_t)h8, 0);
      H8 = (uint32_t)h8;
    } else {
      H8 = sec.empty() ? 0 : (uint32_t)prim.size();
    }
    out.insert(out.end(), sec.begin(), sec.end());
    return out;
  }
};

// The string pool. Each body is written as reference count, length and text, followed by fill to a
// 4-byte boundary, and off is its offset within the pool. early and late become the string table;
// a table entry made from a string holds off + 4, the position of the body's length word.
struct Strings {
  struct Body {
    int32_t rc;
    std::string text;
    bytes fill;
    uint32_t off;
  };
  std::vector<Body> bodies;
  uint32_t size = 0;
  std::vector<uint32_t> early, late;

  // Pads text to a multiple of four: length 5 needs 3 fill bytes, length 8 none.
  static size_t fill_len(size_t len) { return (4 - (len % 4)) % 4; }
  int add(int32_t rc, const std::string& text, const bytes& fill) {
    bodies.push_back({rc, text, fill, size});
    size += (uint32_t)(8 + text.size() + fill.size());
    return (int)bodies.size() - 1;
  }
  int find(const std::string& text) const {
    for (size_t i = 0; i < bodies.size(); i++)
      if (bodies[i].text == text) return (int)i;
    return -1;
  }
  int find_or_add(const std::string& text) {
    int i = find(text);
    // Bodies added on demand by operands or table entries get reference count 2.
    return i >= 0 ? i : add(2, text, bytes(fill_len(text.size()), 0));
  }
  int at(uint32_t off) const {
    for (size_t i = 0; i < bodies.size(); i++)
      if (bodies[i].off == off) return (int)i;
    return -1;
  }
  // Reuses a late entry that points at a body with this text; otherwise it finds or adds the body
  // and appends an entry. Entries below 4 or not at a body start, as .late =N can give, are
  // skipped. operand multiplies the returned index by 4 for the mode-5 displacement.
  uint32_t late_index(const std::string& text) {
    for (size_t i = 0; i < late.size(); i++) {
      if (late[i] < 4) continue;
      int b = at(late[i] - 4);
      if (b >= 0 && bodies[b].text == text) return (uint32_t)i;
    }
    int b = find_or_add(text);
    late.push_back(bodies[b].off + 4);
    return (uint32_t)late.size() - 1;
  }
  bytes pool() const {
    bytes out;
    for (auto& b : bodies) {
      put32(out, (uint32_t)b.rc);
      put32(out, (uint32_t)b.text.size());
      out.insert(out.end(), b.text.begin(), b.text.end());
      out.insert(out.end(), b.fill.begin(), b.fill.end());
    }
    return out;
  }
};

// ---------------------------------------------------------------- the assembler

enum class Want { Num, Str, NumArr, StrArr, DestNum, DestStr, Any };

// Maps an operand kind to its descriptor table 0 to 3. Any gives -1, so operand resolves Any
// before using the table.
int want_table(Want w) {
  switch (w) {
    case Want::Num: case Want::DestNum: return 0;
    case Want::Str: case Want::DestStr: return 1;
    case Want::NumArr: return 2;
    case Want::StrArr: return 3;
    default: return -1;
  }
}
Want kind_want(Kind k) {
  switch (k) {
    case Kind::Num: return Want::Num;
    case Kind::Str: return Want::Str;
    case Kind::NumArr: return Want::NumArr;
    case Kind::StrArr: return Want::StrArr;
  }
  return Want::Any;
}
// Letters of an OpInfo layout or built-in signature: lower case for sources, N and S for
// destinations. Any other letter gives Any, leaving the kind to the operand's own text.
Want letter_want(char c) {
  switch (c) {
    case 'n': return Want::Num;
    case 's': return Want::Str;
    case 'a': return Want::NumArr;
    case 'b': return Want::StrArr;
    case 'N': return Want::DestNum;
    case 'S': return Want::DestStr;
  }
  return Want::Any;
}

// Holds all state of one assembly. run does not reset earlier state, and assemble creates a fresh
// instance for each call.
class Assembler {
 public:
  Result run(const std::string& src);

 private:
  std::vector<Diagnostic> errs;
  std::vector<Routine> routines;
  std::map<std::string, int> rindex;
  std::map<int, Area> areas;
  struct Bif {
    int64_t slot;
    Target t;
    int line;
  };
  std::vector<Bif> bifs;
  bool has_main_target = false;
  Target main_target;
  int main_routine = -1;
  // Maps an image header word index to its value and source line. These entries are applied over
  // the computed header words after everything else is set.
  std::map<int, std::pair<uint32_t, int>> header_over;
  Consts consts;
  Strings strs;
  // .raw makes the image exactly these bytes. other_top_line records any other top-level
  // directive, so run can reject the combination.
  bool raw_image = false;
  bytes raw;
  int raw_line = 0;
  int other_top_line = 0;

  void error(int line, const std::string& m) { errs.push_back({line, m}); }

  // parsing
  void parse(const std::string& src);
  void top_directive(const std::string& d, const std::string& rest, int line);
  bool frame_directive(Frame& f, const std::string& d, const std::string& rest, int line);
  void routine_directive(Routine& r, const std::string& d, const std::string& rest, int line);
  Target parse_target(const std::string& s, int line);
  JumpRef parse_jump(const std::string& s, int line);
  bytes parse_bytes(const std::string& rest, int line);
  Desc parse_desc(const std::string& s, int line);

  // frames and operands
  void layout_frame(Frame& f, int line);
  std::pair<const Var*, int> lookup(const Routine& r, const std::string& name, int line);
  Part operand(Routine& r, const std::string& text, Want w, int line, bool hint = false);
  int64_t alloc(Routine& r, int table, Desc d);
  void build_instr(Routine& r, Item& it);
  int target_routine(const Target& t);
  void finish_tables(Routine& r);

  // layout and output
  bool layout(Routine& r);
  uint32_t table_size(Routine& r, int t);
  bool resolve_target(const Target& t, uint32_t& ridx, uint32_t& off);
  void emit(Routine& r);
};

// ---------------------------------------------------------------- parsing

bytes Assembler::parse_bytes(const std::string& rest, int line) {
  // Each comma piece may hold several space-separated strings or numbers from -128 to 255.
  // Negative numbers keep their low 8 bits, so -1 gives 0xFF.
  bytes out;
  for (auto& p : split_commas(rest, line)) {
    for (auto& w : split_words(p)) {
      if (w[0] == '"') {
        std::string s = parse_string(w, line);
        out.insert(out.end(), s.begin(), s.end());
      } else {
        int64_t v = need_int(w, line, "byte", -128, 255);
        out.push_back((uint8_t)(v & 0xFF));
      }
    }
  }
  return out;
}

// Mode part of a descriptor: "M" (mode number) or "=MO" (raw mode offset).
static uint16_t mode_offset(const std::string& s, int line) {
  // "=N" gives the mode offset directly, while a plain mode number is scaled by MODE_OFFSET_UNIT.
  if (!s.empty() && s[0] == '=') return (uint16_t)need_int(s.substr(1), line, "mode offset", 0, 65535);
  return (uint16_t)(need_int(s, line, "mode", 0, 8191) * MODE_OFFSET_UNIT);
}

Desc Assembler::parse_desc(const std::string& s, int line) {
  if (s.size() < 4 || s[0] != '%') fail(line, "expected a descriptor %MODE:DISP, got '" + s + "'");
  size_t c = s.find(':');
  if (c == std::string::npos) fail(line, "expected a descriptor %MODE:DISP, got '" + s + "'");
  uint16_t mo = mode_offset(s.substr(1, c - 1), line);
  int64_t d = need_int(s.substr(c + 1), line, "displacement", 0, 65535);
  return Desc{mo, (uint16_t)d};
}

Target Assembler::parse_target(const std::string& s0, int line) {
  std::string s = trim(s0);
  Target t;
  t.line = line;
  // [ROUTINE:OFFSET] gives raw numbers that are not checked against the routines. Otherwise the
  // text is NAME or NAME.LABEL, both identifiers.
  if (!s.empty() && s[0] == '[') {
    if (s.back() != ']') fail(line, "bad target '" + s + "'");
    std::string in = s.substr(1, s.size() - 2);
    size_t c = in.find(':');
    if (c == std::string::npos) fail(line, "bad target '" + s + "': expected [ROUTINE:OFFSET]");
    t.raw = true;
    t.r = need_int(in.substr(0, c), line, "routine index", 0, 65535);
    t.off = need_int(in.substr(c + 1), line, "entry offset", 0, 65535);
    return t;
  }
  size_t dot = s.find('.');
  t.routine = dot == std::string::npos ? s : s.substr(0, dot);
  if (dot != std::string::npos) t.label = s.substr(dot + 1);
  if (!is_ident(t.routine) || (dot != std::string::npos && !is_ident(t.label)))
    fail(line, "bad target '" + s + "'");
  return t;
}

JumpRef Assembler::parse_jump(const std::string& s0, int line) {
  std::string s = trim(s0);
  JumpRef j;
  // rfind takes the width from the last colon, so "L:2" forces a 2-byte field. Text starting with
  // a sign is a raw displacement; anything else must be a label.
  size_t c = s.rfind(':');
  if (c != std::string::npos) {
    j.forced = (int)need_int(s.substr(c + 1), line, "displacement width", 1, 3);
    s = trim(s.substr(0, c));
  }
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    j.raw = true;
    j.disp = need_int(s, line, "displacement", -2097152, 2097151);
    return j;
  }
  if (!is_ident(s)) fail(line, "expected a label, got '" + s + "'");
  j.label = s;
  return j;
}

// Reads line by line, with at most one routine (cur) or one area open. A failing line is recorded
// and parsing continues with the next. cur points into routines, and a new routine is pushed only
// while cur is null, because inside a routine every directive goes to routine_directive.
void Assembler::parse(const std::string& src) {
  std::istringstream in(src);
  std::string raw_line;
  int line = 0;
  Routine* cur = nullptr;
  Area* area = nullptr;
  while (std::getline(in, raw_line)) {
    line++;
    // Drops a CR left by CRLF line endings.
    if (!raw_line.empty() && raw_line.back() == '\r') raw_line.pop_back();
    std::string s = trim(strip_comment(raw_line));
    if (s.empty()) continue;
    try {
      // label
      std::string label;
      if (ident_start(s[0])) {
        size_t i = 0;
        while (i < s.size() && ident_char(s[i])) i++;
        // A label is an identifier followed by ':' and then end of line or white space, so text
        // such as a:b at the start of a line is not split as a label.
        if (i < s.size() && s[i] == ':' && (i + 1 == s.size() || isspace((unsigned char)s[i + 1]))) {
          label = s.substr(0, i);
          s = trim(s.substr(i + 1));
        }
      }
      if (!label.empty()) {
        if (!cur) fail(line, "label '" + label + "' outside a routine");
        Item it;
        it.t = Item::Label;
        it.line = line;
        it.name = label;
        cur->items.push_back(it);
        // A label may share its line with an instruction or directive, which is then handled
        // below.
        if (s.empty()) continue;
      }
      size_t sp = 0;
      while (sp < s.size() && !isspace((unsigned char)s[sp])) sp++;
      std::string op = s.substr(0, sp);
      std::string rest = trim(s.substr(sp));
      if (op[0] == '.') {
        std::string d = lower(op);
        // .end closes whichever of routine or area is open. A routine's endline is returned in
        // routine_lines.
        if (d == ".end") {
          if (cur) {
            cur->endline = line;
            cur = nullptr;
          } else if (area) {
            area = nullptr;
          } else {
            fail(line, ".end without .routine or .area");
          }
          continue;
        }
        // Inside an area only frame declarations are accepted; frame_directive returns false for
        // anything else.
        if (area) {
          if (!frame_directive(area->frame, d, rest, line))
            fail(line, "directive " + op + " is not allowed in an .area");
          continue;
        }
        if (cur) {
          routine_directive(*cur, d, rest, line);
          continue;
        }
        // The optional kind defaults to unit. internal may name its unit, otherwise run assigns
        // the last unit before it. external needs quoted procedure and library names, which
        // split_words keeps whole even with spaces.
        if (d == ".routine") {
          auto w = split_words(rest);
          if (w.empty() || !is_ident(w[0])) fail(line, ".routine needs a name");
          if (rindex.count(w[0])) fail(line, "routine '" + w[0] + "' already defined");
          Routine r;
          r.name = w[0];
          r.index = (int)routines.size();
          r.line = line;
          if (w.size() > 1) {
            std::string k = lower(w[1]);
            if (k == "unit" && w.size() == 2) {
              r.kind = Routine::Unit;
            } else if (k == "internal" && w.size() <= 3) {
              r.kind = Routine::Internal;
              if (w.size() == 3) r.unit_name = w[2];
            } else if (k == "external" && w.size() == 4) {
              r.kind = Routine::External;
              r.proc = parse_string(w[2], line);
              r.lib = parse_string(w[3], line);
            } else {
              fail(line, "bad .routine line: expected NAME [unit | internal [UNIT] | external \"PROC\" \"LIB\"]");
            }
          }
          rindex[r.name] = r.index;
          routines.push_back(std::move(r));
          cur = &routines.back();
          continue;
        }
        if (d == ".area") {
          // Area numbers are limited to 9 through 11 and each may be declared once.
          int64_t a = need_int(rest, line, "area number", 9, 11);
          if (areas.count((int)a)) fail(line, "area " + std::to_string(a) + " already declared");
          Area& ar = areas[(int)a];
          ar.num = (int)a;
          ar.line = line;
          area = &ar;
          continue;
        }
        top_directive(d, rest, line);
        continue;
      }
      // an instruction
      if (area) fail(line, "instruction in an .area");
      if (!cur) fail(line, "instruction outside a routine");
      Item it;
      it.t = Item::Instr;
      it.line = line;
      it.mnem = upper(op);
      // Operands are split at top-level commas only, so string literals and parenthesised lists
      // stay whole.
      if (!rest.empty()) it.args = split_commas(rest, line);
      cur->items.push_back(std::move(it));
    } catch (AsmError& e) {
      error(e.line, e.msg);
    }
  }
  if (cur) error(line, "missing .end for routine '" + cur->name + "'");
  if (area) error(line, "missing .end for .area");
}

void Assembler::top_directive(const std::string& d, const std::string& rest, int line) {
  // Bytes accumulate over several .raw lines, and run rejects them if any routine, area or other
  // directive is present.
  if (d == ".raw") {
    raw_image = true;
    raw_line = line;
    bytes b = parse_bytes(rest, line);
    raw.insert(raw.end(), b.begin(), b.end());
    return;
  }
  // Every other top-level directive records its line for that check.
  other_top_line = line;
  if (d == ".main") {
    if (has_main_target) fail(line, "main entry given twice");
    has_main_target = true;
    main_target = parse_target(rest, line);
  } else if (d == ".bif") {
    auto a = split_commas(rest, line);
    if (a.size() != 2) fail(line, ".bif needs SLOT, TARGET");
    int64_t slot;
    // The slot may be a number or a built-in name looked up in upper case.
    if (!parse_int(a[0], slot)) {
      const BifInfo* b = bif_by_name(upper(a[0]));
      if (!b) fail(line, "unknown built-in '" + a[0] + "'");
      slot = b->slot;
    }
    if (slot < 0 || slot > 511) fail(line, "built-in slot out of range 0 … 511");
    bifs.push_back({slot, parse_target(a[1], line), line});
  } else if (d == ".header") {
    auto a = split_commas(rest, line);
    if (a.size() != 2) fail(line, ".header needs WORD, VALUE");
    int64_t w = need_int(a[0], line, "header word", 0, 9);
    // The range accepts both signed and unsigned 32-bit spellings; the value is stored as uint32.
    int64_t v = need_int(a[1], line, "header value", INT32_MIN, UINT32_MAX);
    header_over[(int)w] = {(uint32_t)v, line};
  } else if (d == ".h8") {
    consts.h8 = need_int(rest, line, "H8", 0, UINT32_MAX);
  } else if (d == ".pstr") {
    for (auto& p : split_commas(rest, line)) {
      std::string s = parse_string(p, line);
      // Each .pstr string gets a new body with count 2, even when the same text is already pooled.
      strs.add(2, s, bytes(Strings::fill_len(s.size()), 0));
    }
  } else if (d == ".pbody") {
    auto a = split_commas(rest, line);
    if (a.size() < 2) fail(line, ".pbody needs COUNT, \"text\" [, fill bytes]");
    int64_t rc = need_int(a[0], line, "reference count", INT32_MIN, UINT32_MAX);
    std::string s = parse_string(a[1], line);
    bytes fill;
    for (size_t i = 2; i < a.size(); i++) fill.push_back((uint8_t)need_int(a[i], line, "fill byte", 0, 255));
    // Without explicit fill, zeros are supplied. Explicit fill must have exactly fill_len bytes,
    // so the next body stays 4-aligned.
    if (a.size() == 2) fill.assign(Strings::fill_len(s.size()), 0);
    if (fill.size() != Strings::fill_len(s.size()))
      fail(line, "a body of length " + std::to_string(s.size()) + " needs " +
                     std::to_string(Strings::fill_len(s.size())) + " fill bytes");
    strs.add((int32_t)rc, s, fill);
  } else if (d == ".cnum") {
    // Pinning affects every # operand, because build_instr runs only after parsing; even constants
    // written before this line go into this area.
    consts.pinned = true;
    for (auto& p : split_commas(rest, line)) {
      uint64_t bits;
      if (!const_bits(p, bits)) fail(line, "bad numeric constant '" + p + "'");
      Consts::append(consts.area, bits);
    }
  } else if (d == ".cbytes") {
    consts.pinned = true;
    bytes b = parse_bytes(rest, line);
    consts.area.insert(consts.area.end(), b.begin(), b.end());
  } else if (d == ".early" || d == ".late") {
    auto& tab = d == ".early" ? strs.early : strs.late;
    for (auto& p : split_commas(rest, line)) {
      // "=N" puts a raw word into the table. A string finds or adds a body and stores the offset
      // of its length word.
      if (p[0] == '=') {
        tab.push_back((uint32_t)need_int(p.substr(1), line, "string table entry", INT32_MIN, UINT32_MAX));
      } else {
        int b = strs.find_or_add(parse_string(p, line));
        tab.push_back(strs.bodies[b].off + 4);
      }
    }
  } else {
    fail(line, "unknown directive " + d + " outside a routine");
  }
}

// Declaration directives shared by routines and areas; false when d is not one.
bool Assembler::frame_directive(Frame& f, const std::string& d, const std::string& rest, int line) {
  // Each dimension is lo:hi, or just hi with lo 1, and is stored as lower bound and extent hi - lo
  // + 1; "(0:2, 5)" gives {0, 3} and {1, 5}. An optional "len M" after ')' sets the element
  // maximum. Empty parentheses give zero dimensions, and more than 127 fail.
  auto parse_dims = [&](const std::string& piece, std::string& name,
                        std::vector<std::pair<int64_t, int64_t>>& dims, int64_t& m, bool& has_m) {
    size_t p = piece.find('(');
    size_t q = piece.rfind(')');
    if (p == std::string::npos || q == std::string::npos || q < p)
      fail(line, "array declaration needs dimensions: NAME(lo:hi, ...)");
    name = trim(piece.substr(0, p));
    if (!is_ident(name)) fail(line, "bad name '" + name + "'");
    std::string in = piece.substr(p + 1, q - p - 1);
    if (!trim(in).empty()) {
      for (auto& dim : split_commas(in, line)) {
        size_t c = dim.find(':');
        int64_t lo, hi;
        if (c == std::string::npos) {
          lo = 1;
          hi = need_int(dim, line, "upper bound", -(1ll << 33), 1ll << 33);
        } else {
          lo = need_int(dim.substr(0, c), line, "lower bound", INT32_MIN, UINT32_MAX);
          hi = need_int(dim.substr(c + 1), line, "upper bound", -(1ll << 33), 1ll << 33);
        }
        dims.push_back({lo, hi - lo + 1});
      }
    }
    auto w = split_words(piece.substr(q + 1));
    has_m = false;
    if (!w.empty()) {
      if (w.size() != 2 || lower(w[0]) != "len") fail(line, "expected 'len M' after the dimensions");
      m = need_int(w[1], line, "element maximum length", INT32_MIN, UINT32_MAX);
      has_m = true;
    }
    if (dims.size() > 127) fail(line, "too many dimensions");
  };
  // The num, str, numarr and strarr codes must sit at base, base + 2, base + 4 and base + 6 of
  // each parameter family.
  auto kind_code = [&](const std::string& k, int base) -> int {
    std::string l = lower(k);
    int off = l == "num" ? 0 : l == "str" ? 2 : l == "numarr" ? 4 : l == "strarr" ? 6 : -1;
    if (off < 0) fail(line, "expected num, str, numarr or strarr, got '" + k + "'");
    return base + off;
  };
  if (d == ".num") {
    for (auto& n : split_commas(rest, line)) {
      if (!is_ident(n)) fail(line, "bad name '" + n + "'");
      f.nums.push_back({n, line});
    }
  } else if (d == ".str") {
    for (auto& n : split_commas(rest, line)) {
      size_t p = n.find('(');
      if (p == std::string::npos) {
        if (!is_ident(n)) fail(line, "bad name '" + n + "'");
        f.strs.push_back({n, line});
      } else {
        if (n.back() != ')') fail(line, "bad string declaration '" + n + "'");
        Decl dc;
        dc.code = FC_STR_MAX;
        dc.names = {trim(n.substr(0, p))};
        if (!is_ident(dc.names[0])) fail(line, "bad name '" + dc.names[0] + "'");
        // The maximum is written as three bytes, so it is limited to 0xFFFFFF.
        dc.m = need_int(n.substr(p + 1, n.size() - p - 2), line, "maximum length", 0, 0xFFFFFF);
        dc.line = line;
        f.decls.push_back(dc);
      }
    }
  } else if (d == ".numarr" || d == ".strarr") {
    for (auto& piece : split_commas(rest, line)) {
      Decl dc;
      dc.code = d == ".numarr" ? FC_NUM_ARRAY : FC_STR_ARRAY;
      std::string name;
      bool has_m;
      // Without "len M", numeric arrays get element maximum 0 and string arrays 2147483647.
      dc.m = d == ".numarr" ? 0 : 2147483647;
      parse_dims(piece, name, dc.dims, dc.m, has_m);
      dc.names = {name};
      dc.line = line;
      f.decls.push_back(dc);
    }
  } else if (d == ".val" || d == ".ref" || d == ".res") {
    auto pieces = split_commas(rest, line);
    // The first piece holds both the kind and the first name, as in ".ref str a, b".
    auto w = split_words(pieces[0]);
    if (w.size() != 2) fail(line, d + " needs KIND NAME[, NAME...]");
    int code = kind_code(w[0], d == ".val" ? FC_VAL_NUM : d == ".ref" ? FC_REF_NUM : FC_RES_NUM);
    // Codes above FC_RES_STR would be the array kinds, which result parameters do not allow.
    if (d == ".res" && code > FC_RES_STR) fail(line, "result parameters are num or str");
    pieces[0] = w[1];
    for (auto& n : pieces) {
      if (!is_ident(n)) fail(line, "bad name '" + n + "'");
      Decl dc;
      dc.code = code;
      dc.names = {n};
      dc.line = line;
      f.decls.push_back(dc);
    }
  } else if (d == ".chan") {
    for (auto& k : split_commas(rest, line)) {
      Decl dc;
      dc.code = FC_CHANNEL;
      dc.k = need_int(k, line, "channel number", 0, 4194303);
      dc.line = line;
      f.decls.push_back(dc);
    }
  } else if (d == ".temp") {
    // All names of one .temp line form a single declaration, written with its count.
    Decl dc;
    dc.code = FC_TEMPS;
    for (auto& n : split_commas(rest, line)) {
      if (!is_ident(n)) fail(line, "bad name '" + n + "'");
      dc.names.push_back(n);
    }
    if (dc.names.empty()) fail(line, ".temp needs names");
    dc.line = line;
    f.decls.push_back(dc);
  } else if (d == ".fcode") {
    Decl dc;
    dc.raw = true;
    dc.rawbytes = parse_bytes(rest, line);
    dc.line = line;
    f.decls.push_back(dc);
  } else if (d == ".fsize") {
    // An explicit .fsize replaces the computed frame size F.
    f.fsize = need_int(rest, line, "frame size", 0, 4194303);
  } else {
    return false;
  }
  return true;
}

void Assembler::routine_directive(Routine& r, const std::string& d, const std::string& rest, int line) {
  // Frame declarations are handled first. The rest add items at the current position, set routine
  // flags, or pin tables.
  if (frame_directive(r.frame, d, rest, line)) return;
  auto mark = [&](LineMark::Type t, bytes code) {
    Item it;
    it.t = Item::Mark;
    it.line = line;
    it.mark.type = t;
    it.mark.code = std::move(code);
    r.items.push_back(std::move(it));
  };
  // Each of these adds a one-byte line-table code at the current position.
  static const std::map<std::string, uint8_t> simple = {
      {".protect", LT_PROTECT}, {".handler", LT_HANDLER}, {".handler_alt", LT_HANDLER_ALT},
      {".hpart", LT_HPART},     {".hstop", LT_HSTOP},     {".hpart_end", LT_HPART_END},
      {".lnop", LT_NOP},
  };
  if (simple.count(d)) {
    if (!rest.empty()) fail(line, d + " takes no operands");
    mark(LineMark::Code, {simple.at(d)});
  } else if (d == ".line") {
    Item it;
    it.t = Item::Mark;
    it.line = line;
    it.mark.type = LineMark::Line;
    it.mark.line = need_int(rest, line, "line number", 0, 0x7FFFFFFF);
    r.items.push_back(std::move(it));
  } else if (d == ".stmt") {
    mark(LineMark::Stmt, {});
  } else if (d == ".name" || d == ".subname") {
    std::string s = parse_string(rest, line);
    // The name is written after LT_NAME or LT_SUBNAME and ends with a zero byte, so it cannot
    // contain one.
    bytes b{d == ".name" ? LT_NAME : LT_SUBNAME};
    for (char c : s) {
      if (c == 0) fail(line, "a routine name cannot contain a zero byte");
      b.push_back((uint8_t)c);
    }
    b.push_back(0);
    mark(LineMark::Name, b);
  } else if (d == ".ltcode") {
    mark(LineMark::Code, parse_bytes(rest, line));
  } else if (d == ".lines") {
    r.lines_raw = true;
    bytes b = parse_bytes(rest, line);
    r.lines.insert(r.lines.end(), b.begin(), b.end());
  } else if (d == ".byte") {
    Item it;
    it.t = Item::Raw;
    it.line = line;
    it.raw = parse_bytes(rest, line);
    r.items.push_back(std::move(it));
  } else if (d == ".align") {
    Item it;
    it.t = Item::Align;
    it.line = line;
    it.align = need_int(rest, line, "alignment", 1, 65536);
    r.items.push_back(std::move(it));
  } else if (d == ".frame") {
    Item it;
    it.t = Item::FrameHere;
    it.line = line;
    r.items.push_back(std::move(it));
  } else if (d == ".noframe") {
    r.noframe = true;
  } else if (d == ".nohead") {
    // .nohead implies .noframe.
    r.nohead = true;
    r.noframe = true;
  } else if (d == ".share") {
    for (auto& a : split_commas(rest, line))
      r.shares.push_back({(int)need_int(a, line, "area number", 0, 255), line});
  } else if (d == ".main") {
    if (!rest.empty()) fail(line, ".main inside a routine takes no operands");
    r.is_main_marker = true;
  } else if (d == ".implements") {
    for (auto& a : split_commas(rest, line)) {
      int64_t slot;
      if (!parse_int(a, slot)) {
        const BifInfo* b = bif_by_name(upper(a));
        if (!b) fail(line, "unknown built-in '" + a + "'");
        slot = b->slot;
      }
      if (slot < 0 || slot > 511) fail(line, "built-in slot out of range 0 … 511");
      r.implements.push_back({(int)slot, line});
    }
  } else if (d == ".dnum" || d == ".dstr" || d == ".dnarr" || d == ".dsarr") {
    // Pinning starts the table with exactly these descriptors in this order, and alloc then
    // matches or appends operands after them. An empty list still pins the table.
    int t = d == ".dnum" ? 0 : d == ".dstr" ? 1 : d == ".dnarr" ? 2 : 3;
    r.pinned[t] = true;
    if (!rest.empty())
      for (auto& p : split_commas(rest, line)) r.pin[t].push_back(parse_desc(p, line));
  } else if (d == ".calls") {
    if (!rest.empty())
      for (auto& p : split_commas(rest, line)) r.pin_calls.push_back(parse_target(p, line));
  } else if (d == ".place") {
    // The name must be one of kTableNames, and each table may be placed only once.
    std::string n = lower(rest);
    bool ok = false;
    for (auto* tn : kTableNames) ok |= n == tn;
    if (!ok) fail(line, "unknown table '" + rest + "'");
    for (auto& it : r.items)
      if (it.t == Item::Place && it.name == n) fail(line, "table " + n + " placed twice");
    Item it;
    it.t = Item::Place;
    it.line = line;
    it.name = n;
    r.items.push_back(std::move(it));
  } else if (d == ".rlen") {
    r.rlen = need_int(rest, line, "routine length", 0, UINT32_MAX);
  } else if (d == ".chanshare") {
    auto a = split_commas(rest, line);
    if (a.size() < 2) fail(line, ".chanshare needs AREA, BASE, CHANNELS...");
    r.cs_present = true;
    // The ranges accept signed and unsigned spellings. The table is written as a channel count
    // byte, an area byte, a 16-bit base and a 16-bit word per channel.
    r.cs_area = need_int(a[0], line, "area number", -128, 255);
    r.cs_base = need_int(a[1], line, "base", -32768, 65535);
    for (size_t i = 2; i < a.size(); i++) r.cs_chans.push_back(need_int(a[i], line, "channel", -32768, 65535));
    if (r.cs_chans.size() > 127) fail(line, "too many shared channels");
  } else {
    fail(line, "unknown directive " + d + " in a routine");
  }
}

// ---------------------------------------------------------------- frames

void Assembler::layout_frame(Frame& f, int line) {
  // Numeric values take up slots, with displacements counting down from 2F - 4. Everything else
  // takes down slots, from 40 upward in 8-byte steps. Plain numerics come first, then plain
  // strings, then declarations in order. For example, 2 numerics and 1 string give F = (36 + 24) /
  // 2 = 30, the numerics at 56 and 48, and the string at 40.
  struct Slot {
    std::string name;
    VK vk;
    bool ref;
    bool up;
    int64_t idx;
    int line;
  };
  std::vector<Slot> slots;
  int64_t up = 0, down = 0;
  for (auto& n : f.nums) slots.push_back({n.first, VK::Num, false, true, up++, n.second});
  for (auto& n : f.strs) slots.push_back({n.first, VK::Str, false, false, down++, n.second});
  f.args.clear();
  // The machine releases a frame's owned slots as the first ones below its string
  // locals, so a slot the frame owns (string of a maximum length, array, string or
  // array by value) declared after a reference slot (by-reference or result
  // parameter, temporary) would have the machine release the caller's variable.
  const Decl* first_ref = nullptr;
  for (auto& d : f.decls) {
    if (d.raw) continue;
    bool owned = d.code == FC_STR_MAX || d.code == FC_NUM_ARRAY || d.code == FC_STR_ARRAY ||
                 d.code == FC_VAL_STR || d.code == FC_VAL_NUMARR || d.code == FC_VAL_STRARR;
    // Reference slots are the by-reference and result parameters (codes FC_REF_NUM through
    // FC_RES_STR) and temporaries.
    bool ref = (d.code >= FC_REF_NUM && d.code <= FC_RES_STR) || d.code == FC_TEMPS;
    if (ref && !first_ref) first_ref = &d;
    if (owned && first_ref)
      error(d.line, "'" + (d.names.empty() ? std::string("?") : d.names[0]) +
                        "' is owned by the frame (a string with a maximum length, an array, or a "
                        "string or array by value) but declared after the reference slot '" +
                        first_ref->names[0] + "' of line " + std::to_string(first_ref->line) +
                        ": declare owned variables before by-reference and result parameters and "
                        "temporaries");
  }
  for (auto& d : f.decls) {
    if (d.raw) continue;
    std::string nm = d.names.empty() ? "" : d.names[0];
    switch (d.code) {
      case FC_STR_MAX: slots.push_back({nm, VK::Str, false, false, down++, d.line}); break;
      case FC_NUM_ARRAY: slots.push_back({nm, VK::NumArr, false, false, down++, d.line}); break;
      case FC_STR_ARRAY: slots.push_back({nm, VK::StrArr, false, false, down++, d.line}); break;
      case FC_VAL_NUM: slots.push_back({nm, VK::Num, false, true, up++, d.line}); f.args.push_back(Kind::Num); break;
      case FC_VAL_STR: slots.push_back({nm, VK::Str, false, false, down++, d.line}); f.args.push_back(Kind::Str); break;
      case FC_VAL_NUMARR: slots.push_back({nm, VK::NumArr, false, false, down++, d.line}); f.args.push_back(Kind::NumArr); break;
      case FC_VAL_STRARR: slots.push_back({nm, VK::StrArr, false, false, down++, d.line}); f.args.push_back(Kind::StrArr); break;
      case FC_REF_NUM: case FC_RES_NUM:
        slots.push_back({nm, VK::Num, true, false, down++, d.line}); f.args.push_back(Kind::Num); break;
      case FC_REF_STR: case FC_RES_STR:
        slots.push_back({nm, VK::Str, true, false, down++, d.line}); f.args.push_back(Kind::Str); break;
      case FC_REF_NUMARR: slots.push_back({nm, VK::NumArr, true, false, down++, d.line}); f.args.push_back(Kind::NumArr); break;
      case FC_REF_STRARR: slots.push_back({nm, VK::StrArr, true, false, down++, d.line}); f.args.push_back(Kind::StrArr); break;
      // A channel parameter takes an up slot and counts as a numeric argument, but it has no name,
      // so it cannot be looked up.
      case FC_CHANNEL: up++; f.args.push_back(Kind::Num); break;
      case FC_TEMPS:
        for (auto& n : d.names) slots.push_back({n, VK::Temp, true, false, down++, d.line});
        break;
    }
  }
  f.F = f.fsize >= 0 ? f.fsize : (36 + 8 * (up + down)) / 2;
  f.vars.clear();
  for (auto& s : slots) {
    // On duplicate names the first declaration keeps its slot and later ones are reported.
    if (f.vars.count(s.name)) {
      error(s.line, "name '" + s.name + "' declared twice");
      continue;
    }
    int64_t disp = s.up ? 2 * f.F - 4 - 8 * s.idx : 40 + 8 * s.idx;
    f.vars[s.name] = Var{s.vk, s.ref, disp};
  }
  bytes& b = f.body;
  b.clear();
  // The body holds F, the numeric count and the string count as unsigned varints, then each
  // declaration's code and operands. FC_STR_MAX writes M as three big-endian bytes, arrays write a
  // dimension count, big-endian lower and extent pairs and the element maximum, and channels and
  // temporaries write a varint.
  if (!put_uvarint(b, f.F)) error(line, "frame size too large");
  put_uvarint(b, (int64_t)f.nums.size());
  put_uvarint(b, (int64_t)f.strs.size());
  for (auto& d : f.decls) {
    if (d.raw) {
      b.insert(b.end(), d.rawbytes.begin(), d.rawbytes.end());
      continue;
    }
    b.push_back((uint8_t)d.code);
    switch (d.code) {
      case FC_STR_MAX:
        b.push_back((d.m >> 16) & 0xFF);
        b.push_back((d.m >> 8) & 0xFF);
        b.push_back(d.m & 0xFF);
        break;
      case FC_NUM_ARRAY: case FC_STR_ARRAY:
        b.push_back((uint8_t)d.dims.size());
        for (auto& dm : d.dims) {
          put_be32(b, (uint32_t)dm.first);
          put_be32(b, (uint32_t)dm.second);
        }
        put_be32(b, (uint32_t)d.m);
        break;
      case FC_CHANNEL: put_uvarint(b, d.k); break;
      case FC_TEMPS: put_uvarint(b, (int64_t)d.names.size()); break;
    }
  }
}

// Finds a name along the routine's scope chain; returns the variable and its mode.
std::pair<const Var*, int> Assembler::lookup(const Routine& r, const std::string& name, int line) {
  // Search order: the routine's own frame (mode 1, or 3 for a reference slot), then the unit frame
  // of an internal routine (0, or 2), then the main routine's frame (7), then areas in ascending
  // number with the area number as the mode. The first match wins.
  auto it = r.frame.vars.find(name);
  if (it != r.frame.vars.end()) return {&it->second, it->second.ref ? 3 : 1};
  if (r.kind == Routine::Internal && r.unit >= 0) {
    auto& u = routines[r.unit].frame.vars;
    auto jt = u.find(name);
    if (jt != u.end()) return {&jt->second, jt->second.ref ? 2 : 0};
  }
  if (main_routine >= 0 && main_routine != r.index) {
    auto& m = routines[main_routine].frame.vars;
    auto jt = m.find(name);
    if (jt != m.end()) {
      if (jt->second.ref)
        fail(line, "'" + name + "' is a reference slot of the main program; it cannot be reached from here");
      return {&jt->second, 7};
    }
  }
  for (auto& [num, a] : areas) {
    auto jt = a.frame.vars.find(name);
    if (jt != a.frame.vars.end()) {
      if (jt->second.ref) fail(line, "'" + name + "' is a reference slot of shared area " + std::to_string(num));
      return {&jt->second, num};
    }
  }
  fail(line, "unknown name '" + name + "'");
}

// Identical descriptors share one entry, so repeated uses of a variable or constant cost one table
// slot.
int64_t Assembler::alloc(Routine& r, int table, Desc d) {
  auto& t = r.tab[table];
  for (size_t i = 0; i < t.size(); i++)
    if (t[i] == d) return (int64_t)i;
  t.push_back(d);
  return (int64_t)t.size() - 1;
}

// Resolves one operand for an operand position of kind w. With hint set, w
// only suggests the kind (a built-in's recorded operand kinds) and an explicit
// kind prefix wins.
Part Assembler::operand(Routine& r, const std::string& text0, Want w, int line, bool hint) {
  std::string t = trim(text0);
  // kind prefix
  static const std::pair<const char*, Want> prefixes[] = {
      {"numarr:", Want::NumArr}, {"strarr:", Want::StrArr}, {"num:", Want::Num}, {"str:", Want::Str}};
  for (auto& [p, pw] : prefixes) {
    size_t n = strlen(p);
    if (t.size() > n && lower(t.substr(0, n)) == p) {
      // With a fixed kind the prefix must agree. Destination positions accept any prefix and keep
      // their own kind.
      if (w == Want::Any || hint) w = pw;
      else if (w != Want::DestNum && w != Want::DestStr && w != pw)
        fail(line, std::string("operand prefix ") + p + " does not fit this operand position");
      t = trim(t.substr(n));
      break;
    }
  }
  if (t.empty()) fail(line, "empty operand");
  if (w == Want::Any) {
    if (t[0] == '#') w = Want::Num;
    else if (t[0] == '"') w = Want::Str;
    else if (is_ident(t)) {
      auto [v, mode] = lookup(r, t, line);
      (void)mode;
      switch (v->vk) {
        case VK::Num: w = Want::Num; break;
        case VK::Str: w = Want::Str; break;
        case VK::NumArr: w = Want::NumArr; break;
        case VK::StrArr: w = Want::StrArr; break;
        case VK::Temp:
          fail(line, "the kind of temporary '" + t + "' is not known here; write num:, str:, numarr: or strarr:");
      }
    } else {
      fail(line, "the kind of operand '" + t + "' is not known here; write num:, str:, numarr: or strarr:");
    }
  }
  int table = want_table(w);
  Part p;
  p.t = Part::Opnd;
  p.table = table;
  if (t[0] == '@') {
    if (t.size() > 2 && (t[1] == 'x' || t[1] == 'X') && t[2] == ':') {
      std::string h = t.substr(3);
      if (h.empty() || h.size() % 2) fail(line, "bad raw operand '" + t + "'");
      p.t = Part::Fixed;
      for (size_t i = 0; i < h.size(); i += 2) {
        int a = hexval(h[i]), b = hexval(h[i + 1]);
        if (a < 0 || b < 0) fail(line, "bad raw operand '" + t + "'");
        p.fixed.push_back((uint8_t)(a * 16 + b));
      }
      return p;
    }
    // The bound matches the 16448-entry limit used in finish_tables.
    p.entry = need_int(t.substr(1), line, "table entry", 0, 16447);
    return p;
  }
  Desc d;
  if (t[0] == '%') {
    size_t c = t.find(':');
    if (c == std::string::npos) fail(line, "bad descriptor '" + t + "': expected %MODE:DISP");
    uint16_t mo = mode_offset(t.substr(1, c - 1), line);
    std::string ds = t.substr(c + 1);
    int64_t disp;
    if (is_ident(ds)) disp = lookup(r, ds, line).first->disp;
    else disp = need_int(ds, line, "displacement", 0, 65535);
    if (disp < 0 || disp > 65535) fail(line, "displacement of '" + ds + "' out of range");
    d = Desc{mo, (uint16_t)disp};
  } else if (t[0] == '#') {
    if (table != 0) fail(line, "numeric constant '" + t + "' where a " + kind_name((Kind)table) + " operand is expected");
    // A second '#' selects the secondary constant part.
    bool sec = t.size() > 1 && t[1] == '#';
    std::string v = t.substr(sec ? 2 : 1);
    uint64_t bits;
    if (!const_bits(v, bits)) fail(line, "bad numeric constant '" + t + "'");
    auto [mode, disp] = consts.get(bits, sec, line);
    d = Desc{(uint16_t)(mode * MODE_OFFSET_UNIT), (uint16_t)disp};
  } else if (t[0] == '"') {
    if (table != 1) fail(line, "string constant where a " + std::string(kind_name((Kind)table)) + " operand is expected");
    uint32_t i = strs.late_index(parse_string(t, line));
    // The displacement is the late index times 4 and must fit 16 bits, so only the first 16384
    // late entries are reachable.
    if (i * 4 > 65535) fail(line, "too many string constants for mode 5");
    d = Desc{MO_LATE_STR, (uint16_t)(i * 4)};
  } else if (is_ident(t)) {
    auto [v, mode] = lookup(r, t, line);
    bool ok = true;
    switch (w) {
      // Temporaries fit any position, because their kind comes from that position.
      case Want::Num: ok = v->vk == VK::Num || v->vk == VK::Temp; break;
      case Want::Str: ok = v->vk == VK::Str || v->vk == VK::Temp; break;
      case Want::NumArr: ok = v->vk == VK::NumArr || v->vk == VK::Temp; break;
      case Want::StrArr: ok = v->vk == VK::StrArr || v->vk == VK::Temp; break;
      default: break;
    }
    if (!ok)
      fail(line, "'" + t + "' is a " + vk_name(v->vk) + " variable; a " +
                     kind_name((Kind)table) + " operand is expected here");
    // A large F can push displacements of numerics beyond 16 bits.
    if (v->disp < 0 || v->disp > 65535) fail(line, "displacement of '" + t + "' out of range (frame size?)");
    d = Desc{(uint16_t)(mode * MODE_OFFSET_UNIT), (uint16_t)v->disp};
  } else {
    fail(line, "bad operand '" + t + "'");
  }
  p.entry = alloc(r, table, d);
  return p;
}

int Assembler::target_routine(const Target& t) {
  // A raw index beyond the routine count gives -1 instead of an error, so that call is not
  // checked.
  if (t.raw) return t.r < (int64_t)routines.size() ? (int)t.r : -1;
  auto it = rindex.find(t.routine);
  if (it == rindex.end()) fail(t.line, "unknown routine '" + t.routine + "'");
  return it->second;
}

// Parts start with the opcode byte. The OpInfo layout selects how operands are read: "c" for CALL,
// "k" for built-in calls, "ng" for ON_GOTO, a layout with '*' for subscripted access, and
// otherwise one letter per operand, where 'd' is a jump.
void Assembler::build_instr(Routine& r, Item& it) {
  const int line = it.line;
  const OpInfo* op = op_by_name(it.mnem);
  if (!op) fail(line, "unknown instruction '" + it.mnem + "'");
  auto& a = it.args;
  std::vector<Part>& ps = it.parts;
  ps.clear();
  Part opc;
  opc.fixed.push_back(op->code);
  ps.push_back(opc);
  std::string lay = op->layout;
  auto count = [&](size_t n) {
    if (a.size() != n)
      fail(line, it.mnem + " takes " + std::to_string(n) + " operand" + (n == 1 ? "" : "s") + ", got " +
                     std::to_string(a.size()));
  };
  auto jump = [&](const std::string& s) {
    Part p;
    p.t = Part::Jump;
    p.j = parse_jump(s, line);
    // The initial width is the forced width, else the raw displacement's own width, else 1 for a
    // label; layout widens a label jump as needed.
    p.width = p.j.forced ? p.j.forced : (p.j.raw ? svarint_width(p.j.disp) : 1);
    ps.push_back(p);
  };
  if (lay == "c") {
    if (a.empty()) fail(line, "CALL needs a target");
    Part p;
    p.t = Part::CallIx;
    std::vector<Kind> kinds;
    bool known = false;
    if (a[0][0] == '@') {
      p.callix = need_int(a[0].substr(1), line, "call table index", 0, 4194303);
    } else {
      Target t = parse_target(a[0], line);
      int ri = target_routine(t);
      // A label or raw target may be a different frame header: its
      // arguments are typed by their own text.
      if (ri >= 0 && !t.raw && t.label.empty() && !routines[ri].noframe) {
        known = true;
        auto& callee = routines[ri];
        // Arguments for the areas the callee shares come first, in .share order, followed by the
        // callee's own parameters.
        for (auto& s : callee.shares)
          if (areas.count(s.first))
            for (Kind k : areas[s.first].frame.args) kinds.push_back(k);
        for (Kind k : callee.frame.args) kinds.push_back(k);
      }
      int64_t ix = -1;
      // A target equal in every field to an earlier one reuses that call table entry.
      for (size_t i = 0; i < r.calls.size(); i++) {
        auto& c = r.calls[i];
        if (c.raw == t.raw && c.routine == t.routine && c.label == t.label && c.r == t.r && c.off == t.off) {
          ix = (int64_t)i;
          break;
        }
      }
      if (ix < 0) {
        r.calls.push_back(t);
        ix = (int64_t)r.calls.size() - 1;
      }
      p.callix = ix;
    }
    ps.push_back(p);
    if (known && a.size() - 1 != kinds.size())
      fail(line, "CALL " + a[0] + " takes " + std::to_string(kinds.size()) + " argument" +
                     (kinds.size() == 1 ? "" : "s") + ", got " + std::to_string(a.size() - 1));
    for (size_t i = 1; i < a.size(); i++)
      ps.push_back(operand(r, a[i], known ? kind_want(kinds[i - 1]) : Want::Any, line));
    return;
  }
  if (lay == "k") {
    if (a.empty()) fail(line, it.mnem + " needs a slot");
    int64_t slot;
    if (!parse_int(a[0], slot)) {
      const BifInfo* b = bif_by_name(upper(a[0]));
      if (!b) fail(line, "unknown built-in '" + a[0] + "'");
      slot = b->slot;
    }
    // Slots 256 to 511 use the BUILTIN_HIGH opcode followed by the low byte; slot 300, for
    // example, becomes BUILTIN_HIGH then 44. BUILTIN_HIGH written explicitly takes the low byte
    // and adds 256.
    int64_t eff;
    if (op->code == BUILTIN_HIGH) {
      if (slot < 0 || slot > 255) fail(line, "BUILTIN_HIGH slot byte out of range 0 … 255");
      eff = slot + 256;
    } else {
      if (slot < 0 || slot > 511) fail(line, "built-in slot out of range 0 … 511");
      eff = slot;
      if (slot >= 256) ps[0].fixed[0] = BUILTIN_HIGH;
    }
    Part sb;
    sb.fixed.push_back((uint8_t)(eff & 0xFF));
    ps.push_back(sb);
    const BifInfo* bi = bif_by_slot((int)eff);
    const char* sig = bi ? bi->operands : nullptr;
    // The recorded signature is used only when its length matches the argument count. Otherwise
    // each operand must show its own kind, and with hint set an explicit prefix overrides the
    // signature.
    bool use_sig = sig && strlen(sig) == a.size() - 1;
    for (size_t i = 1; i < a.size(); i++)
      ps.push_back(operand(r, a[i], use_sig ? letter_want(sig[i - 1]) : Want::Any, line, true));
    return;
  }
  // ON_GOTO is encoded as a numeric selector, the base and the target count as unsigned varints,
  // then one displacement per target, all sharing one width given after the list.
  if (lay == "ng") {
    count(3);
    ps.push_back(operand(r, a[0], Want::Num, line));
    int64_t base = need_int(a[1], line, "ON_GOTO base", 0, 4194303);
    Part b;
    put_uvarint(b.fixed, base);
    std::string tl = trim(a[2]);
    int forced = 0;
    size_t close = tl.rfind(')');
    if (tl.empty() || tl[0] != '(' || close == std::string::npos)
      fail(line, "ON_GOTO targets must be written (L1, L2, ...)");
    std::string after = trim(tl.substr(close + 1));
    if (!after.empty()) {
      if (after[0] != ':') fail(line, "bad ON_GOTO target list");
      forced = (int)need_int(after.substr(1), line, "entry width", 1, 2);
    }
    Part g;
    g.t = Part::Goto;
    g.forced = forced;
    g.width = forced ? forced : 1;
    std::string inner = trim(tl.substr(1, close - 1));
    if (!inner.empty())
      for (auto& s : split_commas(inner, line)) {
        JumpRef j = parse_jump(s, line);
        if (j.forced) fail(line, "ON_GOTO entries share one width; write it after the list: (...):2");
        g.targets.push_back(j);
      }
    put_uvarint(b.fixed, (int64_t)g.targets.size());
    ps.push_back(b);
    ps.push_back(g);
    return;
  }
  if (lay.find('*') != std::string::npos) {
    if (a.size() < 3) fail(line, it.mnem + " needs an array, at least one subscript and a destination");
    // lay[0] gives the array kind and lay[2] the destination kind; every argument between them is
    // a numeric subscript.
    ps.push_back(operand(r, a[0], letter_want(lay[0]), line));
    for (size_t i = 1; i + 1 < a.size(); i++) ps.push_back(operand(r, a[i], Want::Num, line));
    ps.push_back(operand(r, a.back(), letter_want(lay[2]), line));
    return;
  }
  count(lay.size());
  for (size_t i = 0; i < lay.size(); i++) {
    if (lay[i] == 'd') jump(a[i]);
    else ps.push_back(operand(r, a[i], letter_want(lay[i]), line));
  }
}

// Inserts escape descriptors into tables that outgrew 128 entries and turns
// operand parts into bytes.
void Assembler::finish_tables(Routine& r) {
  for (int t = 0; t < 4; t++) {
    auto& tab = r.tab[t];
    if (!r.pinned[t] && tab.size() > 128) {
      if (tab.size() + 64 > 16448) {
        error(r.line, std::string("routine '") + r.name + "': " + kind_name((Kind)t) +
                          " descriptor table too large");
        continue;
      }
      tab.insert(tab.begin() + 128, 64, Desc{64, 0});
      for (auto& it : r.items)
        for (auto& p : it.parts)
          if (p.t == Part::Opnd && p.table == t && p.entry >= 128) p.entry += 64;
    } else if (r.pinned[t] && tab.size() > r.pin[t].size() && tab.size() > 128) {
      error(r.line, std::string("routine '") + r.name + "': the pinned " + kind_name((Kind)t) +
                        " table cannot take more than 128 entries");
    }
  }
  for (auto& it : r.items) {
    for (auto& p : it.parts) {
      if (p.t != Part::Opnd) continue;
      auto& tab = r.tab[p.table];
      int64_t i = p.entry;
      try {
        if (i >= (int64_t)tab.size())
          fail(it.line, "operand @" + std::to_string(i) + ": the " + kind_name((Kind)p.table) +
                            " table has only " + std::to_string(tab.size()) + " entries");
        p.fixed.clear();
        if (i < 128 || (i <= 255 && tab[i].mo != 64)) {
          p.fixed.push_back((uint8_t)i);
        } else {
          // Entries 128 to 191 that are escape descriptors cannot be used as operands.
          if (i < 192) fail(it.line, "table entry " + std::to_string(i) + " is an escape descriptor");
          int64_t v = i - 64;
          put_uvarint(p.fixed, v);
          size_t b = p.fixed[0];
          if (b >= tab.size() || tab[b].mo != 64)
            fail(it.line, "table entry " + std::to_string(i) + " cannot be reached: entry " +
                              std::to_string(b) + " is not an escape descriptor");
        }
        p.t = Part::Fixed;
      } catch (AsmError& e) {
        error(e.line, e.msg);
      }
    }
  }
}

// ---------------------------------------------------------------- layout

uint32_t Assembler::table_size(Routine& r, int t) {
  // Byte sizes: 4 per descriptor or call entry, the built line table as is, and for chanshare 4
  // bytes plus 2 per channel, or nothing when it is absent.
  switch (t) {
    case 0: case 1: case 2: case 3: return (uint32_t)r.tab[t].size() * 4;
    case 4: return (uint32_t)r.calls.size() * 4;
    case 5: return (uint32_t)r.linetab.size();
    case 6: return r.cs_present ? (uint32_t)(4 + 2 * r.cs_chans.size()) : 0;
  }
  return 0;
}

static uint32_t part_size(const Part& p) {
  switch (p.t) {
    case Part::Fixed: return (uint32_t)p.fixed.size();
    case Part::Opnd: return 1;
    case Part::Jump: return (uint32_t)p.width;
    case Part::Goto: return (uint32_t)(p.width * p.targets.size());
    case Part::CallIx: return (uint32_t)uvarint_width(p.callix);
  }
  return 0;
}

bool Assembler::layout(Routine& r) {
  // Each pass places the items, builds the line table from Mark items, places the unplaced tables
  // after the code in kTableNames order, then widens jumps and ON_GOTO entries that do not fit. A
  // new pass runs while any width or placed table size changed. Widths only grow, so passes settle
  // unless the 64-pass limit is hit.
  for (int iter = 0; iter < 64; iter++) {
    uint32_t pos = r.nohead ? 0 : (uint32_t)ROUTINE_CONTENT_OFFSET;
    bool first_frame = true;
    r.labels.clear();
    uint32_t code_end = pos;
    std::vector<LineMark> marks;
    std::vector<int> mark_lines;
    bool placed[7] = {};
    for (auto& it : r.items) {
      it.pos = pos;
      switch (it.t) {
        case Item::Label:
          if (r.labels.count(it.name)) {
            // Duplicate labels are reported on the first pass only, and the later definition's
            // position is the one used.
            if (iter == 0) error(it.line, "label '" + it.name + "' defined twice");
          }
          r.labels[it.name] = pos;
          it.size = 0;
          break;
        case Item::FrameHere:
          it.size = (uint32_t)r.header.size();
          // The first .frame position becomes the routine's entry.
          if (first_frame) r.entry = pos;
          first_frame = false;
          break;
        case Item::Instr: {
          uint32_t s = 0;
          for (auto& p : it.parts) s += part_size(p);
          it.size = s;
          break;
        }
        case Item::Raw: it.size = (uint32_t)it.raw.size(); break;
        // Pads to the next multiple: at pos 10 with .align 4 the item takes 2 bytes, and at pos 12
        // none.
        case Item::Align: it.size = (uint32_t)((it.align - pos % it.align) % it.align); break;
        case Item::Mark:
          it.size = 0;
          it.mark.offset = pos;
          marks.push_back(it.mark);
          mark_lines.push_back(it.line);
          break;
        case Item::Place: {
          int t = 0;
          while (it.name != kTableNames[t]) t++;
          placed[t] = true;
          r.table_pos[t] = pos;
          it.size = table_size(r, t);
          break;
        }
      }
      pos += it.size;
      // code_end is the end of the last item that emits code or data. Tables, labels and marks do
      // not extend it, and the line table is built up to it.
      if (it.t != Item::Place && it.t != Item::Label && it.t != Item::Mark) code_end = pos;
    }
    // .noframe routines enter at the content start, and .nohead routines at offset 0.
    if (r.noframe && !r.nohead) r.entry = (uint32_t)ROUTINE_CONTENT_OFFSET;
    if (r.nohead) r.entry = 0;
    // the line table
    if (r.lines_raw) {
      if (!marks.empty()) {
        error(mark_lines[0], "line markers cannot be used together with .lines");
        return false;
      }
      r.linetab = r.lines;
    } else {
      std::string err;
      size_t ei = 0;
      if (!build_line_table(marks, code_end, r.linetab, err, ei)) {
        error(mark_lines[ei], err);
        return false;
      }
    }
    for (int t = 0; t < 7; t++) {
      if (placed[t]) continue;
      // .nohead routines get no tables beyond any placed ones.
      if (r.nohead) break;
      r.table_pos[t] = pos;
      pos += table_size(r, t);
    }
    // sizes of placed tables may have changed (line table)
    bool changed = false;
    for (auto& it : r.items)
      if (it.t == Item::Place) {
        int t = 0;
        while (it.name != kTableNames[t]) t++;
        if (table_size(r, t) != it.size) changed = true;
      }
    r.total = pos;
    // jumps
    for (auto& it : r.items) {
      if (it.t != Item::Instr) continue;
      uint32_t q = it.pos;
      for (auto& p : it.parts) {
        if (p.t == Part::Jump && !p.j.raw) {
          auto lt = r.labels.find(p.j.label);
          if (lt == r.labels.end()) {
            error(it.line, "unknown label '" + p.j.label + "'");
            return false;
          }
          // The displacement counts from the end of the jump field: a 1-byte field at 20 jumping
          // to label 10 gives 10 - 21 = -11.
          int64_t d = (int64_t)lt->second - (int64_t)(q + p.width);
          int need = svarint_width(d);
          if (need == 0) {
            error(it.line, "jump to '" + p.j.label + "' out of range");
            return false;
          }
          if (need > p.width) {
            if (p.j.forced) {
              error(it.line, "jump to '" + p.j.label + "' does not fit in " + std::to_string(p.j.forced) + " byte(s)");
              return false;
            }
            p.width = need;
            changed = true;
          }
        } else if (p.t == Part::Goto) {
          int need = 1;
          for (size_t i = 0; i < p.targets.size(); i++) {
            auto& j = p.targets[i];
            int64_t d;
            // Each ON_GOTO entry's displacement counts from the end of that entry, so the same
            // label gives a different value in each position.
            uint32_t after = q + (uint32_t)((i + 1) * p.width);
            if (j.raw) {
              d = j.disp;
            } else {
              auto lt = r.labels.find(j.label);
              if (lt == r.labels.end()) {
                error(it.line, "unknown label '" + j.label + "'");
                return false;
              }
              d = (int64_t)lt->second - (int64_t)after;
            }
            int w = svarint_width(d);
            // ON_GOTO entries are limited to 2 bytes.
            if (w == 0 || w > 2) {
              error(it.line, "ON_GOTO target out of range of a 2-byte entry");
              return false;
            }
            need = std::max(need, w);
          }
          if (need > p.width) {
            if (p.forced) {
              error(it.line, "ON_GOTO targets do not fit in 1-byte entries");
              return false;
            }
            p.width = need;
            changed = true;
          }
        }
        q += part_size(p);
      }
    }
    if (!changed) return true;
  }
  error(r.line, "routine '" + r.name + "': jump widths do not settle");
  return false;
}

// Raw targets pass through without checks. Named ones use the routine's entry or a label offset,
// which must be within 64K. This reads layout results, so every routine must be laid out first.
bool Assembler::resolve_target(const Target& t, uint32_t& ridx, uint32_t& off) {
  if (t.raw) {
    ridx = (uint32_t)t.r;
    off = (uint32_t)t.off;
    return true;
  }
  auto it = rindex.find(t.routine);
  if (it == rindex.end()) {
    error(t.line, "unknown routine '" + t.routine + "'");
    return false;
  }
  Routine& r = routines[it->second];
  ridx = (uint32_t)r.index;
  if (t.label.empty()) {
    off = r.entry;
  } else {
    auto lt = r.labels.find(t.label);
    if (lt == r.labels.end()) {
      error(t.line, "routine '" + t.routine + "' has no label '" + t.label + "'");
      return false;
    }
    off = lt->second;
  }
  if (off > 65535) {
    error(t.line, "entry offset beyond 64K");
    return false;
  }
  return true;
}

// Writes the length word and seven 16-bit table offsets (chanshare 0 when absent), then each item
// in order, with jumps encoded at the widths layout settled, then the unplaced tables. The closing
// size check compares the result against layout's total.
void Assembler::emit(Routine& r) {
  bytes& o = r.out;
  o.clear();
  if (!r.nohead) {
    // The length word counts everything after itself.
    uint32_t len = r.rlen >= 0 ? (uint32_t)r.rlen : r.total;
    put32(o, len);
    bool too_big = false;
    for (int t = 0; t < 7; t++) {
      uint32_t v = r.table_pos[t];
      if (t == 6 && !r.cs_present) v = 0;
      too_big |= v > 65535;
      put16(o, v);
    }
    if (too_big) error(r.line, std::string("routine '") + r.name + "' is larger than 64K: table offset out of range");
  }
  std::vector<std::pair<uint32_t, bytes>> tables;  // placed tables (by position)
  auto table_bytes = [&](int t) {
    bytes b;
    if (t < 4) {
      for (auto& d : r.tab[t]) {
        put16(b, d.mo);
        put16(b, d.disp);
      }
    } else if (t == 4) {
      for (auto& c : r.calls) {
        uint32_t ri = 0, off = 0;
        // A target that fails to resolve records an error, which makes run drop the image.
        resolve_target(c, ri, off);
        // Each call entry is the offset, then the routine index.
        put16(b, off);
        put16(b, ri);
      }
    } else if (t == 5) {
      b = r.linetab;
    } else if (t == 6 && r.cs_present) {
      b.push_back((uint8_t)r.cs_chans.size());
      b.push_back((uint8_t)r.cs_area);
      put16(b, (uint32_t)r.cs_base);
      for (auto c : r.cs_chans) put16(b, (uint32_t)c);
    }
    return b;
  };
  bool placed[7] = {};
  for (auto& it : r.items) {
    switch (it.t) {
      case Item::FrameHere: o.insert(o.end(), r.header.begin(), r.header.end()); break;
      case Item::Raw: o.insert(o.end(), it.raw.begin(), it.raw.end()); break;
      case Item::Align: o.insert(o.end(), it.size, 0); break;
      case Item::Place: {
        int t = 0;
        while (it.name != kTableNames[t]) t++;
        placed[t] = true;
        bytes b = table_bytes(t);
        o.insert(o.end(), b.begin(), b.end());
        break;
      }
      case Item::Instr: {
        uint32_t q = it.pos;
        for (auto& p : it.parts) {
          switch (p.t) {
            case Part::Fixed: case Part::Opnd: o.insert(o.end(), p.fixed.begin(), p.fixed.end()); break;
            case Part::CallIx: put_uvarint(o, p.callix); break;
            case Part::Jump: {
              // Labels are known to exist here, because layout already reported any unknown label
              // and stopped.
              int64_t d = p.j.raw ? p.j.disp : (int64_t)r.labels[p.j.label] - (int64_t)(q + p.width);
              if (!put_svarint(o, d, p.width)) error(it.line, "displacement does not fit its width");
              break;
            }
            case Part::Goto: {
              for (size_t i = 0; i < p.targets.size(); i++) {
                auto& j = p.targets[i];
                uint32_t after = q + (uint32_t)((i + 1) * p.width);
                int64_t d = j.raw ? j.disp : (int64_t)r.labels[j.label] - (int64_t)after;
                if (!put_svarint(o, d, p.width)) error(it.line, "ON_GOTO displacement does not fit its width");
              }
              break;
            }
          }
          q += part_size(p);
        }
        break;
      }
      default: break;
    }
  }
  if (!r.nohead)
    for (int t = 0; t < 7; t++) {
      if (placed[t]) continue;
      bytes b = table_bytes(t);
      o.insert(o.end(), b.begin(), b.end());
    }
  if (!r.nohead && o.size() != r.total + 4)
    error(r.line, "internal error: routine size mismatch");
}

// ---------------------------------------------------------------- driver

Result Assembler::run(const std::string& src) {
  Result res;
  parse(src);
  // .raw excludes routines, areas and every other top-level directive.
  if (raw_image && (!routines.empty() || !areas.empty() || other_top_line))
    error(raw_line, ".raw cannot be combined with other content");
  // routine_lines is filled even on failure, and the image is cleared whenever any error was
  // recorded.
  auto done = [&]() {
    res.errors = errs;
    res.ok = errs.empty();
    for (auto& r : routines) res.routine_lines.push_back({r.line, r.endline});
    if (!res.ok) res.image.clear();
    return res;
  };
  if (!errs.empty()) return done();
  if (raw_image) {
    res.image = raw;
    return done();
  }
  // frames
  for (auto& [num, a] : areas) {
    layout_frame(a.frame, a.line);
    a.header = a.frame.body;
    a.header.push_back(FC_SHARED);
    a.header.push_back((uint8_t)num);
  }
  int last_unit = -1;
  for (auto& r : routines) {
    try {
      layout_frame(r.frame, r.line);
      if (r.kind == Routine::Internal) {
        if (!r.unit_name.empty()) {
          auto it = rindex.find(r.unit_name);
          if (it == rindex.end()) fail(r.line, "unknown unit '" + r.unit_name + "'");
          if (routines[it->second].kind != Routine::Unit) fail(r.line, "'" + r.unit_name + "' is not a program unit");
          r.unit = it->second;
        } else {
          // Without a unit name, an internal routine takes the last unit before it in source
          // order, or -1 when there is none.
          r.unit = last_unit;
        }
      } else if (r.kind == Routine::Unit) {
        last_unit = r.index;
      }
      r.header.clear();
      // The header is the shared area headers in .share order, the routine's frame body, then an
      // end code. External routines add the procedure and library names, each zero-terminated.
      for (auto& [a, line] : r.shares) {
        if (!areas.count(a)) fail(line, "shared area " + std::to_string(a) + " is not declared with .area");
        r.header.insert(r.header.end(), areas[a].header.begin(), areas[a].header.end());
      }
      r.header.insert(r.header.end(), r.frame.body.begin(), r.frame.body.end());
      if (r.kind == Routine::Unit) r.header.push_back(FC_END_UNIT);
      else if (r.kind == Routine::Internal) r.header.push_back(FC_END_INTERNAL);
      else {
        r.header.push_back(FC_EXTERNAL);
        r.header.insert(r.header.end(), r.proc.begin(), r.proc.end());
        r.header.push_back(0);
        r.header.insert(r.header.end(), r.lib.begin(), r.lib.end());
        r.header.push_back(0);
      }
      if (r.is_main_marker) {
        if (main_routine >= 0 || has_main_target) fail(r.line, "main entry given twice");
        main_routine = r.index;
      }
      bool has_frame = false;
      for (auto& it : r.items) has_frame |= it.t == Item::FrameHere;
      // A routine with neither .frame nor .noframe gets its header at the very start.
      if (!has_frame && !r.noframe) {
        Item it;
        it.t = Item::FrameHere;
        it.line = r.line;
        r.items.insert(r.items.begin(), it);
      }
      if (has_frame && r.noframe) fail(r.line, ".frame cannot be used with .noframe");
      if (r.nohead)
        for (auto& it : r.items)
          if (it.t != Item::Raw && it.t != Item::Label)
            fail(it.line, "a routine with .nohead holds only .byte data");
      // Descriptor and call tables start from their pinned contents, so pinned entries keep their
      // indices.
      for (int t = 0; t < 4; t++) r.tab[t] = r.pin[t];
      r.calls = r.pin_calls;
    } catch (AsmError& e) {
      error(e.line, e.msg);
    }
  }
  if (has_main_target && main_routine < 0) {
    try {
      main_routine = target_routine(main_target);
    } catch (AsmError& e) {
      error(e.line, e.msg);
    }
  }
  // With no .main anywhere, routine 0 is the main program.
  if (main_routine < 0 && !has_main_target && !routines.empty()) main_routine = 0;
  if (!errs.empty()) return done();
  // operands, constants, strings, calls
  for (auto& r : routines) {
    for (auto& it : r.items) {
      if (it.t != Item::Instr) continue;
      try {
        build_instr(r, it);
      } catch (AsmError& e) {
        error(e.line, e.msg);
      }
    }
    finish_tables(r);
  }
  if (!errs.empty()) return done();
  // Every routine is laid out before any is emitted, because call tables and built-in entries read
  // other routines' labels and entries.
  for (auto& r : routines) layout(r);
  if (!errs.empty()) return done();
  for (auto& r : routines) emit(r);
  if (!errs.empty()) return done();

  // the image
  bytes pool = strs.pool();
  uint32_t H8 = 0;
  int cl = 0;
  std::string cerr;
  bytes carea = consts.finish(H8, cl, cerr);
  if (!cerr.empty()) error(cl, cerr);
  bytes stab;
  for (auto v : strs.early) put32(stab, v);
  for (auto v : strs.late) put32(stab, v);
  uint32_t rt_size = (uint32_t)routines.size() * 4;
  // After the header and built-in table come the pool, constants and string table, then one 4-byte
  // offset per routine, then the routine bytes. rt_at and area_at count from IMAGE_BCODE_OFFSET.
  size_t rt_at = IMAGE_BCODE_OFFSET + pool.size() + carea.size() + stab.size();
  size_t area_at = rt_at + rt_size;
  size_t area_size = 0;
  for (auto& r : routines) area_size += r.out.size();
  bytes& img = res.image;
  img.assign(IMAGE_HEADER_SIZE, 0);
  uint32_t H[10];
  H[0] = rd32(IMAGE_MAGIC_BYTES);
  H[1] = IMAGE_VERSION;
  H[2] = (uint32_t)pool.size();
  H[3] = (uint32_t)carea.size();
  H[4] = (uint32_t)stab.size();
  H[5] = rt_size;
  H[6] = (uint32_t)area_size;
  H[7] = 0;
  H[8] = H8;
  // Size in bytes of the late part of the string table.
  H[9] = (uint32_t)strs.late.size() * 4;
  if (has_main_target) {
    uint32_t ri, off;
    // The main entry word holds the routine index in the high 16 bits and the entry offset in the
    // low 16.
    if (resolve_target(main_target, ri, off)) H[7] = (ri << 16) | off;
  } else if (main_routine >= 0) {
    H[7] = ((uint32_t)main_routine << 16) | routines[main_routine].entry;
  }
  // .header values replace computed words last, including the sizes and the main entry.
  for (auto& [w, v] : header_over) H[w] = v.first;
  for (int i = 0; i < 10; i++) set32(img, 4 * i, H[i]);
  bytes bif(BIF_SLOTS * 4, 0);
  std::set<int64_t> seen;
  auto set_bif = [&](int64_t slot, uint32_t ri, uint32_t off, int line, bool raw) {
    if (seen.count(slot)) error(line, "built-in slot " + std::to_string(slot) + " implemented twice");
    seen.insert(slot);
    // Offset 0 in a built-in slot means not implemented, so a named target resolving to 0 is
    // refused.
    if (off == 0 && !raw) error(line, "entry offset 0 would mean 'not implemented'");
    set32(bif, (size_t)slot * 4, (ri << 16) | off);
  };
  for (auto& b : bifs) {
    uint32_t ri, off;
    if (resolve_target(b.t, ri, off)) set_bif(b.slot, ri, off, b.line, b.t.raw);
  }
  for (auto& r : routines)
    for (auto& [slot, line] : r.implements) set_bif(slot, (uint32_t)r.index, r.entry, line, false);
  img.insert(img.end(), bif.begin(), bif.end());
  img.insert(img.end(), pool.begin(), pool.end());
  img.insert(img.end(), carea.begin(), carea.end());
  img.insert(img.end(), stab.begin(), stab.end());
  size_t at = area_at;
  for (auto& r : routines) {
    // Each routine's offset word is its start position, in routine order.
    put32(img, (uint32_t)at);
    at += r.out.size();
  }
  for (auto& r : routines) img.insert(img.end(), r.out.begin(), r.out.end());
  return done();
}

}  // namespace

// A fresh Assembler for each call keeps one source's state from leaking into the next.
Result assemble(const std::string& source) {
  Assembler a;
  return a.run(source);
}

std::string format_errors(const Result& r, const std::string& file) {
  std::string out;
  // One "file:line: message" line per diagnostic, in the order they were recorded.
  for (auto& e : r.errors) out += file + ":" + std::to_string(e.line) + ": " + e.message + "\n";
  return out;
}

}  // namespace kasm
