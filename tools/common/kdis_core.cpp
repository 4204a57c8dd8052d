/*
 * Turns a program image back into assembly text that kasm::assemble rebuilds byte for byte, or
 * into a raw byte dump when that cannot be reached. Dis::run parses the header, string pool,
 * constant area, string table and routine table, then each routine's tables, frames and code.
 * prepare_frames names routines and variables, decode_code splits code into instructions and raw
 * runs, and render prints everything. The text is assembled again and compared with the input:
 * routines that fail or differ are raised a level (names, then explicit encodings, then raw
 * bytes), and header words that still differ become .header overrides. The per-routine level,
 * labels and frame cache are the state these stages and rounds share.
 */
#include "kdis_core.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "kasm_core.h"

namespace kdis {
using namespace kfmt;

namespace {

// ---------------------------------------------------------------- text helpers

std::string quote(const std::string& s) {
  // Builds a double-quoted literal: quote, backslash, newline, tab and CR get backslash escapes,
  // and other bytes below 32 or from 127 up become \xHH, so byte 1 prints as \x01.
  std::string o = "\"";
  // Iterating as unsigned char makes bytes from 128 up compare as large values, so they take the
  // hex path.
  for (unsigned char c : s) {
    if (c == '"') o += "\\\"";
    else if (c == '\\') o += "\\\\";
    else if (c == '\n') o += "\\n";
    else if (c == '\t') o += "\\t";
    else if (c == '\r') o += "\\r";
    else if (c < 32 || c >= 127) {
      char b[8];
      snprintf(b, sizeof b, "\\x%02X", c);
      o += b;
    } else {
      o += (char)c;
    }
  }
  return o + "\"";
}

std::string hexbyte(uint8_t v) {
  char b[8];
  // Two uppercase hex digits with a 0x prefix, e.g. 10 gives 0x0A.
  snprintf(b, sizeof b, "0x%02X", v);
  return b;
}

// Lines of ".byte" for a byte range, 16 to a line.
void byte_lines(std::string& out, const uint8_t* p, size_t n, const std::string& indent,
                const char* dir = ".byte") {
  // Each line takes at most 16 bytes, so 20 bytes give one line of 16 and one of 4; a count of
  // zero prints nothing.
  for (size_t i = 0; i < n; i += 16) {
    out += indent + dir + " ";
    for (size_t j = i; j < n && j < i + 16; j++) {
      if (j > i) out += ", ";
      out += hexbyte(p[j]);
    }
    out += "\n";
  }
}

// The word at p is the low half and the word at p + 4 the high half.
uint64_t rd64(const uint8_t* p) { return (uint64_t)rd32(p) | ((uint64_t)rd32(p + 4) << 32); }

// Text of an 8-byte constant that the assembler reads back to the same bits.
std::string const_text(uint64_t bits) {
  // A high word of all ones is printed as the signed low word, e.g. 0xFFFFFFFFFFFFFFFE gives -2;
  // any other bit pattern is read as a double.
  if ((bits >> 32) == 0xFFFFFFFFu) return std::to_string((int32_t)(uint32_t)bits);
  double d;
  memcpy(&d, &bits, 8);
  char buf[64];
  // Infinities are printed by name rather than through the digit path.
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  if (!std::isnan(d)) {
    // 17 significant digits are enough for a double to come back unchanged; the result is still
    // checked below.
    snprintf(buf, sizeof buf, "%.17g", d);
    std::string t = buf;
    // A value such as 3 gets the suffix .0 so it is not taken for the integer form printed above.
    if (t.find_first_of(".e") == std::string::npos) t += ".0";
    double back = strtod(t.c_str(), nullptr);
    uint64_t bb;
    memcpy(&bb, &back, 8);
    // Only text that parses back to the exact bits is used; otherwise, as for every NaN, the 16
    // hex digits after x: are printed.
    if (bb == bits) return t;
  }
  snprintf(buf, sizeof buf, "x:%016" PRIX64, bits);
  return buf;
}

// ---------------------------------------------------------------- frames

struct FDecl {
  // Declaration code byte as read from the image.
  int code = 0;
  // Raw declarations are re-emitted from rawb byte for byte and printed as .fcode.
  bool raw = false;
  bytes rawb;
  // Length operand: the 24-bit maximum for FC_STR_MAX, or the trailing 32-bit word for arrays.
  int64_t m = 0;
  // Array dimensions as (low bound, count) pairs.
  std::vector<std::pair<int32_t, uint32_t>> dims;
  // Count operand of FC_CHANNEL and FC_TEMPS.
  uint32_t k = 0;
};

struct FDesc {
  // F is the frame size; N and S count the plain number and string slots that come before the
  // codes.
  uint32_t F = 0, N = 0, S = 0;
  std::vector<FDecl> decls;
  // The description bytes as found, without the end code, for comparison with encode_fdesc.
  bytes exact;
};

struct FrameView {
  // Set only when every description parsed, re-encoded to its exact bytes, and any external names
  // were terminated.
  bool ok = false;
  // Routine-relative bounds of the whole frame chain; end is where code begins.
  uint32_t start = 0, end = 0;
  // Shared-area descriptions that come before the own one, each with its area number.
  std::vector<std::pair<int, FDesc>> areas;
  FDesc own;
  // The code that ended the own description: FC_END_UNIT, FC_END_INTERNAL or FC_EXTERNAL.
  int endcode = 0;
  std::string proc, lib;
  // Argument kinds of all descriptions in order, shared areas first.
  std::vector<Kind> args;
};

// Re-encodes a description the way read_fdesc reads it, without the end code; a mismatch with
// exact means the bytes hold a form that could not be printed back unchanged.
bytes encode_fdesc(const FDesc& f) {
  bytes b;
  put_uvarint(b, f.F);
  put_uvarint(b, f.N);
  put_uvarint(b, f.S);
  for (auto& d : f.decls) {
    if (d.raw) {
      b.insert(b.end(), d.rawb.begin(), d.rawb.end());
      continue;
    }
    b.push_back((uint8_t)d.code);
    if (d.code == FC_STR_MAX) {
      // Three bytes, high byte first: 70000 becomes 0x01, 0x11, 0x70.
      b.push_back((d.m >> 16) & 0xFF);
      b.push_back((d.m >> 8) & 0xFF);
      b.push_back(d.m & 0xFF);
    } else if (d.code == FC_NUM_ARRAY || d.code == FC_STR_ARRAY) {
      // A dimension count byte, then the low bound and count of each dimension as big-endian
      // words, then the length word.
      b.push_back((uint8_t)d.dims.size());
      for (auto& dm : d.dims) {
        put_be32(b, (uint32_t)dm.first);
        put_be32(b, dm.second);
      }
      put_be32(b, (uint32_t)d.m);
    } else if (d.code == FC_CHANNEL || d.code == FC_TEMPS) {
      put_uvarint(b, d.k);
    }
  }
  return b;
}

// Reads one frame description (F, N, S, codes) up to its end code.
bool read_fdesc(const uint8_t* p, size_t len, size_t& i, FDesc& f, int& endcode) {
  // start marks the first byte, so exact can be cut from it once the end code is reached.
  size_t start = i;
  uint32_t v;
  int w;
  // get_uvarint returns the number of bytes it read, or zero on failure.
  if (!(w = get_uvarint(p + i, len - i, v))) return false;
  f.F = v, i += w;
  if (!(w = get_uvarint(p + i, len - i, v))) return false;
  f.N = v, i += w;
  if (!(w = get_uvarint(p + i, len - i, v))) return false;
  f.S = v, i += w;
  while (i < len) {
    uint8_t c = p[i++];
    FDecl d;
    d.code = c;
    switch (c) {
      case FC_END_UNIT: case FC_END_INTERNAL: case FC_SHARED: case FC_EXTERNAL:
        endcode = c;
        // exact leaves out the end code itself, matching what encode_fdesc writes.
        f.exact.assign(p + start, p + i - 1);
        return true;
      case FC_NOTHING:
        // FC_NOTHING is kept as one raw zero byte; the later comparison with exact accepts that
        // only if it reproduces the input.
        d.raw = true;
        d.rawb = {0};
        break;
      case FC_STR_MAX:
        if (i + 3 > len) return false;
        d.m = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        i += 3;
        break;
      case FC_NUM_ARRAY: case FC_STR_ARRAY: {
        if (i + 1 > len) return false;
        uint8_t n = p[i++];
        // At most 127 dimensions, and the dimension pairs plus the length word must fit in the
        // input.
        if (n > 127 || i + 8 * (size_t)n + 4 > len) return false;
        for (int j = 0; j < n; j++) {
          d.dims.push_back({(int32_t)rd_be32(p + i), rd_be32(p + i + 4)});
          i += 8;
        }
        d.m = (int32_t)rd_be32(p + i);
        i += 4;
        break;
      }
      case FC_CHANNEL: case FC_TEMPS:
        if (!(w = get_uvarint(p + i, len - i, v))) return false;
        d.k = v;
        i += w;
        // A zero temp count names no variables, so its code and count bytes are kept raw and
        // printed verbatim.
        if (c == FC_TEMPS && v == 0) {
          d.raw = true;
          d.rawb.assign(p + i - w - 1, p + i);
        }
        break;
      default:
        // Even codes 8 through 26 carry no operand bytes and are named by name_frame's default
        // case; every other code is rejected.
        if (c >= 8 && c <= 26 && c % 2 == 0) break;
        return false;
    }
    f.decls.push_back(d);
  }
  // The input ran out before an end code.
  return false;
}

// Appends one kind per parameter code; raw entries and local declarations (string maximum, arrays,
// temps) add none, while a channel counts as a number.
void add_args(const FDesc& f, std::vector<Kind>& args) {
  for (auto& d : f.decls) {
    if (d.raw) continue;
    switch (d.code) {
      case FC_VAL_NUM: case FC_REF_NUM: case FC_RES_NUM: case FC_CHANNEL: args.push_back(Kind::Num); break;
      case FC_VAL_STR: case FC_REF_STR: case FC_RES_STR: args.push_back(Kind::Str); break;
      case FC_VAL_NUMARR: case FC_REF_NUMARR: args.push_back(Kind::NumArr); break;
      case FC_VAL_STRARR: case FC_REF_STRARR: args.push_back(Kind::StrArr); break;
    }
  }
}

// Reads the chain of frame descriptions at offset at: each description that ends in FC_SHARED
// names an area and continues the chain, and the first that ends otherwise is the routine's own
// frame.
FrameView read_frame(const uint8_t* p, size_t len, size_t at) {
  FrameView fv;
  fv.start = (uint32_t)at;
  size_t i = at;
  if (at >= len) return fv;
  // At most eight descriptions are read, so a chain of eight shared areas fails.
  for (int guard = 0; guard < 8; guard++) {
    FDesc f;
    int endc = 0;
    if (!read_fdesc(p, len, i, f, endc)) return fv;
    // A description whose re-encoding differs is rejected, because printing it would not give back
    // the same bytes.
    if (encode_fdesc(f) != f.exact) return fv;
    if (endc == FC_SHARED) {
      if (i >= len) return fv;
      // The byte after a shared description is its area number.
      int a = p[i++];
      add_args(f, fv.args);
      fv.areas.push_back({a, f});
      continue;
    }
    fv.own = f;
    fv.endcode = endc;
    add_args(f, fv.args);
    // An external frame is followed by two NUL-terminated names, procedure then library; a missing
    // terminator fails the frame.
    if (endc == FC_EXTERNAL) {
      size_t z = i;
      while (z < len && p[z]) z++;
      if (z >= len) return fv;
      fv.proc.assign((const char*)p + i, z - i);
      size_t z2 = z + 1;
      while (z2 < len && p[z2]) z2++;
      if (z2 >= len) return fv;
      fv.lib.assign((const char*)p + z + 1, z2 - z - 1);
      i = z2 + 1;
    }
    fv.end = (uint32_t)i;
    fv.ok = true;
    return fv;
  }
  return fv;
}

// ---------------------------------------------------------------- variables

enum class VK { Num, Str, NumArr, StrArr, Temp };

// A named frame slot; disp is the displacement that operand descriptors use for it, and ref marks
// slots reached through the indirect mode.
struct VarV {
  std::string name;
  VK vk;
  bool ref;
  int64_t disp;
  int dims = -1;  // array locals: number of dimensions
};

// Declaration lines and variables of a frame description, laid out as the
// assembler lays them out.
void name_frame(const FDesc& f, const std::string& pre, const std::string& indent, std::string& text,
                std::vector<VarV>& vars) {
  struct Slot {
    std::string name;
    VK vk;
    bool ref, up;
    int64_t idx;
    int dims;
  };
  std::vector<Slot> slots;
  // Name counters are shared across directives, so with N = 2 a later .val num is named n3.
  int cn = 0, cs = 0, cna = 0, csa = 0, ct = 0;
  int64_t up = 0, down = 0;
  // A name is the prefix, a kind letter and a running number, e.g. prefix g gives gn1.
  auto nm = [&](const char* k, int& c) { return pre + k + std::to_string(++c); };
  std::string nums, strs, coded;
  // The first N slots are plain numbers in the upward area.
  for (uint32_t i = 0; i < f.N; i++) {
    std::string n = nm("n", cn);
    nums += (nums.empty() ? "" : ", ") + n;
    slots.push_back({n, VK::Num, false, true, up++, -1});
  }
  // The next S slots are plain strings in the downward area.
  for (uint32_t i = 0; i < f.S; i++) {
    std::string n = nm("s", cs);
    strs += (strs.empty() ? "" : ", ") + n;
    slots.push_back({n, VK::Str, false, false, down++, -1});
  }
  static const char* kinds[] = {"num", "str", "numarr", "strarr"};
  for (auto& d : f.decls) {
    // Raw codes become .fcode with decimal bytes, so the FC_NOTHING byte prints as .fcode 0.
    if (d.raw) {
      coded += indent + ".fcode ";
      for (size_t j = 0; j < d.rawb.size(); j++) coded += (j ? ", " : "") + std::to_string(d.rawb[j]);
      coded += "\n";
      continue;
    }
    switch (d.code) {
      case FC_STR_MAX: {
        std::string n = nm("s", cs);
        coded += indent + ".str " + n + "(" + std::to_string(d.m) + ")\n";
        slots.push_back({n, VK::Str, false, false, down++, -1});
        break;
      }
      case FC_NUM_ARRAY: case FC_STR_ARRAY: {
        bool num = d.code == FC_NUM_ARRAY;
        std::string n = num ? nm("na", cna) : nm("sa", csa);
        std::string dl;
        for (auto& dm : d.dims) {
          // Dimensions print as low:high with high = low + count - 1, e.g. (1, 10) gives 1:10; the
          // 64-bit sum cannot overflow near the int32 limits.
          int64_t hi = (int64_t)dm.first + (int64_t)dm.second - 1;
          dl += (dl.empty() ? "" : ", ") + std::to_string(dm.first) + ":" + std::to_string(hi);
        }
        coded += indent + (num ? ".numarr " : ".strarr ") + n + "(" + dl + ")";
        // The length is written only when it differs from 0 for number arrays or from 2147483647
        // for string arrays.
        if (d.m != (num ? 0 : 2147483647)) coded += " len " + std::to_string(d.m);
        coded += "\n";
        slots.push_back({n, num ? VK::NumArr : VK::StrArr, false, false, down++, (int)d.dims.size()});
        break;
      }
      case FC_CHANNEL:
        coded += indent + ".chan " + std::to_string(d.k) + "\n";
        // A channel takes an upward slot but gets no name.
        up++;
        break;
      case FC_TEMPS: {
        coded += indent + ".temp ";
        for (uint32_t j = 0; j < d.k; j++) {
          std::string n = nm("t", ct);
          coded += (j ? ", " : "") + n;
          // Temps are reference slots in the downward area and fit any operand table.
          slots.push_back({n, VK::Temp, true, false, down++, -1});
        }
        coded += "\n";
        break;
      }
      default: {
        int c = d.code;
        // The directive follows where the code falls against FC_REF_NUM and FC_RES_NUM; ki picks
        // the kind from the code's place in its range, two codes apart per kind.
        const char* dir = c < FC_REF_NUM ? ".val" : c < FC_RES_NUM ? ".ref" : ".res";
        int ki = ((c - FC_VAL_NUM) % 8) / 2;
        if (c >= FC_RES_NUM) ki = (c - FC_RES_NUM) / 2;
        VK vk = ki == 0 ? VK::Num : ki == 1 ? VK::Str : ki == 2 ? VK::NumArr : VK::StrArr;
        std::string n = ki == 0 ? nm("n", cn) : ki == 1 ? nm("s", cs) : ki == 2 ? nm("na", cna) : nm("sa", csa);
        coded += indent + dir + " " + kinds[ki] + " " + n + "\n";
        bool ref = c >= FC_REF_NUM;
        // Only value numbers take an upward slot; every other parameter goes downward, and ref and
        // res codes are addressed by reference.
        bool upw = c == FC_VAL_NUM;
        slots.push_back({n, vk, ref, upw, upw ? up++ : down++, -1});
        break;
      }
    }
  }
  // The frame size the slots imply: two numbers and one string give (36 + 8 * 3) / 2 = 30; any
  // other F gets an explicit .fsize.
  int64_t computed = (36 + 8 * (up + down)) / 2;
  // Plain .num and .str lines come before the coded declarations, in the order the slots were
  // counted.
  if (!nums.empty()) text += indent + ".num " + nums + "\n";
  if (!strs.empty()) text += indent + ".str " + strs + "\n";
  text += coded;
  if (computed != f.F) text += indent + ".fsize " + std::to_string(f.F) + "\n";
  for (auto& s : slots) {
    // Upward slots run down from 2F - 4 in steps of 8, and downward ones run up from 40: with F =
    // 30 the two numbers get 56 and 48 and the string gets 40.
    int64_t disp = s.up ? 2 * (int64_t)f.F - 4 - 8 * s.idx : 40 + 8 * s.idx;
    vars.push_back({s.name, s.vk, s.ref, disp, s.dims});
  }
}

// ---------------------------------------------------------------- the image

struct Body {
  // Header word of a pool entry; a value of 2 with zero padding is the form printed as .pstr.
  int32_t rc;
  std::string text;
  // Padding bytes after the text, up to a 4-byte boundary.
  bytes fill;
  // Offset of the entry from the pool start; a string-table word that refers to it holds off + 4.
  uint32_t off;
};

struct Desc {
  // Operand descriptor: mo is the mode byte, where multiples of 8 name a mode and 64 marks an
  // escape entry; disp is the displacement.
  uint16_t mo, disp;
  bool operator==(const Desc& o) const { return mo == o.mo && disp == o.disp; }
};

// A decoded instruction argument, printed once labels are known.
struct Arg {
  // Opnd is a table operand, Jump a relative branch, Goto a jump list, and Lit literal text or a
  // call target.
  enum T { Opnd, Jump, Goto, Lit } t = Lit;
  int table = 0;
  // dest marks a written operand, which accepts a variable of any kind; prefix asks for a kind
  // prefix such as num:.
  bool dest = false, prefix = false;
  uint32_t entry = 0;
  // The operand bytes as found; a name is printed only when the assembler's encoding of the entry
  // equals them.
  bytes actual;
  bool rawop = false;
  int64_t target = 0;  // Jump: absolute target
  int64_t disp = 0;
  int width = 1;
  // For Goto: the absolute target and the displacement of each entry.
  std::vector<int64_t> targets, disps;
  std::string lit;
  // CALL target: call-table entry k, shown by index or by its target
  int callk = -1;
  // byindex is set when an earlier call-table entry has the same target, because naming the target
  // would pick that earlier entry.
  bool byindex = false;
  uint16_t coff = 0, cridx = 0;
};

struct Instr {
  // Routine-relative position and byte size; comment holds the builtin's name when it is known.
  uint32_t pos = 0, size = 0;
  std::string mnem;
  std::vector<Arg> args;
  std::string comment;
};

// One listing item: a decoded instruction, or a run of bytes that could not be decoded.
struct LItem {
  enum T { Ins, Raw } t;
  uint32_t pos, size;
  Instr ins;
};

struct RView {
  int index = 0;
  std::string name;
  uint32_t at = 0, size = 0;  // image offset of the header, total size
  // base points past the 4-byte length word; table offsets and code positions count from it.
  const uint8_t* base = nullptr;
  uint32_t blen = 0;  // bytes from the base
  // The length word as stored; it is printed as .rlen when it differs from blen.
  uint32_t lenword = 0;
  // Start offsets of the four descriptor tables, the call table, the line table and the
  // channel-share table; the last counts only when nonzero.
  uint16_t off[7] = {};
  bool struct_ok = false;
  // Code ends where the lowest table starts.
  uint32_t code_end = 0;
  // Descriptor tables for number, string, number-array and string-array operands.
  std::vector<Desc> tab[4];
  std::vector<std::pair<uint16_t, uint16_t>> calls;  // offset, routine
  bytes lines;
  bool cs = false;
  // placement: tables in file order with their extents
  struct Placed {
    int t;
    uint32_t pos, len;
  };
  std::vector<Placed> placed;
  // True when the tables follow the code in index order with no gaps and fill the routine, so no
  // .place lines are needed.
  bool default_layout = false;
  FrameView frame;
  // A routine is a unit unless its frame ends in FC_END_INTERNAL; otherwise unit holds the nearest
  // earlier unit's index, or -1.
  bool is_unit = true;
  int unit = -1;
  std::vector<VarV> vars;
  std::string decl_text;
  std::set<uint32_t> entries;  // offsets referenced from elsewhere
  // listing
  std::vector<LItem> items;
  std::set<uint32_t> labels;
  std::vector<LineMark> marks;
  // Markers are printed inline only when rebuilding them gives back the stored line table.
  bool marks_inline = false;
  // Escalation level: 0 prints names and literals, 1 explicit descriptors, forced widths and table
  // placement, 2 raw bytes for the whole routine.
  int level = 0;
};

class Dis {
 public:
  // Holds a reference to the image, which must outlive this object.
  explicit Dis(const bytes& img) : b(img) {}
  Output run();

 private:
  const bytes& b;
  // The ten 32-bit header words.
  uint32_t H[10] = {};
  std::vector<Body> bodies;
  // String-table words, split into the early part and the final H[9] bytes (late).
  std::vector<uint32_t> early, late;
  bytes carea;
  std::vector<RView> rs;
  // Shared areas by number, each taken from the first routine that declares it.
  std::map<int, FDesc> areas;
  std::map<int, std::vector<VarV>> area_vars;
  std::string area_text;
  // Main routine index: from H[7], else 0 when any routine exists.
  int main_r = -1;
  // read_frame results by (routine, offset), failures included.
  std::map<std::pair<uint32_t, uint32_t>, FrameView> frame_cache;

  bool parse_image();
  bool parse_routine(RView& r);
  void prepare_frames();
  const FrameView* frame_at(uint32_t ridx, uint32_t off);
  void decode_code(RView& r);
  bool decode_instr(RView& r, uint32_t pos, Instr& in);
  bool decode_operand(RView& r, uint32_t& pos, int table, Arg& a);
  const VarV* var_for(const RView& r, int table, Desc d, bool dest, std::string* name);
  std::string operand_text(RView& r, const Arg& a);
  std::string target_text(uint16_t off, uint16_t ridx, bool* typed = nullptr);
  std::string jump_text(const RView& r, int64_t target, int64_t disp, int width, bool force_width);
  std::string render_routine(RView& r);
  std::string render_globals();
  std::string render(const std::map<int, uint32_t>& over);
};

// Lays out the sections from the header: the pool at IMAGE_BCODE_OFFSET with H[2] bytes, constants
// H[3], string table H[4], routine table H[5], then routine bodies up to the end of the image.
bool Dis::parse_image() {
  if (b.size() < IMAGE_BCODE_OFFSET) return false;
  for (int i = 0; i < 10; i++) H[i] = rd32(&b[4 * i]);
  // The sums are 64-bit, so large header words cannot wrap.
  uint64_t pool_at = IMAGE_BCODE_OFFSET, const_at = pool_at + H[2], stab_at = const_at + H[3],
           rt_at = stab_at + H[4], area_at = rt_at + H[5];
  // Table sizes must be whole words, and the late part H[9] cannot be larger than the string
  // table.
  if (area_at > b.size() || H[4] % 4 || H[5] % 4 || H[9] % 4 || H[9] > H[4]) return false;
  // string pool
  uint64_t p = pool_at;
  while (p < const_at) {
    if (p + 8 > const_at) return false;
    int32_t rc = (int32_t)rd32(&b[p]);
    uint32_t len = rd32(&b[p + 4]);
    // Padding rounds the text up to 4 bytes: length 5 gets 3 fill bytes, length 8 gets none.
    uint64_t fill = (4 - (len % 4)) % 4;
    if (p + 8 + len + fill > const_at) return false;
    Body bd{rc, std::string((const char*)&b[p + 8], len), bytes(&b[p + 8 + len], &b[p + 8 + len + fill]),
            (uint32_t)(p - pool_at)};
    bodies.push_back(bd);
    p += 8 + len + fill;
  }
  carea.assign(&b[const_at], &b[stab_at]);
  for (uint64_t q = stab_at; q < rt_at; q += 4) {
    // Words inside the first H[4] - H[9] bytes are early; the rest are late.
    if (q - stab_at < H[4] - H[9]) early.push_back(rd32(&b[q]));
    else late.push_back(rd32(&b[q]));
  }
  uint32_t R = H[5] / 4;
  uint64_t expect = area_at;
  for (uint32_t i = 0; i < R; i++) {
    RView r;
    r.index = (int)i;
    r.at = rd32(&b[rt_at + 4 * i]);
    // Routines must follow each other without gaps, starting right after the routine table; each
    // one takes the bytes up to the next start, and the last runs to the end of the image.
    if (r.at != expect) return false;
    uint64_t next = i + 1 < R ? rd32(&b[rt_at + 4 * (i + 1)]) : b.size();
    // Every routine holds at least its 4-byte length word, and the starts stay ascending.
    if (next < r.at + 4 || next > b.size()) return false;
    r.size = (uint32_t)(next - r.at);
    expect = next;
    rs.push_back(r);
  }
  if (expect != b.size()) return false;
  return true;
}

// Line-table length: the bytes up to and including the LT_END code.
static bool line_table_len(const uint8_t* p, size_t len, size_t& out) {
  size_t i = 0;
  while (i < len) {
    uint8_t c = p[i];
    if (c == LT_END) { out = i + 1; return true; }
    // Codes below LT_STEP_LONG take one byte, below LT_CODES three, names the code plus a
    // NUL-terminated string, the rest below 0xE0 one byte and the others three.
    if (c < LT_STEP_LONG) i++;
    else if (c < LT_CODES) i += 3;
    else if (c == LT_NAME || c == LT_SUBNAME) {
      i++;
      while (i < len && p[i]) i++;
      i++;
    } else if (c < LT_ITEM) i++;
    else if (c < 0xE0) i++;
    else i += 3;
  }
  return false;
}

// Reads the seven table offsets after the length word, cuts out each table's extent and records
// whether the tables sit in the default layout.
bool Dis::parse_routine(RView& r) {
  r.base = &b[r.at + 4];
  r.blen = r.size - 4;
  r.lenword = rd32(&b[r.at]);
  if (r.size < ROUTINE_HEADER_SIZE) return false;
  for (int t = 0; t < 7; t++) r.off[t] = rd16(r.base + 2 * t);
  // A zero seventh offset means there is no channel-share table.
  r.cs = r.off[6] != 0;
  int nt = r.cs ? 7 : 6;
  std::vector<std::pair<uint32_t, int>> order;
  for (int t = 0; t < nt; t++) {
    // Every table must start inside the routine content.
    if (r.off[t] < ROUTINE_CONTENT_OFFSET || r.off[t] > r.blen) return false;
    order.push_back({r.off[t], t});
  }
  // Sorting by offset, then by index, keeps tables with equal starts in index order.
  std::sort(order.begin(), order.end());
  r.code_end = order[0].first;
  uint32_t cur = r.code_end;
  bool deflt = true;
  for (size_t i = 0; i < order.size(); i++) {
    auto [pos, t] = order[i];
    // The default layout needs the tables in index order, each starting where the previous one
    // ended.
    if (t != (int)i) deflt = false;
    if (pos != cur) deflt = false;
    uint32_t next = r.blen;
    // The next strictly larger start bounds this table.
    for (size_t j = i + 1; j < order.size(); j++)
      if (order[j].first > pos) { next = order[j].first; break; }
    uint32_t len = 0;
    const uint8_t* p = r.base + pos;
    if (t < 5) {
      // tables sharing a start with a later one are empty
      bool shared = i + 1 < order.size() && order[i + 1].first == pos;
      // Word tables take whole 4-byte entries up to the next start: with starts 100 and 110 that
      // is 8 bytes, or two entries, and the 2 bytes left over break the default layout.
      len = shared ? 0 : (next - pos) / 4 * 4;
      for (uint32_t k = 0; k < len; k += 4) {
        if (t < 4) r.tab[t].push_back({rd16(p + k), rd16(p + k + 2)});
        else r.calls.push_back({rd16(p + k), rd16(p + k + 2)});
      }
    } else if (t == 5) {
      size_t l;
      // The line table's length comes from its own end code, not from where the next table starts.
      if (!line_table_len(p, r.blen - pos, l)) return false;
      len = (uint32_t)l;
      r.lines.assign(p, p + l);
    } else {
      if (pos + 4 > r.blen) return false;
      // The channel-share table is a count byte in a 4 + 2 * count byte block, so 3 entries take
      // 10 bytes.
      len = 4 + 2 * (uint32_t)p[0];
      if (p[0] > 127 || pos + len > r.blen) return false;
    }
    r.placed.push_back({t, pos, len});
    cur = pos + len;
  }
  // Bytes left after the last table also break the default layout.
  if (cur != r.blen) deflt = false;
  r.default_layout = deflt;
  return true;
}

// Frames are read only in parsed routines and inside the content before code_end, so a frame
// cannot run into the tables.
const FrameView* Dis::frame_at(uint32_t ridx, uint32_t off) {
  if (ridx >= rs.size()) return nullptr;
  auto key = std::make_pair(ridx, off);
  auto it = frame_cache.find(key);
  if (it == frame_cache.end()) {
    RView& r = rs[ridx];
    FrameView fv;
    if (r.struct_ok && off >= ROUTINE_CONTENT_OFFSET && off < r.code_end)
      fv = read_frame(r.base, r.code_end, off);
    it = frame_cache.emplace(key, fv).first;
  }
  // Failed reads are cached too and returned as null.
  return it->second.ok ? &it->second : nullptr;
}

void Dis::prepare_frames() {
  // main routine
  uint32_t mr = H[7] >> 16;
  if (mr < rs.size()) main_r = (int)mr;
  else if (!rs.empty()) main_r = 0;
  // Routine names: the name in the routine's line table when it is a usable
  // identifier, "main" for the main program, else r<index>.
  std::map<std::string, int> uses;
  std::vector<std::string> given(rs.size());
  for (auto& r : rs) {
    const bytes& l = r.lines;
    // A routine's name is an LT_NAME code at the very start of its line table, followed by
    // NUL-terminated text.
    size_t z = 1;
    while (z < l.size() && l[z]) z++;
    if (l.size() > 1 && l[0] == LT_NAME && z < l.size()) {
      std::string n(l.begin() + 1, l.begin() + z);
      bool ok = !n.empty() && (isalpha((unsigned char)n[0]) || n[0] == '_');
      for (char c : n) ok &= isalnum((unsigned char)c) || c == '_' || c == '$';
      // Names made of r and a digit are refused so they cannot clash with the generated r<index>
      // names.
      if (ok && !(n[0] == 'r' && n.size() > 1 && isdigit((unsigned char)n[1]))) given[r.index] = n;
    }
    // The name main is given only when the main entry is the start of the routine.
    if (given[r.index].empty() && r.index == main_r && (H[7] & 0xFFFF) == ROUTINE_CONTENT_OFFSET) given[r.index] = "main";
    if (!given[r.index].empty()) uses[given[r.index]]++;
  }
  for (auto& r : rs)
    r.name = !given[r.index].empty() && uses[given[r.index]] == 1 ? given[r.index] : "r" + std::to_string(r.index);
  // frames at the start of each routine; areas from the first routine that builds them
  for (auto& r : rs) {
    if (!r.struct_ok) continue;
    const FrameView* fv = frame_at((uint32_t)r.index, (uint32_t)ROUTINE_CONTENT_OFFSET);
    if (fv) r.frame = *fv;
    if (!r.frame.ok) continue;
    for (auto& [a, f] : r.frame.areas) {
      // Only areas 9 to 11 are accepted; a routine whose area bytes differ from the first
      // declaration of that area loses its frame.
      if (a < 9 || a > 11) { r.frame.ok = false; break; }
      if (!areas.count(a)) areas[a] = f;
      else if (areas[a].exact != f.exact) { r.frame.ok = false; break; }
    }
  }
  for (auto& [a, f] : areas) {
    std::string t;
    // Area variables get the prefix a<n>_, e.g. a9_n1.
    name_frame(f, "a" + std::to_string(a) + "_", "  ", t, area_vars[a]);
    area_text += ".area " + std::to_string(a) + "\n" + t + ".end\n\n";
  }
  int last_unit = -1;
  for (auto& r : rs) {
    // A routine without a readable frame counts as a unit.
    r.is_unit = !(r.frame.ok && r.frame.endcode == FC_END_INTERNAL);
    if (r.is_unit) last_unit = r.index;
    else r.unit = last_unit;
    if (r.frame.ok) {
      // The main routine's variables get the prefix g, which keeps them apart from same-numbered
      // locals in other routines.
      std::string pre = r.index == main_r ? "g" : "";
      name_frame(r.frame.own, pre, "  ", r.decl_text, r.vars);
    }
  }
}

// Finds the variable a descriptor addresses by searching the routine's own frame (mode 1, or 3 for
// references), its enclosing unit (0, or 2), the main routine (7) and then the areas (mode equal
// to the area number).
const VarV* Dis::var_for(const RView& r, int table, Desc d, bool dest, std::string* name) {
  // Only mode bytes that are multiples of 8 can address a variable.
  if (d.mo % 8) return nullptr;
  int mode = d.mo / 8;
  std::set<std::string> seen;
  auto fits = [&](const VarV& v) {
    // Destination operands accept any kind; source operands need the kind that matches their
    // table, except temps, which fit every table.
    if (dest) return true;
    switch (v.vk) {
      case VK::Temp: return true;
      case VK::Num: return table == 0;
      case VK::Str: return table == 1;
      case VK::NumArr: return table == 2;
      case VK::StrArr: return table == 3;
    }
    return false;
  };
  auto level = [&](const std::vector<VarV>& vars, int direct, int indirect) -> const VarV* {
    const VarV* found = nullptr;
    for (auto& v : vars) {
      // Names already seen at an inner level are skipped further out, so the returned name is
      // never also declared closer in.
      if (seen.count(v.name)) continue;
      // An indirect mode of -1 means references never match at that level.
      int m = v.ref ? indirect : direct;
      // The first match wins, and every name at this level is marked seen afterwards, whether or
      // not a match was found.
      if (!found && m == mode && v.disp == d.disp && fits(v)) found = &v;
    }
    for (auto& v : vars) seen.insert(v.name);
    return found;
  };
  const VarV* v = nullptr;
  if (r.frame.ok) v = level(r.vars, 1, 3);
  if (!v && !r.is_unit && r.unit >= 0 && rs[r.unit].frame.ok) v = level(rs[r.unit].vars, 0, 2);
  if (!v && main_r >= 0 && main_r != r.index && rs[main_r].frame.ok) v = level(rs[main_r].vars, 7, -1);
  for (auto& [a, vars] : area_vars)
    if (!v) v = level(vars, a, -1);
  if (v && name) *name = v->name;
  return v;
}

// Reads one operand index: normally the single byte, but when that byte indexes an entry with mo
// 64 the bytes are read as an unsigned varint, and the entry is its value plus 64, so a value of 5
// gives entry 69.
bool Dis::decode_operand(RView& r, uint32_t& pos, int table, Arg& a) {
  a.t = Arg::Opnd;
  a.table = table;
  if (pos >= r.code_end) return false;
  auto& tab = r.tab[table];
  uint8_t first = r.base[pos];
  uint32_t width = 1;
  uint32_t entry = first;
  if (first < tab.size() && tab[first].mo == 64) {
    uint32_t v;
    int w = get_uvarint(r.base + pos, r.code_end - pos, v);
    if (!w) return false;
    width = (uint32_t)w;
    entry = v + 64;
  }
  if (pos + width > r.code_end) return false;
  a.actual.assign(r.base + pos, r.base + pos + width);
  a.entry = entry;
  // An index past the table is kept and later printed as raw bytes.
  a.rawop = entry >= tab.size();
  pos += width;
  return true;
}

// Names a code position: the routine name for its start, name.L<offset> for a labelled offset,
// otherwise [routine:offset]; typed reports whether that start has a known frame, which lets call
// arguments go without kind prefixes.
std::string Dis::target_text(uint16_t off, uint16_t ridx, bool* typed) {
  if (typed) *typed = false;
  if (ridx < rs.size()) {
    RView& t = rs[ridx];
    // Routines that are raw-printed or unparsed have no names or labels to refer to.
    if (t.level >= 2 || !t.struct_ok) return "[" + std::to_string(ridx) + ":" + std::to_string(off) + "]";
    if (off == ROUTINE_CONTENT_OFFSET) {
      if (typed) *typed = t.frame.ok;
      return t.name;
    }
    if (t.labels.count(off)) return t.name + ".L" + std::to_string(off);
  }
  return "[" + std::to_string(ridx) + ":" + std::to_string(off) + "]";
}

// Decodes one instruction at pos using the opcode's layout string; it returns false when any part
// is invalid or runs past code_end, and the caller then prints those bytes raw.
bool Dis::decode_instr(RView& r, uint32_t pos, Instr& in) {
  const uint32_t start = pos;
  const uint8_t op = r.base[pos];
  const OpInfo* oi = op_by_code(op);
  if (!oi) return false;
  pos++;
  in.pos = start;
  in.mnem = oi->name;
  std::string lay = oi->layout;
  // A jump displacement is a signed varint counted from the end of the displacement: +5 in a
  // 2-byte varint read at 10 lands at 17.
  auto jump = [&](Arg& a) -> bool {
    int32_t d;
    int w = get_svarint(r.base + pos, r.code_end - pos, d);
    if (!w) return false;
    a.t = Arg::Jump;
    a.width = w;
    a.disp = d;
    pos += w;
    a.target = (int64_t)pos + d;
    return true;
  };
  auto opnd = [&](char c, Arg& a) -> bool {
    // n and N use the number table, s and S strings, a number arrays, and any other letter string
    // arrays; capital letters mark destinations.
    int table = c == 'n' || c == 'N' ? 0 : c == 's' || c == 'S' ? 1 : c == 'a' ? 2 : 3;
    a.dest = c == 'N' || c == 'S';
    return decode_operand(r, pos, table, a);
  };
  // A call is a varint index into the call table, followed by one operand per argument of the
  // target frame.
  if (lay == "c") {
    uint32_t k;
    int w = get_uvarint(r.base + pos, r.code_end - pos, k);
    if (!w || k >= r.calls.size()) return false;
    bytes canon;
    put_uvarint(canon, k);
    // Only the shortest varint for k is accepted, since that is the form the assembler writes.
    bool canon_ok = canon == bytes(r.base + pos, r.base + pos + w);
    pos += w;
    auto [off, ridx] = r.calls[k];
    const FrameView* fv = frame_at(ridx, off);
    if (!fv) return false;
    if (!canon_ok) return false;
    size_t first = 0;
    while (r.calls[first] != r.calls[k]) first++;
    Arg t;
    t.callk = (int)k;
    t.byindex = first != k;
    t.coff = off;
    t.cridx = ridx;
    in.args.push_back(t);
    for (Kind kd : fv->args) {
      Arg a;
      // The kind order Num, Str, NumArr, StrArr maps to the layout letters n, s, a, b.
      char c = "nsab"[(int)kd];
      if (!opnd(c, a)) return false;
      in.args.push_back(a);
    }
    in.size = pos - start;
    return true;
  }
  if (lay == "k") {
    if (pos >= r.code_end) return false;
    // Builtin slot: the byte, plus 256 for BUILTIN_HIGH.
    int slot = r.base[pos++] + (op == BUILTIN_HIGH ? 256 : 0);
    Arg s;
    s.lit = std::to_string(slot);
    in.mnem = "BUILTIN";
    in.args.push_back(s);
    const BifInfo* bi = bif_by_slot(slot);
    if (bi && bi->name) in.comment = bi->name;
    std::string sig;
    bool prefix = false;
    if (bi && bi->operands) {
      sig = bi->operands;
    } else {
      // An unknown builtin takes its operands from the frame its builtin-table entry points at,
      // packed as routine << 16 | offset; those operands are printed with kind prefixes.
      uint32_t e = rd32(&b[BIF_TABLE_OFFSET + 4 * slot]);
      const FrameView* fv = (e & 0xFFFF) ? frame_at(e >> 16, e & 0xFFFF) : nullptr;
      if (!fv) return false;
      for (Kind kd : fv->args) sig += "nsab"[(int)kd];
      prefix = true;
    }
    for (char c : sig) {
      Arg a;
      if (!opnd(c, a)) return false;
      a.prefix = prefix;
      in.args.push_back(a);
    }
    in.size = pos - start;
    return true;
  }
  // Computed goto: a number operand, then base and count varints (both in shortest form), then
  // count displacements.
  if (lay == "ng") {
    Arg x;
    if (!opnd('n', x)) return false;
    in.args.push_back(x);
    uint32_t base, n;
    int w1 = get_uvarint(r.base + pos, r.code_end - pos, base);
    if (!w1) return false;
    bytes canon;
    put_uvarint(canon, base);
    if (canon != bytes(r.base + pos, r.base + pos + w1)) return false;
    pos += w1;
    int w2 = get_uvarint(r.base + pos, r.code_end - pos, n);
    if (!w2) return false;
    canon.clear();
    put_uvarint(canon, n);
    if (canon != bytes(r.base + pos, r.base + pos + w2)) return false;
    pos += w2;
    Arg bs;
    bs.lit = std::to_string(base);
    in.args.push_back(bs);
    Arg g;
    g.t = Arg::Goto;
    // Every entry has the width that the first entry's top bit gives: set means two bytes, and
    // with no entries the width is 1.
    g.width = n && pos < r.code_end && (r.base[pos] & 0x80) ? 2 : 1;
    for (uint32_t i = 0; i < n; i++) {
      if (pos + g.width > r.code_end) return false;
      int32_t d;
      // One-byte entries store the displacement plus 64: 0x50 is +16 and 0x30 is -16.
      if (g.width == 1) d = (int32_t)r.base[pos] - 64;
      else {
        // A two-byte entry must have the top bit set and bit 6 clear in its first byte.
        if (!(r.base[pos] & 0x80) || (r.base[pos] & 0x40)) return false;
        get_svarint(r.base + pos, 2, d);
      }
      pos += g.width;
      g.disps.push_back(d);
      // Each target is counted from the end of its own entry.
      g.targets.push_back((int64_t)pos + d);
    }
    in.args.push_back(g);
    in.size = pos - start;
    return true;
  }
  // Array element layout: the array operand, then one number index per dimension of the array
  // variable, then the value operand named by the layout's third letter.
  if (lay.find('*') != std::string::npos) {
    Arg arr;
    if (!opnd(lay[0], arr)) return false;
    if (arr.rawop) return false;
    // The dimension count comes from the resolved variable, so an array operand without a known
    // variable fails.
    const VarV* v = var_for(r, arr.table, r.tab[arr.table][arr.entry], false, nullptr);
    if (!v || v->dims < 1) return false;
    in.args.push_back(arr);
    for (int i = 0; i < v->dims; i++) {
      Arg a;
      if (!opnd('n', a)) return false;
      in.args.push_back(a);
    }
    Arg d;
    if (!opnd(lay[2], d)) return false;
    in.args.push_back(d);
    in.size = pos - start;
    return true;
  }
  // In plain layouts d is a jump displacement and every other letter an operand.
  for (char c : lay) {
    Arg a;
    if (c == 'd') {
      if (!jump(a)) return false;
    } else if (!opnd(c, a)) {
      return false;
    }
    in.args.push_back(a);
  }
  in.size = pos - start;
  return true;
}

// Splits the code into instructions and raw runs; after a failed decode, the bytes up to the next
// known boundary become raw and decoding resumes there.
void Dis::decode_code(RView& r) {
  // Code starts after the frame, or at the content start when there is no frame.
  uint32_t start = r.frame.ok ? r.frame.end : (uint32_t)ROUTINE_CONTENT_OFFSET;
  // Boundaries are the entry points, the code end and the statement starts from the line table.
  std::set<uint32_t> bounds(r.entries.begin(), r.entries.end());
  bounds.insert(r.code_end);
  // statement starts from the line table
  {
    int64_t O = 0;
    size_t i = 0;
    auto& l = r.lines;
    while (i < l.size()) {
      uint8_t c = l[i];
      if (c == LT_END) break;
      if (c < LT_STEP_LONG) i++;
      else if (c < LT_CODES) i += 3;
      else if (c == LT_NAME || c == LT_SUBNAME) {
        i++;
        while (i < l.size() && l[i]) i++;
        i++;
      } else if (c < LT_ITEM) i++;
      else if (c < 0xE0) { bounds.insert((uint32_t)O); O += c & 0x1F; i++; }
      else if (i + 2 < l.size()) {
        bounds.insert((uint32_t)O);
        O += ((c & 0x1F) << 16) | (l[i + 1] << 8) | l[i + 2];
        i += 3;
      } else break;
    }
  }
  std::set<uint32_t> targets;
  // Jump targets found in one pass become boundaries in the next, since a target inside a raw run
  // can start decodable code; at most six passes run, stopping once the set of targets no longer
  // changes.
  for (int iter = 0; iter < 6; iter++) {
    std::set<uint32_t> all = bounds;
    all.insert(targets.begin(), targets.end());
    r.items.clear();
    std::set<uint32_t> found;
    uint32_t pos = start;
    while (pos < r.code_end) {
      Instr in;
      bool ok = decode_instr(r, pos, in);
      if (ok && pos + in.size <= r.code_end) {
        for (auto& a : in.args) {
          if (a.t == Arg::Jump && a.target >= 0) found.insert((uint32_t)a.target);
          if (a.t == Arg::Goto)
            for (auto t : a.targets)
              if (t >= 0) found.insert((uint32_t)t);
        }
        r.items.push_back({LItem::Ins, pos, in.size, in});
        pos += in.size;
        continue;
      }
      auto nb = all.upper_bound(pos);
      uint32_t next = nb == all.end() ? r.code_end : std::min(*nb, r.code_end);
      // Adjacent raw runs merge into one item.
      if (!r.items.empty() && r.items.back().t == LItem::Raw) r.items.back().size += next - pos;
      else r.items.push_back({LItem::Raw, pos, next - pos, {}});
      pos = next;
    }
    if (found == targets) break;
    targets = found;
  }
  // positions where a label or marker can stand
  auto placeable = [&](int64_t p) {
    // A label or marker can sit at the code end, at the start of any item, or inside a raw run
    // where the bytes can be split, but not inside an instruction.
    if (p == r.code_end) return true;
    if (p < start || p > r.code_end) return false;
    for (auto& it : r.items) {
      if (it.pos == p) return true;
      if (it.t == LItem::Raw && p > it.pos && p < it.pos + it.size) return true;
    }
    return false;
  };
  r.labels.clear();
  for (auto t : targets)
    if (placeable(t)) r.labels.insert(t);
  for (auto e : r.entries)
    if (e != ROUTINE_CONTENT_OFFSET && placeable(e)) r.labels.insert(e);
  // line-table markers
  r.marks.clear();
  r.marks_inline = false;
  // Inline markers are tried only for the default layout.
  if (!r.default_layout) return;
  {
    // L is the running line number, S the current step, and O the code offset of the next item.
    int64_t L = 0, S = 0;
    uint32_t O = 0;
    size_t i = 0;
    bool ok = true, any_item = false;
    auto& l = r.lines;
    while (ok && i < l.size()) {
      uint8_t c = l[i];
      if (c == LT_END) break;
      // Step codes set S directly (short form) or as a 21-bit value (long form).
      if (c < LT_STEP_LONG) { S = c; i++; }
      else if (c < LT_CODES) {
        if (i + 2 >= l.size()) { ok = false; break; }
        S = ((c & 0x1F) << 16) | (l[i + 1] << 8) | l[i + 2];
        i += 3;
      } else if (c == LT_NAME || c == LT_SUBNAME) {
        size_t z = i + 1;
        while (z < l.size() && l[z]) {
          // Names with bytes from 0x80 up are not printed inline.
          if (l[z] >= 0x80) ok = false;
          z++;
        }
        if (z >= l.size()) { ok = false; break; }
        // Before the first item a name marker sits at the code start; the mark keeps the code byte
        // and the NUL-terminated text.
        LineMark m{LineMark::Name, any_item ? O : start, 0, bytes(l.begin() + i, l.begin() + z + 1)};
        r.marks.push_back(m);
        // A name resets both line and step.
        L = 0;
        S = 0;
        i = z + 1;
      } else if (c < 0xAA) {
        // Other codes below 0xAA become plain code markers.
        r.marks.push_back({LineMark::Code, any_item ? O : start, 0, {c}});
        i++;
      } else if (c < LT_ITEM) {
        ok = false;
      } else {
        uint32_t D;
        if (c < 0xE0) { D = c & 0x1F; i++; }
        else {
          if (i + 2 >= l.size()) { ok = false; break; }
          D = ((c & 0x1F) << 16) | (l[i + 1] << 8) | l[i + 2];
          i += 3;
        }
        L += S;
        if (!(O == 0 && L == 0 && !any_item)) r.marks.push_back({LineMark::Line, O, L, {}});
        any_item = true;
        O += D;
      }
    }
    // Every marker must land on a placeable position.
    for (auto& m : r.marks)
      if (!placeable(m.offset)) ok = false;
    if (ok) {
      bytes gen;
      std::string err;
      size_t ei;
      // Markers go inline only if build_line_table turns them back into the exact stored bytes;
      // otherwise the table is printed as .lines bytes.
      if (build_line_table(r.marks, r.code_end, gen, err, ei) && gen == r.lines) r.marks_inline = true;
    }
  }
}

// Prints a jump as a label when the target has one, else as a signed displacement such as +12 or
// -3; :width is appended when forced or when the stored width is not svarint_width of the
// displacement.
std::string Dis::jump_text(const RView& r, int64_t target, int64_t disp, int width, bool force_width) {
  std::string t;
  if (r.labels.count((uint32_t)target) && target >= 0) t = "L" + std::to_string(target);
  else t = (disp >= 0 ? "+" : "") + std::to_string(disp);
  bool canon = svarint_width(disp) == width;
  if (force_width || !canon) t += ":" + std::to_string(width);
  return t;
}

// Picks operand text that assembles to the same bytes: raw bytes, @index, a variable name, a
// constant or string literal, or the explicit descriptor.
std::string Dis::operand_text(RView& r, const Arg& a) {
  static const char* pre[] = {"num:", "str:", "numarr:", "strarr:"};
  auto& tab = r.tab[a.table];
  auto raw = [&]() {
    std::string s = "@x:";
    char h[4];
    for (auto c : a.actual) {
      snprintf(h, sizeof h, "%02X", c);
      s += h;
    }
    return s;
  };
  // Kind prefixes come from a.prefix, which is set for builtins with frame-derived operands, and
  // by render_routine after a call target whose frame is unknown.
  std::string p = a.prefix ? pre[a.table] : "";
  if (a.rawop) return p + raw();
  // the assembler's encoding of this entry
  bytes canon;
  uint32_t i = a.entry;
  // The assembler's form: one byte for indices below 128, or up to 255 when the entry is not an
  // escape; larger indices are a varint of index - 64.
  if (i < 128 || (i <= 255 && tab[i].mo != 64)) canon.push_back((uint8_t)i);
  else put_uvarint(canon, i - 64);
  if (canon != a.actual) return p + raw();
  Desc d = tab[i];
  size_t first = 0;
  while (!(tab[first] == d)) first++;
  // A name would assemble to the first entry with the same descriptor, so later duplicates and
  // escape entries are printed by index.
  if (first != i || d.mo == 64) return p + "@" + std::to_string(i);
  auto explicit_desc = [&]() {
    // Mode bytes that are not multiples of 8 print as %=mo:disp and the others as %mode:disp, e.g.
    // mo 16 with disp 40 gives %2:40.
    if (d.mo % 8) return "%=" + std::to_string(d.mo) + ":" + std::to_string(d.disp);
    return "%" + std::to_string(d.mo / 8) + ":" + std::to_string(d.disp);
  };
  if (r.level >= 1) return p + explicit_desc();
  std::string name;
  if (var_for(r, a.table, d, a.dest, &name)) return p + name;
  int mode = d.mo / 8;
  // Number constants: mode 4 addresses the constant area from 0, mode 6 from H[8].
  if (d.mo % 8 == 0 && (mode == 4 || mode == 6) && a.table == 0) {
    size_t h = mode == 4 ? 0 : H[8];
    size_t o = h + d.disp;
    if (o + 8 <= carea.size()) {
      uint64_t bits = rd64(&carea[o]);
      // the first matching cell, as the assembler finds it
      for (size_t q = h; q + 8 <= carea.size() && q - h <= 65528; q += 8) {
        if (rd64(&carea[q]) == bits) {
          // # for mode 4, ## for mode 6.
          if (q == o) return p + (mode == 4 ? "#" : "##") + const_text(bits);
          break;
        }
      }
    }
  }
  // Late strings: disp / 4 indexes the late table, whose word matches a pool entry at off + 4; the
  // text is quoted only if no earlier late entry refers to a body with the same text.
  if (d.mo == MO_LATE_STR && a.table == 1 && d.disp % 4 == 0 && d.disp / 4 < late.size()) {
    uint32_t v = late[d.disp / 4];
    for (auto& bd : bodies) {
      if (bd.off + 4 != v) continue;
      for (size_t k = 0; k < late.size(); k++) {
        bool hit = false;
        for (auto& b2 : bodies)
          if (b2.off + 4 == late[k] && b2.text == bd.text) hit = true;
        if (hit) {
          if (k == d.disp / 4) return p + quote(bd.text);
          break;
        }
      }
      break;
    }
  }
  return p + explicit_desc();
}

// Prints one routine: a header comment, the .routine line, frame declarations, directives,
// descriptor and call tables, the listing, table placement and the line table.
std::string Dis::render_routine(RView& r) {
  std::string o;
  const std::string in = "  ";
  // At level 2, or when the routine did not parse, all its bytes, length word included, are
  // emitted under .nohead.
  if (r.level >= 2 || !r.struct_ok) {
    o += ".routine " + r.name + "\n  .nohead\n";
    byte_lines(o, &b[r.at], r.size, in);
    o += ".end\n";
    return o;
  }
  {
    char buf[160];
    snprintf(buf, sizeof buf, "; routine %d at image offset %u, %u bytes", r.index, r.at, r.size);
    o += buf;
    if (r.frame.ok) o += ", frame size " + std::to_string(r.frame.own.F);
    o += "\n";
  }
  o += ".routine " + r.name;
  if (r.frame.ok) {
    if (r.frame.endcode == FC_END_INTERNAL) o += " internal";
    else if (r.frame.endcode == FC_EXTERNAL) o += " external " + quote(r.frame.proc) + " " + quote(r.frame.lib);
  }
  o += "\n";
  if (r.lenword != r.blen) o += in + ".rlen " + std::to_string(r.lenword) + "\n";
  if (!r.frame.ok) o += in + ".noframe\n";
  else {
    for (auto& [a, f] : r.frame.areas) o += in + ".share " + std::to_string(a) + "\n";
    o += r.decl_text;
  }
  // .main is written here only when H[7] is exactly this routine's start; render_globals leaves it
  // out in that case.
  if (r.index == main_r && H[7] == (((uint32_t)r.index << 16) | ROUTINE_CONTENT_OFFSET)) o += in + ".main\n";
  // Each of the 512 builtin-table entries that points at this routine's start gives an .implements
  // line.
  for (int s = 0; s < 512; s++) {
    uint32_t e = rd32(&b[BIF_TABLE_OFFSET + 4 * s]);
    if (e == (((uint32_t)r.index << 16) | ROUTINE_CONTENT_OFFSET)) o += in + ".implements " + std::to_string(s) + "\n";
  }
  static const char* tn[] = {".dnum", ".dstr", ".dnarr", ".dsarr"};
  for (int t = 0; t < 4; t++) {
    o += in + tn[t];
    for (size_t i = 0; i < r.tab[t].size(); i++) {
      auto& d = r.tab[t][i];
      o += (i ? ", " : " ");
      // Every descriptor-table entry is listed explicitly, so indices stay as stored.
      if (d.mo % 8) o += "%=" + std::to_string(d.mo) + ":" + std::to_string(d.disp);
      else o += "%" + std::to_string(d.mo / 8) + ":" + std::to_string(d.disp);
    }
    o += "\n";
  }
  if (!r.calls.empty()) {
    o += in + ".calls";
    for (size_t i = 0; i < r.calls.size(); i++) o += (i ? ", " : " ") + target_text(r.calls[i].first, r.calls[i].second);
    o += "\n";
  }
  if (r.frame.ok) o += in + ".frame\n";
  // code listing with labels and markers
  bool inline_marks = r.marks_inline && r.level == 0;
  size_t mi = 0;
  // Prints the label and the markers due at offset p; markers are used up in order, so offsets
  // must be visited in ascending order.
  auto at = [&](uint32_t p) {
    if (r.labels.count(p)) o += "L" + std::to_string(p) + ":\n";
    while (inline_marks && mi < r.marks.size() && r.marks[mi].offset == p) {
      auto& m = r.marks[mi++];
      if (m.type == LineMark::Line) o += in + ".line " + std::to_string(m.line) + "\n";
      else if (m.type == LineMark::Name) {
        o += in + (m.code[0] == LT_NAME ? ".name " : ".subname ") +
             quote(std::string(m.code.begin() + 1, m.code.end() - 1)) + "\n";
      } else {
        static const std::map<uint8_t, const char*> names = {
            {LT_PROTECT, ".protect"}, {LT_HANDLER, ".handler"}, {LT_NOP, ".lnop"},
            {LT_HPART, ".hpart"},     {LT_HSTOP, ".hstop"},     {LT_HPART_END, ".hpart_end"},
            {LT_HANDLER_ALT, ".handler_alt"}};
        auto it = names.find(m.code[0]);
        if (it != names.end()) o += in + it->second + "\n";
        else o += in + ".ltcode " + std::to_string(m.code[0]) + "\n";
      }
    }
  };
  uint32_t start = r.frame.ok ? r.frame.end : (uint32_t)ROUTINE_CONTENT_OFFSET;
  for (auto& it : r.items) {
    if (it.t == LItem::Raw) {
      uint32_t p = it.pos, end = it.pos + it.size;
      while (p < end) {
        at(p);
        uint32_t q = p + 1;
        // Raw runs are broken at labels and marker offsets so those can be printed between byte
        // lines.
        while (q < end && !r.labels.count(q) &&
               !(inline_marks && mi < r.marks.size() && r.marks[mi].offset == q))
          q++;
        byte_lines(o, r.base + p, q - p, in + "  ");
        p = q;
      }
      continue;
    }
    at(it.pos);
    const Instr& ins = it.ins;
    std::string line = in + "  " + ins.mnem;
    bool firstarg = true;
    bool typed = true;
    for (auto& a0 : ins.args) {
      line += firstarg ? " " : ", ";
      firstarg = false;
      // The copy lets the prefix flag be set for this print only.
      Arg a = a0;
      switch (a.t) {
        case Arg::Lit:
          if (a.callk >= 0) {
            // After a call target, typed is true only for a named target with a known frame;
            // otherwise the argument operands get kind prefixes.
            typed = false;
            if (a.byindex) line += "@" + std::to_string(a.callk);
            else line += target_text(a.coff, a.cridx, &typed);
          } else {
            line += a.lit;
          }
          break;
        case Arg::Opnd:
          if (!typed) a.prefix = true;
          line += operand_text(r, a);
          break;
        case Arg::Jump: line += jump_text(r, a.target, a.disp, a.width, r.level >= 1); break;
        case Arg::Goto: {
          line += "(";
          bool need2 = false;
          for (size_t k = 0; k < a.targets.size(); k++) {
            bool lab = r.labels.count((uint32_t)a.targets[k]) && a.targets[k] >= 0;
            line += (k ? ", " : "") +
                    (lab ? "L" + std::to_string(a.targets[k])
                         : (a.disps[k] >= 0 ? "+" : "") + std::to_string(a.disps[k]));
            // The list needs 2-byte entries when svarint_width of any displacement is above 1.
            if (svarint_width(a.disps[k]) > 1) need2 = true;
          }
          line += ")";
          // :2 is written when 2-byte entries do not follow from the displacements, and always
          // from level 1 up.
          if (a.width == 2 && (!need2 || r.level >= 1)) line += ":2";
          break;
        }
      }
    }
    if (!ins.comment.empty()) line += "    ; " + ins.comment;
    o += line + "\n";
  }
  // Labels and markers at the code end are printed after the last item.
  if (start <= r.code_end) at(r.code_end);
  // tables
  if (!r.default_layout || r.level >= 1) {
    uint32_t cur = r.code_end;
    for (auto& p : r.placed) {
      if (p.pos > cur) byte_lines(o, r.base + cur, p.pos - cur, in);
      static const char* pn[] = {"dnum", "dstr", "dnarr", "dsarr", "calls", "lines", "chanshare"};
      o += in + ".place " + pn[p.t] + "\n";
      cur = p.pos + p.len;
    }
    if (cur < r.blen) byte_lines(o, r.base + cur, r.blen - cur, in);
  }
  if (!inline_marks) byte_lines(o, r.lines.data(), r.lines.size(), in, ".lines");
  if (r.cs) {
    const uint8_t* p = r.base + r.off[6];
    // Channel-share fields: p[1] as a signed byte, then signed 16-bit words, first the one at p +
    // 2 and then p[0] more.
    o += in + ".chanshare " + std::to_string((int)(int8_t)p[1]) + ", " + std::to_string((int)(int16_t)rd16(p + 2));
    for (int k = 0; k < p[0]; k++) o += ", " + std::to_string((int)(int16_t)rd16(p + 4 + 2 * k));
    o += "\n";
  }
  o += ".end\n";
  return o;
}

// Prints the pool, the string tables, the constants, and the builtin-table entries and main entry
// that no routine directive covers.
std::string Dis::render_globals() {
  std::string o;
  for (auto& bd : bodies) {
    // rc of 2 with zero padding is the plain .pstr form; anything else spells out rc and the fill
    // bytes.
    bool canon = bd.rc == 2;
    for (auto c : bd.fill) canon &= c == 0;
    if (canon) o += ".pstr " + quote(bd.text) + "\n";
    else {
      o += ".pbody " + std::to_string(bd.rc) + ", " + quote(bd.text);
      for (auto c : bd.fill) o += ", " + std::to_string(c);
      o += "\n";
    }
  }
  auto entry_text = [&](uint32_t v) {
    for (auto& bd : bodies) {
      if (bd.off + 4 != v) continue;
      for (auto& b2 : bodies)
        if (b2.text == bd.text) return &b2 == &bd ? quote(bd.text) : "=" + std::to_string(v);
    }
    return "=" + std::to_string(v);
  };
  for (auto v : early) o += ".early " + entry_text(v) + "\n";
  for (auto v : late) o += ".late " + entry_text(v) + "\n";
  // Constants print four 8-byte cells per .cnum line, and trailing bytes too few for a cell go to
  // .cbytes.
  size_t n8 = carea.size() / 8 * 8;
  for (size_t i = 0; i < n8; i += 32) {
    o += ".cnum ";
    for (size_t j = i; j < n8 && j < i + 32; j += 8) o += (j > i ? ", " : "") + const_text(rd64(&carea[j]));
    o += "\n";
  }
  if (n8 < carea.size()) byte_lines(o, &carea[n8], carea.size() - n8, "", ".cbytes");
  // An empty .cbytes line is written when there are no constants but H[8] is set.
  if (carea.empty() && H[8]) o += ".cbytes\n";
  if (H[8]) o += ".h8 " + std::to_string(H[8]) + "\n";
  for (int s = 0; s < 512; s++) {
    uint32_t e = rd32(&b[BIF_TABLE_OFFSET + 4 * s]);
    if (!e) continue;
    uint16_t ri = e >> 16, off = e & 0xFFFF;
    // Entries at the start of a routine that prints normally are already written as .implements.
    if (off == ROUTINE_CONTENT_OFFSET && ri < rs.size() && rs[ri].struct_ok && rs[ri].level < 2) continue;  // .implements
    o += ".bif " + std::to_string(s) + ", " + target_text(off, ri) + "\n";
  }
  uint32_t mr = H[7] >> 16, moff = H[7] & 0xFFFF;
  if (mr < rs.size()) {
    bool marker = moff == ROUTINE_CONTENT_OFFSET && rs[mr].struct_ok && rs[mr].level < 2;
    if (!marker) o += ".main " + target_text((uint16_t)moff, (uint16_t)mr) + "\n";
  }
  if (!o.empty()) o += "\n";
  return o;
}

// Header comments, then .header overrides for words that differed after assembling, then globals,
// areas and routines in order.
std::string Dis::render(const std::map<int, uint32_t>& over) {
  std::string o;
  char buf[160];
  snprintf(buf, sizeof buf, "; Korvin program image: %zu bytes, %zu routine(s)\n", b.size(), rs.size());
  o += buf;
  snprintf(buf, sizeof buf,
           "; version %u, pool %u, constants %u (H8 %u), string table %u (late %u), main %u:%u\n\n", H[1],
           H[2], H[3], H[8], H[4], H[9], H[7] >> 16, H[7] & 0xFFFF);
  o += buf;
  for (auto& [w, v] : over) o += ".header " + std::to_string(w) + ", " + std::to_string(v) + "\n";
  if (!over.empty()) o += "\n";
  o += render_globals();
  o += area_text;
  for (auto& r : rs) o += render_routine(r) + "\n";
  return o;
}

// Parses, decodes and renders, then assembles the text up to eight times, raising levels until it
// rebuilds the input exactly, and otherwise dumps raw bytes.
Output Dis::run() {
  Output out;
  auto raw_text = [&]() {
    std::string o = "; Korvin program image, shown as raw bytes\n";
    byte_lines(o, b.data(), b.size(), "", ".raw");
    return o;
  };
  // ok is set for every result; a failure shows only as raw text.
  out.ok = true;
  if (!parse_image()) {
    out.text = raw_text();
    return out;
  }
  for (auto& r : rs) r.struct_ok = parse_routine(r);
  // entry points referenced from elsewhere
  auto note = [&](uint32_t e) {
    uint32_t ri = e >> 16, off = e & 0xFFFF;
    if (ri < rs.size()) rs[ri].entries.insert(off);
  };
  // Entry points (the main entry, builtin entries with a nonzero offset, and every call target)
  // become boundaries and labels.
  note(H[7]);
  for (int s = 0; s < 512; s++)
    if (uint32_t e = rd32(&b[BIF_TABLE_OFFSET + 4 * s]); e & 0xFFFF) note(e);
  for (auto& r : rs)
    for (auto& c : r.calls) note(((uint32_t)c.second << 16) | c.first);
  prepare_frames();
  for (auto& r : rs)
    if (r.struct_ok) decode_code(r);
  std::map<int, uint32_t> over;
  for (int round = 0; round < 8; round++) {
    std::string text = render(over);
    kasm::Result res = kasm::assemble(text);
    if (!res.ok) {
      bool bumped = false;
      // An assembly error raises the level of the routine whose line range holds it; if no error
      // falls in a routine below level 2, the loop ends.
      for (auto& e : res.errors)
        for (size_t i = 0; i < res.routine_lines.size() && i < rs.size(); i++)
          if (e.line >= res.routine_lines[i].first && e.line <= res.routine_lines[i].second && rs[i].level < 2) {
            rs[i].level++;
            bumped = true;
            break;
          }
      if (!bumped) break;
      continue;
    }
    const bytes& a = res.image;
    if (a == b) {
      out.text = text;
      return out;
    }
    bool bumped = false;
    uint32_t R = (uint32_t)rs.size();
    // If the routine-table size matches, routine starts in the new image are found from its header
    // words 2 to 5 and compared routine by routine.
    bool same_shape = a.size() >= IMAGE_BCODE_OFFSET && rd32(&a[20]) == H[5];
    uint64_t rt = same_shape ? (uint64_t)IMAGE_BCODE_OFFSET + rd32(&a[8]) + rd32(&a[12]) + rd32(&a[16]) : 0;
    if (same_shape && rt + 4ull * R > a.size()) same_shape = false;
    for (uint32_t i = 0; same_shape && i < R; i++) {
      uint32_t s = rd32(&a[rt + 4 * i]);
      uint32_t e = i + 1 < R ? rd32(&a[rt + 4 * (i + 1)]) : (uint32_t)a.size();
      if (s > e || e > a.size()) same_shape = false;
    }
    // Only routines that differ are raised; when the layout cannot be compared, every routine
    // below level 2 is raised.
    if (same_shape) {
      for (uint32_t i = 0; i < R; i++) {
        uint32_t s = rd32(&a[rt + 4 * i]);
        uint32_t e = i + 1 < R ? rd32(&a[rt + 4 * (i + 1)]) : (uint32_t)a.size();
        bytes mine(a.begin() + s, a.begin() + e);
        bytes orig(b.begin() + rs[i].at, b.begin() + rs[i].at + rs[i].size);
        if (mine != orig && rs[i].level < 2) {
          rs[i].level++;
          bumped = true;
        }
      }
    } else {
      for (auto& r : rs)
        if (r.level < 2) { r.level++; bumped = true; }
    }
    if (!bumped) {
      // only header words may differ now
      bool changed = false;
      // Once no routine can be raised, header words that still differ are pinned with .header; if
      // none are new, the loop ends.
      if (a.size() == b.size())
        for (int w = 0; w < 10; w++)
          if (rd32(&a[4 * w]) != H[w] && !over.count(w)) { over[w] = H[w]; changed = true; }
      if (!changed) break;
    }
  }
  // Without an exact rebuild within the rounds, the raw dump is returned.
  out.text = raw_text();
  return out;
}

}  // namespace

// Disassembles an image and returns either text that reassembles to it or a raw byte listing.
Output disassemble(const bytes& image) {
  Dis d(image);
  return d.run();
}

}  // namespace kdis
